// The product's entry in Windows' list of installed programs. The setup program
// writes DisplayName and UninstallString itself; every other value of the entry
// is an ordinary registry line of the script, written into the product's key
// under HKLM before those two. This names that key and its values, for the
// manifest that writes the lines and for `inspect`, which reads them back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/inspect/image_reader.h"

namespace builder {

// The key below HKLM under which every product's entry lies, and HKLM's number
// in a registry line.
constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kMachineRoot[] = "2";
// The root of the entry: HKLM, or HKCU (1) for a product installed for one user.
inline const char* RegistrationRoot(bool perUser) { return perUser ? "1" : kMachineRoot; }

// The values of the entry that keys of [product] write, in the order written.
struct EntryKey {
  const char* key;    // of [product], and in inspect's text
  const char* value;  // in the entry
  const char* json;   // in inspect's JSON
};
inline constexpr EntryKey kEntryKeys[] = {{"version", "DisplayVersion", "version"},
                                          {"publisher", "Publisher", "publisher"},
                                          {"url", "URLInfoAbout", "url"},
                                          {"help-url", "HelpLink", "helpUrl"},
                                          {"icon", "DisplayIcon", "icon"}};

// The comma-separated fields of a script line, as the setup program splits it,
// and "" for each of the first `count` that is not there.
std::vector<std::string> LineFields(const std::string& line, size_t count = 0);

// The value a registry line (root,key,name,type,data) writes into the entry of
// the product keyed `productKey`, or none when it writes elsewhere. Root and key
// are taken as the setup program takes them: one trailing separator dropped, and
// letters compared without regard to case, as Windows compares key names.
std::optional<std::string> RegistrationValueName(const std::string& line, const std::string& productKey,
                                                 bool perUser = false);

// Whether two registry value names are one value for Windows.
bool SameValueName(const std::string& a, const std::string& b);

// The product's entry as a script gives it: the key and display name of its
// last product record (the one the program keeps), and the data of the values
// its registry lines write there, each as the last line for it leaves it.
struct Registration {
  std::string key, displayName;
  bool perUser = false;  // under HKCU rather than HKLM
  std::vector<std::pair<std::string, std::string>> values;  // name, data; in the order first written

  // The data of value `name`, or none when no line writes it.
  std::optional<std::string> Value(const std::string& name) const;
  // EstimatedSize in KiB, when its data is a decimal number of 32 bits.
  std::optional<uint32_t> EstimatedSize() const;
};

// The registration of the script in `report`, or none when it has no product
// record or its product has no uninstaller (and so no entry in the list).
std::optional<Registration> ReadRegistration(const ImageReport& report);

}  // namespace builder
