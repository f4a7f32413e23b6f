// Icons and the version resource of the setup image's program, written into a new
// resource section so that nothing the program holds moves.
#include "builder/image/program_resources.h"

#include <algorithm>
#include <map>
#include <array>
#include <optional>

#include "builder/base/checksum.h"
#include "builder/base/file_io.h"
#include "builder/image/image_writer.h"
#include "builder/image/pe_version.h"
#include "format/image.h"

namespace builder {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIconType = 3, kGroupIconType = 14, kVersionType = 16;
constexpr uint32_t kProductIconGroup = 1;  // before the setup program's own, 100
constexpr uint16_t kUsEnglish = 0x0409;
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kNewHeadersAt = 64;  // right after the DOS header
constexpr size_t kMostResources = 4096;  // far more than a setup program has
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void RefuseProgram(const std::string& why) { throw ImageInputError(ImageInput::kProgram, why); }

bool Has(const Bytes& b, uint64_t at, uint64_t n) { return at <= b.size() && n <= b.size() - at; }

uint64_t AlignUp(uint64_t v, uint64_t to) { return to ? (v + to - 1) / to * to : v; }

void Append16(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void Append32(Bytes& b, uint32_t v) {
  Append16(b, v);
  Append16(b, v >> 16);
}

// --- icons ---

// Takes the image's colour depth from its own header when the entry gives none,
// and refuses bytes that are neither a bitmap with its header nor a PNG.
void CheckIconImage(IconImage& image, size_t number) {
  const Bytes& b = image.bytes;
  const bool png = b.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, b.begin());
  const bool bitmap = b.size() >= 40 && image::Get32(b.data()) == 40;
  if (!png && !bitmap)
    throw std::runtime_error("its image " + std::to_string(number) + " is neither a bitmap nor a PNG");
  if (!image.bitCount) image.bitCount = png ? 32 : (uint16_t)image::Get16(b.data() + 14);
}

// An icon directory's entry (an .ico's or a group's): the fields before the size.
IconImage EntryFields(const uint8_t* e) {
  IconImage image;
  image.width = e[0] ? e[0] : 256;
  image.height = e[1] ? e[1] : 256;
  image.colourCount = e[2];
  image.planes = (uint16_t)image::Get16(e + 4);
  image.bitCount = (uint16_t)image::Get16(e + 6);
  return image;
}

// The header of an .ico file or an icon group: reserved 0, type 1, a count.
uint32_t IconCount(const Bytes& b, uint32_t entrySize) {
  if (b.size() < 6 || image::Get16(b.data()) != 0 || image::Get16(b.data() + 2) != 1 || !image::Get16(b.data() + 4))
    throw std::runtime_error("it is no icon (no icon directory at its start)");
  const uint32_t count = image::Get16(b.data() + 4);
  if (!Has(b, 6, (uint64_t)count * entrySize))
    throw std::runtime_error("its directory of " + std::to_string(count) + " images runs past its end");
  return count;
}

std::vector<IconImage> ReadIconFile(const Bytes& file) {
  std::vector<IconImage> images;
  const uint32_t count = IconCount(file, 16);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = file.data() + 6 + 16 * i;
    IconImage image = EntryFields(e);
    const uint32_t size = image::Get32(e + 8), at = image::Get32(e + 12);
    if (!size || !Has(file, at, size))
      throw std::runtime_error("its image " + std::to_string(i + 1) + " lies outside the file");
    image.bytes.assign(file.begin() + at, file.begin() + at + size);
    CheckIconImage(image, i + 1);
    images.push_back(std::move(image));
  }
  return images;
}

// The first icon group of a program or library and the images it names.
std::vector<IconImage> ReadProgramIcon(const Bytes& file) {
  const std::optional<PeResource> group = FindPeResource(file.data(), file.size(), kGroupIconType, nullptr);
  if (!group) return {};
  const Bytes g(file.begin() + group->offset, file.begin() + group->offset + group->size);
  std::vector<IconImage> images;
  const uint32_t count = IconCount(g, 14);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = g.data() + 6 + 14 * i;
    IconImage image = EntryFields(e);
    const uint32_t id = image::Get16(e + 12);
    const std::optional<PeResource> data = FindPeResource(file.data(), file.size(), kIconType, &id);
    if (!data || !data->size)
      throw std::runtime_error("its first icon group names image " + std::to_string(id) + ", which it does not hold");
    image.bytes.assign(file.begin() + data->offset, file.begin() + data->offset + data->size);
    CheckIconImage(image, i + 1);
    images.push_back(std::move(image));
  }
  return images;
}

