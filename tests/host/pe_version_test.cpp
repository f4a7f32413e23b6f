// The version resource of a PE file, read from a small image assembled here:
// found where it is whole, 0.0 wherever the file is not what it claims.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builder/image/pe_version.h"
#include "format/image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where things lie in the image made below.
constexpr uint32_t kPeAt = 0x40, kOptional = kPeAt + 24, kRawAt = 0x200, kSectionRva = 0x1000;
constexpr uint32_t kDataEntry = 0x48, kVersionBlock = 0x58, kVersionSize = 92;

struct PeSpec {
  bool pe64 = false;
  uint32_t type = 16;  // RT_VERSION
  uint32_t ms = 0x00010002, ls = 0x00030004;
  uint32_t signature = 0xFEEF04BD;
};

void Put32(Bytes& b, size_t at, uint32_t v) { image::Put32(&b[at], v); }
void Put16(Bytes& b, size_t at, uint32_t v) { image::Put16(&b[at], v); }

// One section, ".rsrc", holding a resource tree of type -> name 1 -> language
// 0x409 -> a VS_VERSIONINFO block.
Bytes MakePe(const PeSpec& s) {
  Bytes b(kRawAt + 0x200, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 0x3C, kPeAt);
  b[kPeAt] = 'P', b[kPeAt + 1] = 'E';
  Put16(b, kPeAt + 4, s.pe64 ? 0x8664 : 0x14C);
  Put16(b, kPeAt + 6, 1);                                  // one section
  const uint32_t directories = s.pe64 ? 112 : 96;
  Put16(b, kPeAt + 20, directories + 16 * 8);              // size of the optional header
  Put16(b, kOptional, s.pe64 ? 0x20B : 0x10B);
  Put32(b, kOptional + directories - 4, 16);               // number of data directories
  Put32(b, kOptional + directories + 2 * 8, kSectionRva);  // the resource directory
  Put32(b, kOptional + directories + 2 * 8 + 4, kVersionBlock + kVersionSize);
  const uint32_t section = kOptional + directories + 16 * 8;
  std::memcpy(&b[section], ".rsrc", 5);
  Put32(b, section + 8, 0x200);
  Put32(b, section + 12, kSectionRva);
  Put32(b, section + 16, 0x200);
  Put32(b, section + 20, kRawAt);

  const uint32_t r = kRawAt;
  Put16(b, r + 14, 1);
  Put32(b, r + 16, s.type);
  Put32(b, r + 20, 0x80000000 | 0x18);
  Put16(b, r + 0x18 + 14, 1);
  Put32(b, r + 0x28, 1);
  Put32(b, r + 0x2C, 0x80000000 | 0x30);
  Put16(b, r + 0x30 + 14, 1);
  Put32(b, r + 0x40, 0x409);
  Put32(b, r + 0x44, kDataEntry);
  Put32(b, r + kDataEntry, kSectionRva + kVersionBlock);
  Put32(b, r + kDataEntry + 4, kVersionSize);

  const uint32_t v = r + kVersionBlock;
  Put16(b, v, kVersionSize);
  Put16(b, v + 2, 52);
  const char key[] = "VS_VERSION_INFO";
  for (size_t i = 0; i < sizeof key; ++i) Put16(b, v + 6 + 2 * i, (uint8_t)key[i]);
  Put32(b, v + 40, s.signature);
  Put32(b, v + 44, 0x00010000);
  Put32(b, v + 48, s.ms);
  Put32(b, v + 52, s.ls);
  return b;
}

Bytes Changed(Bytes b, const std::function<void(Bytes&)>& change) {
  change(b);
  return b;
}

struct PeCase {
  const char* name;
  Bytes file;
  uint32_t ms, ls;
};

