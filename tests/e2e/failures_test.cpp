// When something outside the program goes wrong: a drive that fills up, an image
// damaged after it was packed, a file in use at removal, a record deleted by hand,
// an earlier run that was killed.  Each row installs one small product through
// the wizard, as a person would, and looks at the prefix from outside: the user is
// told the truth, and nothing is left half done.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "builder/base/checksum.h"
#include "builder/inspect/image_reader.h"
#include "driver_run.h"
#include "format/image.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char kDamaged[] = "The file is damaged.";
// The system's own words for a full disk (error 112), as Wine gives them.
const char kDiskFull[] = "Disk full.\r\n";

// The product every row installs: a text that packs small, a file of noise that
// is stored as it is, and values under a publisher's keys that only it makes, in
// the machine's and the user's part of the registry, and in a key of the user's
// that was there before.
class Product {
 public:
  explicit Product(const std::string& row) : row_(row) {
    work_ = FreshWorkDir("failures." + row);
    prefix_ = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
    fs::create_directories(work_ + "/files/data");
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i) + " of the text\n";
    std::ofstream(work_ + "/files/readme.txt", std::ios::binary) << text;
    std::string noise(256 << 10, 0);
    uint32_t x = 2463534242u;
    for (char& c : noise) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = (char)x;
    }
    std::ofstream(work_ + "/files/data/noise.bin", std::ios::binary) << noise;
    name_ = "Talvorn Fail " + row;
    vendor_ = "Software\\TalvornFailVendor" + row;
    kept_ = "HKCU\\Software\\TalvornFailKept" + row;
    std::ofstream(work_ + "/setup.toml")
        << "[product]\nname = \"" << name_ << "\"\nkey = \"TalvornFail" << row << "\"\n"
        << "[[files]]\nsource = \"files\"\ndestination = \"%INSTALLPATH%\"\n"
        << "[[registry]]\nroot = \"HKLM\"\nkey = \"" << Toml(vendor_) << "\\\\Product\"\nname = \"Version\"\ndata = \"1\"\n"
        << "[[registry]]\nroot = \"HKCU\"\nkey = \"" << Toml(vendor_) << "\\\\Product\"\nname = \"Runs\"\ntype = \"dword\"\ndata = 1\n"
        << "[[registry]]\nroot = \"HKCU\"\nkey = \"" << Toml(kept_.substr(5)) << "\"\nname = \"Ours\"\ndata = \"x\"\n";
    image_ = work_ + "/setup.exe";
    CommandRun pack = PackImage(work_ + "/setup.toml", image_);
    EXPECT_EQ(pack.status, 0) << pack.output;
    // The setup program's temporary folder is its own, so that what it leaves there
    // can be seen.
    temp_ = prefix_ + "/drive_c/failures temp " + row;
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    folder_ = prefix_ + "/drive_c/Program Files/" + name_;
    uninstallKey_ = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TalvornFail" + row;
    // The user's key exists, empty, before the installation.
    EXPECT_EQ(RunReg("add " + ShellQuote(kept_) + " /f").status, 0);
  }
  ~Product() { RunReg("delete " + ShellQuote(kept_) + " /f"); }

  // Installs into `destination` (typed as a Windows path; "" keeps the default,
  // a host path), with `atInstalling` the steps from the ready page's Next on.
  DriverRun Install(const std::string& destination,
                    Strings atInstalling = {"--hold", "--next", "--release", "--wait", "--cancel"}) {
    const std::string temp = "C:\\failures temp " + row_;
    Strings steps = {"--set", "TMP", temp, "--set", "TEMP", temp, "--next"};
    if (!destination.empty()) {
      steps.insert(steps.end(), {"--type", "1018", destination});
      folder_ = prefix_ + "/dosdevices/" + Lower(destination.substr(0, 2)) + Replace(destination.substr(2), "\\", "/");
    }
    steps.insert(steps.end(), {"--next"});  // the destination page; the ready page is next
    steps.insert(steps.end(), atInstalling.begin(), atInstalling.end());
    steps.insert(steps.end(), {"--", WindowsPath(image_)});
    return Drive("install", steps);
  }

  // Starts the registered uninstall command as the list of installed programs does.
  DriverRun Uninstall(Strings steps) {
    const std::string command = RegText(uninstallKey_, "UninstallString");
    EXPECT_NE(command, "");
    const std::string temp = "C:\\failures temp " + row_;
    steps.insert(steps.begin(), {"--follow", "--set", "TMP", temp, "--set", "TEMP", temp});
    steps.insert(steps.end(), {"--command", command});
    return Drive("uninstall", steps);
  }

  // What is left of the product: its folder, its registration, the keys it made,
  // a temporary log of the setup's, a run's own folder in the temporary folder; and
  // the key that was there before, if gone.
  std::string Remains() const {
    std::string found;
    if (fs::exists(folder_)) found += " " + folder_;
    for (const std::string& key : {uninstallKey_, "HKLM\\" + vendor_, "HKCU\\" + vendor_})
      if (RegQuery(key).status == 0) found += " " + key;
    if (RegQuery(kept_).status != 0) found += " (gone: " + kept_ + ")";
    for (const auto& e : fs::directory_iterator(temp_))
      for (const char* left : {"uninstall-", "Talvorn-"})
        if (e.path().filename().string().rfind(left, 0) == 0) found += " " + e.path().string();
    return found;
  }

  // The uninstall round trip: the removal leaves nothing of the product.
  void RemoveWithoutATrace() {
    DriverRun run = Uninstall({"--answer", "Yes"});
    EXPECT_EQ(run.driverStatus, 0) << Transcript(run);
    EXPECT_TRUE(Vanishes(folder_)) << folder_;
    EXPECT_EQ(Remains(), "");
  }

  // The image as a damaged copy would have it: `change` gets the bytes and the
  // entry of `file`, and the checksum is made to fit again, as anyone can.
  void Damage(const std::string& file, const std::function<void(std::vector<uint8_t>&, size_t, size_t)>& change) {
    std::vector<uint8_t> bytes = ReadFile(image_);
    const builder::ImageReport report = builder::ReadSetupImage(bytes);
    ASSERT_TRUE(report.Sound());
    const size_t payload = image::Get16(&bytes[image::kPayloadOffsetAt]);
    bool found = false;
    ASSERT_TRUE(report.groups.has_value());
    for (const auto& g : *report.groups)
      for (const auto& e : g.entries)
        if (e.path == file) {
          const size_t fields = payload + e.offset + e.name.size() + 1 + image::kEntryHeadSize;
          change(bytes, fields, fields + image::kFileFieldsSize);
          found = true;
        }
    ASSERT_TRUE(found) << file;
    image::Put32(&bytes[image::kChecksumAt], builder::ImageChecksum(bytes.data(), bytes.size()));
    WriteFile(image_, bytes);
    EXPECT_FALSE(builder::ReadSetupImage(bytes).Sound());
  }

  std::string Folder() const { return folder_; }
  std::string Temp() const { return temp_; }
  std::string Work() const { return work_; }
  std::string UninstallKey() const { return uninstallKey_; }

 private:
  static std::string Toml(const std::string& text) { return Replace(text, "\\", "\\\\"); }
  static std::string Lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
  }
  static CommandRun RunReg(const std::string& arguments) {
    return RunCommand(ShellQuote(RequiredFile("WINE_RUN")) + " reg " + arguments + " 2>&1");
  }
  DriverRun Drive(const std::string& name, Strings steps) {
    const std::string shots = std::string(E2E_WORK_DIR) + "/screenshots/failures-" + row_ + "-" + name;
    fs::remove_all(shots);
    fs::create_directories(shots);
    steps.insert(steps.begin(), {"--timeout", "900000", "--screenshots", WindowsPath(shots)});
    return RunDriver(steps);
  }

  std::string row_, work_, prefix_, name_, vendor_, kept_, image_, temp_, folder_, uninstallKey_;
};

