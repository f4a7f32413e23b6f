// The lines of the system: shortcuts, registry, INI, file types, programs and
// library calls, with their rewrites for a product of one user and for a 64-bit one.
#include "builder/manifest/reader.h"

namespace builder {

namespace {

const std::map<std::string, int> kValueTypes = {
    {"sz", 1}, {"expand-sz", 2}, {"binary", 3}, {"dword", 4}, {"multi-sz", 7}};

// The folder tokens of places every user of the machine shares, which a product
// installed for one user, without the administrator's rights, cannot write.
const char* const kMachineTokens[] = {"<CommonDesktop>", "<CommonFavorites>", "<CommonFiles>",  "<CommonPrograms>",
                                      "<CommonStartMenu>", "<CommonStartup>", "<CommonTemplates>", "<Fonts>",
                                      "<ProgramFiles>", "<System>", "<Windows>"};

// The folder tokens of one user's own places, each with the place of every user
// that a product of the whole machine puts its shortcuts and files in instead
// (nullptr where there is none).  The quick-launch bar has no place of every
// user, and the temporary folder holds nothing that stays, so neither is here.
const std::pair<const char*, const char*> kUserPlaces[] = {
    {"<AppData>", nullptr},         {"<LocalAppData>", nullptr},          {"<Desktop>", "<CommonDesktop>"},
    {"<Documents>", nullptr},       {"<Favorites>", "<CommonFavorites>"}, {"<NetHood>", nullptr},
    {"<Programs>", "<CommonPrograms>"}, {"<SentTo>", nullptr},            {"<StartMenu>", "<CommonStartMenu>"},
    {"<StartUp>", "<CommonStartup>"}, {"<Template>", "<CommonTemplates>"}};

}  // namespace

std::string ManifestReader::ShortcutLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"path", "target", "arguments", "folder", "icon", "icon-index", "show", "hotkey", "codepage"}, w);
  return JoinFields({RequiredField(t, "path", w, cp), RequiredField(t, "target", w, cp), Field(t, "arguments", w, cp),
                     Field(t, "folder", w, cp), Field(t, "icon", w, cp), Field(t, "icon-index", w, cp, true),
                     Field(t, "show", w, cp, true), Field(t, "hotkey", w, cp, true)});
}

std::string ManifestReader::RegistryLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"root", "key", "name", "type", "data", "codepage"}, w);
  const int64_t root = NumberOrName(Required(t, "root", w), kRoots, 0, 6, "the root");
  Required(t, "key", w);
  const std::string key = Field(t, "key", w, cp);
  // The program drops one trailing separator; a key of nothing else would be the root itself.
  if (key.find_first_not_of("\\/") == std::string::npos)
    Fail(*t.get("key"), "the registry key path in " + w + " is empty: the value would go into the root key");
  std::string type;
  int64_t typeNumber = 1;
  if (const toml::node* n = t.get("type")) {
    typeNumber = NumberOrName(*n, kValueTypes, 0, UINT32_MAX, "the value type");
    type = std::to_string(typeNumber);
  }
  std::string data;
  if (const toml::node* d = t.get("data")) {
    if (d->is_integer()) {
      data = Field(t, "data", w, cp, true);
    } else if (d->is_array()) {
      if (typeNumber != 7) Fail(*d, "a list of texts as data is for the multi-sz type only");
      size_t count = 0;
      for (const toml::node& item : *d->as_array()) {
        if (!item.is_string()) Fail(item, "each item of a multi-sz value must be a text");
        const std::string s = NoComma(item, Ansi(item, item.as_string()->get(), cp, "the data in " + w), "data", w);
        if (s.find('|') != std::string::npos)
          Fail(item, "an item of a multi-sz value holds \"|\", which separates the items");
        data += (count++ ? "|" : "") + s;
      }
    } else {
      data = Field(t, "data", w, cp);
      if (typeNumber == 3) {
        const bool hex = data.size() % 2 == 0 && std::all_of(data.begin(), data.end(), [](char c) {
                           return std::isxdigit((unsigned char)c);
                         });
        if (!hex) Fail(*d, "binary data in " + w + " must be pairs of hexadecimal digits");
      }
    }
  }
  return JoinFields({std::to_string(root), key, Field(t, "name", w, cp), type, data});
}

std::string ManifestReader::IniLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"file", "section", "key", "value", "codepage"}, w);
  return JoinFields({RequiredField(t, "file", w, cp), RequiredField(t, "section", w, cp), Field(t, "key", w, cp),
                     Field(t, "value", w, cp)});
}

std::string ManifestReader::FileTypeLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"extension", "type", "content-type", "description", "info-tip", "command", "icon", "icon-index",
               "codepage"},
           w);
  // Both names become keys under HKEY_CLASSES_ROOT that the uninstaller removes
  // with all they hold: an empty one would be the whole class root.
  return JoinFields({RequiredField(t, "extension", w, cp), RequiredField(t, "type", w, cp),
                     Field(t, "content-type", w, cp), Field(t, "description", w, cp), Field(t, "info-tip", w, cp),
                     Field(t, "command", w, cp), Field(t, "icon", w, cp), Field(t, "icon-index", w, cp, true)});
}

