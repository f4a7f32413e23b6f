// Inflates one zlib block held in memory into a buffer of known size, or in
// pieces into a file.
#pragma once
#include <windows.h>

// Inflates `length` bytes at `input` into at most `capacity` bytes at `output` and
// returns how many bytes it produced (also for a damaged stream).  With a
// progress bar and a total not 0, the bar moves from where it stands by input
// offered × 100 / total.
// With a file, `output` is a buffer of `capacity` bytes (a power of two, at least
// 32 KiB) that is written to the file each time it fills and at the end, so the
// block may be of any size; the result is then (DWORD)-1 too when a write fails
// or the stream does not end properly.
// With fetch, input is not read: it is the block's place for fetch, which gives
// each piece of the block (fetch(place + offset, piece size), NULL when it cannot).
// Whole, the result is (DWORD)-1 unless the stream ends exactly where the block
// does: a stream cut short, one that runs on past the output, or one followed by
// more bytes is not the block it claims to be.
typedef const unsigned char* (*BlockFetch)(DWORD at, DWORD length);
DWORD CompressedBlockReader(const unsigned char* input, int length, unsigned char* output,
                            DWORD capacity, HWND bar, DWORD total, HANDLE file = NULL,
                            BlockFetch fetch = NULL, BOOL whole = FALSE);
