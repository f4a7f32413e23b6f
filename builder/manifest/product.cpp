// [product] and [upgrade]: the product record with its option bits and upgrade
// options, the program's identity, the longest installed path, and the product's
// entry in the list of installed programs.
#include "builder/manifest/reader.h"

namespace builder {

namespace {

// Product option bits, by name.
const std::vector<std::pair<const char*, int>> kOptionBits = {
    {"compact", script::kCompactStyle},          {"offer-group", script::kOfferGroup},
    {"offer-desktop", script::kOfferDesktop},    {"offer-quick-launch", script::kOfferQuickLaunch},
    {"restart", script::kRestartNeeded},         {"uninstaller", script::kUninstaller}};

}  // namespace

// Ends the product record with the length of the longest path that the image
// installs below %INSTALLPATH% (the separator after the folder included), the
// uninstaller's and its log's among them, when there is one: the setup program
// refuses a folder too long for it before anything is written.  Paths through
// other variables are not counted, as their length is known only at setup time.
void ManifestReader::LongestPath(std::vector<ScriptRecord>& out) const {
  static const std::string kFolder = FoldCase("%INSTALLPATH%\\");
  size_t longest = options_ & script::kUninstaller ? std::string("\\uninstall.exe").size() : 0;
  for (const std::string& path : installed_)
    if (path.compare(0, kFolder.size(), kFolder) == 0) longest = std::max(longest, path.size() - kFolder.size() + 1);
  if (longest && productRecord_ < out.size()) AppendText(out[productRecord_].data, std::to_string(longest));
}

void ManifestReader::Product(std::vector<ScriptRecord>& out) {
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
void ManifestReader::ProgramFacts(const toml::table& t, int cp) {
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
int ManifestReader::UpgradeOptions() const {
  const toml::node* n = root_.get("upgrade");
  if (!n) return 0;
  const std::string where = "[upgrade]";
  const toml::table& t = TableOf(*n, where);
  OnlyKeys(t, {"allow-downgrade", "remove-old-files"}, where);
  const bool downgrade = Boolean(t, "allow-downgrade", where).value_or(false);
  const bool removeOld = Boolean(t, "remove-old-files", where).value_or(false);
  return (downgrade ? int(script::kAllowDowngrade) : 0) | (removeOld ? int(script::kRemoveOldFiles) : 0);
}

// The option bits of the start-menu page's check boxes for the shortcuts the
// manifest has: the program group, the desktop, the quick-launch bar.
int ManifestReader::ShortcutOffers() const {
  int bits = 0;
  for (const toml::table* t : Entries("shortcut")) {
    const toml::node* n = t->get("line") ? t->get("line") : t->get("path");
    const std::string text = n && n->is_string() ? n->as_string()->get() : "";
    if (text.find("%SHORTCUTSGROUP%") != std::string::npos) bits |= script::kOfferGroup;
    if (text.find("<Desktop>") != std::string::npos || text.find("<CommonDesktop>") != std::string::npos)
      bits |= script::kOfferDesktop;
    if (text.find("<QuickLaunch>") != std::string::npos) bits |= script::kOfferQuickLaunch;
  }
  return bits;
}

// The registry lines of the product's entry in the list of installed programs,
// beyond the name and uninstall command that the setup program writes: the values
// that [product] writes and, by default, the icon, folder, size, the quiet
// uninstall command and that the product offers no change nor repair.  A value
// that the manifest's own [[registry]] lines write is left to them.
void ManifestReader::ProductEntry(ManifestContent& content) const {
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
    AppendText(data, JoinFields({RegistrationRoot(options_ & script::kPerUser), kUninstallKey + productKey_, v.name,
                                 v.type, v.data}));
    lines.push_back({script::kRegistryRecord, data});
  }
  content.records.insert(content.records.begin() + (std::ptrdiff_t)registrationAt_, lines.begin(), lines.end());
}

// The size of the setup program the image is made from, which the uninstaller is
// again; by default that of the program `pack` takes.
uint64_t ManifestReader::ProgramSize() const {
  if (programSize_) return *programSize_;
  const std::string program = SetupProgramPath();
  std::error_code ec;
  const uint64_t size = fs::file_size(program, ec);
  if (ec)
    throw FileError(program + ": cannot be read (" + ec.message() + "); the product's installed size counts the "
                    "setup program, which is its uninstaller: name one with --program");
  return size;
}

}  // namespace builder
