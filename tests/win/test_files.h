// Files and folders in the Windows-side tests: reading and writing whole files,
// their lines, and folders made and removed whole.
#pragma once
#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

inline bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folder of the running test program, where its helpers lie.
inline std::string OwnFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(NULL, path, MAX_PATH);
  std::string s = path;
  return s.substr(0, s.find_last_of('\\'));
}

// The temporary folder without its trailing backslash.
inline std::string TempFolder() {
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, path);
  std::string s = path;
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

// Removes a folder with everything in it, read-only files included.
inline void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &f);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = f.cFileName, full = path + "\\" + name;
      if (name == "." || name == "..") continue;
      SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(full);
      else DeleteFileA(full.c_str());
    } while (FindNextFileA(h, &f));
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
}

// A person answering the box that a thread (0: any thread of this process) shows:
// waits (up to 30 s) for a dialog box of that thread, keeps its text, closes `release` first when given (as a
// user who closes the program holding a file), and presses the button.
struct BoxAnswer {
  DWORD thread;
  int button;
  HANDLE release = NULL;
  std::string text;  // the box's message, once answered
  int defaultButton = 0;  // the button Enter would press
  bool retry = false;     // whether the box offers Retry
  HANDLE Start() { return CreateThread(NULL, 0, Run, this, 0, NULL); }

 private:
  struct Search {
    DWORD thread;
    HWND box;
  };
  static BOOL CALLBACK FindBox(HWND window, LPARAM p) {
    Search* s = (Search*)p;
    char name[16];
    DWORD process, thread = GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && (!s->thread || thread == s->thread) && IsWindowVisible(window) &&
        GetClassNameA(window, name, sizeof name) && !strcmp(name, "#32770")) {
      s->box = window;
      return FALSE;
    }
    return TRUE;
  }
  static BOOL CALLBACK LongestText(HWND control, LPARAM out) {
    char text[1024];
    GetWindowTextA(control, text, sizeof text);
    std::string& longest = *(std::string*)out;
    if (strlen(text) > longest.size()) longest = text;
    return TRUE;
  }
  static BOOL CALLBACK DefaultButton(HWND control, LPARAM out) {
    if ((GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) *(int*)out = GetDlgCtrlID(control);
    return TRUE;
  }
  static DWORD WINAPI Run(void* p) {
    BoxAnswer* a = (BoxAnswer*)p;
    Search s = {a->thread, NULL};
    for (int i = 0; i < 3000 && !s.box; i++) {
      Sleep(10);
      EnumWindows(FindBox, (LPARAM)&s);
    }
    HWND box = s.box;
    if (!box) return 1;
    EnumChildWindows(box, LongestText, (LPARAM)&a->text);
    EnumChildWindows(box, DefaultButton, (LPARAM)&a->defaultButton);
    a->retry = GetDlgItem(box, IDRETRY) != NULL;
    if (a->release) CloseHandle(a->release);
    PostMessageA(box, WM_COMMAND, a->button, 0);
    return 0;
  }
};

// Sends this program's own calls of a system function (from its import table) to
// a replacement, as a system that refuses would answer; the function it replaced,
// or NULL when the program does not import it.
inline void* ReplaceImport(const char* name, void* replacement) {
  BYTE* base = (BYTE*)GetModuleHandleA(NULL);
  IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
  const DWORD imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (IMAGE_IMPORT_DESCRIPTOR* d = (IMAGE_IMPORT_DESCRIPTOR*)(base + imports); d->Name; d++) {
    IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + d->OriginalFirstThunk);
    IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
    for (; names->u1.AddressOfData; names++, slots++) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal) ||
          strcmp((const char*)((IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name, name))
        continue;
      DWORD old;
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
      void* original = (void*)slots->u1.Function;
      slots->u1.Function = (ULONG_PTR)replacement;
      VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
      return original;
    }
  }
  return NULL;
}

// Where the system keeps its list of files to remove or rename at the next restart.
inline const char kSessionManager[] = "System\\CurrentControlSet\\Control\\Session Manager";

// The removals waiting for the next restart, as the system records them: pairs of
// NT paths, an empty second one meaning "delete".
inline std::vector<std::string> PendingRemovals() {
  HKEY key;
  std::vector<std::string> out;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key)) return out;
  char value[65536];
  DWORD size = sizeof value - 2, type;
  if (!RegQueryValueExA(key, "PendingFileRenameOperations", NULL, &type, (BYTE*)value, &size) &&
      type == REG_MULTI_SZ) {
    value[size] = value[size + 1] = 0;
    for (const char* at = value; *at || at[1];) {
      std::string from = at;
      at += from.size() + 1;
      std::string to = at;
      at += to.size() + 1;
      if (to.empty()) out.push_back(from);
    }
  }
  RegCloseKey(key);
  return out;
}
