// The system entries on Windows itself: shortcuts read back through the shell's
// link object, registry values and file types read back from the prefix's
// registry, INI files on disk, and the uninstall log lines each of them leaves.
#include <windows.h>
// The shell headers name a COM class as the program names its shell library.
#define ShellLibrary SystemShellLibrary
#include <shlobj.h>
#undef ShellLibrary

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/registry.h"
#include "base/run_log.h"
#include "base/text.h"
#include "base/variables.h"
#include "install/entries.h"
#include "install/pause.h"
#include "install/worker.h"
#include "script/script.h"
#include "base/process.h"
#include "startup/lifecycle.h"
#include "uninstall/journal.h"
#include "uninstall/replay.h"

#include "test_files.h"

namespace {

using Bytes = std::vector<unsigned char>;
using V = std::vector<std::string>;

const char kValuesKey[] = "Software\\TalvornEntriesTest";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TalvornEntriesTest";
const char* const kClassKeys[] = {".talvorntest1", ".talvorntest2", ".talvorntest3",
                                  ".talvorntest4", ".talvorntest5", "TalvornTest.Type1",
                                  "TalvornTest.Type2", "TalvornTest.Type3", "TalvornTest.Type5", ".talvornold", "TalvornTest.New"};
const GUID kShellLinkClass = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool KeyExists(HKEY root, const std::string& key) {
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle)) return false;
  RegCloseKey(handle);
  return true;
}

// A value as stored: its type and bytes; type REG_NONE with no bytes when missing.
struct Value {
  DWORD type = REG_NONE;
  Bytes data;
  std::string Text() const { return data.empty() ? "" : std::string((const char*)data.data()); }
};

Value Read(HKEY root, const std::string& key, const char* name) {
  Value v;
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle)) return v;
  DWORD size = 0;
  if (!RegQueryValueExA(handle, name, NULL, &v.type, NULL, &size)) {
    v.data.resize(size);
    RegQueryValueExA(handle, name, NULL, &v.type, v.data.data(), &size);
  } else {
    v.type = REG_NONE;
  }
  RegCloseKey(handle);
  return v;
}

Bytes B(std::initializer_list<int> bytes) { return Bytes(bytes.begin(), bytes.end()); }
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What a saved shortcut holds, read back through the shell's own link object.
struct Link {
  std::string target, arguments, directory, icon;
  int iconIndex = 0;
  WORD hotkey = 0;
};

