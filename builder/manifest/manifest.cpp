#include "builder/manifest/manifest.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "builder/base/codepage.h"
#include "builder/image/file_groups.h"
#include "builder/base/file_io.h"
#include "builder/manifest/language_packs.h"
#include "builder/inspect/registration.h"
#include "builder/manifest/toml_text.h"
#include "format/image.h"
#include "format/script.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kDefaultCodePage = 1252;

// Page names for page switches, text targets and moments. Pages 4, 5 and 7
// have no dialog and are reached by number only.
const std::map<std::string, int> kPages = {
    {"language", script::kLanguagePageIndex},       {"welcome", script::kWelcomePageIndex},
    {"licence", script::kLicencePageIndex},         {"license", script::kLicencePageIndex},
    {"readme", script::kReadmePageIndex},           {"destination", script::kDestinationPageIndex},
    {"startmenu", script::kStartMenuPageIndex},     {"start-menu", script::kStartMenuPageIndex},
    {"ready", script::kReadyPageIndex},             {"installing", script::kInstallingPageIndex},
    {"finish", script::kFinishPageIndex},           {"uninstalling", script::kUninstallingPageIndex}};

const std::map<std::string, int> kButtonRoles = {
    {"back", 0},        {"next", 1},           {"cancel", 2},  {"install", 3}, {"exit", 4},
    {"licence-next", 5}, {"licence-cancel", 6}, {"change", 7}, {"finish", 8}};
const std::map<std::string, int> kMessageRoles = {{"cancel-question", 0}, {"restart-question", 1}, {"branding", 2},
                                                  {"branding-url", 3}, {"box-caption", 4}};
// The keys of [product] that give the setup program's own texts, the same in
// every language, and their index among the messages.
const std::pair<const char*, int> kBrandKeys[] = {{"branding", 2}, {"branding-url", 3}, {"box-caption", 4}};
const std::map<std::string, int> kCaptionRoles = {{"caption", 0}};
const std::map<std::string, int> kPageRoles = {{"caption", 0}, {"title", 1}};

// Registry roots by their short names: the numbers of registry lines, and the
// names the product's install-path source is read with.
const std::map<std::string, int> kRoots = {{"HKCR", 0}, {"HKCU", 1}, {"HKLM", 2}, {"HKU", 3},
                                           {"HKPD", 4}, {"HKCC", 5}, {"HKDD", 6}};

const std::map<std::string, int> kValueTypes = {
    {"sz", 1}, {"expand-sz", 2}, {"binary", 3}, {"dword", 4}, {"multi-sz", 7}};

// The folder tokens of places every user of the machine shares, which a product
// installed for one user, without the administrator's rights, cannot write.
const char* const kMachineTokens[] = {"<CommonDesktop>", "<CommonFavorites>", "<CommonFiles>",  "<CommonPrograms>",
                                      "<CommonStartMenu>", "<CommonStartup>", "<CommonTemplates>", "<Fonts>",
                                      "<ProgramFiles>", "<System>", "<Windows>"};

// Every folder token the setup program expands, written as it matches them:
// with this case.  Any other <Name> stays in the text as it is.
const char* const kFolderTokens[] = {
    "<AppData>",   "<CommonDesktop>", "<CommonFavorites>", "<CommonFiles>", "<CommonPrograms>", "<CommonStartMenu>",
    "<CommonStartup>", "<CommonTemplates>", "<Desktop>", "<Favorites>", "<Fonts>", "<NetHood>", "<Documents>",
    "<ProgramFiles>", "<Programs>", "<QuickLaunch>", "<SentTo>", "<StartMenu>", "<StartUp>", "<System>", "<Temp>",
    "<Template>", "<Windows>", "<LocalAppData>"};

// The folder tokens of one user's own places, each with the place of every user
// that a product of the whole machine puts its shortcuts and files in instead
// (nullptr where there is none).  The quick-launch bar has no place of every
// user, and the temporary folder holds nothing that stays, so neither is here.
const std::pair<const char*, const char*> kUserPlaces[] = {
    {"<AppData>", nullptr},         {"<LocalAppData>", nullptr},          {"<Desktop>", "<CommonDesktop>"},
    {"<Documents>", nullptr},       {"<Favorites>", "<CommonFavorites>"}, {"<NetHood>", nullptr},
    {"<Programs>", "<CommonPrograms>"}, {"<SentTo>", nullptr},            {"<StartMenu>", "<CommonStartMenu>"},
    {"<StartUp>", "<CommonStartup>"}, {"<Template>", "<CommonTemplates>"}};

// Product option bits, by name.
const std::vector<std::pair<const char*, int>> kOptionBits = {
    {"compact", script::kCompactStyle},          {"offer-group", script::kOfferGroup},
    {"offer-desktop", script::kOfferDesktop},    {"offer-quick-launch", script::kOfferQuickLaunch},
    {"restart", script::kRestartNeeded},         {"uninstaller", script::kUninstaller}};

const std::map<std::string, int> kOverwriteModes = {
    {"always", kOverwriteAlways}, {"if-newer", kOverwriteIfNewer}, {"if-not-older", kOverwriteIfNotOlder},
    {"if-older", kOverwriteIfOlder}, {"never", kOverwriteNever}};
const std::map<std::string, int> kCompareModes = {
    {"time", kCompareTime}, {"version", kCompareVersion}, {"version-and-time", kCompareVersionAndTime}};

std::string Names(const std::map<std::string, int>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n.first;
  return s;
}

void AppendText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void Append16(Bytes& out, uint32_t v) {
  uint8_t b[2];
  image::Put16(b, v);
  out.insert(out.end(), b, b + 2);
}

void Append32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  image::Put32(b, v);
  out.insert(out.end(), b, b + 4);
}

// Fields joined with commas; empty fields at the end are left out, since the
// program reads a missing field as an empty one.
std::string JoinFields(std::vector<std::string> fields) {
  while (!fields.empty() && fields.back().empty()) fields.pop_back();
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
  return line;
}

