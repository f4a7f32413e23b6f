// The product's icon and version resource in the setup image's program: the
// version resource read back node by node, the rewritten resource directory of
// the real setup program (everything it held still where it was, its noted icon
// image too), which images of an icon are taken and which are refused, and the
// same bytes from the same inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/base/checksum.h"
#include "builder/base/file_io.h"
#include "builder/image/image_writer.h"
#include "builder/manifest/manifest.h"
#include "builder/image/pe_version.h"
#include "builder/image/program_resources.h"
#include "format/image.h"
#include "temp_folder.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// --- reading a version resource back, on its own ---

struct VersionNode {
  std::u16string key;
  Bytes value;
  bool text = false;
  std::vector<VersionNode> children;
};

size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// The node at `at` of `b`, of at most `end - at` bytes.
VersionNode ReadNode(const Bytes& b, size_t at, size_t end) {
  VersionNode n;
  EXPECT_LE(at + 6, end);
  if (at + 6 > end) return n;
  const size_t length = image::Get16(&b[at]), valueLength = image::Get16(&b[at + 2]);
  n.text = image::Get16(&b[at + 4]) == 1;
  EXPECT_LE(at + length, end) << "a node runs past its parent";
  end = std::min(end, at + length);
  size_t p = at + 6;
  while (p + 2 <= end && image::Get16(&b[p])) n.key += (char16_t)image::Get16(&b[p]), p += 2;
  p = Align4(p + 2);
  const size_t valueBytes = n.text ? 2 * valueLength : valueLength;
  EXPECT_LE(p + valueBytes, end);
  if (p + valueBytes <= end) n.value.assign(b.begin() + p, b.begin() + p + valueBytes);
  for (p = Align4(p + valueBytes); p + 6 <= end; p = Align4(p + image::Get16(&b[p]))) {
    if (!image::Get16(&b[p])) break;
    n.children.push_back(ReadNode(b, p, end));
  }
  return n;
}

std::string Narrow(const Bytes& utf16) {
  std::string s;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const uint32_t c = image::Get16(&utf16[i]);
    if (!c) break;
    s += c < 0x80 ? std::string(1, (char)c) : "<" + std::to_string(c) + ">";
  }
  return s;
}

struct ReadVersion {
  std::map<std::string, std::string> strings;  // of the one string table
  std::string table;                           // its key
  std::string fileVersion, productVersion;     // of VS_FIXEDFILEINFO
  uint32_t fileType = 0;
  Bytes translation;
};

ReadVersion Read(const Bytes& resource) {
  ReadVersion v;
  const VersionNode root = ReadNode(resource, 0, resource.size());
  EXPECT_EQ(image::Get16(&resource[0]), resource.size()) << "the root's length is the resource's";
  EXPECT_TRUE(root.key == u"VS_VERSION_INFO");
  EXPECT_EQ(root.value.size(), 52u);
  if (root.value.size() == 52) {
    EXPECT_EQ(image::Get32(&root.value[0]), 0xFEEF04BDu);
    const auto version = [&](size_t at) {
      const uint32_t ms = image::Get32(&root.value[at]), ls = image::Get32(&root.value[at + 4]);
      return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
             std::to_string(ls & 0xFFFF);
    };
    v.fileVersion = version(8);
    v.productVersion = version(16);
    v.fileType = image::Get32(&root.value[36]);
  }
  for (const VersionNode& block : root.children) {
    if (block.key == u"StringFileInfo") {
      EXPECT_EQ(block.children.size(), 1u);
      for (const VersionNode& table : block.children) {
        v.table = Narrow(Bytes(reinterpret_cast<const uint8_t*>(table.key.data()),
                               reinterpret_cast<const uint8_t*>(table.key.data() + table.key.size() + 1)));
        for (const VersionNode& s : table.children) {
          EXPECT_TRUE(s.text);
          v.strings[Narrow(Bytes(reinterpret_cast<const uint8_t*>(s.key.data()),
                                 reinterpret_cast<const uint8_t*>(s.key.data() + s.key.size() + 1)))] =
              Narrow(s.value);
        }
      }
    } else if (block.key == u"VarFileInfo" && !block.children.empty()) {
      v.translation = block.children[0].value;
    }
  }
  return v;
}