bool ResolveLink(const std::string& path, Link* out) {
  if (FAILED(CoInitialize(NULL))) return false;
  bool loaded = false;
  IShellLinkA* link;
  if (SUCCEEDED(CoCreateInstance(kShellLinkClass, NULL, CLSCTX_INPROC_SERVER, __uuidof(IShellLinkA),
                                 (void**)&link))) {
    IPersistFile* file;
    if (SUCCEEDED(link->QueryInterface(__uuidof(IPersistFile), (void**)&file))) {
      WCHAR wide[MAX_PATH];
      MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
      if (SUCCEEDED(file->Load(wide, STGM_READ))) {
        char text[MAX_PATH];
        link->GetPath(text, MAX_PATH, NULL, SLGP_RAWPATH);
        out->target = text;
        link->GetArguments(text, MAX_PATH);
        out->arguments = text;
        link->GetWorkingDirectory(text, MAX_PATH);
        out->directory = text;
        link->GetIconLocation(text, MAX_PATH, &out->iconIndex);
        out->icon = text;
        link->GetHotkey(&out->hotkey);
        loaded = true;
      }
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return loaded;
}

// The show command as the link file holds it (its header's 32-bit field at 60).
// Read from the file because Wine's link object gives every link back as shown
// normally.
int ShowCommandIn(const std::string& path) {
  const std::string saved = ReadAll(path);
  return saved.size() < 64 ? -1 : *(const int*)(saved.data() + 60);
}

// Every test starts from start-up step 0 and ends with the program's own
// shutdown; it owns a temporary folder, one registry key of the user, the
// product's Uninstall key and a few classes, all removed before and after it.
class Entries : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorCode = 0;
    CreateListsAndLibraries();
    ASSERT_EQ(ErrorCode, 0);
    char temp[MAX_PATH], windows[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    GetWindowsDirectoryA(windows, MAX_PATH);
    windowsDir = windows;
    root = std::string(temp) + "entries-test";
    logPath = std::string(temp) + "entries-test.log";
    Clean();
    CreateDirectoryA(root.c_str(), NULL);
    CreateDirectoryA((root + "\\App").c_str(), NULL);
    program = root + "\\App\\prog.exe";
    std::ofstream(program) << "program";
    SetVariable("%INSTALLPATH%", (root + "\\App").c_str());
    SetVariable("%SHORTCUTSGROUP%", (root + "\\Group").c_str());
    CreateGroupShortcuts = CreateDesktopShortcuts = CreateQuickLaunchShortcuts = 1;
  }
  void TearDown() override {
    Clean();
    FreeTextAt(&ProductKeyName);
    FreeTextAt(&ProductDisplayName);
    Shutdown();
  }
  void Clean() {
    RemoveTree(root);
    DeleteFileA(logPath.c_str());
    for (const char* name : {"talvorn-entries-new.ini", "talvorn-entries-old.ini"})
      DeleteFileA((windowsDir + "\\" + name).c_str());
    RegDeleteTreeA(HKEY_CURRENT_USER, kValuesKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstallKey);
    for (const char* key : kClassKeys) RegDeleteTreeA(HKEY_CLASSES_ROOT, key);
  }
  // Puts lines into list, runs step on a fresh log and returns the log's entries.
  V Run(StringList& list, const V& lines, BOOL (*step)(HANDLE), BOOL* result = nullptr) {
    list.Clear();
    for (const std::string& line : lines) list.Append(line.c_str());
    return RunLog([&](HANDLE log) {
      BOOL done = step(log);
      if (result) *result = done;
    });
  }
  V RunLog(const std::function<void(HANDLE)>& step) {
    HANDLE log = CreateUninstallLog(logPath.c_str(), "P", 0);
    step(log);
    CloseUninstallLog(&log);
    V lines = Lines(ReadAll(logPath));
    return lines.size() < 3 ? V{"<no log>"} : V(lines.begin() + 3, lines.end());
  }
  std::string Ini(const std::string& file, const char* section, const char* key) {
    char text[256];
    GetPrivateProfileStringA(section, key, "<none>", text, sizeof text, file.c_str());
    return text;
  }
  std::string root, logPath, program, windowsDir;
};

TEST_F(Entries, AShortcutResolvesToItsTargetArgumentsFolderIconShowAndHotkey) {
  const std::string links = root + "\\Links\\Sub", full = links + "\\full.lnk",
                    plain = links + "\\plain.lnk";
  const WORD hotkey = HOTKEYF_CONTROL << 8 | 'T';
  V log = Run(ShortcutLines,
              {full + "," + program + ",-a --b," + root + "\\Work\\," + program + ",2,3,0x254",
               plain + ",%INSTALLPATH%\\prog.exe,,,,,,"},
              MakeShortcuts);
  // The folders are made and logged before each shortcut, each once: the second
  // shortcut's folder was there, made by the first.
  EXPECT_EQ(log, (V{"a," + root + "\\Links", "a," + links, "b," + full, "b," + plain}));
  Link link;
  ASSERT_TRUE(ResolveLink(full, &link));
  EXPECT_EQ(link.target, program);
  EXPECT_EQ(link.arguments, "-a --b");
  EXPECT_EQ(link.directory, root + "\\Work");  // without its trailing backslash
  EXPECT_EQ(link.icon, program);
  EXPECT_EQ(link.iconIndex, 2);
  EXPECT_EQ(ShowCommandIn(full), SW_SHOWMAXIMIZED);
  EXPECT_EQ(link.hotkey, hotkey);
  // Empty fields: no arguments, the installation folder, no icon, shown normally.
  ASSERT_TRUE(ResolveLink(plain, &link));
  EXPECT_EQ(link.target, program);
  EXPECT_EQ(link.arguments, "");
  EXPECT_EQ(link.directory, root + "\\App");
  EXPECT_EQ(link.icon, "");
  EXPECT_EQ(ShowCommandIn(plain), SW_SHOWNORMAL);
  EXPECT_EQ(link.hotkey, 0);
}

TEST_F(Entries, AShortcutThatCannotBeSavedLeavesNoEntry) {
  // Its folder is a file, so neither the folder nor the shortcut can be made.
  const std::string blocked = root + "\\App\\prog.exe";
  V log = Run(ShortcutLines, {blocked + "\\x.lnk," + program}, MakeShortcuts);
  EXPECT_EQ(log, V{});
  EXPECT_FALSE(Exists(blocked + "\\x.lnk"));
}

TEST_F(Entries, TheShortcutOptionsSkipTheLinesThatNameTheirPlaces) {
  // Each place is named in the arguments, so that every shortcut lands here.
  const std::string dir = root + "\\Links";
  const struct {
    const char* file;
    const char* mark;
  } lines[] = {{"group", "%SHORTCUTSGROUP%"},
               {"desktop", "<Desktop>"},
               {"common", "<CommonDesktop>"},
               {"quick", "<QuickLaunch>"},
               {"plain", "none"}};
  const struct {
    BYTE group, desktop, quick;
    V made;
  } cases[] = {{1, 1, 1, {"group", "desktop", "common", "quick", "plain"}},
               {0, 1, 1, {"desktop", "common", "quick", "plain"}},
               {1, 0, 1, {"group", "quick", "plain"}},
               {1, 1, 0, {"group", "desktop", "common", "plain"}},
               {0, 0, 0, {"plain"}}};
  for (auto& c : cases) {
    RemoveTree(dir);
    V script;
    for (auto& l : lines) script.push_back(dir + "\\" + l.file + ".lnk," + program + "," + l.mark);
    CreateGroupShortcuts = c.group;
    CreateDesktopShortcuts = c.desktop;
    CreateQuickLaunchShortcuts = c.quick;
    V expected = {"a," + dir};
    for (const std::string& name : c.made) expected.push_back("b," + dir + "\\" + name + ".lnk");
    const std::string what = std::to_string(c.group) + std::to_string(c.desktop) + std::to_string(c.quick);
    EXPECT_EQ(Run(ShortcutLines, script, MakeShortcuts), expected) << what;
    for (auto& l : lines) {
      const bool made = std::find(c.made.begin(), c.made.end(), l.file) != c.made.end();
      EXPECT_EQ(Exists(dir + "\\" + l.file + ".lnk"), made) << what << " " << l.file;
    }
  }
  // A group shortcut goes into the group folder, which is logged for removal.
  CreateGroupShortcuts = 1;
  V log = Run(ShortcutLines, {"%SHORTCUTSGROUP%\\App.lnk," + program}, MakeShortcuts);
  EXPECT_EQ(log, (V{"a," + root + "\\Group", "b," + root + "\\Group\\App.lnk"}));
  Link link;
  ASSERT_TRUE(ResolveLink(root + "\\Group\\App.lnk", &link));
  EXPECT_EQ(link.target, program);
}

TEST_F(Entries, RegistryValuesOfEveryTypeReadBackAsTheirTextsSay) {
  const std::string key = std::string(kValuesKey) + "\\Values";
  const struct {
    const char* root;
    const char* name;
    const char* type;
    const char* data;
    DWORD stored;  // REG_NONE: not written
    Bytes bytes;
  } cases[] = {
      {"1", "Text", "1", "hello", REG_SZ, B(std::string("hello", 6))},
      {"1", "", "", "default", REG_SZ, B(std::string("default", 8))},
      {"1", "Zero", "0", "z", REG_SZ, B(std::string("z", 2))},
      {"1", "Expand", "2", "%SystemRoot%\\x", REG_EXPAND_SZ, B(std::string("%SystemRoot%\\x", 15))},
      {"1", "Install", "1", "%INSTALLPATH%", REG_SZ, B(root + "\\App" + std::string(1, '\0'))},
      {"1", "Pairs", "3", "0A0b", REG_BINARY, B({0x0A, 0x0B})},
      {"1", "StopAtPair", "3", "0AZ1", REG_BINARY, B({0x0A})},
      {"1", "NoPair", "3", "Z1", REG_BINARY, B({})},
      {"1", "HalfPair", "3", "0AbZ", REG_BINARY, B({0x0A, 0xB0})},
      {"1", "OddDigits", "3", "0A7", REG_BINARY, B({0x0A, 0x70})},
      {"1", "OneDigit", "3", "f", REG_BINARY, B({0xF0})},
      {"1", "Hex", "4", "0x10", REG_DWORD, B({0x10, 0, 0, 0})},
      {"1", "Minus", "4", "-1", REG_DWORD, B({0xFF, 0xFF, 0xFF, 0xFF})},
      {"1", "Multi", "7", "one|two", REG_MULTI_SZ, B(std::string("one\0two\0\0", 9))},
      {"1", "Unknown", "5", "x", REG_NONE, B({})},
      {"0x1", "HexRoot", "0x4", "7", REG_DWORD, B({7, 0, 0, 0})},
  };
  // The two keys the first line makes are logged before its value, from the top.
  V script, expected{std::string("g,1,") + kValuesKey, "g,1," + key};
  for (auto& c : cases) {
    script.push_back(std::string(c.root) + "," + key + "\\," + c.name + "," + c.type + "," + c.data);
    // The root as written, the key without its trailing separator; a type this
    // program does not know writes nothing and so logs nothing.
    if (c.stored != REG_NONE) expected.push_back(std::string("c,") + c.root + "," + key + "," + c.name);
  }
  BOOL done = FALSE;
  EXPECT_EQ(Run(RegistryLines, script, WriteRegistryValues, &done), expected);
  EXPECT_TRUE(done);
  for (auto& c : cases) {
    Value v = Read(HKEY_CURRENT_USER, key, c.name);
    EXPECT_EQ(v.type, c.stored) << c.name;
    if (c.stored != REG_NONE) EXPECT_EQ(v.data, c.bytes) << c.name;
  }
}

TEST_F(Entries, TheUninstallRegistrationNamesTheProductAndItsUninstaller) {
  ProductKeyName = DupString("TalvornEntriesTest");
  ProductDisplayName = DupString("Talvorn Entries");
  V log = RunLog(RegisterUninstaller);
  const std::string key = kUninstallKey;
  EXPECT_EQ(log, (V{"g,2," + key, "c,2," + key + ",DisplayName", "c,2," + key + ",UninstallString"}));
  EXPECT_EQ(RunLog(LogRegistration), V{"e,2," + key});
  Value name = Read(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName");
  EXPECT_EQ(name.type, (DWORD)REG_SZ);
  EXPECT_EQ(name.Text(), "Talvorn Entries");
  Value command = Read(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString");
  EXPECT_EQ(command.type, (DWORD)REG_SZ);
  EXPECT_EQ(command.Text(), "\"" + root + "\\App\\uninstall.exe\"");
}

TEST_F(Entries, ProductKeysThatWouldReachOtherKeysAreRefused) {
  const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  for (const char* name : {"", "TalvornEntriesTest,X", "TalvornEntriesTest\\X", "\\"}) {
    ProductKeyName = DupString(name);
    ProductDisplayName = DupString("Refused");
    EXPECT_EQ(RunLog(RegisterUninstaller), V{}) << name;
    EXPECT_EQ(RunLog(LogRegistration), V{}) << name;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, uninstall + "\\TalvornEntriesTest,X")) << name;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << name;
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, uninstall, "DisplayName").type, (DWORD)REG_NONE) << name;
    FreeTextAt(&ProductKeyName);
    FreeTextAt(&ProductDisplayName);
  }
  EXPECT_EQ(RunLog(RegisterUninstaller), V{});  // no product key at all
}