Bytes GroupResource(const std::vector<IconImage>& images, uint32_t firstId) {
  Bytes b;
  Append16(b, 0);
  Append16(b, 1);
  Append16(b, (uint32_t)images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    b.push_back((uint8_t)(image.width >= 256 ? 0 : image.width));
    b.push_back((uint8_t)(image.height >= 256 ? 0 : image.height));
    b.push_back(image.colourCount);
    b.push_back(0);
    Append16(b, image.planes);
    Append16(b, image.bitCount);
    Append32(b, (uint32_t)image.bytes.size());
    Append16(b, firstId + (uint32_t)i);
  }
  return b;
}

// --- the version resource ---

// Text of the manifest (UTF-8, as TOML holds it) as UTF-16.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = (unsigned char)utf8[i];
    const int length = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : 4;
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length && i + k < utf8.size(); ++k) code = code << 6 | ((unsigned char)utf8[i + k] & 0x3F);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += (char16_t)(0xD800 + (code >> 10));
      out += (char16_t)(0xDC00 + (code & 0x3FF));
    } else {
      out += (char16_t)code;
    }
  }
  return out;
}

void Pad4(Bytes& b) { b.resize(AlignUp(b.size(), 4), 0); }

// One node of a version resource: its length, its value's length (in
// characters for a text, else in bytes), its type, its key, its value and its
// children, each starting at a multiple of 4.
Bytes VersionNode(const std::u16string& key, const Bytes& value, uint32_t valueLength, bool text,
                  const std::vector<Bytes>& children = {}) {
  Bytes b(6);
  for (char16_t c : key) Append16(b, c);
  Append16(b, 0);
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    Pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  image::Put16(&b[0], (uint32_t)b.size());
  image::Put16(&b[2], valueLength);
  image::Put16(&b[4], text ? 1 : 0);
  return b;
}

Bytes VersionString(const std::u16string& key, const std::string& utf8) {
  const std::u16string text = Utf16(utf8);
  Bytes value;
  for (char16_t c : text) Append16(value, c);
  Append16(value, 0);
  return VersionNode(key, value, (uint32_t)text.size() + 1, true);
}

// The four numbers of a version of one to four numbers of 0..65535 between dots.
std::optional<std::array<uint32_t, 4>> NumericVersion(const std::string& version) {
  std::array<uint32_t, 4> numbers{};
  size_t count = 0, at = 0;
  while (true) {
    const size_t end = std::min(version.find('.', at), version.size());
    const std::string digits = version.substr(at, end - at);
    if (count == 4 || digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(digits) > 65535)
      return std::nullopt;
    numbers[count++] = (uint32_t)std::stoul(digits);
    if (end == version.size()) return numbers;
    at = end + 1;
  }
}

// --- the resource directory ---

struct Leaf {
  uint32_t rva = 0, size = 0, codePage = 0;
  Bytes bytes;  // the data of a resource added; empty for one kept where it lies
  bool added = false;
};
using ResourceTree = std::map<uint32_t, std::map<uint32_t, std::map<uint32_t, Leaf>>>;  // type, ID, language

// Where the headers of a 32-bit program lie.
struct PeLayout {
  uint32_t pe = 0, optional = 0, table = 0, sections = 0;
  uint32_t SectionAt(uint32_t i) const { return table + kSectionHeaderSize * i; }
};

PeLayout ReadLayout(const Bytes& p) {
  PeLayout l;
  if (!Has(p, 0, image::kDosHeaderSize) || p[0] != 'M' || p[1] != 'Z')
    RefuseProgram("program file is no Windows program (no \"MZ\" header)");
  l.pe = image::Get32(&p[image::kPeHeaderAt]);
  if (!Has(p, l.pe, 24) || image::Get32(&p[l.pe]) != 0x00004550)
    RefuseProgram("program file has no PE header where its DOS header points");
  l.sections = image::Get16(&p[l.pe + 6]);
  const uint32_t optionalSize = image::Get16(&p[l.pe + 20]);
  l.optional = l.pe + 24;
  if (optionalSize < 96 + 3 * 8 || !Has(p, l.optional, optionalSize) || image::Get16(&p[l.optional]) != 0x10B ||
      image::Get32(&p[l.optional + 92]) < 3)
    RefuseProgram("program file is no 32-bit Windows program with a resource directory entry");
  l.table = l.optional + optionalSize;
  if (!Has(p, l.table, (uint64_t)kSectionHeaderSize * l.sections))
    RefuseProgram("program file's section table runs past its end");
  return l;
}

