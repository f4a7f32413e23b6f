// UTF-8 into and out of the Windows code pages through iconv; a character a code
// page cannot carry is refused with its offset, never replaced.
#include "builder/base/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace builder {
namespace {

std::string IconvName(int codePage) { return "CP" + std::to_string(codePage); }

// The length of the UTF-8 sequence starting at `s[at]`, or 0 if none starts there.
size_t SequenceLength(const std::string& s, size_t at) {
  const unsigned char c = (unsigned char)s[at];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if (((unsigned char)s[at + i] >> 6) != 0x2) return 0;
  return n;
}

uint32_t CodePoint(const std::string& s, size_t at, size_t n) {
  const unsigned char c = (unsigned char)s[at];
  uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t i = 1; i < n; ++i) cp = cp << 6 | ((unsigned char)s[at + i] & 0x3F);
  return cp;
}

}  // namespace

bool CodePageKnown(int64_t codePage) {
  if (codePage < 1 || codePage > 65535) return false;
  iconv_t cd = iconv_open(IconvName((int)codePage).c_str(), "UTF-8");
  if (cd == (iconv_t)-1) return false;
  iconv_close(cd);
  return true;
}

std::string ToCodePage(const std::string& utf8, int codePage) {
  if (!CodePageKnown(codePage))
    throw std::invalid_argument("code page " + std::to_string(codePage) + " is not known to this system");
  iconv_t cd = iconv_open(IconvName(codePage).c_str(), "UTF-8");
  std::string out;
  std::vector<char> buffer(utf8.size() * 4 + 16);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  for (;;) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    out.append(buffer.data(), outPtr - buffer.data());
    if (rc != (size_t)-1) break;
    if (err == E2BIG) continue;
    iconv_close(cd);
    const size_t at = (size_t)(in - utf8.data());
    const size_t n = SequenceLength(utf8, at);
    if (n == 0) throw CodePageError(at, "the text is not valid UTF-8 at byte " + std::to_string(at));
    char cp[16];
    std::snprintf(cp, sizeof cp, "U+%04X", (unsigned)CodePoint(utf8, at, n));
    throw CodePageError(at, "the character \"" + utf8.substr(at, n) + "\" (" + cp +
                                ") has no place in code page " + std::to_string(codePage));
  }
  // Let stateful encodings return to their initial state.
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer.data(), outPtr - buffer.data());
  iconv_close(cd);
  return out;
}

std::string FromCodePage(const std::string& bytes, int codePage) {
  iconv_t cd = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (cd == (iconv_t)-1) return bytes;
  std::string out;
  std::vector<char> buffer(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), outPtr - buffer.data());
    if (rc == (size_t)-1 && errno != E2BIG) {
      out += '?';
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

bool IsLeadByte(int codePage, unsigned char byte) {
  switch (codePage) {
    case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936: case 949: case 950: return byte >= 0x81 && byte <= 0xFE;
    default: return false;
  }
}

}  // namespace builder
