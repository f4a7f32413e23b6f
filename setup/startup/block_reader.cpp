#include "startup/block_reader.h"

#include <windows.h>
#include <commctrl.h>

#include "base/text.h"
#include "zlib.h"

static voidpf ZlibAlloc(voidpf, uInt items, uInt size) {
  return GlobalAlloc(GMEM_FIXED, items * size);
}
static void ZlibFree(voidpf, voidpf block) { GlobalFree(block); }

DWORD CompressedBlockReader(const unsigned char* input, int length, unsigned char* output,
                            DWORD capacity, HWND bar, DWORD total, HANDLE file, BlockFetch fetch, BOOL whole) {
  z_stream stream;
  ZeroBytes(&stream, sizeof stream);
  stream.next_out = output;
  stream.avail_out = capacity;
  stream.zalloc = ZlibAlloc;
  stream.zfree = ZlibFree;
  if (inflateInit(&stream) != Z_OK) return (DWORD)-1;
  DWORD base = 0, shown = 0, offered = 0;
  BOOL written = TRUE;
  int result = Z_OK;
  if (bar) base = shown = (DWORD)SendMessageA(bar, PBM_GETPOS, 0, 0);
  for (DWORD remaining = (DWORD)length; length >= 0;) {
    DWORD piece = remaining < 4096 ? remaining : 4096;
    stream.next_in = (Bytef*)(fetch ? fetch((DWORD)(ULONG_PTR)input, piece) : input);
    stream.avail_in = piece;
    if (!stream.next_in) break;
    // The last call offers nothing new and only asks the stream to finish.  Into a
    // file, the buffer is written out each time it fills, and the piece is offered
    // again until nothing of it is left to give.
    BOOL full;
    do {
      result = inflate(&stream, remaining ? Z_NO_FLUSH : Z_FINISH);
      full = !stream.avail_out;
      if (file && (full || result == Z_STREAM_END)) {
        DWORD made = capacity - stream.avail_out, done;
        written = written && WriteFile(file, output, made, &done, NULL) && done == made;
        stream.next_out = output;
        stream.avail_out = capacity;
      }
    } while (file && full && (result == Z_OK || result == Z_BUF_ERROR));
    if (result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_NEED_DICT || !remaining)
      break;
    input += piece;
    remaining -= piece;
    offered += piece;
    if (bar && total) {
      DWORD position = base + Percent(offered, total);
      if (position != shown) SendMessageA(bar, PBM_SETPOS, shown = position, 0);
    }
  }
  DWORD produced = stream.total_out;
  inflateEnd(&stream);
  if (whole && stream.total_in != (DWORD)length) result = Z_DATA_ERROR;
  return (file || whole) && (result != Z_STREAM_END || !written) ? (DWORD)-1 : produced;
}
