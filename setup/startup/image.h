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

// Reads up to length bytes of ImageHandle's file at offset (any 32-bit offset)
// into buffer; how many it read, 0 when the read fails.
DWORD ReadImageAt(DWORD offset, void* buffer, DWORD length);
// Reads the DOS header of ImageHandle's file; error 10.
bool ReadImageHeader();
// Adler-32 of bytes 40..end against the stored checksum; errors 11, 12, 13.
bool VerifyImage();
// The packed script (a GlobalAlloc block of ScriptPackedSize bytes the caller
// frees) and its decompressed size.  A script block that does not lie wholly
// inside the file, or a read that fails, gives error 13 and NULL.
unsigned char* ReadScriptBlock(DWORD* scriptSize);
