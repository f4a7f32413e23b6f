// The shared layout header: where the three values lie in the DOS header and how
// the script stream is located without trusting any stored value.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/image.h"

namespace {

TEST(ImageHeaderLayout, ValuesLandInTheirDosHeaderFieldsLittleEndian) {
  std::vector<uint8_t> dos(image::kDosHeaderSize, 0xAA);
  image::StoreImageHeader(dos.data(), {0x1234, 0x89ABCDEF, 0x01020304});
  const std::vector<uint8_t> expected = [] {
    std::vector<uint8_t> e(image::kDosHeaderSize, 0xAA);
    e[18] = 0x34, e[19] = 0x12;
    e[28] = 0xEF, e[29] = 0xCD, e[30] = 0xAB, e[31] = 0x89;
    e[36] = 0x04, e[37] = 0x03, e[38] = 0x02, e[39] = 0x01;
    return e;
  }();
  EXPECT_EQ(dos, expected);  // every other byte untouched

  const image::ImageHeader h = image::ParseImageHeader(dos.data());
  EXPECT_EQ(h.payloadOffset, 0x1234);
  EXPECT_EQ(h.scriptPackedSize, 0x89ABCDEFu);
  EXPECT_EQ(h.checksum, 0x01020304u);
}

TEST(PayloadHeaderLayout, FirstGroupThenScriptOffset) {
  const uint8_t bytes[] = {8, 0, 0, 0, 0x10, 0x20, 0x30, 0x40};
  const image::PayloadHeader p = image::ParsePayloadHeader(bytes);
  EXPECT_EQ(p.firstGroupOffset, 8u);
  EXPECT_EQ(p.scriptOffset, 0x40302010u);
}

struct StreamCase {
  const char* name;
  uint16_t payloadOffset;
  uint32_t scriptOffset;
  uint32_t packedSize;
  uint32_t fileSize;
  uint32_t expected;  // 0 = outside the file
};

// payload 1000, script block at 1000 + 108, stream at 1112
const StreamCase kStreamCases[] = {
    {"stream ending exactly at the end of the file", 1000, 108, 50, 1162, 1112},
    {"stream one byte past the end", 1000, 108, 50, 1161, 0},
    {"empty stream right at the end", 1000, 108, 0, 1112, 1112},
    {"script size field cut by the end", 1000, 108, 0, 1111, 0},
    {"payload header cut by the end", 1000, 8, 0, 1007, 0},
    {"script offset that would wrap 32 bits", 1000, 0xFFFFFFF0u, 0, 0xFFFFFFFFu, 0},
    {"packed size that would wrap 32 bits", 1000, 8, 0xFFFFFFF0u, 0xFFFFFFFFu, 0},
    {"both at their largest", 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
};

TEST(ScriptStreamStart, BoundedByTheFileWhateverTheFieldsHold) {
  for (const StreamCase& c : kStreamCases) {
    const image::ImageHeader h{c.payloadOffset, c.packedSize, 0};
    const image::PayloadHeader p{8, c.scriptOffset};
    EXPECT_EQ(image::ScriptStreamStart(h, p, c.fileSize), c.expected) << c.name;
  }
}

}  // namespace
