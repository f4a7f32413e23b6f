// The starter manifest's text for a folder of files, as `new` writes it.
#include "builder/manifest/starter.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace builder {
namespace {

// `text` as a TOML basic string.
std::string TomlString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string StarterManifest(const fs::path& source, const std::string& output, const std::string& tool) {
  std::error_code ec;
  const std::string name = source.filename().string();
  std::string key;
  for (char c : name)
    if (std::isalnum((unsigned char)c) || c == '-' || c == '_' || c == '.') key += c;
  if (key.empty()) key = "Product";
  std::string program;
  std::vector<std::string> programs;
  for (const fs::directory_entry& e : fs::directory_iterator(source, ec))
    if (e.is_regular_file() && e.path().extension() == ".exe") programs.push_back(e.path().filename().string());
  std::sort(programs.begin(), programs.end());
  if (!programs.empty()) program = programs.front();
  const fs::path relative = fs::relative(source, fs::absolute(output).parent_path(), ec);

  std::string manifestName = fs::path(output).filename().string();
  if (manifestName.find(' ') != std::string::npos) manifestName = "\"" + manifestName + "\"";
  std::string text = "# The setup of " + name + ".  Pack it with\n#   " + tool + " pack --manifest " +
                     manifestName + " -o " + key +
                     "-setup.exe\n# docs/manifest.md describes every section; what is left out takes its "
                     "default.\n\n[product]\nname = " + TomlString(name) + "\nkey = " + TomlString(key) +
                     "\nversion = \"1.0\"\n"
                     "# publisher = \"...\"  # who makes it: the list of installed programs shows it\n"
                     "# architecture = \"x64\"  # a 64-bit product: the 64-bit Program Files, registry and system "
                     "folder\n"
                     "# scope = \"user\"  # for the current user alone, without the administrator's rights (see the "
                     "shortcuts)\n";
  if (!program.empty()) text += "launch = " + TomlString("%INSTALLPATH%\\" + program) + "\n";
  text += "\n[[files]]\nsource = " + TomlString(relative.generic_string()) +
          "\ndestination = \"%INSTALLPATH%\"\n";
  // The product is installed for every user of the machine, so its shortcuts go
  // where every user sees them; one of one user has them in the user's own places.
  if (!program.empty())
    text += "\n# In the Start menu of every user; with scope = \"user\", <Programs> (and <Desktop>),\n"
            "# the user's own places.\n[[shortcut]]\npath = " +
            TomlString("<CommonPrograms>\\%SHORTCUTSGROUP%\\" + name + ".lnk") + "\ntarget = " +
            TomlString("%INSTALLPATH%\\" + program) + "\n\n# A shortcut on the desktop of every user:\n"
            "# [[shortcut]]\n# path = " + TomlString("<CommonDesktop>\\" + name + ".lnk") + "\n# target = " +
            TomlString("%INSTALLPATH%\\" + program) + "\n";
  return text;
}

}  // namespace builder