// Names that Windows would take for one and the same file: letters compared
// without regard to case.
std::string FoldCase(std::string s) {
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

// The line of `text` that holds byte `offset`, counting from 1.
unsigned LineOfOffset(const std::string& text, size_t offset) {
  return 1 + (unsigned)std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n');
}

// The first folder token ("<ProgramFiles>") in `text` from `from` on, or "".
std::string FolderToken(const std::string& text, size_t from = 0) {
  for (size_t at = from; (at = text.find('<', at)) != std::string::npos; ++at) {
    size_t end = at + 1;
    while (end < text.size() && std::isalnum((unsigned char)text[end])) ++end;
    if (end < text.size() && end > at + 1 && text[end] == '>') return text.substr(at, end - at + 1);
  }
  return "";
}

// The first <Name> in `text` that is no folder token the setup program knows, or "".
std::string UnknownFolderToken(const std::string& text) {
  for (size_t at = 0;;) {
    const std::string token = FolderToken(text, at);
    if (token.empty()) return "";
    if (std::none_of(std::begin(kFolderTokens), std::end(kFolderTokens),
                     [&](const char* known) { return token == known; }))
      return token;
    at = text.find(token, at) + token.size();
  }
}

class Manifest {
 public:
  Manifest(const std::string& path, const toml::table& root, std::optional<uint64_t> programSize)
      : path_(path), base_(fs::path(path).parent_path()), root_(root), programSize_(programSize) {}

  ManifestContent Build();

 private:
  [[noreturn]] void Fail(unsigned line, const std::string& reason) const {
    throw ManifestError(path_, line, reason);
  }
  [[noreturn]] void Fail(const toml::node& n, const std::string& reason) const {
    Fail(n.source().begin.line, reason);
  }

  // Refuses any key of `t` not in `known`: a misspelt key must not pass as absent.
  void OnlyKeys(const toml::table& t, std::vector<const char*> known, const std::string& where) const {
    for (const auto& entry : t) {
      const toml::key& key = entry.first;
      const bool ok = std::any_of(known.begin(), known.end(), [&](const char* k) { return key.str() == k; });
      if (!ok) {
        std::string list;
        for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
        Fail(key.source().begin.line, "unknown key \"" + std::string(key.str()) + "\" in " + where +
                                          " (known: " + list + ")");
      }
    }
  }

  const toml::table& TableOf(const toml::node& n, const std::string& where) const {
    if (!n.is_table()) Fail(n, where + " must be a table");
    return *n.as_table();
  }

  // The tables of an array of tables (`[[name]]`), or none when it is absent.
  std::vector<const toml::table*> Entries(const char* name) const {
    std::vector<const toml::table*> out;
    const toml::node* n = root_.get(name);
    if (!n) return out;
    const std::string where = std::string("[[") + name + "]]";
    if (!n->is_array()) Fail(*n, "\"" + std::string(name) + "\" must be written as " + where + " tables");
    for (const toml::node& e : *n->as_array()) out.push_back(&TableOf(e, where + " entry"));
    return out;
  }

  std::optional<std::string> String(const toml::table& t, const char* key, const std::string& where) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    if (!n->is_string()) Fail(*n, "\"" + std::string(key) + "\" in " + where + " must be a text");
    return n->as_string()->get();
  }
  std::optional<int64_t> Integer(const toml::table& t, const char* key, const std::string& where,
                                 int64_t min, int64_t max) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    if (!n->is_integer()) Fail(*n, "\"" + std::string(key) + "\" in " + where + " must be a whole number");
    const int64_t v = n->as_integer()->get();
    if (v < min || v > max)
      Fail(*n, "\"" + std::string(key) + "\" in " + where + " must lie between " + std::to_string(min) +
                   " and " + std::to_string(max) + ", not " + std::to_string(v));
    return v;
  }
  std::optional<bool> Boolean(const toml::table& t, const char* key, const std::string& where) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    if (!n->is_boolean()) Fail(*n, "\"" + std::string(key) + "\" in " + where + " must be true or false");
    return n->as_boolean()->get();
  }
  const toml::node& Required(const toml::table& t, const char* key, const std::string& where) const {
    const toml::node* n = t.get(key);
    if (!n) Fail(t, where + " needs \"" + key + "\"");
    return *n;
  }

  // A number, or a name looked up in `names`.
  int64_t NumberOrName(const toml::node& n, const std::map<std::string, int>& names, int64_t min, int64_t max,
                       const std::string& what) const {
    if (n.is_integer()) {
      const int64_t v = n.as_integer()->get();
      if (v < min || v > max)
        Fail(n, what + " must lie between " + std::to_string(min) + " and " + std::to_string(max) + ", not " +
                    std::to_string(v));
      return v;
    }
    if (n.is_string()) {
      const auto it = names.find(n.as_string()->get());
      if (it != names.end()) return it->second;
      Fail(n, what + " \"" + n.as_string()->get() + "\" is not known (known: " + Names(names) +
                  ", or a number)");
    }
    Fail(n, what + " must be a name or a number");
  }

  int CodePage(const toml::table& t, const std::string& where, int fallback) const {
    const auto cp = Integer(t, "codepage", where, 1, 65535);
    if (!cp) return fallback;
    if (!CodePageKnown(*cp))
      Fail(*t.get("codepage"), "code page " + std::to_string(*cp) + " is not known to this system");
    return (int)*cp;
  }

  // `utf8` in code page `cp`, refused when it holds a NUL or a character the
  // code page cannot carry; `n` is the node the text came from.
  std::string Ansi(const toml::node& n, const std::string& utf8, int cp, const std::string& what) const {
    if (utf8.find('\0') != std::string::npos)
      Fail(n, what + " holds a NUL character, which would end the text there");
    try {
      return ToCodePage(utf8, cp);
    } catch (const CodePageError& e) {
      Fail(n, what + ": " + e.what());
    }
  }

  // A text of `t` in the code page, or "" when the key is absent.
  std::string Text(const toml::table& t, const char* key, const std::string& where, int cp) const {
    const auto s = String(t, key, where);
    return s ? Ansi(*t.get(key), *s, cp, "\"" + std::string(key) + "\" in " + where) : std::string();
  }

  // One field of a comma-separated line: a text, or a number when `numeric`
  // (written in decimal), refused when it holds a comma.
  std::string Field(const toml::table& t, const char* key, const std::string& where, int cp,
                    bool numeric = false) const {
    const toml::node* n = t.get(key);
    if (!n) return "";
    if (numeric) {
      if (!n->is_integer())
        Fail(*n, "\"" + std::string(key) + "\" in " + where + " must be a whole number");
      const int64_t v = n->as_integer()->get();
      if (v < INT32_MIN || v > (int64_t)UINT32_MAX)
        Fail(*n, "\"" + std::string(key) + "\" in " + where + " does not fit in 32 bits");
      return std::to_string(v);
    }
    return NoComma(*n, Text(t, key, where, cp), key, where);
  }
  std::string NoComma(const toml::node& n, const std::string& text, const std::string& key,
                      const std::string& where) const {
    if (text.find(',') != std::string::npos)
      Fail(n, "the field \"" + key + "\" in " + where +
                  " holds a comma, which would split the line into other fields");
    return text;
  }
  std::string RequiredField(const toml::table& t, const char* key, const std::string& where, int cp) const {
    Required(t, key, where);
    const std::string s = Field(t, key, where, cp);
    if (s.empty()) Fail(*t.get(key), "\"" + std::string(key) + "\" in " + where + " must not be empty");
    return s;
  }
  // A flag field: true or false, or a raw number.
  std::string FlagField(const toml::table& t, const char* key, const std::string& where) const {
    const toml::node* n = t.get(key);
    if (!n) return "";
    if (n->is_boolean()) return n->as_boolean()->get() ? "1" : "0";
    if (n->is_integer()) return Field(t, key, where, 0, true);
    Fail(*n, "\"" + std::string(key) + "\" in " + where + " must be true, false or a number");
  }
  // The moment of a program or library-call line; "" when it is left out.
  std::string WhenField(const toml::table& t, const std::string& where) const {
    const toml::node* n = t.get("when");
    if (!n) return "";
    if (n->is_string()) {
      const std::string name = n->as_string()->get();
      if (name == "before") return "0";
      if (name == "uninstall") return "-1";
      const auto it = kPages.find(name);
      if (it != kPages.end() && it->second <= script::kFinishPageIndex) return std::to_string(it->second + 1);
      Fail(*n, "the moment \"" + name + "\" in " + where +
                   " is not known (known: before, uninstall, or the page left: language, welcome, licence, "
                   "readme, destination, start-menu, ready, installing, finish)");
    }
    if (n->is_integer()) {
      const int64_t v = n->as_integer()->get();
      if (v < -1 || v > 12)
        Fail(*n, "the moment " + std::to_string(v) + " in " + where +
                     " would drop the line: the setup program knows -1 (uninstall), 0 (before) and 1..12 "
                     "(after leaving page 0..11)");
      return std::to_string(v);
    }
    Fail(*n, "\"when\" in " + where + " must be a moment's name or a number");
  }

  uint32_t Colour(const toml::node& n, const std::string& what) const {
    if (n.is_integer()) {
      const int64_t v = n.as_integer()->get();
      if (v < 0 || v > (int64_t)UINT32_MAX) Fail(n, what + " must lie between 0 and 0xFFFFFFFF");
      return (uint32_t)v;
    }
    if (n.is_string()) {
      const std::string s = n.as_string()->get();
      const bool ok = s.size() == 7 && s[0] == '#' &&
                      std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit((unsigned char)c); });
      if (!ok) Fail(n, what + " \"" + s + "\" must be written as \"#RRGGBB\"");
      const uint32_t rgb = (uint32_t)std::stoul(s.substr(1), nullptr, 16);
      // A Windows COLORREF keeps red in its low byte: 0x00BBGGRR.
      return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
    }
    Fail(n, what + " must be \"#RRGGBB\" or a number");
  }

  // The text of a file named by the manifest, in code page `cp`.
  std::string FileText(const toml::node& n, const std::string& name, int cp, const std::string& what) const {
    const fs::path file = base_ / fs::path(name);
    std::string utf8;
    try {
      const Bytes bytes = ReadFileBytes(file.string());
      utf8.assign(bytes.begin(), bytes.end());
    } catch (const FileError& e) {
      Fail(n, what + ": " + e.what());
    }
    if (utf8.find('\0') != std::string::npos)
      throw ManifestError(file.string(), LineOfOffset(utf8, utf8.find('\0')),
                          "the text holds a NUL character, which would end it there");
    try {
      return ToCodePage(utf8, cp);
    } catch (const CodePageError& e) {
      throw ManifestError(file.string(), LineOfOffset(utf8, e.offset()), e.what());
    }
  }

  void Product(std::vector<ScriptRecord>& out);
  void ProgramFacts(const toml::table& t, int cp);
  int UpgradeOptions() const;
  void Pages(std::vector<ScriptRecord>& out);
  void Variables(std::vector<ScriptRecord>& out);
  void Document(std::vector<ScriptRecord>& out, const char* name, uint32_t kind) const;
  void Languages(std::vector<ScriptRecord>& out);
  void Texts(std::vector<ScriptRecord>& out) const;
  void LongestPath(std::vector<ScriptRecord>& out) const;
  void BrandTexts(std::vector<ScriptRecord>& out, const std::set<std::array<int64_t, 3>>& written) const;
  void Colours(std::vector<ScriptRecord>& out) const;
  void Lines(std::vector<ScriptRecord>& out);
  void Raw(std::vector<ScriptRecord>& out, bool first) const;
  void ProductEntry(ManifestContent& content) const;
  void Signing(ManifestContent& content) const;
  uint64_t ProgramSize() const;
  void Files(ManifestContent& out);
  void AddItems(FileGroup& g, const toml::node& n, const std::vector<TreeItem>& items, int cp,
                std::vector<std::set<std::string>>& seen) const;

  std::string ShortcutLine(const toml::table& t, const std::string& where, int cp) const;
  std::string RegistryLine(const toml::table& t, const std::string& where, int cp) const;
  std::string IniLine(const toml::table& t, const std::string& where, int cp) const;
  std::string FileTypeLine(const toml::table& t, const std::string& where, int cp) const;
  std::string ProgramLine(const toml::table& t, const std::string& where, int cp) const;
  std::string LibraryCallLine(const toml::table& t, const std::string& where, int cp) const;
  std::string RegistrationProgram(const toml::table& t, const std::string& line, const std::string& where) const;
  void CheckUserPath(const toml::node& n, const std::string& path, const std::string& what) const;
  void CheckMachinePlace(const toml::node& n, const std::string& path, const std::string& what) const;
  std::string WithVariables(const std::string& text) const;
  void CheckFolderTokens(const toml::node& n, const std::string& text, const std::string& what) const;
  void CheckUserPlace(const toml::node& n, uint32_t kind, const std::string& line, const std::string& where) const;
  std::vector<std::string> UserFileType(const toml::node& n, const std::string& line) const;

  void LoadPacks();
  bool TextShown(int target) const;
  std::string PackText(const LanguagePack& pack, const PackSlot& slot, int cp) const;
  int ShortcutOffers() const;
  std::string UndefinedVariable(const std::string& text) const;
  void CheckVariables(const toml::node& n, const std::string& text, const std::string& what) const;
  void CheckInstalled(const toml::node& n, std::string path, const std::string& what) const;
  void CheckLine(const toml::node& n, uint32_t kind, const std::string& line, const std::string& where) const;
  void Warn(const toml::node& n, const std::string& reason) const {
    warnings_->push_back(path_ + ":" + std::to_string(n.source().begin.line) + ": warning: " + reason);
  }

  std::string path_;
  fs::path base_;
  const toml::table& root_;
  std::optional<uint64_t> programSize_;
  int codePage_ = kDefaultCodePage;
  std::map<int64_t, int> languageCodePages_;  // language number -> code page of its texts
  // What the defaults and the checks across sections go by.
  bool defaults_ = false;
  std::string productName_;                   // as written (UTF-8)
  const toml::node* productNameNode_ = nullptr;
  int options_ = 0;
  size_t productRecord_ = SIZE_MAX;  // where in the records the product's lies
  bool installPathSource_ = false;
  std::array<bool, script::kPageCount> pagesOn_{};
  std::set<std::string> variables_;           // names the script's variable records define
  std::map<std::string, std::string> variableValues_;  // and their values, the first of each name
  std::vector<int64_t> languages_;            // the languages whose texts the script carries
  std::vector<LanguagePack> packs_;
  std::set<std::string> destinations_, installed_;  // of the file groups, case folded
  std::vector<std::string>* warnings_ = nullptr;
  // The product's entry in the list of installed programs: its key name (in the
  // code page), the values that keys of [product] write into it, the values that
  // the manifest's own [[registry]] lines write into it, and where its lines go
  // among the records: after the manifest's own.
  struct Written {
    const char* key;    // of [product]
    const char* value;  // its value in the entry
    const toml::node* node;
    std::string data;
  };
  const toml::table* product_ = nullptr;
  std::string productKey_;
  std::vector<Written> registration_;
  std::vector<std::string> ownRegistration_;
  size_t registrationAt_ = 0;
  ProgramIdentity program_;
};

