// Undoing the entries of a log, newest first, on the uninstall page or silently.
#include "uninstall/replay.h"

#include <commctrl.h>
#include <shlobj.h>

#include "base/registry.h"
#include "base/run_log.h"
#include "base/string_list.h"
#include "base/text.h"
#include "base/variables.h"
#include "base/programs.h"
#include "base/process.h"
#include "script/languages.h"
#include "uninstall/journal.h"
#include "uninstall/self_delete.h"

static const char* const StatusTexts[] = {"Deleting registry values...", "Running programs...",
                                          "Deleting registry keys...", "Calling dll functions...",
                                          "Deleting registry keys...", NULL, "Restoring registry values..."};

// Set while a cancelled or failed installation is undone: what cannot go then
// stays, rather than going at the next restart.
BOOL RollingBack;

// Clears a read-only attribute and leaves the others; the attributes found.
static DWORD MakeWritable(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  return attributes;
}

// What had to be left for the next restart, a line each as far as they fit (so
// that the folders they keep go then too); the last thing the system would not
// take even then.
static char Later[kFormatLimit / 2];
static const char* Kept;

// What cannot go now is removed when the machine restarts (a folder only if it is
// empty by then).
static void RemoveAtRestart(const char* path) {
  if (!MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    Kept = path;
    return;
  }
  const int length = lstrlenA(Later);
  if (length + lstrlenA(path) + 6 < (int)sizeof Later) {
    Later[length] = '\n';
    lstrcpyA(Later + length + 1, path);
  } else if (!FindText(Later, "\n...", -1)) {
    lstrcpyA(Later + length, "\n...");
  }
}

// Most files simply go, at one call.  One that is read-only goes once it is made
// writable; one that is in use may become free: the delete is tried again every
// 50 ms for up to 4 s, and then left for the restart.  What is not a file (gone, a
// folder, a pattern) is left at once, since no attempt could ever delete it.
static void DeleteLoggedFile(const char* path) {
  if (DeleteFileA(path) || MakeWritable(path) & FILE_ATTRIBUTE_DIRECTORY) return;  // INVALID_FILE_ATTRIBUTES too
  const DWORD start = GetTickCount();
  while (PathExists(path) && !DeleteFileA(path)) {
    if (GetTickCount() - start > 4000) return RollingBack ? (void)0 : RemoveAtRestart(path);
    Sleep(50);
  }
}

// Whether the file lies inside the folder, at any depth.
static BOOL Holds(const char* folder, const char* file) {
  const int length = lstrlenA(folder);
  char* head = DupString(file);
  const BOOL holds = head && lstrlenA(head) > length && head[length] == '\\' &&
                     (head[length] = 0, !lstrcmpiA(head, folder));
  FreeText(head);
  return holds;
}

static HKEY FieldRoot() { return RegistryRootByNumber(ParseInteger(Fields.Get(0))); }

// The product's key in the list of installed programs, while a removal's first
// walk puts off what touches it (its values, the key and the keys above it): the
// product stays listed unless everything else went.  Empty otherwise.
static char Registration[kFormatLimit + 1];

