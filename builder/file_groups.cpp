#include "builder/file_groups.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "builder/file_io.h"
#include "builder/pe_version.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 11644473600;

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  image::Put32(b, v);
  out.insert(out.end(), b, b + 4);
}
void Append64(std::vector<uint8_t>& out, uint64_t v) {
  Append32(out, (uint32_t)v);
  Append32(out, (uint32_t)(v >> 32));
}
void AppendText(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

std::string ErrorText(const std::error_code& ec) { return ec.message(); }

}  // namespace

const char* OverwriteModeName(uint32_t mode) {
  static const char* const kNames[] = {"always", "if-newer", "if-not-older", "if-older", "never"};
  return mode < 5 ? kNames[mode] : nullptr;
}

const char* CompareModeName(uint32_t mode) {
  static const char* const kNames[] = {"time", "version", "version-and-time"};
  return mode < 3 ? kNames[mode] : nullptr;
}

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < -kUnixEpochInFileTime) return 0;
  return (uint64_t)(seconds + kUnixEpochInFileTime) * 10000000u + nanoseconds / 100;
}

std::optional<uint64_t> SourceDateEpoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (!value || !*value) return std::nullopt;
  uint64_t seconds = 0;
  for (const char* c = value; *c; ++c) {
    if (*c < '0' || *c > '9' || seconds > (UINT64_MAX / 10000000 - kUnixEpochInFileTime - 9) / 10)
      throw std::runtime_error(std::string("SOURCE_DATE_EPOCH=") + value +
                               ": not a whole number of seconds since 1970 that a FILETIME can hold");
    seconds = seconds * 10 + (uint64_t)(*c - '0');
  }
  return FileTimeFromUnix((int64_t)seconds, 0);
}

FileFacts ReadFileFacts(const fs::path& path, std::optional<uint64_t> latest) {
  FileFacts facts;
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data))
    throw GroupSourceError(path, "cannot read its attributes (error " + std::to_string(GetLastError()) + ")");
  facts.attributes = kAttributeArchive | (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  facts.lastWriteTime = (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw GroupSourceError(path, std::string("cannot stat: ") + std::strerror(errno));
  if (!(st.st_mode & S_IWUSR)) facts.attributes |= kAttributeReadOnly;
  facts.lastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, (uint32_t)st.st_mtim.tv_nsec);
#endif
  // The last write time is the one time that belongs to the file's content: the
  // last access changes as the builder reads it, and a birth time is that of the
  // copy on this machine.  So all three are the last write time.
  if (latest && facts.lastWriteTime > *latest) facts.lastWriteTime = *latest;
  facts.creationTime = facts.lastAccessTime = facts.lastWriteTime;
  return facts;
}

namespace {

// Lists `folder` into `out`; `open` holds the folders being listed, by their
// real path, so that a link back into one of them is caught instead of followed
// for ever.
void ListInto(const fs::path& folder, uint32_t depth, std::set<fs::path>& open, std::vector<TreeItem>& out) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) throw GroupSourceError(folder, "cannot resolve: " + ErrorText(ec));
  if (!open.insert(real).second)
    throw GroupSourceError(folder, "leads back into a folder that holds it (a link loop)");

  std::vector<std::pair<std::string, fs::path>> children;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    children.emplace_back(it->path().filename().string(), it->path());
  if (ec) throw GroupSourceError(folder, "cannot list: " + ErrorText(ec));
  // Byte order of the names, the same on every machine whatever its locale.
  std::sort(children.begin(), children.end());

  for (const auto& [name, path] : children) {
    const fs::file_status status = fs::status(path, ec);
    if (ec) throw GroupSourceError(path, "cannot stat: " + ErrorText(ec));
    if (fs::is_directory(status)) {
      out.push_back(TreeItem{path, name, depth, true});
      ListInto(path, depth + 1, open, out);
    } else if (fs::is_regular_file(status)) {
      out.push_back(TreeItem{path, name, depth, false});
    } else {
      throw GroupSourceError(path, "is neither a file nor a folder");
    }
  }
  open.erase(real);
}

}  // namespace