std::string ManifestReader::ProgramLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"program", "open", "arguments", "folder", "when", "wait", "remove", "codepage"}, w);
  const toml::node* program = t.get("program");
  const toml::node* open = t.get("open");
  if (!program == !open) Fail(t, w + " needs either \"program\" or \"open\" (a document to open), not both");
  std::string first, second;
  if (program) {
    first = RequiredField(t, "program", w, cp);
    second = Field(t, "arguments", w, cp);
  } else {
    if (t.get("arguments")) Fail(*t.get("arguments"), "a document to \"open\" takes no \"arguments\"");
    first = "open";
    second = RequiredField(t, "open", w, cp);
  }
  return JoinFields({first, second, Field(t, "folder", w, cp), WhenField(t, w), FlagField(t, "wait", w),
                     FlagField(t, "remove", w)});
}

// A product of one user is refused a line that writes where every user's things
// lie: without the administrator's rights that write would fail at install time.
// The place may be named through a variable, whose value is then what counts.
void ManifestReader::CheckUserPath(const toml::node& n, const std::string& path, const std::string& what) const {
  const std::string expanded = FoldCase(WithVariables(path));
  for (const char* token : kMachineTokens) {
    if (expanded.find(FoldCase(token)) == std::string::npos) continue;
    const bool direct = FoldCase(path).find(FoldCase(token)) != std::string::npos;
    Fail(n, what + " names " + token + (direct ? "" : " through the value of a [[variable]]") +
                ", a place of every user, which a product installed for one user (scope \"user\") cannot write");
  }
}

// A product of the whole machine that puts a shortcut or a file in one user's own
// place leaves it to the user who installs it: every other user goes without.
void ManifestReader::CheckMachinePlace(const toml::node& n, const std::string& path, const std::string& what) const {
  const std::string expanded = FoldCase(WithVariables(path));
  for (const auto& [token, shared] : kUserPlaces)
    if (expanded.find(FoldCase(token)) != std::string::npos) {
      Warn(n, what + " names " + token + ", a place of the one user who installs the product, which is installed "
                     "for every user of the machine (scope \"machine\"): " +
                  (shared ? "give " + std::string(shared) + ", the place of every user, or scope = \"user\""
                          : std::string("the other users go without it, or give scope = \"user\"")));
      return;
    }
}

void ManifestReader::CheckUserPlace(const toml::node& n, uint32_t kind, const std::string& line,
                              const std::string& where) const {
  const std::string first = line.substr(0, line.find(','));
  if (kind == script::kShortcutRecord || kind == script::kIniRecord) CheckUserPath(n, first, "the line of " + where);
  if (kind == script::kRegistryRecord && first != "1") {
    std::string root = "root " + first;
    for (const auto& [name, number] : kRoots)
      if (std::to_string(number) == first) root = name;
    Fail(n, "the line of " + where + " writes under " + root + ", which a product installed for one user (scope "
                "\"user\") cannot write: give HKCU (for classes, HKCU\\Software\\Classes)");
  }
}

// The registry lines of a file type (extension, type, content type, description,
// info tip, command, icon, icon index) under the user's own classes, as the setup
// program writes them under HKCR: the extension names the type and its content
// type; the type key holds the description and info tip, the open command and
// the icon (a registry line's data holds no comma, so no icon index but the
// first, which the icon's path alone names).
std::vector<std::string> ManifestReader::UserFileType(const toml::node& n, const std::string& line) const {
  const std::vector<std::string> f = LineFields(line, 8);
  const std::string classes = "Software\\Classes\\";
  std::vector<std::string> lines = {JoinFields({"1", classes + f[0], "", "1", f[1]})};
  if (!f[2].empty()) lines.push_back(JoinFields({"1", classes + f[0], "Content Type", "1", f[2]}));
  if (!f[6].empty() && !f[7].empty() && f[7] != "0")
    Fail(n, "a file type of a product of one user (scope \"user\") takes the icon's first image only: its "
            "\"icon-index\" must be 0");
  const std::string& icon = f[6];
  const std::pair<std::string, std::string> values[] = {{"", f[3]}, {"InfoTip", f[4]}};
  for (const auto& [name, data] : values)
    if (!data.empty()) lines.push_back(JoinFields({"1", classes + f[1], name, "2", data}));
  if (!f[5].empty()) lines.push_back(JoinFields({"1", classes + f[1] + "\\shell\\open\\command", "", "2", f[5]}));
  if (!icon.empty()) lines.push_back(JoinFields({"1", classes + f[1] + "\\DefaultIcon", "", "2", icon}));
  return lines;
}

