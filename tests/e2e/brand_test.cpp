// The setup image's own file as Windows reads it: the product's version resource
// and icon, which the builder writes into the program it packs, read back under
// Wine as Explorer and a file's properties read them; the packager's line,
// address and box caption on the wizard; and the image still installs, leaves an uninstaller that carries them with the uninstaller's own
// icon image where the program's build noted it, and is removed by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "driver_run.h"
#include "format/image.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// What file_resources prints of a file, one line each, without the line ends.
Strings FileResources(const std::string& path) {
  const CommandRun run = RunCommand(ShellQuote(RequiredFile("WINE_RUN")) + " " + ShellQuote(FILE_RESOURCES_EXE) +
                                    " " + ShellQuote(WindowsPath(path)));
  EXPECT_EQ(run.status, 0) << run.output;
  Strings lines;
  std::string line;
  for (char c : run.output) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  return lines;
}

// The lines of `lines` that start with `kind` and a tab.
Strings Lines(const Strings& lines, const std::string& kind) {
  Strings found;
  for (const std::string& l : lines)
    if (l.rfind(kind + "\t", 0) == 0) found.push_back(l);
  return found;
}

// The centre pixel of the 32-bit image of `size` pixels of an icon file, as
// "rrggbb": what Explorer shows there for an opaque pixel.
std::string IconCentre(const std::vector<unsigned char>& ico, unsigned size) {
  for (unsigned i = 0; i < image::Get16(&ico[4]); i++) {
    const unsigned char* e = &ico[6 + 16 * i];
    if (e[0] != size || image::Get16(e + 6) != 32) continue;
    const unsigned char* pixel = &ico[image::Get32(e + 12) + 40 + ((size / 2) * size + size / 2) * 4];
    char text[7];
    std::snprintf(text, sizeof text, "%02x%02x%02x", pixel[2], pixel[1], pixel[0]);
    return text;
  }
  return "";
}

