// Inputs for the builder's tests, made in code rather than kept as binary files.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "builder/image/script_records.h"
#include "format/image.h"

namespace testimg {

// Where the stand-in program's PE header lies.
constexpr uint32_t kProgramPe = 64;

// A stand-in for the setup program: "MZ", then a pattern over every other byte,
// including the packed-size, checksum and PE checksum fields, so that a writer
// that forgot to fill one of them shows. As in the real program, the payload
// offset field is 0, and when it is large enough to hold one, a PE header at 64
// has an empty certificate entry.
inline std::vector<uint8_t> Program(size_t size) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = (uint8_t)(i * 37 + 11);
  if (size >= 2) p[0] = 'M', p[1] = 'Z';
  if (size >= image::kPayloadOffsetAt + 2) image::Put16(&p[image::kPayloadOffsetAt], 0);
  if (size >= kProgramPe + image::kSignedFieldsEnd) {
    image::Put32(&p[image::kPeHeaderAt], kProgramPe);
    std::fill(&p[kProgramPe + image::kCertificateEntryAt], &p[kProgramPe + image::kSignedFieldsEnd], 0);
  }
  return p;
}

// The image check of an unsigned image made from Program, worked out here on its
// own: the Adler-32 of bytes 40 to the end with the PE checksum and the
// certificate entry read as zeros.
inline uint32_t UnsignedChecksum(std::vector<uint8_t> image) {
  std::fill(&image[kProgramPe + image::kPeChecksumAt], &image[kProgramPe + image::kPeChecksumAt + 4], 0);
  std::fill(&image[kProgramPe + image::kCertificateEntryAt], &image[kProgramPe + image::kSignedFieldsEnd], 0);
  return (uint32_t)adler32(adler32(0, Z_NULL, 0), &image[40], (uInt)(image.size() - 40));
}

// The PE checksum of a file, as post-link.py computes it: 16-bit words summed
// with the carries folded in word by word, plus the length, the field read as 0.
inline uint32_t PeChecksumOf(std::vector<uint8_t> file, size_t fieldAt) {
  std::fill(&file[fieldAt], &file[fieldAt + 4], 0);
  if (file.size() % 2) file.push_back(0);
  uint32_t total = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    total += image::Get16(&file[i]);
    total = (total & 0xFFFF) + (total >> 16);
  }
  return total + (uint32_t)(file.size() - file.size() % 2);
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

// A group area assembled field by field from the layout, independent of the
// builder's own writer: groups, then their entries, each offset counted from
// the payload start (the area starts at payload offset 8).
struct FileFields {
  uint32_t attributes = 0x20;
  uint64_t creation = 1, access = 2, write = 3;
  uint32_t versionMS = 0, versionLS = 0;
};

class Area {
 public:

  Area& Group(const std::string& destination, uint32_t overwrite = 0, uint32_t compare = 0) {
    Close();
    open_ = bytes_.size();
    Put32(0);
    Put32(overwrite);
    Put32(compare);
    Put32(0);
    PutText(destination);
    return *this;
  }
  Area& Dir(const std::string& name, uint32_t depth) {
    PutText(name);
    Put32(depth);
    bytes_.push_back(0);
    return *this;
  }
  // A file whose data is `content`, packed with zlib when `compress`.
  Area& File(const std::string& name, uint32_t depth, const std::vector<uint8_t>& content, bool compress = false,
             const FileFields& f = FileFields()) {
    std::vector<uint8_t> data = content;
    if (compress) {
      uLongf size = compressBound((uLong)content.size());
      data.resize(size);
      compress2(data.data(), &size, content.data(), (uLong)content.size(), 9);
      data.resize(size);
    }
    return Raw(name, depth, (uint8_t)(compress ? 3 : 1), (uint32_t)content.size(), data, f);
  }
  // A file entry with every field as given, sound or not.
  Area& Raw(const std::string& name, uint32_t depth, uint8_t flags, uint32_t sizeLow,
            const std::vector<uint8_t>& data, const FileFields& f = FileFields(),
            std::optional<uint32_t> storedSize = std::nullopt) {
    PutText(name);
    Put32(depth);
    bytes_.push_back(flags);
    Put32(f.attributes);
    Put64(f.creation);
    Put64(f.access);
    Put64(f.write);
    Put32(0);
    Put32(sizeLow);
    Put32(f.versionMS);
    Put32(f.versionLS);
    Put32(storedSize.value_or((uint32_t)data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // The area so far, each group's next offset pointing past its last entry.
  std::vector<uint8_t> Bytes() {
    Close();
    return bytes_;
  }

 private:
  void Close() {
    if (open_ != SIZE_MAX) image::Put32(&bytes_[open_], (uint32_t)(8 + bytes_.size()));
    open_ = SIZE_MAX;
  }
  void Put32(uint32_t v) {
    uint8_t b[4];
    image::Put32(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  void Put64(uint64_t v) {
    Put32((uint32_t)v);
    Put32((uint32_t)(v >> 32));
  }
  void PutText(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
  }

  std::vector<uint8_t> bytes_;
  size_t open_ = SIZE_MAX;
};

// A small sound group area: a folder and a file in it.
inline std::vector<uint8_t> SampleGroups() {
  return Area().Group("%INSTALLPATH%").Dir("d", 0).File("a.txt", 1, {'a', 'b', 'c'}).Bytes();
}

}  // namespace testimg
