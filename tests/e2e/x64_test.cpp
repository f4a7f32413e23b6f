// 64-bit products in a 64-bit prefix: the files, the system folder's file, the
// registry lines and the registration in the places 64-bit programs see, and a
// round trip through the registered quiet uninstall command that leaves nothing in
// either view.  A 32-bit product in the same prefix stays in the 32-bit places,
// and a 64-bit image is refused in the 32-bit prefix (WINEPREFIX32).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char kList[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string Prefix() { return std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : ""; }

// `reg query` by the prefix's 64-bit reg, which sees the 64-bit view.
CommandRun Reg64(const std::string& key, const std::string& value = "") {
  const std::string run = RequiredFile("WINE_RUN");
  const std::string env = run.substr(0, run.rfind('/')) + "/in-wine-env";
  return RunCommand(ShellQuote(env) + " /usr/lib/wine/wine64 reg query " + ShellQuote(key) +
                    (value.empty() ? "" : " /v " + ShellQuote(value)) + " 2>&1");
}

// The data of a REG_SZ value in the 64-bit view, or "".
std::string Text64(const std::string& key, const std::string& value) {
  const std::string out = Reg64(key, value).output;
  const size_t at = out.find("REG_SZ");
  if (at == std::string::npos) return "";
  std::string data = out.substr(out.find_first_not_of(" \t", at + 6));
  return data.substr(0, data.find_first_of("\r\n"));
}

bool Exists64(const std::string& key) { return Reg64(key).status == 0; }

// One product of a text file, a file for the system folder, a registry line, and a
// program of the system folder that marks, before the wizard, the registry view it
// ran in (a 64-bit reg writes the 64-bit view), and unmarks it at uninstall.  (A
// program runs in the installation folder unless told otherwise, and before the
// wizard that folder is not there yet.)
class Product {
 public:
  Product(const std::string& name, const std::string& architecture) : name_(name) {
    work_ = FreshWorkDir("x64." + name);
    key_ = "Talvorn" + name;
    fs::create_directories(work_ + "/files");
    fs::create_directories(work_ + "/system");
    std::ofstream(work_ + "/files/readme.txt") << name << "\n";
    std::ofstream(work_ + "/system/" + key_ + ".txt") << "system\n";
    std::ofstream toml(work_ + "/setup.toml");
    toml << "[product]\nname = \"Talvorn " << name << "\"\nkey = \"" << key_ << "\"\nversion = \"1.0\"\n"
         << "publisher = \"Wide Makers\"\n";
    if (!architecture.empty()) toml << "architecture = \"" << architecture << "\"\n";
    toml << "[[files]]\nsource = \"files\"\ndestination = \"%INSTALLPATH%\"\n"
         << "[[files]]\nsource = \"system\"\ndestination = \"<System>\"\n"
         << "[[registry]]\nroot = \"HKLM\"\nkey = \"Software\\\\" << key_ << "\"\nname = \"Where\"\n"
         << "data = \"%INSTALLPATH%\"\n"
         << "[[program]]\nprogram = \"<System>\\\\reg.exe\"\nwhen = \"before\"\nfolder = \"<Windows>\"\n"
         << "arguments = \"add HKLM\\\\Software\\\\" << key_ << "Ran /v Ran /d yes /f\"\n"
         << "[[program]]\nprogram = \"<System>\\\\reg.exe\"\nwhen = \"uninstall\"\nfolder = \"<Windows>\"\n"
         << "arguments = \"delete HKLM\\\\Software\\\\" << key_ << "Ran /f\"\n";
    toml.close();
    image_ = work_ + "/setup.exe";
    CommandRun pack = PackImage(work_ + "/setup.toml", image_);
    EXPECT_EQ(pack.status, 0) << pack.output;
  }

  DriverRun Run(const std::string& command, Strings steps = {}) const {
    steps.insert(steps.begin(), {"--timeout", "600000", "--follow"});
    steps.insert(steps.end(), {"--command", command});
    return RunDriver(steps);
  }
  DriverRun Setup(const std::string& switches, Strings steps = {}) const {
    return Run("\"" + WindowsPath(image_) + "\" " + switches, steps);
  }

  std::string Key() const { return key_; }
  std::string Name() const { return "Talvorn " + name_; }
  // A path of the prefix's drive C: as this machine names it.
  std::string Host(const std::string& path) const { return Prefix() + "/drive_c/" + path; }
  // Every key the product writes, in one registry view: "" for the 64-bit one,
  // "Wow6432Node\\" for the 32-bit one.
  Strings Keys(const std::string& view) const {
    return {"HKLM\\Software\\" + view + key_, "HKLM\\Software\\" + view + key_ + "Ran",
            "HKLM\\Software\\" + view + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key_};
  }

 private:
  std::string name_, key_, work_, image_;
};

