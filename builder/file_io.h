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

// Writes `bytes` to `path` through a temporary file beside it, renamed over
// `path` only once it is complete, so that a failed write never leaves a partial
// image under the real name nor spoils an older file there. Throws FileError.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace builder
