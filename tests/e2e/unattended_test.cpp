// Unattended runs, as deployment tools start them: the switches of the setup and of
// the uninstaller, the exit codes, the run's log and the product's entry in the list
// of installed programs.  Each row packs one small product, runs the real program
// through the driver with the command line written out, and looks at the prefix
// from outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char kList[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// One product: a text file, a program group shortcut, English and German, and the
// registration's fields; `version` makes the second version of the same product.
class Product {
 public:
  Product(const std::string& row, const std::string& version = "1.0", bool languages = true,
          const std::string& extra = "")
      : row_(row) {
    work_ = FreshWorkDir("unattended." + row + "." + version);
    prefix_ = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
    EXPECT_NE(prefix_, "") << "WINEPREFIX names the prefix the tests run in";
    fs::create_directories(work_ + "/files");
    std::ofstream(work_ + "/files/readme.txt") << "version " << version << "\n";
    key_ = "TalvornQuiet" + row;
    std::ofstream(work_ + "/setup.toml")
        << "[product]\nname = \"Talvorn Quiet " << row << "\"\nkey = \"" << key_ << "\"\n"
        << "version = \"" << version << "\"\npublisher = \"Quiet Makers\"\n"
        << "url = \"https://example.org/quiet\"\nhelp-url = \"https://example.org/quiet/help\"\n"
        << (languages ? "[languages]\nlist = [9, \"German\"]\n" : "")
        << "[[files]]\nsource = \"files\"\ndestination = \"%INSTALLPATH%\"\n"
        << "[[shortcut]]\npath = \"<Programs>\\\\%SHORTCUTSGROUP%\\\\Readme.lnk\"\n"
        << "target = \"%INSTALLPATH%\\\\readme.txt\"\n" << extra;
    image_ = work_ + "/setup.exe";
    CommandRun pack = PackImage(work_ + "/setup.toml", image_);
    EXPECT_EQ(pack.status, 0) << pack.output;
  }

  // Runs the setup with `switches` after its path, as a deployment tool would.
  DriverRun Setup(const std::string& switches, Strings steps = {}) const {
    return Drive(steps, "\"" + WindowsPath(image_) + "\" " + switches);
  }
  // Every run has a temporary folder of the row's own: what a removal leaves there
  // (its batch) must not meet another suite's, which runs side by side.
  DriverRun Drive(Strings steps, const std::string& command) const {
    const std::string temp = "C:\\unattended temp " + row_;
    fs::create_directories(Host(temp));
    steps.insert(steps.begin(), {"--timeout", "600000", "--follow", "--set", "TMP", temp, "--set", "TEMP", temp});
    steps.insert(steps.end(), {"--command", command});
    return RunDriver(steps);
  }

  std::string Key() const { return kList + key_; }
  std::string Image() const { return image_; }
  std::string Work() const { return work_; }
  // A Windows path of the prefix's drive C: as this machine names it.
  std::string Host(const std::string& windows) const {
    return prefix_ + "/drive_c/" + Replace(windows.substr(3), "\\", "/");
  }
  std::string Log() const { return work_ + "/run.log"; }
  std::string LogSwitch() const { return "/LOG=\"" + WindowsPath(Log()) + "\""; }

 private:
  std::string row_, work_, prefix_, key_, image_;
};

// A REG_DWORD value as `reg query` prints it; -1 when there is none.
long Dword(const std::string& key, const std::string& value) {
  const std::string out = RegQuery(key, value).output;
  const size_t at = out.find("REG_DWORD");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 9), nullptr, 16);
}

// The program group's shortcut, wherever the prefix keeps the user's Start menu;
// "" when there is none.
std::string FindShortcut(const std::string& group) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix) return "";
  const fs::path users = fs::path(prefix) / "drive_c/users";
  for (const auto& e : fs::recursive_directory_iterator(users, fs::directory_options::skip_permission_denied))
    if (e.path().filename() == "Readme.lnk" && e.path().parent_path().filename() == group) return e.path();
  return "";
}

