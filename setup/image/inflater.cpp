#include "image/inflater.h"

#include "zlib.h"  // for adler32, which the program supplies itself (startup/crt.cpp)

namespace {

// Codes up to kFastBits long are found by one look into a table of the next
// kFastBits bits; longer ones, which are rare, bit by bit from the counts.
enum { kFastBits = 9, kFastSize = 1 << kFastBits };

struct Code {
  uint16_t fast[kFastSize];  // symbol | length << 9 for each next kFastBits bits; 0 for a longer code
  uint16_t count[16];        // how many codes of each length
  uint16_t symbol[288];      // the symbols in the order of their codes
};

struct Run {
  Inflater* s;
  uint32_t hold;  // bits read and not yet taken, the next one lowest
  int held;
  uint32_t pulled;  // input bytes read
  bool broken;
  uint32_t pos, mask;  // where the next byte goes in out; ring: size - 1, else all ones
  uint64_t made;       // bytes made in all
  unsigned long sum;   // of the bytes handed to flush
  uint8_t lengths[320];
  Code literals, distances;
};

// Makes sure n bits (at most 25) are held, and takes in as many more as the
// piece at hand gives.  Past the end of the input the stream is broken, and zero
// bits stand in, so that every loop still ends.
void Need(Run* r, int n) {
  Inflater* s = r->s;
  while (r->held < n) {
    if (s->next == s->end && (r->broken || !s->more(s))) {
      r->broken = true;
      r->held += 8;
    }
    for (; r->held <= 24 && s->next != s->end; r->held += 8, r->pulled++)
      r->hold |= (uint32_t)*s->next++ << r->held;
  }
}

void Drop(Run* r, int n) {
  r->hold >>= n;
  r->held -= n;
}

uint32_t Take(Run* r, int n) {
  Need(r, n);
  const uint32_t bits = r->hold & ((1u << n) - 1);
  Drop(r, n);
  return bits;
}

// The code of count lengths; false for a set that cannot be a prefix code: one
// with more codes than its lengths allow, or (but for a set of a single one-bit
// code, where single allows it) fewer.  A set without any code is kept: no
// symbol can then be read.
bool Build(Code* c, const uint8_t* lengths, int count, int single = 1) {
  uint16_t next[16];
  for (int length = 0; length < 16; length++) c->count[length] = 0;
  for (int i = 0; i < count; i++) c->count[lengths[i]]++;
  int left = 1, longest = 0;
  next[1] = 0;
  for (int length = 1; length < 16; length++) {
    left = (left << 1) - c->count[length];
    if (left < 0) return false;
    if (c->count[length]) longest = length;
    if (length < 15) next[length + 1] = next[length] + c->count[length];
  }
  if (left > 0 && longest > single) return false;
  for (int i = 0; i < count; i++)
    if (lengths[i]) c->symbol[next[lengths[i]]++] = (uint16_t)i;
  for (int i = 0; i < kFastSize; i++) c->fast[i] = 0;
  // Codes of one length are consecutive numbers, sent from their highest bit on.
  for (int length = 1, code = 0, index = 0; length <= kFastBits; length++, code <<= 1)
    for (int k = 0; k < c->count[length]; k++, code++, index++) {
      int reversed = 0;
      for (int bit = 0; bit < length; bit++) reversed |= (code >> bit & 1) << (length - 1 - bit);
      for (int at = reversed; at < kFastSize; at += 1 << length)
        c->fast[at] = (uint16_t)(c->symbol[index] | length << 9);
    }
  return true;
}

// The next symbol of code c, or -1 for bits that are no code of it.
int Decode(Run* r, const Code* c) {
  Need(r, kFastBits);
  const int fast = c->fast[r->hold & (kFastSize - 1)];
  if (fast) {
    Drop(r, fast >> 9);
    return fast & 511;
  }
  for (int length = 1, code = 0, first = 0, index = 0; length < 16; length++) {
    code |= Take(r, 1);
    const int count = c->count[length];
    if (code - first < count) return c->symbol[index + code - first];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

// Makes room for the next byte; false when the stream must stop: the buffer is
// full, or flush could not take the full ring (the stream is then broken).
bool Room(Run* r) {
  Inflater* s = r->s;
  if (r->pos < s->size) return true;
  if (!s->flush) return false;
  r->sum = adler32(r->sum, s->out, r->pos);
  r->pos = 0;
  if (s->flush(s, s->out, s->size)) return true;
  r->broken = true;
  return false;
}

// Puts out length bytes from from on (the buffer's own, distance back, or the
// input's), as room allows; false when the stream must stop.
bool Put(Run* r, const uint8_t* from, uint32_t length, uint32_t distance = 0) {
  Inflater* s = r->s;
  while (length) {
    if (!Room(r)) return false;
    uint32_t count = s->size - r->pos;
    if (distance) {
      // In a ring the bytes may start near its end and go on at its start.
      const uint32_t at = (r->pos - distance) & r->mask;
      from = s->out + at;
      if (at > r->pos && count > s->size - at) count = s->size - at;
    }
    if (count > length) count = length;
    uint8_t* to = s->out + r->pos;
    r->pos += count;
    r->made += count;
    length -= count;
    // Four at a time where the bytes come from at least four back (those of a
    // match may be the ones it makes), the rest one at a time.
    if (distance >= 4 || !distance)
      for (; count >= 4; count -= 4, to += 4, from += 4) __builtin_memcpy(to, from, 4);
    while (count--) *to++ = *from++;
  }
  return true;
}

// The base of a length or distance symbol past the first four, given the number
// of its extra bits: the symbols pair up (distances) or go in fours (lengths).
uint32_t Base(int symbol, int extra, int group) {
  return (uint32_t)(group | (symbol & (group - 1))) << extra;
}

// A copy whose length symbol (257-285) was read: its length, and its distance
// into *distance; 0 for a distance symbol that no stream may hold.
uint32_t Copy(Run* r, int symbol, uint32_t* distance) {
  symbol -= 257;
  int extra = symbol < 8 ? 0 : (symbol >> 2) - 1;
  const uint32_t length = symbol == 28 ? 258 : (symbol < 8 ? (uint32_t)symbol : Base(symbol, extra, 4)) + 3 + Take(r, extra);
  symbol = Decode(r, &r->distances);
  if (symbol < 0 || symbol > 29) return 0;
  extra = symbol < 4 ? 0 : (symbol >> 1) - 1;
  *distance = (symbol < 4 ? (uint32_t)symbol : Base(symbol, extra, 2)) + 1 + Take(r, extra);
  return length;
}

// The common case at speed: while at least 8 input bytes are at hand and there
// is room for the longest copy, literals go straight to the output and copies
// are made without a check per byte.  A literal or length code longer than the
// fast table's, the block's end and a symbol no stream may hold are left untaken
// for the careful loop; a copy that no stream may hold breaks the stream.
void Fast(Run* r) {
  Inflater* s = r->s;
  uint8_t* const out = s->out;
  uint32_t pos = r->pos, distance;
  const uint32_t start = pos;
  // No copy reaches further back than 32 KiB.
  const uint32_t made = r->made < 32768 ? (uint32_t)r->made : 32768;
  while (s->end - s->next >= 8 && s->size - pos >= 258) {
    if (r->held < kFastBits) Need(r, 25);
    const int fast = r->literals.fast[r->hold & (kFastSize - 1)], symbol = fast & 511;
    if (!fast || symbol == 256 || symbol > 285) break;
    Drop(r, fast >> 9);
    if (symbol < 256) {
      out[pos++] = (uint8_t)symbol;
      continue;
    }
    // (A copy may take more input than the 8 bytes at hand: one whose bits ran out
    // is not made.)
    uint32_t length = Copy(r, symbol, &distance);
    if (!length || r->broken || distance > made + (pos - start)) {
      r->broken = true;
      break;
    }
    for (; length; length--, pos++) out[pos] = out[(pos - distance) & r->mask];
  }
  r->made += pos - start;
  r->pos = pos;
}

// The blocks of a stream.  kInflateFull when the buffer filled; otherwise broken
// tells.
InflateResult Blocks(Run* r) {
  Inflater* s = r->s;
  for (int last = 0; !last;) {
    last = Take(r, 1);
    const uint32_t type = Take(r, 2);
    if (type == 0) {
      // Stored: from the next whole byte, a length and its complement; then the
      // bytes, first those already held.
      Drop(r, r->held & 7);
      uint32_t length = Take(r, 16);
      const uint32_t complement = Take(r, 16);
      if (r->broken || complement != (length ^ 0xFFFF)) return kInflateBroken;
      for (; length && r->held; length--) {
        const uint8_t byte = (uint8_t)Take(r, 8);
        if (!Put(r, &byte, 1)) return kInflateFull;
      }
      while (length) {
        if (s->next == s->end) {
          if (!s->more(s)) return kInflateBroken;
          continue;
        }
        uint32_t count = (uint32_t)(s->end - s->next);
        if (count > length) count = length;
        if (!Put(r, s->next, count)) return kInflateFull;
        s->next += count;
        r->pulled += count;
        length -= count;
      }
      continue;
    }
    if (type == 1) {
      for (int i = 0; i < 288; i++) r->lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      for (int i = 0; i < 32; i++) r->lengths[288 + i] = 5;
      Build(&r->literals, r->lengths, 288);
      Build(&r->distances, r->lengths + 288, 32);
    } else if (type == 2) {
      static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      const int literals = (int)Take(r, 5) + 257, distances = (int)Take(r, 5) + 1,
                codes = (int)Take(r, 4) + 4;
      if (literals > 286 || distances > 30) return kInflateBroken;
      for (int i = 0; i < 19; i++) r->lengths[kOrder[i]] = i < codes ? (uint8_t)Take(r, 3) : 0;
      if (!Build(&r->literals, r->lengths, 19, 0)) return kInflateBroken;
      for (int i = 0; i < literals + distances && !r->broken;) {
        const int symbol = Decode(r, &r->literals);
        if (symbol < 0) return kInflateBroken;
        if (symbol < 16) {
          r->lengths[i++] = (uint8_t)symbol;
          continue;
        }
        // 16 repeats the last length 3-6 times; 17 and 18 give 3-10 and 11-138 zeros.
        if (symbol == 16 && !i) return kInflateBroken;
        const uint8_t length = symbol == 16 ? r->lengths[i - 1] : 0;
        int times = symbol == 16 ? 3 + (int)Take(r, 2) : symbol == 17 ? 3 + (int)Take(r, 3) : 11 + (int)Take(r, 7);
        if (i + times > literals + distances) return kInflateBroken;
        while (times--) r->lengths[i++] = length;
      }
      if (r->broken || !r->lengths[256] || !Build(&r->literals, r->lengths, literals) ||
          !Build(&r->distances, r->lengths + literals, distances))
        return kInflateBroken;
    } else {
      return kInflateBroken;
    }
    for (;;) {
      Fast(r);
      int symbol = Decode(r, &r->literals);
      if (r->broken || symbol < 0 || symbol > 285) return kInflateBroken;
      if (symbol < 256) {
        const uint8_t literal = (uint8_t)symbol;
        if (!Put(r, &literal, 1)) return kInflateFull;
        continue;
      }
      if (symbol == 256) break;
      uint32_t distance;
      const uint32_t length = Copy(r, symbol, &distance);
      if (!length || r->broken || distance > r->made) return kInflateBroken;
      if (!Put(r, nullptr, length, distance)) return kInflateFull;
    }
  }
  return kInflateEnded;
}

}  // namespace

InflateResult InflateStream(Inflater* s) {
  Run run;
  Run* r = &run;
  r->s = s;
  r->hold = 0;
  r->held = 0;
  r->pulled = 0;
  r->broken = false;
  r->pos = 0;
  r->mask = s->flush ? s->size - 1 : ~0u;
  r->made = 0;
  r->sum = 1;
  // The header: method 8 (deflate) with a window of at most 32 KiB, no preset
  // dictionary, and the two bytes a multiple of 31.
  const uint32_t header = Take(r, 16);
  InflateResult result =
      (header & 0xF) != 8 || (header >> 4 & 0xF) > 7 || header & 0x2000 || ((header & 0xFF) << 8 | header >> 8) % 31
          ? kInflateBroken
          : Blocks(r);
  if (result == kInflateEnded) {
    // The Adler-32 sum of all that was made, most significant byte first.
    Drop(r, r->held & 7);
    uint32_t sum = 0;
    for (int i = 0; i < 4; i++) sum = sum << 8 | Take(r, 8);
    r->sum = adler32(r->sum, s->out, r->pos);
    if (r->broken || sum != r->sum || (s->flush && !s->flush(s, s->out, r->pos))) result = kInflateBroken;
  }
  if (r->broken) result = kInflateBroken;
  s->produced = (uint32_t)r->made;
  s->consumed = r->pulled - r->held / 8;
  return result;
}