TEST_F(Entries, IniEntriesLogOnlyTheFilesAndFoldersTheyCreate) {
  const std::string dir = root + "\\Ini", file = dir + "\\Sub\\new.ini", old = root + "\\old.ini";
  std::ofstream(old) << "[Keep]\r\nKey=old\r\n";
  std::ofstream(windowsDir + "\\talvorn-entries-old.ini") << "[Keep]\r\nKey=old\r\n";
  // Bare names are looked for in the Windows directory, wherever the process is.
  SetCurrentDirectoryA(root.c_str());
  V log = Run(IniLines,
              {file + ",Main,Path,%INSTALLPATH%", file + ",Main,Other,2", old + ",Keep,Added,yes",
               "talvorn-entries-new.ini,S,K,v", "talvorn-entries-old.ini,S,K,v"},
              WriteIniEntries);
  EXPECT_EQ(log, (V{"a," + dir, "a," + dir + "\\Sub", "b," + file,
                    "b," + windowsDir + "\\talvorn-entries-new.ini"}));
  EXPECT_EQ(Ini(file, "Main", "Path"), root + "\\App");
  EXPECT_EQ(Ini(file, "Main", "Other"), "2");
  EXPECT_EQ(Ini(old, "Keep", "Key"), "old");
  EXPECT_EQ(Ini(old, "Keep", "Added"), "yes");
  EXPECT_EQ(Ini(windowsDir + "\\talvorn-entries-new.ini", "S", "K"), "v");
  EXPECT_EQ(Ini(windowsDir + "\\talvorn-entries-old.ini", "S", "K"), "v");
  // An empty value deletes its key, an empty key the whole section.
  log = Run(IniLines, {file + ",Main,Other,", old + ",Keep,,"}, WriteIniEntries);
  EXPECT_EQ(log, V{});
  EXPECT_EQ(Ini(file, "Main", "Other"), "<none>");
  EXPECT_EQ(Ini(file, "Main", "Path"), root + "\\App");
  EXPECT_EQ(Ini(old, "Keep", "Key"), "<none>");
  EXPECT_EQ(Ini(old, "Keep", "Added"), "<none>");
}

