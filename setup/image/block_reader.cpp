#include "image/block_reader.h"

#include <windows.h>
#include <commctrl.h>

#include "base/text.h"
#include "image/inflater.h"

namespace {
// One block on its way through the inflater: its input, 4 KiB at a time, and
// where the output and the progress go.
struct Block : Inflater {
  const unsigned char* input;  // the next piece, or its place for fetch
  DWORD remaining, offered;
  BlockFetch fetch;
  HWND bar;
  DWORD total, base, shown;
  HANDLE file;
  ULONGLONG written, expected;
  DWORD writeError;  // why the file could not take a piece; 0 while it could
};
}  // namespace

// Moves the bar by what has been offered so far.
static void ShowProgress(Block* block) {
  if (!block->bar || !block->total) return;
  const DWORD position = block->base + Percent(block->offered, block->total);
  if (position != block->shown) SendMessageA(block->bar, PBM_SETPOS, block->shown = position, 0);
}

static bool NextPiece(Inflater* stream) {
  Block* block = (Block*)stream;
  ShowProgress(block);
  const DWORD piece = block->remaining < 4096 ? block->remaining : 4096;
  const unsigned char* bytes = !piece ? NULL : block->fetch ? block->fetch((DWORD)(ULONG_PTR)block->input, piece) : block->input;
  if (!bytes) return false;
  stream->next = bytes;
  stream->end = bytes + piece;
  block->input += piece;
  block->remaining -= piece;
  block->offered += piece;
  return true;
}

// A stream that makes more than its file's size is damaged: what lies past that
// size is not written.
static bool WritePiece(Inflater* stream, const uint8_t* bytes, uint32_t count) {
  Block* block = (Block*)stream;
  if ((block->written += count) > block->expected) return false;
  if (WriteWhole(block->file, bytes, count)) return true;
  block->writeError = GetLastError();
  return false;
}

BOOL CompressedBlockReader(const unsigned char* input, DWORD length, unsigned char* output,
                           DWORD capacity, DWORD* produced, HWND bar, DWORD total, HANDLE file,
                           ULONGLONG expected, BlockFetch fetch, BOOL whole) {
  Block block;
  ZeroBytes(&block, sizeof block);
  block.more = NextPiece;
  block.out = output;
  block.size = capacity;
  if (file) block.flush = WritePiece;
  block.input = input;
  block.remaining = length;
  block.fetch = fetch;
  block.bar = bar;
  block.total = total;
  block.file = file;
  block.expected = expected;
  if (bar) block.base = block.shown = (DWORD)SendMessageA(bar, PBM_GETPOS, 0, 0);
  InflateResult result = InflateStream(&block);
  ShowProgress(&block);
  if (produced) *produced = block.produced;
  if (result == kInflateEnded && (!whole || block.consumed == length) && (!file || block.written == expected))
    return TRUE;
  SetLastError(block.writeError ? block.writeError : ERROR_INVALID_DATA);
  return FALSE;
}
