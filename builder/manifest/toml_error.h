// A refused TOML file: what() reads "<file>:<line>: <reason>".  The file is the
// one read, or a text file it names (a licence whose text cannot be converted).
#pragma once
#include <stdexcept>
#include <string>

namespace builder {

class TomlError : public std::runtime_error {
 public:
  TomlError(const std::string& file, unsigned line, const std::string& reason)
      : std::runtime_error(file + ":" + std::to_string(line) + ": " + reason),
        file_(file), line_(line), reason_(reason) {}
  const std::string& file() const { return file_; }
  unsigned line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  unsigned line_;
  std::string reason_;
};

}  // namespace builder