// The file offset of `length` bytes at `rva`, inside the file data of a section.
std::optional<uint64_t> FileOffset(const Bytes& p, const PeLayout& l, uint32_t rva, uint64_t length) {
  for (uint32_t i = 0; i < l.sections; ++i) {
    const uint32_t s = l.SectionAt(i), va = image::Get32(&p[s + 12]), raw = image::Get32(&p[s + 16]),
                   at = image::Get32(&p[s + 20]);
    if (rva < va || rva - va >= raw || length > raw - (rva - va)) continue;
    if (Has(p, (uint64_t)at + (rva - va), length)) return (uint64_t)at + (rva - va);
  }
  return std::nullopt;
}

ResourceTree ReadTree(const Bytes& p, const PeLayout& l) {
  ResourceTree tree;
  const uint32_t rva = image::Get32(&p[l.optional + 112]);
  if (!rva) return tree;
  const std::optional<uint64_t> root = FileOffset(p, l, rva, 16);
  if (!root) RefuseProgram("program file's resource directory lies outside its sections");
  // The entries of the directory `at` bytes into the tree, as (ID, target).
  const auto entries = [&](uint32_t at) {
    const std::optional<uint64_t> dir = FileOffset(p, l, rva + at, 16);
    if (!dir) RefuseProgram("program file's resource directory runs past its section");
    if (image::Get16(&p[*dir + 12]))
      RefuseProgram("program file has resources with names, which the builder does not rewrite");
    const uint32_t count = image::Get16(&p[*dir + 14]);
    const std::optional<uint64_t> list = FileOffset(p, l, rva + at + 16, 8ull * count);
    if (count && !list) RefuseProgram("program file's resource directory runs past its section");
    std::vector<std::pair<uint32_t, uint32_t>> found;
    for (uint32_t i = 0; i < count; ++i)
      found.emplace_back(image::Get32(&p[*list + 8 * i]), image::Get32(&p[*list + 8 * i + 4]));
    return found;
  };
  const auto subdirectory = [](uint32_t target) {
    if (!(target & kSubdirectory)) RefuseProgram("program file's resource directory is not three levels deep");
    return target & ~kSubdirectory;
  };
  size_t leaves = 0;
  for (const auto& [type, types] : entries(0))
    for (const auto& [id, ids] : entries(subdirectory(types)))
      for (const auto& [language, leaf] : entries(subdirectory(ids))) {
        const std::optional<uint64_t> entry = FileOffset(p, l, rva + leaf, 16);
        if ((leaf & kSubdirectory) || !entry) RefuseProgram("program file's resource directory is not three levels deep");
        if (++leaves > kMostResources) RefuseProgram("program file has more than 4096 resources");
        Leaf& data = tree[type][id][language];
        data.rva = image::Get32(&p[*entry]);
        data.size = image::Get32(&p[*entry + 4]);
        data.codePage = image::Get32(&p[*entry + 8]);
      }
  return tree;
}

// The tree laid out at `rva`: the directories, their data entries, then the
// data of the resources added, each at a multiple of 8.
Bytes WriteTree(const ResourceTree& tree, uint32_t rva) {
  uint32_t directories = 16 + 8 * (uint32_t)tree.size(), leaves = 0;
  for (const auto& type : tree) {
    directories += 16 + 8 * (uint32_t)type.second.size();
    for (const auto& id : type.second) directories += 16 + 8 * (uint32_t)id.second.size(), leaves += (uint32_t)id.second.size();
  }
  Bytes out(directories + 16 * leaves);
  uint32_t data = (uint32_t)out.size();
  uint32_t nextDirectory = 16 + 8 * (uint32_t)tree.size(), nextLeaf = directories;
  const auto directory = [&](uint32_t at, size_t count) { image::Put16(&out[at + 14], (uint32_t)count); };
  const auto entry = [&](uint32_t dir, size_t i, uint32_t id, uint32_t target) {
    image::Put32(&out[dir + 16 + 8 * i], id);
    image::Put32(&out[dir + 16 + 8 * i + 4], target);
  };
  directory(0, tree.size());
  size_t t = 0;
  for (const auto& [type, ids] : tree) {
    const uint32_t typeDir = nextDirectory;
    nextDirectory += 16 + 8 * (uint32_t)ids.size();
    entry(0, t++, type, typeDir | kSubdirectory);
    directory(typeDir, ids.size());
    size_t n = 0;
    for (const auto& [id, languages] : ids) {
      const uint32_t idDir = nextDirectory;
      nextDirectory += 16 + 8 * (uint32_t)languages.size();
      entry(typeDir, n++, id, idDir | kSubdirectory);
      directory(idDir, languages.size());
      size_t k = 0;
      for (const auto& [language, leaf] : languages) {
        entry(idDir, k++, language, nextLeaf);
        uint32_t at = leaf.rva;
        if (leaf.added) {
          data = (uint32_t)AlignUp(data, 8);
          at = rva + data;
          out.resize(data);
          out.insert(out.end(), leaf.bytes.begin(), leaf.bytes.end());
          data += (uint32_t)leaf.bytes.size();
        }
        image::Put32(&out[nextLeaf], at);
        image::Put32(&out[nextLeaf + 4], leaf.added ? (uint32_t)leaf.bytes.size() : leaf.size);
        image::Put32(&out[nextLeaf + 8], leaf.codePage);
        nextLeaf += 16;
      }
    }
  }
  return out;
}

