// Language packs: the texts of every page, button and message of the setup
// wizard in one language, one TOML file per language (languages/*.toml; the
// comment at the top of languages/english.toml describes the format). The
// builder turns each text into a text record for that language.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace builder {

// One slot of a language pack: its key in the pack, and the target and index of the text record it becomes.
struct PackSlot {
  const char* key;
  int target;
  int index;
};
// Every slot, in the order the builder writes them.
const std::vector<PackSlot>& PackSlots();

struct LanguagePack {
  std::string file;                          // where it was read from
  int number = 0;                            // Windows primary language identifier
  std::vector<std::string> names;            // English name first, then the language's own
  int codePage = 0;
  std::map<std::string, std::string> texts;  // slot key -> UTF-8 text, as written
  std::map<std::string, unsigned> lines;     // slot key -> line in the file, for messages
};

// Reads one pack. A pack may leave slots out (a packager's pack may fill only some).
// Throws TomlError (toml_error.h) naming the file and line for a pack
// that is no TOML, has an unknown key or slot, lacks or mistypes "number"
// (1..97), "names" (a non-empty list of non-empty texts) or "codepage" (one known
// to this system), or holds a text with a NUL or a character its code page cannot
// carry. Throws FileError when the file cannot be read.
LanguagePack ReadLanguagePack(const std::string& path);

// Every *.toml file of `folder`, in byte order of their file names. Throws
// FileError when the folder cannot be listed.
std::vector<LanguagePack> ReadLanguagePacks(const std::string& folder);

// The slot keys `pack` does not fill, in slot order.
std::vector<std::string> MissingSlots(const LanguagePack& pack);

// The pack whose number is `number`, or one of whose names equals `name`
// without regard to (ASCII) case; nullptr if none.
const LanguagePack* FindPack(const std::vector<LanguagePack>& packs, int number);
const LanguagePack* FindPack(const std::vector<LanguagePack>& packs, const std::string& name);

}  // namespace builder