ManifestContent Manifest::Build() {
  OnlyKeys(root_,
           {"codepage", "product", "pages", "variable", "licence", "readme", "languages", "text", "colours",
            "shortcut", "registry", "ini", "file-type", "program", "library-call", "record", "files", "defaults",
            "signing", "upgrade"},
           "the manifest");
  codePage_ = CodePage(root_, "the manifest", kDefaultCodePage);
  // A manifest that names its product gets a complete setup unless it says otherwise.
  defaults_ = Boolean(root_, "defaults", "the manifest").value_or(true) && root_.get("product");
  ManifestContent content;
  warnings_ = &content.warnings;
  LoadPacks();
  std::vector<ScriptRecord>& out = content.records;
  Raw(out, true);
  // The product comes first: its compact-style bit must be known when the page
  // switches are read, or the pages keep the large dialogs.
  Product(out);
  Pages(out);
  Variables(out);
  Document(out, "licence", script::kLicenceRecord);
  Document(out, "readme", script::kReadmeRecord);
  Languages(out);
  Texts(out);
  Colours(out);
  // The groups first: the lines are checked against the files they install.
  Files(content);
  LongestPath(out);
  Lines(out);
  Raw(out, false);
  ProductEntry(content);
  Signing(content);
  content.languageCodePages = languageCodePages_;
  content.codePage = codePage_;
  content.program = program_;
  return content;
}

// Ends the product record with the length of the longest path that the image
// installs below %INSTALLPATH% (the separator after the folder included), the
// uninstaller's and its log's among them, when there is one: the setup program
// refuses a folder too long for it before anything is written.  Paths through
// other variables are not counted, as their length is known only at setup time.
void Manifest::LongestPath(std::vector<ScriptRecord>& out) const {
  static const std::string kFolder = FoldCase("%INSTALLPATH%\\");
  size_t longest = options_ & script::kUninstaller ? std::string("\\uninstall.exe").size() : 0;
  for (const std::string& path : installed_)
    if (path.compare(0, kFolder.size(), kFolder) == 0) longest = std::max(longest, path.size() - kFolder.size() + 1);
  if (longest && productRecord_ < out.size()) AppendText(out[productRecord_].data, std::to_string(longest));
}

// The command that signs the image and its uninstaller, with %1 for the file.
void Manifest::Signing(ManifestContent& content) const {
  const toml::node* n = root_.get("signing");
  if (!n) return;
  const std::string where = "[signing]";
  const toml::table& t = TableOf(*n, where);
  OnlyKeys(t, {"command"}, where);
  const toml::node& command = Required(t, "command", where);
  const std::optional<std::string> text = String(t, "command", where);
  if (text->find("%1") == std::string::npos)
    Fail(command, "\"command\" in [signing] must name the file to sign as %1");
  if (text->find('\0') != std::string::npos) Fail(command, "\"command\" in [signing] holds a NUL");
  content.signCommand = *text;
}

