// Writing the product's files from the group area of the image, and reading the
// version of a file that is there.
#pragma once
#include <windows.h>

#include "base/string_list.h"
#include "format/image.h"

// Walks the groups between payload offsets first and end of ImageHandle's file
// (the payload starts at ImageInfo.payloadOffset), creating folders and files and
// logging each.  The file is read a window at a time, whatever the size of the
// product.  Nothing outside that area is read: a group or entry that does not fit
// in it ends the walk, and an entry whose name is not a plain name or whose depth
// names no declared directory is passed over (GroupAreaSound refuses such an area
// before any of it is installed).  FALSE when a pause point reported a cancel, or
// the user stopped at a file that could not be written.  With log NULL nothing is
// written: the walk only judges the area, as GroupAreaSound.
BOOL ExtractFileGroups(DWORD first, DWORD end, HANDLE log, HWND bar, HWND status);
// Whether the group area between first and end holds exactly what the image
// builder writes: the first group after the payload header, every group lying
// whole before the next with at least one entry and a known overwrite mode, every
// entry inside its group with a plain name at a declared depth, and every file
// under 4 GiB whose stored data, when not compressed, are as long as the file.
// The packed data themselves are judged as they are inflated.
inline BOOL GroupAreaSound(DWORD first, DWORD end) { return ExtractFileGroups(first, end, NULL, NULL, NULL); }
// The version of an existing file: through its DllGetVersion for a library, else
// its version resource.  Both words 0 and FALSE when none is found.
BOOL ReadFileVersion(const char* path, DWORD* versionMS, DWORD* versionLS);
