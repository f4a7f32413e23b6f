// Inputs for the builder's tests, made in code rather than kept as binary files.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "format/image.h"

namespace testimg {

// A stand-in for the setup program: "MZ", then a pattern over every other byte,
// including the packed-size and checksum fields, so that a writer that forgot to
// fill one of them shows. Only the payload offset field is left at 0, as the
// real program has it.
inline std::vector<uint8_t> Program(size_t size) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = (uint8_t)(i * 37 + 11);
  if (size >= 2) p[0] = 'M', p[1] = 'Z';
  if (size >= image::kPayloadOffsetAt + 2) image::Put16(&p[image::kPayloadOffsetAt], 0);
  return p;
}

// Bytes that deflate cannot shrink.
inline std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(size);
  for (uint8_t& b : v) b = (uint8_t)gen();
  return v;
}

// A literal's bytes with its closing NUL, keeping any NULs inside it: one or
// more texts as a record holds them.
template <size_t N>
std::vector<uint8_t> Text(const char (&s)[N]) {
  return std::vector<uint8_t>(s, s + N);
}

struct Record {
  uint32_t kind;
  std::vector<uint8_t> data;
};

inline void Append32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  image::Put32(b, v);
  out.insert(out.end(), b, b + 4);
}

// The records one after the other, then the end record unless `withEnd` is false.
inline std::vector<uint8_t> Script(const std::vector<Record>& records, bool withEnd = true) {
  std::vector<uint8_t> s;
  for (const Record& r : records) {
    Append32(s, r.kind);
    Append32(s, (uint32_t)r.data.size());
    s.insert(s.end(), r.data.begin(), r.data.end());
  }
  if (withEnd) Append32(s, 0xFFFFFFFFu);
  return s;
}

// A few records of the kinds a real script starts with.
inline std::vector<Record> SampleRecords() {
  return {{9, Text("Talvorn\0Talvorn 1.0\0HKLM,Software\\Talvorn,Path\0\0\0")},
          {1, Text("%INSTALLPATH%\0<ProgramFiles>\\Talvorn")},
          {2, std::vector<uint8_t>(12, 1)},
          {3, Text("Licence text")}};
}

}  // namespace testimg
