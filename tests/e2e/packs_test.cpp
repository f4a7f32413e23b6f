// Every text of every language pack fits its control: one image of all the packs
// in each style, walked in each language through every page up to the ready page
// (the installing and finish pages come only with an installation, whose pace
// the driver cannot hold), each page measured by the driver inside the program
// with the controls' own fonts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The Windows language numbers of the packs.
std::vector<int> PackLanguages() {
  std::vector<int> numbers;
  for (const auto& entry : fs::directory_iterator(LANGUAGES_DIR)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("number = ", 0) == 0) numbers.push_back(std::stoi(line.substr(9)));
  }
  return numbers;
}

TEST(Packs, EveryTextOfEveryPackFitsInBothStyles) {
  const std::vector<int> languages = PackLanguages();
  ASSERT_GE(languages.size(), 12u);
  std::string names;
  for (int number : languages) names += (names.empty() ? "" : ", ") + std::to_string(number);
  std::string overflows;
  for (const char* compact : {"false", "true"}) {
    const std::string work = FreshWorkDir(std::string("packs.") + (*compact == 't' ? "compact" : "classic"));
    fs::create_directories(work + "/files");
    std::ofstream(work + "/files/readme.txt") << "Read me.\n";
    std::ofstream(work + "/setup.toml")
        << "pages = [\"language\", \"welcome\", \"licence\", \"readme\", \"destination\", \"start-menu\", \"ready\", "
           "\"installing\", \"finish\"]\n"
        << "[product]\nname = \"Talvorn Packs\"\nkey = \"TalvornPacks\"\nuninstaller = false\ncompact = " << compact
        << "\n"
        << "[licence]\ntext = \"The licence.\"\n[readme]\ntext = \"Read me.\"\n"
        << "[languages]\nlist = [" << names << "]\n"
        << "[[files]]\nsource = \"files\"\ndestination = \"%INSTALLPATH%\"\n"
        << "[[shortcut]]\npath = \"<Programs>\\\\%SHORTCUTSGROUP%\\\\Readme.lnk\"\ntarget = \"%INSTALLPATH%\\\\readme.txt\"\n";
    const std::string image = work + "/setup.exe";
    CommandRun pack = PackImage(work + "/setup.toml", image);
    ASSERT_EQ(pack.status, 0) << pack.output;
    for (int language : languages) {
      SCOPED_TRACE(std::string(compact) + " " + std::to_string(language));
      Strings steps = {"--timeout", "600000"};
      for (int page = 0; page < 6; page++) steps.insert(steps.end(), {"--measure", "--next"});
      steps.insert(steps.end(), {"--measure", "--cancel", "--answer", "Yes", "--", WindowsPath(image),
                                 "/LANG=" + std::to_string(language)});
      DriverRun run = RunDriver(steps);
      EXPECT_EQ(run.exitCode, 1602) << Transcript(run);
      std::string page;
      int measured = 0;
      for (const std::string& line : run.lines) {
        const Strings f = SplitTabs(line);
        if (f[0] == "page") page = f.size() > 1 ? f[1] : "";
        if (f[0] == "measured") measured++;
        if (f[0] == "overflow" && f.size() == 5)
          overflows += std::string(*compact == 't' ? "compact" : "classic") + " " + std::to_string(language) +
                       " page \"" + page + "\" control " + f[1] + ": \"" + f[4] + "\", by " + f[3] + " pixels\n";
      }
      EXPECT_EQ(measured, 7) << Transcript(run);
    }
  }
  EXPECT_EQ(overflows, "");
}

}  // namespace
}  // namespace e2e