void Manifest::Product(std::vector<ScriptRecord>& out) {
  const toml::node* n = root_.get("product");
  if (!n) {
    if (const toml::node* upgrade = root_.get("upgrade"))
      Fail(*upgrade, "[upgrade] needs a [product]: its options go into the product record");
    return;
  }
  const std::string where = "[product]";
  const toml::table& t = TableOf(*n, where);
  std::vector<const char*> keys = {"key",     "name",    "install-path", "launch",
                                   "readme",  "options", "codepage",     "architecture", "scope",
                                   "copyright-warning"};
  for (const auto& bit : kOptionBits) keys.push_back(bit.first);
  for (const EntryKey& k : kEntryKeys) keys.push_back(k.key);
  for (const auto& brand : kBrandKeys) keys.push_back(brand.first);
  keys.insert(keys.end(), {"copyright", "setup-icon"});
  OnlyKeys(t, keys, where);
  const int cp = CodePage(t, where, codePage_);

  const std::string keyName = Text(t, "key", where, cp);
  const std::string displayName = Text(t, "name", where, cp);
  installPathSource_ = t.get("install-path");

  std::string source;
  if (const toml::node* p = t.get("install-path")) {
    if (p->is_string()) {
      source = Ansi(*p, p->as_string()->get(), cp, "\"install-path\" in " + where);
    } else {
      const std::string pw = "the install-path of [product]";
      const toml::table& s = TableOf(*p, pw);
      OnlyKeys(s, {"root", "key", "value"}, pw);
      const toml::node& rootNode = Required(s, "root", pw);
      if (!rootNode.is_string() || !kRoots.count(rootNode.as_string()->get()))
        Fail(rootNode, "\"root\" in " + pw + " must be one of " + Names(kRoots));
      source = JoinFields({rootNode.as_string()->get(), RequiredField(s, "key", pw, cp), Field(s, "value", pw, cp)});
    }
  }

  int options = 0;
  bool named = false;
  // By default the uninstaller is on, and the start-menu page offers the kinds of
  // shortcut that the manifest has.
  const int defaults = defaults_ && !t.get("options") ? script::kUninstaller | ShortcutOffers() : 0;
  for (const auto& bit : kOptionBits) {
    const auto v = Boolean(t, bit.first, where);
    if (!v) {
      options |= defaults & bit.second;
      continue;
    }
    named = true;
    if (*v) options |= bit.second;
  }
  if (const auto raw = Integer(t, "options", where, 0, 255)) {
    if (named) Fail(*t.get("options"), "\"options\" in " + where + " gives the option byte whole; it cannot be "
                                       "mixed with the named options");
    options = (int)*raw;
  }
  if (const auto architecture = String(t, "architecture", where)) {
    if (*architecture != "x86" && *architecture != "x64")
      Fail(*t.get("architecture"), "\"architecture\" in " + where + " must be \"x86\" (32-bit, the default) or "
                                   "\"x64\" (64-bit: the 64-bit Program Files, registry view and system folder)");
    if (*architecture == "x64") options |= script::kSixtyFourBit;
  }
  if (const auto scope = String(t, "scope", where)) {
    if (*scope != "machine" && *scope != "user")
      Fail(*t.get("scope"), "\"scope\" in " + where + " must be \"machine\" (every user, as administrator: the "
                            "default) or \"user\" (the current user alone, without administrator's rights)");
    if (*scope == "user") options |= script::kPerUser;
  }
  // The uninstaller registers itself, and is removed again, under the key name:
  // an empty one would be the whole Uninstall key.
  if ((options & script::kUninstaller) && keyName.empty())
    Fail(t.get("key") ? *t.get("key") : static_cast<const toml::node&>(t),
         "the uninstaller option needs a product \"key\": an empty one would make the uninstaller register "
         "itself as, and later delete, the whole Uninstall key");
  // The name is shown on every page and the key names the product's registration:
  // neither can be empty.
  for (const char* key : {"name", "key"}) {
    const toml::node& n = Required(t, key, where);
    if (!n.is_string() || n.as_string()->get().empty())
      Fail(n, "\"" + std::string(key) + "\" in " + where + " must be a text that is not empty");
  }
  productName_ = *String(t, "name", where);
  productNameNode_ = t.get("name");
  product_ = &t;
  productKey_ = keyName;
  // The setup program registers the product only under a key of one plain name.
  if ((options & script::kUninstaller) && keyName.find_first_of("\\,") != std::string::npos)
    Fail(*t.get("key"), "\"key\" in " + where + " must be one plain name, without \"\\\" or \",\": the setup "
                        "program would not register the product under it");
  for (const EntryKey& k : kEntryKeys) {
    const toml::node* v = t.get(k.key);
    if (!v) continue;
    const std::string what = "\"" + std::string(k.key) + "\" in " + where;
    const std::string text = NoComma(*v, Text(t, k.key, where, cp), k.key, where);
    if (text.empty()) Fail(*v, what + " must not be empty; leave it out instead");
    // Registry lines expand variables only.
    if (const std::string token = FolderToken(text); !token.empty())
      Fail(*v, what + " holds the folder token " + token +
                   ", which a registry value does not expand: give the folder by a [[variable]] whose value holds it");
    if (!(options & script::kUninstaller))
      Warn(*v, what + " goes into the product's entry in the list of installed programs, which only the "
                      "uninstaller makes: it is not written");
    registration_.push_back({k.key, k.value, v, text});
  }

  Bytes data;
  AppendText(data, keyName);
  AppendText(data, displayName);
  AppendText(data, source);
  AppendText(data, Text(t, "launch", where, cp));
  AppendText(data, Text(t, "readme", where, cp));
  data.push_back((uint8_t)options);
  data.push_back((uint8_t)UpgradeOptions());
  AppendText(data, Text(t, "version", where, cp));
  productRecord_ = out.size();
  out.push_back({script::kProductRecord, data});
  options_ = options;
  ProgramFacts(t, cp);
}

// What the setup program's version resource and icon take from [product].
void Manifest::ProgramFacts(const toml::table& t, int cp) {
  const std::string where = "[product]";
  program_.name = productName_;
  program_.version = String(t, "version", where).value_or("");
  program_.publisher = String(t, "publisher", where).value_or("");
  program_.copyright = String(t, "copyright", where).value_or("");
  if (program_.copyright.find('\0') != std::string::npos)
    Fail(*t.get("copyright"), "\"copyright\" in " + where + " holds a NUL character, which would end the text there");
  program_.icon = Text(t, "icon", where, cp);
  const toml::node* from = t.get("icon");
  if (const auto file = String(t, "setup-icon", where)) {
    from = t.get("setup-icon");
    const fs::path path = base_ / fs::path(*file);
    std::error_code ec;
    if (file->empty() || !fs::is_regular_file(path, ec))
      Fail(*from, "\"setup-icon\" in " + where + " names no file: \"" + path.string() + "\"");
    program_.iconFile = path.string();
  }
  if (from) program_.where = path_ + ":" + std::to_string(from->source().begin.line);
}

// The upgrade option bits of the product record: what the setup program may do
// over a version already installed.
int Manifest::UpgradeOptions() const {
  const toml::node* n = root_.get("upgrade");
  if (!n) return 0;
  const std::string where = "[upgrade]";
  const toml::table& t = TableOf(*n, where);
  OnlyKeys(t, {"allow-downgrade", "remove-old-files"}, where);
  const bool downgrade = Boolean(t, "allow-downgrade", where).value_or(false);
  const bool removeOld = Boolean(t, "remove-old-files", where).value_or(false);
  return downgrade | removeOld << 1;
}

// The option bits of the start-menu page's check boxes for the shortcuts the
// manifest has: the program group, the desktop, the quick-launch bar.
int Manifest::ShortcutOffers() const {
  int bits = 0;
  for (const toml::table* t : Entries("shortcut")) {
    const toml::node* n = t->get("line") ? t->get("line") : t->get("path");
    const std::string text = n && n->is_string() ? n->as_string()->get() : "";
    if (text.find("%SHORTCUTSGROUP%") != std::string::npos) bits |= 1 << 1;
    if (text.find("<Desktop>") != std::string::npos || text.find("<CommonDesktop>") != std::string::npos)
      bits |= 1 << 2;
    if (text.find("<QuickLaunch>") != std::string::npos) bits |= 1 << 3;
  }
  return bits;
}

