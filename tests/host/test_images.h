// Inputs for the builder's tests, made in code rather than kept as binary files.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "builder/script_records.h"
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

// A few records of the kinds a real script starts with.
inline std::vector<builder::ScriptRecord> SampleRecords() {
  return {{9, Text("Talvorn\0Talvorn 1.0\0HKLM,Software\\Talvorn,Path\0\0\0")},
          {1, Text("%INSTALLPATH%\0<ProgramFiles>\\Talvorn")},
          {2, std::vector<uint8_t>(12, 1)},
          {3, Text("Licence text")}};
}

inline std::vector<uint8_t> SampleScript() { return builder::EncodeScript(SampleRecords()); }

}  // namespace testimg
