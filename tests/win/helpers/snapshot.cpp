// snapshot [/64] OUT ITEM...: writes into OUT what a test compares of the prefix
// before and after a run, one line per thing, fields separated by tabs:
//   file    PATH ATTRIBUTES WRITE-TIME SIZE HASH  a file; attributes and time in hex, as
//                                                 Windows sees them, HASH the FNV-1a of its
//                                                 bytes ("unreadable" when it cannot be read)
//   folder  PATH ATTRIBUTES                       a folder (its times follow what it holds)
//   key     PATH                                  a registry key
//   value   KEY NAME TYPE DATA                    one of its values, the data in hex
//   missing ITEM                                  an item that is not there
// An ITEM is a folder or a file, with everything in it; a registry key
// (ROOT\PATH, ROOT one of HKLM, HKCU, HKCR, HKU), with everything in it; or one
// value of a key (ROOT\PATH|NAME, an empty NAME for the default value).
//   snapshot [/64] /put ROOT\PATH|NAME TYPE HEX   writes the value (the key made if needed)
//   snapshot [/64] /delete ROOT\PATH|NAME         deletes it
// /64 takes the registry's 64-bit view.  Exit code 0, 1 when something could not
// be done, 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

REGSAM view = 0;
FILE* out = nullptr;

std::string Hex(const BYTE* bytes, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (DWORD i = 0; i < size; i++) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::vector<BYTE> Unhex(const char* text) {
  std::vector<BYTE> bytes;
  for (; text[0] && text[1]; text += 2) {
    char pair[3] = {text[0], text[1], 0};
    bytes.push_back((BYTE)strtoul(pair, nullptr, 16));
  }
  return bytes;
}

void Line(const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); i++) fprintf(out, "%s%s", i ? "\t" : "", fields[i].c_str());
  fprintf(out, "\n");
}

// ROOT\PATH into the root's handle and the path; false for an unknown root.
bool SplitKey(const std::string& item, HKEY* root, std::string* path) {
  static const struct {
    const char* name;
    HKEY root;
  } roots[] = {{"HKLM", HKEY_LOCAL_MACHINE}, {"HKCU", HKEY_CURRENT_USER}, {"HKCR", HKEY_CLASSES_ROOT},
               {"HKU", HKEY_USERS}};
  const size_t slash = item.find('\\');
  for (const auto& r : roots)
    if (item.substr(0, slash) == r.name) {
      *root = r.root;
      *path = slash == std::string::npos ? "" : item.substr(slash + 1);
      return true;
    }
  return false;
}

void Values(HKEY key, const std::string& name, const char* only) {
  DWORD count = 0, longestName = 0, longestData = 0;
  RegQueryInfoKeyA(key, NULL, NULL, NULL, NULL, NULL, NULL, &count, &longestName, &longestData, NULL, NULL);
  std::vector<char> valueName(longestName + 2);
  std::vector<BYTE> data(longestData + 2);
  for (DWORD i = 0; i < count; i++) {
    DWORD nameSize = (DWORD)valueName.size(), dataSize = (DWORD)data.size(), type = 0;
    if (RegEnumValueA(key, i, valueName.data(), &nameSize, NULL, &type, data.data(), &dataSize) != ERROR_SUCCESS)
      continue;
    if (only && lstrcmpiA(only, valueName.data())) continue;
    Line({"value", name, valueName.data(), std::to_string(type), Hex(data.data(), dataSize)});
  }
}