TEST(ReadPeFileVersion, FindsTheFixedVersionOnlyInAWholeResource) {
  const Bytes pe = MakePe({});
  const uint32_t dirs32 = kOptional + 96;
  const PeCase cases[] = {
      {"32-bit image", pe, 0x00010002, 0x00030004},
      {"64-bit image", MakePe({true, 16, 0x000A0000, 0x0000FFFF}), 0x000A0000, 0x0000FFFF},
      {"only an icon resource", MakePe({false, 3}), 0, 0},
      {"fixed info without its signature", MakePe({false, 16, 1, 2, 0xFEEF04BC}), 0, 0},
      {"no MZ", Changed(pe, [](Bytes& b) { b[1] = 'X'; }), 0, 0},
      {"PE header offset past the end", Changed(pe, [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFF0); }), 0, 0},
      {"no PE signature", Changed(pe, [](Bytes& b) { b[kPeAt] = 'N'; }), 0, 0},
      {"unknown optional header", Changed(pe, [](Bytes& b) { Put16(b, kOptional, 0x107); }), 0, 0},
      {"two data directories only", Changed(pe, [&](Bytes& b) { Put32(b, dirs32 - 4, 2); }), 0, 0},
      {"optional header too short for the resource entry",
       Changed(pe, [](Bytes& b) { Put16(b, kPeAt + 20, 96 + 2 * 8); }), 0, 0},
      {"no resource directory", Changed(pe, [&](Bytes& b) { Put32(b, dirs32 + 16, 0); }), 0, 0},
      {"resource directory outside every section",
       Changed(pe, [&](Bytes& b) { Put32(b, dirs32 + 16, 0x9000); }), 0, 0},
      {"section data far past the end of the file",
       Changed(pe, [&](Bytes& b) { Put32(b, dirs32 + 16 * 8 + 20, 0x7FFFFFF0); }), 0, 0},
      {"sections counted past the end of the file",
       Changed(pe, [](Bytes& b) { Put16(b, kPeAt + 6, 0xFFFF); Put32(b, kOptional + 96 + 16 * 8 + 12, 0x5000); }), 0, 0},
      {"type entry that is no directory",
       Changed(pe, [](Bytes& b) { Put32(b, kRawAt + 20, 0x18); }), 0, 0},
      {"name directory far outside",
       Changed(pe, [](Bytes& b) { Put32(b, kRawAt + 20, 0xFFFFFFFF); }), 0, 0},
      {"entry counts past the end of the file",
       Changed(pe, [](Bytes& b) { Put16(b, kRawAt + 12, 0xFFFF); Put16(b, kRawAt + 14, 0xFFFF); Put32(b, kRawAt + 16, 5); }),
       0, 0},
      {"data entry pointing outside the section",
       Changed(pe, [](Bytes& b) { Put32(b, kRawAt + kDataEntry, kSectionRva + 0x1F0); }), 0, 0},
      {"data size past the section's data",
       Changed(pe, [](Bytes& b) { Put32(b, kRawAt + kDataEntry + 4, 0xFFFFFFFF); }), 0, 0},
      {"version block too small for the fixed info",
       Changed(pe, [](Bytes& b) { Put32(b, kRawAt + kDataEntry + 4, 50); }), 0, 0},
      {"key without its closing NUL",
       Changed(pe, [](Bytes& b) { for (uint32_t i = 6; i < kVersionSize; i += 2) Put16(b, kRawAt + kVersionBlock + i, 'A'); }),
       0, 0},
      {"a text file", Bytes{'h', 'e', 'l', 'l', 'o'}, 0, 0},
      {"empty", Bytes(), 0, 0},
  };
  for (const PeCase& c : cases) {
    const builder::FileVersion v = builder::ReadPeFileVersion(c.file.data(), c.file.size());
    EXPECT_EQ(v.ms, c.ms) << c.name;
    EXPECT_EQ(v.ls, c.ls) << c.name;
  }
}

TEST(ReadPeFileVersion, AFileCutShortOfItsVersionGivesNone) {
  const Bytes pe = MakePe({});
  const size_t whole = kRawAt + kVersionBlock + kVersionSize;  // the whole block the resource declares
  for (size_t size = 0; size <= pe.size(); ++size) {
    const Bytes cut(pe.begin(), pe.begin() + size);
    const builder::FileVersion v = builder::ReadPeFileVersion(cut.data(), cut.size());
    if (size < whole) {
      ASSERT_EQ(v.ms, 0u) << size;
    } else {
      ASSERT_EQ(v.ms, 0x00010002u) << size;
    }
  }
}

}  // namespace
