// Inflates one zlib block held in memory into a buffer of known size.
#pragma once
#include <windows.h>

// Inflates `length` bytes at `input` into at most `capacity` bytes at `output` and
// returns how many bytes it produced (also for a damaged stream), or (DWORD)-1
// when the decompressor cannot start.  With a progress bar and a total not 0, the
// bar moves from where it stands by input offered × 100 / total.
DWORD CompressedBlockReader(const unsigned char* input, int length, unsigned char* output,
                            DWORD capacity, HWND bar, DWORD total);