// /S with a folder of blanks and a log: no window at all, exit 0, the files, the
// shortcut and every value of the registration, and a log that names what was
// done; then the registration's quiet command removes it all, again unseen.
TEST(Unattended, ASilentInstallAndItsQuietRemovalShowNothing) {
  Product product("silent");
  const std::string folder = "C:\\Quiet Place\\Some App";
  DriverRun run = product.Setup("/S " + product.LogSwitch() + " /D=" + folder);
  EXPECT_EQ(run.exitCode, 0) << Transcript(run);
  EXPECT_EQ(Windows(run), Strings{}) << Transcript(run);
  EXPECT_EQ(ReadText(product.Host(folder) + "/readme.txt"), "version 1.0\n");
  EXPECT_NE(FindShortcut("Talvorn Quiet silent"), "");
  const Strings texts[] = {{"DisplayName", "Talvorn Quiet silent"},
                           {"UninstallString", "\"" + folder + "\\uninstall.exe\""},
                           {"QuietUninstallString", "\"" + folder + "\\uninstall.exe\" /S"},
                           {"DisplayVersion", "1.0"},
                           {"Publisher", "Quiet Makers"},
                           {"DisplayIcon", folder + "\\uninstall.exe"},
                           {"InstallLocation", folder},
                           {"URLInfoAbout", "https://example.org/quiet"},
                           {"HelpLink", "https://example.org/quiet/help"}};
  for (const Strings& value : texts) EXPECT_EQ(RegText(product.Key(), value[0]), value[1]) << value[0];
  EXPECT_EQ(Dword(product.Key(), "NoModify"), 1);
  EXPECT_EQ(Dword(product.Key(), "NoRepair"), 1);
  // The uninstaller counted is the program the image carries.
  const long program = (long)ImageProgram(product.Work() + "/setup.toml").size();
  EXPECT_EQ(Dword(product.Key(), "EstimatedSize"), (program + 12 + 1023) / 1024);
  const std::string log = ReadText(product.Log());
  for (const std::string& line : Strings{"/S " + product.LogSwitch(), "Installing into " + folder,
                                  "Installed file: " + folder + "\\readme.txt",
                                  "Installed registry value: 2,Software\\Microsoft\\Windows\\CurrentVersion\\"
                                  "Uninstall\\TalvornQuietsilent,DisplayVersion",
                                  "Exit code 0"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  fs::remove(product.Log());
  DriverRun removal = product.Drive({}, RegText(product.Key(), "QuietUninstallString") + " " + product.LogSwitch());
  EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
  EXPECT_EQ(Windows(removal), Strings{}) << Transcript(removal);
  EXPECT_TRUE(Vanishes(product.Host("C:\\Quiet Place"))) << "the folders go once the uninstaller has ended";
  EXPECT_NE(RegQuery(product.Key()).status, 0);
  EXPECT_EQ(FindShortcut("Talvorn Quiet silent"), "");
  const std::string removed = ReadText(product.Log());
  EXPECT_NE(removed.find("Removing file: " + folder + "\\readme.txt"), std::string::npos) << removed;
  EXPECT_NE(removed.find("Exit code 0"), std::string::npos) << removed;
}

// The progress-only form shows the installing page and nothing else, in the
// language /LANG= names.
TEST(Unattended, TheProgressFormShowsTheInstallingPageAlone) {
  Product product("progress");
  // Held at its first write until its page has been seen, however fast it installs.
  DriverRun run = product.Setup("/silent /lang=7 /d=C:\\Quiet Progress", {"--hold-start", "--release"});
  EXPECT_EQ(run.exitCode, 0) << Transcript(run);
  const std::vector<Page> pages = Pages(run);
  ASSERT_EQ(pages.size(), 1u) << Transcript(run);
  EXPECT_EQ(Windows(run).size(), 1u) << Transcript(run);
  bool bar = false;
  for (const auto& fields : pages[0].lines) bar = bar || (fields.size() > 2 && fields[0] == "control" && fields[2] == "1023");
  EXPECT_TRUE(bar) << "the installing page's progress bar";
  EXPECT_EQ(pages[0].caption, "Installation von Talvorn Quiet progress");
  EXPECT_TRUE(fs::exists(product.Host("C:\\Quiet Progress\\readme.txt")));
  DriverRun removal = product.Drive({}, RegText(product.Key(), "QuietUninstallString"));
  EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
  EXPECT_TRUE(Vanishes(product.Host("C:\\Quiet Progress")));
}

// The exit codes, a run each; after each, nothing of the product is installed.
struct Row {
  const char* name;
  std::function<void(Product&)> run;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void NothingInstalled(const Product& product, const std::string& folder) {
  EXPECT_NE(RegQuery(product.Key()).status, 0);
  EXPECT_FALSE(fs::exists(product.Host(folder) + "/readme.txt")) << folder;
}

const Row kRows[] = {
    {"cancelled_by_the_user",
     [](Product& p) {
       DriverRun run = p.Setup("", {"--cancel", "--answer", "Yes"});
       EXPECT_EQ(run.exitCode, 1602) << Transcript(run);
       NothingInstalled(p, "C:\\Program Files\\Talvorn Quiet cancelled_by_the_user");
     }},
    {"a_file_that_cannot_be_written",
     [](Product& p) {
       // A folder where the product's file would go: no file can be made there.
       const std::string folder = "C:\\Quiet Blocked";
       fs::remove_all(p.Host(folder));
       fs::create_directories(p.Host(folder) + "/readme.txt");
       DriverRun run = p.Setup("/S " + p.LogSwitch() + " /D=" + folder);
       EXPECT_EQ(run.exitCode, 1603) << Transcript(run);
       EXPECT_EQ(Windows(run), Strings{}) << Transcript(run);
       EXPECT_NE(RegQuery(p.Key()).status, 0);
       EXPECT_FALSE(fs::exists(p.Host(folder) + "/uninstall.exe"));
       const std::string log = ReadText(p.Log());
       EXPECT_NE(log.find(folder + "\\readme.txt\n\nAccess denied."), std::string::npos) << log;
       EXPECT_NE(log.find("Rolling back"), std::string::npos) << log;
       EXPECT_NE(log.find("Exit code 1603"), std::string::npos) << log;
       fs::remove_all(p.Host(folder));
     }},
    {"a_damaged_image",
     [](Product& p) {
       std::vector<unsigned char> bytes = ReadFile(p.Image());
       bytes[bytes.size() - 10] ^= 0x20;
       WriteFile(p.Image(), bytes);
       DriverRun run = p.Setup("/S " + p.LogSwitch());
       EXPECT_EQ(run.exitCode, 1603) << Transcript(run);
       EXPECT_EQ(Windows(run), Strings{}) << Transcript(run);
       EXPECT_NE(ReadText(p.Log()).find("The file is damaged."), std::string::npos);
       NothingInstalled(p, "C:\\Program Files\\Talvorn Quiet a_damaged_image");
     }},
    {"a_second_setup_of_the_same_product",
     [](Product& p) {
       // The first waits at its welcome page, in the background, until its time is up.
       const std::string first = p.Work() + "/first.txt";
       RunCommand("(" + ShellQuote(RequiredFile("WINE_RUN")) + " " + ShellQuote(RequiredFile("DRIVER_EXE")) +
                  " --timeout 40000 -- " + ShellQuote(WindowsPath(p.Image())) + " >" + ShellQuote(first) +
                  " 2>&1 &)");
       for (int i = 0; i < 600 && ReadText(first).find("page\t") == std::string::npos; i++)
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
       ASSERT_NE(ReadText(first).find("page\t"), std::string::npos) << ReadText(first);
       DriverRun quiet = p.Setup("/S");
       EXPECT_EQ(quiet.exitCode, 1618) << Transcript(quiet);
       DriverRun shown = p.Setup("", {"--answer", "OK"});
       EXPECT_EQ(shown.exitCode, 1618) << Transcript(shown);
       ASSERT_EQ(shown.boxes.size(), 1u) << Transcript(shown);
       EXPECT_EQ(shown.boxes[0].text, "Setup of Talvorn Quiet a_second_setup_of_the_same_product is already running.");
       for (int i = 0; i < 600 && ReadText(first).find("timeout") == std::string::npos; i++)
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
       NothingInstalled(p, "C:\\Program Files\\Talvorn Quiet a_second_setup_of_the_same_product");
     }},
    {"options_that_cannot_be_used",
     [](Product& p) {
       // In the wizard's form a box names the option; a quiet run only exits so.
       for (const std::string& option : Strings{"/QUIET", "/LOG=", "/LOG=C:\\NoSuchFolder\\x.log", "/LANG=12",
                                                 "/D=Relative\\Folder", "/D=C:\\A|B", "extra"}) {
         SCOPED_TRACE(option);
         DriverRun shown = p.Setup(option, {"--answer", "OK"});
         EXPECT_EQ(shown.exitCode, 1639) << Transcript(shown);
         ASSERT_EQ(shown.boxes.size(), 1u) << Transcript(shown);
         // The option is named with the value it was given.
         EXPECT_EQ(shown.boxes[0].text, "Invalid command line option: " + option);
         // A quiet switch before the option or after it makes the whole run quiet.
         for (const std::string& line : Strings{"/S " + option, option + " /S", option + " /SILENT"}) {
           DriverRun quiet = p.Setup(line);
           EXPECT_EQ(quiet.exitCode, 1639) << Transcript(quiet);
           EXPECT_EQ(Windows(quiet), Strings{}) << Transcript(quiet);
         }
       }
       NothingInstalled(p, "C:\\Program Files\\Talvorn Quiet options_that_cannot_be_used");
     }},
    {"a_program_before_the_wizard",
     [](Product&) {
       // On a first installation the installation folder is not there yet: a
       // program run before the wizard with no folder of its own starts in the
       // setup's folder, and runs.
       const std::string record = FreshWorkDir("unattended.before") + "/record.txt";
       Product before("before", "1.0", false,
                      "[[program]]\nprogram = \"" + Replace(WindowsPath(RECORD_RUN_EXE), "\\", "\\\\") +
                          "\"\narguments = '\"" + WindowsPath(record) + "\" 0 before'\nwhen = \"before\"\nwait = true\n");
       DriverRun run = before.Setup("/S /D=C:\\Quiet Before Wizard");
       EXPECT_EQ(run.exitCode, 0) << Transcript(run);
       const std::string ran = ReadText(record);
       EXPECT_EQ(ran, "start\tbefore\t" + WindowsPath(before.Work()) + "\nend\n") << Transcript(run);
       EXPECT_EQ(before.Drive({}, RegText(before.Key(), "QuietUninstallString")).exitCode, 0);
     }},
    {"a_folder_with_dots_and_a_separator_at_its_end",
     [](Product& p) {
       // The folder is taken in full: what names the same folder is registered
       // as the folder's one name.
       DriverRun run = p.Setup("/S /D=C:\\Quiet Dots\\Sub\\..\\.\\Product\\");
       EXPECT_EQ(run.exitCode, 0) << Transcript(run);
       EXPECT_TRUE(fs::exists(p.Host("C:\\Quiet Dots\\Product\\readme.txt")));
       EXPECT_FALSE(fs::exists(p.Host("C:\\Quiet Dots\\Sub")));
       EXPECT_EQ(RegText(p.Key(), "InstallLocation"), "C:\\Quiet Dots\\Product");
       EXPECT_EQ(RegText(p.Key(), "UninstallString"), "\"C:\\Quiet Dots\\Product\\uninstall.exe\"");
       EXPECT_EQ(p.Drive({}, RegText(p.Key(), "QuietUninstallString")).exitCode, 0);
       EXPECT_FALSE(fs::exists(p.Host("C:\\Quiet Dots")));
     }},
    {"a_folder_too_long_for_the_files",
     [](Product& p) {
       // With "\\uninstall.exe" the longest path would pass the system's limit:
       // refused before anything is written, as /D= and on the destination page.
       const std::string folder = "C:\\" + std::string(243, 'L');
       DriverRun quiet = p.Setup("/S /D=" + folder);
       EXPECT_EQ(quiet.exitCode, 1639) << Transcript(quiet);
       EXPECT_EQ(Windows(quiet), Strings{}) << Transcript(quiet);
       DriverRun shown = p.Setup("", {"--next", "--next", "--type", "1018", folder, "--next", "--answer", "OK", "--look",
                                      "--cancel", "--answer", "Yes"});
       ASSERT_EQ(shown.boxes.size(), 2u) << Transcript(shown);
       EXPECT_EQ(shown.boxes[0].text, "The folder " + folder +
                                          " is too long for the files of Talvorn Quiet a_folder_too_long_for_the_files. "
                                          "Choose a shorter one.");
       const std::vector<Page> pages = Pages(shown);
       ASSERT_GE(pages.size(), 3u) << Transcript(shown);
       EXPECT_EQ(ControlText(pages.back(), "1018"), folder) << "the destination page again";
       EXPECT_EQ(shown.exitCode, 1602) << Transcript(shown);
       NothingInstalled(p, folder);
       // One character shorter, the folder takes the product: its paths reach the limit.
       const std::string fits = "C:\\" + std::string(242, 'L');
       EXPECT_EQ(p.Setup("/S /D=" + fits).exitCode, 0);
       EXPECT_TRUE(fs::exists(p.Host(fits) + "/uninstall.exe"));
       EXPECT_EQ(p.Drive({}, RegText(p.Key(), "QuietUninstallString")).exitCode, 0);
     }},
    {"switches_after_the_folder",
     [](Product& p) {
       // /D= takes blanks, up to the switch that follows it; the log is written
       // where it was named, though the removal runs from another folder.
       const std::string folder = "C:\\Quiet Apps\\After Folder";
       fs::create_directories(p.Work() + "/logs");
       DriverRun run = p.Drive({"--cwd", WindowsPath(p.Work())},
                               "\"" + WindowsPath(p.Image()) + "\" /D=" + folder + " /S");
       EXPECT_EQ(run.exitCode, 0) << Transcript(run);
       EXPECT_EQ(Windows(run), Strings{}) << Transcript(run);
       EXPECT_TRUE(fs::exists(p.Host(folder) + "/readme.txt"));
       const std::string uninstaller = "\"" + folder + "\\uninstall.exe\"";
       // The uninstaller refuses what the setup refuses, wherever the quiet switch stands.
       for (const std::string& line : Strings{uninstaller + " hello /S", uninstaller + " /S hello"}) {
         DriverRun refused = p.Drive({}, line);
         EXPECT_EQ(refused.exitCode, 1639) << Transcript(refused);
         EXPECT_EQ(Windows(refused), Strings{}) << Transcript(refused);
         EXPECT_EQ(RegQuery(p.Key()).status, 0);
       }
       // Started in its own form, its copy removes with a log given relative to
       // where the uninstaller was started, and the folder of another form.
       DriverRun removal = p.Drive({"--cwd", WindowsPath(p.Work() + "/logs"), "--answer", "Yes"},
                                   uninstaller + " /LOG=removal.log /D=C:\\Else");
       EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
       EXPECT_NE(ReadText(p.Work() + "/logs/removal.log").find("Removing file"), std::string::npos)
           << Transcript(removal);
       EXPECT_NE(RegQuery(p.Key()).status, 0);
     }},
    {"one_language_offers_itself",
     [](Product&) {
       // An image without a list of languages: /LANG= of its one language is taken
       // (a deployment tool passes one always), another is refused.
       Product one("one_language", "1.0", false);
       DriverRun other = one.Setup("/S /LANG=7");
       EXPECT_EQ(other.exitCode, 1639) << Transcript(other);
       EXPECT_NE(RegQuery(one.Key()).status, 0);
       DriverRun taken = one.Setup("/S /LANG=9");
       EXPECT_EQ(taken.exitCode, 0) << Transcript(taken);
       DriverRun removal = one.Drive({}, RegText(one.Key(), "QuietUninstallString"));
       EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
       EXPECT_NE(RegQuery(one.Key()).status, 0);
     }},
    {"a_file_in_use_at_a_quiet_removal",
     [](Product& p) {
       const std::string folder = "C:\\Quiet Held";
       ASSERT_EQ(p.Setup("/S /D=" + folder).exitCode, 0);
       const std::string held = folder + "\\readme.txt";
       ASSERT_NE(HoldInBackground(held, p.Work() + "/holder.pid", 60000), "");
       DriverRun removal = p.Drive({}, RegText(p.Key(), "QuietUninstallString"));
       EXPECT_EQ(removal.exitCode, 3010) << Transcript(removal);
       EXPECT_EQ(Windows(removal), Strings{}) << Transcript(removal);
       const std::string sessionManager = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
       CommandRun pending = RegQuery(sessionManager, "PendingFileRenameOperations");
       EXPECT_NE(pending.output.find(held), std::string::npos) << pending.output;
       RunCommand(ShellQuote(RequiredFile("WINE_RUN")) + " reg delete " + ShellQuote(sessionManager) +
                  " /v PendingFileRenameOperations /f");
       EXPECT_NE(RegQuery(p.Key()).status, 0);
     }},
    {"read_only_files_at_a_quiet_removal",
     [](Product& p) {
       const std::string folder = "C:\\Quiet Read Only";
       ASSERT_EQ(p.Setup("/S /D=" + folder).exitCode, 0);
       // Every file of the product made read-only, the uninstaller among them.
       int files = 0;
       for (const auto& e : fs::recursive_directory_iterator(p.Host(folder))) {
         if (!e.is_regular_file()) continue;
         fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         files++;
       }
       ASSERT_GE(files, 3);  // the text file, the uninstaller and its log
       DriverRun removal = p.Drive({}, RegText(p.Key(), "QuietUninstallString") + " " + p.LogSwitch());
       EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
       EXPECT_TRUE(Vanishes(p.Host(folder))) << "the batch removes the uninstaller, read-only as it was";
       EXPECT_NE(RegQuery(p.Key()).status, 0);
       const std::string log = ReadText(p.Log());
       EXPECT_NE(log.find("Removing file: " + folder + "\\readme.txt"), std::string::npos) << log;
     }},
    {"a_file_that_cannot_go_even_at_the_restart",
     [](Product& p) {
       const std::string folder = "C:\\Quiet Stuck";
       ASSERT_EQ(p.Setup("/S /D=" + folder).exitCode, 0);
       const std::string held = folder + "\\readme.txt";
       ASSERT_NE(HoldInBackground(held, p.Work() + "/holder.pid", 60000), "");
       // A list of restart removals that is not a list: the system takes no more.
       const std::string wine = ShellQuote(RequiredFile("WINE_RUN"));
       const std::string sessionManager = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
       RunCommand(wine + " reg add " + ShellQuote(sessionManager) + " /v PendingFileRenameOperations /t REG_DWORD /d 1 /f");
       DriverRun removal = p.Drive({}, RegText(p.Key(), "QuietUninstallString") + " " + p.LogSwitch());
       RunCommand(wine + " reg delete " + ShellQuote(sessionManager) + " /v PendingFileRenameOperations /f");
       EXPECT_EQ(removal.exitCode, 1603) << Transcript(removal);
       EXPECT_EQ(Windows(removal), Strings{}) << Transcript(removal);
       // The product stays listed, and its uninstaller's batch ends all the same.
       EXPECT_EQ(RegText(p.Key(), "DisplayName"), "Talvorn Quiet a_file_that_cannot_go_even_at_the_restart");
       EXPECT_TRUE(Vanishes(p.Host(folder) + "/uninstall.exe"));
       const std::string log = ReadText(p.Log());
       EXPECT_NE(log.find("Could not remove " + held), std::string::npos) << log;
       EXPECT_EQ(log.find("Removing file: " + held), std::string::npos) << log;
       EXPECT_NE(log.find("Exit code 1603"), std::string::npos) << log;
       RunCommand(wine + " reg delete " + ShellQuote(p.Key()) + " /f");
     }},
    {"a_removal_while_a_setup_of_the_product_runs",
     [](Product& p) {
       const std::string folder = "C:\\Quiet Meanwhile";
       ASSERT_EQ(p.Setup("/S /D=" + folder).exitCode, 0);
       const std::string key = p.Key().substr(p.Key().rfind('\\') + 1);
       // Held for 30 s, far longer than the removal takes to be refused.
       ASSERT_NE(HoldInBackground(WindowsPath(p.Work() + "/held.txt"), p.Work() + "/holder.pid", 30000,
                                  "Global\\Talvorn setup " + key),
                 "");
       const std::string command = RegText(p.Key(), "QuietUninstallString") + " " + p.LogSwitch();
       DriverRun refused = p.Drive({}, command);
       EXPECT_EQ(refused.exitCode, 1618) << Transcript(refused);
       EXPECT_EQ(Windows(refused), Strings{}) << Transcript(refused);
       EXPECT_TRUE(fs::exists(p.Host(folder) + "/readme.txt"));
       EXPECT_EQ(RegQuery(p.Key()).status, 0);
       const std::string log = ReadText(p.Log());
       EXPECT_NE(log.find("Setup or removal of Talvorn Quiet a_removal_while_a_setup_of_the_product_runs is already "
                          "running."),
                 std::string::npos)
           << log;
       // Once that run has ended the removal goes ahead.
       int code = 1618;
       for (int i = 0; i < 60 && code == 1618; i++) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1000));
         code = p.Drive({}, command).exitCode.value_or(-1);
       }
       EXPECT_EQ(code, 0) << "the removal was still refused 60 s on: the holder's mutex did not go";
       EXPECT_TRUE(Vanishes(p.Host(folder)));
       EXPECT_NE(RegQuery(p.Key()).status, 0);
     }},
    {"a_relative_log_at_a_removal_through_its_copy",
     [](Product& p) {
       const std::string folder = "C:\\Quiet Relative";
       ASSERT_EQ(p.Setup("/S /D=" + folder).exitCode, 0);
       // Named from the folder the removal starts in, this test's own; the copy
       // that removes runs in the temporary folder.
       const std::string name = "unattended-relative-removal.log";
       fs::remove(name);
       DriverRun removal = p.Drive({"--answer", "Yes"}, RegText(p.Key(), "UninstallString") + " /LOG=" + name);
       EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
       EXPECT_TRUE(Vanishes(p.Host(folder)));
       const std::string log = ReadText(name);
       EXPECT_NE(log.find("Removing file: " + folder + "\\readme.txt"), std::string::npos) << log;
       EXPECT_NE(log.find("Exit code 0"), std::string::npos) << log;
       EXPECT_FALSE(fs::exists(p.Host("C:\\unattended temp a_relative_log_at_a_removal_through_its_copy") + "/" + name));
       fs::remove(name);
     }},
};

