// Reading the program's own file: the header values in its DOS header, the
// checksum over the file, and the packed setup script.
#pragma once
#include <windows.h>

#include "format/image.h"

extern image::ImageHeader ImageInfo;
// The payload header, as ReadScriptBlock found it.
extern image::PayloadHeader PayloadInfo;

// A buffer for reading the own file a piece at a time: the checksum, then the
// files of the installation.
enum { kImageWindowSize = 65536 };
extern BYTE ImageWindow[kImageWindowSize];

// Reads up to length bytes of a file at offset (any 32-bit offset) into buffer;
// how many it read, 0 when the read fails.
DWORD ReadFileAt(HANDLE file, DWORD offset, void* buffer, DWORD length);
// The same of ImageHandle's file.
DWORD ReadImageAt(DWORD offset, void* buffer, DWORD length);
// Reads the DOS header of ImageHandle's file; error 10.
bool ReadImageHeader();
// Where the checked part of an image file ends (past it only a code signature's
// certificate table may follow) when the Adler-32 of bytes 40 up to there, with
// the fields a signature changes read as zeros, is the one stored in the file.
// 0 otherwise, with error 11, 12 or 13 in ErrorCode; reads into ImageWindow.
DWORD CheckImage(HANDLE file);
// CheckImage of the program's own file, whose end it keeps in ImageEnd: nothing
// of the payload may lie past it.
extern DWORD ImageEnd;
bool VerifyImage();
// The packed script (a GlobalAlloc block of ScriptPackedSize bytes the caller
// frees) and its decompressed size.  A script block that does not lie wholly
// inside the file, or a read that fails, gives error 13 and NULL.
unsigned char* ReadScriptBlock(DWORD* scriptSize);
