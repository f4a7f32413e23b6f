// Writing the product's files from the group area of the image, and the
// two helpers the rest of the engine shares: directory chains and file versions.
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
// Opens the file at path for writing as disposition says (CREATE_NEW, CREATE_ALWAYS).
HANDLE CreateFileToWrite(const char* path, DWORD disposition);
// A box of the worker's over the window of bar, as Box: no cancel of the
// interface's starts while it is open, and one confirmed before it opens stops
// without asking (the answer is then IDCANCEL).
int WorkerBox(const char* text, UINT style, int answer, HWND bar);
// Why path could not be written, with the system's own words for the error; the
// user's answer.  Data that do not make the file (the error ERROR_INVALID_DATA)
// are the image's fault, which no new try can mend: the box says that the file is
// damaged and offers only the way out.  A file that another program holds: where
// the Restart Manager names that program, the user may have it closed (IDRETRY
// then, without more); otherwise the box also offers to replace the file at the
// next restart (IDIGNORE), which a quiet run chooses.
int AskToRetry(const char* path, DWORD error, HWND bar);
// Moves the file at path aside, beside it under its name, kKeptMark and a mark of
// this run's, and logs "h" with where it went, so that a rollback can put it
// back; FALSE, with nothing done, when there is no file or it cannot be moved.
BOOL MoveAside(const char* path, HANDLE log);
// What MoveAside kept, and the folders that only those keep from going, deepest
// first; InstallationStands deletes them.
extern StringList Backups, Emptied;
// The installation is done and kept: what was kept aside for a rollback goes, and
// the programs closed for it are started again.
void InstallationStands();
// The programs closed for the installation are started again.
void EndRestartSession();
// The version of an existing file: through its DllGetVersion for a library, else
// its version resource.  Both words 0 and FALSE when none is found.
BOOL ReadFileVersion(const char* path, DWORD* versionMS, DWORD* versionLS);