TEST_F(Entries, FileTypesWriteTheirKeysAndLogEachForRemoval) {
  const std::string command = "\"" + program + "\" \"%1\"";
  V log = Run(FileTypeLines,
              {".talvorntest1,TalvornTest.Type1,text/x-talvorn",
               ".talvorntest2,TalvornTest.Type2,,Talvorn file,Opens in Talvorn,\"%INSTALLPATH%\\prog.exe\" "
               "\"%1\",%INSTALLPATH%\\prog.exe,-101",
               ".talvorntest3,TalvornTest.Type3,,Described only"},
              RegisterFileTypes);
  // Each key is new: logged as made ("g"), each value as written ("c"), and the key
  // for removal with all it holds ("e").
  auto made = [](const std::string& key, V names) {
    V lines = {"g,0," + key};
    for (const std::string& name : names) lines.push_back("c,0," + name);
    lines.push_back("e,0," + key);
    return lines;
  };
  V expected;
  for (const V& part :
       {made(".talvorntest1", {".talvorntest1,", ".talvorntest1,Content Type"}),
        made(".talvorntest2", {".talvorntest2,"}),
        made("TalvornTest.Type2", {"TalvornTest.Type2,", "TalvornTest.Type2,InfoTip",
                                   "TalvornTest.Type2\\shell\\open\\command,", "TalvornTest.Type2\\DefaultIcon,"}),
        made(".talvorntest3", {".talvorntest3,"}),
        made("TalvornTest.Type3", {"TalvornTest.Type3,"})})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(log, expected);
  const DWORD expand = IsWindows95() ? REG_SZ : REG_EXPAND_SZ;
  const struct {
    const char* key;
    const char* name;
    DWORD type;  // REG_NONE: not there
    std::string text;
  } values[] = {
      {".talvorntest1", "", REG_SZ, "TalvornTest.Type1"},
      {".talvorntest1", "Content Type", REG_SZ, "text/x-talvorn"},
      {".talvorntest2", "", REG_SZ, "TalvornTest.Type2"},
      {".talvorntest2", "Content Type", REG_NONE, ""},  // none given, none written
      {"TalvornTest.Type2", "", expand, "Talvorn file"},
      {"TalvornTest.Type2", "InfoTip", REG_EXPAND_SZ, "Opens in Talvorn"},
      {"TalvornTest.Type2\\shell\\open\\command", "", expand, command},
      {"TalvornTest.Type2\\DefaultIcon", "", expand, program + ",-101"},
      {"TalvornTest.Type3", "", expand, "Described only"},
      {"TalvornTest.Type3", "InfoTip", REG_NONE, ""},
  };
  for (auto& v : values) {
    Value got = Read(HKEY_CLASSES_ROOT, v.key, v.name);
    EXPECT_EQ(got.type, v.type) << v.key << " " << v.name;
    EXPECT_EQ(got.Text(), v.text) << v.key << " " << v.name;
  }
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TalvornTest.Type1"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TalvornTest.Type3\\DefaultIcon"));
}

