// Upgrades: a second version of one product installed over the first.  Each test
// packs both versions of a small product of its own (files kept, replaced, added
// and left behind, a read-only one, a registry value, a file type over the system's
// own association of .rtf, a shortcut and a program run at removal) and looks at
// the prefix through a snapshot: the installation folder's files (bytes, times,
// attributes as Windows sees them), the product's registry keys, its registration,
// the .rtf key and the type's, and the shortcuts.  A failed or cancelled upgrade
// leaves the first version exactly as it was; an upgrade and its removal leave
// nothing of either version; the installed version decides what may be installed
// where; a file in use is freed by the Restart Manager (one of the tests' own) or
// replaced at the next restart.  The 64-bit product and the product of one user
// (X64Upgrade, PerUserUpgrade) run in the 64-bit prefix.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Every run's temporary folder, this suite's own: a setup keeps a folder of its
// own there, which is gone when it ends.
const char kTemp[] = "C:\\upgrade temp";
// The times of the versions' files, and of the file both hold alike.
const time_t kFirstTime = 1609459200, kSecondTime = 1640995200, kSameTime = 1577836800;

std::string Prefix() { return std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : ""; }
// A path of the prefix's drive C: ("C:\\..."), as this machine names it.
std::string Host(const std::string& windows) { return Prefix() + "/drive_c/" + Replace(windows.substr(3), "\\", "/"); }
// A text as a TOML basic string's content.
std::string Toml(const std::string& text) { return Replace(Replace(text, "\\", "\\\\"), "\"", "\\\""); }