void Manifest::Pages(std::vector<ScriptRecord>& out) {
  const toml::node* n = root_.get("pages");
  Bytes data(12, 0);
  if (n) {
    if (!n->is_array()) Fail(*n, "\"pages\" must be a list of page names or numbers");
    for (const toml::node& page : *n->as_array()) {
      const int64_t i = NumberOrName(page, kPages, 0, 12, "the page");
      if (i == script::kUninstallingPageIndex) Fail(page, "page 12 (uninstalling) is the uninstaller's own and cannot be switched on");
      data[(size_t)i] = 1;
    }
    // A licence page must have a licence to ask about, a readme page a readme.
    for (const char* document : {"licence", "readme"})
      if (data[(size_t)kPages.at(document)] && !root_.get(document))
        Fail(*n, std::string("the ") + document + " page is switched on, but there is no [" + document +
                     "] to show on it");
  } else if (defaults_) {
    // The usual pages: the language page when there is a choice, the licence and
    // readme when there is one, the start-menu page when shortcuts are offered.
    const toml::node* languages = root_.at_path("languages.list").node();
    data[0] = languages && languages->is_array() && languages->as_array()->size() > 1;
    data[2] = !!root_.get("licence");
    data[3] = !!root_.get("readme");
    data[8] = (options_ & 0x0E) != 0;
    for (int page : {1, 6, 9, 10, 11}) data[(size_t)page] = 1;
  } else {
    return;
  }
  std::copy(data.begin(), data.end(), pagesOn_.begin());
  out.push_back({script::kPageSwitchRecord, data});
}

void Manifest::Variables(std::vector<ScriptRecord>& out) {
  for (const toml::table* t : Entries("variable")) {
    const std::string where = "[[variable]]";
    OnlyKeys(*t, {"name", "value", "codepage"}, where);
    const int cp = CodePage(*t, where, codePage_);
    Required(*t, "name", where);
    const std::string name = Text(*t, "name", where, cp);
    if (name.size() < 3 || name.front() != '%' || name.back() != '%')
      Fail(*t->get("name"), "the variable name \"" + name +
                                "\" must be written between percent signs, as %INSTALLPATH%");
    if (name == kInstalledVersion)
      Fail(*t->get("name"), "the variable " + name + " is the setup program's own: it holds the version of the "
                            "product installed before, and is set only when there is one");
    const std::string value = Text(*t, "value", where, cp);
    if (const toml::node* v = t->get("value")) CheckFolderTokens(*v, value, "the value of " + name);
    Bytes data;
    AppendText(data, name);
    AppendText(data, value);
    out.push_back({script::kVariableRecord, data});
    variables_.insert(name);
    variableValues_.emplace(name, value);
  }
  if (!defaults_) return;
  // The product's folder under Program Files (the user's own programs folder for a
  // product of one user), and a program group of its name.
  const std::string programs = options_ & script::kPerUser ? "<LocalAppData>\\Programs\\" : "<ProgramFiles>\\";
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"%INSTALLPATH%", programs},
                                    {"%SHORTCUTSGROUP%", ""}}) {
    if (!variables_.insert(name).second) continue;
    Bytes data;
    AppendText(data, name);
    const std::string text = Ansi(*productNameNode_, value + productName_, codePage_, "the product name");
    AppendText(data, text);
    out.push_back({script::kVariableRecord, data});
    variableValues_.emplace(name, text);
  }
}

void Manifest::Document(std::vector<ScriptRecord>& out, const char* name, uint32_t kind) const {
  const toml::node* n = root_.get(name);
  if (!n) return;
  const std::string where = std::string("[") + name + "]";
  const toml::table& t = TableOf(*n, where);
  OnlyKeys(t, {"file", "text", "codepage"}, where);
  const int cp = CodePage(t, where, codePage_);
  const toml::node* file = t.get("file");
  const toml::node* text = t.get("text");
  if (!file == !text) Fail(t, where + " needs either \"file\" or \"text\", not both");
  std::string content;
  if (file) {
    const auto fileName = String(t, "file", where);
    content = FileText(*file, *fileName, cp, where);
  } else {
    content = Text(t, "text", where, cp);
  }
  Bytes data;
  AppendText(data, content);
  out.push_back({kind, data});
}

// The shipped language packs, and those the manifest adds: a pack of a language
// already known fills in over it, text by text.  Read only when they are needed.
void Manifest::LoadPacks() {
  const toml::node* extra = root_.at_path("languages.packs").node();
  const toml::node* list = root_.at_path("languages.list").node();
  bool named = false;
  if (list && list->is_array())
    for (const toml::node& language : *list->as_array()) named |= language.is_string();
  if (!defaults_ && !extra && !named) return;
  packs_ = ReadLanguagePacks(LanguagePackFolder());
  if (!extra) return;
  if (!extra->is_array()) Fail(*extra, "\"packs\" in [languages] must be a list of language-pack files");
  for (const toml::node& file : *extra->as_array()) {
    if (!file.is_string()) Fail(file, "each item of \"packs\" in [languages] must be a file name");
    LanguagePack pack;
    try {
      pack = ReadLanguagePack((base_ / fs::path(file.as_string()->get())).string());
    } catch (const FileError& e) {
      Fail(file, e.what());
    }
    auto known = std::find_if(packs_.begin(), packs_.end(), [&](const LanguagePack& p) { return p.number == pack.number; });
    if (known == packs_.end()) {
      packs_.push_back(pack);
      continue;
    }
    for (const auto& text : pack.texts) known->texts[text.first] = text.second;
    known->names.insert(known->names.end(), pack.names.begin(), pack.names.end());
    known->codePage = pack.codePage;
  }
}

void Manifest::Languages(std::vector<ScriptRecord>& out) {
  const toml::node* n = root_.get("languages");
  languages_ = {9};  // without a list the setup program shows English
  if (!n) return;
  const std::string where = "[languages]";
  const toml::table& t = TableOf(*n, where);
  OnlyKeys(t, {"autodetect", "list", "codepages", "packs"}, where);
  if (const toml::node* c = t.get("codepages")) {
    const toml::table& pages = TableOf(*c, "\"codepages\" in " + where);
    for (auto&& [key, value] : pages) {
      const std::string k(key.str());
      const bool digits = !k.empty() && k.size() <= 2 &&
                          std::all_of(k.begin(), k.end(), [](char ch) { return std::isdigit((unsigned char)ch); });
      if (!digits || std::stoi(k) < 1 || std::stoi(k) > 97)
        Fail(key.source().begin.line, "\"" + k + "\" in the codepages of " + where +
                                          " is no language number 1..97");
      if (!value.is_integer() || !CodePageKnown(value.as_integer()->get()))
        Fail(value, "the code page for language " + k + " must be a code page this system knows");
      languageCodePages_[std::stoi(k)] = (int)value.as_integer()->get();
    }
  }
  const toml::node& list = Required(t, "list", where);
  if (!list.is_array() || list.as_array()->empty())
    Fail(list, "\"list\" in " + where + " must list at least one language");
  Bytes data;
  data.push_back(Boolean(t, "autodetect", where).value_or(false) ? 1 : 0);
  languages_.clear();
  for (const toml::node& language : *list.as_array()) {
    int64_t v;
    if (language.is_string()) {
      const LanguagePack* pack = FindPack(packs_, language.as_string()->get());
      if (!pack) {
        std::string known;
        for (const LanguagePack& p : packs_) known += (known.empty() ? "" : ", ") + p.names.front();
        Fail(language, "the language \"" + language.as_string()->get() + "\" is not known (known: " + known +
                           ", or a language number)");
      }
      v = pack->number;
    } else if (language.is_integer()) {
      v = language.as_integer()->get();
      if (v < 1 || v > 97) Fail(language, "the language number " + std::to_string(v) + " is not one of 1..97");
    } else {
      Fail(language, "a language in " + where + " must be a name or a number");
    }
    Append16(data, (uint32_t)v);
    languages_.push_back(v);
    // Texts of a language with a pack are in its code page, unless the manifest says.
    if (const LanguagePack* pack = defaults_ ? FindPack(packs_, (int)v) : nullptr)
      languageCodePages_.emplace(v, pack->codePage);
    else if (defaults_ && std::count(languages_.begin(), languages_.end(), v) == 1)
      Warn(language, "there is no language pack for language " + std::to_string(v) +
                         ": its pages show the texts of the [[text]] tables, else the templates' English");
  }
  out.push_back({script::kLanguageRecord, data});
}

