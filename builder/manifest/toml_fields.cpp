// The typed fields of a TOML file, each refused with the line of its node.
#include "builder/manifest/toml_fields.h"

#include <algorithm>

namespace builder {

std::string Names(const std::map<std::string, int>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n.first;
  return s;
}

[[noreturn]] void TomlFields::Fail(unsigned line, const std::string& reason) const {
  throw TomlError(path_, line, reason);
}

[[noreturn]] void TomlFields::Fail(const toml::node& n, const std::string& reason) const {
  Fail(n.source().begin.line, reason);
}

void TomlFields::OnlyKeys(const toml::table& t, std::vector<const char*> known, const std::string& where) const {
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

const toml::table& TomlFields::TableOf(const toml::node& n, const std::string& where) const {
  if (!n.is_table()) Fail(n, where + " must be a table");
  return *n.as_table();
}

std::vector<const toml::table*> TomlFields::Entries(const char* name) const {
  std::vector<const toml::table*> out;
  const toml::node* n = root_.get(name);
  if (!n) return out;
  const std::string where = std::string("[[") + name + "]]";
  if (!n->is_array()) Fail(*n, "\"" + std::string(name) + "\" must be written as " + where + " tables");
  for (const toml::node& e : *n->as_array()) out.push_back(&TableOf(e, where + " entry"));
  return out;
}

std::optional<std::string> TomlFields::String(const toml::table& t, const char* key, const std::string& where) const {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) Fail(*n, "\"" + std::string(key) + "\" in " + where + " must be a text");
  return n->as_string()->get();
}

std::optional<int64_t> TomlFields::Integer(const toml::table& t, const char* key, const std::string& where,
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

std::optional<bool> TomlFields::Boolean(const toml::table& t, const char* key, const std::string& where) const {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_boolean()) Fail(*n, "\"" + std::string(key) + "\" in " + where + " must be true or false");
  return n->as_boolean()->get();
}

const toml::node& TomlFields::Required(const toml::table& t, const char* key, const std::string& where) const {
  const toml::node* n = t.get(key);
  if (!n) Fail(t, where + " needs \"" + key + "\"");
  return *n;
}

int64_t TomlFields::NumberOrName(const toml::node& n, const std::map<std::string, int>& names, int64_t min, int64_t max,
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

}  // namespace builder
