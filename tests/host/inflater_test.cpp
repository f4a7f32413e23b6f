// The setup program's own inflater, held against zlib's inflate: what zlib
// deflates comes back whole, into a buffer or through a ring, with the input
// handed over in pieces of any size; a buffer too small stops it; and damaged or
// unusual streams, built here bit by bit, get zlib's verdict and zlib's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "image/inflater.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const Bytes& bytes) {
  std::ostringstream hex;
  for (uint8_t byte : bytes) hex << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
  return hex.str();
}

// Whether got is want, saying where they part when not.
testing::AssertionResult Same(const Bytes& got, const Bytes& want) {
  const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (parted.first == got.end() && parted.second == want.end()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << got.size() << " bytes made where " << want.size()
                                     << " were due; they part at byte " << parted.first - got.begin();
}

// ---- Data to deflate ----

// A small fixed generator, so that every run sees the same bytes.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Below(uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % n;
  }

 private:
  uint32_t state_;
};

Bytes Text(size_t size, Random& random) {
  static const char* const kWords[] = {"the",   "setup", "program", "copies", "every",    "file", "into", "its",
                                       "folder", "and",  "writes",  "a",      "shortcut", "for",  "each", "user\n"};
  Bytes text;
  while (text.size() < size) {
    const char* word = kWords[random.Below(std::size(kWords))];
    text.insert(text.end(), word, word + strlen(word));
    text.push_back(' ');
  }
  text.resize(size);
  return text;
}

Bytes Noise(size_t size, Random& random) {
  Bytes noise(size);
  for (uint8_t& byte : noise) byte = (uint8_t)random.Below(256);
  return noise;
}

Bytes Runs(size_t size, Random& random) {
  Bytes runs;
  while (runs.size() < size) runs.insert(runs.end(), 1 + random.Below(400), (uint8_t)random.Below(256));
  runs.resize(size);
  return runs;
}

// Text, noise and runs in turn, and pieces copied from up to 32 KiB back, so that
// matches reach as far as the window goes.
Bytes Mix(size_t size, Random& random) {
  Bytes mix;
  while (mix.size() < size) {
    const size_t length = 100 + random.Below(4000);
    const uint32_t kind = random.Below(4);
    Bytes piece = kind == 0 ? Text(length, random) : kind == 1 ? Noise(length, random) : Runs(length, random);
    if (kind == 3 && mix.size() >= length) {
      const size_t reach = std::min<size_t>(mix.size(), 32768);
      const size_t start = mix.size() - (reach <= length ? length : length + random.Below(uint32_t(reach - length)));
      piece.assign(mix.begin() + start, mix.begin() + start + length);
    }
    mix.insert(mix.end(), piece.begin(), piece.end());
  }
  mix.resize(size);
  return mix;
}

struct Shape {
  const char* name;
  Bytes data;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = [] {
    Random random(20240611);
    return std::vector<Shape>{
        {"text", Text(40000, random)},       {"noise", Noise(20000, random)},
        {"runs", Runs(30000, random)},       {"a mix", Mix(50000, random)},
        {"300 KiB", Mix(300 * 1024, random)}, {"nothing", {}},
        {"one byte", {'x'}},
    };
  }();
  return shapes;
}

struct Setting {
  const char* name;
  int level, windowBits, strategy;
};

const Setting kSettings[] = {
    {"stored", 0, 15, Z_DEFAULT_STRATEGY},
    {"level 1", 1, 15, Z_DEFAULT_STRATEGY},
    {"level 9", 9, 15, Z_DEFAULT_STRATEGY},
    {"fixed codes", 6, 15, Z_FIXED},
    {"Huffman codes only", 6, 15, Z_HUFFMAN_ONLY},
    {"runs only", 6, 15, Z_RLE},
    {"a 512-byte window", 9, 9, Z_DEFAULT_STRATEGY},
};