// The one user of the prefix.
std::string UserName() {
  for (const auto& user : fs::directory_iterator(Prefix() + "/drive_c/users"))
    if (user.path().filename() != "Public") return user.path().filename();
  return "";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A line's tab-separated fields, as the helpers write them: nothing escaped.
Strings Fields(const std::string& line) {
  Strings fields(1);
  for (char c : line) {
    if (c == '\t') fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

std::vector<unsigned char> Unhex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string Hex(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

// The strings of a REG_SZ or REG_MULTI_SZ value's data.
Strings Texts(const std::string& hex) {
  Strings texts(1);
  for (unsigned char c : Unhex(hex)) {
    if (c) texts.back() += (char)c;
    else texts.emplace_back();
  }
  while (!texts.empty() && texts.back().empty()) texts.pop_back();
  return texts;
}

// The lines of one snapshot that the other lacks, each marked "-" or "+" by where
// it is; "" when they are the same.
std::string Changes(const Strings& before, const Strings& after) {
  std::string changes;
  for (const std::string& line : before)
    if (!std::binary_search(after.begin(), after.end(), line)) changes += "- " + line + "\n";
  for (const std::string& line : after)
    if (!std::binary_search(before.begin(), before.end(), line)) changes += "+ " + line + "\n";
  return changes;
}

// The snapshot without the lines of files whose path ends in one of `names`.
Strings Without(Strings lines, const Strings& names) {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) {
                               const Strings f = Fields(line);
                               for (const std::string& name : names)
                                 if (f.size() > 1 && f[0] == "file" && EndsWith(f[1], name)) return true;
                               return false;
                             }),
              lines.end());
  return lines;
}

// The folders a run left in the temporary folder.
Strings RunFolders() {
  Strings found;
  if (fs::exists(Host(kTemp)))
    for (const auto& e : fs::directory_iterator(Host(kTemp)))
      if (e.is_directory()) found.push_back(e.path().filename());
  return found;
}

// Waits up to 60 s for `text` to hold a line that starts with `start`; the rest of
// that line, or "" when none came.
std::string AwaitLine(const std::function<std::string()>& text, const std::string& start) {
  for (int i = 0; i < 600; i++) {
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(start, 0) == 0) return Replace(line.substr(start.size()), "\r", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

// A file of a version, with its time, read-only when asked.
void Put(const std::string& path, const std::string& text, time_t time, bool readOnly = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  const utimbuf times = {time, time};
  utime(path.c_str(), &times);
  if (readOnly) fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

struct Kind {
  bool x64 = false;              // a 64-bit product (in the 64-bit prefix)
  bool perUser = false;          // a product of one user
  bool destinationPage = false;  // the wizard shows the destination page
};

// One version, "1.0" or "2.0", of the product `tag` (letters and digits): both
// hold both.txt, readonly.txt (read-only) and sub\inner.txt with their own bytes,
// and same.dat with the same time, which an if-newer group keeps; old.txt is the
// first version's alone, a.txt and z.txt (the first and last file written) the
// second's.  Both write the value Version under the product's key, the second
// also Added; both take .rtf for their type, make a shortcut to both.txt, and at
// removal run a program that notes "removed", the first another that notes
// "removed-1.0", into a record the two versions share.
class Product {
 public:
  Product(const std::string& tag, const std::string& version, const Kind& kind = {})
      : kind_(kind) {
    work_ = FreshWorkDir("upgrade." + tag + "." + version);
    name_ = "Talvorn Upgrade " + tag;
    key_ = "TalvornUpgrade" + tag;
    record_ = std::string(E2E_WORK_DIR) + "/upgrade." + tag + ".record.txt";
    const bool first = version == "1.0";
    const time_t time = first ? kFirstTime : kSecondTime;
    Put(work_ + "/kept/same.dat", "same " + version + "\n", kSameTime);
    Put(work_ + "/files/both.txt", "both " + version + "\n", time);
    Put(work_ + "/files/readonly.txt", "read-only " + version + "\n", time, true);
    Put(work_ + "/files/sub/inner.txt", "inner " + version + "\n", time);
    if (first) {
      Put(work_ + "/files/old.txt", "only 1.0\n", time);
    } else {
      Put(work_ + "/files/a.txt", "first 2.0\n", time);
      Put(work_ + "/files/z.txt", "last 2.0\n", time);
    }
    const std::string root = kind.perUser ? "HKCU" : "HKLM";
    const auto value = [&](const std::string& name, const std::string& data) {
      return "[[registry]]\nroot = \"" + root + "\"\nkey = \"Software\\\\" + key_ + "\"\nname = \"" + name +
             "\"\ndata = \"" + data + "\"\n";
    };
    const auto removal = [&](const std::string& note) {
      return "[[program]]\nprogram = \"" + Toml(WindowsPath(RECORD_RUN_EXE)) + "\"\narguments = \"" +
             Toml("\"" + WindowsPath(record_) + "\" 0 " + note) + "\"\nwhen = \"uninstall\"\n";
    };
    std::ofstream toml(work_ + "/setup.toml");
    toml << "pages = [\"welcome\", " << (kind.destinationPage ? "\"destination\", " : "")
         << "\"ready\", \"installing\", \"finish\"]\n"
         << "[product]\nname = \"" << name_ << "\"\nkey = \"" << key_ << "\"\nversion = \"" << version << "\"\n"
         << "publisher = \"Upgrade Makers\"\n"
         << (kind.x64 ? "architecture = \"x64\"\n" : "") << (kind.perUser ? "scope = \"user\"\n" : "")
         << "[[files]]\nsource = \"kept\"\ndestination = \"%INSTALLPATH%\"\noverwrite = \"if-newer\"\n"
         << "[[files]]\nsource = \"files\"\ndestination = \"%INSTALLPATH%\"\n"
         << "[[shortcut]]\npath = \"<Programs>\\\\" << name_ << "\\\\Both.lnk\"\n"
         << "target = \"%INSTALLPATH%\\\\both.txt\"\n"
         << value("Version", version) << (first ? "" : value("Added", version))
         << "[[file-type]]\nextension = \".rtf\"\ntype = \"" << key_ << ".Document\"\n"
         << "description = \"Upgrade document\"\ncommand = \"\\\"%INSTALLPATH%\\\\both.txt\\\" \\\"%1\\\"\"\n"
         << removal("removed") << (first ? removal("removed-1.0") : "");
    toml.close();
    image_ = work_ + "/setup.exe";
    CommandRun pack = PackImage(work_ + "/setup.toml", image_);
    EXPECT_EQ(pack.status, 0) << pack.output;
  }

  // Runs the setup with `switches` after its path, as a deployment tool would;
  // `options` go to the driver before the steps.
  DriverRun Setup(const std::string& switches, const Strings& steps = {}, const Strings& options = {}) const {
    return Run(steps, "\"" + WindowsPath(image_) + "\" " + switches, options);
  }
  static DriverRun Run(const Strings& steps, const std::string& command, const Strings& options = {}) {
    fs::create_directories(Host(kTemp));
    Strings args = {"--timeout", "600000", "--follow", "--set", "TMP", kTemp, "--set", "TEMP", kTemp};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), steps.begin(), steps.end());
    args.insert(args.end(), {"--command", command});
    return RunDriver(args);
  }

  // The snapshot of `items` and of everything the product touches, its lines sorted.
  Strings Snapshot(const Strings& folders = {}) const {
    Strings items = folders;
    items.insert(items.end(), {Registration(), Root() + "\\Software\\" + key_, "HKCR\\.rtf", "HKCR\\" + Type(),
                               Classes() + ".rtf", Classes() + Type(),
                               "C:\\users\\" + UserName() +
                                   "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\" + name_});
    Strings lines = Look(items);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // The snapshot before a test installs anything, which must find the product
  // unregistered: what a test compares its end with.
  Strings Nothing(const Strings& folders) const {
    const Strings lines = Snapshot(folders);
    EXPECT_TRUE(std::binary_search(lines.begin(), lines.end(), "missing\t" + Registration()))
        << "the product is installed before the test";
    return lines;
  }
  // The data of a registry value ("ROOT\\KEY|NAME") as text; "" when it is not there.
  std::string Text(const std::string& value) const {
    for (const std::string& line : Look({value})) {
      const Strings f = Fields(line);
      if (f.size() == 5 && f[0] == "value") return Texts(f[4]).empty() ? "" : Texts(f[4])[0];
    }
    return "";
  }
  std::string Registered(const std::string& name) const { return Text(Registration() + "|" + name); }
  // The snapshot helper's lines for `items`, as it wrote them.
  Strings Look(const Strings& items) const {
    const std::string out = work_ + "/snapshot.txt";
    fs::remove(out);
    std::string command = Helper() + " " + ShellQuote(WindowsPath(out));
    for (const std::string& item : items) command += " " + ShellQuote(item);
    CommandRun run = RunCommand(command + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    Strings lines;
    std::istringstream in(ReadText(out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Writes a value ("ROOT\\KEY|NAME") of `type` with the data `hex`; with no type, deletes it.
  void Change(const std::string& value, const std::string& type = "", const std::string& hex = "") const {
    const std::string command = Helper() + (type.empty() ? " /delete " + ShellQuote(value)
                                                         : " /put " + ShellQuote(value) + " " + type + " " + hex);
    EXPECT_EQ(RunCommand(command + " 2>&1").status, 0) << command;
  }
  // The system's own association of .rtf, as a test expects to find it again.
  void AssociateRtf() const { Change("HKCR\\.rtf|", "1", Hex(std::string("rtffile") + '\0')); }

  // Where the product goes unless told otherwise.
  std::string DefaultFolder() const {
    return kind_.perUser ? "C:\\users\\" + UserName() + "\\AppData\\Local\\Programs\\" + name_
                         : "C:\\Program Files\\" + name_;
  }
  std::string Registration() const {
    return Root() + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key_;
  }
  std::string Root() const { return kind_.perUser ? "HKCU" : "HKLM"; }
  // Where the product's file types go.
  std::string Classes() const { return Root() + "\\Software\\Classes\\"; }
  std::string Type() const { return key_ + ".Document"; }
  std::string Name() const { return name_; }
  std::string Key() const { return key_; }
  std::string Work() const { return work_; }
  std::string Record() const { return fs::exists(record_) ? ReadText(record_) : ""; }
  void ForgetRecord() const { fs::remove(record_); }
  std::string LogSwitch() const { return "/LOG=\"" + WindowsPath(work_ + "/run.log") + "\""; }
  std::string Log() const { return ReadText(work_ + "/run.log"); }

 private:
  std::string Helper() const {
    return ShellQuote(RequiredFile("WINE_RUN")) + " " + ShellQuote(SNAPSHOT_EXE) + (kind_.x64 ? " /64" : "");
  }

  Kind kind_;
  std::string work_, name_, key_, record_, image_;
};

// How many lines of the record are the removal program's run with `note`.
size_t Runs(const std::string& record, const std::string& note) {
  size_t count = 0;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) count += line.rfind("start\t" + note + "\t", 0) == 0;
  return count;
}

// Removes the installed product by the quiet command of its registration, as a
// deployment tool would, and waits for `folder` to go.
void Remove(const Product& product, const std::string& folder, const Strings& steps = {},
            const std::string& command = "") {
  const std::string quiet = product.Registered("QuietUninstallString");
  ASSERT_NE(quiet, "") << "the product is registered";
  DriverRun run = Product::Run(steps, command.empty() ? quiet : command);
  EXPECT_EQ(run.exitCode, 0) << Transcript(run);
  EXPECT_TRUE(Vanishes(Host(folder))) << folder;
}

// Removes whatever is left of the product, by its uninstaller if it is registered
// and then by hand: after a row that broke it, the next starts from nothing.
void Purge(const Product& product, const Strings& folders) {
  const std::string quiet = product.Registered("QuietUninstallString");
  if (!quiet.empty()) Product::Run({}, quiet);
  for (const std::string& folder : folders) fs::remove_all(Host(folder));
  for (const std::string& key : {product.Registration(), product.Root() + "\\Software\\" + product.Key(),
                                 std::string("HKCR\\") + product.Type()})
    RunCommand(ShellQuote(RequiredFile("WINE_RUN")) + " reg delete " + ShellQuote(key) + " /f >/dev/null 2>&1");
  product.AssociateRtf();
}

// A program that keeps a file of the installation open, as an application with a
// document open (hold_open.exe), started in the background; it lets go when the
// Restart Manager asks it to, or when Stop asks.
class Holder {
 public:
  Holder(const std::string& folder, const std::string& held) : folder_(folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    RunCommand("(WINE_TIMEOUT=400 " + ShellQuote(RequiredFile("WINE_RUN")) + " " + ShellQuote(HOLD_OPEN_EXE) + " " +
               ShellQuote(held) + " " + ShellQuote(WindowsPath(folder)) + " >/dev/null 2>&1 &)");
    pid_ = Await("held ");
    EXPECT_NE(pid_, "") << "the holder holds " << held;
  }
  ~Holder() { std::ofstream(folder_ + "/stop") << "stop\n"; }
  // Asks it to let the file go, and waits until it has.
  void Stop() {
    std::ofstream(folder_ + "/stop") << "stop\n";
    EXPECT_EQ(Await("closed "), pid_);
  }
  std::string Await(const std::string& event) const {
    return AwaitLine([&] { return Record(); }, event);
  }
  std::string Pid() const { return pid_; }
  std::string Record() const { return fs::exists(folder_ + "/record.txt") ? ReadText(folder_ + "/record.txt") : ""; }
  std::string Calls() const { return fs::exists(folder_ + "/calls.txt") ? ReadText(folder_ + "/calls.txt") : ""; }
  std::string Folder() const { return WindowsPath(folder_); }

 private:
  std::string folder_, pid_;
};

// ---- A failed or cancelled upgrade ----

// Version 2 run over version 1 in C:\Upgrade Rollback, stopped at one point.
struct Rollback {
  const char* name;
  const char* switches;   // after the image's path
  Strings steps;          // the driver's
  long long exitCode;
  const char* blocked = "";   // a folder put where version 2 writes this file
  bool elsewhere = false;     // /D= names another folder, which holds `blocked`
  const char* held = "";      // a file of version 1 that a program keeps open
  std::string box = "";       // how the first box's text begins
  std::string boxEnd = "";    // and ends
};

const char kRollbackFolder[] = "C:\\Upgrade Rollback", kElsewhere[] = "C:\\Upgrade Rollback Elsewhere";

// The wizard from its welcome page to the installing page, held at the first
// write of the file whose path ends in `file` ("" any file), cancelled there.
Strings CancelledAt(const std::string& file) {
  Strings steps = {"--next"};
  if (file.empty()) steps.push_back("--hold");
  else steps.insert(steps.end(), {"--hold-at", file});
  steps.insert(steps.end(), {"--next", "--cancel", "--release", "--answer", "Yes"});
  return steps;
}

const Rollback kRollbacks[] = {
    // Silent, a folder in the way of a file: the run fails, and undoes what it did.
    {"silent_failing_at_its_first_file", "/S", {}, 1603, "a.txt"},
    {"silent_failing_at_its_last_file", "/S", {}, 1603, "z.txt"},
    // Into another folder, where its log cannot go: after the registration.
    {"silent_failing_after_the_registration", "/S", {}, 1603, "uninstall.log", true},
    {"cancelled_at_its_start", "", CancelledAt(""), 1602},
    {"cancelled_at_its_first_file", "", CancelledAt("\\a.txt"), 1602},
    {"cancelled_at_a_file_it_replaces", "", CancelledAt("\\both.txt"), 1602},
    {"cancelled_at_its_last_file", "", CancelledAt("\\z.txt"), 1602},
    {"cancelled_after_its_uninstaller", "", CancelledAt("\\uninstall.exe"), 1602},
    {"cancelled_in_the_box_of_a_file_it_cannot_write", "", {"--next", "--next", "--answer", "Cancel"}, 1603, "z.txt",
     false, "", std::string(kRollbackFolder) + "\\z.txt\n\n"},
    // Wine's own Restart Manager finds no program: the box of a file in use.
    {"aborted_in_the_box_of_a_file_in_use", "", {"--next", "--next", "--answer", "Abort"}, 1603, "", false,
     "both.txt", std::string(kRollbackFolder) + "\\both.txt\n\n",
     "\n\nIgnore replaces the file when the computer restarts."},
    // The progress form: Cancel pressed while its first write is held, which goes
    // on once the frame has taken the press (it answers the look after it).
    {"cancelled_in_the_progress_form", "/SILENT", {"--hold-start", "--press", "1012", "--look", "--release"}, 1602},
};

// Afterwards version 1 is as it was: files, times, attributes, registry,
// registration and uninstaller; nothing of the run waits in the temporary folder,
// and no program of the removal has run.  Its own removal then leaves nothing of
// it, and .rtf is the system's again.
TEST(Upgrade, AFailedOrCancelledUpgradeLeavesTheInstalledVersionAsItWas) {
  const Product first("Rollback", "1.0"), second("Rollback", "2.0");
  const Strings folders = {kRollbackFolder, kElsewhere};
  for (const std::string& folder : folders) fs::remove_all(Host(folder));
  first.ForgetRecord();
  first.AssociateRtf();
  const Strings nothing = first.Nothing(folders);
  const auto install = [&] {
    DriverRun run = first.Setup(std::string("/S /D=") + kRollbackFolder);
    ASSERT_EQ(run.exitCode, 0) << Transcript(run);
  };
  install();
  const std::string welcome =
      "Version 1.0 of " + first.Name() + " is installed on your computer. This program will update it.";
  for (const Rollback& row : kRollbacks) {
    SCOPED_TRACE(row.name);
    const std::string target = row.elsewhere ? kElsewhere : kRollbackFolder;
    if (*row.blocked) fs::create_directories(Host(target + "\\" + row.blocked) + "/the user's");
    for (const std::string& left : RunFolders()) fs::remove_all(Host(kTemp) + "/" + left);
    // Taken before the file is held, which cannot be read then.
    const Strings before = first.Snapshot(folders);
    std::unique_ptr<Holder> holder;
    if (*row.held)
      holder = std::make_unique<Holder>(second.Work() + "/holder", std::string(kRollbackFolder) + "\\" + row.held);
    fs::remove(second.Work() + "/run.log");
    first.ForgetRecord();
    DriverRun run = second.Setup(std::string(row.switches) + " " + second.LogSwitch() +
                                     (row.elsewhere ? std::string(" /D=") + kElsewhere : ""),
                                 row.steps);
    if (holder) holder->Stop();
    EXPECT_EQ(run.exitCode, row.exitCode) << Transcript(run);
    const Strings after = first.Snapshot(folders);
    EXPECT_EQ(Changes(before, after), "") << Transcript(run) << "\nThe run's log:\n" << second.Log();
    EXPECT_EQ(RunFolders(), Strings{}) << "what the run set aside is back, and its folder gone";
    EXPECT_EQ(first.Record(), "") << "a rollback runs no program of the removal";
    // What the driver saw: no window of a silent run, the page of the progress
    // form, and the wizard's welcome page telling of the installed version.
    const std::vector<Page> pages = Pages(run);
    if (std::string(row.switches) == "/S") {
      EXPECT_EQ(Windows(run), Strings{}) << Transcript(run);
    }
    if (std::string(row.switches) == "/SILENT") {
      // The installing page, before the press and at the look after it.
      EXPECT_FALSE(pages.empty()) << Transcript(run);
      for (const Page& page : pages) EXPECT_NE(FindControl(page, "1023"), nullptr) << Transcript(run);
    }
    if (row.steps.size() && row.steps[0] == "--next") {
      ASSERT_FALSE(pages.empty()) << Transcript(run);
      EXPECT_EQ(ControlText(pages[0], "1002"), welcome) << Transcript(run);
    }
    const size_t answers = std::count(row.steps.begin(), row.steps.end(), "--answer");
    EXPECT_EQ(run.boxes.size(), answers) << Transcript(run);
    if (!row.box.empty() && !run.boxes.empty()) {
      const std::string& text = run.boxes[0].text;
      EXPECT_EQ(text.rfind(row.box, 0), 0u) << text;
      EXPECT_TRUE(EndsWith(text, row.boxEnd)) << text;
    }
    if (*row.blocked) fs::remove_all(Host(target + "\\" + row.blocked));
    if (row.elsewhere) fs::remove_all(Host(kElsewhere));
    // A row that broke version 1 leaves the next a fresh one.
    if (!Changes(before, after).empty()) {
      Purge(first, folders);
      install();
    }
  }
  first.ForgetRecord();
  Remove(first, kRollbackFolder);
  EXPECT_EQ(Changes(nothing, first.Snapshot(folders)), "") << "nothing of version 1 is left";
  EXPECT_EQ(Runs(first.Record(), "removed"), 1u) << first.Record();
  EXPECT_EQ(Runs(first.Record(), "removed-1.0"), 1u) << first.Record();
}

// ---- Two versions installed and removed ----

// Version 1, then version 2 silently over it, as the kind of product `kind`: the
// second goes into the first's folder and adds, replaces and keeps its files;
// removing it (by its quiet command, or through Wine's list of installed
// programs) leaves nothing of either version, and .rtf is the system's again.
void TwoVersionsAndTheirRemoval(const std::string& tag, const Kind& kind, bool throughList) {
  const Product first(tag, "1.0", kind), second(tag, "2.0", kind);
  const std::string folder = first.DefaultFolder();
  fs::remove_all(Host(folder));
  first.ForgetRecord();
  first.AssociateRtf();
  const Strings nothing = first.Nothing({folder});
  DriverRun one = first.Setup("/S");
  ASSERT_EQ(one.exitCode, 0) << Transcript(one);
  ASSERT_EQ(first.Registered("InstallLocation"), folder);
  DriverRun two = second.Setup("/S " + second.LogSwitch());
  ASSERT_EQ(two.exitCode, 0) << Transcript(two);
  EXPECT_NE(second.Log().find("Installed version: 1.0"), std::string::npos) << second.Log();

  const std::string host = Host(folder);
  const Strings files[] = {{"a.txt", "first 2.0\n"},   {"both.txt", "both 2.0\n"},   {"sub/inner.txt", "inner 2.0\n"},
                           {"z.txt", "last 2.0\n"},    {"old.txt", "only 1.0\n"},    {"same.dat", "same 1.0\n"}};
  for (const Strings& file : files) EXPECT_EQ(ReadText(host + "/" + file[0]), file[1]) << file[0];
  for (const char* file : {"readonly.txt", "uninstall.exe", "uninstall.log"})
    EXPECT_TRUE(fs::exists(host + "/" + file)) << file;
  const std::string values = first.Root() + "\\Software\\" + first.Key() + "|";
  EXPECT_EQ(second.Text(values + "Version"), "2.0");
  EXPECT_EQ(second.Text(values + "Added"), "2.0");
  EXPECT_EQ(second.Text(second.Classes() + ".rtf|"), second.Type());
  EXPECT_EQ(second.Registered("DisplayVersion"), "2.0");
  EXPECT_EQ(second.Registered("InstallLocation"), folder);

  if (throughList)
    Remove(second, folder, {"--answer", "Yes"}, "uninstaller.exe --remove " + second.Key());
  else
    Remove(second, folder);
  EXPECT_EQ(Changes(nothing, first.Snapshot({folder})), "") << "nothing of either version is left";
  EXPECT_EQ(Runs(first.Record(), "removed"), 1u) << first.Record();
  EXPECT_EQ(Runs(first.Record(), "removed-1.0"), 1u) << first.Record();
}

TEST(Upgrade, TwoVersionsAndTheirQuietRemovalLeaveNothing) { TwoVersionsAndTheirRemoval("Quiet", {}, false); }

TEST(Upgrade, TwoVersionsAndTheirRemovalThroughTheListLeaveNothing) {
  TwoVersionsAndTheirRemoval("Listed", {}, true);
}

TEST(X64Upgrade, TwoVersionsAndTheirQuietRemovalLeaveNothing) {
  Kind kind;
  kind.x64 = true;
  TwoVersionsAndTheirRemoval("Wide", kind, false);
}

TEST(PerUserUpgrade, TwoVersionsAndTheirQuietRemovalLeaveNothing) {
  Kind kind;
  kind.perUser = true;
  TwoVersionsAndTheirRemoval("Own", kind, false);
}

// ---- What the installed version decides ----

struct Case {
  const char* name;
  const char* tag;  // the product's own
  std::function<void(const Product& first, const Product& second, const std::string& folder)> run;
};
void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

const Case kCases[] = {
    {"a_newer_version_is_not_replaced", "Newer",
     [](const Product& first, const Product& second, const std::string& folder) {
       ASSERT_EQ(second.Setup("/S /D=" + folder).exitCode, 0);
       const Strings before = first.Snapshot({folder});
       DriverRun silent = first.Setup("/S");
       EXPECT_EQ(silent.exitCode, 1638) << Transcript(silent);
       EXPECT_EQ(Windows(silent), Strings{}) << Transcript(silent);
       DriverRun shown = first.Setup("", {"--answer", "OK"});
       ASSERT_EQ(shown.boxes.size(), 1u) << Transcript(shown);
       EXPECT_EQ(shown.boxes[0].text, "A newer version of " + first.Name() + " is already installed: 2.0.");
       EXPECT_NE(shown.exitCode.value_or(0), 0) << Transcript(shown);
       EXPECT_EQ(Changes(before, first.Snapshot({folder})), "");
       Remove(second, folder);
     }},
    {"the_same_version_again_repairs", "Repaired",
     [](const Product&, const Product& second, const std::string& folder) {
       ASSERT_EQ(second.Setup("/S /D=" + folder).exitCode, 0);
       const Strings before = second.Snapshot({folder});
       ASSERT_TRUE(fs::remove(Host(folder) + "/both.txt"));
       DriverRun run = second.Setup("/S");
       EXPECT_EQ(run.exitCode, 0) << Transcript(run);
       // The uninstaller, its log and the shortcut are made again; all else is as it was.
       const Strings made = {"\\uninstall.exe", "\\uninstall.log", "\\Both.lnk"};
       EXPECT_EQ(Changes(Without(before, made), Without(second.Snapshot({folder}), made)), "");
       EXPECT_TRUE(fs::exists(Host(folder) + "/uninstall.exe"));
       Remove(second, folder);
       EXPECT_EQ(Runs(second.Record(), "removed"), 1u) << second.Record();
     }},
    {"another_folder_leaves_one_installation", "Moved",
     [](const Product& first, const Product& second, const std::string& folder) {
       const std::string other = folder + " Moved";
       ASSERT_EQ(first.Setup("/S /D=" + folder).exitCode, 0);
       DriverRun run = second.Setup("/S /D=" + other);
       EXPECT_EQ(run.exitCode, 0) << Transcript(run);
       EXPECT_FALSE(fs::exists(Host(folder))) << "the first version's folder is gone";
       for (const char* file : {"a.txt", "both.txt", "readonly.txt", "sub/inner.txt", "z.txt", "same.dat",
                                "uninstall.exe", "uninstall.log"})
         EXPECT_TRUE(fs::exists(Host(other) + "/" + file)) << file;
       EXPECT_EQ(ReadText(Host(other) + "/both.txt"), "both 2.0\n");
       EXPECT_EQ(second.Registered("InstallLocation"), other);
       EXPECT_EQ(second.Registered("UninstallString"), "\"" + other + "\\uninstall.exe\"");
       EXPECT_EQ(second.Registered("DisplayVersion"), "2.0");
       Remove(second, other);
     }},
    {"another_product_is_refused_the_folder", "Refuses",
     [](const Product& first, const Product&, const std::string& folder) {
       Kind kind;
       kind.destinationPage = true;
       const Product stranger("Stranger", "1.0", kind);
       ASSERT_EQ(first.Setup("/S /D=" + folder).exitCode, 0);
       const Strings before = first.Snapshot({folder}), strangers = stranger.Snapshot();
       DriverRun silent = stranger.Setup("/S /D=" + folder);
       EXPECT_EQ(silent.exitCode, 1603) << Transcript(silent);
       EXPECT_EQ(Windows(silent), Strings{}) << Transcript(silent);
       // On the destination page the wizard says so and stays there.
       DriverRun shown = stranger.Setup("", {"--next", "--type", "1018", folder, "--next", "--answer", "OK", "--look",
                                             "--cancel", "--answer", "Yes"});
       ASSERT_EQ(shown.boxes.size(), 2u) << Transcript(shown);
       EXPECT_EQ(shown.boxes[0].text, "The folder " + folder + " holds another product, " + first.Name() +
                                          ". Choose another folder.");
       const std::vector<Page> pages = Pages(shown);
       ASSERT_GE(pages.size(), 3u) << Transcript(shown);
       EXPECT_EQ(ControlText(pages.back(), "1018"), folder) << "the destination page again";
       EXPECT_EQ(shown.exitCode, 1602) << Transcript(shown);
       EXPECT_EQ(Changes(before, first.Snapshot({folder})), "");
       EXPECT_EQ(Changes(strangers, stranger.Snapshot()), "") << "nothing of the other product";
       Remove(first, folder);
     }},
    {"a_users_file_outlives_a_failed_first_installation", "Fresh",
     [](const Product&, const Product& second, const std::string& folder) {
       // The user's own both.txt, and a folder in the way of the last file.
       Put(Host(folder) + "/both.txt", "the user's\n", kFirstTime);
       fs::create_directories(Host(folder) + "/z.txt");
       const Strings before = second.Snapshot({folder});
       DriverRun run = second.Setup("/S /D=" + folder);
       EXPECT_EQ(run.exitCode, 1603) << Transcript(run);
       EXPECT_EQ(Changes(before, second.Snapshot({folder})), "");
       EXPECT_EQ(ReadText(Host(folder) + "/both.txt"), "the user's\n");
       fs::remove_all(Host(folder));
     }},
};

class Decides : public ::testing::TestWithParam<Case> {};

// Each row starts from nothing (its folder, and a folder beside it that a row may
// move the product to) and, once its product is removed, ends there.
TEST_P(Decides, WhatMayBeInstalledWhere) {
  const std::string tag = GetParam().tag;
  const Product first(tag, "1.0"), second(tag, "2.0");
  const std::string folder = "C:\\Upgrade " + tag;
  const Strings folders = {folder, folder + " Moved"};
  first.ForgetRecord();
  first.AssociateRtf();
  for (const std::string& f : folders) fs::remove_all(Host(f));
  const Strings nothing = first.Nothing(folders);
  GetParam().run(first, second, folder);
  EXPECT_EQ(Changes(nothing, first.Snapshot(folders)), "") << "nothing of the product is left";
}

INSTANTIATE_TEST_SUITE_P(UpgradeCases, Decides, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A file in use ----

const char kSessionManager[] = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager|PendingFileRenameOperations";

// Version 1 installed, both.txt held open by a program, version 2 over it: with
// the tests' Restart Manager in the system folder the program is named, closed,
// the file replaced and the program started again; without it (Wine's own finds
// nothing), a silent run has the file replaced at the next restart.
struct InUse {
  const char* name;
  const char* tag;
  std::function<void(const Product& second, Holder& holder, const std::string& folder)> run;
};
void PrintTo(const InUse& row, std::ostream* os) { *os << row.name; }

// The tests' Restart Manager in place of the system's while it lives.
class OwnRestartManager {
 public:
  explicit OwnRestartManager(const std::string& work)
      : system_(Host("C:\\windows\\system32\\rstrtmgr.dll")), saved_(work + "/rstrtmgr.dll.system") {
    fs::copy_file(system_, saved_, fs::copy_options::overwrite_existing);
    fs::copy_file(RSTRTMGR_DLL, system_, fs::copy_options::overwrite_existing);
  }
  ~OwnRestartManager() { fs::copy_file(saved_, system_, fs::copy_options::overwrite_existing); }

 private:
  std::string system_, saved_;
};

// The calls the Restart Manager noted, split into their fields.
std::vector<Strings> Calls(const std::string& text) {
  std::vector<Strings> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) calls.push_back(Fields(Replace(line, "\r", "")));
  return calls;
}

const InUse kInUse[] = {
    {"closed_and_started_again_by_the_restart_manager", "Freed",
     [](const Product& second, Holder& holder, const std::string& folder) {
       const OwnRestartManager own(second.Work());
       DriverRun run = second.Setup("", {"--next", "--next", "--answer", "OK", "--wait", "--cancel"},
                                    {"--set", "WINEDLLOVERRIDES", "rstrtmgr=n", "--set", "TALVORN_RM_FOLDER",
                                     holder.Folder()});
       EXPECT_EQ(run.exitCode, 0) << Transcript(run);
       ASSERT_EQ(run.boxes.size(), 1u) << Transcript(run);
       EXPECT_EQ(run.boxes[0].text,
                 "These programs use files that Setup must replace:\n\nUpgrade Holder\n\nClose them and go on?");
       EXPECT_EQ(ReadText(Host(folder) + "/both.txt"), "both 2.0\n");
       EXPECT_EQ(holder.Await("closed "), holder.Pid());
       const std::string again = holder.Await("restarted ");
       EXPECT_NE(again, "") << holder.Record();
       EXPECT_NE(again, holder.Pid());
       // Each file is registered alone, by its full path; the program is asked to
       // close (no force), and started again once the installation stands.
       const std::vector<Strings> calls = Calls(holder.Calls());
       Strings order;
       for (const Strings& call : calls) {
         if (order.empty() || order.back() != call[0]) order.push_back(call[0]);
         if (call[0] == "RmRegisterResources") {
           ASSERT_EQ(call.size(), 4u) << holder.Calls();
           EXPECT_EQ(call[2], "1") << holder.Calls();
           EXPECT_EQ(call[3], folder + "\\both.txt") << holder.Calls();
         }
         if (call[0] == "RmShutdown" || call[0] == "RmRestart") {
           EXPECT_EQ(call.back(), "0") << holder.Calls();
         }
       }
       EXPECT_EQ(order, (Strings{"RmStartSession", "RmRegisterResources", "RmGetList", "RmShutdown", "RmRestart",
                                 "RmEndSession"}))
           << holder.Calls();
     }},
    {"replaced_at_the_next_restart_without_one", "Pending",
     [](const Product& second, Holder& holder, const std::string& folder) {
       const Strings pendingBefore = second.Look({kSessionManager});
       DriverRun run = second.Setup("/S /NORESTART");
       EXPECT_EQ(run.exitCode, 3010) << Transcript(run);
       EXPECT_EQ(Windows(run), Strings{}) << Transcript(run);
       const Strings pendingAfter = second.Look({kSessionManager});
       // The list put back as it was: removed if there was none.
       const Strings was = Fields(pendingBefore.empty() ? "" : pendingBefore[0]);
       if (pendingAfter != pendingBefore) {
         if (was.size() == 5 && was[0] == "value")
           second.Change(kSessionManager, was[3], was[4]);
         else
           second.Change(kSessionManager);
       }
       holder.Stop();
       EXPECT_EQ(ReadText(Host(folder) + "/both.txt"), "both 1.0\n") << "the file in use is left alone";
       EXPECT_EQ(ReadText(Host(folder) + "/both.txt.~new"), "both 2.0\n");
       // The new file's rename over the old one, replacing it.
       const Strings f = Fields(pendingAfter.empty() ? "" : pendingAfter[0]);
       ASSERT_EQ(f.size(), 5u) << "no list of renames at the next restart";
       const Strings renames = Texts(f[4]);
       const std::string from = "\\??\\" + folder + "\\both.txt.~new";
       const auto at = std::find(renames.begin(), renames.end(), from);
       ASSERT_NE(at, renames.end()) << f[4];
       ASSERT_NE(at + 1, renames.end());
       EXPECT_EQ(at[1], "!\\??\\" + folder + "\\both.txt");
       // What the restart would have done, so that the removal finds what it made.
       fs::remove(Host(folder) + "/both.txt.~new");
     }},
};

class InUseFile : public ::testing::TestWithParam<InUse> {};

TEST_P(InUseFile, IsFreedOrReplacedAtTheRestart) {
  const std::string tag = GetParam().tag;
  const Product first(tag, "1.0"), second(tag, "2.0");
  const std::string folder = "C:\\Upgrade " + tag;
  first.AssociateRtf();
  fs::remove_all(Host(folder));
  const Strings nothing = first.Nothing({folder});
  ASSERT_EQ(first.Setup("/S /D=" + folder).exitCode, 0);
  {
    Holder holder(second.Work() + "/holder", folder + "\\both.txt");
    ASSERT_NE(holder.Pid(), "");
    GetParam().run(second, holder, folder);
  }
  Remove(second, folder);
  EXPECT_EQ(Changes(nothing, first.Snapshot({folder})), "") << "nothing of either version is left";
}

INSTANTIATE_TEST_SUITE_P(UpgradeInUse, InUseFile, ::testing::ValuesIn(kInUse),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
