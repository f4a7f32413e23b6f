// A manifest's way into the setup program: the example manifest packed into an
// image by talvorn-build, read back as inspect reads it, and loaded under Wine by
// the program's own script loader, whose stores must hold every record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "builder/inspect/image_reader.h"
#include "builder/inspect/record_decode.h"
#include "driver_run.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

// The pointer leads into r, so it lasts only as long as the record does. A missing name is
// recorded as a non-fatal failure and gives null; of two fields with one name the first wins.
const builder::RecordValue* Field(const builder::DecodedRecord& r, const std::string& name) {
  for (const auto& [n, v] : r.fields)
    if (n == name) return &v;
  ADD_FAILURE() << "record has no field " << name;
  return nullptr;
}
// A missing field reads as empty, so the test goes on after Field has recorded the failure. A
// field that holds another type makes std::get throw.
std::string Text(const builder::DecodedRecord& r, const char* name) {
  const auto* v = Field(r, name);
  return v ? std::get<builder::RecordText>(*v).bytes : "";
}
uint64_t Number(const builder::DecodedRecord& r, const char* name) {
  const auto* v = Field(r, name);
  return v ? std::get<uint64_t>(*v) : 0;
}

// Always gives ten fields, so callers may index f[0] to f[5] on a short line: "a,,b" becomes "a",
// "", "b" and seven empty strings. Fields past the tenth are dropped, and quotes do not protect a
// comma.
Strings Split(const std::string& line) {
  Strings fields(1);
  for (char c : line) {
    if (c == ',') fields.emplace_back();
    else fields.back().push_back(c);
  }
  fields.resize(10);
  return fields;
}

// What the program's stores hold, as script_dump printed them.
struct Stores {
  std::vector<std::pair<std::string, std::string>> tokens, variables;
  // A list exists here only once a line for it was printed, so the expected map must not create
  // empty lists either.
  std::map<std::string, Strings> lists;
  std::map<std::string, std::string> texts;  // "language target index" -> text
  // Kept whole, with the line's own name at index 0, so values start at index 1. A second line of
  // the same name replaces the first.
  std::map<std::string, Strings> single;     // the other lines by their first field
  std::vector<Strings> pages;
  Strings languages;

  std::string Expand(const std::string& text) const {
    std::string out = text;
    // Tokens are applied in the order printed. The search looks at the original text, so a token
    // that appears only inside an inserted path does not start a replacement; one whose path is
    // empty stays in the text as it is.
    for (const auto& [token, path] : tokens)
      if (!path.empty() && text.find(token) != std::string::npos) out = Replace(out, token, path);
    return out;
  }
};

// Only text ended by a line feed is read; an unfinished last line is left out. Line kinds not
// named below end up in single.
Stores ParseDump(const std::string& output) {
  Stores s;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    // Written through the console's text mode: lines end with CR LF.
    size_t length = end - start - (end > start && output[end - 1] == '\r');
    // "page\t0\r" is 7 characters long and is cut to 6. The test for end > start keeps an empty
    // first line from reading before the output's beginning.
    Strings f = SplitTabs(output.substr(start, length));
    const std::string& what = f[0];
    if (what == "token") s.tokens.push_back({f[1], f[2]});
    else if (what == "variable") s.variables.push_back({f[1], f[2]});
    else if (what == "list") s.lists[f[1]].push_back(f[2]);
    else if (what == "text") s.texts[f[1] + " " + f[2] + " " + f[3]] = f[4];
    else if (what == "page") s.pages.push_back(f);
    else if (what == "language") s.languages.push_back(f[1]);
    else s.single[what] = f;
  }
  return s;
}

std::string Shell(const std::string& command, int* status) {
  CommandRun run = RunCommand(command);
  *status = run.status;
  return run.output;
}