struct VersionCase {
  const char* name;
  builder::ProgramIdentity product;
  std::map<std::string, std::string> strings;
  std::string fixed;  // file and product version numbers
};

TEST(VersionResource, HoldsTheProductsTextsAndItsNumericVersion) {
  const auto product = [](std::string version, std::string publisher = "", std::string copyright = "") {
    builder::ProgramIdentity p;
    p.name = "Acme Tool";
    p.version = std::move(version);
    p.publisher = std::move(publisher);
    p.copyright = std::move(copyright);
    return p;
  };
  const VersionCase cases[] = {
      {"everything",
       product("1.2.3", "Acme", "\xC2\xA9 2026 Acme"),
       {{"CompanyName", "Acme"},
        {"FileDescription", "Acme Tool Setup"},
        {"FileVersion", "1.2.3"},
        {"LegalCopyright", "<169> 2026 Acme"},
        {"ProductName", "Acme Tool"},
        {"ProductVersion", "1.2.3"}},
       "1.2.3.0"},
      {"four numbers", product("65535.0.7.9"),
       {{"FileDescription", "Acme Tool Setup"}, {"FileVersion", "65535.0.7.9"}, {"ProductName", "Acme Tool"},
        {"ProductVersion", "65535.0.7.9"}},
       "65535.0.7.9"},
      {"a version that is no numbers: no file version", product("2.0-beta"),
       {{"FileDescription", "Acme Tool Setup"}, {"ProductName", "Acme Tool"}, {"ProductVersion", "2.0-beta"}},
       "0.0.0.0"},
      {"five numbers", product("1.2.3.4.5"),
       {{"FileDescription", "Acme Tool Setup"}, {"ProductName", "Acme Tool"}, {"ProductVersion", "1.2.3.4.5"}},
       "0.0.0.0"},
      {"a number above 65535", product("65536"),
       {{"FileDescription", "Acme Tool Setup"}, {"ProductName", "Acme Tool"}, {"ProductVersion", "65536"}},
       "0.0.0.0"},
      {"no number between two dots", product("1..2"),
       {{"FileDescription", "Acme Tool Setup"}, {"ProductName", "Acme Tool"}, {"ProductVersion", "1..2"}},
       "0.0.0.0"},
      {"no version", product(""), {{"FileDescription", "Acme Tool Setup"}, {"ProductName", "Acme Tool"}}, "0.0.0.0"},
      {"a character beyond 16 bits", product("1", "\xF0\x9F\x8C\xB2 Trees"),
       {{"CompanyName", "<55356><57138> Trees"}, {"FileDescription", "Acme Tool Setup"}, {"FileVersion", "1"},
        {"ProductName", "Acme Tool"}, {"ProductVersion", "1"}},
       "1.0.0.0"},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes resource = builder::VersionResource(c.product);
    ASSERT_GE(resource.size(), 92u);
    const ReadVersion v = Read(resource);
    EXPECT_EQ(v.strings, c.strings);
    EXPECT_EQ(v.table, "040904B0");
    EXPECT_EQ(v.fileVersion, c.fixed);
    EXPECT_EQ(v.productVersion, c.fixed);
    EXPECT_EQ(v.fileType, 1u);  // an application
    EXPECT_EQ(v.translation, (Bytes{0x09, 0x04, 0xB0, 0x04}));
  }
}

// --- icons made here ---

// An icon image: a bitmap header of `bits` a pixel and `size` bytes in all, or
// with `png` the PNG signature and filler.
Bytes IconImageBytes(uint32_t width, uint16_t bits, size_t size, bool png = false, uint8_t fill = 0x5A) {
  Bytes b(size, fill);
  if (png) {
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::copy(signature, signature + 8, b.begin());
    return b;
  }
  std::fill(b.begin(), b.begin() + 40, 0);
  image::Put32(&b[0], 40);
  image::Put32(&b[4], width);
  image::Put32(&b[8], 2 * width);
  image::Put16(&b[12], 1);
  image::Put16(&b[14], bits);
  return b;
}

