// The image writer: the bytes it lays down, checked field by field against
// values worked out here independently, and the programs and scripts it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "builder/image/image_writer.h"
#include "builder/image/script_records.h"
#include "format/image.h"
#include "test_images.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + from, b.begin() + from + count);
}

// Inflates a complete zlib stream, failing the test on anything else.
Bytes InflateWhole(const Bytes& packed, size_t expectedSize) {
  Bytes out(expectedSize + 1);
  uLongf outSize = out.size();
  uLong inSize = packed.size();
  EXPECT_EQ(uncompress2(out.data(), &outSize, packed.data(), &inSize), Z_OK);
  EXPECT_EQ(inSize, packed.size()) << "the stream ends before its packed length";
  out.resize(outSize);
  return out;
}

struct LayoutCase {
  const char* name;
  size_t programSize;
  Bytes groups;
  Bytes script;
};

TEST(WriteSetupImage, LaysOutProgramPayloadHeaderGroupsAndScriptByteForByte) {
  const LayoutCase cases[] = {
      {"smallest program with a PE header, no groups, minimal script", 224, {}, builder::MinimalScript()},
      {"typical program with groups and records", 1000, testimg::Noise(37, 1), testimg::SampleScript()},
      {"largest program", 65535, testimg::Noise(3, 2), testimg::SampleScript()},
      // Incompressible records span several inflate rounds and give a stream
      // longer than the script.
      {"large incompressible script", 4096, testimg::Noise(100000, 3),
       builder::EncodeScript({{3, testimg::Noise(300000, 4)}, {77, {}}})},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes program = testimg::Program(c.programSize);
    const Bytes out = builder::WriteSetupImage(program, c.groups, c.script);

    const size_t payload = program.size();
    const size_t block = payload + 8 + c.groups.size();
    const size_t stream = block + 4;
    ASSERT_GT(out.size(), stream);
    const size_t packedSize = image::Get32(&out[28]);
    // Zeros after the stream bring the image to a multiple of 8, as a signer pads it.
    const size_t end = stream + packedSize;
    ASSERT_EQ(out.size(), (end + 7) / 8 * 8);
    EXPECT_EQ(Slice(out, end, out.size() - end), Bytes(out.size() - end, 0));

    // The program is copied whole; only its three header values and its PE checksum change.
    const size_t peSum = testimg::kProgramPe + image::kPeChecksumAt;
    for (size_t i = 0; i < payload; ++i) {
      const bool field = (i >= 18 && i < 20) || (i >= 28 && i < 32) || (i >= 36 && i < 40) || (i >= peSum && i < peSum + 4);
      if (!field) {
        ASSERT_EQ(out[i], program[i]) << "program byte " << i;
      }
    }
    EXPECT_EQ(image::Get16(&out[18]), payload);
    EXPECT_EQ(image::Get32(&out[36]), testimg::UnsignedChecksum(out));
    EXPECT_EQ(image::Get32(&out[peSum]), testimg::PeChecksumOf(out, peSum));

    EXPECT_EQ(image::Get32(&out[payload]), 8u);  // groups follow the header directly
    EXPECT_EQ(image::Get32(&out[payload + 4]), 8 + c.groups.size());
    EXPECT_EQ(Slice(out, payload + 8, c.groups.size()), c.groups);
    EXPECT_EQ(image::Get32(&out[block]), c.script.size());
    EXPECT_EQ(InflateWhole(Slice(out, stream, packedSize), c.script.size()), c.script);
  }
}

TEST(WriteSetupImage, DependsOnlyOnItsInputs) {
  const Bytes program = testimg::Program(2000);
  const Bytes groups = testimg::Noise(500, 5);
  const Bytes script = testimg::SampleScript();
  EXPECT_EQ(builder::WriteSetupImage(program, groups, script),
            builder::WriteSetupImage(program, groups, script));
}

struct Refusal {
  const char* name;
  Bytes program;
  Bytes script;
  builder::ImageInput input;
  std::string says;  // a piece of the message that names the reason
};

Bytes WithPayloadOffset(Bytes program, uint16_t offset) {
  image::Put16(&program[18], offset);
  return program;
}

Bytes NotMz(Bytes program) {
  program[0] = 'Z', program[1] = 'M';
  return program;
}

