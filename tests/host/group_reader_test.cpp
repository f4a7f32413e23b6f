// The group area read back without trusting it: one damage per row, each found
// as its own fault, and paths rebuilt from the directory slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder/inspect/image_reader.h"
#include "format/image.h"
#include "test_images.h"

namespace {

using Bytes = std::vector<uint8_t>;
using builder::ImageFault;
using testimg::Area;

// Reads `area` as the groups of a payload whose header takes its first 8 bytes.
std::vector<builder::GroupInfo> Read(const Bytes& area, std::vector<builder::Finding>& findings,
                                     int namesCodePage = 1252) {
  // The vector ends with the area, so that a read past it shows under a memory checker.
  Bytes payload(8, 0xEE);
  payload.insert(payload.end(), area.begin(), area.end());
  payload.shrink_to_fit();
  return builder::ReadGroupArea(payload.data(), 8, (uint32_t)payload.size(), findings, namesCodePage);
}

std::string Faults(const std::vector<builder::Finding>& findings) {
  std::string s;
  for (const builder::Finding& f : findings) s += std::string(s.empty() ? "" : ", ") + builder::FaultName(f.fault);
  return "[" + s + "]";
}
std::string Faults(std::initializer_list<ImageFault> faults) {
  std::vector<builder::Finding> f;
  for (ImageFault x : faults) f.push_back({x, ""});
  return Faults(f);
}

Bytes Set32(Bytes b, size_t at, uint32_t v) {
  image::Put32(&b[at], v);
  return b;
}
Bytes Cut(Bytes b, size_t count) {
  b.resize(b.size() - count);
  return b;
}
// The area cut after `size` bytes, its one group ending there too.
Bytes EndAt(Bytes b, size_t size) {
  b.resize(size);
  return Set32(b, 0, (uint32_t)(8 + size));
}
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes Packed(const Bytes& content) {
  uLongf size = compressBound((uLong)content.size());
  Bytes out(size);
  compress2(out.data(), &size, content.data(), (uLong)content.size(), 9);
  out.resize(size);
  return out;
}

// The sound area the damages start from; its first group ends at byte 64.
Bytes Sound() { return Area().Group("D").Dir("d", 0).File("f.txt", 1, Text("hello")).Bytes(); }
// Group header 16 + "D\0" 2; then "d\0" + depth + flags.
constexpr size_t kFirstEntry = 18, kFileEntry = kFirstEntry + 7;
constexpr size_t kStoredSizeField = kFileEntry + 6 + 5 + 44;

struct HostileCase {
  const char* name;
  Bytes area;
  std::initializer_list<ImageFault> faults;
  size_t entries;  // entries read in all groups
};

TEST(ReadGroupArea, ReportsEachDamageWithoutReadingOutsideTheArea) {
  const Bytes text = Text("hello, hello, hello, hello");
  const HostileCase cases[] = {
      {"the sound area", Sound(), {}, 2},
      {"no groups at all", {}, {}, 0},
      {"header shorter than 16 bytes", Bytes(10, 0), {ImageFault::kGroupOutside}, 0},
      {"next group offset past the area", Set32(Sound(), 0, 8 + (uint32_t)Sound().size() + 1), {ImageFault::kGroupNext}, 0},
      {"next group offset far outside", Set32(Sound(), 0, 0xFFFFFFFF), {ImageFault::kGroupNext}, 0},
      {"next group offset back to the group itself", Set32(Sound(), 0, 8), {ImageFault::kGroupNext}, 0},
      {"next group offset back before the area", Set32(Sound(), 0, 0), {ImageFault::kGroupNext}, 0},
      {"next group offset at the end of the group header", Set32(Sound(), 0, 8 + 16), {ImageFault::kGroupNext}, 0},
      {"destination without its NUL before the group's end", EndAt(Sound(), 17), {ImageFault::kGroupOutside}, 0},
      {"a group with no entry", Area().Group("D").Bytes(), {ImageFault::kEmptyGroup}, 0},
      {"overwrite mode 5", Set32(Sound(), 4, 5), {ImageFault::kOverwriteMode}, 2},
      {"compare mode 3 is defined: always replace", Set32(Sound(), 8, 3), {}, 2},
      {"entry name cut by the group's end", EndAt(Sound(), kFirstEntry + 1), {ImageFault::kEntryOutside}, 0},
      {"depth and flags cut by the group's end", EndAt(Sound(), kFirstEntry + 4), {ImageFault::kEntryOutside}, 0},
      {"file fields cut by the group's end",
       EndAt(Sound(), kFileEntry + 6 + 5 + 10), {ImageFault::kEntryOutside}, 2},
      {"stored size one byte past the group's end",
       Set32(Sound(), kStoredSizeField, 6), {ImageFault::kStoredDataOutside}, 2},
      {"stored size at its largest", Set32(Sound(), kStoredSizeField, 0xFFFFFFFF), {ImageFault::kStoredDataOutside}, 2},
      {"depth naming no directory", Area().Group("D").File("f", 1, text).Bytes(), {ImageFault::kEntryDepth}, 1},
      {"directory at the largest depth",
       Area().Group("D").Dir("x", 0xFFFFFFFF).File("f", 0xFFFFFFFE, text).Bytes(),
       {ImageFault::kEntryDepth, ImageFault::kEntryDepth}, 2},
      {"a folder ends the folders declared below it before",
       Area().Group("D").Dir("A", 0).Dir("B", 1).Dir("C", 0).File("f", 2, text).Bytes(), {ImageFault::kEntryDepth}, 4},
      {"a size of 4 GiB or more", Set32(Sound(), kStoredSizeField - 16, 1), {ImageFault::kFileSizeMismatch}, 2},
      {"a folder's slot does not outlive its group",
       Area().Group("D").Dir("d", 0).Group("E").File("f", 1, text).Bytes(), {ImageFault::kEntryDepth}, 2},
      {"name \"..\"", Area().Group("D").Dir("..", 0).Bytes(), {ImageFault::kEntryName}, 1},
      {"name \".\"", Area().Group("D").File(".", 0, text).Bytes(), {ImageFault::kEntryName}, 1},
      {"empty name", Area().Group("D").File("", 0, text).Bytes(), {ImageFault::kEntryName}, 1},
      {"name with a backslash", Area().Group("D").File("a\\b", 0, text).Bytes(), {ImageFault::kEntryName}, 1},
      {"name with a slash", Area().Group("D").Dir("a/b", 0).Bytes(), {ImageFault::kEntryName}, 1},
      {"name with a drive colon", Area().Group("D").File("c:x", 0, text).Bytes(), {ImageFault::kEntryName}, 1},
      {"compressed file", Area().Group("D").File("f", 0, text, true).Bytes(), {}, 1},
      {"compressed stream damaged",
       Area().Group("D").Raw("f", 0, 3, (uint32_t)text.size(), Text("not a zlib stream")).Bytes(),
       {ImageFault::kFileStreamDamaged}, 1},
      {"compressed stream cut short",
       Area().Group("D").Raw("f", 0, 3, (uint32_t)text.size(), Cut(Packed(text), 5)).Bytes(),
       {ImageFault::kFileStreamDamaged}, 1},
      {"stream inflates to more than the size",
       Area().Group("D").Raw("f", 0, 3, (uint32_t)text.size() - 1, Packed(text)).Bytes(), {ImageFault::kFileSizeMismatch}, 1},
      {"stream inflates to less than the size",
       Area().Group("D").Raw("f", 0, 3, (uint32_t)text.size() + 1, Packed(text)).Bytes(), {ImageFault::kFileSizeMismatch}, 1},
      {"stored bytes fewer than the size",
       Area().Group("D").Raw("f", 0, 1, (uint32_t)text.size() + 1, text).Bytes(), {ImageFault::kFileSizeMismatch}, 1},
      {"a damaged group ends the walk, the sound one before it stays",
       [] {
         Bytes a = Area().Group("D").File("f", 0, Text("x")).Group("E").File("g", 0, Text("y")).Bytes();
         const size_t second = image::Get32(a.data()) - 8;
         return Set32(a, second, (uint32_t)second);
       }(),
       {ImageFault::kGroupNext}, 1},
      {"a damaged entry ends only its own group",
       [] {
         Bytes a = Area().Group("D").File("f", 0, Text("x")).Group("E").File("g", 0, Text("y")).Bytes();
         return Set32(a, 16 + 2 + 2 + 5 + 44, 2);  // the first file's stored size
       }(),
       {ImageFault::kStoredDataOutside}, 2},
  };
  for (const HostileCase& c : cases) {
    std::vector<builder::Finding> findings;
    const std::vector<builder::GroupInfo> groups = Read(c.area, findings);
    EXPECT_EQ(Faults(findings), Faults(c.faults)) << c.name;
    size_t entries = 0;
    for (const builder::GroupInfo& g : groups) entries += g.entries.size();
    EXPECT_EQ(entries, c.entries) << c.name;
  }
}

// A name is read in the code page of the system that installs it: in a two-byte
// code page the second byte of a character may be that of a backslash.
TEST(ReadGroupArea, NamesAreJudgedByTheCharactersOfTheirCodePage) {
  const struct {
    const char* name;
    int codePage;
    bool plain;
  } cases[] = {
      {"\x83\x5C.txt", 932, true},        // a katakana letter whose second byte is 0x5C
      {"\x83\x5C.txt", 1252, false},      // the same bytes read one by one
      {"\x81\x5C", 936, true},
      {"\x83\x5C\x5C", 932, false},       // the letter, then a backslash of its own
      {"a\x5C\x83", 932, false},          // a backslash before a lead byte
      {"\xE0\x2F", 949, true},            // the second byte of a character, not a slash
      {"\xE0/", 1252, false},
      {"x\x83", 932, true},                // a lead byte at the end, with nothing after it
  };
  for (const auto& c : cases) {
    std::vector<builder::Finding> findings;
    Read(Area().Group("D").File(c.name, 0, Text("x")).Bytes(), findings, c.codePage);
    EXPECT_EQ(findings.empty(), c.plain) << c.name << " in " << c.codePage;
  }
}

TEST(ReadGroupArea, GivesEveryStoredField) {
  testimg::FileFields f;
  f.attributes = 0x21;
  f.creation = 0x0102030405060708;
  f.access = 0x1112131415161718;
  f.write = 0x2122232425262728;
  f.versionMS = 0x00030004;
  f.versionLS = 0x00050006;
  const Bytes content = Text("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  const Bytes area = Area().Group("<ProgramFiles>\\X", 2, 1).File("x.dll", 0, content, true, f).Bytes();
  std::vector<builder::Finding> findings;
  const std::vector<builder::GroupInfo> groups = Read(area, findings);
  ASSERT_EQ(Faults(findings), "[]");
  ASSERT_EQ(groups.size(), 1u);
  const builder::GroupInfo& g = groups[0];
  EXPECT_EQ(g.offset, 8u);
  EXPECT_EQ(g.next, 8 + area.size());
  EXPECT_EQ(g.overwriteMode, 2u);
  EXPECT_EQ(g.compareMode, 1u);
  EXPECT_EQ(g.destination, "<ProgramFiles>\\X");
  ASSERT_EQ(g.entries.size(), 1u);
  const builder::EntryInfo& e = g.entries[0];
  EXPECT_EQ(e.offset, 8u + 16 + 17);
  EXPECT_TRUE(e.file && e.compressed);
  EXPECT_EQ(e.attributes, f.attributes);
  EXPECT_EQ(e.creationTime, f.creation);
  EXPECT_EQ(e.lastAccessTime, f.access);
  EXPECT_EQ(e.lastWriteTime, f.write);
  EXPECT_EQ(e.sizeLow, content.size());
  EXPECT_EQ(e.versionMS, f.versionMS);
  EXPECT_EQ(e.versionLS, f.versionLS);
  EXPECT_EQ(e.storedSize, Packed(content).size());
}

struct PathCase {
  const char* name;
  Bytes area;
  std::vector<std::string> paths;
};

TEST(ReadGroupArea, RebuildsPathsFromTheDirectorySlots) {
  const Bytes x = Text("x");
  const PathCase cases[] = {
      {"files beside and inside a folder", Area().Group("D").File("a", 0, x).Dir("d", 0).File("b", 1, x).Bytes(),
       {"a", "d", "d\\b"}},
      {"nested folders", Area().Group("D").Dir("d", 0).Dir("e", 1).File("f", 2, x).Bytes(), {"d", "d\\e", "d\\e\\f"}},
      {"back up to a shallower depth", Area().Group("D").Dir("d", 0).Dir("e", 1).File("f", 1, x).File("g", 0, x).Bytes(),
       {"d", "d\\e", "d\\f", "g"}},
      {"a second folder at a depth replaces the first",
       Area().Group("D").Dir("A", 0).Dir("B", 0).File("f", 1, x).Bytes(), {"A", "B", "B\\f"}},
      {"slots are emptied for each group",
       Area().Group("D").Dir("d", 0).File("f", 1, x).Group("E").File("g", 0, x).Bytes(), {"d", "d\\f", "g"}},
  };
  for (const PathCase& c : cases) {
    std::vector<builder::Finding> findings;
    std::vector<std::string> paths;
    for (const builder::GroupInfo& g : Read(c.area, findings))
      for (const builder::EntryInfo& e : g.entries) paths.push_back(e.path);
    EXPECT_EQ(Faults(findings), "[]") << c.name;
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

}  // namespace
