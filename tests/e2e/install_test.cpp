// An installation end to end: a manifest with file groups packed by
// talvorn-build, installed under Wine by the program's worker, and the result
// looked at from outside: the files with their bytes and times, the log, the
// uninstaller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(Install, AManifestsFilesArriveWithTheirTimesLogAndUninstaller) {
  const std::string program = RequiredFile("TALVORN_EXE"), installer = RequiredFile("INSTALL_IMAGE_EXE");
  const std::string wineRun = RequiredFile("WINE_RUN");
  ASSERT_FALSE(program.empty() || installer.empty() || wineRun.empty());
  const std::string work = FreshWorkDir("install.files");
  const std::string image = work + "/setup.exe", folder = work + "/product";
  // A temporary folder of its own: installations that run side by side in the
  // prefix would share the uninstaller's and the log's names in the user's.
  const std::string temp = work + "/temp";
  fs::create_directories(temp);
  CommandRun pack = PackImage(INSTALL_MANIFEST, image);
  ASSERT_EQ(pack.status, 0) << pack.output;

  CommandRun run = RunCommand("env WINE_TIMEOUT=${WINE_TIMEOUT:-400} " + ShellQuote(wineRun) + " " +
                              ShellQuote(installer) + " " + ShellQuote(WindowsPath(image)) + " " +
                              ShellQuote(WindowsPath(folder)) + " " + ShellQuote(WindowsPath(temp)));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("completed\t1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("next\t1"), std::string::npos) << run.output;

  // Every file of the source tree, with its bytes and its time of last change.
  const fs::path source = fs::path(EXAMPLE_FILES);
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(source)) {
    if (!e.is_regular_file()) continue;
    const fs::path installed = fs::path(folder) / fs::relative(e.path(), source);
    ASSERT_TRUE(fs::exists(installed)) << installed;
    EXPECT_EQ(ReadText(installed.string()), ReadText(e.path().string())) << installed;
    struct stat a, b;
    ASSERT_EQ(stat(e.path().c_str(), &a), 0);
    ASSERT_EQ(stat(installed.c_str(), &b), 0);
    EXPECT_EQ(a.st_mtime, b.st_mtime) << installed;
    files++;
  }
  EXPECT_EQ(files, 3);
  EXPECT_EQ(ReadText(folder + "/again/readme.txt"), ReadText(source.string() + "/readme.txt"));

  // The log, in the order things were made: a folder before what is in it, then
  // the uninstaller and its registration; the registration's key first, so that
  // it goes last.
  const std::string w = WindowsPath(folder);
  Strings log;
  std::string all = ReadText(folder + "/uninstall.log");
  for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
    log.push_back(all.substr(at, end - at));
  // The third line names the product, whose folder this is now.
  const std::string key = "2,Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TalvornInstallTest";
  EXPECT_EQ(log, (Strings{"=== Vorlandexis log file ===", "Talvorn Install Test", "0,TalvornInstallTest", "e," + key, "a," + w,
                          "a," + w + "\\docs", "b," + w + "\\docs\\guide.txt", "a," + w + "\\docs\\img",
                          "b," + w + "\\docs\\img\\notes.txt", "b," + w + "\\readme.txt", "a," + w + "\\again",
                          "b," + w + "\\again\\readme.txt", "b," + w + "\\uninstall.exe", "g," + key, "c," + key + ",DisplayName",
                          "c," + key + ",UninstallString"}));

  // The uninstaller is the program the image carries again, marked as having no payload.
  std::vector<unsigned char> uninstaller = ReadFile(folder + "/uninstall.exe");
  std::vector<unsigned char> bare = ImageProgram(INSTALL_MANIFEST);
  ASSERT_EQ(uninstaller.size(), bare.size());
  EXPECT_EQ(uninstaller[18], 0);
  EXPECT_EQ(uninstaller[19], 0);
  size_t differing = 0;
  for (size_t i = 0; i < bare.size(); i++) differing += uninstaller[i] != bare[i];
  EXPECT_GT(differing, 2u);    // the offset and the icon
  EXPECT_LE(differing, 746u);  // nothing else
}