TEST(WriteSetupImage, RefusesProgramsAndScriptsTheSetupProgramCouldNotRun) {
  const Bytes script = testimg::SampleScript();
  const Bytes program = testimg::Program(4096);
  const Refusal refusals[] = {
      {"program one byte too long", testimg::Program(65536), script, builder::ImageInput::kProgram,
       "65536 bytes; a setup program can be at most 65535"},
      {"program without MZ", NotMz(program), script, builder::ImageInput::kProgram, "\"MZ\""},
      {"program that is already a setup image", WithPayloadOffset(program, 4096), script,
       builder::ImageInput::kProgram, "already carries a payload"},
      {"program shorter than a DOS header", testimg::Program(63), script,
       builder::ImageInput::kProgram, "63 bytes"},
      {"empty program", {}, script, builder::ImageInput::kProgram, "0 bytes"},
      {"script without end record", program, builder::EncodeScript(testimg::SampleRecords(), false),
       builder::ImageInput::kScript, "without its end record"},
      {"empty script", program, {}, builder::ImageInput::kScript, "without its end record"},
      {"script record longer than the script", program, Bytes{5, 0, 0, 0, 9, 0, 0, 0, 'a', 0},
       builder::ImageInput::kScript, "run past the end"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    try {
      builder::WriteSetupImage(r.program, {}, r.script);
      ADD_FAILURE() << "accepted";
    } catch (const builder::ImageInputError& e) {
      EXPECT_EQ(e.input(), r.input);
      EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
    }
  }
}

TEST(AssembleImage, StoresEachOverriddenValueAndOnlyThat) {
  const Bytes program = testimg::Program(300);
  const Bytes groups = testimg::Noise(20, 6);
  const builder::ImageParts sound = builder::PartsFor(program, groups, testimg::SampleScript());
  EXPECT_EQ(builder::AssembleImage(sound), builder::WriteSetupImage(program, groups, testimg::SampleScript()));

  builder::ImageParts odd = sound;
  odd.payloadOffset = 7;
  odd.scriptPackedSize = 0xFFFFFFFFu;
  odd.firstGroupOffset = 3;
  odd.scriptOffset = 0x7FFFFFFFu;
  odd.checksum = 0xDEADBEEFu;
  odd.scriptSize = 12345;
  odd.trailer = {1, 2, 3};
  odd.uninstaller = {9, 9};
  const Bytes out = builder::AssembleImage(odd);
  ASSERT_EQ(out.size(), 300 + 8 + 2 + 20 + 4 + sound.packedScript.size() + 3);
  EXPECT_EQ(image::Get16(&out[18]), 7);
  EXPECT_EQ(image::Get32(&out[28]), 0xFFFFFFFFu);
  EXPECT_EQ(image::Get32(&out[36]), 0xDEADBEEFu);
  EXPECT_EQ(image::Get32(&out[300]), 3u);
  EXPECT_EQ(image::Get32(&out[304]), 0x7FFFFFFFu);
  EXPECT_EQ(Slice(out, 308, 2), (Bytes{9, 9}));
  EXPECT_EQ(Slice(out, 310, 20), groups);
  EXPECT_EQ(image::Get32(&out[330]), 12345u);
  EXPECT_EQ(Slice(out, 334, sound.packedScript.size()), sound.packedScript);
  EXPECT_EQ(Slice(out, out.size() - 3, 3), (Bytes{1, 2, 3}));

  // Sealing stores the checksum the finished bytes give, whatever was there.
  Bytes sealed = out;
  builder::SealImage(sealed);
  EXPECT_EQ(image::Get32(&sealed[36]), testimg::UnsignedChecksum(out));
}

TEST(EncodeScript, FramesEachRecordAsKindSizeDataAndEndsWithMinusOne) {
  EXPECT_EQ(builder::MinimalScript(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(builder::EncodeScript({{1, {'a', 0, 'b', 0}}, {0x01020304, {}}}),
            (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 'a', 0, 'b', 0,  //
                   4, 3, 2, 1, 0, 0, 0, 0,                   //
                   0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(builder::EncodeScript({{2, {7}}}, false), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 7}));
}

// A product of one user: its last product record says so, and its program asks
// for no elevation, in as many bytes as before.
TEST(PerUser, TheLastProductRecordDecidesAndTheManifestAsksForNoElevation) {
  const Bytes machine = {'K', 0, 'N', 0, 0, 0, 0, 0x20}, user = {'K', 0, 'N', 0, 0, 0, 0, 0xA0};
  EXPECT_FALSE(builder::ScriptIsPerUser(builder::EncodeScript({{9, machine}})));
  EXPECT_TRUE(builder::ScriptIsPerUser(builder::EncodeScript({{9, machine}, {1, {'a', 0, 'b', 0}}, {9, user}})));
  EXPECT_FALSE(builder::ScriptIsPerUser(builder::EncodeScript({{9, user}, {9, machine}})));
  EXPECT_FALSE(builder::ScriptIsPerUser(builder::EncodeScript({{9, {'K', 0, 'N', 0}}})));  // no option byte

  const std::string before = "<x><requestedExecutionLevel level=\"requireAdministrator\"/></x>";
  Bytes program(before.begin(), before.end());
  builder::RunAsInvoker(program);
  EXPECT_EQ(std::string(program.begin(), program.end()),
            "<x><requestedExecutionLevel level=\"asInvoker\"           /></x>");
  EXPECT_THROW(builder::RunAsInvoker(program), builder::ImageInputError) << "asked once, nothing is left to change";
}

}  // namespace
