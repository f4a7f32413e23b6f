// Every text of every language pack fits its control: one image of all the packs,
// previewed in each style and language through every page, the installing and
// finish pages (with both of their check boxes) included, and the welcome page
// of an update, each page measured inside the program with the controls' own
// fonts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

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
  const std::string work = FreshWorkDir("packs");
  fs::create_directories(work + "/files");
  std::ofstream(work + "/files/readme.txt") << "Read me.\n";
  std::ofstream(work + "/setup.toml")
      << "pages = [\"language\", \"welcome\", \"licence\", \"readme\", \"destination\", \"start-menu\", \"ready\", "
         "\"installing\", \"finish\"]\n"
      << "[product]\nname = \"Talvorn Packs\"\nkey = \"TalvornPacks\"\nuninstaller = false\n"
      << "readme = \"%INSTALLPATH%\\\\readme.txt\"\nlaunch = \"%INSTALLPATH%\\\\readme.txt\"\n"
      << "[licence]\ntext = \"The licence.\"\n[readme]\ntext = \"Read me.\"\n"
      << "[languages]\nlist = [" << names << "]\n"
      << "[[files]]\nsource = \"files\"\ndestination = \"%INSTALLPATH%\"\n"
      << "[[shortcut]]\npath = \"<Programs>\\\\%SHORTCUTSGROUP%\\\\Readme.lnk\"\ntarget = \"%INSTALLPATH%\\\\readme.txt\"\n";
  // The preview's report: a line for each text that does not fit, then the count.
  CommandRun run = PreviewPages(work + "/setup.toml", work + "/preview", "--both-styles");
  EXPECT_EQ(run.status, 0) << run.output;
  // The nine pages, and the welcome page again as it is over an installed version.
  const std::string pictures = std::to_string(languages.size() * 2 * 10) + " pages in " +
                               std::to_string(languages.size() * 2) + " columns";
  EXPECT_NE(run.output.find(pictures), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" 0 do not fit"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace e2e
