// Turning the manifest's UTF-8 texts into the 8-bit texts of a Windows code page,
// which is all the setup program reads and shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace builder {

// Why a text cannot be converted, and where: `offset` is the byte of the UTF-8
// input at which the offending character starts.
class CodePageError : public std::runtime_error {
 public:
  CodePageError(size_t offset, const std::string& what) : std::runtime_error(what), offset_(offset) {}
  size_t offset() const { return offset_; }

 private:
  size_t offset_;
};

// True when this system can convert to Windows code page `codePage` (1252, 1251, 932...).
// Taken as the number written: one outside 1..65535 is no code page, whatever it
// would become cut to fewer bits.
bool CodePageKnown(int64_t codePage);

// Returns `utf8` in code page `codePage`. Throws CodePageError for input that is
// not UTF-8 or for a character the code page has no byte for: nothing is
// replaced or dropped silently. Throws std::invalid_argument for an unknown code page.
std::string ToCodePage(const std::string& utf8, int codePage);

// Returns `bytes` of code page `codePage` as UTF-8, for showing them: a byte the
// code page does not define becomes "?", and an unknown code page gives the
// bytes as they are.
std::string FromCodePage(const std::string& bytes, int codePage);

// Whether `byte` begins a two-byte character in Windows code page `codePage`
// (932, 936, 949, 950); never in a one-byte code page.
bool IsLeadByte(int codePage, unsigned char byte);

}  // namespace builder