void Manifest::Texts(std::vector<ScriptRecord>& out) const {
  std::vector<ScriptRecord> own;
  std::set<std::array<int64_t, 3>> written;
  for (const toml::table* t : Entries("text")) {
    const std::string where = "[[text]]";
    OnlyKeys(*t, {"language", "target", "index", "text", "codepage"}, where);
    Required(*t, "language", where);
    const int64_t language = *Integer(*t, "language", where, 1, 97);
    const auto lcp = languageCodePages_.find(language);
    const int cp = CodePage(*t, where, lcp != languageCodePages_.end() ? lcp->second : codePage_);

    std::map<std::string, int> targets = kPages;
    targets["messages"] = script::kMessageTarget;
    targets["background"] = script::kBackgroundTarget;
    targets["buttons"] = script::kButtonTarget;
    const toml::node& targetNode = Required(*t, "target", where);
    const int64_t target = NumberOrName(targetNode, targets, 0, 255, "the target");
    if (target > 12 && target != script::kMessageTarget && target != script::kBackgroundTarget && target != script::kButtonTarget)
      Fail(targetNode, "the target " + std::to_string(target) +
                           " is neither a page 0..12 nor messages (96), background (112) or buttons (128)");
    const std::map<std::string, int>& roles = target == script::kButtonTarget      ? kButtonRoles
                                              : target == script::kMessageTarget   ? kMessageRoles
                                              : target == script::kBackgroundTarget ? kCaptionRoles
                                                                            : kPageRoles;
    const int64_t index = NumberOrName(Required(*t, "index", where), roles, 0, 255, "the index");
    Required(*t, "text", where);
    const std::string text = Text(*t, "text", where, cp);
    // A page's text is a sentence, in which <Name> may be meant as it is: said, not refused.
    if (const std::string token = UnknownFolderToken(text); target <= 12 && !token.empty())
      Warn(*t->get("text"), "the text holds " + token + ", which is no folder token the setup program knows: it "
                            "is shown as it is");
    Bytes data;
    Append16(data, (uint32_t)language);
    data.push_back((uint8_t)target);
    data.push_back((uint8_t)index);
    AppendText(data, text);
    if (target == script::kMessageTarget && index == 4 && text.empty())
      Fail(*t->get("text"), "the box caption in " + where + " must not be empty; leave it out for the setup program's own");
    own.push_back({script::kTextRecord, data});
    written.insert({language, target, index});
  }
  // Every text the manifest does not write comes from its language's pack, for
  // the pages shown.  The packs' texts go first, so a text written wins anyway.
  // The welcome page's copyright warning (texts 4 and 5) is shown only when the
  // product asks for it; without it the closing line (6) moves up into 4, so that
  // no gap is left.
  const toml::node* product = root_.get("product");
  const bool warning =
      product && product->is_table() &&
      Boolean(*product->as_table(), "copyright-warning", "[product]").value_or(false);
  std::set<int64_t> done;
  for (const int64_t language : defaults_ ? languages_ : std::vector<int64_t>()) {
    const LanguagePack* pack = FindPack(packs_, (int)language);
    if (!pack || !done.insert(language).second) continue;
    const auto lcp = languageCodePages_.find(language);
    const int cp = lcp != languageCodePages_.end() ? lcp->second : pack->codePage;
    for (const PackSlot& slot : PackSlots()) {
      if (!TextShown(slot.target) || written.count({language, slot.target, slot.index}) ||
          !pack->texts.count(slot.key))
        continue;
      std::string text = PackText(*pack, slot, cp);
      if (!warning && slot.target == 1 && slot.index >= 4 && slot.index <= 6) {
        const PackSlot closing = {"welcome.6", 1, 6};
        const bool moves =
            !written.count({language, 1, 4}) && !written.count({language, 1, 6}) && pack->texts.count(closing.key);
        if (slot.index == 4) text = moves ? PackText(*pack, closing, cp) : "";
        if (slot.index == 5 || (slot.index == 6 && moves)) text = "";
      }
      Bytes data;
      Append16(data, (uint32_t)language);
      data.push_back((uint8_t)slot.target);
      data.push_back((uint8_t)slot.index);
      AppendText(data, text);
      out.push_back({script::kTextRecord, data});
    }
  }
  BrandTexts(out, written);
  out.insert(out.end(), own.begin(), own.end());
}

// The setup program's own texts that [product] gives, a text record for each
// language of the image that no [[text]] gives its own.
void Manifest::BrandTexts(std::vector<ScriptRecord>& out, const std::set<std::array<int64_t, 3>>& written) const {
  if (!product_) return;
  const std::string where = "[product]";
  for (const auto& [key, index] : kBrandKeys) {
    const std::optional<std::string> text = String(*product_, key, where);
    if (!text) continue;
    const toml::node& n = *product_->get(key);
    const std::string what = "\"" + std::string(key) + "\" in " + where;
    if (index == 4 && text->empty()) Fail(n, what + " must not be empty; leave it out for the setup program's own");
    std::set<int64_t> done;
    for (const int64_t language : languages_) {
      if (!done.insert(language).second || written.count({language, script::kMessageTarget, index})) continue;
      const auto lcp = languageCodePages_.find(language);
      const int cp = lcp != languageCodePages_.end() ? lcp->second : CodePage(*product_, where, codePage_);
      Bytes data;
      Append16(data, (uint32_t)language);
      data.push_back((uint8_t)script::kMessageTarget);
      data.push_back((uint8_t)index);
      AppendText(data, Ansi(n, *text, cp, what + " for language " + std::to_string(language)));
      out.push_back({script::kTextRecord, data});
    }
  }
}

// Whether a text of this target can be seen: a page's when the page is shown, the
// background's when there is a background.
bool Manifest::TextShown(int target) const {
  if (target <= 12) return pagesOn_[(size_t)target];
  if (target == script::kBackgroundTarget) return root_.at_path("colours.top").node() != nullptr;
  return true;
}

// A pack's text with the product's name in it, in code page `cp`.
std::string Manifest::PackText(const LanguagePack& pack, const PackSlot& slot, int cp) const {
  const std::string& text = pack.texts.at(slot.key);
  std::string filled;
  for (size_t at = 0;;) {
    const size_t found = text.find("%PRODUCTNAME%", at);
    filled += text.substr(at, found - at);
    if (found == std::string::npos) break;
    filled += productName_;
    at = found + 13;
  }
  try {
    ToCodePage(text, cp);
  } catch (const CodePageError& e) {
    const auto line = pack.lines.find(slot.key);
    throw ManifestError(pack.file, line != pack.lines.end() ? line->second : 1,
                        std::string("the text \"") + slot.key + "\" cannot be written in code page " +
                            std::to_string(cp) + ": " + e.what());
  }
  return Ansi(*productNameNode_, filled, cp,
              "the product name, in the texts of " + pack.names.front() + " (code page " + std::to_string(cp) + ")");
}

void Manifest::Colours(std::vector<ScriptRecord>& out) const {
  const toml::node* n = root_.get("colours");
  if (!n) return;
  const std::string where = "[colours]";
  const toml::table& t = TableOf(*n, where);
  OnlyKeys(t, {"top", "bottom", "banner"}, where);
  const toml::node* top = t.get("top");
  const toml::node* bottom = t.get("bottom");
  if (!top != !bottom) Fail(top ? *top : *bottom, "the background gradient needs both \"top\" and \"bottom\"");
  if (top) {
    Bytes data;
    Append32(data, Colour(*top, "the top colour"));
    Append32(data, Colour(*bottom, "the bottom colour"));
    out.push_back({script::kGradientRecord, data});
  }
  if (const toml::node* banner = t.get("banner")) {
    Bytes data;
    Append32(data, Colour(*banner, "the banner colour"));
    out.push_back({script::kBannerRecord, data});
  }
}

std::string Manifest::ShortcutLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"path", "target", "arguments", "folder", "icon", "icon-index", "show", "hotkey", "codepage"}, w);
  return JoinFields({RequiredField(t, "path", w, cp), RequiredField(t, "target", w, cp), Field(t, "arguments", w, cp),
                     Field(t, "folder", w, cp), Field(t, "icon", w, cp), Field(t, "icon-index", w, cp, true),
                     Field(t, "show", w, cp, true), Field(t, "hotkey", w, cp, true)});
}

std::string Manifest::RegistryLine(const toml::table& t, const std::string& w, int cp) const {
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

std::string Manifest::IniLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"file", "section", "key", "value", "codepage"}, w);
  return JoinFields({RequiredField(t, "file", w, cp), RequiredField(t, "section", w, cp), Field(t, "key", w, cp),
                     Field(t, "value", w, cp)});
}

