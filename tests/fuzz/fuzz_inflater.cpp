// Any bytes as a zlib stream, inflated by the setup program's own inflater and by
// zlib's inflate: both end it or both refuse it, and they make the same bytes.
// The inflater runs into a buffer, whole and in exact-size buffers, and through
// a ring with its input handed over in pieces.  Its fast loop takes every symbol
// while at least 8 input bytes and room for the longest copy are left: with the
// input whole, every block end, damage and copy before the last 8 bytes is met
// there first, and an exact-size buffer makes it hand over to the careful loop
// near its end, as the pieces do at theirs.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/inflater.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLimit = 256 * 1024;  // what a stream makes past this is not looked at
constexpr uint32_t kRing = 32768;

void Require(bool holds) {
  if (!holds) abort();
}

// What zlib makes of the bytes: ended, or refused; capped when it made kLimit
// bytes without ending.
struct Verdict {
  bool ended, capped;
  Bytes made;
  uint32_t consumed;
};

// The large buffers are kept from run to run: made anew each time, they would
// cost more than most inflating does.
uint8_t ZlibOutput[kLimit], Buffer[kLimit], Ring[kRing];

Verdict Zlib(const uint8_t* data, size_t size) {
  z_stream z = {};
  Require(inflateInit(&z) == Z_OK);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = (uInt)size;
  z.next_out = ZlibOutput;
  z.avail_out = kLimit;
  const bool ended = inflate(&z, Z_NO_FLUSH) == Z_STREAM_END;
  const Bytes made(ZlibOutput, z.next_out);
  inflateEnd(&z);
  return {ended, !ended && made.size() == kLimit, made, (uint32_t)z.total_in};
}

struct Feed : Inflater {
  const uint8_t* data;
  size_t length, at, turn;
  Bytes flushed;
};

bool More(Inflater* inflater) {
  static const size_t kPieces[] = {1, 2, 3, 5, 8, 13, 64, 300, 4096};
  Feed& feed = *static_cast<Feed*>(inflater);
  if (feed.at == feed.length) return false;
  const size_t count = std::min(kPieces[feed.turn++ % (sizeof kPieces / sizeof *kPieces)], feed.length - feed.at);
  feed.next = feed.data + feed.at;
  feed.end = feed.next + count;
  feed.at += count;
  return true;
}

bool Flush(Inflater* inflater, const uint8_t* bytes, uint32_t count) {
  Feed& feed = *static_cast<Feed*>(inflater);
  Require(bytes >= feed.out && count <= feed.size && uint32_t(bytes - feed.out) <= feed.size - count);
  if (feed.flushed.size() + count > kLimit) return false;
  feed.flushed.insert(feed.flushed.end(), bytes, bytes + count);
  return true;
}

struct Outcome {
  InflateResult result;
  Bytes made;
  uint32_t produced, consumed;
};

// Into a buffer of capacity bytes with the input whole, or (ring) through a ring
// with the input in pieces.  A buffer smaller than the limit is one of just that
// size, so that the sanitizer sees a byte written past it.
Outcome Inflate(const uint8_t* data, size_t size, uint32_t capacity, bool ring) {
  Bytes exact(ring || capacity == kLimit ? 0 : capacity);
  uint8_t* output = ring ? Ring : capacity == kLimit ? Buffer : exact.data();
  Feed feed = {};
  feed.data = data;
  feed.length = size;
  feed.next = feed.end = data;
  if (!ring) feed.end += feed.at = size;
  feed.more = More;
  feed.out = output;
  feed.size = ring ? kRing : capacity;
  feed.flush = ring ? Flush : nullptr;
  const InflateResult result = InflateStream(&feed);
  Require(ring || feed.produced <= capacity);
  Bytes made = ring ? feed.flushed : Bytes(output, output + std::min(feed.produced, capacity));
  return {result, made, feed.produced, feed.consumed};
}

// The outcome agrees with zlib's verdict: a stream zlib ended is ended with its
// bytes and its count of input; one it refused is refused (or, past the limit,
// stopped full), having made nothing that zlib did not.
void Agree(const Outcome& outcome, const Verdict& zlib) {
  if (zlib.ended) {
    Require(outcome.result == kInflateEnded && outcome.made == zlib.made && outcome.produced == zlib.made.size() &&
            outcome.consumed == zlib.consumed);
    return;
  }
  Require(outcome.result == kInflateBroken || (zlib.capped && outcome.result == kInflateFull));
  const size_t common = std::min(outcome.made.size(), zlib.made.size());
  Require(std::equal(outcome.made.begin(), outcome.made.begin() + common, zlib.made.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Verdict zlib = Zlib(data, size);
  Agree(Inflate(data, size, kLimit, false), zlib);
  Agree(Inflate(data, size, 0, true), zlib);
  if (zlib.ended) {
    // A buffer of just the size ends it; one byte less stops it full.
    const uint32_t made = (uint32_t)zlib.made.size();
    Agree(Inflate(data, size, made, false), zlib);
    if (made) {
      const Outcome full = Inflate(data, size, made - 1, false);
      Require(full.result == kInflateFull && full.produced == made - 1 &&
              std::equal(full.made.begin(), full.made.end(), zlib.made.begin()));
    }
  }
  return 0;
}