std::vector<TreeItem> ListTree(const fs::path& folder, uint32_t depth) {
  std::set<fs::path> open;
  std::vector<TreeItem> out;
  ListInto(folder, depth, open, out);
  return out;
}

StoredData StoreFileData(const std::vector<uint8_t>& content) {
  uLongf packedSize = compressBound((uLong)content.size());
  std::vector<uint8_t> packed(packedSize);
  const int rc = compress2(packed.data(), &packedSize, content.data(), (uLong)content.size(), Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error(std::string("cannot compress a file: ") + zError(rc));
  if (packedSize >= content.size()) return StoredData{false, content};
  packed.resize(packedSize);
  return StoredData{true, std::move(packed)};
}

namespace {

void AppendEntry(std::vector<uint8_t>& out, const GroupEntry& e) {
  AppendText(out, e.name);
  Append32(out, e.depth);
  if (!e.file) {
    out.push_back(0);
    return;
  }
  const FileFacts facts = ReadFileFacts(*e.file, SourceDateEpoch());
  std::vector<uint8_t> content;
  try {
    content = ReadFileBytes(e.file->string());
  } catch (const FileError& err) {
    // The message starts with the path, which GroupSourceError puts back.
    std::string reason = err.what();
    const std::string prefix = e.file->string() + ": ";
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    throw GroupSourceError(*e.file, reason);
  }
  if (content.size() > UINT32_MAX)
    throw GroupSourceError(*e.file, "is " + std::to_string(content.size()) +
                                        " bytes; a file of a setup image can be at most 4294967295 bytes");
  const FileVersion version = ReadPeFileVersion(content.data(), content.size());
  const StoredData stored = StoreFileData(content);
  out.push_back(kEntryIsFile | (stored.compressed ? kEntryCompressed : 0));
  Append32(out, facts.attributes);
  Append64(out, facts.creationTime);
  Append64(out, facts.lastAccessTime);
  Append64(out, facts.lastWriteTime);
  Append32(out, 0);  // sizeHigh: the size fits in sizeLow
  Append32(out, (uint32_t)content.size());
  Append32(out, version.ms);
  Append32(out, version.ls);
  Append32(out, (uint32_t)stored.bytes.size());
  out.insert(out.end(), stored.bytes.begin(), stored.bytes.end());
}

}  // namespace

void AppendFileGroup(std::vector<uint8_t>& area, const FileGroup& g) {
  const size_t start = area.size();
  try {
    Append32(area, 0);  // nextGroupOffset, known once the entries are in
    Append32(area, g.overwriteMode);
    Append32(area, g.compareMode);
    Append32(area, 0);
    AppendText(area, g.destination);
    for (const GroupEntry& e : g.entries) {
      AppendEntry(area, e);
      // Every stored offset is a 32-bit count from the payload start.
      if (area.size() > UINT32_MAX - kGroupAreaStart)
        throw std::length_error("the file groups come to more than " + std::to_string(area.size()) +
                                " bytes; their offsets can reach at most 4294967295 bytes");
    }
  } catch (...) {
    area.resize(start);
    throw;
  }
  image::Put32(&area[start], (uint32_t)(kGroupAreaStart + area.size()));
}

std::vector<uint8_t> EncodeGroupArea(const std::vector<FileGroup>& groups) {
  std::vector<uint8_t> area;
  for (const FileGroup& g : groups) AppendFileGroup(area, g);
  return area;
}

std::string WindowsNameProblem(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "\"" + name + "\" names a folder itself, not an entry in it";
  for (unsigned char c : name) {
    if (c < 0x20) return "the name holds a control character";
    if (std::strchr("\\/:*?\"<>|", c)) return std::string("the name holds \"") + (char)c + "\", which Windows refuses in names";
  }
  if (name.back() == '.' || name.back() == ' ')
    return "the name ends in a dot or a blank, which Windows drops, so the file would get another name";
  // The device names stand for the device whatever extension follows.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = (char)std::toupper((unsigned char)c);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                         "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4",
                                         "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (const char* d : kDevices)
    if (stem == d) return "\"" + name + "\" names a device on Windows, not a file";
  return "";
}

}  // namespace builder