std::string Manifest::FileTypeLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"extension", "type", "content-type", "description", "info-tip", "command", "icon", "icon-index",
               "codepage"},
           w);
  // Both names become keys under HKEY_CLASSES_ROOT that the uninstaller removes
  // with all they hold: an empty one would be the whole class root.
  return JoinFields({RequiredField(t, "extension", w, cp), RequiredField(t, "type", w, cp),
                     Field(t, "content-type", w, cp), Field(t, "description", w, cp), Field(t, "info-tip", w, cp),
                     Field(t, "command", w, cp), Field(t, "icon", w, cp), Field(t, "icon-index", w, cp, true)});
}

std::string Manifest::ProgramLine(const toml::table& t, const std::string& w, int cp) const {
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
void Manifest::CheckUserPath(const toml::node& n, const std::string& path, const std::string& what) const {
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
void Manifest::CheckMachinePlace(const toml::node& n, const std::string& path, const std::string& what) const {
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

// `text` with the value of each variable the manifest defines in place of its
// name, as the setup program expands it, for the checks of the places it names.
std::string Manifest::WithVariables(const std::string& text) const {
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
void Manifest::CheckFolderTokens(const toml::node& n, const std::string& text, const std::string& what) const {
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

void Manifest::CheckUserPlace(const toml::node& n, uint32_t kind, const std::string& line,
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
std::vector<std::string> Manifest::UserFileType(const toml::node& n, const std::string& line) const {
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

std::string Manifest::LibraryCallLine(const toml::table& t, const std::string& w, int cp) const {
  OnlyKeys(t, {"library", "function", "arg1", "arg2", "when", "remove", "codepage"}, w);
  return JoinFields({RequiredField(t, "library", w, cp), RequiredField(t, "function", w, cp), Field(t, "arg1", w, cp),
                     Field(t, "arg2", w, cp), WhenField(t, w), FlagField(t, "remove", w)});
}

// A 64-bit library cannot be loaded into the 32-bit setup program: a 64-bit
// product's registration call becomes a run of the system's 64-bit regsvr32 (the
// setup program starts a 64-bit product's programs in the real system folder), at
// the same moment and with the same remove flag.
std::string Manifest::RegistrationProgram(const toml::table& t, const std::string& line, const std::string& w) const {
  const std::vector<std::string> f = LineFields(line, 6);
  if (f[1] != "DllRegisterServer" && f[1] != "DllUnregisterServer")
    Fail(t, w + " calls \"" + f[1] + "\" of a library of a 64-bit product, which the 32-bit setup program cannot "
                "load: only \"DllRegisterServer\" and \"DllUnregisterServer\" are run, by the system's 64-bit "
                "regsvr32");
  const std::string flag = f[1] == "DllUnregisterServer" ? "/u " : "";
  return JoinFields({"<System>\\regsvr32.exe", "/s " + flag + "\"" + f[0] + "\"", "", f[4], "1", f[5]});
}

void Manifest::Lines(std::vector<ScriptRecord>& out) {
  struct Kind {
    const char* name;
    uint32_t kind;
    std::string (Manifest::*line)(const toml::table&, const std::string&, int) const;
  };
  static const Kind kKinds[] = {{"shortcut", script::kShortcutRecord, &Manifest::ShortcutLine},
                                {"registry", script::kRegistryRecord, &Manifest::RegistryLine},
                                {"ini", script::kIniRecord, &Manifest::IniLine},
                                {"file-type", script::kFileTypeRecord, &Manifest::FileTypeLine},
                                {"program", script::kProgramRecord, &Manifest::ProgramLine},
                                {"library-call", script::kLibraryCallRecord, &Manifest::LibraryCallLine}};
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

// The first %NAME% in `text` that nothing defines, or "".  The setup program
// defines %INSTALLPATH% on the destination page or from the product's registry
// value, and %SHORTCUTSGROUP% on the start-menu page.
std::string Manifest::UndefinedVariable(const std::string& text) const {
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

void Manifest::CheckVariables(const toml::node& n, const std::string& text, const std::string& what) const {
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
void Manifest::CheckInstalled(const toml::node& n, std::string path, const std::string& what) const {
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
void Manifest::CheckLine(const toml::node& n, uint32_t kind, const std::string& line, const std::string& where) const {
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

// The registry lines of the product's entry in the list of installed programs,
// beyond the name and uninstall command that the setup program writes: the values
// that [product] writes and, by default, the icon, folder, size, the quiet
// uninstall command and that the product offers no change nor repair.  A value
// that the manifest's own [[registry]] lines write is left to them.
void Manifest::ProductEntry(ManifestContent& content) const {
  if (!product_ || !(options_ & script::kUninstaller)) return;
  const auto own = [&](const std::string& value) {
    return std::any_of(ownRegistration_.begin(), ownRegistration_.end(),
                       [&](const std::string& name) { return SameValueName(name, value); });
  };
  if (!product_->get("version") && !own("DisplayVersion"))
    Warn(*product_, "[product] has no \"version\": package managers compare the registered DisplayVersion to "
                    "decide on an upgrade");
  if (!product_->get("publisher") && !own("Publisher"))
    Warn(*product_, "[product] has no \"publisher\": the list of installed programs shows none, and package "
                    "managers match products by it");

  struct Value {
    std::string name, type, data;
  };
  std::vector<Value> values;
  for (const Written& w : registration_) {
    CheckVariables(*w.node, w.data, "\"" + std::string(w.key) + "\" in [product]");
    values.push_back({w.value, "1", w.data});
  }
  if (defaults_) {
    // The installed size: every file the image installs and the uninstaller, in KiB rounded up.
    uint64_t bytes = ProgramSize();
    for (const FileGroup& g : content.fileGroups)
      for (const GroupEntry& e : g.entries) {
        std::error_code ec;
        const uint64_t size = e.file ? fs::file_size(*e.file, ec) : 0;
        if (!ec) bytes += size;
      }
    if (!product_->get("icon")) values.push_back({"DisplayIcon", "1", "%INSTALLPATH%\\uninstall.exe"});
    values.push_back({"InstallLocation", "1", "%INSTALLPATH%"});
    values.push_back({"EstimatedSize", "4", std::to_string(std::min<uint64_t>((bytes + 1023) / 1024, UINT32_MAX))});
    values.push_back({"NoModify", "4", "1"});
    values.push_back({"NoRepair", "4", "1"});
    values.push_back({"QuietUninstallString", "1", "\"%INSTALLPATH%\\uninstall.exe\" /S"});
  }
  std::vector<ScriptRecord> lines;
  for (const Value& v : values) {
    if (own(v.name)) continue;
    Bytes data;
    AppendText(data, JoinFields({RegistrationRoot(options_ & script::kPerUser), kUninstallKey + productKey_, v.name, v.type,
                                 v.data}));
    lines.push_back({script::kRegistryRecord, data});
  }
  content.records.insert(content.records.begin() + (std::ptrdiff_t)registrationAt_, lines.begin(), lines.end());
}

// The size of the setup program the image is made from, which the uninstaller is
// again; by default that of the program `pack` takes.
uint64_t Manifest::ProgramSize() const {
  if (programSize_) return *programSize_;
  const std::string program = SetupProgramPath();
  std::error_code ec;
  const uint64_t size = fs::file_size(program, ec);
  if (ec)
    throw FileError(program + ": cannot be read (" + ec.message() + "); the product's installed size counts the "
                    "setup program, which is its uninstaller: name one with --program");
  return size;
}

void Manifest::Raw(std::vector<ScriptRecord>& out, bool first) const {
  for (const toml::table* t : Entries("record")) {
    const std::string where = "[[record]]";
    OnlyKeys(*t, {"kind", "hex", "bytes", "texts", "place", "codepage"}, where);
    const std::string place = String(*t, "place", where).value_or("last");
    if (place != "first" && place != "last") Fail(*t->get("place"), "\"place\" must be \"first\" or \"last\"");
    if ((place == "first") != first) continue;
    Required(*t, "kind", where);
    // 0xFFFFFFFF is the end record's kind: the program would stop reading there.
    const int64_t kind = *Integer(*t, "kind", where, 0, 0xFFFFFFFE);
    const int cp = CodePage(*t, where, codePage_);
    const int given = !!t->get("hex") + !!t->get("bytes") + !!t->get("texts");
    if (given > 1) Fail(*t, where + " takes its data from one of \"hex\", \"bytes\" or \"texts\"");
    Bytes data;
    if (const auto hex = String(*t, "hex", where)) {
      std::string digits;
      for (char c : *hex) {
        if (std::isspace((unsigned char)c)) continue;
        if (!std::isxdigit((unsigned char)c))
          Fail(*t->get("hex"), "\"hex\" in " + where + " holds \"" + std::string(1, c) + "\", no hexadecimal digit");
        digits += c;
      }
      if (digits.size() % 2) Fail(*t->get("hex"), "\"hex\" in " + where + " has an odd number of digits");
      for (size_t i = 0; i < digits.size(); i += 2) data.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    } else if (const toml::node* b = t->get("bytes")) {
      if (!b->is_array()) Fail(*b, "\"bytes\" in " + where + " must be a list of numbers 0..255");
      for (const toml::node& v : *b->as_array()) {
        if (!v.is_integer() || v.as_integer()->get() < 0 || v.as_integer()->get() > 255)
          Fail(v, "\"bytes\" in " + where + " must be a list of numbers 0..255");
        data.push_back((uint8_t)v.as_integer()->get());
      }
    } else if (const toml::node* texts = t->get("texts")) {
      if (!texts->is_array()) Fail(*texts, "\"texts\" in " + where + " must be a list of texts");
      for (const toml::node& v : *texts->as_array()) {
        if (!v.is_string()) Fail(v, "\"texts\" in " + where + " must be a list of texts");
        AppendText(data, Ansi(v, v.as_string()->get(), cp, "a text in " + where));
      }
    }
    out.push_back({(uint32_t)kind, data});
  }
}

// Adds `items` (from ListTree, or one item of a list) to `g`, each name in
// code page `cp`; `seen` holds the folded names met so far at each depth of the
// folder being filled. A fault is refused at the line of `n`.
void Manifest::AddItems(FileGroup& g, const toml::node& n, const std::vector<TreeItem>& items, int cp,
                        std::vector<std::set<std::string>>& seen) const {
  for (const TreeItem& item : items) {
    const fs::path relative = item.source.lexically_relative(base_.empty() ? fs::path(".") : base_);
    const std::string shown = relative.empty() ? item.source.string() : relative.generic_string();
    std::string name;
    try {
      name = ToCodePage(item.name, cp);
    } catch (const CodePageError& e) {
      Fail(n, "the name of \"" + shown + "\" cannot go into the image: " + e.what());
    }
    // Judged on the characters: in a two-byte code page the second byte of one
    // may be the byte of "\\" or "|".
    const std::string problem = WindowsNameProblem(item.name);
    if (!problem.empty()) Fail(n, "\"" + shown + "\" cannot be installed: " + problem);
    if (seen.size() < (size_t)item.depth + 2) seen.resize((size_t)item.depth + 2);
    // A folder's contents start a fresh set of names.
    if (!seen[item.depth].insert(FoldCase(item.name)).second)
      Fail(n, "\"" + shown + "\" would land on a file or folder of the same name, since Windows does not tell "
                             "upper from lower case");
    if (item.directory) seen[item.depth + 1].clear();
    GroupEntry e;
    e.name = name;
    e.depth = item.depth;
    if (!item.directory) e.file = item.source;
    g.entries.push_back(std::move(e));
  }
}

void Manifest::Files(ManifestContent& out) {
  for (const toml::table* t : Entries("files")) {
    const std::string where = "[[files]]";
    OnlyKeys(*t, {"destination", "source", "list", "overwrite", "compare", "codepage"}, where);
    const int cp = CodePage(*t, where, codePage_);
    FileGroup g;
    const toml::node& destination = Required(*t, "destination", where);
    g.destination = Text(*t, "destination", where, cp);
    if (g.destination.empty()) Fail(destination, "\"destination\" in " + where + " must not be empty");
    CheckVariables(destination, g.destination, "the destination of " + where);
    CheckFolderTokens(destination, g.destination, "the destination of " + where);
    if (options_ & script::kPerUser) CheckUserPath(destination, g.destination, "the destination of " + where);
    else CheckMachinePlace(destination, g.destination, "the destination of " + where);
    // Modes above 4 leave the setup program nothing to decide an existing file by.
    if (const toml::node* n = t->get("overwrite"))
      g.overwriteMode = (uint32_t)NumberOrName(*n, kOverwriteModes, 0, 4, "the overwrite mode");
    if (const toml::node* n = t->get("compare"))
      g.compareMode = (uint32_t)NumberOrName(*n, kCompareModes, 0, UINT32_MAX, "the compare mode");

    const toml::node* source = t->get("source");
    const toml::node* list = t->get("list");
    if (!source == !list)
      Fail(*t, where + " needs either \"source\" (a folder) or \"list\" (files and folders), not both");
    const toml::node& from = source ? *source : *list;
    std::vector<std::set<std::string>> seen;
    std::set<fs::path> listed;  // the group's folders, each stored once
    try {
      if (source) {
        const auto name = String(*t, "source", where);
        const fs::path folder = base_ / fs::path(*name);
        std::error_code ec;
        if (!fs::exists(folder, ec))
          Fail(*source, "the source folder \"" + *name + "\" does not exist");
        if (!fs::is_directory(folder, ec))
          Fail(*source, "the source \"" + *name + "\" is no folder; name single files in \"list\"");
        AddItems(g, *source, ListTree(folder, 0, &listed), cp, seen);
        g.folders.push_back(folder);
        if (g.entries.empty())
          Fail(*source, "the source folder \"" + *name + "\" is empty: a group needs at least one file or folder");
      } else {
        if (!list->is_array() || list->as_array()->empty())
          Fail(*list, "\"list\" in " + where + " must name at least one file or folder");
        for (const toml::node& item : *list->as_array()) {
          if (!item.is_string()) Fail(item, "each item of \"list\" in " + where + " must be a text");
          const std::string name = item.as_string()->get();
          if (name.empty()) Fail(item, "an item of \"list\" in " + where + " is empty: it names no file or folder");
          fs::path path = fs::absolute(base_ / fs::path(name)).lexically_normal();
          if (path.filename().empty()) path = path.parent_path();
          std::error_code ec;
          const fs::file_status status = fs::status(path, ec);
          if (!fs::exists(status)) Fail(item, "\"" + name + "\" in " + where + " does not exist");
          const bool folder = fs::is_directory(status);
          if (!folder && !fs::is_regular_file(status))
            Fail(item, "\"" + name + "\" in " + where + " is neither a file nor a folder");
          std::vector<TreeItem> items{TreeItem{path, path.filename().string(), 0, folder}};
          if (folder) {
            g.folders.push_back(path);
            const std::vector<TreeItem> inside = ListTree(path, 1, &listed);
            items.insert(items.end(), inside.begin(), inside.end());
          }
          AddItems(g, item, items, cp, seen);
        }
      }
      CheckGroupSources(g);
      // What the group installs, for the check of the shortcuts and programs.
      std::string destination = FoldCase(g.destination);
      while (!destination.empty() && destination.back() == '\\') destination.pop_back();
      destinations_.insert(destination);
      std::vector<std::string> folders{destination + "\\"};
      for (const GroupEntry& e : g.entries) {
        const std::string path = folders[(size_t)e.depth] + FoldCase(e.name);
        if (e.file) installed_.insert(path);
        else folders.resize((size_t)e.depth + 1), folders.push_back(path + "\\");
      }
      out.fileGroups.push_back(std::move(g));
    } catch (const GroupSourceError& e) {
      Fail(from, e.what());
    } catch (const std::length_error& e) {
      Fail(from, e.what());
    }
  }
}

}  // namespace

ManifestContent ParseManifest(const std::string& text, const std::string& path, std::optional<uint64_t> programSize) {
  const toml::table root = ParseTomlText(text, path);
  return Manifest(path, root, programSize).Build();
}

ManifestContent ReadManifest(const std::string& path, std::optional<uint64_t> programSize) {
  const Bytes bytes = ReadFileBytes(path);
  return ParseManifest(std::string(bytes.begin(), bytes.end()), path, programSize);
}

}  // namespace builder