// Undoes one entry of a known kind (its letter's place from "a"): its letter, a
// comma, then the path (the whole rest, which may hold commas) or the
// comma-separated fields.
static void UndoEntry(char* line, unsigned kind) {
  char* path = line + 2;
  // The programs and functions of a removal are not run by a rollback: the
  // installation they belong to never stood, and the version it replaced stays.
  if (RollingBack && (kind == 3 || kind == 5)) return;
  // Folders, files and files kept aside are named by their full paths (the whole
  // rest of the line, which may hold commas); the others by comma-separated fields.
  const BOOL paths = (1 << kind) & 0x83;
  if (!paths) {
    SplitFields(path);
    // Put off for the second walk: its letter becomes a capital.
    const char* key = Fields.Get(1);
    if (*Registration && (Holds(key, Registration) || !lstrcmpiA(key, Registration))) {
      *line &= ~0x20;
      return;
    }
  }
  // Only a full path is acted on: a relative one would name something in the
  // folder the replay runs in, which the installation never made.
  if (paths) {
    if (!IsFullPath(path)) return;
    FileRedirection(FALSE);
  }
  switch (kind) {
    case 0:
      MakeWritable(path);
      if (RemoveDirectoryA(path) || !PathExists(path)) break;
      // A folder that holds this very program goes after it, by the batch that
      // removes it.
      if (Holds(path, OwnPath)) AddHoldingFolder(path);
      if (*Later) RemoveAtRestart(path);
      break;
    case 1:
      // This very program is removed by its batch, once it has ended.
      if (lstrcmpiA(path, OwnPath)) DeleteLoggedFile(path);
      break;
    case 2:
      // The key goes by its own entry, when the installation made it.
      DeleteRegistryValue(FieldRoot(), Fields.Get(1), Fields.Get(2), FALSE);
      break;
    case 3:
      RunProgram(Fields.Get(0), Fields.Get(1), Fields.Get(2), FlagField(3), 0, NULL, NULL);
      break;
    case 4:
      DeleteRegistryKey(FieldRoot(), Fields.Get(1), TRUE);
      break;
    case 5:
      CallLibraryFunction(Fields.Get(0), Fields.Get(1), Fields.Get(2), Fields.Get(3), 0, NULL, NULL);
      break;
    case 6:  // a key the installation made, which goes only when nothing is in it
      DeleteRegistryValue(FieldRoot(), Fields.Get(1), NULL, TRUE);
      break;
    case 7: {  // a file moved aside, put back under its own name; only a rollback
               // finds it, since what was kept goes when the installation stands
      char* mark = RollingBack ? FindText(path, kKeptMark, -1) : NULL;
      char* original = mark ? DupString(path) : NULL;
      if (original) {
        original[mark - path] = 0;
        // Its folder may have gone with the old version's other files.
        if (char* folder = DirectoryPart(original)) {
          CreateDirectoryChain(folder, NULL, FALSE, FALSE);
          FreeText(folder);
        }
        MoveFileA(path, original);
      }
      FreeText(original);
      break;
    }
    default: {  // a value replaced, put back while it holds what the installation wrote
      DWORD type, size;
      const HKEY root = FieldRoot();
      BYTE* now = ReadRegistryValue(root, Fields.Get(1), Fields.Get(2), &type, &size);
      const char* hex = Fields.Get(5);
      BYTE* old = now && adler32(1, now, size) == (DWORD)ParseInteger(Fields.Get(4))
                      ? (BYTE*)NewText(lstrlenA(hex) / 2 + 1)
                      : NULL;
      if (old)
        WriteRegistryValue(root, Fields.Get(1), Fields.Get(2), ParseInteger(Fields.Get(3)), old, DecodeHex(hex, old));
      FreeText(old);
      FreeText(now);
    }
  }
  // A file is said to be removed once it is gone.
  if (kind != 1 || !PathExists(path)) Note("Removing %s: %s", EntryNouns[kind], path);
  FileRedirection(TRUE);
}

void StandInTempFolder() {
  SetCurrentDirectoryA(TempDirectory);
  SetCurrentDirectoryA("..");
}

// Undoes the entries from the last to the first, with the bar and the status line
// when they are given.  The second walk takes only the entries the first put off.
static void Walk(HWND bar, HWND status, BOOL second) {
  char* const entries = EntriesStart;
  DWORD count = 0, progress = 0;
  for (const char* c = entries; *c; c++) count += *c == '\n';
  // Text after the last line feed is not an entry.  Each step looks only at what
  // lies before the line just done, so the walk always ends.
  for (char* end = FindLastChar(entries, '\n', lstrlenA(entries)); end;) {
    progress += 100;
    if (bar && count <= 300) Sleep(300 / count);
    *end = 0;
    char* before = FindLastChar(entries, '\n', end - entries);
    char* line = before ? before + 1 : entries;
    if (second) *line = *line < 'a' ? *line | 0x20 : 0;
    // Entries of a kind this program does not know are passed over.
    const unsigned kind = (unsigned char)line[0] - 'a';
    const BOOL known = line[0] && line[1] && kind < 9;
    if (!second) ShowProgress(bar, progress / count, status, !known ? NULL : kind < 2 ? line + 2 : StatusTexts[kind - 2]);
    if (known) UndoEntry(line, kind);
    end = before;
  }
}

DWORD WINAPI LogReplay(void* dialog) {
  HWND bar = GetDlgItem((HWND)dialog, 1023), status = GetDlgItem((HWND)dialog, 1004);
  StandInTempFolder();
  Kept = NULL;
  *Later = 0;
  MakeWritable(LogPath);
  DeleteFileA(LogPath);
  *Registration = 0;
  if (LogProductKey && !RollingBack) wsprintfA(Registration, "%s%s", UninstallKey, LogProductKey);
  const int length = lstrlenA(EntriesStart);
  Walk(bar, status, FALSE);
  // What the first walk put off goes when nothing stays for good, its lines whole
  // again (the last thing kept is named by its line).
  *Registration = 0;
  if (!Kept) {
    for (int i = 0; i < length; i++)
      if (!EntriesStart[i]) EntriesStart[i] = '\n';
    Walk(NULL, NULL, TRUE);
  }
  ShowWaitingProgress(bar, status);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, NULL, NULL);
  // What stays for good, or until the restart, is named in a box over the page,
  // which then ends.
  char text[kFormatLimit + 1];
  wsprintfA(text, Kept ? "Could not remove %s" : "These are removed when the computer restarts, which finishes the removal:\n%s",
            Kept ? Kept : Later);
  const DWORD code = Kept ? kExitFailed : *Later ? kExitRestartNeeded : kExitSuccess;
  if (Kept || *Later) {
    if (dialog)
      Box((HWND)dialog, text, "TALVORN Uninstaller", MB_ICONEXCLAMATION, IDOK);
    else
      Note("%s", text);
  }
  if (dialog) EndDialog((HWND)dialog, code);
  return code;
}