// A drive of its own for the product, `size` bytes in all, as drive T: of the
// prefix; unmounted when it goes.
class SmallDrive {
 public:
  SmallDrive(const std::string& work, size_t size) : path_(work + "/drive") {
    fs::create_directories(path_);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) == 0;
    link_ = std::string(std::getenv("WINEPREFIX")) + "/dosdevices/t:";
    fs::remove(link_);
    fs::create_directory_symlink(path_, link_);
  }
  ~SmallDrive() {
    fs::remove(link_);
    if (mounted_) umount(path_.c_str());
  }
  bool Mounted() const { return mounted_; }
  std::string Path() const { return path_; }

 private:
  std::string path_, link_;
  bool mounted_ = false;
};

size_t Free(const std::string& path) { return (size_t)fs::space(path).available; }

// A drive that has room for the product's files and 12 KiB more, not for its
// uninstaller: the box names the uninstaller and the system's words for a full
// disk.  Cancel leaves nothing; room made and Retry install the product whole,
// with an uninstaller that removes it again.
void ADriveThatFillsUp(Product& product) {
  // The uninstaller is the program the image carries.
  const size_t program = ImageProgram(product.Work() + "/setup.toml").size();
  const size_t files = 256 * 1024 + 64 * 1024;  // the noise and the text, in whole pages
  SmallDrive drive(product.Work(), 4 << 20);
  if (!drive.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (the tests need root for it)";
  for (const char* answer : {"Cancel", "Retry"}) {
    SCOPED_TRACE(answer);
    {
      std::ofstream filler(drive.Path() + "/filler", std::ios::binary);
      filler << std::string(Free(drive.Path()) - files - 12 * 1024, 'f');
    }
    ASSERT_LT(Free(drive.Path()), files + program);
    Strings steps = {"--hold", "--next", "--release"};
    if (std::string(answer) == "Retry") steps.insert(steps.end(), {"--remove", "T:\\filler"});
    steps.insert(steps.end(), {"--answer", answer});
    if (std::string(answer) == "Retry") steps.insert(steps.end(), {"--wait", "--cancel"});
    DriverRun run = product.Install("T:\\Product", steps);
    EXPECT_EQ(run.driverStatus, 0) << Transcript(run);
    ASSERT_EQ(run.boxes.size(), 1u) << Transcript(run);
    EXPECT_EQ(run.boxes[0].text, std::string("T:\\Product\\uninstall.exe\n\n") + kDiskFull) << Transcript(run);
    if (std::string(answer) == "Cancel") {
      EXPECT_EQ(product.Remains(), "");
      EXPECT_FALSE(fs::exists(drive.Path() + "/Product"));
      continue;
    }
    EXPECT_EQ(ReadText(product.Folder() + "/data/noise.bin"), ReadText(product.Work() + "/files/data/noise.bin"));
    EXPECT_EQ(ReadText(product.Folder() + "/readme.txt"), ReadText(product.Work() + "/files/readme.txt"));
    EXPECT_EQ(fs::file_size(product.Folder() + "/uninstall.exe"), program);
    product.RemoveWithoutATrace();
  }
}

// A file whose packed data do not make it: the box names it and says the file is
// damaged, offers only OK, and the installation is rolled back.
void Damaged(Product& product, const std::function<void(std::vector<uint8_t>&, size_t, size_t)>& change) {
  product.Damage("readme.txt", change);
  DriverRun run = product.Install("", {"--hold", "--next", "--release", "--answer", "OK"});
  EXPECT_EQ(run.driverStatus, 0) << Transcript(run);
  ASSERT_EQ(run.boxes.size(), 1u) << Transcript(run);
  const std::string& text = run.boxes[0].text;
  EXPECT_NE(text.find("\\readme.txt\n\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - std::string(kDamaged).size()), kDamaged) << text;
  EXPECT_EQ(product.Remains(), "");
}

// A file in use when the product is removed: a box over the removal's page names
// it and the folders it keeps as waiting for the restart; the system's list holds
// them.
void AFileInUseAtRemoval(Product& product) {
  DriverRun install = product.Install("");
  ASSERT_EQ(install.driverStatus, 0) << Transcript(install);
  const std::string folder = "C:\\Program Files\\Talvorn Fail a_file_in_use_at_removal";
  const std::string held = folder + "\\data\\noise.bin";
  ASSERT_NE(HoldInBackground(held, product.Work() + "/holder.pid", 300000), "");
  DriverRun run = product.Uninstall({"--answer", "Yes", "--answer", "OK"});
  EXPECT_EQ(run.driverStatus, 0) << Transcript(run);
  ASSERT_EQ(run.boxes.size(), 2u) << Transcript(run);
  EXPECT_EQ(run.boxes[1].text, "These are removed when the computer restarts, which finishes the removal:\n\n" + held +
                                   "\n" + folder + "\\data\n" + folder);
  const std::string sessionManager = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
  CommandRun pending = RegQuery(sessionManager, "PendingFileRenameOperations");
  EXPECT_NE(pending.output.find(held), std::string::npos) << pending.output;
  RunCommand(ShellQuote(RequiredFile("WINE_RUN")) + " reg delete " + ShellQuote(sessionManager) +
             " /v PendingFileRenameOperations /f");
}

// The record of the installation deleted by hand: the uninstaller says so, and on
// Yes removes the product's registration and itself.
void ADeletedRecord(Product& product) {
  DriverRun install = product.Install("");
  ASSERT_EQ(install.driverStatus, 0) << Transcript(install);
  ASSERT_TRUE(fs::remove(product.Folder() + "/uninstall.log"));
  DriverRun run = product.Uninstall({"--answer", "Yes"});
  EXPECT_EQ(run.driverStatus, 0) << Transcript(run);
  ASSERT_EQ(run.boxes.size(), 1u) << Transcript(run);
  EXPECT_EQ(run.boxes[0].text.rfind("The record of this installation, ", 0), 0u) << run.boxes[0].text;
  EXPECT_NE(RegQuery(product.UninstallKey()).status, 0);
  EXPECT_TRUE(Vanishes(product.Folder() + "/uninstall.exe"));
  EXPECT_TRUE(fs::exists(product.Folder() + "/readme.txt"));
  fs::remove_all(product.Folder());
}

// What an earlier run left in the temporary folder when it was killed stays there:
// a name in a folder every user may write to says nothing of whose file it is, so
// no run deletes by name there.  Runs keep their files in folders of their own;
// the next one, cancelled after its installation, leaves none behind.
void ARunThatWasKilled(Product& product) {
  const Strings left = {"uninstall-7ffffff0.exe", "uninstall-7ffffff0.log", "Talvorn-0123456789abcdef/uninstall.exe"};
  fs::create_directories(product.Temp() + "/Talvorn-0123456789abcdef");
  for (const std::string& name : left) std::ofstream(product.Temp() + "/" + name) << "left";
  DriverRun run = product.Install("", {"--cancel", "--answer", "Yes"});
  EXPECT_EQ(run.driverStatus, 0) << Transcript(run);
  for (const std::string& name : left) EXPECT_EQ(ReadText(product.Temp() + "/" + name), "left") << name;
  Strings folders;
  for (const auto& e : fs::directory_iterator(product.Temp()))
    if (e.is_directory()) folders.push_back(e.path().filename());
  EXPECT_EQ(folders, Strings{"Talvorn-0123456789abcdef"});
  fs::remove(product.Temp() + "/" + left[0]);
  fs::remove(product.Temp() + "/" + left[1]);
  fs::remove_all(product.Temp() + "/Talvorn-0123456789abcdef");
}

// The harness's prefix keeps the user's folders to itself: a desktop shortcut lands
// inside it, not in this machine's home folder.  The product's own round trip
// removes the keys it made and keeps the one that was there before.
void AFreshPrefixAndARoundTrip(Product& product) {
  const std::string prefix = std::getenv("WINEPREFIX");
  for (const auto& user : fs::directory_iterator(prefix + "/drive_c/users")) {
    const fs::path desktop = user.path() / "Desktop";
    if (!fs::exists(desktop)) continue;
    EXPECT_FALSE(fs::is_symlink(desktop)) << desktop;
    EXPECT_TRUE(fs::is_directory(desktop)) << desktop;
  }
  DriverRun install = product.Install("");
  ASSERT_EQ(install.driverStatus, 0) << Transcript(install);
  product.RemoveWithoutATrace();
}

struct Row {
  const char* name;
  std::function<void(Product&)> run;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    {"a_fresh_prefix_and_a_clean_round_trip", AFreshPrefixAndARoundTrip},
    {"a_drive_that_fills_up", ADriveThatFillsUp},
    {"a_damaged_stream",
     [](Product& p) {
       Damaged(p, [](std::vector<uint8_t>& m, size_t, size_t data) { m.at(data + 40) ^= 0x55; });
     }},
    {"a_stream_longer_than_its_file",
     [](Product& p) {
       Damaged(p, [](std::vector<uint8_t>& m, size_t fields, size_t) {
         image::Put32(&m[fields + image::kFieldSizeLow], image::Get32(&m[fields + image::kFieldSizeLow]) - 100);
       });
     }},
    {"a_file_in_use_at_removal", AFileInUseAtRemoval},
    {"a_deleted_record", ADeletedRecord},
    {"a_run_that_was_killed", ARunThatWasKilled},
};

class Failure : public ::testing::TestWithParam<Row> {};

TEST_P(Failure, IsToldAndLeavesNothingHalfDone) {
  Product product(GetParam().name);
  GetParam().run(product);
}

INSTANTIATE_TEST_SUITE_P(Failures, Failure, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
