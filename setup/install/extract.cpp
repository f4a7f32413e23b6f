#include "install/extract.h"

#include <commctrl.h>

#include "base/folders.h"
#include "base/string_list.h"
#include "base/text.h"
#include "base/variables.h"
#include "format/image.h"
#include "install/worker.h"
#include "startup/block_reader.h"
#include "uninstall/log.h"

struct VersionInfo {  // DLLVERSIONINFO, and with the last two fields DLLVERSIONINFO2
  DWORD size, major, minor, build, platform, flags;
  ULONGLONG version;
};
typedef HRESULT(CALLBACK* DllGetVersionFn)(VersionInfo*);

// A 32- or 64-bit Windows program or library: "MZ", and "PE\0\0" where the DOS
// header points.  (The system's own binary-type query does not answer for
// libraries everywhere, so the header is read here.)
static BOOL IsWindowsBinary(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BYTE header[64];
  DWORD read, signature = 0;
  BOOL binary = ReadFile(file, header, 64, &read, NULL) && read == 64 && header[0] == 'M' &&
                header[1] == 'Z' &&
                SetFilePointer(file, image::Get32(header + 60), NULL, FILE_BEGIN) !=
                    INVALID_SET_FILE_POINTER &&
                ReadFile(file, &signature, 4, &read, NULL) && signature == 0x4550;
  CloseHandle(file);
  return binary;
}

BOOL ReadFileVersion(const char* path, DWORD* versionMS, DWORD* versionLS) {
  *versionMS = *versionLS = 0;
  int length = lstrlenA(path);
  const BOOL binary = IsWindowsBinary(path);
  if (binary && length >= 4 && !lstrcmpA(path + length - 4, ".dll")) {
    if (HMODULE module = LoadLibraryA(path)) {
      BOOL found = FALSE;
      if (DllGetVersionFn get = (DllGetVersionFn)GetProcAddress(module, "DllGetVersion")) {
        VersionInfo info;
        ZeroBytes(&info, sizeof info);
        info.size = 32;
        if (!get(&info)) {
          *versionMS = (DWORD)(info.version >> 32);
          *versionLS = (DWORD)info.version;
          found = TRUE;
        } else {
          info.size = 20;
          if (!get(&info)) {
            *versionMS = (info.major & 0xFFFF) << 16 | (info.minor & 0xFFFF);
            *versionLS = (info.build & 0xFFFF) << 16;
            found = TRUE;
          }
        }
      }
      FreeLibrary(module);
      if (found) return TRUE;
    }
  }
  if (!binary) return FALSE;
  DWORD handle, size = GetFileVersionInfoSizeA(path, &handle);
  BYTE* block = size ? (BYTE*)GlobalAlloc(GPTR, size + 1) : NULL;
  BOOL found = FALSE;
  VS_FIXEDFILEINFO* fixed;
  UINT fixedSize;
  if (block && GetFileVersionInfoA(path, 0, size, block) &&
      VerQueryValueA(block, "\\", (void**)&fixed, &fixedSize) && fixedSize >= sizeof *fixed &&
      fixed->dwSignature == 0xFEEF04BD) {
    *versionMS = fixed->dwFileVersionMS;
    *versionLS = fixed->dwFileVersionLS;
    found = TRUE;
  }
  FreeText(block);
  return found;
}

void CreateDirectoryChain(char* path, HANDLE log, BOOL logging, BOOL guard) {
  if (!IsFullPath(path)) return;
  for (char* at = path + 2;; at++) {
    if (!*at) {
      // The last directory is always logged; its removal at uninstall only
      // happens when it is empty by then.
      CreateDirectoryA(path, NULL);
      if (logging) WriteLogEntry(log, "a", path, guard);
      return;
    }
    if (*at == '\\') {
      *at = 0;
      if (CreateDirectoryA(path, NULL) && logging) WriteLogEntry(log, "a", path, FALSE);
      *at = '\\';
      if (!at[1]) return;  // a path ending in a backslash has no last directory of its own
    }
  }
}