// What was there before stays the system's: a value the installation replaced is
// logged with its old data and put back at removal, unless it was changed since;
// a key that was there stays.  So a file type over the system's own association
// gives the association back.
TEST_F(Entries, WhatWasThereIsPutBackAtRemovalUnlessChangedSince) {
  const std::string values = std::string(kValuesKey) + "\\Values";
  const DWORD five = 5;
  WriteRegistryValue(HKEY_CLASSES_ROOT, ".talvornold", "", REG_SZ, "oldtype", 8);
  WriteRegistryValue(HKEY_CURRENT_USER, values.c_str(), "Kept", REG_DWORD, &five, 4);
  WriteRegistryValue(HKEY_CURRENT_USER, values.c_str(), "Changed", REG_SZ, "theirs", 7);
  V log = Run(RegistryLines, {"1," + values + ",Kept,4,7", "1," + values + ",Changed,1,ours", "1," + values + ",New,1,x"},
              WriteRegistryValues);
  const V types = Run(FileTypeLines, {".talvornold,TalvornTest.New,text/x-new,Newly"}, RegisterFileTypes);
  log.insert(log.end(), types.begin(), types.end());
  char sums[3][32];
  wsprintfA(sums[0], "%lu", adler32(1, (const BYTE*)"\7\0\0\0", 4));
  wsprintfA(sums[1], "%lu", adler32(1, (const BYTE*)"ours", 5));
  wsprintfA(sums[2], "%lu", adler32(1, (const BYTE*)"TalvornTest.New", 16));
  const std::string sum[] = {sums[0], sums[1], sums[2]};
  EXPECT_EQ(log, (V{"i,1," + values + ",Kept,4," + sum[0] + ",05000000",
                    "i,1," + values + ",Changed,1," + sum[1] + ",74686569727300", "c,1," + values + ",New",
                    "i,0,.talvornold,,1," + sum[2] + ",6f6c647479706500", "c,0,.talvornold,Content Type",
                    "g,0,TalvornTest.New", "c,0,TalvornTest.New,", "e,0,TalvornTest.New"}));
  // The user changes one of them; then the log is replayed as the uninstaller does.
  WriteRegistryValue(HKEY_CURRENT_USER, values.c_str(), "Changed", REG_SZ, "user's", 7);
  std::ofstream(logPath, std::ios::binary) << "=== Vorlandexis log file ===\nP\n0\n"
                                           << [&] {
                                                std::string text;
                                                for (const std::string& line : log) text += line + "\n";
                                                return text;
                                              }();
  FreeTextAt(&LogPath);
  LogPath = DupString(logPath.c_str());
  ASSERT_TRUE(LoadUninstallLog(LogPath));
  LogReplay(NULL);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, values, "Kept").data, (Bytes{5, 0, 0, 0}));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, values, "Changed").Text(), "user's");
  EXPECT_EQ(Read(HKEY_CURRENT_USER, values, "New").type, (DWORD)REG_NONE);
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, ".talvornold", "").Text(), "oldtype");
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, ".talvornold", "Content Type").type, (DWORD)REG_NONE);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TalvornTest.New"));
}

