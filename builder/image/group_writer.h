// Writing the group area straight into the image file: files packed on every
// core, large files read and packed piece by piece, so that the builder's memory
// does not grow with the product.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "builder/image/file_groups.h"

namespace builder {

// Files up to this size are read whole and packed by the worker threads; larger
// ones are read, packed and written piece by piece.
constexpr uint64_t kWholeFileLimit = 8u << 20;
// What the files read whole and their packed forms may hold at once.
constexpr uint64_t kPackingBudget = 40u << 20;

// Writing an image file: every write checked, positions 64-bit; throws
// std::runtime_error when the file cannot be written or moved in.
class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}
  void Bytes(const void* data, size_t size);
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U32(uint32_t v);
  void Text(const std::string& s) { Bytes(s.c_str(), s.size() + 1); }
  uint64_t Tell();
  void Seek(uint64_t at);
  // Writes v at `at` and comes back to where writing goes on.
  void Patch32(uint64_t at, uint32_t v);
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_;
};

// How far packing has come, told after each file is written: the files and their
// bytes (unpacked) so far, and all there are.
struct PackCount {
  uint64_t files, bytes, totalFiles, totalBytes;
};
using PackProgress = std::function<void(const PackCount&)>;

// Writes the group area of `groups` at the current position of `out` (a file
// open for update, at its end), entries in the order given, and returns its size.
// The area lies at payload offset `areaStart`, from which its offsets count.
// `progress`, when given, hears of every file written.
// Each file's facts come from ReadFileFacts (times no later than SOURCE_DATE_EPOCH
// when it is set), its version from ReadPeFileVersion; a file is stored packed
// when that makes it smaller, else as it is.  Throws GroupSourceError for a file
// that cannot be read or is 4 GiB or larger, std::length_error when the area would
// no longer fit the 32-bit offsets, and std::runtime_error when `out` cannot be
// written.
uint64_t WriteGroupArea(std::FILE* out, const std::vector<FileGroup>& groups,
                        const PackProgress& progress = nullptr, uint32_t areaStart = kGroupAreaStart);

}  // namespace builder