std::string ManifestReader::LibraryCallLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"library", "function", "arg1", "arg2", "when", "remove", "codepage"}, w);
  return JoinFields({RequiredField(t, "library", w, cp), RequiredField(t, "function", w, cp), Field(t, "arg1", w, cp),
                     Field(t, "arg2", w, cp), WhenField(t, w), FlagField(t, "remove", w)});
}

// A 64-bit library cannot be loaded into the 32-bit setup program: a 64-bit
// product's registration call becomes a run of the system's 64-bit regsvr32 (the
// setup program starts a 64-bit product's programs in the real system folder), at
// the same moment and with the same remove flag.
std::string ManifestReader::RegistrationProgram(const toml::table& t, const std::string& line, const std::string& w) const {
  const std::vector<std::string> f = LineFields(line, 6);
  if (f[1] != "DllRegisterServer" && f[1] != "DllUnregisterServer")
    Fail(t, w + " calls \"" + f[1] + "\" of a library of a 64-bit product, which the 32-bit setup program cannot "
                "load: only \"DllRegisterServer\" and \"DllUnregisterServer\" are run, by the system's 64-bit "
                "regsvr32");
  const std::string flag = f[1] == "DllUnregisterServer" ? "/u " : "";
  return JoinFields({"<System>\\regsvr32.exe", "/s " + flag + "\"" + f[0] + "\"", "", f[4], "1", f[5]});
}

void ManifestReader::Lines(std::vector<ScriptRecord>& out) {
  struct Kind {
    const char* name;
    uint32_t kind;
    std::string (ManifestReader::*line)(const toml::table&, const std::string&, int) const;
  };
  static const Kind kKinds[] = {{"shortcut", script::kShortcutRecord, &ManifestReader::ShortcutLine},
                                {"registry", script::kRegistryRecord, &ManifestReader::RegistryLine},
                                {"ini", script::kIniRecord, &ManifestReader::IniLine},
                                {"file-type", script::kFileTypeRecord, &ManifestReader::FileTypeLine},
                                {"program", script::kProgramRecord, &ManifestReader::ProgramLine},
                                {"library-call", script::kLibraryCallRecord, &ManifestReader::LibraryCallLine}};
  for (const Kind& k : kKinds) {
    const std::string where = std::string("[[") + k.name + "]]";
    for (const toml::table* t : Entries(k.name)) {
      const int cp = CodePage(*t, where, codePage_);
      std::string line;
      if (const toml::node* raw = t->get("line")) {
        // A line written whole goes as it is, for what the named fields do not offer.
        OnlyKeys(*t, {"line", "codepage"}, where + " with \"line\"");
        line = Text(*t, "line", where, cp);
        (void)raw;
      } else {
        line = (this->*k.line)(*t, where, cp);
      }
      // The setup program takes the extension as the name of its key under the classes.
      const std::string extension = k.kind == script::kFileTypeRecord ? LineFields(line, 8)[0] : ".";
      if (!extension.empty() && extension.front() != '.')
        Fail(t->get("extension") ? *t->get("extension") : static_cast<const toml::node&>(*t),
             "the extension \"" + extension + "\" in " + where + " must begin with its dot: \"." + extension + "\"");
      uint32_t kind = k.kind;
      if (kind == script::kLibraryCallRecord && (options_ & script::kSixtyFourBit)) {
        line = RegistrationProgram(*t, line, where);
        kind = script::kProgramRecord;
      }
      if (options_ & script::kPerUser) {
        CheckUserPlace(*t, kind, line, where);
        if (kind == script::kFileTypeRecord) {
          // The user's own classes: the lines the setup program would write under HKCR.
          for (const std::string& value : UserFileType(*t, line)) {
            CheckLine(*t, 11, value, where);
            Bytes data;
            AppendText(data, value);
            out.push_back({script::kRegistryRecord, data});
          }
          continue;
        }
      }
      CheckLine(*t, kind, line, where);
      if (!(options_ & script::kPerUser) && (kind == script::kShortcutRecord || kind == script::kIniRecord))
        CheckMachinePlace(*t, line.substr(0, line.find(',')), where);
      if (k.kind == script::kRegistryRecord && product_)
        if (const auto name = RegistrationValueName(line, productKey_, options_ & script::kPerUser))
          ownRegistration_.push_back(*name);
      Bytes data;
      AppendText(data, line);
      out.push_back({kind, data});
    }
    if (k.kind == script::kRegistryRecord) registrationAt_ = out.size();
  }
  if (const toml::node* product = root_.get("product")) {
    for (const char* key : {"launch", "readme"})
      if (const toml::node* n = product->as_table()->get(key); n && n->is_string()) {
        CheckVariables(*n, n->as_string()->get(), "\"" + std::string(key) + "\" in [product]");
        CheckFolderTokens(*n, n->as_string()->get(), "\"" + std::string(key) + "\" in [product]");
        if (std::string(key) == "launch") CheckInstalled(*n, n->as_string()->get(), "the program to launch");
      }
  }
}

}  // namespace builder
