// The typed fields of a TOML file: each field of the right type is read as
// written, and each wrong one is refused with a TomlError that names the file
// and the line of the node at fault, whatever the file is for.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "builder/manifest/toml_fields.h"
#include "builder/manifest/toml_text.h"

namespace builder {
namespace {

// The reader's protected fields, opened for the test.
struct Fields : TomlFields {
  using TomlFields::TomlFields;
  using TomlFields::Boolean;
  using TomlFields::Entries;
  using TomlFields::Integer;
  using TomlFields::NumberOrName;
  using TomlFields::OnlyKeys;
  using TomlFields::Required;
  using TomlFields::String;
};

const std::map<std::string, int> kColours = {{"blue", 2}, {"red", 1}};

const char kText[] =
    "name = \"box\"\n"         // 1
    "size = 7\n"                // 2
    "shown = true\n"            // 3
    "colour = \"red\"\n"        // 4
    "[[item]]\n"                // 5
    "weight = 3\n"              // 6
    "[[item]]\n"                // 7
    "weight = \"heavy\"\n";     // 8

TEST(TomlFields, FieldsOfTheirTypeAreReadAsWritten) {
  const toml::table root = ParseTomlText(kText, "f.toml");
  const Fields f("f.toml", root);
  EXPECT_EQ(f.String(root, "name", "the file"), "box");
  EXPECT_EQ(f.Integer(root, "size", "the file", 0, 7), 7);
  EXPECT_EQ(f.Boolean(root, "shown", "the file"), true);
  EXPECT_EQ(f.NumberOrName(*root.get("colour"), kColours, 0, 9, "the colour"), 1);
  EXPECT_EQ(f.NumberOrName(*root.get("size"), kColours, 0, 9, "the colour"), 7);
  // Absent fields are no fault: they are absent.
  EXPECT_EQ(f.String(root, "missing", "the file"), std::nullopt);
  EXPECT_EQ(f.Integer(root, "missing", "the file", 0, 1), std::nullopt);
  EXPECT_EQ(f.Boolean(root, "missing", "the file"), std::nullopt);
  EXPECT_TRUE(f.Entries("missing").empty());
  ASSERT_EQ(f.Entries("item").size(), 2u);
  EXPECT_EQ(f.Integer(*f.Entries("item")[0], "weight", "[[item]]", 0, 9), 3);
  f.OnlyKeys(root, {"name", "size", "shown", "colour", "item"}, "the file");
}

TEST(TomlFields, AWrongFieldIsRefusedWithTheLineOfItsNode) {
  const toml::table root = ParseTomlText(kText, "f.toml");
  const Fields f("f.toml", root);
  const struct {
    const char* name;
    std::function<void()> read;
    unsigned line;
    const char* reason;  // found in it
  } cases[] = {
      {"a number read as a text", [&] { f.String(root, "size", "the file"); }, 2, "\"size\" in the file must be a text"},
      {"a text read as a number", [&] { f.Integer(root, "name", "the file", 0, 9); }, 1, "must be a whole number"},
      {"a number above its range", [&] { f.Integer(root, "size", "the file", 0, 6); }, 2,
       "must lie between 0 and 6, not 7"},
      {"a number below its range", [&] { f.Integer(root, "size", "the file", 8, 9); }, 2,
       "must lie between 8 and 9, not 7"},
      {"a text read as true or false", [&] { f.Boolean(root, "name", "the file"); }, 1, "must be true or false"},
      {"an unknown name", [&] { f.NumberOrName(*root.get("name"), kColours, 0, 9, "the colour"); }, 1,
       "the colour \"box\" is not known (known: blue, red, or a number)"},
      {"a number out of a name's range", [&] { f.NumberOrName(*root.get("size"), kColours, 0, 2, "the colour"); },
       2, "the colour must lie between 0 and 2, not 7"},
      {"true for a name or a number", [&] { f.NumberOrName(*root.get("shown"), kColours, 0, 9, "the colour"); }, 3,
       "the colour must be a name or a number"},
      {"a key not known", [&] { f.OnlyKeys(root, {"name", "size", "shown", "item"}, "the file"); }, 4,
       "unknown key \"colour\" in the file (known: name, size, shown, item)"},
      {"a required key absent", [&] { f.Required(*f.Entries("item")[1], "length", "[[item]]"); }, 7,
       "[[item]] needs \"length\""},
      {"a field of the second entry", [&] { f.Integer(*f.Entries("item")[1], "weight", "[[item]]", 0, 9); }, 8,
       "must be a whole number"},
      {"a table read as entries", [&] { f.Entries("name"); }, 1, "\"name\" must be written as [[name]] tables"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.read();
      ADD_FAILURE() << "not refused";
    } catch (const TomlError& e) {
      EXPECT_EQ(e.file(), "f.toml");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
      EXPECT_EQ(std::string(e.what()), "f.toml:" + std::to_string(c.line) + ": " + e.reason());
    }
  }
}

}  // namespace
}  // namespace builder