// Moves the NT headers and the section table to offset 64, over the DOS stub,
// when the table has no room for one more section header where it is.
void MakeRoomForSection(Bytes& p, PeLayout& l) {
  uint64_t limit = std::min<uint64_t>(image::Get32(&p[l.optional + 60]), p.size());  // SizeOfHeaders
  for (uint32_t i = 0; i < l.sections; ++i) {
    const uint32_t s = l.SectionAt(i);
    if (image::Get32(&p[s + 16])) limit = std::min<uint64_t>(limit, image::Get32(&p[s + 20]));
  }
  const uint64_t end = l.SectionAt(l.sections);
  if (end + kSectionHeaderSize <= limit) return;
  if (l.pe <= kNewHeadersAt || end - (l.pe - kNewHeadersAt) + kSectionHeaderSize > limit)
    RefuseProgram("program file's headers have no room for another section");
  const uint32_t by = l.pe - kNewHeadersAt;
  std::copy(p.begin() + l.pe, p.begin() + end, p.begin() + kNewHeadersAt);
  std::fill(p.begin() + (end - by), p.begin() + end, 0);
  image::Put32(&p[image::kPeHeaderAt], kNewHeadersAt);
  l = ReadLayout(p);
}

bool HasResources(const Bytes& program) {
  try {
    const PeLayout l = ReadLayout(program);
    return image::Get32(&program[l.optional + 112]) != 0;
  } catch (const ImageInputError&) {
    return false;
  }
}

std::string FoldCase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return s;
}

std::string Pixels(const IconImage& image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height) + " " + std::to_string(image.bitCount) +
         "-bit";
}

}  // namespace

std::vector<IconImage> ReadIcon(const std::vector<uint8_t>& file) {
  if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') return ReadProgramIcon(file);
  return ReadIconFile(file);
}

std::vector<uint8_t> VersionResource(const ProgramIdentity& product) {
  const std::optional<std::array<uint32_t, 4>> number = NumericVersion(product.version);
  const std::array<uint32_t, 4> v = number.value_or(std::array<uint32_t, 4>{});
  Bytes fixed;
  for (uint32_t field : {0xFEEF04BDu, 0x00010000u, v[0] << 16 | v[1], v[2] << 16 | v[3], v[0] << 16 | v[1],
                         v[2] << 16 | v[3], 0x3Fu, 0u, 0x00040004u /* VOS_NT_WINDOWS32 */, 1u /* VFT_APP */, 0u, 0u,
                         0u})
    Append32(fixed, field);
  std::vector<Bytes> strings;
  const std::pair<const char16_t*, std::string> values[] = {
      {u"CompanyName", product.publisher},
      {u"FileDescription", product.name.empty() ? "" : product.name + " Setup"},
      {u"FileVersion", number ? product.version : ""},
      {u"LegalCopyright", product.copyright},
      {u"ProductName", product.name},
      {u"ProductVersion", product.version}};
  for (const auto& [key, value] : values)
    if (!value.empty()) strings.push_back(VersionString(key, value));
  Bytes translation;
  Append16(translation, kUsEnglish);
  Append16(translation, 1200);  // UTF-16
  const Bytes table = VersionNode(u"040904B0", {}, 0, true, strings);
  return VersionNode(u"VS_VERSION_INFO", fixed, (uint32_t)fixed.size(), false,
                     {VersionNode(u"StringFileInfo", {}, 0, true, {table}),
                      VersionNode(u"VarFileInfo", {}, 0, true,
                                  {VersionNode(u"Translation", translation, 4, false)})});
}