TEST(Manifest, TheExampleReachesTheProgramsStores) {
  const std::string program = RequiredFile("TALVORN_EXE"), dump = RequiredFile("SCRIPT_DUMP_EXE");
  const std::string wineRun = RequiredFile("WINE_RUN");
  ASSERT_FALSE(program.empty() || dump.empty() || wineRun.empty());
  const std::string image = FreshWorkDir("manifest.example") + "/setup.exe";
  int status;
  std::string out = Shell(ShellQuote(TALVORN_BUILD_EXE) + " pack --program " + ShellQuote(program) +
                            " --manifest " + ShellQuote(EXAMPLE_MANIFEST) + " -o " + ShellQuote(image),
                        &status);
  ASSERT_EQ(status, 0) << out;
  out = Shell(ShellQuote(TALVORN_BUILD_EXE) + " inspect --json " + ShellQuote(image), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\"faults\": []"), std::string::npos) << out;

  builder::ImageReport report = builder::ReadSetupImage(ReadFile(image));
  // Must hold before script and records are dereferenced below; script refers into report, which
  // therefore has to outlive the loop.
  ASSERT_TRUE(report.Sound());
  const std::vector<uint8_t>& script = *report.script;

  // Wine maps Z: to the root of the Unix file system by default, so /tmp/a/setup.exe becomes
  // Z:\tmp\a\setup.exe.
  std::string winPath = "Z:" + Replace(image, "/", "\\");
  out = Shell("env WINE_TIMEOUT=${WINE_TIMEOUT:-400} " + ShellQuote(wineRun) + " " + ShellQuote(dump) + " " +
                ShellQuote(winPath),
            &status);
  ASSERT_EQ(status, 0) << out;
  const Stores got = ParseDump(out);
  // Checked before the tokens are used: the expected values below are expanded with them, so a
  // lost token would spoil many comparisons at once.
  ASSERT_EQ(got.tokens.size(), 24u) << out;

  // What the stores must hold, worked out from the records as inspect decodes them.
  std::vector<std::pair<std::string, std::string>> variables;
  std::map<std::string, Strings> lists;
  std::map<std::string, std::string> texts;
  Strings languages;
  std::vector<bool> pages;
  bool autodetect = false, group = false, desktop = false, quickLaunch = false;
  std::string licence, readme;
  // When a line is missing, empty fields stand in for it, enough for the highest index read below,
  // so the comparisons fail instead of at() throwing.
  const Strings product = got.single.count("product") ? got.single.at("product") : Strings(7);
  const Strings options = got.single.count("options") ? got.single.at("options") : Strings(8);
  const Strings colours = got.single.count("colours") ? got.single.at("colours") : Strings(5);
  std::map<uint32_t, int> kinds;
  for (const builder::ScriptRecordInfo& info : *report.records) {
    // The record's data starts 8 bytes past its offset, and size counts from there.
    builder::DecodedRecord r = builder::DecodeRecord(info.kind, script.data() + info.offset + 8, info.size);
    ASSERT_EQ(r.problem, "") << "record at " << info.offset;
    kinds[info.kind]++;
    switch (info.kind) {
      case 1: variables.push_back({Text(r, "name"), got.Expand(Text(r, "value"))}); break;
      case 2: pages = std::get<std::vector<bool>>(*Field(r, "pages")); break;
      case 3: licence = Text(r, "text"); break;
      case 4: readme = Text(r, "text"); break;
      case 5: {
        uint64_t target = Number(r, "target");
        // The key has the form ParseDump builds, such as "0 13 2". Texts for targets below 13 are
        // expected expanded, those from 13 up as written in the record.
        texts[std::to_string(Number(r, "language")) + " " + std::to_string(target) + " " +
              std::to_string(Number(r, "index"))] = target < 13 ? got.Expand(Text(r, "text")) : Text(r, "text");
        break;
      }
      case 6:
        autodetect = std::get<bool>(*Field(r, "autodetect"));
        for (uint64_t n : std::get<std::vector<uint64_t>>(*Field(r, "languages"))) languages.push_back(std::to_string(n));
        break;
      case 7:
        EXPECT_EQ(colours[1], "1");
        EXPECT_EQ(colours[2], std::to_string(Number(r, "top")));
        EXPECT_EQ(colours[3], std::to_string(Number(r, "bottom")));
        break;
      case 8: EXPECT_EQ(colours[4], std::to_string(Number(r, "colour"))); break;
      case 9: {
        EXPECT_EQ(product[1], Text(r, "keyName"));
        EXPECT_EQ(product[2], Text(r, "displayName"));
        EXPECT_EQ(product[3], got.Expand(Text(r, "launchProgram")));
        EXPECT_EQ(product[4], got.Expand(Text(r, "readme")));
        // The flag follows the unexpanded text: it is "1" as soon as the record names something.
        EXPECT_EQ(product[5], Text(r, "launchProgram").empty() ? "0" : "1");
        EXPECT_EQ(product[6], Text(r, "readme").empty() ? "0" : "1");
        uint64_t bits = Number(r, "options");
        EXPECT_EQ(options[1], bits & 1 ? "20" : "0");
        // Bits 1 to 4 land in options[2] to options[5], while bit 5 skips one place to options[7],
        // since options[6] is compared separately.
        for (int bit = 1; bit <= 5; bit++) EXPECT_EQ(options[bit + 1 + (bit == 5)], std::to_string(bits >> bit & 1)) << bit;
        EXPECT_EQ(options[6], options[5]);  // the restart box starts ticked when a restart is needed
        break;
      }
      case 10: {
        std::string line = Text(r, "line");
        // Expected unexpanded, unlike the registry, ini and file type lines.
        lists["shortcuts"].push_back(line);
        group |= line.find("%SHORTCUTSGROUP%") != std::string::npos;
        desktop |= line.find("<Desktop>") != std::string::npos || line.find("<CommonDesktop>") != std::string::npos;
        quickLaunch |= line.find("<QuickLaunch>") != std::string::npos;
        break;
      }
      case 11: lists["registry"].push_back(got.Expand(Text(r, "line"))); break;
      case 12: lists["ini"].push_back(got.Expand(Text(r, "line"))); break;
      case 15: lists["file-types"].push_back(got.Expand(Text(r, "line"))); break;
      case 13:
      case 14: {
        const bool call = info.kind == 14;
        Strings f = Split(got.Expand(Text(r, "line")));
        const std::string& whenField = f[call ? 4 : 3];
        // An empty field counts as 11, which selects the list ending in "10". Base 0 also accepts
        // hexadecimal and octal, and text that is no number gives 0, hence "before".
        long when = whenField.empty() ? 11 : std::strtol(whenField.c_str(), nullptr, 0);
        std::string list = call ? "calls." : "programs.";
        if (when == 0) list += "before";
        else if (when == -1) list += "uninstall";
        else if (when >= 1 && when <= 12) list += std::to_string(when - 1);
        else break;
        // The field that chose the list is left out: a program line "a,b,c,1,d,e" is expected as
        // "a,b,c,d,e" in "programs.0". A value outside -1 to 12 has already left the switch, so no
        // list expects that record.
        std::string stored = f[0] + "," + f[1] + "," + f[2] + "," + (call ? f[3] : f[4]) + "," + f[5];
        lists[list].push_back(stored);
        break;
      }
    }
  }
  // The example uses every kind of record.
  for (uint32_t kind = 1; kind <= 15; kind++) EXPECT_GT(kinds[kind], 0) << "kind " << kind;

  EXPECT_EQ(got.variables, variables);
  // Comparing whole maps also catches a list the program filled without any record asking for it.
  EXPECT_EQ(got.lists, lists);
  EXPECT_EQ(got.texts, texts);
  EXPECT_EQ(got.languages, languages);
  // The program prints one page more than the record has flags; only the first twelve are compared
  // below.
  ASSERT_EQ(got.pages.size(), 13u);
  ASSERT_EQ(pages.size(), 12u);
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(got.pages[i][2], pages[i] ? "1" : "0") << "page " << i;
    // options[1] is 20 or 0 and shifts the whole row of numbers: page 3 is 132 without it and 152
    // with it.
    EXPECT_EQ(got.pages[i][3], std::to_string(129 + i + std::stoi(options[1]))) << "page " << i;
  }
  const Strings& current = got.single.at("current");
  const int row = std::stoi(current[2]);
  // Stops the test before a row outside the list is used as an index.
  ASSERT_TRUE(row >= 0 && row < (int)languages.size());
  EXPECT_EQ(current[1], languages[row]);
  // With autodetection any row within the list passes; without it the first language must be
  // current.
  if (!autodetect) {
    EXPECT_EQ(row, 0);
  }
  ASSERT_TRUE(got.single.count("licence") && got.single.count("readme"));
  EXPECT_EQ(got.single.at("licence")[1], licence);
  EXPECT_EQ(got.single.at("readme")[1], readme);
  const Strings& flags = got.single.at("shortcut-flags");
  // Group, desktop and quick launch are each expected twice, as two neighbouring fields with the
  // same value.
  EXPECT_EQ(flags, (Strings{"shortcut-flags", group ? "1" : "0", group ? "1" : "0", desktop ? "1" : "0",
                            desktop ? "1" : "0", quickLaunch ? "1" : "0", quickLaunch ? "1" : "0"}));
}

}  // namespace
}  // namespace e2e