TEST_F(Entries, FileTypesWithoutAPlainExtensionOrTypeNameAreRefused) {
  V log = Run(FileTypeLines,
              {",TalvornTest.Type3,text/plain,Refused", ".talvorntest4,,text/plain,Refused",
               ".talvorntest5,\\,text/plain,Refused", ".talvorntest5,TalvornTest.Type5\\x,,Refused",
               "\\.talvorntest5,TalvornTest.Type5,,Refused"},
              RegisterFileTypes);
  EXPECT_EQ(log, V{});
  for (const char* key : {"TalvornTest.Type3", ".talvorntest4", ".talvorntest5", "TalvornTest.Type5"})
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "", "").type, (DWORD)REG_NONE);
}

TEST_F(Entries, ACancelBeforeALineLeavesEveryListUndone) {
  const std::string link = root + "\\Links\\x.lnk", ini = root + "\\x.ini";
  const struct {
    const char* what;
    StringList* list;
    std::string line;
    BOOL (*step)(HANDLE);
    std::function<bool()> made;
  } cases[] = {
      {"shortcut", &ShortcutLines, link + "," + program, MakeShortcuts,
       [&] { return Exists(root + "\\Links"); }},
      {"registry", &RegistryLines, std::string("1,") + kValuesKey + ",V,1,x", WriteRegistryValues,
       [&] { return KeyExists(HKEY_CURRENT_USER, kValuesKey); }},
      {"ini", &IniLines, ini + ",S,K,v", WriteIniEntries, [&] { return Exists(ini); }},
      {"file type", &FileTypeLines, ".talvorntest1,TalvornTest.Type1,,D", RegisterFileTypes,
       [&] { return KeyExists(HKEY_CLASSES_ROOT, ".talvorntest1"); }},
  };
  for (auto& c : cases) {
    CancelRequested = TRUE;
    BOOL done = TRUE;
    EXPECT_EQ(Run(*c.list, {c.line}, c.step, &done), V{}) << c.what;
    CancelRequested = FALSE;
    EXPECT_FALSE(done) << c.what;
    EXPECT_FALSE(c.made()) << c.what;
    // Without the cancel the same line is done.
    EXPECT_NE(Run(*c.list, {c.line}, c.step, &done), V{}) << c.what;
    EXPECT_TRUE(done) << c.what;
    EXPECT_TRUE(c.made()) << c.what;
  }
}

}  // namespace
