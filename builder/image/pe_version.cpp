// Reading VS_FIXEDFILEINFO from a PE file's resources, every offset checked
// against the file before it is followed.
#include "builder/image/pe_version.h"

#include "format/image.h"

namespace builder {
namespace {

constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kHighBit = 0x80000000u;

// Little-endian reads that fail instead of reading past the end. Offsets are
// 64-bit, so that no sum of two 32-bit fields can wrap back into the file.
class Bytes {
 public:
  Bytes(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t size() const { return size_; }
  bool Has(uint64_t at, uint64_t count) const { return at <= size_ && count <= size_ - at; }
  bool U16(uint64_t at, uint32_t& v) const {
    if (!Has(at, 2)) return false;
    v = image::Get16(data_ + at);
    return true;
  }
  bool U32(uint64_t at, uint32_t& v) const {
    if (!Has(at, 4)) return false;
    v = image::Get32(data_ + at);
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// Where the bytes of a relative virtual address lie in the file: only data that
// a section actually carries in the file counts, not its zero-filled tail.
struct Sections {
  const Bytes& file;
  uint64_t table;
  uint32_t count;

  bool ToOffset(uint32_t rva, uint64_t length, uint64_t& offset) const {
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t s = table + 40ull * i;
      uint32_t address, rawSize, rawAt;
      if (!file.U32(s + 12, address) || !file.U32(s + 16, rawSize) || !file.U32(s + 20, rawAt)) return false;
      if (rva < address || rva - address >= rawSize) continue;
      const uint64_t inSection = rva - address;
      if (length > rawSize - inSection) return false;
      offset = (uint64_t)rawAt + inSection;
      return file.Has(offset, length);
    }
    return false;
  }
};

// The entry of the resource directory at `dir` (an offset in the file) whose ID
// is `id`, or the first entry of any name or ID when `id` is absent; gives its
// OffsetToData field.
bool FindResourceEntry(const Bytes& file, uint64_t dir, const uint32_t* id, uint32_t& target) {
  uint32_t named, ids;
  if (!file.U16(dir + 12, named) || !file.U16(dir + 14, ids)) return false;
  for (uint32_t i = 0; i < named + ids; ++i) {
    uint32_t name;
    const uint64_t entry = dir + 16 + 8ull * i;
    if (!file.U32(entry, name) || !file.U32(entry + 4, target)) return false;
    if (!id || name == *id) return true;
  }
  return false;
}

}  // namespace

std::optional<PeResource> FindPeResource(const uint8_t* data, size_t size, uint32_t type, const uint32_t* name) {
  const Bytes file(data, size);
  uint32_t mz, peAt, signature;
  if (!file.U16(0, mz) || mz != 0x5A4D || !file.U32(0x3C, peAt)) return std::nullopt;
  if (!file.U32(peAt, signature) || signature != 0x00004550) return std::nullopt;  // "PE\0\0"

  uint32_t sectionCount, optionalSize, magic;
  const uint64_t coff = (uint64_t)peAt + 4;
  if (!file.U16(coff + 2, sectionCount) || !file.U16(coff + 16, optionalSize)) return std::nullopt;
  const uint64_t optional = coff + 20;
  if (!file.U16(optional, magic)) return std::nullopt;
  // The data directories lie further in for the 64-bit optional header.
  uint64_t countAt;
  if (magic == 0x10B) countAt = 92;
  else if (magic == 0x20B) countAt = 108;
  else return std::nullopt;
  uint32_t directories, resourceRva, resourceSize;
  if (!file.U32(optional + countAt, directories) || directories < 3) return std::nullopt;
  const uint64_t resourceEntry = optional + countAt + 4 + 2 * 8;
  if (resourceEntry + 8 > optional + optionalSize) return std::nullopt;  // not inside the optional header
  if (!file.U32(resourceEntry, resourceRva) || !file.U32(resourceEntry + 4, resourceSize)) return std::nullopt;
  if (resourceRva == 0 || resourceSize == 0) return std::nullopt;

  const Sections sections{file, optional + optionalSize, sectionCount};
  uint64_t root;
  if (!sections.ToOffset(resourceRva, 16, root)) return std::nullopt;

  // Three levels: type, name, language; the first two lead to directories,
  // the last to the data entry. Offsets inside the tree are from its root.
  uint32_t target;
  if (!FindResourceEntry(file, root, &type, target) || !(target & kHighBit)) return std::nullopt;
  if (!FindResourceEntry(file, root + (target & ~kHighBit), name, target) || !(target & kHighBit)) return std::nullopt;
  if (!FindResourceEntry(file, root + (target & ~kHighBit), nullptr, target) || (target & kHighBit)) return std::nullopt;
  uint32_t dataRva, dataSize;
  const uint64_t dataEntry = root + target;
  if (!file.U32(dataEntry, dataRva) || !file.U32(dataEntry + 4, dataSize)) return std::nullopt;
  uint64_t block;
  if (!sections.ToOffset(dataRva, dataSize, block)) return std::nullopt;
  return PeResource{block, dataSize};
}

FileVersion ReadPeFileVersion(const uint8_t* data, size_t size) {
  const FileVersion none;
  const std::optional<PeResource> found = FindPeResource(data, size, kResourceTypeVersion, nullptr);
  if (!found) return none;
  const uint64_t block = found->offset;
  const uint32_t dataSize = found->size;

  // VS_VERSIONINFO: wLength, wValueLength, wType, the UTF-16 key "VS_VERSION_INFO"
  // with its NUL, padding to a 32-bit boundary, then the VS_FIXEDFILEINFO.
  const Bytes info(data + block, dataSize);
  uint32_t valueLength;
  if (!info.U16(2, valueLength) || valueLength < 52) return none;
  uint64_t at = 6;
  for (uint32_t c = 1; c != 0; at += 2)
    if (!info.U16(at, c)) return none;
  at = (at + 3) & ~3ull;
  uint32_t fixedSignature, ms, ls;
  if (!info.U32(at, fixedSignature) || fixedSignature != kFixedInfoSignature) return none;
  if (!info.U32(at + 8, ms) || !info.U32(at + 12, ls)) return none;
  return FileVersion{ms, ls};
}

}  // namespace builder