Bytes Deflate(const Bytes& data, const Setting& setting) {
  z_stream z = {};
  EXPECT_EQ(deflateInit2(&z, setting.level, Z_DEFLATED, setting.windowBits, 8, setting.strategy), Z_OK);
  Bytes stream(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = (uInt)data.size();
  z.next_out = stream.data();
  z.avail_out = (uInt)stream.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  return stream;
}

// ---- Running both inflaters ----

// What zlib's inflate makes of a stream, and whether it ended properly.
struct Verdict {
  bool ended;
  Bytes made;
  uint32_t consumed;
};

Verdict Zlib(const Bytes& stream) {
  z_stream z = {};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = (uInt)stream.size();
  Bytes made;
  int result;
  do {
    uint8_t chunk[16384];
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    made.insert(made.end(), chunk, z.next_out);
  } while (result == Z_OK);
  inflateEnd(&z);
  return {result == Z_STREAM_END, made, (uint32_t)z.total_in};
}

// An inflater with its input and what its ring handed over.
struct Feed : Inflater {
  const Bytes* input;
  size_t at, piece;
  Bytes flushed;
  int flushes, refuse;  // flush refuses its call number refuse (from 1)
  bool strayFlush;      // flush was given bytes outside the ring
};

bool More(Inflater* inflater) {
  Feed& feed = *static_cast<Feed*>(inflater);
  if (feed.at == feed.input->size()) return false;
  const size_t count = std::min(feed.piece, feed.input->size() - feed.at);
  feed.next = feed.input->data() + feed.at;
  feed.end = feed.next + count;
  feed.at += count;
  return true;
}

bool Flush(Inflater* inflater, const uint8_t* bytes, uint32_t count) {
  Feed& feed = *static_cast<Feed*>(inflater);
  if (bytes < feed.out || count > feed.size || uint32_t(bytes - feed.out) > feed.size - count) feed.strayFlush = true;
  if (++feed.flushes == feed.refuse) return false;
  feed.flushed.insert(feed.flushed.end(), bytes, bytes + count);
  return true;
}

struct Outcome {
  InflateResult result;
  Bytes made;
  uint32_t produced, consumed;
  int flushes;
};

// How the input is handed over and the output taken: into a buffer of a given
// capacity, or through a ring of `ring` bytes; the input whole at the start
// (piece 0), or in pieces of that size, each when more asks for it.
struct Mode {
  uint32_t ring;
  size_t piece;
};

std::string Describe(Mode mode) {
  return std::string(mode.ring ? "a ring of " + std::to_string(mode.ring) + " bytes" : "a buffer") + ", input " +
         (mode.piece ? "in pieces of " + std::to_string(mode.piece) : std::string("whole"));
}

constexpr uint8_t kGuard = 0xA5;  // fills the bytes past a buffer, which must stay so
constexpr size_t kGuardSize = 64;

Outcome Inflate(const Bytes& stream, uint32_t capacity, Mode mode, int refuse = 0) {
  Bytes output(mode.ring ? mode.ring : capacity + kGuardSize, kGuard);
  Feed feed = {};
  feed.input = &stream;
  feed.piece = mode.piece;
  feed.refuse = refuse;
  feed.next = feed.end = stream.data();
  if (!mode.piece) feed.end += feed.at = stream.size();
  feed.more = More;
  feed.out = output.data();
  feed.size = mode.ring ? mode.ring : capacity;
  feed.flush = mode.ring ? Flush : nullptr;
  Outcome outcome = {InflateStream(&feed), {}, feed.produced, feed.consumed, feed.flushes};
  EXPECT_FALSE(feed.strayFlush) << "flush was given bytes outside the ring";
  if (mode.ring) {
    outcome.made = feed.flushed;
  } else {
    EXPECT_LE(feed.produced, capacity);
    outcome.made.assign(output.begin(), output.begin() + std::min(feed.produced, capacity));
    EXPECT_EQ(std::count(output.begin() + capacity, output.end(), kGuard), (long)kGuardSize)
        << "bytes written past the buffer";
  }
  return outcome;
}

// Inflates the stream in memory and through a ring, whole and a byte at a time,
// and requires zlib's verdict each way: for a stream that ends, the same bytes
// and the same count of input taken; else kInflateBroken, with what was made so
// far agreeing with zlib's.  Returns whether zlib saw the stream end.
bool ExpectZlibsVerdict(const Bytes& stream) {
  SCOPED_TRACE(stream.size() <= 128 ? "stream " + Hex(stream) : std::to_string(stream.size()) + "-byte stream");
  const Verdict zlib = Zlib(stream);
  for (Mode mode : {Mode{0, 0}, Mode{0, 1}, Mode{32768, 0}, Mode{32768, 1}}) {
    SCOPED_TRACE(Describe(mode));
    const Outcome outcome = Inflate(stream, 1 << 16, mode);
    if (zlib.ended) {
      EXPECT_EQ(outcome.result, kInflateEnded) << "zlib ends it";
      EXPECT_TRUE(Same(outcome.made, zlib.made));
      EXPECT_EQ(outcome.produced, zlib.made.size());
      EXPECT_EQ(outcome.consumed, zlib.consumed);
    } else {
      EXPECT_EQ(outcome.result, kInflateBroken) << "zlib refuses it";
      const size_t common = std::min(outcome.made.size(), zlib.made.size());
      EXPECT_TRUE(std::equal(outcome.made.begin(), outcome.made.begin() + common, zlib.made.begin()))
          << "the bytes made before the fault are not zlib's";
    }
  }
  return zlib.ended;
}

// ---- Streams built bit by bit ----

// Deflate's bits, packed from each byte's lowest bit up: Huffman codes go in from
// their first bit, other fields from their lowest.
class Bits {
 public:
  Bits& Put(uint32_t value, int count) {
    for (int i = 0; i < count; i++) Bit(value >> i & 1);
    return *this;
  }
  Bits& Code(uint32_t code, int length) {
    for (int i = length; i-- > 0;) Bit(code >> i & 1);
    return *this;
  }
  // On to the next byte boundary, the bits passed over set to `ones`.
  Bits& Align(bool ones = false) {
    while (used_ % 8) Bit(ones);
    return *this;
  }
  Bits& Raw(const Bytes& raw) {
    Align();
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    used_ += 8 * raw.size();
    return *this;
  }
  Bytes bytes;

 private:
  void Bit(uint32_t bit) {
    if (used_ % 8 == 0) bytes.push_back(0);
    bytes.back() |= bit << used_ % 8;
    used_++;
  }
  size_t used_ = 0;
};

// A canonical Huffman code made from its lengths, as deflate makes them.
class Huffman {
 public:
  explicit Huffman(std::vector<int> lengths) : lengths_(std::move(lengths)), codes_(lengths_.size()) {
    int count[16] = {}, next[16] = {};
    for (int length : lengths_) count[length]++;
    count[0] = 0;
    for (int bits = 1, code = 0; bits < 16; bits++) next[bits] = code = (code + count[bits - 1]) << 1;
    for (size_t symbol = 0; symbol < lengths_.size(); symbol++)
      if (lengths_[symbol]) codes_[symbol] = next[lengths_[symbol]]++;
  }
  void Put(Bits& bits, int symbol) const {
    if (!lengths_.at(symbol)) ADD_FAILURE() << "symbol " << symbol << " has no code";
    bits.Code(codes_[symbol], lengths_[symbol]);
  }

 private:
  std::vector<int> lengths_;
  std::vector<uint32_t> codes_;
};

// count code lengths, 0 but for the {symbol, length} pairs given.
std::vector<int> Lengths(size_t count, std::initializer_list<std::pair<int, int>> given) {
  std::vector<int> lengths(count);
  for (auto [symbol, length] : given) lengths.at(symbol) = length;
  return lengths;
}

const Huffman& FixedLiterals() {  // with 286 and 287, which no block may use
  static const Huffman code([] {
    std::vector<int> lengths(288, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    return lengths;
  }());
  return code;
}
const Huffman& FixedDistances() {  // with 30 and 31, which no block may use
  static const Huffman code(std::vector<int>(32, 5));
  return code;
}

const int kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistanceBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                             193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A deflate body as it is written, and what it makes.
struct Body {
  Bits bits;
  Bytes made;

  Body& Start(bool final, int type) {
    bits.Put(final, 1).Put(type, 2);
    return *this;
  }
  Body& Literals(const Huffman& code, const std::string& text) {
    for (char c : text) code.Put(bits, (uint8_t)c);
    made.insert(made.end(), text.begin(), text.end());
    return *this;
  }
  Body& Copy(const Huffman& literals, const Huffman& distances, int length, int distance) {
    int l = std::size(kLengthBase) - 1, d = std::size(kDistanceBase) - 1;
    while (kLengthBase[l] > length) l--;
    while (kDistanceBase[d] > distance) d--;
    literals.Put(bits, 257 + l);
    bits.Put(length - kLengthBase[l], kLengthExtra[l]);
    distances.Put(bits, d);
    bits.Put(distance - kDistanceBase[d], kDistanceExtra[d]);
    for (int i = 0; i < length; i++) made.push_back((size_t)distance <= made.size() ? made[made.size() - distance] : 0);
    return *this;
  }
  Body& End(const Huffman& literals) {
    literals.Put(bits, 256);
    return *this;
  }
  Body& Stored(bool final, const Bytes& data, bool onesBeforeLength = false) {
    Start(final, 0).bits.Align(onesBeforeLength);
    const uint16_t length = (uint16_t)data.size(), complement = (uint16_t)~length;
    bits.Raw({uint8_t(length), uint8_t(length >> 8), uint8_t(complement), uint8_t(complement >> 8)}).Raw(data);
    made.insert(made.end(), data.begin(), data.end());
    return *this;
  }
  // A last block in fixed codes: text as literals, a copy when length is not 0,
  // and the end of the block.
  Body& Fixed(const std::string& text, int length = 0, int distance = 0) {
    Start(true, 1).Literals(FixedLiterals(), text);
    if (length) Copy(FixedLiterals(), FixedDistances(), length, distance);
    return End(FixedLiterals());
  }
};

// The code-length symbols of a dynamic block's two codes, written one after the
// other: with 16 (repeat the last length 3-6 times), 17 (3-10 zeros) and
// 18 (11-138 zeros) wherever they fit, also across the two codes.
struct LengthSymbol {
  int symbol, extra;
};

std::vector<LengthSymbol> Runs(const std::vector<int>& lengths) {
  std::vector<LengthSymbol> symbols;
  for (size_t i = 0, run; i < lengths.size(); i += run) {
    for (run = 1; i + run < lengths.size() && lengths[i + run] == lengths[i];) run++;
    if (lengths[i] == 0 && run >= 11) {
      run = std::min<size_t>(run, 138);
      symbols.push_back({18, int(run - 11)});
    } else if (lengths[i] == 0 && run >= 3) {
      run = std::min<size_t>(run, 10);
      symbols.push_back({17, int(run - 3)});
    } else if (lengths[i] != 0 && run >= 4) {
      run = 1 + std::min<size_t>(run - 1, 6);
      symbols.push_back({lengths[i], 0});
      symbols.push_back({16, int(run - 4)});
    } else {
      run = 1;
      symbols.push_back({lengths[i], 0});
    }
  }
  return symbols;
}

const int kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// A complete code-length code: 4 bits for lengths 0-12, 5 for 13-15 and the repeats.
const std::vector<int> kCodeLengthLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

// The header of a last dynamic block: the counts of its two codes, the first
// `sent` lengths of the code-length code in the order the format sends them,
// and the code-length symbols.
void DynamicHeader(Body& body, int literals, int distances, const std::vector<LengthSymbol>& symbols,
                   const std::vector<int>& codeLengths = kCodeLengthLengths, int sent = 19) {
  body.Start(true, 2).bits.Put(literals - 257, 5).Put(distances - 1, 5).Put(sent - 4, 4);
  for (int i = 0; i < sent; i++) body.bits.Put(codeLengths[kCodeLengthOrder[i]], 3);
  const Huffman code(codeLengths);
  for (LengthSymbol s : symbols) {
    code.Put(body.bits, s.symbol);
    if (s.symbol >= 16) body.bits.Put(s.extra, s.symbol == 16 ? 2 : s.symbol == 17 ? 3 : 7);
  }
}

struct Codes {
  Huffman literals, distances;
};

// A last dynamic block's header for codes of these lengths, which it returns.
Codes Dynamic(Body& body, const std::vector<int>& literals, const std::vector<int>& distances) {
  std::vector<int> both = literals;
  both.insert(both.end(), distances.begin(), distances.end());
  DynamicHeader(body, (int)literals.size(), (int)distances.size(), Runs(both));
  return {Huffman(literals), Huffman(distances)};
}

// A last dynamic block: text as literals, a copy when length is not 0, the end.
Body DynamicBlock(const std::vector<int>& literals, const std::vector<int>& distances, const std::string& text,
                  int length = 0, int distance = 0) {
  Body body;
  const Codes codes = Dynamic(body, literals, distances);
  body.Literals(codes.literals, text);
  if (length) body.Copy(codes.literals, codes.distances, length, distance);
  body.End(codes.literals);
  return body;
}

// A zlib stream around the body: the header of cmf and the flag bits given (the
// check bits made right), then the body and the Adler-32 of what it makes.
Bytes Zlib(const Body& body, uint8_t cmf = 0x78, uint8_t flags = 0) {
  flags &= 0xE0;
  Bytes stream = body.bits.bytes;
  stream.insert(stream.begin(), 2, cmf);
  stream[1] = uint8_t(flags + (31 - (cmf * 256 + flags) % 31) % 31);
  const uint32_t sum = (uint32_t)adler32(1, body.made.data(), (uInt)body.made.size());
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(uint8_t(sum >> shift));
  return stream;
}

Bytes Changed(Bytes stream, size_t at, uint8_t mask) {
  stream.at(at) ^= mask;
  return stream;
}

// ---- The tests ----

TEST(Inflater, GivesBackWhatZlibDeflatesIntoABufferAndThroughARing) {
  for (const Shape& shape : Shapes()) {
    for (const Setting& setting : kSettings) {
      const Bytes stream = Deflate(shape.data, setting);
      for (uint32_t ring : {0u, 32768u, 65536u}) {
        for (size_t piece : {0, 1, 7, 4096}) {
          SCOPED_TRACE(std::string(shape.name) + ", " + setting.name + ", " + Describe({ring, piece}));
          const Outcome outcome = Inflate(stream, (uint32_t)shape.data.size(), {ring, piece});
          EXPECT_EQ(outcome.result, kInflateEnded);
          EXPECT_TRUE(Same(outcome.made, shape.data));
          EXPECT_EQ(outcome.produced, shape.data.size());
          EXPECT_EQ(outcome.consumed, stream.size());
        }
      }
    }
  }
}

TEST(Inflater, AFullBufferStopsTheStreamWithWhatFits) {
  const Shape& mix = Shapes()[3];
  for (const Setting& setting : {kSettings[0], kSettings[2], kSettings[5]}) {
    const Bytes stream = Deflate(mix.data, setting);
    for (uint32_t capacity : {uint32_t(mix.data.size() - 1), uint32_t(mix.data.size() / 2), 0u}) {
      for (size_t piece : {0, 7}) {
        SCOPED_TRACE(std::string(setting.name) + ", " + std::to_string(capacity) + " bytes, " + Describe({0, piece}));
        const Outcome outcome = Inflate(stream, capacity, {0, piece});
        EXPECT_EQ(outcome.result, kInflateFull);
        EXPECT_EQ(outcome.produced, capacity);
        EXPECT_TRUE(Same(outcome.made, Bytes(mix.data.begin(), mix.data.begin() + capacity)));
      }
    }
  }
}

TEST(Inflater, BytesAfterTheStreamAreNotTaken) {
  const Shape& text = Shapes()[0];
  const Bytes stream = Deflate(text.data, kSettings[2]);
  Bytes followed = stream;
  followed.insert(followed.end(), {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF});
  for (Mode mode : {Mode{0, 0}, Mode{0, 1}, Mode{0, 7}, Mode{32768, 0}, Mode{32768, 4096}}) {
    SCOPED_TRACE(Describe(mode));
    const Outcome outcome = Inflate(followed, (uint32_t)text.data.size(), mode);
    EXPECT_EQ(outcome.result, kInflateEnded);
    EXPECT_TRUE(Same(outcome.made, text.data));
    EXPECT_EQ(outcome.consumed, stream.size());
  }
}

TEST(Inflater, AFlushThatCannotTakeTheBytesBreaksTheStream) {
  Random random(7);
  const Bytes data = Mix(100000, random);
  const Bytes stream = Deflate(data, kSettings[2]);
  const Outcome whole = Inflate(stream, 0, {32768, 0});
  ASSERT_EQ(whole.result, kInflateEnded);
  ASSERT_GE(whole.flushes, 4);  // three times full, then the rest
  for (int refused : {1, whole.flushes - 1, whole.flushes}) {
    SCOPED_TRACE("flush " + std::to_string(refused) + " of " + std::to_string(whole.flushes) + " refused");
    EXPECT_EQ(Inflate(stream, 0, {32768, 0}, refused).result, kInflateBroken);
  }
}

struct Case {
  const char* name;
  Bytes stream;
  bool ends;  // zlib's verdict
};

TEST(Inflater, DamagedAndUnusualStreamsGetZlibsVerdict) {
  const Bytes sound = Zlib(Body().Fixed("abc", 6, 3));
  // A literal code for 'a', 'b', the end of the block and copies of 3 bytes.
  const std::vector<int> small = Lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
  const std::vector<int> noDistances = Lengths(1, {});
  std::string letters;
  for (int i = 0; i < 300; i++) letters += char('a' + i % 23);
  Random random(1);
  const Bytes window = Noise(32768, random);

  const Case cases[] = {
      {"fixed codes: literals and a copy of them", sound, true},
      {"the header check does not divide", Changed(sound, 1, 0x01), false},
      {"method 7", Zlib(Body().Fixed("abc"), 0x77), false},
      {"a 64 KiB window (CINFO 8)", Zlib(Body().Fixed("abc"), 0x88), false},
      {"a 256-byte window (CINFO 0) and a copy from 300 back", Zlib(Body().Fixed(letters, 10, 300), 0x08), true},
      {"the level bits set", Zlib(Body().Fixed("abc"), 0x78, 0xC0), true},
      {"a preset dictionary", [] {
         Bytes stream = Zlib(Body().Fixed("abc"), 0x78, 0x20);
         stream.insert(stream.begin() + 2, {0x00, 0x00, 0x00, 0x01});
         return stream;
       }(), false},
      {"block type 3", [] {
         Body body;
         body.Start(true, 3).bits.Put(0, 13);
         return Zlib(body);
       }(), false},
      {"a stored length whose complement is wrong", [] {
         Body body;
         body.Start(true, 0).bits.Raw({3, 0, 0xFD, 0xFF, 'a', 'b', 'c'});
         return Zlib(body);
       }(), false},
      {"a stored block after padding bits of ones", Zlib(Body().Stored(true, B("abc"), true)), true},
      {"an empty stored block, then a fixed one", Zlib(Body().Stored(false, {}).Fixed("abc")), true},
      {"padding bits of ones after the last block", [] {
         Body body;
         body.Fixed("abc").bits.Align(true);
         return Zlib(body);
       }(), true},
      {"a copy of as much as there is", Zlib(Body().Fixed("ab", 3, 2)), true},
      {"a copy from before the first byte", Zlib(Body().Fixed("ab", 3, 3)), false},
      {"a copy before anything was made", Zlib(Body().Fixed("", 3, 1)), false},
      {"a copy from 32768 back, into the block before", [&] {
         Body body;
         return Zlib(body.Stored(false, window).Fixed("", 258, 32768));
       }(), true},
      {"length 258 spelled as code 284 with all its extra bits", [] {
         Body body;
         body.Start(true, 1).Literals(FixedLiterals(), "x");
         FixedLiterals().Put(body.bits, 284);
         FixedDistances().Put(body.bits.Put(31, 5), 0);
         body.made.insert(body.made.end(), 258, 'x');
         return Zlib(body.End(FixedLiterals()));
       }(), true},
      {"fixed literal/length code 286", [] {
         Body body;
         body.Start(true, 1).Literals(FixedLiterals(), "a");
         FixedLiterals().Put(body.bits, 286);
         return Zlib(body.End(FixedLiterals()));
       }(), false},
      {"fixed literal/length code 287", [] {
         Body body;
         body.Start(true, 1).Literals(FixedLiterals(), "a");
         FixedLiterals().Put(body.bits, 287);
         return Zlib(body.End(FixedLiterals()));
       }(), false},
      {"fixed distance code 30", [] {
         Body body;
         body.Start(true, 1).Literals(FixedLiterals(), "abc");
         FixedLiterals().Put(body.bits, 257);
         FixedDistances().Put(body.bits, 30);
         return Zlib(body.End(FixedLiterals()));
       }(), false},
      {"fixed distance code 31", [] {
         Body body;
         body.Start(true, 1).Literals(FixedLiterals(), "abc");
         FixedLiterals().Put(body.bits, 257);
         FixedDistances().Put(body.bits, 31);
         return Zlib(body.End(FixedLiterals()));
       }(), false},
      {"dynamic codes whose lengths run from one code into the other",
       Zlib(DynamicBlock(Lengths(270, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), Lengths(5, {{3, 1}, {4, 1}}),
                         "ababb", 3, 5)), true},
      {"repeats 16, 17 and 18 in the code lengths", [] {
         std::vector<int> literals(262);
         std::fill(literals.begin() + 'a', literals.begin() + 'z' + 1, 5);
         std::fill(literals.begin() + 256, literals.end(), 5);
         return Zlib(DynamicBlock(literals, Lengths(4, {{3, 1}}), "hello", 5, 4));
       }(), true},
      {"codes of 1 to 15 bits", [&] {
         std::vector<int> literals(257);
         for (int i = 0; i < 14; i++) literals['a' + i] = i + 1;
         literals['o'] = literals[256] = 15;
         return Zlib(DynamicBlock(literals, noDistances, "abcdefghijklmnoonm"));
       }(), true},
      {"286 literal/length and 30 distance codes",
       Zlib(DynamicBlock(Lengths(286, {{'a', 1}, {256, 1}}), Lengths(30, {{0, 1}}), "a")), true},
      {"287 literal/length codes", Zlib(DynamicBlock(Lengths(287, {{'a', 1}, {256, 1}}), noDistances, "a")), false},
      {"31 distance codes", Zlib(DynamicBlock(Lengths(257, {{'a', 1}, {256, 1}}), Lengths(31, {}), "a")), false},
      {"an incomplete code-length code", [] {
         Body body;
         DynamicHeader(body, 257, 1, {}, Lengths(19, {{0, 2}, {1, 2}, {2, 2}}));
         return Zlib(body);
       }(), false},
      {"an over-subscribed code-length code", [] {
         Body body;
         DynamicHeader(body, 257, 1, {}, Lengths(19, {{0, 1}, {1, 1}, {2, 1}}));
         return Zlib(body);
       }(), false},
      {"a code-length code of one code", [] {
         Body body;
         DynamicHeader(body, 257, 1, {}, Lengths(19, {{1, 1}}));
         return Zlib(body);
       }(), false},
      {"a code-length code of no codes", [] {
         Body body;
         DynamicHeader(body, 257, 1, {}, Lengths(19, {}), 4);
         body.bits.Raw(Bytes(40));  // more zero bits than the 258 lengths take
         return Zlib(body);
       }(), false},
      {"a repeat of the last length before any length", [] {
         Body body;
         DynamicHeader(body, 257, 1, {{16, 0}, {18, 127}, {18, 127}});
         return Zlib(body);
       }(), false},
      {"a repeat past the last length", [] {
         std::vector<int> both = Lengths(258, {{'a', 1}, {256, 1}});
         std::vector<LengthSymbol> symbols = Runs(both);
         symbols.back() = {17, 0};  // three zeros where one is left
         Body body;
         DynamicHeader(body, 257, 1, symbols);
         return Zlib(body);
       }(), false},
      {"no end-of-block code", [&] {
         Body body;
         const Codes codes = Dynamic(body, Lengths(257, {{'a', 1}, {'b', 1}}), noDistances);
         return Zlib(body.Literals(codes.literals, "abba"));
       }(), false},
      {"an incomplete literal/length code", Zlib(DynamicBlock(Lengths(257, {{'a', 1}, {256, 2}}), noDistances, "a")),
       false},
      {"an over-subscribed literal/length code",
       Zlib(DynamicBlock(Lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), noDistances, "ab")), false},
      {"a literal/length code of the end-of-block code alone",
       Zlib(DynamicBlock(Lengths(257, {{256, 1}}), noDistances, "")), true},
      {"the unused bit pattern of a lone end-of-block code", [&] {
         Body body;
         Dynamic(body, Lengths(257, {{256, 1}}), noDistances);
         body.bits.Code(1, 1);
         return Zlib(body);
       }(), false},
      {"a single distance code, incomplete as zlib allows",
       Zlib(DynamicBlock(small, Lengths(1, {{0, 1}}), "ab", 3, 1)), true},
      {"the unused bit pattern of a single distance code", [&] {
         Body body;
         const Codes codes = Dynamic(body, small, Lengths(1, {{0, 1}}));
         body.Literals(codes.literals, "ab");
         codes.literals.Put(body.bits, 257);
         body.bits.Code(1, 1);
         return Zlib(body.End(codes.literals));
       }(), false},
      {"a single distance code of 2 bits", Zlib(DynamicBlock(small, Lengths(1, {{0, 2}}), "ab", 3, 1)), false},
      {"no distance codes in a block of literals", Zlib(DynamicBlock(small, noDistances, "abba")), true},
      {"no distance codes in a block that copies", [&] {
         Body body;
         const Codes codes = Dynamic(body, small, noDistances);
         body.Literals(codes.literals, "ab");
         codes.literals.Put(body.bits, 257);
         body.bits.Code(0, 1);
         return Zlib(body.End(codes.literals));
       }(), false},
      {"a wrong Adler-32", Changed(sound, sound.size() - 1, 0x01), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpectZlibsVerdict(c.stream), c.ends) << "the stream was not built as meant";
  }
}

TEST(Inflater, EveryStreamCutShortIsRefused) {
  Random random(3);
  const Bytes data = Mix(1500, random);
  for (const Setting& setting : {kSettings[0], kSettings[3], kSettings[2]}) {
    const Bytes stream = Deflate(data, setting);
    for (size_t length = 0; length < stream.size(); length++) {
      SCOPED_TRACE(std::string(setting.name) + ", cut to " + std::to_string(length) + " bytes");
      EXPECT_FALSE(ExpectZlibsVerdict(Bytes(stream.begin(), stream.begin() + length)));
    }
  }
}

}  // namespace
