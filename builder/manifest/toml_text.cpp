// Parsing TOML text, with the characters beyond ASCII that TOML does not allow
// refused here, before the TOML library sees them.
#include "builder/manifest/toml_text.h"


namespace builder {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsWide(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The line of the first character beyond ASCII that TOML does not allow where
// it stands, or 0. Strings that do not end are left to the parser to report.
unsigned FindStrayCharacter(std::string_view t) {
  unsigned line = 1;
  size_t i = t.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // a byte order mark
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\n') line++;
    if (IsWide(c)) return line;
    if (c == '#') {
      while (i < t.size() && t[i] != '\n') i++;
      continue;
    }
    i++;
    if (c != '"' && c != '\'') continue;
    const std::string_view quotes = c == '"' ? "\"\"\"" : "'''";
    const bool multi = t.substr(i - 1, 3) == quotes;
    if (multi) i += 2;
    while (i < t.size()) {
      const char d = t[i++];
      if (d == '\n') {
        line++;
        if (!multi) break;
      } else if (d == '\\' && c == '"' && i < t.size()) {
        if (!multi) {
          if (t[i] != '\n') i++;  // the escaped character
          continue;
        }
        // A line-ending backslash: the parser skips the white space after it
        // and looks at the character that ends it.
        while (i < t.size() && IsSpace(t[i])) line += t[i++] == '\n';
        if (i < t.size() && IsWide(t[i])) return line;
        if (i < t.size() && t[i - 1] == '\\') i++;  // an escape such as \" or \\.
      } else if (d == c) {
        if (!multi) break;
        if (t.substr(i - 1, 3) != quotes) continue;
        i += 2;
        for (int extra = 0; extra < 2 && i < t.size() && t[i] == c; extra++) i++;  // """a""""
        break;
      }
    }
  }
  return 0;
}

}  // namespace

toml::table ParseTomlText(std::string_view text, const std::string& path) {
  if (const unsigned line = FindStrayCharacter(text))
    throw TomlError(path, line,
                        "a character beyond ASCII stands outside a string or comment (or right after a "
                        "backslash in a \"\"\" string, where it must be written as an escape)");
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw TomlError(path, e.source().begin.line, std::string(e.description()));
  }
}

}  // namespace builder