TEST(Brand, TheImageShowsTheProductsVersionAndIconAndStillInstalls) {
  const std::string work = FreshWorkDir("brand");
  fs::create_directories(work + "/files");
  std::ofstream(work + "/files/readme.txt") << "branded\n";
  std::ofstream(work + "/setup.toml")
      << "[product]\nname = \"Talvorn Brand\"\nkey = \"TalvornBrand\"\nversion = \"2.5.1\"\n"
      << "publisher = \"Brand Makers\"\ncopyright = \"\xC2\xA9 Brand Makers\"\nbranding = \"Brand Makers\"\n"
      << "branding-url = \"brand.example\"\nbox-caption = \"Brand Makers Setup\"\n"
      << "setup-icon = " << "\"" << DEMO_ICO << "\"\n"
      << "[[files]]\nsource = \"files\"\ndestination = \"%INSTALLPATH%\"\n";
  const std::string image = work + "/setup.exe";
  const CommandRun pack = PackImage(work + "/setup.toml", image);
  ASSERT_EQ(pack.status, 0) << pack.output;
  const std::vector<unsigned char> bytes = ReadFile(image);
  EXPECT_LE(image::Get16(&bytes[image::kPayloadOffsetAt]), image::kMaxStubSize);

  const Strings expectedStrings = {"string\tCompanyName\tBrand Makers",
                                   "string\tFileDescription\tTalvorn Brand Setup",
                                   "string\tFileVersion\t2.5.1",
                                   "string\tLegalCopyright\t\xA9 Brand Makers",
                                   "string\tProductName\tTalvorn Brand",
                                   "string\tProductVersion\t2.5.1"};
  // 16 and 32 pixels in 32-bit colour; of the 48 pixel ones, the one of 256
  // colours alone fits beside them.
  const Strings expectedImages = {"image\t16\t32", "image\t32\t32", "image\t48\t8"};
  const std::string centre = IconCentre(ReadFile(DEMO_ICO), 32);
  ASSERT_EQ(centre.size(), 6u);
  const auto expectBranded = [&](const std::string& path) {
    SCOPED_TRACE(path);
    const Strings lines = FileResources(path);
    EXPECT_EQ(Lines(lines, "string"), expectedStrings);
    EXPECT_EQ(Lines(lines, "fixed"), Strings{"fixed\t2.5.1.0\t2.5.1.0"});
    // The product's group goes before the program's own.
    EXPECT_EQ(Lines(lines, "icons"), Strings{"icons\t2"});
    EXPECT_EQ(Lines(lines, "first"), Strings{"first\t1"});
    EXPECT_EQ(Lines(lines, "image"), expectedImages);
    EXPECT_EQ(Lines(lines, "shown"), (Strings{"shown\t32\t" + centre, "shown\t16\t" + IconCentre(ReadFile(DEMO_ICO), 16)}));
  };
  expectBranded(image);

  // The wizard shows the packager's line and address, and its boxes their caption.
  const DriverRun wizard = RunDriver({"--cancel", "--answer", "Yes", "--", WindowsPath(image)});
  EXPECT_EQ(wizard.driverStatus, 0) << Transcript(wizard);
  const std::vector<Page> pages = Pages(wizard);
  ASSERT_FALSE(pages.empty()) << Transcript(wizard);
  // On the frame in the large style, on the page in the compact one: the texts of every control of that id.
  const auto texts = [&](const std::string& id) {
    Strings found;
    for (const std::vector<std::string>& f : pages[0].lines)
      if (f.size() == 6 && f[0] == "control" && f[2] == id) found.push_back(f[5]);
    return found;
  };
  EXPECT_EQ(texts("1040"), Strings{"Brand Makers"}) << Transcript(wizard);
  EXPECT_EQ(texts("1041"), Strings{"brand.example"}) << Transcript(wizard);
  ASSERT_EQ(wizard.boxes.size(), 1u) << Transcript(wizard);
  EXPECT_EQ(wizard.boxes[0].caption, "Brand Makers Setup");

  // The bare program shows its own icon and has no version resource.
  const Strings bare = FileResources(RequiredFile("TALVORN_EXE"));
  EXPECT_EQ(Lines(bare, "version"), Strings{"version\tnone"});
  EXPECT_EQ(Lines(bare, "first"), Strings{"first\t100"});
  EXPECT_NE(Lines(bare, "shown"), Lines(FileResources(image), "shown"));

  // Installed unattended, its uninstaller carries the same, with the
  // uninstaller's icon image (the first of uninstall.ico, after its 38 bytes of
  // directory) where the program's build noted its own.
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_TRUE(prefix);
  const std::string folder = "C:\\Brand Place", host = std::string(prefix) + "/drive_c/Brand Place";
  const std::string temp = "C:\\brand temp";
  fs::create_directories(std::string(prefix) + "/drive_c/brand temp");
  const Strings steps = {"--timeout", "600000", "--follow", "--set", "TMP", temp, "--set", "TEMP", temp, "--command"};
  Strings install = steps;
  install.push_back("\"" + WindowsPath(image) + "\" /S /D=" + folder);
  const DriverRun installed = RunDriver(install);
  ASSERT_EQ(installed.exitCode, 0) << Transcript(installed);
  EXPECT_EQ(ReadText(host + "/readme.txt"), "branded\n");
  const std::vector<unsigned char> uninstaller = ReadFile(host + "/uninstall.exe");
  ASSERT_GT(uninstaller.size(), 64u);
  expectBranded(host + "/uninstall.exe");
  const std::vector<unsigned char> ico = ReadFile(UNINSTALL_ICO);
  const uint32_t noted = image::Get32(&uninstaller[image::kIconImageAt]);
  ASSERT_LE(noted + image::kIconImageSize, uninstaller.size());
  ASSERT_GE(ico.size(), 38u + image::kIconImageSize);
  EXPECT_TRUE(std::equal(ico.begin() + 38, ico.begin() + 38 + image::kIconImageSize, uninstaller.begin() + noted));

  Strings remove = steps;
  remove.push_back("\"" + folder + "\\uninstall.exe\" /S");
  const DriverRun removed = RunDriver(remove);
  EXPECT_EQ(removed.exitCode, 0) << Transcript(removed);
  EXPECT_TRUE(Vanishes(host));
}

}  // namespace
}  // namespace e2e