// What the product left in either view and either system folder, and its folders.
Strings Remains(const Product& product) {
  Strings left;
  for (const char* view : {"", "Wow6432Node\\"})
    for (const std::string& key : product.Keys(view))
      if (Exists64(key)) left.push_back(key);
  for (const std::string& path : {"windows/system32/" + product.Key() + ".txt",
                                  "windows/syswow64/" + product.Key() + ".txt", "Program Files/" + product.Name(),
                                  "Program Files (x86)/" + product.Name()})
    if (fs::exists(product.Host(path))) left.push_back(path);
  return left;
}

TEST(X64, AProductLandsInTheSixtyFourBitPlacesAndItsRemovalLeavesNothing) {
  Product product("Sixty", "x64");
  const std::string folder = "C:\\Program Files\\Talvorn Sixty";
  DriverRun run = product.Setup("/S");
  ASSERT_EQ(run.exitCode, 0) << Transcript(run);
  EXPECT_EQ(ReadText(product.Host("Program Files/Talvorn Sixty/readme.txt")), "Sixty\n");
  EXPECT_EQ(ReadText(product.Host("windows/system32/TalvornSixty.txt")), "system\n");
  for (const std::string& key : product.Keys("")) EXPECT_TRUE(Exists64(key)) << key;
  for (const std::string& key : product.Keys("Wow6432Node\\")) EXPECT_FALSE(Exists64(key)) << key;
  EXPECT_EQ(Text64(product.Keys("")[0], "Where"), folder);
  const std::string entry = product.Keys("")[2];
  EXPECT_EQ(Text64(entry, "UninstallString"), "\"" + folder + "\\uninstall.exe\"");
  EXPECT_FALSE(fs::exists(product.Host("Program Files (x86)/Talvorn Sixty")));
  EXPECT_FALSE(fs::exists(product.Host("windows/syswow64/TalvornSixty.txt")));

  DriverRun removal = product.Run(Text64(entry, "QuietUninstallString"));
  EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
  EXPECT_TRUE(Vanishes(product.Host("Program Files/Talvorn Sixty")));
  EXPECT_EQ(Remains(product), Strings{});
}

TEST(X64, AThirtyTwoBitProductStaysInTheThirtyTwoBitPlaces) {
  Product product("Thirty", "");
  DriverRun run = product.Setup("/S");
  ASSERT_EQ(run.exitCode, 0) << Transcript(run);
  EXPECT_EQ(ReadText(product.Host("Program Files (x86)/Talvorn Thirty/readme.txt")), "Thirty\n");
  EXPECT_EQ(ReadText(product.Host("windows/syswow64/TalvornThirty.txt")), "system\n");
  for (const std::string& key : product.Keys("Wow6432Node\\")) EXPECT_TRUE(Exists64(key)) << key;
  for (const std::string& key : product.Keys("")) EXPECT_FALSE(Exists64(key)) << key;
  DriverRun removal = product.Run(Text64(product.Keys("Wow6432Node\\")[2], "QuietUninstallString"));
  EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
  EXPECT_TRUE(Vanishes(product.Host("Program Files (x86)/Talvorn Thirty")));
  EXPECT_EQ(Remains(product), Strings{});
}

// On 32-bit Windows a 64-bit product is refused before anything runs: a box that
// says why, or, silent, only the exit code.
TEST(X64, AProductIsRefusedOnThirtyTwoBitWindows) {
  Product product("Refused", "x64");
  const char* prefix32 = std::getenv("WINEPREFIX32");
  ASSERT_NE(prefix32, nullptr) << "WINEPREFIX32 names the 32-bit prefix";
  const std::string prefix64 = Prefix();
  setenv("WINEPREFIX", prefix32, 1);
  setenv("WINEARCH", "win32", 1);
  DriverRun shown = product.Setup("", {"--answer", "OK"});
  DriverRun silent = product.Setup("/S");
  const bool ran = fs::exists(product.Host("windows/system32/TalvornRefused.txt")) ||
                   RegQuery("HKLM\\Software\\TalvornRefusedRan").status == 0 ||
                   fs::exists(product.Host("Program Files/Talvorn Refused"));
  setenv("WINEPREFIX", prefix64.c_str(), 1);
  setenv("WINEARCH", "win64", 1);
  EXPECT_EQ(shown.exitCode, 1603) << Transcript(shown);
  ASSERT_EQ(shown.boxes.size(), 1u) << Transcript(shown);
  EXPECT_EQ(shown.boxes[0].text, "Talvorn Refused needs 64-bit Windows.");
  EXPECT_EQ(silent.exitCode, 1603) << Transcript(silent);
  EXPECT_TRUE(silent.boxes.empty()) << Transcript(silent);
  EXPECT_FALSE(ran) << "nothing of the product is installed or run";
}

}  // namespace
}  // namespace e2e