class ExitCode : public ::testing::TestWithParam<Row> {};

TEST_P(ExitCode, TellsWhatHappened) {
  Product product(GetParam().name);
  GetParam().run(product);
}

INSTANTIATE_TEST_SUITE_P(Unattended, ExitCode, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Libraries planted under the names of those the program loads, beside the setup,
// beside the installed uninstaller and in the temporary folder its copy runs from,
// with Wine told to prefer them to its own: none is ever loaded, and the product
// installs and goes as ever.  (The version library is left out here: Wine's own
// user32 imports it, so Wine itself would load one planted; that the program does
// not import it is the import test's to show.)
TEST(Unattended, NoLibraryIsTakenFromBesideTheProgram) {
  Product product("planted");
  const std::string folder = "C:\\Planted Place", temp = "C:\\Planted Temp";
  const Strings libraries = {"riched32.dll", "comctl32.dll"};
  const std::pair<std::string, std::string> prefer = {"WINEDLLOVERRIDES", "riched32,comctl32=n,b"};
  const Strings places = {product.Work(), product.Host(folder), product.Host(temp)};
  for (const std::string& place : places) fs::create_directories(place);
  const auto plant = [&] {
    for (const std::string& place : places)
      for (const std::string& name : libraries)
        fs::copy_file(PLANTED_DLL, place + "/" + name, fs::copy_options::overwrite_existing);
  };
  const auto marks = [&] {
    Strings found;
    for (const std::string& place : places)
      for (const std::string& name : libraries)
        if (fs::exists(place + "/" + name + ".loaded")) found.push_back(place + "/" + name);
    return found;
  };
  const Strings inTemp = {"--set", "TMP", temp, "--set", "TEMP", temp};
  for (const char* removal : {"quiet", "interactive"}) {
    SCOPED_TRACE(removal);
    plant();
    Strings steps = inTemp;
    steps.insert(steps.end(), {"--timeout", "600000", "--follow", "--command",
                               "\"" + WindowsPath(product.Image()) + "\" /S /D=" + folder});
    DriverRun install = RunDriver(steps, {prefer});
    EXPECT_EQ(install.exitCode, 0) << Transcript(install);
    plant();
    steps = inTemp;
    steps.insert(steps.end(), {"--timeout", "600000", "--follow"});
    if (std::string(removal) == "interactive") steps.insert(steps.end(), {"--answer", "Yes"});
    const std::string key = std::string(removal) == "quiet" ? "QuietUninstallString" : "UninstallString";
    steps.insert(steps.end(), {"--command", RegText(product.Key(), key)});
    DriverRun run = RunDriver(steps, {prefer});
    EXPECT_EQ(run.exitCode, 0) << Transcript(run);
    EXPECT_NE(RegQuery(product.Key()).status, 0);
    EXPECT_TRUE(Vanishes(product.Host(folder) + "/readme.txt"));
    EXPECT_EQ(marks(), Strings{});
  }
  for (const std::string& place : {product.Host(folder), product.Host(temp)}) fs::remove_all(place);
}

// Every run keeps its files in a folder of its own that it makes in the temporary
// folder under a name no one can foresee, and removes when done: files planted
// under every name earlier versions used there are neither run, nor read, nor
// replaced, nor deleted, and no folder of a run is left.
TEST(Unattended, NothingPlantedInTheTemporaryFolderIsRunOrDeleted) {
  Product product("temp");
  const std::string temp = "C:\\unattended temp temp", ran = product.Host(temp) + "/planted.ran";
  fs::remove_all(product.Host(temp));
  fs::create_directories(product.Host(temp));
  // A batch that leaves a mark when run; the others hold a text a run would replace
  // or could not start.
  const std::map<std::string, std::string> planted = {
      {"delself.bat", "@echo off\necho ran > \"" + temp + "\\planted.ran\"\n"},
      {"uninstall.exe", "planted"},
      {"uninstall-7ffffff0.log", "planted"},
      {"uninstall-7ffffff0.exe", "planted"},
      {"uninstall.log", "planted"}};
  for (const auto& [name, text] : planted) std::ofstream(product.Host(temp) + "/" + name) << text;
  const auto runFolders = [&] {
    Strings found;
    for (const auto& e : fs::directory_iterator(product.Host(temp)))
      if (e.is_directory()) found.push_back(e.path().filename());
    return found;
  };
  DriverRun install = product.Setup("/S");
  EXPECT_EQ(install.exitCode, 0) << Transcript(install);
  const std::string folder = RegText(product.Key(), "InstallLocation");
  ASSERT_NE(folder, "");
  // The interactive removal: its first stage copies it into a folder of its own,
  // from which the copy removes the product and then itself.
  DriverRun removal = product.Drive({"--answer", "Yes"}, RegText(product.Key(), "UninstallString"));
  EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
  EXPECT_NE(RegQuery(product.Key()).status, 0);
  EXPECT_TRUE(Vanishes(product.Host(folder)));
  for (int i = 0; i < 300 && !runFolders().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(runFolders(), Strings{});
  for (const auto& [name, text] : planted) EXPECT_EQ(ReadText(product.Host(temp) + "/" + name), text) << name;
  EXPECT_FALSE(fs::exists(ran));
}

// Version 2 installed silently over version 1 in a folder of the user's choice:
// it goes into that folder, and the list holds one entry, of version 2.
TEST(Unattended, ASecondVersionReplacesTheFirstInItsFolder) {
  Product first("upgrade", "1.0"), second("upgrade", "2.0");
  const std::string folder = "C:\\Chosen Place\\Upgrade";
  ASSERT_EQ(first.Setup("/S /D=" + folder).exitCode, 0);
  DriverRun run = second.Setup("/S");
  EXPECT_EQ(run.exitCode, 0) << Transcript(run);
  EXPECT_EQ(ReadText(second.Host(folder) + "/readme.txt"), "version 2.0\n");
  EXPECT_FALSE(fs::exists(second.Host("C:\\Program Files\\Talvorn Quiet upgrade")));
  EXPECT_EQ(RegText(second.Key(), "DisplayVersion"), "2.0");
  EXPECT_EQ(RegText(second.Key(), "InstallLocation"), folder);
  CommandRun keys = RegQuery(kList);
  size_t entries = 0;
  for (size_t at = 0; (at = keys.output.find("TalvornQuietupgrade", at)) != std::string::npos; at++) entries++;
  EXPECT_EQ(entries, 1u) << keys.output;
  DriverRun removal = second.Drive({}, RegText(second.Key(), "QuietUninstallString"));
  EXPECT_EQ(removal.exitCode, 0) << Transcript(removal);
  EXPECT_TRUE(Vanishes(second.Host("C:\\Chosen Place")));
}

}  // namespace
}  // namespace e2e
