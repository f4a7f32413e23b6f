// The product's entry in the list of installed programs: the registry lines the
// builder adds for it, the installed size they give, what is warned about, and
// what inspect reads back from an image.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/base/file_io.h"
#include "builder/manifest/manifest.h"
#include "builder/image/program_resources.h"
#include "temp_folder.h"
#include "tool_run.h"
#include "test_images.h"

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// The setup program's size the manifests are read with: 40 KiB, rounded up.
constexpr uint64_t kProgramSize = 40000;
// The start of a line that writes into the entry of the product keyed "K".
const std::string kEntry = "2,Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K,";
const std::string kProduct = "[product]\nname = \"N\"\nkey = \"K\"\n";

// The lines that the defaults add after those that [product] writes.
Strings DefaultLines(bool icon = true) {
  Strings lines;
  if (icon) lines.push_back(kEntry + "DisplayIcon,1,%INSTALLPATH%\\uninstall.exe");
  for (const char* line : {"InstallLocation,1,%INSTALLPATH%", "EstimatedSize,4,40", "NoModify,4,1", "NoRepair,4,1",
                           "QuietUninstallString,1,\"%INSTALLPATH%\\uninstall.exe\" /S"})
    lines.push_back(kEntry + line);
  return lines;
}

Strings Join(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Registration : public TempFolderTest {
 protected:
  Registration() : TempFolderTest("talvorn-registration-") {}

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  builder::ManifestContent Read(const std::string& toml, uint64_t programSize = kProgramSize) const {
    Write("m.toml", toml);
    return builder::ReadManifest(Path("m.toml"), programSize);
  }
  // The registry lines of `toml` in script order, and the INI lines marked "ini ".
  Strings Lines(const std::string& toml) const {
    Strings lines;
    for (const builder::ScriptRecord& r : Read(toml).records)
      if (r.kind == 11 || r.kind == 12)
        lines.push_back((r.kind == 12 ? "ini " : "") + std::string(r.data.begin(), r.data.end() - 1));
    return lines;
  }
  // The EstimatedSize the lines give, or "" when there is none.
  static std::string EstimatedSize(const builder::ManifestContent& m) {
    const std::string mark = ",EstimatedSize,4,";
    for (const builder::ScriptRecord& r : m.records) {
      const std::string line(r.data.begin(), r.data.end());
      if (r.kind == 11 && line.find(mark) != std::string::npos)
        return line.substr(line.find(mark) + mark.size(), line.size() - 1 - line.find(mark) - mark.size());
    }
    return "";
  }
};

TEST_F(Registration, TheEntrysValuesFollowTheManifestsOwnRegistryLines) {
  const struct Case {
    const char* name;
    std::string toml;
    Strings lines;
  } cases[] = {
      {"nothing written: the defaults alone", kProduct, DefaultLines()},
      {"every key",
       kProduct + "version = \"2.1.0\"\npublisher = \"Talvorn Makers\"\nurl = \"https://talvorn.example/\"\n"
                  "help-url = \"https://talvorn.example/help\"\nicon = \"%INSTALLPATH%\\\\app.exe\"\n",
       Join({kEntry + "DisplayVersion,1,2.1.0", kEntry + "Publisher,1,Talvorn Makers",
             kEntry + "URLInfoAbout,1,https://talvorn.example/", kEntry + "HelpLink,1,https://talvorn.example/help",
             kEntry + "DisplayIcon,1,%INSTALLPATH%\\app.exe"},
            DefaultLines(false))},
      {"the version alone", kProduct + "version = \"1\"\n", Join({kEntry + "DisplayVersion,1,1"}, DefaultLines())},
      {"the help address alone", kProduct + "help-url = \"h\"\n", Join({kEntry + "HelpLink,1,h"}, DefaultLines())},
      {"the raw option byte with the uninstaller bit", "[product]\nname = \"N\"\nkey = \"K\"\noptions = 0x20\n",
       DefaultLines()},
      {"defaults off: what [product] writes, nothing more",
       "defaults = false\n" + kProduct + "uninstaller = true\npublisher = \"P\"\nicon = \"C:\\\\p.ico\"\n",
       {kEntry + "Publisher,1,P", kEntry + "DisplayIcon,1,C:\\p.ico"}},
      {"defaults off, nothing written", "defaults = false\n" + kProduct + "uninstaller = true\n", {}},
      {"no uninstaller, no entry", kProduct + "uninstaller = false\nversion = \"1\"\n", {}},
      {"the manifest's own values win, under the key however it is spelt",
       kProduct + "version = \"2\"\n"
                  "[[ini]]\nfile = \"a.ini\"\nsection = \"S\"\n"
                  "[[registry]]\nroot = \"HKLM\"\nkey = \"SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\k\\\\\"\n"
                  "name = \"estimatedsize\"\ntype = \"dword\"\ndata = 7\n"
                  "[[registry]]\nline = \"2,Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\K,DisplayVersion,1,3\"\n"
                  // Another root, or another product's entry, is not the entry.
                  "[[registry]]\nroot = \"HKCU\"\nkey = \"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\K\"\n"
                  "name = \"NoModify\"\ntype = \"dword\"\ndata = 0\n"
                  "[[registry]]\nroot = \"HKLM\"\nkey = \"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\K2\"\n"
                  "name = \"NoRepair\"\ntype = \"dword\"\ndata = 0\n",
       {"2,SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k\\,estimatedsize,4,7",
        kEntry + "DisplayVersion,1,3",
        "1,Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K,NoModify,4,0",
        "2,Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K2,NoRepair,4,0",
        kEntry + "DisplayIcon,1,%INSTALLPATH%\\uninstall.exe", kEntry + "InstallLocation,1,%INSTALLPATH%",
        kEntry + "NoModify,4,1", kEntry + "NoRepair,4,1",
        kEntry + "QuietUninstallString,1,\"%INSTALLPATH%\\uninstall.exe\" /S", "ini a.ini,S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(Lines(c.toml), c.lines);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The installed size: every file that the groups install (a file installed twice
// counts twice) and the uninstaller, which is the setup program, in KiB rounded up.
TEST_F(Registration, TheEstimatedSizeCountsTheFilesAndTheUninstallerRoundedUp) {
  Write("b24", std::string(24, 'b'));
  Write("b1", "b");
  Write("b2048", std::string(2048, 'b'));
  Write("empty", "");
  const struct Case {
    uint64_t program;
    std::string files;  // the items of one group's list
    int groups;
    const char* kib;
  } cases[] = {
      {1024, "", 0, "1"},
      {1025, "", 0, "2"},
      {1000, "\"b24\"", 1, "1"},
      {1000, "\"b24\", \"b1\"", 1, "2"},
      {3000, "\"b2048\", \"empty\"", 2, "7"},  // 3000 + 2 * 2048 = 7096 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.program) + " + " + std::to_string(c.groups) + " x [" + c.files + "]");
    std::string toml = kProduct + "version = \"1\"\npublisher = \"P\"\n";
    for (int g = 0; g < c.groups; ++g)
      toml += "[[files]]\ndestination = \"%INSTALLPATH%\\\\" + std::to_string(g) + "\"\nlist = [" + c.files + "]\n";
    EXPECT_EQ(EstimatedSize(Read(toml, c.program)), c.kib);
  }
}

// `pack` counts the program it is given; `script` the one named, and without
// one, the program pack would take.
TEST_F(Registration, TheCommandLineCountsTheProgramTheImageIsMadeFrom) {
  builder::WriteFileAtomically(Path("program.exe"), testimg::Program(3000));
  fs::create_directories(dir_ / "files");
  Write("files/a.txt", std::string(5000, 'a'));
  Write("m.toml", kProduct + "version = \"1\"\npublisher = \"P\"\n[[files]]\ndestination = \"%INSTALLPATH%\"\n"
                             "source = \"files\"\n");
  ToolRun run = Tool("pack --program '" + Path("program.exe") + "' --manifest '" + Path("m.toml") + "' -o '" +
                     Path("setup.exe") + "'");
  ASSERT_EQ(run.code, 0) << run.output;
  run = Tool("inspect --json '" + Path("setup.exe") + "'");
  EXPECT_NE(run.output.find("\"estimatedSize\": 8}"), std::string::npos) << run.output;  // 8000 bytes

  run = Tool("script --program '" + Path("program.exe") + "' --manifest '" + Path("m.toml") + "' -o '" +
             Path("s.bin") + "'");
  ASSERT_EQ(run.code, 0) << run.output;
  const std::vector<uint8_t> script = builder::ReadFileBytes(Path("s.bin"));
  EXPECT_NE(std::string(script.begin(), script.end()).find(kEntry + "EstimatedSize,4,8"), std::string::npos);

  run = Tool("script --program '" + Path("missing.exe") + "' --manifest '" + Path("m.toml") + "' -o '" +
             Path("t.bin") + "'");
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.output.find(Path("missing.exe") + ": cannot be read"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(Path("t.bin")));

  const std::string program = builder::SetupProgramPath();
  run = Tool("script --manifest '" + Path("m.toml") + "' -o '" + Path("u.bin") + "'");
  if (fs::exists(program)) {
    // The program the image carries: the setup program with the product's resources.
    const std::vector<uint8_t> bare = builder::ReadFileBytes(program);
    const builder::ManifestContent content = builder::ReadManifest(Path("m.toml"), bare.size());
    std::vector<std::string> warnings;
    const size_t carried = builder::WithProductResources(bare, content.program, content.fileGroups, warnings).size();
    ASSERT_GT(carried, bare.size());
    const std::string kib = std::to_string((carried + 5000 + 1023) / 1024);
    ASSERT_EQ(run.code, 0) << run.output;
    const std::vector<uint8_t> own = builder::ReadFileBytes(Path("u.bin"));
    EXPECT_NE(std::string(own.begin(), own.end()).find(kEntry + "EstimatedSize,4," + kib), std::string::npos);
  } else {
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.output.find(program + ": cannot be read"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("--program"), std::string::npos) << run.output;
  }
}

TEST_F(Registration, AnEntryWithoutVersionOrPublisherIsWarnedAbout) {
  const std::string own = "[[registry]]\nroot = 2\nkey = \"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\"
                          "Uninstall\\\\K\"\nname = \"%s\"\ndata = \"x\"\n";
  const auto ownValue = [&](const std::string& name) { return own.substr(0, own.find("%s")) + name + own.substr(own.find("%s") + 2); };
  const struct Case {
    const char* name;
    std::string toml;
    Strings warnings;  // a part of each, in order
  } cases[] = {
      {"neither", kProduct, {":1: warning: [product] has no \"version\": package managers compare the registered "
                             "DisplayVersion", ":1: warning: [product] has no \"publisher\""}},
      {"no publisher", kProduct + "version = \"1\"\n", {":1: warning: [product] has no \"publisher\""}},
      {"both", kProduct + "version = \"1\"\npublisher = \"P\"\n", {}},
      {"both written by the manifest's own lines", kProduct + ownValue("DisplayVersion") + ownValue("publisher"), {}},
      {"defaults off", "\n\ndefaults = false\n" + kProduct + "uninstaller = true\n",
       {":4: warning: [product] has no \"version\"", ":4: warning: [product] has no \"publisher\""}},
      {"no uninstaller", kProduct + "uninstaller = false\n", {}},
      {"a key that no entry takes", kProduct + "uninstaller = false\nurl = \"u\"\n",
       {":5: warning: \"url\" in [product] goes into the product's entry in the list of installed programs, which "
        "only the uninstaller makes: it is not written"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strings warnings;
    try {
      warnings = Read(c.toml).warnings;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    ASSERT_EQ(warnings.size(), c.warnings.size()) << ::testing::PrintToString(warnings);
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].rfind(Path("m.toml") + ":", 0), 0u) << warnings[i];
      EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
    }
  }
}

// What inspect shows of the entry is read from the registry lines of the image,
// the manifest's own lines included; an image whose product has no uninstaller
// has no entry.
TEST_F(Registration, InspectShowsTheEntryAsTheLinesLeaveIt) {
  builder::WriteFileAtomically(Path("program.exe"), testimg::Program(3000));
  const struct Case {
    const char* name;
    std::string toml;
    std::string json;  // the report's "registration"
    Strings text;      // lines of the text report
  } cases[] = {
      {"every key",
       kProduct + "version = \"2.1.0\"\npublisher = \"Talvorn Makers\"\nurl = \"https://talvorn.example/\"\n"
                  "help-url = \"https://talvorn.example/help\"\n",
       "\"registration\": {\"key\": \"K\", \"name\": \"N\", \"version\": \"2.1.0\", \"publisher\": \"Talvorn Makers\", "
       "\"url\": \"https://talvorn.example/\", \"helpUrl\": \"https://talvorn.example/help\", "
       "\"icon\": \"%INSTALLPATH%\\\\uninstall.exe\", \"estimatedSize\": 3}, \"groups\"",
       {"registration        \"HKLM\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\K\"\n",
        "  name                \"N\"\n", "  version             \"2.1.0\"\n",
        "  publisher           \"Talvorn Makers\"\n", "  url                 \"https://talvorn.example/\"\n",
        "  help-url            \"https://talvorn.example/help\"\n",
        "  icon                \"%INSTALLPATH%\\\\uninstall.exe\"\n", "  estimated-size      3 KiB\n"}},
      {"the manifest's own lines, the last one for a value winning",
       "defaults = false\n" + kProduct + "uninstaller = true\npublisher = \"P\"\n"
       "[[registry]]\nline = \"2,Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\K,estimatedsize,4,12\"\n"
       "[[registry]]\nline = \"2,Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\K,EstimatedSize,4,15\"\n"
       "[[registry]]\nline = \"2,Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\K,DisplayVersion\"\n",
       "\"registration\": {\"key\": \"K\", \"name\": \"N\", \"version\": \"\", \"publisher\": \"P\", \"url\": null, "
       "\"helpUrl\": null, \"icon\": null, \"estimatedSize\": 15}",
       {"  version             \"\"\n", "  url                 (none)\n", "  estimated-size      15 KiB\n"}},
      {"no uninstaller", kProduct + "uninstaller = false\n", "\"registration\": null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("m.toml", c.toml);
    ToolRun run = Tool("pack --program '" + Path("program.exe") + "' --manifest '" + Path("m.toml") + "' -o '" +
                       Path("setup.exe") + "'");
    ASSERT_EQ(run.code, 0) << run.output;
    run = Tool("inspect --json '" + Path("setup.exe") + "'");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find(c.json), std::string::npos) << run.output;
    run = Tool("inspect '" + Path("setup.exe") + "'");
    EXPECT_EQ(run.code, 0) << run.output;
    for (const std::string& line : c.text) EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    EXPECT_EQ(run.output.find("registration  ") == std::string::npos, c.text.empty()) << run.output;
  }
}

}  // namespace
