// Every character beyond ASCII, wherever it stands in TOML text, gets a clean
// answer: kept where TOML allows it, refused with its line where it does not.
// (Run under the sanitizers too, where the parser reaching code it marks
// unreachable would end the run.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "builder/manifest/manifest.h"
#include "builder/manifest/toml_text.h"

namespace builder {
namespace {

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x800) {
    s += char(0xC0 | c >> 6);
  } else if (c < 0x10000) {
    s += char(0xE0 | c >> 12);
    s += char(0x80 | (c >> 6 & 0x3F));
  } else {
    s += char(0xF0 | c >> 18);
    s += char(0x80 | (c >> 12 & 0x3F));
    s += char(0x80 | (c >> 6 & 0x3F));
  }
  return s + char(0x80 | (c & 0x3F));
}

bool IsCharacter(char32_t c) { return c < 0xD800 || c > 0xDFFF; }

TEST(TomlText, EveryCharacterBeyondAsciiIsKeptInStringsAndCommentsAndRefusedElsewhere) {
  // Where TOML allows no such character; {} is the character. The first form
  // takes every character, the others those of the first plane and a sample beyond.
  const char* const refused[] = {
      "a = 1\nb = 5{}",           "a = 1\nb = 5 {}",       "a = 1\n{} = 1",
      "a = 1\nb = [ {} ]",        "a = 1\nb = { {} = 1 }", "a = 1\n[{}]",
      "a = 1\nb = \"x\"{}",       "a = 1\nb = \"\"\"\\{}\"\"\"",
      "a = \"\"\"x\\\n  {}\"\"\"", "a = \"\"\"x\\  \n\n{}\"\"\""};
  for (const char* form : refused) {
    const std::string text(form);
    const size_t at = text.find("{}");
    const unsigned line = 1 + std::count(text.begin(), text.begin() + at, '\n');
    for (char32_t c = 0x80; c <= 0x10FFFF; c += form == refused[0] || c < 0x10000 ? 1 : 257) {
      if (!IsCharacter(c)) continue;
      const std::string input = text.substr(0, at) + Utf8(c) + text.substr(at + 2);
      try {
        ParseTomlText(input, "t.toml");
        ADD_FAILURE() << form << " with U+" << std::hex << (unsigned)c << " was taken";
        break;
      } catch (const ManifestError& e) {
        if (e.line() != line || e.reason().find("beyond ASCII") == std::string::npos) {
          ADD_FAILURE() << form << " with U+" << std::hex << (unsigned)c << ": " << e.what();
          break;
        }
      }
    }
  }

  // Where it is allowed: every character, a few thousand to a string.
  std::string all;
  for (char32_t c = 0x80; c <= 0x10FFFF; c++) {
    if (IsCharacter(c)) all += Utf8(c);
  }
  const char* const kept[] = {"a = \"{}\"", "a = '{}'", "a = \"\"\"{}\"\"\"", "a = '''{}'''",
                              "a = \"\"\"x\\\n  \\u0041{}\"\"\"", "\"{}\" = \"\"", "a = 1 # {}\nb = 2"};
  for (const char* form : kept) {
    const std::string text(form);
    const size_t at = text.find("{}");
    for (size_t from = 0; from < all.size();) {
      size_t to = std::min(all.size(), from + 16384);
      while (to < all.size() && (all[to] & 0xC0) == 0x80) to++;  // whole characters only
      const std::string piece = all.substr(from, to - from);
      const std::string input = text.substr(0, at) + piece + text.substr(at + 2);
      try {
        const toml::table root = ParseTomlText(input, "t.toml");
        const std::string expected = text.find("\\u0041") != std::string::npos ? "xA" + piece : piece;
        if (text[0] == '"') EXPECT_TRUE(root.contains(piece)) << form;
        else if (text.find('#') == std::string::npos) EXPECT_EQ(root["a"].value_or(std::string()), expected) << form;
        else EXPECT_EQ(root["b"].value_or(0), 2) << form;
      } catch (const ManifestError& e) {
        ADD_FAILURE() << form << ": " << e.what();
      }
      from = to;
    }
  }
}

TEST(TomlText, AByteOrderMarkAndCharactersInPlainTextAreNoFault) {
  const toml::table root = ParseTomlText("\xEF\xBB\xBF# Überschrift\nname = \"Grüße\" # schön\n", "t.toml");
  EXPECT_EQ(root["name"].value_or(std::string()), "Grüße");
  // A text that is no TOML is still the parser's to name.
  try {
    ParseTomlText("\n\nname = ", "t.toml");
    FAIL();
  } catch (const ManifestError& e) {
    EXPECT_EQ(e.line(), 3u);
  }
}

}  // namespace
}  // namespace builder
