// Checks across sections: variables the script never defines, folder tokens the
// setup program does not know, and lines that name files no group installs.
#include "builder/manifest/reader.h"

namespace builder {

// `text` with the value of each variable the manifest defines in place of its
// name, as the setup program expands it, for the checks of the places it names.
std::string ManifestReader::WithVariables(const std::string& text) const {
  std::string out = text;
  // A value may name another variable: a few rounds reach what a manifest nests.
  for (int round = 0; round < 4; ++round) {
    std::string next;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out[at] == '%' ? out.find('%', at + 1) : std::string::npos;
      const auto value = end == std::string::npos ? variableValues_.end()
                                                  : variableValues_.find(out.substr(at, end - at + 1));
      if (value != variableValues_.end()) {
        next += value->second;
        at = end + 1;
      } else {
        next += out[at++];
      }
    }
    if (next == out) break;
    out = next;
  }
  return out;
}

// A <Name> the setup program does not know stays in the text as it is: a folder
// of that name, made beside the setup program, or a path that leads nowhere.
void ManifestReader::CheckFolderTokens(const toml::node& n, const std::string& text, const std::string& what) const {
  const std::string token = UnknownFolderToken(text);
  if (token.empty()) return;
  std::string known;
  for (const char* k : kFolderTokens) {
    if (FoldCase(k) == FoldCase(token))
      Fail(n, what + " holds the folder token " + token + ", which the setup program knows only as " + k +
                  ", written in that case");
    known += (known.empty() ? "" : ", ") + std::string(k);
  }
  Fail(n, what + " holds " + token + ", which is no folder token the setup program knows: it would stay as it is, "
              "a folder named \"" + token + "\" (known: " + known + ")");
}

// The first %NAME% in `text` that nothing defines, or "".  The setup program
// defines %INSTALLPATH% on the destination page or from the product's registry
// value, and %SHORTCUTSGROUP% on the start-menu page.
std::string ManifestReader::UndefinedVariable(const std::string& text) const {
  for (size_t at = 0; (at = text.find('%', at)) != std::string::npos;) {
    size_t end = at + 1;
    while (end < text.size() && (std::isalnum((unsigned char)text[end]) || text[end] == '_')) ++end;
    if (end == text.size() || text[end] != '%' || end == at + 1 || std::isdigit((unsigned char)text[at + 1])) {
      ++at;
      continue;
    }
    const std::string name = text.substr(at, end - at + 1);
    const bool defined = variables_.count(name) ||
                         (name == "%INSTALLPATH%" && (pagesOn_[script::kDestinationPageIndex] || installPathSource_)) ||
                         (name == "%SHORTCUTSGROUP%" && pagesOn_[script::kStartMenuPageIndex]);
    if (!defined) return name;
    at = end + 1;
  }
  return "";
}

void ManifestReader::CheckVariables(const toml::node& n, const std::string& text, const std::string& what) const {
  const std::string name = UndefinedVariable(text);
  if (name == kInstalledVersion)
    Fail(n, what + " uses " + name + ", which the setup program sets only when a version of the product is "
                "installed: in a first installation it would stay as it is, \"" + name + "\" itself");
  if (!name.empty())
    Fail(n, what + " uses " + name + ", which no [[variable]] defines: it would stay as it is, \"" + name +
                "\" itself");
}

// Warns of a file in a group's destination that no group installs: it may be on
// the machine already, but more often its name is wrong.
void ManifestReader::CheckInstalled(const toml::node& n, std::string path, const std::string& what) const {
  if (path.size() > 1 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  const std::string folded = FoldCase(path);
  // The uninstaller the setup program itself writes there.
  if ((options_ & script::kUninstaller) && folded == "%INSTALLPATH%\\UNINSTALL.EXE") return;
  for (const std::string& d : destinations_)
    if (folded.size() > d.size() + 1 && folded.compare(0, d.size(), d) == 0 && folded[d.size()] == '\\') {
      if (!installed_.count(folded))
        Warn(n, what + " \"" + path + "\" lies in the destination of a [[files]] group, but no group installs "
                "it (it must then be on the machine already)");
      return;
    }
}

// The checks of one line: every variable defined (a registry value of the
// expand-sz type keeps %NAME%s of the environment for Windows), and the file of a
// shortcut or program installed.
void ManifestReader::CheckLine(const toml::node& n, uint32_t kind, const std::string& line, const std::string& where) const {
  const std::vector<std::string> fields = LineFields(line);
  std::string checked = line;
  if (kind == script::kRegistryRecord && fields.size() > 4 && fields[3] == "2")
    checked = fields[0] + "," + fields[1] + "," + fields[2];
  CheckVariables(n, checked, "the line of " + where);
  CheckFolderTokens(n, line, "the line of " + where);
  if (kind == script::kShortcutRecord && fields.size() > 1) CheckInstalled(n, fields[1], "the shortcut's target");
  if (kind == script::kProgramRecord) CheckInstalled(n, fields[0] == "open" && fields.size() > 1 ? fields[1] : fields[0],
                                 fields[0] == "open" ? "the document to open" : "the program");
}

}  // namespace builder
