// The file groups as a manifest names them: their sources listed and looked at,
// names Windows would refuse caught, the group area encoded.
#include "builder/image/file_groups.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "builder/base/file_io.h"
#include "builder/image/group_writer.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 11644473600;

std::string ErrorText(const std::error_code& ec) { return ec.message(); }

}  // namespace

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
// for ever; `listed` every folder listed so far, so that links which lead to one
// folder by two ways cannot multiply it.
void ListInto(const fs::path& folder, uint32_t depth, std::set<fs::path>& open, std::set<fs::path>& listed,
              std::vector<TreeItem>& out) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) throw GroupSourceError(folder, "cannot resolve: " + ErrorText(ec));
  if (!open.insert(real).second)
    throw GroupSourceError(folder, "leads back into a folder that holds it (a link loop)");
  if (!listed.insert(real).second)
    throw GroupSourceError(folder, "is " + real.string() + ", which the group takes in another way already (through a "
                                   "link, or named twice): each folder is stored once");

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
      ListInto(path, depth + 1, open, listed, out);
    } else if (fs::is_regular_file(status)) {
      out.push_back(TreeItem{path, name, depth, false});
    } else {
      throw GroupSourceError(path, "is neither a file nor a folder");
    }
  }
  open.erase(real);
}

}  // namespace

std::vector<TreeItem> ListTree(const fs::path& folder, uint32_t depth, std::set<fs::path>* listed) {
  std::set<fs::path> open, own;
  std::vector<TreeItem> out;
  ListInto(folder, depth, open, listed ? *listed : own, out);
  return out;
}

void CheckGroupSources(const FileGroup& g) {
  for (const GroupEntry& e : g.entries) {
    if (!e.file) continue;
    ReadFileFacts(*e.file);
    std::error_code ec;
    const uintmax_t size = fs::file_size(*e.file, ec);
    if (ec) throw GroupSourceError(*e.file, "cannot stat: " + ErrorText(ec));
    if (size > UINT32_MAX)
      throw GroupSourceError(*e.file, "is " + std::to_string(size) +
                                          " bytes; a file of a setup image can be at most 4294967295 bytes");
  }
}

std::vector<uint8_t> EncodeGroupArea(const std::vector<FileGroup>& groups) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  if (!file) throw std::runtime_error(std::string("cannot make a temporary file: ") + std::strerror(errno));
  std::vector<uint8_t> area(WriteGroupArea(file.get(), groups));
  std::rewind(file.get());
  if (std::fread(area.data(), 1, area.size(), file.get()) != area.size())
    throw std::runtime_error("cannot read the temporary file back");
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
