// Reading the language packs: every slot checked against the known ones, every
// text converted into the pack's code page.
#include "builder/manifest/language_packs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "builder/base/codepage.h"
#include "builder/base/file_io.h"
#include "builder/manifest/toml_text.h"
#include "format/script.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

const std::vector<const char*> kTopKeys = {"number", "names", "codepage", "texts"};

std::string List(const std::vector<const char*>& keys) {
  std::string s;
  for (const char* k : keys) s += (s.empty() ? "" : ", ") + std::string(k);
  return s;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// The entries of `t` in the order they are written: a table keeps its keys
// sorted, and a message should name the first fault of the file.
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, node] : t) entries.push_back({&key, &node});
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position pa = a.first->source().begin, pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

class PackReader {
 public:
  PackReader(const std::string& path, const toml::table& root) : path_(path), root_(root) {}

  LanguagePack Read() const {
    LanguagePack pack;
    pack.file = path_;
    for (const auto& [keyPtr, nodePtr] : InFileOrder(root_)) {
      (void)nodePtr;
      const toml::key& key = *keyPtr;
      if (std::find_if(kTopKeys.begin(), kTopKeys.end(), [&](const char* k) { return key.str() == k; }) ==
          kTopKeys.end())
        Fail(key.source().begin.line,
             "unknown key \"" + std::string(key.str()) + "\" (known: " + List(kTopKeys) + ")");
    }
    pack.number = Number();
    pack.names = Names();
    pack.codePage = CodePage();
    Texts(pack);
    return pack;
  }

 private:
  [[noreturn]] void Fail(unsigned line, const std::string& reason) const {
    throw TomlError(path_, line, reason);
  }
  [[noreturn]] void Fail(const toml::node& n, const std::string& reason) const {
    Fail(n.source().begin.line, reason);
  }

  const toml::node& Required(const char* key) const {
    const toml::node* n = root_.get(key);
    if (!n) Fail(1, std::string("the pack needs \"") + key + "\"");
    return *n;
  }

  int Number() const {
    const toml::node& n = Required("number");
    if (!n.is_integer()) Fail(n, "\"number\" must be a whole number, the Windows primary language identifier");
    const int64_t v = n.as_integer()->get();
    if (v < 1 || v > 97) Fail(n, "\"number\" must lie between 1 and 97, not " + std::to_string(v));
    return (int)v;
  }

  std::vector<std::string> Names() const {
    const toml::node& n = Required("names");
    if (!n.is_array()) Fail(n, "\"names\" must be a list of texts");
    const toml::array& a = *n.as_array();
    if (a.empty()) Fail(n, "\"names\" must name the language at least once");
    std::vector<std::string> names;
    for (const toml::node& e : a) {
      if (!e.is_string() || e.as_string()->get().empty())
        Fail(e.source().begin.line ? e : n, "every entry of \"names\" must be a non-empty text");
      names.push_back(e.as_string()->get());
    }
    return names;
  }

  int CodePage() const {
    const toml::node& n = Required("codepage");
    if (!n.is_integer()) Fail(n, "\"codepage\" must be a whole number, a Windows code page");
    const int64_t v = n.as_integer()->get();
    if (!CodePageKnown(v))
      Fail(n, "code page " + std::to_string(v) + " is not known to this system");
    return (int)v;
  }

  void Texts(LanguagePack& pack) const {
    const toml::node* n = root_.get("texts");
    if (!n) return;
    if (!n->is_table()) Fail(*n, "\"texts\" must be a table of slot keys and their texts");
    const std::vector<PackSlot>& slots = PackSlots();
    for (const auto& [keyPtr, nodePtr] : InFileOrder(*n->as_table())) {
      const toml::key& key = *keyPtr;
      const toml::node& node = *nodePtr;
      const std::string k(key.str());
      const unsigned line = key.source().begin.line;
      const bool known =
          std::any_of(slots.begin(), slots.end(), [&](const PackSlot& s) { return k == s.key; });
      if (!known) {
        std::string list;
        for (const PackSlot& s : slots) list += (list.empty() ? "" : ", ") + std::string(s.key);
        // An unquoted welcome.1 = "..." makes a table "welcome": the dot must be inside the quotes.
        const std::string hint =
            node.is_table() ? "; write a slot key in quotes, as in \"welcome.1\" = \"...\"" : "";
        Fail(line, "unknown slot \"" + k + "\" in [texts]" + hint + " (known: " + list + ")");
      }
      if (!node.is_string()) Fail(node, "the slot \"" + k + "\" must be a text");
      const std::string& text = node.as_string()->get();
      const unsigned textLine = node.source().begin.line;
      if (text.find('\0') != std::string::npos)
        Fail(textLine, "the slot \"" + k + "\" holds a NUL character, which would end the text there");
      try {
        ToCodePage(text, pack.codePage);
      } catch (const CodePageError& e) {
        Fail(textLine, "the slot \"" + k + "\": " + e.what());
      }
      pack.texts[k] = text;
      pack.lines[k] = textLine;
    }
  }

