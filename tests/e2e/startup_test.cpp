// The setup program started on real images under Wine: which images it accepts,
// which it refuses as damaged, and the start-up errors a person would see; and
// for each image, that the builder's verify says "ok" exactly when the program
// takes it as a setup image.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "builder/base/checksum.h"
#include "builder/inspect/image_reader.h"
#include "builder/image/image_writer.h"
#include "builder/image/script_records.h"
#include "driver_run.h"
#include "format/image.h"

namespace e2e {
namespace {

using Image = std::vector<uint8_t>;

const char kDamaged[] = "The file is damaged.";
const char kNoRichEdit[] = "Can not load RICHED32.DLL.";

// The smallest script there is: its end record alone.
const std::vector<uint8_t> kEmptyScript = {0xFF, 0xFF, 0xFF, 0xFF};

uint32_t PayloadAt(const Image& m) { return image::Get16(&m[image::kPayloadOffsetAt]); }
uint32_t PeHeaderAt(const Image& m) { return image::Get32(&m[0x3C]); }

void Flip(Image& m, size_t at) { m.at(at) ^= 0xFF; }

void StoreChecksum(Image& m) {
  image::Put32(&m[image::kChecksumAt], builder::ImageChecksum(m.data(), m.size()));
}

// A change to a valid image, given where to make it.
using Change = std::function<void(Image&)>;

// What a code signature does to an image: a certificate table of `length` bytes
// at `table` (by default where the image, padded to 8 bytes, ends) that ends the
// file, named by the certificate entry, and a new PE checksum.  The image's own
// checksum is left as it was.  An appended table starts with the length it
// gives itself, as a signer's does.
void Sign(Image& m, size_t table = 0, uint32_t length = 24) {
  m.resize((m.size() + 7) / 8 * 8);
  StoreChecksum(m);
  const size_t end = m.size();
  if (!table) table = end;
  m.resize(table + length, 0xA5);
  if (table >= end) image::Put32(&m[table], length);
  const uint32_t pe = PeHeaderAt(m);
  image::Put32(&m[pe + image::kPeChecksumAt], 0x13572468);
  image::Put32(&m[pe + image::kCertificateEntryAt], (uint32_t)table);
  image::Put32(&m[pe + image::kCertificateEntryAt + 4], length);
}

Change FlipAt(size_t at) {
  return [at](Image& m) { Flip(m, at); };
}

struct StartCase {
  const char* name;
  Change change;
  const char* box;  // the one message expected, or nullptr for none
  std::vector<std::pair<std::string, std::string>> env = {};
  std::vector<uint8_t> script = kEmptyScript;
  // The box's caption; a start-up error's text is exact, any other's begins so.
  const char* caption = "Error";
  std::vector<uint8_t> area = {};  // the group area
};

// A group area of one group: a folder named `folder` and in it (at `depth`) a file
// named `file` of two bytes stored as they are.  Its offsets, from the area's start:
// the next group's at 0, the file's size at 80 and its stored size at 92.
std::vector<uint8_t> Area(const std::string& folder = "d", const std::string& file = "f.txt", uint32_t depth = 1) {
  std::vector<uint8_t> a;
  auto u32 = [&a](uint32_t v) {
    for (int i = 0; i < 4; i++) a.push_back((uint8_t)(v >> 8 * i));
  };
  auto text = [&a](const std::string& t) { a.insert(a.end(), t.c_str(), t.c_str() + t.size() + 1); };
  for (int i = 0; i < 4; i++) u32(0);
  text("%INSTALLPATH%");
  text(folder);
  u32(0);
  a.push_back(0);
  text(file);
  u32(depth);
  a.push_back(image::kEntryIsFile);
  u32(0x20);
  for (int i = 0; i < 7; i++) u32(0);  // three times and the size's high word
  for (uint32_t v : {2u, 0u, 0u, 2u}) u32(v);
  a.push_back('o');
  a.push_back('k');
  image::Put32(a.data(), (uint32_t)(image::kPayloadHeaderSize + a.size()));
  return a;
}

// Changes the 32-bit field at `at` of the group area, and seals the image again.
Change ForgeArea(size_t at, uint32_t value) {
  return [at, value](Image& m) {
    image::Put32(&m[PayloadAt(m) + image::kPayloadHeaderSize + at], value);
    StoreChecksum(m);
  };
}

// A script of one record of `kind` with `size` zero bytes.
std::vector<uint8_t> OneRecord(uint32_t kind, size_t size) {
  return builder::EncodeScript({{kind, std::vector<uint8_t>(size)}});
}

const StartCase kCases[] = {
    {"a_valid_image_starts_without_a_message", [](Image&) {}, nullptr},

    // Every byte from offset 40 on is vouched for by the checksum; these are
    // bytes the Windows loader does not look at, so only the check can notice.
    {"first_checked_byte_of_the_dos_header", FlipAt(image::kChecksumStart), kDamaged},
    // The last byte of the headers' block: padding after the section table.
    {"padding_after_the_headers", [](Image& m) { Flip(m, image::Get32(&m[PeHeaderAt(m) + 24 + 60]) - 1); },
     kDamaged},
    {"time_stamp_of_the_program", [](Image& m) { Flip(m, PeHeaderAt(m) + 8); }, kDamaged},
    {"last_byte_of_the_program", [](Image& m) { Flip(m, PayloadAt(m) - 1); }, kDamaged},
    {"payload_header", [](Image& m) { Flip(m, PayloadAt(m)); }, kDamaged},
    {"packed_script",
     [](Image& m) { Flip(m, PayloadAt(m) + image::kPayloadHeaderSize + image::kScriptSizeField); },
     kDamaged},
    {"last_byte_of_the_file", [](Image& m) { Flip(m, m.size() - 1); }, kDamaged},

    // Bytes 0..39 outside the three fields are not covered; the ones next to
    // each field also show whether the fields are read from the right place.
    {"unchecked_byte_2", FlipAt(2), nullptr},
    {"unchecked_byte_17_before_the_payload_offset", FlipAt(17), nullptr},
    {"unchecked_byte_20_after_the_payload_offset", FlipAt(20), nullptr},
    {"unchecked_byte_27_before_the_packed_size", FlipAt(27), nullptr},
    {"unchecked_byte_32_after_the_packed_size", FlipAt(32), nullptr},
    {"unchecked_byte_35_before_the_checksum", FlipAt(35), nullptr},

    // A signature is left out of the check, and nothing else is: not the bytes
    // before its table, nor the script's end, which a table named by a forged
    // entry would leave out even with a checksum made to fit.
    {"a_signature_appended", [](Image& m) { Sign(m); }, nullptr},
    {"a_byte_of_the_signature", [](Image& m) { Sign(m); Flip(m, m.size() - 5); }, nullptr},
    {"the_byte_before_the_signature",
     [](Image& m) {
       Sign(m);
       Flip(m, m.size() - 25);
     },
     kDamaged},
    {"a_certificate_table_that_does_not_end_the_file",
     [](Image& m) {
       Sign(m);
       m.push_back(0);
     },
     kDamaged},
    {"a_certificate_table_over_the_scripts_end_with_a_matching_checksum",
     [](Image& m) {
       const size_t end = m.size();
       Sign(m, end - 1, 32);
       StoreChecksum(m);
     },
     kDamaged},

    {"cut_after_the_payload_header",
     [](Image& m) { m.resize(PayloadAt(m) + image::kPayloadHeaderSize); }, kDamaged},
    {"cut_after_the_payload_header_with_a_matching_checksum",
     [](Image& m) {
       m.resize(PayloadAt(m) + image::kPayloadHeaderSize);
       StoreChecksum(m);
     },
     kDamaged},

    // No payload: the uninstaller form, which finds no log next to itself and says
    // so, offering to remove what names the product; neither the checksum nor the
    // script is looked at.
    {"no_payload_offset_ignores_the_other_fields_and_the_checksum",
     [](Image& m) {
       uint32_t payload = PayloadAt(m);
       image::Put16(&m[image::kPayloadOffsetAt], 0);
       image::Put32(&m[image::kScriptPackedSizeAt], 0xDEADBEEF);
       image::Put32(&m[image::kChecksumAt], 0x12345678);
       Flip(m, payload + 4);
     },
     "The record of this installation, ", {}, kEmptyScript, "TALVORN Uninstaller"},

    // The checksum holds, but the script block is not inside the file.
    {"script_offset_past_the_end",
     [](Image& m) {
       image::Put32(&m[PayloadAt(m) + 4], (uint32_t)(m.size() - PayloadAt(m)));
       StoreChecksum(m);
     },
     kDamaged},
    {"script_offset_wrapping_around_to_the_program",
     [](Image& m) {
       image::Put32(&m[PayloadAt(m) + 4], 0xFFFFFF00u);
       StoreChecksum(m);
     },
     kDamaged},
    {"packed_size_reaching_past_the_end",
     [](Image& m) {
       uint32_t size = image::Get32(&m[image::kScriptPackedSizeAt]);
       image::Put32(&m[image::kScriptPackedSizeAt], size + 1);
     },
     kDamaged},

    // The script stream must end exactly where its packed size says: one byte
    // short leaves its check value unread, one byte long runs on into a byte
    // that is no part of it.
    {"packed_size_one_short",
     [](Image& m) {
       image::Put32(&m[image::kScriptPackedSizeAt], image::Get32(&m[image::kScriptPackedSizeAt]) - 1);
     },
     kDamaged},
    {"packed_size_one_long_into_a_byte_after_the_stream",
     [](Image& m) {
       m.push_back(0);
       image::Put32(&m[image::kScriptPackedSizeAt], image::Get32(&m[image::kScriptPackedSizeAt]) + 1);
       StoreChecksum(m);
     },
     kDamaged},
    // Records too short for their kinds, in a stream that is whole.
    {"product_record_of_no_bytes", [](Image&) {}, kDamaged, {}, OneRecord(9, 0)},
    {"page_switches_of_11_bytes", [](Image&) {}, kDamaged, {}, OneRecord(2, 11)},
    {"page_switches_of_12_bytes", [](Image&) {}, nullptr, {}, OneRecord(2, 12)},

    // The group area is checked whole before anything is done: every fault the
    // reader of images names there is a damaged file, even with a checksum that fits.
    {"a_sound_group_area", [](Image&) {}, nullptr, {}, kEmptyScript, "Error", Area()},
    {"stored_data_past_the_end_of_the_area", ForgeArea(92, 1000), kDamaged, {}, kEmptyScript, "Error", Area()},
    {"stored_data_not_as_long_as_the_file", ForgeArea(80, 3), kDamaged, {}, kEmptyScript, "Error", Area()},
    {"next_group_past_the_end_of_the_area", ForgeArea(0, 5000), kDamaged, {}, kEmptyScript, "Error", Area()},
    {"next_group_looping_back_to_itself", ForgeArea(0, image::kPayloadHeaderSize), kDamaged, {}, kEmptyScript, "Error",
     Area()},
    {"first_group_past_the_end_of_the_area",
     [](Image& m) {
       image::Put32(&m[PayloadAt(m)], image::Get32(&m[PayloadAt(m) + 4]) + 1);
       StoreChecksum(m);
     },
     kDamaged, {}, kEmptyScript, "Error", Area()},
    {"a_folder_named_dot_dot", [](Image&) {}, kDamaged, {}, kEmptyScript, "Error", Area("..")},
    {"a_file_named_with_a_drive", [](Image&) {}, kDamaged, {}, kEmptyScript, "Error", Area("d", "C:f.txt")},
    {"a_file_named_with_a_stream", [](Image&) {}, kDamaged, {}, kEmptyScript, "Error", Area("d", "f.txt:s")},
    {"a_depth_that_names_no_folder", [](Image&) {}, kDamaged, {}, kEmptyScript, "Error", Area("d", "f.txt", 2)},

    {"a_missing_rich_edit_library_is_reported", [](Image&) {}, kNoRichEdit,
     {{"WINEDLLOVERRIDES", "mscoree,mshtml=;winedbg.exe=d;riched32=d"}}},
};

class StartupTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartupTest, Run) {
  const StartCase& c = GetParam();
  std::string program = RequiredFile("TALVORN_EXE");
  ASSERT_FALSE(program.empty());
  // Assembled without the writer's checks, which refuse a record too short for its kind.
  Image m = builder::AssembleImage(builder::PartsFor(ReadFile(program), c.area, c.script));
  ASSERT_NE(PayloadAt(m), 0u);
  c.change(m);
  // An image without a payload offset is the uninstaller, which verify does not
  // take for a setup image.
  const builder::ImageReport report = builder::ReadSetupImage(m);
  EXPECT_EQ(report.Sound(), PayloadAt(m) != 0 && c.box != kDamaged)
      << (report.findings.empty() ? std::string("sound") : report.findings[0].message);

  std::string path = FreshWorkDir(std::string("startup.") + c.name) + "/image.exe";
  WriteFile(path, m);
  DriverRun run = RunDriver({path}, c.env);
  SCOPED_TRACE(Transcript(run));

  EXPECT_EQ(run.driverStatus, 0);
  // A start-up error ends the run as a failure; an image that starts is left by
  // the driver without installing, which is the user's cancel.
  EXPECT_EQ(run.exitCode, c.box ? 1603 : 1602);
  if (c.box) {
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].caption, c.caption);
    if (run.boxes[0].caption == "Error")
      EXPECT_EQ(run.boxes[0].text, c.box);
    else
      EXPECT_EQ(run.boxes[0].text.rfind(c.box, 0), 0u) << run.boxes[0].text;
  } else {
    EXPECT_TRUE(run.boxes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Startup, StartupTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
