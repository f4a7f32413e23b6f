// Whole-file reads and writes for the command line, with errors that name the file.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace builder {

// what() reads "<path>: <reason>".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the whole content of `path`; throws FileError if it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// A file mapped for reading, checked as ReadFileBytes checks it: what is read of
// it comes from the file as it is needed, and nothing is copied into memory of
// the process's own.  Throws FileError.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

// The temporary file beside `path` that this process writes before it puts it in
// `path`'s place: a name of the process's own, so that two packs to one output
// never share it.
std::string TemporaryPathFor(const std::string& path);
// Renames `temp` over `path`; when it cannot, removes `temp` and throws FileError.
void ReplaceWith(const std::string& path, const std::string& temp);

// Writes `bytes` to `path` through a temporary file beside it, renamed over
// `path` only once it is complete, so that a failed write never leaves a partial
// image under the real name nor spoils an older file there. Throws FileError.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// Where the builder's own files lie: installed, beside the tool under
// ../share/talvorn (talvorn.exe, languages/); else, for a tool run from its build
// folder, where the build left them.
std::string SetupProgramPath();
std::string LanguagePackFolder();

// A file of the Windows harness that `preview` runs: the driver and measure.dll,
// and the scripts through which Wine is started (in-wine-env, wine-prefix).
// Under ../share/talvorn/harness beside the running tool, else those of the
// build and the source tree.
std::string HarnessPath(const std::string& name);

}  // namespace builder