  const std::string& path_;
  const toml::table& root_;
};

}  // namespace

const std::vector<PackSlot>& PackSlots() {
  static const std::vector<PackSlot> slots = {
      {"language.caption", 0, 0},
      {"language.1", 0, 1},
      {"language.2", 0, 2},
      {"language.3", 0, 3},
      {"welcome.caption", 1, 0},
      {"welcome.1", 1, 1},
      {"welcome.2", 1, 2},
      {"welcome.3", 1, 3},
      {"welcome.4", 1, 4},
      {"welcome.5", 1, 5},
      {"welcome.6", 1, 6},
      {"welcome.7", 1, 7},
      {"welcome.8", 1, 8},
      {"licence.caption", 2, 0},
      {"licence.1", 2, 1},
      {"licence.2", 2, 2},
      {"licence.3", 2, 3},
      {"readme.caption", 3, 0},
      {"readme.1", 3, 1},
      {"readme.2", 3, 2},
      {"destination.caption", 6, 0},
      {"destination.1", 6, 1},
      {"destination.2", 6, 2},
      {"destination.3", 6, 3},
      {"destination.4", 6, 4},
      {"start-menu.caption", 8, 0},
      {"start-menu.1", 8, 1},
      {"start-menu.2", 8, 2},
      {"start-menu.3", 8, 3},
      {"start-menu.4", 8, 4},
      {"start-menu.5", 8, 5},
      {"ready.caption", 9, 0},
      {"ready.1", 9, 1},
      {"ready.2", 9, 2},
      {"ready.3", 9, 3},
      {"installing.caption", 10, 0},
      {"installing.1", 10, 1},
      {"installing.2", 10, 2},
      {"installing.3", 10, 3},
      {"installing.4", 10, 4},
      {"finish.caption", 11, 0},
      {"finish.1", 11, 1},
      {"finish.2", 11, 2},
      {"finish.3", 11, 3},
      {"finish.4", 11, 4},
      {"finish.5", 11, 5},
      {"finish.6", 11, 6},
      {"finish.7", 11, 7},
      {"finish.8", 11, 8},
      {"buttons.back", script::kButtonTarget, 0},
      {"buttons.next", script::kButtonTarget, 1},
      {"buttons.cancel", script::kButtonTarget, 2},
      {"buttons.install", script::kButtonTarget, 3},
      {"buttons.licence-next", script::kButtonTarget, 5},
      {"buttons.licence-cancel", script::kButtonTarget, 6},
      {"buttons.change", script::kButtonTarget, 7},
      {"buttons.finish", script::kButtonTarget, 8},
      {"messages.cancel-question", script::kMessageTarget, 0},
      {"messages.restart-question", script::kMessageTarget, 1},
      {"background.caption", script::kBackgroundTarget, 0},
  };
  return slots;
}

LanguagePack ReadLanguagePack(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const toml::table root =
      ParseTomlText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
  return PackReader(path, root).Read();
}

std::vector<LanguagePack> ReadLanguagePacks(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".toml" && it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) throw FileError(folder + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<LanguagePack> packs;
  for (const fs::path& f : files) packs.push_back(ReadLanguagePack(f.string()));
  return packs;
}

std::vector<std::string> MissingSlots(const LanguagePack& pack) {
  std::vector<std::string> missing;
  for (const PackSlot& s : PackSlots())
    if (!pack.texts.count(s.key)) missing.push_back(s.key);
  return missing;
}

const LanguagePack* FindPack(const std::vector<LanguagePack>& packs, int number) {
  for (const LanguagePack& p : packs)
    if (p.number == number) return &p;
  return nullptr;
}

const LanguagePack* FindPack(const std::vector<LanguagePack>& packs, const std::string& name) {
  for (const LanguagePack& p : packs)
    for (const std::string& n : p.names)
      if (EqualIgnoringCase(n, name)) return &p;
  return nullptr;
}

}  // namespace builder
