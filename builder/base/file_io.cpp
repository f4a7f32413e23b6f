// Whole-file reads and writes, the atomic replacement of a file, and where the
// setup program, the language packs and the harness are found.
#include "builder/base/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace builder {
namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw FileError(path + ": " + reason);
}

std::string LastError(const char* fallback) {
  return errno != 0 ? std::strerror(errno) : fallback;
}

// Only a regular file has an end to read to: a pipe would keep the builder
// waiting, a device such as /dev/zero would fill its memory.  Every file the
// format holds has a 32-bit size.
struct stat CheckReadable(const std::string& path) {
  struct stat info;
  errno = 0;
  if (stat(path.c_str(), &info) != 0) Fail(path, "cannot open: " + LastError("unknown error"));
  if (S_ISDIR(info.st_mode)) Fail(path, "cannot read: it is a folder");
  if (!S_ISREG(info.st_mode)) Fail(path, "cannot read: it is not a regular file");
  if ((uint64_t)info.st_size > UINT32_MAX)
    Fail(path, "is " + std::to_string(info.st_size) + " bytes; what a setup image holds is at most 4294967295");
  return info;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  const struct stat info = CheckReadable(path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fail(path, "cannot open: " + LastError("unknown error"));
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got;
  bytes.reserve((size_t)info.st_size);
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= UINT32_MAX)
    bytes.insert(bytes.end(), buffer, buffer + got);
  // A directory opens fine on some systems and only fails here.
  const bool failed = std::ferror(f) != 0;
  const std::string reason = failed ? LastError("read error") : std::string();
  std::fclose(f);
  if (failed) Fail(path, "cannot read: " + reason);
  if (bytes.size() > UINT32_MAX) Fail(path, "grew beyond 4294967295 bytes while it was read");
  return bytes;
}

MappedFile::MappedFile(const std::string& path) {
  size_ = (uint64_t)CheckReadable(path).st_size;
  if (size_ == 0) return;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail(path, "cannot open: " + LastError("unknown error"));
  void* view = mmap(nullptr, (size_t)size_, PROT_READ, MAP_PRIVATE, fd, 0);
  const std::string reason = LastError("cannot map");
  close(fd);
  if (view == MAP_FAILED) Fail(path, "cannot read: " + reason);
  data_ = static_cast<const uint8_t*>(view);
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<uint8_t*>(data_), (size_t)size_);
}

std::string TemporaryPathFor(const std::string& path) {
  return path + "." + std::to_string(getpid()) + ".partial";
}

void ReplaceWith(const std::string& path, const std::string& temp) {
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    Fail(path, "cannot replace with " + temp + ": " + ec.message());
  }
}

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temp = TemporaryPathFor(path);
  errno = 0;
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) Fail(path, "cannot be written: " + LastError("unknown error"));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::string reason = written ? std::string() : LastError("write error");
  // fclose flushes the buffer, so a full disk may only show here.
  if (std::fclose(f) != 0 && written) reason = LastError("write error");
  if (!reason.empty()) {
    std::remove(temp.c_str());
    Fail(path, "cannot write: " + reason);
  }
  ReplaceWith(path, temp);
}

namespace {

// `name` under ../share/talvorn beside the running tool, when it is there.
std::string Installed(const char* name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path path = exe.parent_path().parent_path() / "share" / "talvorn" / name;
  return std::filesystem::exists(path, ec) ? path.string() : std::string();
}

}  // namespace

std::string SetupProgramPath() {
  const std::string installed = Installed("talvorn.exe");
  return installed.empty() ? TALVORN_BUILT_PROGRAM : installed;
}

std::string LanguagePackFolder() {
  const std::string installed = Installed("languages");
  return installed.empty() ? TALVORN_SOURCE_LANGUAGES : installed;
}

std::string HarnessPath(const std::string& name) {
  const std::string installed = Installed(("harness/" + name).c_str());
  if (!installed.empty()) return installed;
  return name.size() > 4 && (name.rfind(".exe") == name.size() - 4 || name.rfind(".dll") == name.size() - 4)
             ? std::string(TALVORN_BUILT_DRIVER_DIR) + "/" + name
             : std::string(TALVORN_SOURCE_HARNESS) + "/" + name;
}

}  // namespace builder