struct Image {
  uint32_t width;
  uint16_t bits;
  Bytes bytes;
};

// An .ico file of these images, in this order.
Bytes IcoFile(const std::vector<Image>& images) {
  Bytes f(6 + 16 * images.size());
  image::Put16(&f[2], 1);
  image::Put16(&f[4], (uint32_t)images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    uint8_t* e = &f[6 + 16 * i];
    e[0] = e[1] = (uint8_t)(images[i].width >= 256 ? 0 : images[i].width);
    image::Put16(e + 4, 1);
    image::Put16(e + 6, images[i].bits);
    image::Put32(e + 8, (uint32_t)images[i].bytes.size());
    image::Put32(e + 12, (uint32_t)f.size());
    f.insert(f.end(), images[i].bytes.begin(), images[i].bytes.end());
  }
  return f;
}

Image Bitmap(uint32_t width, uint16_t bits) {
  const size_t row = (width * bits + 31) / 32 * 4, mask = (width + 31) / 32 * 4;
  const size_t palette = bits <= 8 ? 4u << bits : 0;
  return {width, bits, IconImageBytes(width, bits, 40 + palette + width * (row + mask), false, (uint8_t)(width + bits))};
}

class ProgramResources : public TempFolderTest {
 protected:
  ProgramResources() : TempFolderTest("talvorn-resources-") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    const char* given = std::getenv("TALVORN_EXE");
    const std::string path = given ? given : builder::SetupProgramPath();
    if (!fs::exists(path)) {
      if (std::getenv("CI")) FAIL() << path << " is not built";
      GTEST_SKIP() << path << " is not built";
    }
    program = builder::ReadFileBytes(path);
  }
  void Write(const std::string& name, const Bytes& bytes) const { builder::WriteFileAtomically(Path(name), bytes); }

  builder::ProgramIdentity Product(const std::string& iconFile = "") const {
    builder::ProgramIdentity p;
    p.name = "Acme Tool";
    p.version = "3.1";
    p.publisher = "Acme";
    if (!iconFile.empty()) p.iconFile = Path(iconFile);
    p.where = "m.toml:7";
    return p;
  }

  // The data of resource `type` `id` (first language; the first name without `id`).
  std::optional<Bytes> Resource(const Bytes& file, uint32_t type, std::optional<uint32_t> id = std::nullopt) const {
    const std::optional<builder::PeResource> r =
        builder::FindPeResource(file.data(), file.size(), type, id ? &*id : nullptr);
    if (!r) return std::nullopt;
    return Bytes(file.begin() + r->offset, file.begin() + r->offset + r->size);
  }

  Bytes program;
};