std::vector<uint8_t> AddProgramResources(const std::vector<uint8_t>& program,
                                         const std::vector<ProgramResource>& added) {
  Bytes p = program;
  PeLayout l = ReadLayout(p);
  ResourceTree tree = ReadTree(p, l);
  for (const ProgramResource& r : added) {
    Leaf leaf;
    leaf.bytes = r.bytes;
    leaf.added = true;
    tree[r.type][r.id] = {{r.language, leaf}};
  }
  MakeRoomForSection(p, l);

  const uint32_t sectionAlignment = image::Get32(&p[l.optional + 32]), fileAlignment = image::Get32(&p[l.optional + 36]);
  uint64_t rawEnd = 0, virtualEnd = 0;
  for (uint32_t i = 0; i < l.sections; ++i) {
    const uint32_t s = l.SectionAt(i), virtualSize = image::Get32(&p[s + 8]), va = image::Get32(&p[s + 12]),
                   raw = image::Get32(&p[s + 16]), at = image::Get32(&p[s + 20]);
    if (raw) rawEnd = std::max<uint64_t>(rawEnd, (uint64_t)at + raw);
    virtualEnd = std::max<uint64_t>(virtualEnd, (uint64_t)va + std::max(virtualSize, raw));
  }
  if (rawEnd != p.size())
    RefuseProgram("program file holds " + std::to_string(p.size()) + " bytes, but its sections end at " +
                  std::to_string(rawEnd));
  const uint64_t va = AlignUp(virtualEnd, sectionAlignment), at = AlignUp(rawEnd, fileAlignment);
  if (va > UINT32_MAX) RefuseProgram("program file's sections reach past 4 GiB");
  const Bytes section = WriteTree(tree, (uint32_t)va);
  const uint64_t raw = AlignUp(section.size(), fileAlignment);

  const uint32_t s = l.SectionAt(l.sections);
  std::fill(p.begin() + s, p.begin() + s + kSectionHeaderSize, 0);
  std::copy_n(".rsrc", 5, p.begin() + s);
  image::Put32(&p[s + 8], (uint32_t)section.size());
  image::Put32(&p[s + 12], (uint32_t)va);
  image::Put32(&p[s + 16], (uint32_t)raw);
  image::Put32(&p[s + 20], (uint32_t)at);
  image::Put32(&p[s + 36], 0x40000040u);  // initialized data, readable
  image::Put16(&p[l.pe + 6], l.sections + 1);
  image::Put32(&p[l.optional + 8], image::Get32(&p[l.optional + 8]) + (uint32_t)raw);  // SizeOfInitializedData
  image::Put32(&p[l.optional + 56], (uint32_t)AlignUp(va + section.size(), sectionAlignment));  // SizeOfImage
  image::Put32(&p[l.optional + 112], (uint32_t)va);
  image::Put32(&p[l.optional + 116], (uint32_t)section.size());
  p.resize(at, 0);
  p.insert(p.end(), section.begin(), section.end());
  p.resize(at + raw, 0);
  StorePeChecksum(p.data(), p.size());
  return p;
}

std::string ProgramIconSource(const ProgramIdentity& product, const std::vector<FileGroup>& groups) {
  if (product.iconFile) return *product.iconFile;
  std::string icon = product.icon;
  if (icon.size() > 1 && icon.front() == '"' && icon.back() == '"') icon = icon.substr(1, icon.size() - 2);
  if (icon.empty()) return "";
  icon = FoldCase(icon);
  std::string source;
  for (const FileGroup& g : groups) {
    std::string destination = FoldCase(g.destination);
    while (!destination.empty() && destination.back() == '\\') destination.pop_back();
    std::vector<std::string> folders{destination + "\\"};
    for (const GroupEntry& e : g.entries) {
      if (e.depth >= folders.size()) break;
      const std::string path = folders[e.depth] + FoldCase(e.name);
      if (!e.file) {
        folders.resize((size_t)e.depth + 1);
        folders.push_back(path + "\\");
      } else if (path == icon) {
        source = e.file->string();
      }
    }
  }
  return source;
}