// -1, 0 or 1 as the entry's version compares with the existing file's; in the
// "if not older" mode only the most significant words count.
static int CompareVersions(DWORD mode, DWORD entryMS, DWORD entryLS, DWORD fileMS, DWORD fileLS) {
  if (entryMS != fileMS) return entryMS > fileMS ? 1 : -1;
  if (mode == kOverwriteIfNotOlder || entryLS == fileLS) return 0;
  return entryLS > fileLS ? 1 : -1;
}

// Whether a comparison result passes the overwrite mode's test.
static BOOL Passes(DWORD mode, int comparison) {
  return mode == kOverwriteIfNewer ? comparison > 0
         : mode == kOverwriteIfOlder ? comparison < 0
                                     : comparison >= 0;
}

// Whether the entry may be written over what lies at path.
static BOOL MayWrite(const char* path, DWORD overwrite, DWORD compare, const BYTE* fields) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return TRUE;
  FindClose(search);
  // Modes past the known ones keep what exists, as the safest reading.
  if (overwrite >= kOverwriteNever) return FALSE;
  BOOL time = Passes(overwrite, CompareFileTime((const FILETIME*)(fields + 20), &found.ftLastWriteTime));
  DWORD ms, ls;
  BOOL has = ReadFileVersion(path, &ms, &ls);
  BOOL version = !has || Passes(overwrite, CompareVersions(overwrite, image::Get32(fields + 36),
                                                           image::Get32(fields + 40), ms, ls));
  return compare == 0 ? time : compare == 1 ? version : compare == 2 ? time && version : TRUE;
}

// Why path could not be written, with the system's own words for the error; TRUE
// when the user asks to try again.  The box belongs to the window of the bar.
static BOOL AskToRetry(const char* path, DWORD error, HWND bar) {
  char* reason = NULL;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 NULL, error, 0, (char*)&reason, 0, NULL);
  char text[kFormatLimit + 1];
  wsprintfA(text, "%s\n\n%s", path, reason ? reason : "");
  LocalFree(reason);
  return MessageBoxA(bar ? GetAncestor(bar, GA_ROOT) : NULL, text, "Vorlandexis",
                     MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

static BYTE Piece[65536];  // what is inflated goes to the file through this

// Writes one file entry.  Hidden, system and read-only files make way as any
// other.  A file that cannot be written whole is never passed over in silence:
// the user is asked to try again or to stop; FALSE when the installation stops.
static BOOL WriteEntryFile(const char* path, const BYTE* fields, const BYTE* data, DWORD stored,
                           BYTE flags, HANDLE log, HWND bar, DWORD total) {
  for (BOOL logged = FALSE;;) {
    const DWORD found = GetFileAttributesA(path);
    if (found != INVALID_FILE_ATTRIBUTES && !(found & FILE_ATTRIBUTE_DIRECTORY))
      SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                              CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    DWORD error = 0;
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      if (found != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path, found);
    } else {
      // Logged before anything is written, and once, however often it is tried.
      if (!logged) logged = WriteLogEntry(log, "b", path, FALSE) | TRUE;
      DWORD written = 0;
      SetLastError(ERROR_INVALID_DATA);  // for a stream that does not end properly
      if (flags & kEntryCompressed
              ? CompressedBlockReader(data, (int)stored, Piece, sizeof Piece, bar, total, file) ==
                    (DWORD)-1
              : !WriteFile(file, data, stored, &written, NULL) || written != stored)
        error = GetLastError();
      SetFileTime(file, (const FILETIME*)(fields + 4), (const FILETIME*)(fields + 12),
                  (const FILETIME*)(fields + 20));
      CloseHandle(file);
      SetFileAttributesA(path, image::Get32(fields));
    }
    if (!error) return TRUE;
    if (PausePoint() || !AskToRetry(path, error, bar)) return FALSE;
  }
}

