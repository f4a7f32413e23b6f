// The language packs: the shipped ones complete and faithful to the English
// (placeholders and variables, accelerators, code pages, short buttons), the
// refusals of a broken pack with their line, and a packager's partial pack.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "builder/base/codepage.h"
#include "builder/base/file_io.h"
#include "builder/manifest/language_packs.h"
#include "builder/manifest/manifest.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Characters as shown: code points, without the accelerator marks.
size_t ShownLength(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80 && c != '&') ++n;
  return n;
}

std::string SwapAsciiCase(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

class LanguagePacks : public TempFolderTest {
 protected:
  LanguagePacks() : TempFolderTest("talvorn-packs-") {}

  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(LanguagePacks, ShippedPacksFillEverySlotFaithfullyToTheEnglish) {
  struct Shipped {
    const char* file;
    int number;
    int codePage;
  };
  const std::vector<Shipped> shipped = {
      {"english.toml", 9, 1252},           {"german.toml", 7, 1252},
      {"french.toml", 12, 1252},           {"spanish.toml", 10, 1252},
      {"italian.toml", 16, 1252},          {"dutch.toml", 19, 1252},
      {"portuguese-brazil.toml", 22, 1252}, {"polish.toml", 21, 1250},
      {"czech.toml", 5, 1250},             {"russian.toml", 25, 1251},
      {"japanese.toml", 17, 932},          {"chinese-simplified.toml", 4, 936},
  };

  // Each slot is a record of its own: no key and no target and index twice.
  std::set<std::string> keys;
  std::set<std::pair<int, int>> records;
  for (const builder::PackSlot& s : builder::PackSlots()) {
    EXPECT_TRUE(keys.insert(s.key).second) << s.key;
    EXPECT_TRUE(records.insert({s.target, s.index}).second) << s.key;
  }

  const std::vector<builder::LanguagePack> packs = builder::ReadLanguagePacks(TALVORN_LANGUAGES_DIR);
  ASSERT_EQ(packs.size(), shipped.size());
  const builder::LanguagePack* english = builder::FindPack(packs, 9);
  ASSERT_NE(english, nullptr);

  std::set<std::string> names;
  size_t nameCount = 0;
  for (const Shipped& want : shipped) {
    SCOPED_TRACE(want.file);
    const builder::LanguagePack* pack = builder::FindPack(packs, want.number);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(fs::path(pack->file).filename(), want.file);
    EXPECT_EQ(pack->codePage, want.codePage);
    EXPECT_TRUE(builder::MissingSlots(*pack).empty());

    for (const builder::PackSlot& slot : builder::PackSlots()) {
      SCOPED_TRACE(slot.key);
      ASSERT_EQ(pack->texts.count(slot.key), 1u);
      const std::string& text = pack->texts.at(slot.key);
      const std::string& en = english->texts.at(slot.key);
      EXPECT_FALSE(text.empty());
      EXPECT_NO_THROW(builder::ToCodePage(Replace(text, "%PRODUCTNAME%", "Example 2"), pack->codePage));
      EXPECT_EQ(Count(text, "%PRODUCTNAME%"), Count(en, "%PRODUCTNAME%"));
      // The setup program's own variable, which only the text of an update names.
      EXPECT_EQ(Count(text, builder::kInstalledVersion), Count(en, builder::kInstalledVersion));
      EXPECT_EQ(Count(text, "%"), Count(en, "%"));
      EXPECT_EQ(Count(text, "&"), Count(en, "&"));
      EXPECT_EQ(Count(text, "\n"), Count(en, "\n"));
      // Buttons are 50 dialog units wide.
      if (std::string(slot.key).rfind("buttons.", 0) == 0) {
        EXPECT_LE(ShownLength(text), 12u) << text;
      }
    }

    ASSERT_FALSE(pack->names.empty());
    for (const std::string& name : pack->names) {
      names.insert(LowerAscii(name));
      ++nameCount;
      EXPECT_EQ(builder::FindPack(packs, SwapAsciiCase(name)), pack) << name;
    }
  }
  EXPECT_EQ(names.size(), nameCount) << "two packs share a name";
  EXPECT_EQ(builder::FindPack(packs, 1), nullptr);
  EXPECT_EQ(builder::FindPack(packs, "Klingon"), nullptr);
}

TEST_F(LanguagePacks, BrokenPacksAreRefusedAtTheirLine) {
  const std::string head = "number = 7\nnames = [\"German\", \"Deutsch\"]\ncodepage = 1252\n";
  struct Case {
    const char* what;
    std::string text;
    const char* fragment;
    unsigned line;
  };
  const std::vector<Case> cases = {
      {"no TOML", "number = = 7\n", "", 1},
      {"unknown key", head + "colour = 3\nbanner = 4\n", "unknown key \"colour\" (known: number, names, codepage, texts)", 4},
      {"unknown slot", head + "[texts]\n\"welcome.1\" = \"Hallo\"\n\"welcome.9\" = \"x\"\n",
       "unknown slot \"welcome.9\" in [texts]", 6},
      {"unknown slot names the known", head + "[texts]\n\"welcome\" = \"x\"\n", "(known: language.caption, ", 5},
      {"slot key without quotes", head + "[texts]\nwelcome.1 = \"x\"\n", "write a slot key in quotes", 5},
      {"slot not a text", head + "[texts]\n\"welcome.1\" = 1\n", "\"welcome.1\" must be a text", 5},
      {"number missing", "names = [\"German\"]\ncodepage = 1252\n", "needs \"number\"", 1},
      {"number out of range", "number = 98\nnames = [\"German\"]\ncodepage = 1252\n", "between 1 and 97, not 98", 1},
      {"number zero", "number = 0\nnames = [\"German\"]\ncodepage = 1252\n", "between 1 and 97, not 0", 1},
      {"number a text", "number = \"7\"\nnames = [\"German\"]\ncodepage = 1252\n", "must be a whole number", 1},
      {"no names", "number = 7\nnames = []\ncodepage = 1252\n", "at least once", 2},
      {"names a text", "number = 7\nnames = \"German\"\ncodepage = 1252\n", "must be a list", 2},
      {"empty name", "number = 7\nnames = [\"German\", \"\"]\ncodepage = 1252\n", "non-empty text", 2},
      {"unknown code page", "number = 7\nnames = [\"German\"]\n\ncodepage = 4242\n", "code page 4242 is not known", 4},
      {"code page missing", "number = 7\nnames = [\"German\"]\n", "needs \"codepage\"", 1},
      {"text the code page cannot carry",
       head + "[texts]\n\"welcome.1\" = \"Willkommen\"\n\"welcome.2\" = \"Dieses Жprogramm\"\n"
              "\"buttons.next\" = \"Ж\"\n",
       "the slot \"welcome.2\": the character \"Ж\" (U+0416) has no place in code page 1252", 6},
      {"text with NUL", head + "[texts]\n\"finish.3\" = \"Fertig\\u0000\"\n", "NUL character", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write("pack.toml", c.text);
    try {
      builder::ReadLanguagePack(path);
      ADD_FAILURE() << "read without complaint";
    } catch (const builder::ManifestError& e) {
      EXPECT_EQ(e.file(), path);
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(e.reason().find(c.fragment), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(builder::ReadLanguagePack((dir_ / "absent.toml").string()), builder::FileError);
  EXPECT_THROW(builder::ReadLanguagePacks((dir_ / "absent").string()), builder::FileError);
}

TEST_F(LanguagePacks, PartialPackReadsAndListsWhatItLeavesOut) {
  const std::string path = Write("b.toml",
                                 "number = 7\n"
                                 "names = [\"German\"]\n"
                                 "codepage = 1252\n"
                                 "[texts]\n"
                                 "\"finish.8\" = \"Neustart: Klicken Sie auf Fertig.\"\n"
                                 "\"welcome.1\" = \"Willkommen bei %PRODUCTNAME%\"\n"
                                 "\"buttons.next\" = \"&Weiter >\"\n");
  const builder::LanguagePack pack = builder::ReadLanguagePack(path);
  EXPECT_EQ(pack.file, path);
  EXPECT_EQ(pack.number, 7);
  EXPECT_EQ(pack.names, std::vector<std::string>{"German"});
  EXPECT_EQ(pack.codePage, 1252);
  EXPECT_EQ(pack.texts, (std::map<std::string, std::string>{{"finish.8", "Neustart: Klicken Sie auf Fertig."},
                                                            {"welcome.1", "Willkommen bei %PRODUCTNAME%"},
                                                            {"buttons.next", "&Weiter >"}}));
  EXPECT_EQ(pack.lines, (std::map<std::string, unsigned>{{"finish.8", 5}, {"welcome.1", 6}, {"buttons.next", 7}}));

  std::vector<std::string> missing;
  for (const builder::PackSlot& s : builder::PackSlots()) {
    const std::string key = s.key;
    if (key != "finish.8" && key != "welcome.1" && key != "buttons.next") missing.push_back(key);
  }
  EXPECT_EQ(builder::MissingSlots(pack), missing);
  EXPECT_EQ(missing.size(), builder::PackSlots().size() - 3);

  // A folder's packs come in byte order of their names, and only its .toml files.
  Write("a.toml", "number = 12\nnames = [\"French\"]\ncodepage = 1252\n");
  Write("B.toml", "number = 25\nnames = [\"Russian\"]\ncodepage = 1251\n");
  Write("notes.txt", "not a pack");
  const std::vector<builder::LanguagePack> packs = builder::ReadLanguagePacks(dir_.string());
  std::vector<int> numbers;
  for (const auto& p : packs) numbers.push_back(p.number);
  EXPECT_EQ(numbers, (std::vector<int>{25, 12, 7}));
  EXPECT_EQ(builder::MissingSlots(packs[0]).size(), builder::PackSlots().size());
}

}  // namespace
