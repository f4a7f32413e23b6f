// Typed fields of one TOML file: texts, whole numbers in a range, true or false,
// a name or a number, arrays of tables, and the keys a table may have.  Every
// refusal is a TomlError "<file>:<line>: <reason>" naming the line of the node
// at fault; the reader knows nothing of what the file is for.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "builder/manifest/toml_error.h"

namespace builder {

// "a, b, c": the names of `names`, in order, for a message that lists them.
std::string Names(const std::map<std::string, int>& names);

class TomlFields {
 public:
  // `root` is the file's table, named `path` in messages; both must outlive this.
  TomlFields(const std::string& path, const toml::table& root) : path_(path), root_(root) {}

 protected:
  // Throws TomlError "<path>:<line>: <reason>", the line given or that of `n`.
  [[noreturn]] void Fail(unsigned line, const std::string& reason) const;
  [[noreturn]] void Fail(const toml::node& n, const std::string& reason) const;
  // Refuses any key of `t` not in `known`: a misspelt key must not pass as absent.
  void OnlyKeys(const toml::table& t, std::vector<const char*> known, const std::string& where) const;
  const toml::table& TableOf(const toml::node& n, const std::string& where) const;
  // The tables of an array of tables (`[[name]]`), or none when it is absent.
  std::vector<const toml::table*> Entries(const char* name) const;
  // The value of `key` in `t`, absent when the key is; refused when it is of
  // another type (or, for Integer, outside min..max).  `where` names `t`.
  std::optional<std::string> String(const toml::table& t, const char* key, const std::string& where) const;
  std::optional<int64_t> Integer(const toml::table& t, const char* key, const std::string& where,
                                 int64_t min, int64_t max) const;
  std::optional<bool> Boolean(const toml::table& t, const char* key, const std::string& where) const;
  // The node of `key`, refused (at the line of `t`) when it is absent.
  const toml::node& Required(const toml::table& t, const char* key, const std::string& where) const;
  // A number in min..max, or a name looked up in `names`.
  int64_t NumberOrName(const toml::node& n, const std::map<std::string, int>& names, int64_t min, int64_t max,
                       const std::string& what) const;

  std::string path_;
  const toml::table& root_;
};

}  // namespace builder
