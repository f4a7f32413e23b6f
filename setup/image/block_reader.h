// Inflates one zlib block held in memory into a buffer of known size, or in
// pieces into a file.
#pragma once
#include <windows.h>

// Inflates the block of `length` bytes at `input` into at most `capacity` bytes at
// `output`: TRUE when its stream ended properly.  *produced, when asked for, is
// how many bytes it made (also for a damaged stream, and apart from the verdict,
// since every 32-bit count is a size a file may have).  With a progress bar and a
// total not 0, the bar moves from where it stands by input offered × 100 / total.
// With a file, `output` is a buffer of `capacity` bytes (a power of two, at least
// 32 KiB) that is written to the file each time it fills and at the end, so the
// block may be of any size, and the stream must make exactly `expected` bytes: it
// is stopped before it writes more, and one that makes fewer is damaged too.
// When it fails, the last error is the write's own, or ERROR_INVALID_DATA for a
// damaged stream.
// With fetch, input is not read: it is the block's place for fetch, which gives
// each piece of the block (fetch(place + offset, piece size), NULL when it cannot).
// Whole, the stream must also end exactly where the block does: a stream cut
// short, one that runs on past the output, or one followed by more bytes is not
// the block it claims to be.
typedef const unsigned char* (*BlockFetch)(DWORD at, DWORD length);
BOOL CompressedBlockReader(const unsigned char* input, DWORD length, unsigned char* output,
                           DWORD capacity, DWORD* produced, HWND bar = NULL, DWORD total = 0,
                           HANDLE file = NULL, ULONGLONG expected = 0, BlockFetch fetch = NULL,
                           BOOL whole = FALSE);