std::vector<uint8_t> WithProductResources(const std::vector<uint8_t>& program, const ProgramIdentity& product,
                                          const std::vector<FileGroup>& groups, std::vector<std::string>& warnings) {
  if (product.name.empty()) return program;
  if (!HasResources(program)) return program;
  std::vector<ProgramResource> added{{kVersionType, 1, kUsEnglish, VersionResource(product)}};
  const std::string source = ProgramIconSource(product, groups);
  const std::string where = product.where + ": ";
  if (source.empty()) {
    if (!product.icon.empty())
      warnings.push_back(where + "warning: no [[files]] group installs the product's icon \"" + product.icon +
                         "\": the image shows the setup program's own (\"setup-icon\" in [product] names one)");
    return AddProgramResources(program, added);
  }
  std::vector<IconImage> images;
  try {
    images = ReadIcon(ReadFileBytes(source));
  } catch (const FileError& e) {
    throw ProgramResourceError(where + "the icon of the image: " + e.what());
  } catch (const std::runtime_error& e) {
    throw ProgramResourceError(where + "the icon of the image, " + source + ": " + e.what());
  }
  if (images.empty()) {
    warnings.push_back(where + "warning: " + source + " holds no icon: the image shows the setup program's own");
    return AddProgramResources(program, added);
  }

  // 32 pixels first (the size Explorer shows most), then 16 and 48; of each
  // size the image of most colours that fits.
  const auto rank = [](const IconImage& i) {
    return i.width != i.height ? 3 : i.width == 32 ? 0 : i.width == 16 ? 1 : i.width == 48 ? 2 : 3;
  };
  std::vector<size_t> order;
  std::string leftOut;
  for (size_t i = 0; i < images.size(); ++i) {
    if (rank(images[i]) < 3) order.push_back(i);
    else leftOut += (leftOut.empty() ? "" : ", ") + Pixels(images[i]);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const IconImage &x = images[a], &y = images[b];
    return rank(x) != rank(y) ? rank(x) < rank(y) : x.bitCount > y.bitCount;
  });

  const ResourceTree tree = ReadTree(program, ReadLayout(program));
  const auto icons = tree.find(kIconType);
  const uint32_t firstId = icons == tree.end() || icons->second.empty() ? 1 : icons->second.rbegin()->first + 1;
  std::vector<IconImage> chosen;
  std::vector<size_t> tooLarge;
  Bytes result = AddProgramResources(program, added);
  for (const size_t i : order) {
    const IconImage& image = images[i];
    if (std::any_of(chosen.begin(), chosen.end(), [&](const IconImage& c) { return c.width == image.width; })) continue;
    std::vector<IconImage> trial = chosen;
    trial.push_back(image);
    std::sort(trial.begin(), trial.end(), [](const IconImage& a, const IconImage& b) { return a.width < b.width; });
    std::vector<ProgramResource> withIcon = added;
    for (size_t k = 0; k < trial.size(); ++k)
      withIcon.push_back({kIconType, firstId + (uint32_t)k, kUsEnglish, trial[k].bytes});
    withIcon.push_back({kGroupIconType, kProductIconGroup, kUsEnglish, GroupResource(trial, firstId)});
    Bytes made = AddProgramResources(program, withIcon);
    if (made.size() > image::kMaxStubSize) {
      tooLarge.push_back(i);
      continue;
    }
    chosen = trial;
    result = std::move(made);
  }
  std::string tooLargeText;
  for (const size_t i : tooLarge)
    if (std::none_of(chosen.begin(), chosen.end(), [&](const IconImage& c) { return c.width == images[i].width; }))
      tooLargeText += (tooLargeText.empty() ? "" : ", ") + Pixels(images[i]);
  if (order.empty())
    throw ProgramResourceError(where + "the icon " + source + " has no image of 16, 32 or 48 pixels (it has " +
                               leftOut + ")");
  if (chosen.empty())
    throw ProgramResourceError(where + "no image of the icon " + source + " (" + tooLargeText +
                               ") fits the setup program (" + std::to_string(program.size()) +
                               " bytes), which must stay below " + std::to_string(image::kMaxStubSize + 1) +
                               " bytes with it");
  if (!leftOut.empty())
    warnings.push_back(where + "warning: the image's own icon takes the images of 16, 32 and 48 pixels of " + source +
                       "; left out: " + leftOut);
  if (!tooLargeText.empty())
    warnings.push_back(where + "warning: the images " + tooLargeText + " of " + source +
                       " are left out of the image's own icon: with them the setup program would reach " +
                       std::to_string(image::kMaxStubSize + 1) + " bytes");
  return result;
}

}  // namespace builder