// A name that stays inside its folder: not empty, no separator, drive colon or
// parent reference.
static BOOL IsPlainName(const char* name) {
  if (!*name || !lstrcmpA(name, ".") || !lstrcmpA(name, "..")) return FALSE;
  for (const char* p = name; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') return FALSE;
  return TRUE;
}

// The end of the NUL-ended text at at, if it ends before limit; else NULL.
static const BYTE* TextEnd(const BYTE* at, const BYTE* limit) {
  while (at < limit && *at) at++;
  return at < limit ? at + 1 : NULL;
}

BOOL ExtractFileGroups(const BYTE* payload, DWORD first, DWORD end, HANDLE log, HWND bar,
                       HWND status) {
  StringList slots = {};
  slots.Create(5);
  BOOL cancelled = FALSE;
  const DWORD total = end > first ? end - first : 0;
  for (DWORD group = first; !cancelled && group < end;) {
    // A group must lie wholly before the next one, which must lie further on
    // inside the area.
    const BYTE* at = payload + group;
    if (end - group < kGroupHeaderSize) break;
    const DWORD next = image::Get32(at);
    const BYTE* limit = payload + next;
    const BYTE* entry;
    if (next <= group || next > end || !(entry = TextEnd(at + kGroupHeaderSize, limit))) break;
    if ((cancelled = PausePoint())) break;
    const DWORD overwrite = image::Get32(at + 4);
    const DWORD compare = image::Get32(at + 8);
    char* tokens = ExpandFolderTokens((const char*)at + kGroupHeaderSize);
    char* destination = tokens ? ExpandVariables(tokens) : NULL;
    FreeText(tokens);
    if (!destination) break;
    slots.Append(destination);
    CreateDirectoryChain(destination, log, TRUE, TRUE);
    FreeText(destination);
    // Slots 0 .. levels - 1 hold declared directories; an entry deeper than that
    // names none.
    DWORD levels = 1;
    while (entry < limit) {
      if ((cancelled = PausePoint())) break;
      const BYTE* name = entry;
      const BYTE* fields = TextEnd(name, limit);
      if (!fields || limit - fields < 5) break;
      const DWORD depth = image::Get32(fields);
      const BYTE flags = fields[4];
      fields += 5;
      const BYTE* data = fields + kFileFieldsSize;
      DWORD stored = 0;
      if (flags & kEntryIsFile) {
        if (limit - fields < kFileFieldsSize) break;
        stored = image::Get32(fields + 44);
        if ((DWORD)(limit - data) < stored) break;
        entry = data + stored;
      } else {
        entry = fields;
      }
      if (bar)
        SendMessageA(bar, PBM_SETPOS, Percent(name - payload - first, total), 0);
      const BOOL plain = IsPlainName((const char*)name) && depth < levels;
      if (!plain) {
        // Whatever would have gone into a refused directory is refused with it.
        if (!(flags & kEntryIsFile) && depth < levels) levels = depth + 1;
        continue;
      }
      char* path = PathFromSlots(&slots, depth, (const char*)name);
      if (!path) continue;
      if (status) SetWindowTextA(status, path);
      if (flags & kEntryIsFile) {
        if (!overwrite || MayWrite(path, overwrite, compare, fields))
          cancelled = !WriteEntryFile(path, fields, data, stored, flags, log, bar, total);
      } else {
        CreateDirectoryA(path, NULL);
        WriteLogEntry(log, "a", path, FALSE);
        slots.Set(depth + 1, (const char*)name);
        levels = depth + 2;
      }
      FreeText(path);
      if (cancelled) break;
    }
    slots.Clear();
    group = next;
  }
  if (!cancelled && bar) SendMessageA(bar, PBM_SETPOS, 100, 0);
  slots.Destroy();
  return !cancelled;
}
