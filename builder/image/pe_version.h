// The file version of a Windows executable or library, read from the version
// resource inside it, as the setup program compares it with an installed file's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace builder {

struct FileVersion {
  uint32_t ms = 0;  // major << 16 | minor (dwFileVersionMS)
  uint32_t ls = 0;  // build << 16 | revision (dwFileVersionLS)
  bool operator==(const FileVersion& o) const { return ms == o.ms && ls == o.ls; }
};

// Returns the dwFileVersionMS/LS of the VS_FIXEDFILEINFO in the first version
// resource (type 16, its first name, its first language) of the PE image in
// bytes [data, data + size), or 0.0 when the bytes are no PE image (32 or 64
// bits), hold no version resource, or that resource lacks the 0xFEEF04BD
// signature. Every offset in the file is checked against `size`: nothing outside
// the bytes given is ever read, whatever they hold.
FileVersion ReadPeFileVersion(const uint8_t* data, size_t size);

// Where the data of a resource lies in the file.
struct PeResource {
  uint64_t offset;
  uint32_t size;
};

// The data of the resource of `type` and ID `*name` (or its first name when `name`
// is null), its first language, in the PE image in bytes [data, data + size); none
// when the bytes hold no such resource.  Checked as ReadPeFileVersion is.
std::optional<PeResource> FindPeResource(const uint8_t* data, size_t size, uint32_t type, const uint32_t* name);

}  // namespace builder
