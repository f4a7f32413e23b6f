// Making setup scripts in the builder's tests and in small demos: the record
// stream exactly as the setup program walks it after decompression.
#pragma once
#include <cstdint>
#include <vector>

namespace builder {

struct ScriptRecord {
  uint32_t kind;
  std::vector<uint8_t> data;  // the record's bytes, texts with their NULs
};

// Returns each record as {u32 kind, u32 size, data}, little-endian, one after
// the other, then the end record unless `withEnd` is false (to make a faulty script).
std::vector<uint8_t> EncodeScript(const std::vector<ScriptRecord>& records, bool withEnd = true);

// The smallest script the setup program accepts: the end record alone (4 bytes).
std::vector<uint8_t> MinimalScript();

}  // namespace builder
