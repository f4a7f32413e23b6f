// The wizard end to end: a setup image made from a manifest, run under Wine and
// driven page by page as a person would, then the prefix looked at from outside:
// where the files and shortcuts landed, which page lists ran, what the finish
// page opened.  Every run keeps its screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

Strings Lines(const std::string& text) {
  Strings out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// What one control of a reported page shows.
struct Control {
  std::string cls, state, text;
};

// The controls of a page by owner ("page" or "frame") and id.
std::map<std::string, Control> Controls(const Page& page) {
  std::map<std::string, Control> out;
  for (const Strings& f : page.lines)
    if (f.size() >= 6 && f[0] == "control") out[f[1] + " " + f[2]] = {f[3], f[4], f[5]};
  return out;
}

// The frame's window style when the page was reported.
unsigned long Style(const Page& page) {
  for (const Strings& f : page.lines)
    if (f.size() == 2 && f[0] == "style") return std::stoul(f[1], nullptr, 16);
  return 0;
}
const unsigned long kMinimizeBox = 0x00020000;  // WS_MINIMIZEBOX

bool Has(const std::string& state, const std::string& word) {
  return (" " + state + " ").find(" " + word + " ") != std::string::npos;
}

// One product built from the wizard fixture and run through the driver.
class WizardRun {
 public:
  struct Options {
    bool compact = false, autodetect = false, background = false, restart = false;
    std::string pages;   // replaces the fixture's page list when set
    size_t bigFile = 0;     // bytes of an extra incompressible file
    size_t smallFiles = 0;  // small files in a folder after it
    std::string extra;      // added to the end of the manifest
    std::string launch;     // a program installed as tool.exe and launched at the end, in place of launch.bat
  };

  WizardRun(const std::string& name, const Options& o) : name_(name) {
    work_ = FreshWorkDir("wizard." + name);
    prefix_ = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
    product_ = "Talvorn Wizard " + name;
    // The product's files: a readme and two batch files that leave a mark when
    // the finish page opens them.
    const std::string files = work_ + "/files";
    fs::create_directories(files);
    std::ofstream(files + "/readme.txt") << "Read me.\r\n";
    std::ofstream(files + "/readme.bat") << "@echo readme> \"%~dp0readme-opened.txt\"\r\n";
    std::ofstream(files + "/launch.bat") << "@echo launch> \"%~dp0launched.txt\"\r\n";
    if (!o.launch.empty()) fs::copy_file(o.launch, files + "/tool.exe");
    if (o.bigFile) {
      std::mt19937 random(7);
      std::vector<char> bytes(o.bigFile);
      for (char& b : bytes) b = (char)random();
      std::ofstream(files + "/big.bin", std::ios::binary).write(bytes.data(), bytes.size());
    }
    if (o.smallFiles) fs::create_directories(files + "/many");
    for (size_t i = 0; i < o.smallFiles; i++) std::ofstream(files + "/many/" + std::to_string(i) + ".txt") << i;
    std::string manifest = ReadText(WIZARD_MANIFEST);
    manifest = Replace(manifest, "@COMPACT@", o.compact ? "true" : "false");
    manifest = Replace(manifest, "@AUTODETECT@", o.autodetect ? "true" : "false");
    manifest = Replace(manifest, "@FILES@", Replace(files, "\\", "\\\\"));
    manifest = Replace(manifest, "Talvorn Wizard Test\"", product_ + "\"");
    manifest = Replace(manifest, "TalvornWizardTest", "TalvornWizard" + name);
    if (!o.launch.empty()) manifest = Replace(manifest, "launch.bat", "tool.exe");
    if (o.restart) manifest = Replace(manifest, "uninstaller = true", "uninstaller = true\nrestart = true");
    if (!o.pages.empty()) {
      const size_t from = manifest.find("pages = ["), to = manifest.find(']', from);
      manifest.replace(from, to - from + 1, "pages = " + o.pages);
    }
    if (o.background) manifest += "\n[colours]\ntop = \"#0000FF\"\nbottom = \"#000000\"\n";
    manifest += o.extra;
    // Each page's list records the page's number when it runs.
    record_ = work_ + "/record.txt";
    for (int moment = 1; moment <= 12; moment++)
      manifest += "\n[[library-call]]\nlibrary = \"" + Replace(WindowsPath(CALLS_DLL), "\\", "\\\\") +
                  "\"\nfunction = \"Append\"\narg1 = \"" + Replace(WindowsPath(record_), "\\", "\\\\") +
                  "\"\narg2 = \"" + std::to_string(moment - 1) + "\"\nwhen = " + std::to_string(moment) + "\n";
    std::ofstream(work_ + "/setup.toml") << manifest;
    image_ = work_ + "/setup.exe";
    CommandRun pack = PackImage(work_ + "/setup.toml", image_);
    EXPECT_EQ(pack.status, 0) << pack.output;
    installPath_ = prefix_ + "/drive_c/Program Files/" + product_;
  }

  // Runs the image under the driver with these steps; the screenshots go to a
  // folder of their own that the build keeps.
  DriverRun Run(const Strings& steps, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string shots = Screenshots();
    fs::remove_all(shots);
    fs::create_directories(shots);
    // A temporary folder of its own: installations that run side by side in the
    // prefix would share the uninstaller's and the log's names in the user's.
    fs::create_directories(prefix_ + "/drive_c/temp-wizard-" + name_);
    const std::string temp = "C:\\temp-wizard-" + name_;
    Strings args = {"--timeout", "900000", "--screenshots", WindowsPath(shots),
                    "--set", "TMP", temp, "--set", "TEMP", temp};
    args.insert(args.end(), steps.begin(), steps.end());
    args.push_back("--");
    args.push_back(WindowsPath(image_));
    return RunDriver(args, env);
  }

  Strings Ran() const { return Lines(ReadText(record_)); }
  std::string Screenshots() const { return std::string(E2E_WORK_DIR) + "/screenshots/" + name_; }
  std::string InstallPath() const { return installPath_; }
  std::string Prefix() const { return prefix_; }
  std::string Product() const { return product_; }

  // Waits a little for a file that a program started at the end writes.
  static bool Appears(const std::string& path) {
    for (int i = 0; i < 120 && !fs::exists(path); i++) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return fs::exists(path);
  }

 private:
  std::string name_, work_, prefix_, product_, record_, image_, installPath_;
};

// The Programs folder of the prefix's user.
std::string ProgramsFolder(const std::string& prefix) {
  for (const auto& user : fs::directory_iterator(prefix + "/drive_c/users")) {
    const fs::path programs = user.path() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
    if (fs::exists(programs)) return programs.string();
  }
  return "";
}

TEST(Wizard, ALargeInstallationGoesPageByPageWhereTheUserSaid) {
  WizardRun product("large", {});
  const std::string dest = "C:\\Wizard Large Dest";
  DriverRun run = product.Run(Installing({"--next",                                   // language
                                          "--next",                                   // welcome
                                          "--next",                                   // licence
                                          "--type", "1018", dest, "--next",          // destination
                                          "--type", "1018", "Wizard Large Group", "--next"},  // start menu
                                         {"--cancel"}));                              // finish
  ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
  std::vector<Page> pages = Pages(run);
  Strings captions;
  for (const Page& p : pages) captions.push_back(p.caption);
  ASSERT_EQ(pages.size(), 8u) << Transcript(run);
  EXPECT_EQ(captions[0], "Wizard Test: Language");
  EXPECT_EQ(captions[1], "Wizard Test Setup");
  EXPECT_EQ(captions[4], "");  // no caption text for the start-menu page
  // A frame of its own on the desktop can be minimised.
  for (const Page& page : pages) EXPECT_TRUE(Style(page) & kMinimizeBox) << page.caption;
  // The first page has no Back; from the installing page on neither Back nor Next.
  EXPECT_TRUE(Has(Controls(pages[0])["frame 1010"].state, "hidden"));
  EXPECT_TRUE(Has(Controls(pages[1])["frame 1010"].state, "visible"));
  for (int i : {6, 7}) {
    EXPECT_TRUE(Has(Controls(pages[i])["frame 1010"].state, "hidden")) << i;
    EXPECT_TRUE(Has(Controls(pages[i])["frame 1011"].state, "hidden")) << i;
  }
  // The licence page shows the manifest's licence; the finish page offers the
  // readme and the program, both ticked.
  EXPECT_EQ(Controls(pages[2])["page 1017"].text, "The licence of the wizard test.");
  auto finish = Controls(pages[7]);
  EXPECT_TRUE(Has(finish["page 1005"].state, "checked")) << finish["page 1005"].state;
  EXPECT_TRUE(Has(finish["page 1004"].state, "checked")) << finish["page 1004"].state;
  EXPECT_TRUE(Has(finish["page 1006"].state, "hidden"));

  // Each page's list ran once, in the order of the pages left and passed over.
  EXPECT_EQ(product.Ran(), (Strings{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
  const std::string installed = product.Prefix() + "/drive_c/Wizard Large Dest";
  EXPECT_TRUE(fs::exists(installed + "/readme.txt"));
  EXPECT_TRUE(fs::exists(installed + "/uninstall.exe"));
  EXPECT_FALSE(fs::exists(product.InstallPath()));
  const std::string programs = ProgramsFolder(product.Prefix());
  EXPECT_TRUE(fs::exists(programs + "/Wizard Large Group/Readme.lnk")) << programs;
  EXPECT_TRUE(WizardRun::Appears(installed + "/readme-opened.txt"));
  EXPECT_TRUE(WizardRun::Appears(installed + "/launched.txt"));
  fs::remove_all(installed);
  fs::remove_all(programs + "/Wizard Large Group");
}



// The compact style over the full-screen gradient, every page on record.
TEST(Wizard, TheCompactStyleOverTheBackgroundGradient) {
  WizardRun::Options options;
  options.compact = options.background = true;
  WizardRun product("compact-background", options);
  // The run follows what the finish page starts, which writes into the folder removed below.
  DriverRun run = product.Run(Installing({"--follow", "--next", "--next", "--next", "--next", "--next"}, {"--cancel"}));
  ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
  std::vector<Page> pages = Pages(run);
  ASSERT_EQ(pages.size(), 8u) << Transcript(run);
  // Over the background the frame cannot be minimised.
  for (const Page& page : pages) EXPECT_FALSE(Style(page) & kMinimizeBox) << page.caption;
  // The compact start-menu page has one combo box for the name and the list.
  auto startMenu = Controls(pages[4]);
  EXPECT_EQ(startMenu["page 1021"].cls, "ComboBox");
  EXPECT_EQ(startMenu["page 1021"].text, product.Product());
  EXPECT_EQ(startMenu.count("page 1019"), 0u);
  // The background: blue at the top fading to black at the bottom of the screen,
  // looked at left of the wizard and inside the window's borders (which nobody
  // draws on a desktop without a window manager).
  const std::string shots = std::string(E2E_WORK_DIR) + "/screenshots/compact-background";
  Picture screen = ReadPicture(shots + "/001-page.png");
  ASSERT_GT(screen.width, 0) << screen.problem;
  ASSERT_GT(screen.height, 100) << shots;
  const int x = 20;
  EXPECT_LE(screen.Pixel(x, screen.height - 8), 0x000008u);
  EXPECT_EQ(screen.Pixel(x, screen.height / 2) & 0xFFFF00, 0u);
  const unsigned top = screen.Pixel(x, 40) & 0xFF, middle = screen.Pixel(x, screen.height / 2) & 0xFF;
  EXPECT_GT(top, 200u);
  EXPECT_GT(middle, 64u);
  EXPECT_LT(middle, 192u);
  EXPECT_TRUE(fs::exists(product.InstallPath() + "/uninstall.exe"));
  fs::remove_all(product.InstallPath());
}

// The driver's measurement, made inside the program with the controls' own fonts:
// a welcome title too long for its lines is found, with how far it reaches past
// them, and no text that fits is.
TEST(Wizard, MeasuringFindsTheTextThatDoesNotFit) {
  WizardRun::Options options;
  // Line breaks of its own too, which the report gives back as they are: three
  // lines, where the title has room for two in any font.
  const std::string title =
      "Welcome to a setup whose title is far too long\nto be read whole on the lines of its page,\nwhatever its font";
  options.extra = "\n[[text]]\nlanguage = 9\ntarget = \"welcome\"\nindex = \"title\"\ntext = \"" +
                  Replace(title, "\n", "\\n") + "\"\n";
  WizardRun product("measure", options);
  DriverRun run = product.Run({"--measure", "--next", "--measure", "--cancel", "--answer", "Yes"});
  EXPECT_EQ(run.exitCode, 1602) << Transcript(run);
  std::vector<Strings> overflows;
  int measured = 0, pages = 0;
  for (const std::string& line : run.lines) {
    const Strings f = SplitTabs(line);
    if (f[0] == "overflow") overflows.push_back(f);
    if (f[0] == "measured" && f.size() == 2) {
      pages++;
      measured += std::stoi(f[1]);
    }
  }
  EXPECT_EQ(pages, 2) << Transcript(run);
  EXPECT_GT(measured, 10) << "the language page's and the welcome page's texts, buttons and rows";
  ASSERT_EQ(overflows.size(), 1u) << Transcript(run);
  EXPECT_EQ(overflows[0], (Strings{"overflow", "1001", "Static", overflows[0][3], overflows[0][4], title}));
  EXPECT_GT(std::stoi(overflows[0][3]), 0);
  // The title's rectangle within the frame window: below its caption, left of
  // the banner (it is 250 x 26 dialog units at 7, 6 in the page).
  int left = 0, top = 0, right = 0, bottom = 0;
  ASSERT_EQ(std::sscanf(overflows[0][4].c_str(), "%d,%d,%d,%d", &left, &top, &right, &bottom), 4);
  EXPECT_TRUE(left > 0 && left < 30 && top > 15 && top < 60 && right - left > 300 && bottom - top > 30)
      << overflows[0][4];
}

// The user picks German on the language page: the page, its frame and the
// pages after it speak German at once.
TEST(Wizard, ChoosingALanguageRewritesTheWizard) {
  WizardRun product("language", {});
  DriverRun run =
      product.Run({"--pick", "1021", "German", "--look", "--next", "--back", "--cancel", "--answer", "Yes"});
  ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
  std::vector<Page> pages = Pages(run);
  ASSERT_EQ(pages.size(), 4u) << Transcript(run);
  EXPECT_EQ(pages[0].caption, "Wizard Test: Language");
  EXPECT_EQ(Controls(pages[0])["frame 1011"].text, "Next >");
  // The same page, looked at again right after the choice.
  for (int i : {1, 3}) {
    EXPECT_EQ(pages[i].caption, "Wizard Test: Sprache") << i;
    EXPECT_EQ(Controls(pages[i])["page 1001"].text, "Sprache") << i;
    EXPECT_EQ(Controls(pages[i])["frame 1011"].text, "&Weiter >") << i;
    EXPECT_EQ(Controls(pages[i])["frame 1012"].text, "Abbrechen") << i;
    // The language names stay in English; German is the chosen row.
    EXPECT_EQ(Controls(pages[i])["page 1021"].text, "German") << i;
  }
  EXPECT_EQ(pages[2].caption, "Wizard Test Installation");
  EXPECT_EQ(Controls(pages[2])["frame 1011"].text, "&Weiter >");
  EXPECT_FALSE(fs::exists(product.InstallPath()));
}

// Autodetection: a German user gets the German texts from the start.
TEST(Wizard, AutodetectionChoosesTheUsersLanguage) {
  WizardRun::Options options;
  options.autodetect = true;
  WizardRun product("autodetect", options);
  // The system's own buttons speak the user's language too.
  DriverRun run = product.Run({"--cancel", "--answer", "Ja"}, {{"LC_ALL", "de_DE.UTF-8"}});
  ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
  std::vector<Page> pages = Pages(run);
  ASSERT_EQ(pages.size(), 1u) << Transcript(run);
  EXPECT_EQ(pages[0].caption, "Wizard Test: Sprache");
  EXPECT_EQ(Controls(pages[0])["page 1021"].text, "German");
}

// Back and Next pass over the disabled pages; Cancel asks before the
// installation, and only Yes ends the wizard, running no list.
TEST(Wizard, BackNextAndCancelBeforeTheInstallation) {
  WizardRun::Options options;
  options.pages = R"(["welcome", "licence", "destination", "ready", "installing"])";
  WizardRun product("navigation", options);
  DriverRun run = product.Run({"--next", "--next", "--back", "--cancel", "--answer", "No", "--back", "--cancel",
                               "--answer", "Yes"});
  ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
  Strings shown;
  for (const Page& p : Pages(run)) shown.push_back(Controls(p)["page 1001"].text);
  EXPECT_EQ(shown, (Strings{"Welcome to %PRODUCT% setup program", "License agreement", "Select destination directory",
                            "License agreement", "Welcome to %PRODUCT% setup program"}))
      << Transcript(run);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_EQ(run.boxes[0].caption, "Vorlandexis");
  EXPECT_NE(run.boxes[0].text.find("Are you sure you want to cancel Setup?"), std::string::npos);
  // Leaving welcome ran 1 (page 0 lies before the first page and is never left);
  // the licence ran 2 to 5; Back ran nothing, nor did the cancel.
  EXPECT_EQ(product.Ran(), (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_FALSE(fs::exists(product.InstallPath()));
}

// Cancel while the files are being written: No lets the installation finish,
// Yes undoes everything written so far.  The installation is held halfway
// through its small files, Cancel pressed there, and let go on to its next pause
// point while the question is open.
TEST(Wizard, CancelDuringTheInstallation) {
  for (const char* answer : {"No", "Yes"}) {
    SCOPED_TRACE(answer);
    WizardRun::Options options;
    options.pages = R"(["ready", "installing", "finish"])";
    options.bigFile = 1u << 20;
    options.smallFiles = 20;
    WizardRun product(std::string("cancel-") + answer, options);
    Strings steps = {"--hold-at", "\\many\\10.txt", "--next", "--cancel", "--release", "--answer", answer};
    if (std::string(answer) == "No") steps.insert(steps.end(), {"--wait", "--cancel"});
    DriverRun run = product.Run(steps);
    ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
    ASSERT_EQ(run.boxes.size(), 1u) << Transcript(run);
    const std::vector<Page> pages = Pages(run);
    ASSERT_GE(pages.size(), 2u) << Transcript(run);
    EXPECT_EQ(Controls(pages[1])["page 1023"].cls, "msctls_progress32") << "the box came over the installing page";
    if (std::string(answer) == "No") {
      ASSERT_EQ(pages.size(), 3u) << Transcript(run);
      EXPECT_TRUE(fs::exists(product.InstallPath() + "/big.bin"));
      EXPECT_TRUE(fs::exists(product.InstallPath() + "/many/19.txt"));
      EXPECT_TRUE(fs::exists(product.InstallPath() + "/uninstall.log"));
      // The finish page opened the readme and the program, which write into the
      // folder: it goes once they have.
      EXPECT_TRUE(WizardRun::Appears(product.InstallPath() + "/readme-opened.txt"));
      EXPECT_TRUE(WizardRun::Appears(product.InstallPath() + "/launched.txt"));
      fs::remove_all(product.InstallPath());
    } else {
      EXPECT_EQ(pages.size(), 2u) << Transcript(run);
      EXPECT_FALSE(fs::exists(product.InstallPath())) << "left behind";
      // Nothing is opened after a cancelled installation.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      EXPECT_FALSE(fs::exists(product.InstallPath() + "/launched.txt"));
    }
  }
}

// Whether the run started Wine's session end (the driver follows the setup
// program's processes): under Wine, a restart is wineboot ending the prefix's
// session.
bool Restarted(const DriverRun& run) {
  return std::find(run.lines.begin(), run.lines.end(), "process\twineboot.exe") != run.lines.end();
}

// A restart is needed and the finish page is off: the question comes after the
// wizard, and No opens nothing.
TEST(Wizard, ARestartQuestionAfterTheWizardAnsweredNoOpensNothing) {
  WizardRun::Options options;
  options.restart = true;
  options.pages = R"(["ready", "installing"])";
  WizardRun product("restart-no", options);
  DriverRun run = product.Run({"--follow", "--hold", "--next", "--release", "--answer", "No"});
  ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
  ASSERT_EQ(run.boxes.size(), 1u) << Transcript(run);
  EXPECT_EQ(run.boxes[0].caption, "Vorlandexis");
  EXPECT_NE(run.boxes[0].text.find("Restart system now?"), std::string::npos) << run.boxes[0].text;
  EXPECT_TRUE(fs::exists(product.InstallPath() + "/readme.txt"));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(product.InstallPath() + "/readme-opened.txt"));
  EXPECT_FALSE(fs::exists(product.InstallPath() + "/launched.txt"));
  EXPECT_FALSE(Restarted(run)) << Transcript(run);
  fs::remove_all(product.InstallPath());
  fs::remove_all(ProgramsFolder(product.Prefix()) + "/" + product.Product());
}

// A restart is needed and the finish page is on: its ticked box is the answer,
// and the end of the run restarts without a question.  Wine then asks its
// programs to end; the keep-alive program of the test prefix never answers,
// and the box that says so is answered with its default, Cancel, which keeps
// the prefix for the tests that follow.  Every program of the prefix is asked,
// so this runs alone (a suite of its own).
TEST(Restart, TheFinishPagesTickedRestartBoxRestartsWithoutAQuestion) {
  WizardRun::Options options;
  options.restart = true;
  options.pages = R"(["ready", "installing", "finish"])";
  WizardRun product("restart-finish", options);
  DriverRun run = product.Run(Installing({"--follow"}, {"--cancel"}));
  ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
  for (const Box& box : run.boxes) EXPECT_NE(box.caption, "Vorlandexis") << "the setup program asked: " << box.text;
  std::vector<Page> pages = Pages(run);
  ASSERT_EQ(pages.size(), 3u) << Transcript(run);
  auto finish = Controls(pages[2]);
  EXPECT_TRUE(Has(finish["page 1006"].state, "visible")) << finish["page 1006"].state;
  EXPECT_TRUE(Has(finish["page 1006"].state, "checked")) << finish["page 1006"].state;
  EXPECT_TRUE(Has(finish["page 1005"].state, "hidden"));
  EXPECT_TRUE(Restarted(run)) << Transcript(run);
  fs::remove_all(product.InstallPath());
  fs::remove_all(ProgramsFolder(product.Prefix()) + "/" + product.Product());
}

// The program launched at the end runs as the user of the desktop, not with the
// setup's rights: it is started with the token of the desktop's process (here a
// stand-in of the tests' own, as Wine has none, nor rights to drop).  What shows
// that it was: its start-up information, which the setup leaves empty, where the
// shell, through which it is opened otherwise, says how to show its window.
TEST(Wizard, TheProgramLaunchedAtTheEndRunsAsTheUserOfTheDesktop) {
  const std::string ready = FreshWorkDir("wizard.desktop-stand-in") + "/ready";
  RunCommand("(" + ShellQuote(RequiredFile("WINE_RUN")) + " " + ShellQuote(DESKTOP_EXE) + " " +
             ShellQuote(WindowsPath(ready)) + " 300000 >/dev/null 2>&1 &)");
  for (int i = 0; i < 600 && !fs::exists(ready); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(ready)) << "the desktop's stand-in did not start within 60 s";
  WizardRun::Options options;
  options.pages = R"(["ready", "installing", "finish"])";
  options.launch = RECORD_RUN_EXE;
  WizardRun product("desktop-user", options);
  DriverRun run = product.Run(Installing({"--follow"}, {"--cancel"}));
  fs::remove(ready);  // the stand-in ends
  ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
  EXPECT_NE(Transcript(run).find("process\ttool.exe"), std::string::npos) << Transcript(run);
  // In the installation folder, with no flags of the shell's.
  EXPECT_EQ(ReadText(product.InstallPath() + "/tool.exe.log"),
            "started\t0\tC:\\Program Files\\" + product.Product() + "\n");
  fs::remove_all(product.InstallPath());
  fs::remove_all(ProgramsFolder(product.Prefix()) + "/" + product.Product());
}

// The display's DPI as Wine reads it for each program it starts, from the
// user's "LogPixels"; while one lives the other suites must not run (CTest runs
// this suite alone), and the prefix gets back what it had.
class DisplayDpi {
 public:
  DisplayDpi() {
    const std::string out = Reg("query", "").output;
    const size_t at = out.find("0x");
    if (out.find("REG_DWORD") != std::string::npos && at != std::string::npos)
      had_ = std::stoi(out.substr(at), nullptr, 16);
  }
  ~DisplayDpi() {
    if (had_) Set(had_);
    else Reg("delete", " /f");
  }
  bool Set(int dpi) { return Reg("add", " /t REG_DWORD /d " + std::to_string(dpi) + " /f").status == 0; }

 private:
  static CommandRun Reg(const std::string& verb, const std::string& rest) {
    return RunCommand(ShellQuote(RequiredFile("WINE_RUN")) + " reg " + verb +
                      " \"HKCU\\Control Panel\\Desktop\" /v LogPixels" + rest + " 2>&1");
  }
  int had_ = 0;  // none
};

// The longest run of one colour along a row of the screen.
int LongestRun(const Picture& screen, unsigned colour) {
  int longest = 0;
  for (int y = 0; y < screen.height; y++)
    for (int x = 0, run = 0; x < screen.width; x++) {
      run = screen.Pixel(x, y) == colour ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  return longest;
}

// Every page of both styles at 96, 144 and 192 DPI, kept as screenshots in
// screenshots/dpi-STYLE-DPI (a display of 2048x1536 shows the largest whole).
// The program runs with the common controls 6 its manifest asks for, from the
// side-by-side store (the system folder's copy is version 5; Wine gives both
// the same file version, so the folder tells them apart), and the banner it draws itself grows with the
// DPI as its dialogs do.
TEST(Dpi, EveryPageOfBothStylesAtThreeDpis) {
  const unsigned kBanner = 0xC80064;
  struct Style {
    const char* name;
    WizardRun::Options options;
  };
  WizardRun::Options large, compact;
  large.extra = "\n[colours]\nbanner = \"#C80064\"\n";
  compact.compact = compact.background = true;
  const Style styles[] = {{"large", large}, {"compact", compact}};
  DisplayDpi display;
  int banner96 = 0;
  for (const Style& style : styles)
    for (int dpi : {96, 144, 192}) {
      const std::string name = std::string("dpi-") + style.name + "-" + std::to_string(dpi);
      SCOPED_TRACE(name);
      ASSERT_TRUE(display.Set(dpi));
      WizardRun product(name, style.options);
      // The run follows what the finish page starts, which writes into the folder removed below.
      DriverRun run = product.Run(Installing({"--follow", "--module", "comctl32.dll", "--next", "--next", "--next",
                                              "--next", "--next"},
                                             {"--cancel"}));
      ASSERT_EQ(run.driverStatus, 0) << Transcript(run);
      ASSERT_EQ(Pages(run).size(), 8u) << Transcript(run);
      Strings shots;
      bool commonControls6 = false;
      for (const std::string& line : run.lines) {
        const Strings f = SplitTabs(line);
        if (f.size() == 2 && f[0] == "screenshot") shots.push_back(f[1]);
        if (f.size() == 4 && f[0] == "module") {
          std::string path = f[2];
          for (char& c : path) c = (char)std::tolower((unsigned char)c);
          commonControls6 |= path.find("\\winsxs\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.") !=
                             std::string::npos;
        }
      }
      EXPECT_TRUE(commonControls6) << Transcript(run);
      ASSERT_EQ(shots.size(), 8u) << Transcript(run);
      for (const std::string& shot : shots) {
        Picture screen = ReadPicture(product.Screenshots() + "/" + shot);
        EXPECT_GT(screen.width, 0) << shot << ": " << screen.problem;
      }
      if (std::string(style.name) == "large") {
        // The welcome page: its banner's widest row against the one at 96 DPI.
        const int banner = LongestRun(ReadPicture(product.Screenshots() + "/" + shots[1]), kBanner);
        if (dpi == 96) banner96 = banner;
        ASSERT_GT(banner96, 100);
        EXPECT_NEAR(banner * 96.0 / dpi, banner96, banner96 * 0.06) << banner << " pixels at " << dpi << " DPI";
      }
      fs::remove_all(product.InstallPath());
    }
}

}  // namespace
}  // namespace e2e