// Every resource the program had keeps its bytes, and its file offset, so that
// the noted icon image is still the 32x32 16-colour image of its icon 100; the
// product's group comes first, its images and version resource after them; the
// headers agree with the file, and the program is still one the builder packs.
TEST_F(ProgramResources, TheProgramKeepsWhatItHadAndGainsTheProducts) {
  Write("tool.ico", IcoFile({Bitmap(16, 32), Bitmap(32, 32)}));
  std::vector<std::string> warnings;
  const Bytes made = builder::WithProductResources(program, Product("tool.ico"), {}, warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{});

  // Nothing of the program's sections moved.
  const uint32_t pe = image::Get32(&program[image::kPeHeaderAt]);
  const uint32_t firstData = image::Get32(&program[pe + 24 + image::Get16(&program[pe + 20]) + 20]);
  ASSERT_GT(made.size(), program.size());
  EXPECT_TRUE(std::equal(program.begin() + firstData, program.end(), made.begin() + firstData));
  // The resources the program had: the same bytes at the same offsets.
  for (const auto& [type, id] : std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}, {3, 2}, {10, 102}, {14, 100}, {24, 1}}) {
    SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(id));
    const auto before = builder::FindPeResource(program.data(), program.size(), type, &id);
    const auto after = builder::FindPeResource(made.data(), made.size(), type, &id);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->offset, before->offset);
    EXPECT_EQ(after->size, before->size);
  }
  const uint32_t noted = image::Get32(&made[image::kIconImageAt]);
  const uint32_t one = 1;
  const auto icon = builder::FindPeResource(made.data(), made.size(), 3, &one);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->offset, noted);
  EXPECT_EQ(icon->size, image::kIconImageSize);
  EXPECT_EQ(image::Get16(&made[noted + 14]), 4u);  // 16 colours
  EXPECT_EQ(image::Get32(&made[noted + 4]), 32u);

  // The first group is the product's, ID 1, naming its images by new IDs.
  const std::optional<Bytes> first = Resource(made, 14), group = Resource(made, 14, 1);
  ASSERT_TRUE(first && group);
  EXPECT_EQ(*first, *group);
  ASSERT_EQ(group->size(), 6u + 2 * 14);
  EXPECT_EQ(image::Get16(&(*group)[4]), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* e = &(*group)[6 + 14 * i];
    const uint32_t width = i ? 32 : 16, id = image::Get16(e + 12);
    EXPECT_EQ(e[0], width);
    EXPECT_EQ(image::Get16(e + 6), 32u);
    EXPECT_GT(id, 2u);  // after the program's own images
    const std::optional<Bytes> data = Resource(made, 3, id);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, Bitmap(width, 32).bytes);
    EXPECT_EQ(image::Get32(e + 8), data->size());
  }
  ASSERT_TRUE(Resource(made, 16));
  EXPECT_EQ(Read(*Resource(made, 16)).strings.at("FileDescription"), "Acme Tool Setup");
  EXPECT_EQ(builder::ReadPeFileVersion(made.data(), made.size()), (builder::FileVersion{3 << 16 | 1, 0}));

  // The headers: one section more, last in the file and in memory, the image's
  // size reaching to its end, and the PE checksum of the bytes.
  const uint32_t mpe = image::Get32(&made[image::kPeHeaderAt]), optional = mpe + 24;
  const uint32_t sections = image::Get16(&made[mpe + 6]);
  EXPECT_EQ(sections, image::Get16(&program[pe + 6]) + 1u);
  const uint32_t last = optional + image::Get16(&made[mpe + 20]) + 40 * (sections - 1);
  EXPECT_LE(last + 40, image::Get32(&made[optional + 60]));  // inside SizeOfHeaders
  const uint32_t va = image::Get32(&made[last + 12]), virtualSize = image::Get32(&made[last + 8]);
  EXPECT_EQ(image::Get32(&made[last + 20]) + image::Get32(&made[last + 16]), made.size());
  EXPECT_EQ(image::Get32(&made[last + 16]) % image::Get32(&made[optional + 36]), 0u);
  EXPECT_EQ(image::Get32(&made[optional + 56]), (va + virtualSize + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(image::Get32(&made[optional + 112]), va);
  EXPECT_EQ(image::Get32(&made[optional + 116]), virtualSize);
  EXPECT_EQ(image::Get32(&made[optional + 8]),
            image::Get32(&program[pe + 24 + 8]) + image::Get32(&made[last + 16]));
  Bytes resealed = made;
  builder::StorePeChecksum(resealed.data(), resealed.size());
  EXPECT_EQ(resealed, made);
  EXPECT_NO_THROW(builder::CheckSetupProgram(made));
  EXPECT_LE(made.size(), image::kMaxStubSize);

  // The same inputs give the same bytes.
  EXPECT_EQ(builder::WithProductResources(program, Product("tool.ico"), {}, warnings), made);
}

struct Choice {
  const char* name;
  std::vector<Image> images;
  std::vector<std::pair<uint32_t, uint16_t>> taken;  // width and bits, in the group's order
  std::vector<std::string> warned;                   // what each warning says, among other things
};

// 16, 32 and 48 pixels, the most colours that fit; the rest left out, and said.
TEST_F(ProgramResources, TheImagesOfSixteenToFortyEightPixelsThatFitAreTaken) {
  // An image that cannot fit beside the program: the program and it reach past 64 KiB.
  const Image huge{48, 32, IconImageBytes(48, 32, 65536 - program.size(), true)};
  const Choice cases[] = {
      {"the usual sizes", {Bitmap(48, 8), Bitmap(16, 32), Bitmap(32, 32)}, {{16, 32}, {32, 32}, {48, 8}}, {}},
      {"the most colours of each size", {Bitmap(32, 4), Bitmap(32, 32), Bitmap(32, 8), Bitmap(16, 4)},
       {{16, 4}, {32, 32}}, {}},
      {"larger and odd sizes left out", {Bitmap(256, 32), Bitmap(32, 32), Bitmap(24, 32), Bitmap(64, 8)},
       {{32, 32}}, {"left out: 256x256 32-bit, 24x24 32-bit, 64x64 8-bit"}},
      {"one too large for the program gives way to fewer colours", {huge, Bitmap(48, 4), Bitmap(32, 32)},
       {{32, 32}, {48, 4}}, {}},
      {"one too large for the program, alone of its size", {huge, Bitmap(16, 32)}, {{16, 32}},
       {"the images 48x48 32-bit of", "would reach 65536 bytes"}},
  };
  for (const Choice& c : cases) {
    SCOPED_TRACE(c.name);
    Write("tool.ico", IcoFile(c.images));
    std::vector<std::string> warnings;
    const Bytes made = builder::WithProductResources(program, Product("tool.ico"), {}, warnings);
    EXPECT_LE(made.size(), image::kMaxStubSize);
    const std::optional<Bytes> group = Resource(made, 14, 1);
    ASSERT_TRUE(group);
    std::vector<std::pair<uint32_t, uint16_t>> taken;
    for (size_t i = 0; i < image::Get16(&(*group)[4]); ++i)
      taken.emplace_back((*group)[6 + 14 * i], (uint16_t)image::Get16(&(*group)[6 + 14 * i + 6]));
    EXPECT_EQ(taken, c.taken);
    ASSERT_EQ(warnings.size(), c.warned.size() ? 1u : 0u) << (warnings.empty() ? "" : warnings[0]);
    for (const std::string& said : c.warned) {
      EXPECT_EQ(warnings[0].rfind("m.toml:7: warning: ", 0), 0u) << warnings[0];
      EXPECT_NE(warnings[0].find(said), std::string::npos) << warnings[0];
    }
  }
}

struct IconRefusal {
  const char* name;
  Bytes file;
  const char* reason;
};

TEST_F(ProgramResources, AnIconThatCannotBeTakenIsRefusedWithItsLine) {
  Bytes outside = IcoFile({Bitmap(32, 32)});
  image::Put32(&outside[6 + 12], (uint32_t)outside.size());  // the image's offset at the end
  Bytes neither = IcoFile({Bitmap(32, 32)});
  neither[22] = 7;  // the image's header is no bitmap's
  const IconRefusal cases[] = {
      {"no image that fits", IcoFile({Bitmap(256, 32), {48, 32, IconImageBytes(48, 32, 70000, true)}}),
       "(48x48 32-bit) fits the setup program"},
      {"no image of a size taken", IcoFile({Bitmap(256, 32)}), "has no image of 16, 32 or 48 pixels (it has 256x256 32-bit)"},
      {"no icon at all", Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0}, "it is no icon"},
      {"an image outside the file", outside, "its image 1 lies outside the file"},
      {"an image that is neither bitmap nor PNG", neither, "its image 1 is neither a bitmap nor a PNG"},
  };
  for (const IconRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    Write("tool.ico", c.file);
    std::vector<std::string> warnings;
    try {
      builder::WithProductResources(program, Product("tool.ico"), {}, warnings);
      ADD_FAILURE() << "taken";
    } catch (const builder::ProgramResourceError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("m.toml:7: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

// Without `setup-icon`, the icon comes from the file a group installs as the
// product's icon: an icon file, or a program's first icon group.
TEST_F(ProgramResources, TheProductsInstalledIconFileIsTheSource) {
  fs::create_directories(dir_ / "files/bin");
  Write("files/bin/tool.exe", program);  // the setup program's own icon group: 32 and 16 pixels, 16 colours
  Write("files/tool.ico", IcoFile({Bitmap(16, 32)}));
  Write("m.toml", Bytes());
  const auto read = [&](const std::string& icon) {
    std::ofstream(Path("m.toml")) << "[product]\nname = \"Acme Tool\"\nkey = \"Acme\"\nicon = \"" << icon
                                  << "\"\n[[files]]\nsource = \"files\"\ndestination = \"%INSTALLPATH%\"\n";
    return builder::ReadManifest(Path("m.toml"), program.size());
  };
  struct Row {
    const char* icon;
    std::string source;
    std::vector<std::pair<uint32_t, uint16_t>> taken;
  };
  const Row rows[] = {
      {"%INSTALLPATH%\\\\bin\\\\TOOL.exe", Path("files/bin/tool.exe"), {{16, 4}, {32, 4}}},
      {"%INSTALLPATH%\\\\tool.ico", Path("files/tool.ico"), {{16, 32}}},
      {"%INSTALLPATH%\\\\other.exe", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.icon);
    const builder::ManifestContent content = read(row.icon);
    EXPECT_EQ(fs::path(builder::ProgramIconSource(content.program, content.fileGroups)), fs::path(row.source));
    std::vector<std::string> warnings;
    const Bytes made = builder::WithProductResources(program, content.program, content.fileGroups, warnings);
    const std::optional<Bytes> group = Resource(made, 14, 1);
    EXPECT_EQ(group.has_value(), !row.taken.empty());
    std::vector<std::pair<uint32_t, uint16_t>> taken;
    for (size_t i = 0; group && i < image::Get16(&(*group)[4]); ++i)
      taken.emplace_back((*group)[6 + 14 * i], (uint16_t)image::Get16(&(*group)[6 + 14 * i + 6]));
    EXPECT_EQ(taken, row.taken);
    // A product's icon no group installs is said; the version resource is written all the same.
    EXPECT_EQ(warnings.size(), row.source.empty() ? 1u : 0u);
    if (row.source.empty() && !warnings.empty()) {
      EXPECT_NE(warnings[0].find("no [[files]] group installs the product's icon"), std::string::npos) << warnings[0];
    }
    EXPECT_TRUE(Resource(made, 16));
  }
}

// Packed twice from the same manifest, the image is the same bytes; a manifest
// whose icon is refused writes no image.
TEST_F(ProgramResources, PackWritesTheSameImageTwiceAndNoneForARefusedIcon) {
  Write("tool.ico", IcoFile({Bitmap(16, 32), Bitmap(32, 32)}));
  Write("p.exe", program);
  const std::string product = "[product]\nname = \"Acme Tool\"\nkey = \"Acme\"\nversion = \"1\"\npublisher = \"A\"\n";
  std::ofstream(Path("m.toml")) << product << "setup-icon = \"tool.ico\"\n";
  const std::string pack = "pack --quiet --program '" + Path("p.exe") + "' --manifest '" + Path("m.toml") + "' -o ";
  ASSERT_EQ(Tool(pack + "'" + Path("a.exe") + "'").code, 0);
  ASSERT_EQ(Tool(pack + "'" + Path("b.exe") + "'").code, 0);
  const Bytes a = builder::ReadFileBytes(Path("a.exe"));
  EXPECT_EQ(a, builder::ReadFileBytes(Path("b.exe")));
  EXPECT_TRUE(Resource(a, 14, 1));
  EXPECT_EQ(Tool("verify '" + Path("a.exe") + "'").output.rfind("ok\n", 0), 0u);

  Write("tool.ico", IcoFile({Bitmap(256, 32)}));
  const ToolRun refused = Tool(pack + "'" + Path("c.exe") + "'");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.output.rfind(Path("m.toml") + ":6: the icon " + Path("tool.ico") + " has no image of 16, 32", 0), 0u)
      << refused.output;
  EXPECT_FALSE(fs::exists(Path("c.exe")));

  std::ofstream(Path("m.toml")) << product << "setup-icon = \"none.ico\"\n";
  const ToolRun missing = Tool(pack + "'" + Path("c.exe") + "'");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.output.rfind(Path("m.toml") + ":6: \"setup-icon\" in [product] names no file", 0), 0u)
      << missing.output;
}

}  // namespace
