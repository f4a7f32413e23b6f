// The product round trip: the example product installed with the wizard, then
// removed the way a Windows user removes it, by starting the uninstall command
// its registration names.  The prefix is looked at from outside: files, folders,
// shortcuts, registry keys, the uninstaller's temporary copy and batch file.  One
// product is signed, with a certificate authority of the test's own, and removed
// through Wine's list of installed programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/inspect/image_reader.h"
#include "driver_run.h"
#include "format/image.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A text as a TOML basic string's content.
std::string Toml(const std::string& text) { return Replace(text, "\\", "\\\\"); }

// The prefix's folder for the one user it has, e.g. ".../drive_c/users/root".
std::string UserFolder(const std::string& prefix) {
  for (const auto& user : fs::directory_iterator(prefix + "/drive_c/users"))
    if (user.path().filename() != "Public") return user.path().string();
  return "";
}

struct RoundTrip {
  const char* tag;          // makes the product's names its own
  bool compact;
  const char* destination;  // typed on the destination page, "" keeps the default
  // The uninstaller's temporary folder under C:\, its own: runs of other suites
  // share the user's.
  const char* temp;
  bool sign = false;        // packed with a sign command, removed through Wine's list
};

// osslsigncode and a certificate authority of the test's own in `folder`: the
// command that signs a file in place, or "" when the tools are missing.
std::string SignCommand(const std::string& folder) {
  const std::string q = ShellQuote(folder);
  const CommandRun made = RunCommand(
      "command -v osslsigncode >/dev/null && cd " + q + " && exec 2>&1 && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Round Trip CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign && "
      "openssl req -newkey rsa:2048 -nodes -keyout key.pem -out signer.csr -subj '/CN=Round Trip Signer' && "
      "printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\nextendedKeyUsage=codeSigning\\n' "
      "> signer.ext && openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem "
      "-days 2 -extfile signer.ext");
  if (made.status != 0) return "";
  return "osslsigncode sign -certs " + ShellQuote(folder + "/cert.pem") + " -key " + ShellQuote(folder + "/key.pem") +
         " -in %1 -out %1.s && mv %1.s %1";
}