void Key(HKEY key, const std::string& name) {
  Line({"key", name});
  Values(key, name, nullptr);
  DWORD count = 0, longest = 0;
  RegQueryInfoKeyA(key, NULL, NULL, NULL, &count, &longest, NULL, NULL, NULL, NULL, NULL, NULL);
  std::vector<char> sub(longest + 2);
  for (DWORD i = 0; i < count; i++) {
    DWORD size = (DWORD)sub.size();
    if (RegEnumKeyExA(key, i, sub.data(), &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) continue;
    HKEY child;
    if (RegOpenKeyExA(key, sub.data(), 0, KEY_READ | view, &child) != ERROR_SUCCESS) continue;
    Key(child, name + "\\" + sub.data());
    RegCloseKey(child);
  }
}

// The FNV-1a hash of the file's bytes, or "unreadable".
std::string Hash(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return "unreadable";
  unsigned long long hash = 14695981039346656037ull;
  BYTE buffer[65536];
  DWORD read;
  while (ReadFile(file, buffer, sizeof buffer, &read, NULL) && read)
    for (DWORD i = 0; i < read; i++) hash = (hash ^ buffer[i]) * 1099511628211ull;
  CloseHandle(file);
  char text[17];
  snprintf(text, sizeof text, "%016llx", hash);
  return text;
}

void Entry(const std::string& path, const WIN32_FIND_DATAA& found) {
  char attributes[9];
  snprintf(attributes, sizeof attributes, "%08lx", found.dwFileAttributes);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    Line({"folder", path, attributes});
    WIN32_FIND_DATAA inner;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &inner);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (strcmp(inner.cFileName, ".") && strcmp(inner.cFileName, "..")) Entry(path + "\\" + inner.cFileName, inner);
    } while (FindNextFileA(find, &inner));
    FindClose(find);
    return;
  }
  char time[17];
  snprintf(time, sizeof time, "%08lx%08lx", found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
  const unsigned long long size = (unsigned long long)found.nFileSizeHigh << 32 | found.nFileSizeLow;
  Line({"file", path, attributes, time, std::to_string(size), Hash(path)});
}

void Item(const std::string& item) {
  HKEY root;
  std::string path;
  if (SplitKey(item, &root, &path)) {
    const size_t bar = path.find('|');
    HKEY key;
    if (RegOpenKeyExA(root, path.substr(0, bar).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
      Line({"missing", item});
      return;
    }
    if (bar == std::string::npos) {
      Key(key, item);
    } else {
      const std::string name = path.substr(bar + 1);
      if (RegQueryValueExA(key, name.c_str(), NULL, NULL, NULL, NULL) == ERROR_SUCCESS)
        Values(key, item.substr(0, item.find('|')), name.c_str());
      else
        Line({"missing", item});
    }
    RegCloseKey(key);
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(item.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    Line({"missing", item});
    return;
  }
  FindClose(find);
  Entry(item, found);
}

// /put and /delete of one value.
int Change(const std::string& item, const char* type, const char* hex) {
  HKEY root, key;
  std::string path;
  const size_t bar = item.find('|');
  if (bar == std::string::npos || !SplitKey(item.substr(0, bar), &root, &path)) return 2;
  const std::string name = item.substr(bar + 1);
  if (!type) {
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) return 1;
    const LONG done = RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
    return done == ERROR_SUCCESS ? 0 : 1;
  }
  if (RegCreateKeyExA(root, path.c_str(), 0, NULL, 0, KEY_SET_VALUE | view, NULL, &key, NULL) != ERROR_SUCCESS)
    return 1;
  const std::vector<BYTE> data = Unhex(hex);
  const LONG done = RegSetValueExA(key, name.c_str(), 0, strtoul(type, nullptr, 10), data.data(), (DWORD)data.size());
  RegCloseKey(key);
  return done == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  if (at < argc && !strcmp(argv[at], "/64")) {
    view = KEY_WOW64_64KEY;
    at++;
  }
  if (at + 1 < argc && !strcmp(argv[at], "/delete")) return argc == at + 2 ? Change(argv[at + 1], nullptr, nullptr) : 2;
  if (at + 1 < argc && !strcmp(argv[at], "/put"))
    return argc == at + 4 ? Change(argv[at + 1], argv[at + 2], argv[at + 3]) : 2;
  if (at >= argc) return 2;
  out = fopen(argv[at++], "wb");
  if (!out) return 1;
  for (; at < argc; at++) Item(argv[at]);
  return fclose(out) == 0 ? 0 : 1;
}
