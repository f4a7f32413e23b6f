// The install worker's thread, the log it leaves, and the rollback of a cancelled
// installation.
#include "install/worker.h"

#include "base/registry.h"
#include "base/run_log.h"
#include "base/text.h"
#include "base/variables.h"
#include "format/image.h"
#include "image/templates.h"
#include "install/entries.h"
#include "install/extract.h"
#include "image/image.h"
#include "install/files.h"
#include "install/pause.h"
#include "script/script.h"
#include "base/process.h"
#include "uninstall/journal.h"
#include "uninstall/replay.h"

char* InstalledUninstallerPath;
BOOL InstallCompleted;
char* KeptLogPath;
DWORD OwnFrom, OwnTo;

// The uninstaller: the one the image holds, made and signed when it was built,
// or else the program without its payload, marked as having none, with the
// uninstaller's icon in place of the setup's and without the setup's signature
// fields.  Either is at most 64 KiB and goes through the image window.  TRUE when
// it was written whole and the one the image holds passes its own check;
// otherwise what was written is removed, and the last error says why.
static BOOL WriteUninstallerImage(const char* path) {
  const DWORD stored = PayloadInfo.firstGroupOffset - image::kPayloadHeaderSize;
  const DWORD size = stored ? stored : ImageInfo.payloadOffset;
  BYTE* image = ImageWindow;
  SetLastError(ERROR_INVALID_DATA);
  if (size < 64 || size > kImageWindowSize ||
      ReadImageAt(stored ? ImageInfo.payloadOffset + image::kPayloadHeaderSize : 0, image, size) != size)
    return FALSE;
  if (!stored) {
    image::Put16(image + image::kPayloadOffsetAt, 0);
    image::PrepareImageCheck(image, size, size);
    // Where the setup's own icon image lies, as its build noted it.
    const DWORD icon = image::Get32(image + image::kIconImageAt);
    DWORD iconSize;
    const BYTE* icons = PackedItem(101, &iconSize);
    if (icon >= 64 && icon <= size - image::kIconImageSize && icons && iconSize == image::kIconImageSize)
      CopyBytes(image + icon, icons, image::kIconImageSize);
  }
  HANDLE file = CreateFileToWrite(path, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BOOL whole = WriteWhole(file, image, size);
  DWORD error = GetLastError();
  if (whole && stored && !CheckImage(file)) {
    whole = FALSE;
    error = ERROR_INVALID_DATA;
  }
  ErrorCode = kNoError;
  CloseHandle(file);
  if (!whole) DeleteFileA(path);
  SetLastError(error);
  return whole;
}

// Logs the uninstall-time programs ("d") and library calls ("f"), expanded now.
static void LogUninstallLines() {
  static StringList* const lists[] = {&UninstallPrograms, &UninstallLibraryCalls};
  for (int i = 0; i < 2; i++)
    for (int line = 0; line < lists[i]->Count(); line++)
      if (char* text = ExpandVariables(lists[i]->Get(line))) {
        WriteLogEntry(LogHandle, i ? "f" : "d", text, FALSE);
        FreeText(text);
      }
}

// Asks again and again to write what write makes of path, until it is written or
// the user stops; FALSE when the installation stops.
static BOOL WriteOrStop(BOOL (*write)(const char*, const char*), const char* from, const char* path, HWND bar) {
  while (!write(from, path))
    if (AskToRetry(path, GetLastError(), bar) != IDRETRY) return FALSE;
  return TRUE;
}

static BOOL WriteUninstaller(const char*, const char* path) { return WriteUninstallerImage(path); }

// Moves the log into place; a move that fails part of the way leaves nothing there.
static BOOL MoveLog(const char* from, const char* path) {
  DeleteFileA(path);  // what an earlier installation into the same folder left makes way
  if (MoveFileA(from, path)) return TRUE;
  const DWORD error = GetLastError();
  DeleteFileA(path);
  SetLastError(error);
  return FALSE;
}

// Where each line of a text starts, for lookups: open addressing over a table of
// a power of two slots, at least twice as many as the lines.
static const char** Lines;
static DWORD LineMask;

static DWORD LineHash(const char* line) {
  DWORD hash = 0;
  for (; *line && *line != '\n'; line++) hash = hash * 31 + (BYTE)*line;
  return hash;
}

// The slot of line (ended by a line feed or NUL): the one that holds it, or the
// empty one where it would go.
static const char** LineSlot(const char* line) {
  for (DWORD at = LineHash(line);; at++) {
    const char** slot = Lines + (at & LineMask);
    const char *a = *slot, *b = line;
    if (!a) return slot;
    while (*a == *b && *a && *a != '\n') a++, b++;
    if ((!*a || *a == '\n') && (!*b || *b == '\n')) return slot;
  }
}

static BOOL Holds(const char* line) { return *LineSlot(line) != NULL; }

// Indexes the lines of text, each where it first comes; FALSE, with no index,
// when there is no text or no room.
static BOOL IndexLines(const char* text) {
  FreeTextAt((char**)&Lines);
  DWORD lines = 0;
  for (const char* c = text; c && *c; c++) lines += *c == '\n';
  for (LineMask = 1; LineMask < 2 * lines + 1; LineMask <<= 1) {}
  if (!text || !(Lines = (const char**)GlobalAlloc(GPTR, LineMask-- * sizeof *Lines))) return FALSE;
  for (const char *line = text, *end; (end = FindChar(line, '\n', -1)); line = end + 1) {
    const char** slot = LineSlot(line);
    if (!*slot) *slot = line;
  }
  return TRUE;
}

// Writes into the log, whole, each entry line of text (a log) that take accepts.
static void CarryLines(char* text, BOOL (*take)(char* line)) {
  int count = 0;
  for (char *line = text, *end; text && (end = FindChar(line, '\n', -1)); line = end + 1)
    if (++count > 3 && line[1] == ',' && take(line)) {
      const char next = end[1];
      end[1] = 0;
      WriteLogText(LogHandle, line);
      end[1] = next;
    }
}

// What the new log takes over at its start, before its own entries: of the kinds
// in CarriedKinds, each entry once (a log that took over another holds some twice).
static const char* CarriedKinds;
static BOOL FirstOfItsKind(char* line) { return FindChar(CarriedKinds, *line, -1) && *LineSlot(line) == line; }

static void CarryOldEntries(const char* oldLog, BOOL clearing) {
  char* old = ReadWholeFile(oldLog);
  CarriedKinds = clearing ? "acegi" : "abcegi";
  if (IndexLines(old)) CarryLines(old, FirstOfItsKind);
  FreeTextAt((char**)&Lines);
  FreeText(old);
}

// What it takes over after them: the old version's programs to run and functions
// to call at removal that this installation does not have, and its files that
// could not be cleared.
static BOOL AfterOwn(char* line) {
  if (*line == 'B') return *line = 'b';
  return (*line == 'd' || *line == 'f') && !Holds(line);
}

// Once everything else is done: with clearing, the old version's files that this
// installation, whose log is at ownLog, neither wrote nor kept are kept aside,
// newest first, and their folders go once empty.  The old log (and, moved
// elsewhere, the old uninstaller with the old files) is kept aside as well.
static void TakeOverOldLog(const char* ownLog, const char* oldLog, const char* finalLog, BOOL clearing) {
  FlushLog();
  char* own = ReadWholeFile(ownLog);
  char* old = ReadWholeFile(oldLog);
  // This installation's own entries, after those it took over.
  const BOOL indexed = own && (DWORD)lstrlenA(own) >= OwnFrom && IndexLines(own + OwnFrom);
  MoveAside(finalLog, LogHandle);
  MoveAside(oldLog, LogHandle);
  for (char* end = old && indexed && clearing ? FindLastChar(old, '\n', lstrlenA(old)) : NULL; end;) {
    *end = 0;
    char* before = FindLastChar(old, '\n', end - old);
    char* line = before ? before + 1 : old;
    const char letter = line[0];
    // Neither written nor kept ("j") by this installation.
    if ((letter == 'a' || letter == 'b') && line[1] == ',' && !Holds(line) && (line[0] = 'j', !Holds(line))) {
      const char* path = line + 2;
      line[0] = letter;
      // A folder's entry was carried: one that stays is still the product's.  What
      // was kept aside in it goes when the installation stands, and it after that.
      if (letter == 'a') {
        if (!RemoveDirectoryA(path)) Emptied.Append(path);
      }
      else if (!MoveAside(path, LogHandle) && PathExists(path))
        line[0] = 'B';  // stays, and stays the product's
    }
    if (line[0] == 'j') line[0] = letter;
    *end = '\n';
    end = before;
  }
  OwnTo = LogWritten;
  if (indexed) CarryLines(old, AfterOwn);
  FreeTextAt((char**)&Lines);
  FreeText(own);
  FreeText(old);
}

BOOL FolderTaken(const char* folder, HWND window) {
  char text[kFormatLimit + 1];
  if (FolderTooLong(folder)) {
    wsprintfA(text, "The folder %s is too long for the files of %s. Choose a shorter one.", folder,
              ProductDisplayName);
    WorkerBox(text, MB_ICONERROR, IDOK, window);
    return TRUE;
  }
  // Reading the log there changes nothing of this run.
  const int style = StyleOffset;
  const REGSAM view = RegistryView;
  char* path = JoinPath(folder, "uninstall.log");
  const BOOL taken = path && LoadUninstallLog(path) && LogProductKey &&
                     lstrcmpiA(LogProductKey, ProductKeyName ? ProductKeyName : "");
  StyleOffset = style;
  RegistryView = view;
  if (taken) {
    wsprintfA(text, "The folder %s holds another product, %s. Choose another folder.", folder, UninstallerName);
    WorkerBox(text, MB_ICONERROR, IDOK, window);
  }
  FreeTextAt(&LogText);
  FreeText(path);
  return taken;
}

DWORD WINAPI InstallWorker(void* page) {
  HWND bar = GetDlgItem((HWND)page, 1023), status = GetDlgItem((HWND)page, 1005);
  // An image whose payload cannot be read installs nothing, and says nothing is done.
  BOOL cancelled = TRUE;
  // A name of this run's own in the temporary folder: another installation in the
  // same session may be writing its log there at the same time.
  char name[32];
  wsprintfA(name, "uninstall-%lx.log", GetCurrentProcessId());
  char* logPath = JoinPath(TempDirectory, name);
  const char* installPath = LookupVariable("%INSTALLPATH%");
  if (!installPath) installPath = "";
  // Only an installation folder given in full can hold the uninstaller.
  const BOOL uninstaller = UninstallerOption && IsFullPath(installPath);
  Note("Installing into %s", installPath);
  LogHandle = CreateUninstallLog(logPath, ProductDisplayName, StyleOffset);
  OwnFrom = OwnTo = 0;
  FreeTextAt(&InstalledUninstallerPath);
  InstalledUninstallerPath = JoinPath(installPath, "uninstall.exe");
  char* finalLog = JoinPath(installPath, "uninstall.log");
  // The installed version's log, in the folder it lies in.  Its entries are this
  // installation's too; installed elsewhere, or when the image asks for it, what of
  // it this one does not make again goes once everything else is done.
  char* oldLog = InstalledFolder ? JoinPath(InstalledFolder, "uninstall.log") : DupString(finalLog);
  const BOOL clearing = (oldLog && finalLog && lstrcmpiA(oldLog, finalLog)) || UpgradeOptions & script::kRemoveOldFiles;
  BYTE header[image::kPayloadHeaderSize];
  // Start-up checked that the payload header and the script lie inside the file.
  if (!FolderTaken(installPath, bar) && ReadImageAt(ImageInfo.payloadOffset, header, sizeof header) == sizeof header) {
    if (uninstaller) {
      CarryOldEntries(oldLog, clearing);
      LogRegistration(LogHandle);
    }
    OwnFrom = LogWritten;
    // Kept for the uninstaller, which the image may hold before the groups.
    const image::PayloadHeader groups = PayloadInfo = image::ParsePayloadHeader(header);
    // The files go where the product belongs, the system folder included; the
    // shortcuts that follow need the system's libraries.
    FileRedirection(FALSE);
    cancelled = !ExtractFileGroups(groups.firstGroupOffset, groups.scriptOffset, LogHandle, bar, status);
    if (!cancelled) {
      // The uninstaller is written whole into the installation folder (made when no
      // file went there) before anything names it; the old one is kept aside.
      if (uninstaller) {
        if (!PathExists(installPath))
          if (char* folder = DupString(installPath)) {
            CreateDirectoryChain(folder, LogHandle, TRUE, TRUE);
            FreeText(folder);
          }
        MoveAside(InstalledUninstallerPath, LogHandle);
        WriteLogEntry(LogHandle, "b", InstalledUninstallerPath, FALSE);
        cancelled = !WriteOrStop(WriteUninstaller, NULL, InstalledUninstallerPath, bar);
      }
      FileRedirection(TRUE);
      cancelled = cancelled || !MakeShortcuts(LogHandle) || !WriteRegistryValues(LogHandle);
      if (!cancelled && uninstaller) RegisterUninstaller(LogHandle);
      cancelled = cancelled || !WriteIniEntries(LogHandle) || !RegisterFileTypes(LogHandle);
    }
    if (!cancelled) {
      LogUninstallLines();
      if (uninstaller) TakeOverOldLog(logPath, oldLog, finalLog, clearing);
    }
  }

  CloseUninstallLog(&LogHandle);
  // A completed installation keeps its log beside its uninstaller, whole, or stops.
  // Otherwise the log stays in the temporary folder for the interface, and nothing
  // of a cancelled installation goes into the installation folder: a cancel that
  // the user confirms after this point still rolls back from it, and a completed
  // installation removes it when the frame takes this worker's Next.
  FreeTextAt(&KeptLogPath);
  BOOL moved = FALSE;
  if (!cancelled && uninstaller) cancelled = !(moved = WriteOrStop(MoveLog, logPath, finalLog, bar));
  if (!moved) {
    KeptLogPath = logPath;
    logPath = NULL;
  }
  InstallCompleted = !cancelled;
  // A cancel the interface asked for is waited for there; one that the user chose
  // when a file could not be written is told to the frame, which undoes the rest.
  if (!cancelled)
    SendMessageA(GetParent((HWND)page), WM_COMMAND, 1011, 0);
  else if (!CancelRequested)
    PostMessageA(GetParent((HWND)page), WM_COMMAND, IDABORT, 0);
  FreeText(oldLog);
  FreeText(finalLog);
  FreeText(logPath);
  return 0;
}

void RollBackInstallation() {
  const char* installPath = LookupVariable("%INSTALLPATH%");
  FreeTextAt(&LogPath);
  LogPath = KeptLogPath ? KeptLogPath : JoinPath(installPath ? installPath : "", "uninstall.log");
  KeptLogPath = NULL;
  if (LogPath && LoadUninstallLog(LogPath)) {
    Note("Rolling back");
    // Only what this run did is undone: not what it took over from the installed
    // version, before and after its own entries.
    const DWORD length = EntriesStart - LogText + lstrlenA(EntriesStart);
    if (OwnTo && OwnTo < length) LogText[OwnTo] = 0;
    if (OwnFrom) EntriesStart = LogText + (OwnFrom < length ? OwnFrom : length);
    RollingBack = TRUE;
    // The replay may run programs that send to every window: this thread's are
    // served while it waits.
    if (HANDLE thread = CreateThread(NULL, 0, LogReplay, NULL, 0, NULL)) {
      WaitForWorker(thread);
      CloseHandle(thread);
    }
    RollingBack = FALSE;
  }
  Emptied.Clear();
  EndRestartSession();
}

void InstallationStands() {
  if (KeptLogPath) DeleteFileA(KeptLogPath);
  FreeTextAt(&KeptLogPath);
  for (int i = 0; i < Backups.Count(); i++) {
    SetFileAttributesA(Backups.Get(i), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(Backups.Get(i));
  }
  for (int i = 0; i < Emptied.Count(); i++) RemoveDirectoryA(Emptied.Get(i));
  Backups.Clear();
  Emptied.Clear();
  EndRestartSession();
}