// The files of work/files alone (no uninstaller beside them, nor any other
// default), packed into work/setup.exe and installed into work/product by the real
// worker; the installer's run, or the pack's when it failed.  Each run may take
// seconds seconds.
CommandRun PackAndInstall(const std::string& work, int seconds) {
  const std::string installer = RequiredFile("INSTALL_IMAGE_EXE");
  const std::string wineRun = RequiredFile("WINE_RUN"), image = work + "/setup.exe";
  fs::create_directories(work + "/temp");
  std::ofstream(work + "/setup.toml") << "defaults = false\n[product]\nkey = \"TalvornLarge\"\nname = \"Talvorn Large\"\n"
                                          "[[variable]]\nname = \"%INSTALLPATH%\"\nvalue = \"C:\\\\x\"\n"
                                          "[[files]]\ndestination = \"%INSTALLPATH%\"\nsource = \"files\"\n";
  CommandRun pack = PackImage(work + "/setup.toml", image);
  if (pack.status) return pack;
  return RunCommand("env WINE_TIMEOUT=${WINE_TIMEOUT:-" + std::to_string(seconds) + "} " + ShellQuote(wineRun) + " " +
                    ShellQuote(installer) + " " + ShellQuote(WindowsPath(image)) + " " +
                    ShellQuote(WindowsPath(work + "/product")) + " " + ShellQuote(WindowsPath(work + "/temp")));
}

// A product the builder packs partly as it reads it (a file far above the size
// it holds whole) and partly on its worker threads (many small files), installed
// by the worker reading its image a window at a time: every file arrives byte
// for byte.
TEST(Install, ALargeFileAndManyFilesArriveByteForByte) {
  const std::string work = FreshWorkDir("install.large");
  const std::string source = work + "/files", folder = work + "/product";
  fs::create_directories(source + "/many");
  {
    std::string line;
    for (int i = 0; i < 2000; i++) line += "line " + std::to_string(i * 7919 % 100003) + " of the large file\n";
    std::ofstream large(source + "/large.txt", std::ios::binary);
    for (size_t written = 0; written < (200u << 20); written += line.size()) large << line;
  }
  for (int i = 0; i < 1500; i++)
    std::ofstream(source + "/many/" + std::to_string(i) + ".txt") << std::string(i % 300, 'a' + i % 26);
  CommandRun run = PackAndInstall(work, 400);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("completed\t1"), std::string::npos) << run.output;
  CommandRun same = RunCommand("diff -rq " + ShellQuote(source) + " " + ShellQuote(folder));
  EXPECT_EQ(same.status, 0) << same.output;
  EXPECT_EQ(fs::file_size(folder + "/large.txt"), fs::file_size(source + "/large.txt"));
}

// A packed file of more than 2 GiB (its stored size and its own size both past
// the largest signed 32-bit number) installs byte for byte.  The source is sparse
// and mostly zeros, so that the image stays small; a few marks show that every
// part of it lands where it belongs.
TEST(Install, AFileOfMoreThan2GiBArrivesByteForByte) {
  const std::string work = FreshWorkDir("install.2gib");
  const std::string source = work + "/files", folder = work + "/product";
  fs::create_directories(source);
  const std::uintmax_t size = (2ull << 30) + 1;
  {
    std::ofstream big(source + "/big.bin", std::ios::binary);
    for (std::uintmax_t at : std::vector<std::uintmax_t>{0, (1ull << 31) - 40, size - 1}) {
      big.seekp((std::streamoff)at);
      big << (at + 1 == size ? "!" : "a mark in the file");
    }
  }
  ASSERT_EQ(fs::file_size(source + "/big.bin"), size);
  CommandRun run = PackAndInstall(work, 900);
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_LT(fs::file_size(work + "/setup.exe"), size / 100) << "the file was not packed";
  EXPECT_NE(run.output.find("completed\t1"), std::string::npos) << run.output;
  CommandRun same = RunCommand("cmp " + ShellQuote(source + "/big.bin") + " " + ShellQuote(folder + "/big.bin"));
  EXPECT_EQ(same.status, 0) << same.output;
  fs::remove_all(work);
}

}  // namespace
}  // namespace e2e