// Whether osslsigncode takes the file's signature, by the CA in `folder`.
bool SignedBy(const std::string& folder, const std::string& file) {
  const CommandRun run = RunCommand("osslsigncode verify -CAfile " + ShellQuote(folder + "/ca.pem") + " -in " +
                                    ShellQuote(file) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status == 0;
}

// The example product, renamed after `tag`, with a display name holding a comma
// and two uninstall-time steps that leave a mark: a program and a library call.
class Product {
 public:
  explicit Product(const RoundTrip& trip) : trip_(trip) {
    work_ = FreshWorkDir(std::string("uninstall.") + trip.tag);
    prefix_ = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
    const std::string tag = trip.tag;
    const std::string examples = fs::path(EXAMPLE_MANIFEST).parent_path().string();
    std::string manifest = ReadText(EXAMPLE_MANIFEST);
    for (const char* file : {"files/docs/img", "files", "licence.txt", "readme.txt"})
      manifest = Replace(manifest, std::string("\"") + file + "\"", "\"" + Toml(examples + "/" + file) + "\"");
    manifest = Replace(manifest, "Talvorn Demo", "Talvorn Demo " + tag);
    manifest = Replace(manifest, "TalvornDemo", "TalvornDemo" + tag);
    manifest = Replace(manifest, "Talvorn\\\\Demo", "Talvorn\\\\Demo" + tag);
    manifest = Replace(manifest, ".tvd", ".tvd" + tag);
    name_ = "Talvorn Demo " + tag + ", Version 1.0";
    manifest = Replace(manifest, "\"Talvorn Demo " + tag + " 1.0\"", "\"" + name_ + "\"");
    if (trip.compact) manifest = Replace(manifest, "compact = false", "compact = true");
    record_ = work_ + "/record.txt";
    manifest += "\n[[program]]\nprogram = \"" + Toml(WindowsPath(RECORD_RUN_EXE)) + "\"\narguments = \"" +
                Toml(WindowsPath(record_)) + " 0 program\"\nwhen = \"uninstall\"\nwait = true\n";
    manifest += "\n[[library-call]]\nlibrary = \"" + Toml(WindowsPath(CALLS_DLL)) +
                "\"\nfunction = \"Append\"\narg1 = \"" + Toml(WindowsPath(record_)) +
                "\"\narg2 = \"call\"\nwhen = \"uninstall\"\n";
    std::ofstream(work_ + "/setup.toml") << manifest;
    image_ = work_ + "/setup.exe";
    const std::string sign = trip.sign ? SignCommand(work_) : "";
    EXPECT_EQ(sign.empty(), !trip.sign);
    CommandRun pack = trip.sign ? RunCommand(ShellQuote(TALVORN_BUILD_EXE) + " pack --program " +
                                             ShellQuote(RequiredFile("TALVORN_EXE")) + " --manifest " +
                                             ShellQuote(work_ + "/setup.toml") + " -o " + ShellQuote(image_) +
                                             " --sign " + ShellQuote(sign) + " 2>&1")
                                : PackImage(work_ + "/setup.toml", image_);
    EXPECT_EQ(pack.status, 0) << pack.output;
    installPath_ = *trip.destination ? prefix_ + "/drive_c/" + Replace(trip.destination + 3, "\\", "/")
                                     : prefix_ + "/drive_c/Program Files/Talvorn Demo " + tag;
    const std::string user = UserFolder(prefix_);
    const std::string programs = user + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
    // The setup program gets a temporary folder of its own: installations that
    // run side by side in the prefix would share the uninstaller's and the log's
    // names in the user's.
    setupTemp_ = prefix_ + "/drive_c/setup temp " + tag;
    fs::create_directories(setupTemp_);
    // A quick-launch shortcut goes to the temporary folder where the quick-launch
    // folder does not exist.
    std::string quickLaunch = user + "/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch";
    if (!fs::exists(quickLaunch)) quickLaunch = setupTemp_;
    shortcuts_ = {programs + "/Talvorn Demo " + tag + "/Talvorn Demo " + tag + ".lnk",
                  user + "/Desktop/Talvorn Demo " + tag + ".lnk", quickLaunch + "/Talvorn Demo " + tag + ".lnk"};
    keys_ = {"HKLM\\Software\\Talvorn\\Demo" + tag, "HKCU\\Software\\Talvorn\\Demo" + tag,
             "HKCR\\.tvd" + tag, "HKCR\\TalvornDemo" + tag + ".Document",
             "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TalvornDemo" + tag};
    temp_ = prefix_ + "/drive_c/" + trip.temp;
  }

  // Goes through every page of the wizard, with the desktop and quick-launch
  // shortcuts chosen and nothing opened at the end.
  DriverRun Install() {
    const std::string temp = "C:\\setup temp " + std::string(trip_.tag);
    Strings steps = {"--set", "TMP", temp, "--set", "TEMP", temp,
                     "--next", "--next", "--next", "--next"};  // language, welcome, licence, readme
    if (*trip_.destination) steps.insert(steps.end(), {"--type", "1018", trip_.destination});
    steps.insert(steps.end(), {"--next",                                       // destination
                               "--tick", "1004", "--tick", "1005", "--next"});  // start menu
    return Drive("install", Installing(steps, {"--untick", "1004", "--untick", "1005", "--cancel"}),  // finish
                 {"--", WindowsPath(image_)});
  }

  // Starts the registered uninstall command as the list of installed programs
  // does, or with `throughList` through Wine's own list, answering the
  // confirmation with `answer`, and follows its copy.
  DriverRun Uninstall(const std::string& name, const std::string& answer, const std::string& arguments = "",
                      bool throughList = false) {
    std::string command = RegText(keys_.back(), "UninstallString");
    EXPECT_NE(command, "") << RegQuery(keys_.back(), "UninstallString").output;
    if (command.empty()) return {};
    if (throughList) command = "uninstaller.exe --remove " + keys_.back().substr(keys_.back().rfind('\\') + 1);
    fs::create_directories(temp_);
    const std::string temp = std::string("C:\\") + trip_.temp;
    Strings steps = {"--follow", "--answer", answer, "--set", "TMP", temp, "--set", "TEMP", temp};
    return Drive(name, steps, {"--command", command + arguments});
  }

  // Whether any part of the product is still there; names the parts found.
  std::string Remains() const {
    std::string found;
    if (fs::exists(installPath_)) found += " " + installPath_;
    for (const std::string& shortcut : shortcuts_)
      if (fs::exists(shortcut)) found += " " + shortcut;
    for (const std::string& key : keys_)
      if (RegQuery(key).status == 0) found += " " + key;
    return found;
  }
  // Whether every part of the product is there.
  std::string Missing() const {
    std::string missing;
    for (const char* file : {"uninstall.exe", "uninstall.log", "readme.txt", "demo.ini", "legal/licence.txt"})
      if (!fs::exists(installPath_ + "/" + file)) missing += std::string(" ") + file;
    for (const std::string& shortcut : shortcuts_)
      if (!fs::exists(shortcut)) missing += " " + shortcut;
    for (const std::string& key : keys_) {
      CommandRun query = RegQuery(key);
      if (query.status != 0) missing += " " + key + " (" + std::to_string(query.status) + ": " + query.output + ")";
    }
    return missing;
  }

  std::string Name() const { return name_; }
  std::string Work() const { return work_; }
  std::string Image() const { return image_; }
  std::string InstallPath() const { return installPath_; }
  std::string UninstallCommand() const { return RegText(keys_.back(), "UninstallString"); }
  std::string Log() const { return installPath_ + "/uninstall.log"; }
  std::string Temp() const { return temp_; }
  std::string SetupTemp() const { return setupTemp_; }
  std::string Record() const { return fs::exists(record_) ? ReadText(record_) : ""; }

 private:
  DriverRun Drive(const std::string& name, const Strings& steps, const Strings& target) {
    const std::string shots = std::string(E2E_WORK_DIR) + "/screenshots/uninstall-" + trip_.tag + "-" + name;
    fs::remove_all(shots);
    fs::create_directories(shots);
    Strings args = {"--timeout", "900000", "--screenshots", WindowsPath(shots)};
    args.insert(args.end(), steps.begin(), steps.end());
    args.insert(args.end(), target.begin(), target.end());
    return RunDriver(args);
  }

  RoundTrip trip_;
  std::string work_, prefix_, name_, record_, image_, installPath_, setupTemp_, temp_;
  Strings shortcuts_, keys_;
};

bool HasText(const Page& page, const std::string& id, const std::string& text) {
  for (const Strings& f : page.lines)
    if (f.size() >= 6 && f[0] == "control" && f[2] == id && f[5] == text) return true;
  return false;
}

void PrintTo(const RoundTrip& trip, std::ostream* os) { *os << trip.tag; }

class Uninstall : public ::testing::TestWithParam<RoundTrip> {};

// The folders runs made in the temporary folder and left there.
Strings RunFolders(const std::string& temp) {
  Strings found;
  for (const auto& e : fs::directory_iterator(temp))
    if (e.is_directory() && e.path().filename().string().rfind("Talvorn-", 0) == 0) found.push_back(e.path());
  return found;
}

TEST_P(Uninstall, TheProductGoesWithoutATrace) {
  const RoundTrip& trip = GetParam();
  if (trip.sign && RunCommand("command -v osslsigncode && command -v openssl").status != 0) {
    if (std::getenv("CI")) FAIL() << "osslsigncode and openssl must be installed in CI";
    GTEST_SKIP() << "osslsigncode or openssl is not installed";
  }
  Product product(trip);
  if (trip.sign) {
    // Signed, it is sound, but a byte changed outside what the signature itself
    // changes still makes it damaged: in the stored uninstaller, in the files,
    // in the script's last byte and in the program's PE header.
    EXPECT_TRUE(SignedBy(product.Work(), product.Image()));
    const std::vector<unsigned char> image = ReadFile(product.Image());
    const builder::ImageReport report = builder::ReadSetupImage(image);
    ASSERT_TRUE(report.Sound() && report.signature && report.uninstaller && report.payloadHeader);
    const size_t payload = report.header->payloadOffset;
    for (size_t at : {(size_t)report.uninstaller->offset + 100, payload + report.payloadHeader->firstGroupOffset + 40,
                      (size_t)report.signature->offset - 1, (size_t)image::Get32(&image[image::kPeHeaderAt]) + 8}) {
      std::vector<unsigned char> flipped = image;
      flipped.at(at) ^= 0x20;
      const std::string path = product.Work() + "/flipped.exe";
      WriteFile(path, flipped);
      DriverRun run = RunDriver({path});
      ASSERT_EQ(run.boxes.size(), 1u) << at << Transcript(run);
      EXPECT_EQ(run.boxes[0].text, "The file is damaged.") << at;
    }
  }
  DriverRun install = product.Install();
  ASSERT_EQ(install.driverStatus, 0) << Transcript(install);
  ASSERT_EQ(product.Missing(), "");
  // The uninstall command in quotation marks, for a path with blanks; a signed
  // setup leaves an uninstaller signed as it is.
  const std::string command = product.UninstallCommand(), tail = "\\uninstall.exe\"";
  EXPECT_TRUE(command.rfind("\"C:\\", 0) == 0 && command.size() > tail.size() &&
              command.compare(command.size() - tail.size(), tail.size(), tail) == 0)
      << command;
  if (trip.sign) {
    EXPECT_TRUE(SignedBy(product.Work(), product.InstallPath() + "/uninstall.exe"));
  }

  // No at the question: nothing changes, and no copy is started.  An argument
  // of four characters is no log's path, and is refused as the setup refuses one.
  for (const char* arguments : {"", " .log"}) {
    const bool refused = *arguments;
    DriverRun no = product.Uninstall("no", refused ? "OK" : "No", arguments);
    EXPECT_EQ(no.driverStatus, 0) << Transcript(no);
    ASSERT_EQ(no.boxes.size(), 1u) << Transcript(no);
    EXPECT_EQ(no.boxes[0].caption, refused ? "Error" : "TALVORN Uninstaller");
    EXPECT_EQ(no.boxes[0].text, refused ? "Invalid command line option: .log"
                                        : "Are you sure you want to completely remove " + product.Name() + "?");
    if (refused) {
      EXPECT_EQ(no.exitCode, 1639) << Transcript(no);
    }
    EXPECT_TRUE(Pages(no).empty()) << Transcript(no);
    EXPECT_EQ(std::count(no.lines.begin(), no.lines.end(), "process\tuninstall.exe"), 0) << Transcript(no);
    EXPECT_EQ(product.Missing(), "");
  }

  // A damaged log: the uninstaller ends without a word and removes nothing.
  const std::string log = ReadText(product.Log());
  for (const std::string& damaged : {Replace(log, "\n", "\r\n"), "X" + log.substr(1)}) {
    std::ofstream(product.Log(), std::ios::binary) << damaged;
    DriverRun run = product.Uninstall("damaged", "Yes");
    EXPECT_EQ(run.driverStatus, 5) << Transcript(run);  // the answer was never asked for
    EXPECT_TRUE(run.boxes.empty()) << Transcript(run);
    EXPECT_EQ(product.Missing(), "");
  }
  std::ofstream(product.Log(), std::ios::binary) << log;

  DriverRun yes = product.Uninstall("yes", "Yes", "", trip.sign);
  EXPECT_EQ(yes.driverStatus, 0) << Transcript(yes);
  ASSERT_EQ(yes.boxes.size(), 1u) << Transcript(yes);
  // The copy's progress dialog, in the product's style.
  std::vector<Page> pages = Pages(yes);
  ASSERT_EQ(pages.size(), 1u) << Transcript(yes);
  EXPECT_EQ(pages[0].caption, product.Name() + " uninstall");
  EXPECT_TRUE(HasText(pages[0], "1001", "Uninstall"));
  EXPECT_TRUE(HasText(pages[0], "1002", "Please wait while " + product.Name() + " is removed from your computer."));
  EXPECT_TRUE(HasText(pages[0], "1003", "Removing..."));
  EXPECT_TRUE(HasText(pages[0], "1012", "Exit"));
  // The greyed maker's line (1040), where the image names none, differs between the two dialogs.
  EXPECT_TRUE(HasText(pages[0], "1040", trip.compact ? "Vorlandexis" : "TALVORN Installer")) << Transcript(yes);
  // The copy ran from the temporary folder, and the batch file after it.
  const auto started = [&](const std::string& name) {
    return std::count(yes.lines.begin(), yes.lines.end(), "process\t" + name);
  };
  // Through Wine's list the first stage is a process it starts too.
  EXPECT_EQ(started("uninstall.exe"), trip.sign ? 2 : 1) << Transcript(yes);
  EXPECT_EQ(started("cmd.exe"), 1) << Transcript(yes);

  EXPECT_EQ(product.Remains(), "");
  // The runs' folders in the temporary folder, with the copy and the batch, are
  // gone: the driver followed every process of the removal to its end.  So is the
  // setup's.
  EXPECT_EQ(RunFolders(product.Temp()), Strings{});
  EXPECT_EQ(RunFolders(product.SetupTemp()), Strings{});
  // The uninstall-time call and program ran, the call first (the log is undone backwards).
  EXPECT_EQ(product.Record().substr(0, 5), "call\n") << product.Record();
  EXPECT_NE(product.Record().find("start\tprogram"), std::string::npos) << product.Record();
}

INSTANTIATE_TEST_SUITE_P(
    RoundTrip, Uninstall,
    ::testing::Values(RoundTrip{"Large", false, "", "Temp Large"},
                      RoundTrip{"Compact", true, "C:\\Round Trip\\Demo With Blanks", "Temp With Blanks"},
                      // The batch file names the temporary copy in the interpreter's code page.
                      RoundTrip{"Umlaut", false, "", "Temp Gr\u00fc\u00dfe"},
                      RoundTrip{"Signed", false, "", "Temp Signed", true}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace e2e
