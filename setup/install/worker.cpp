#include "install/worker.h"

#include "base/text.h"
#include "base/variables.h"
#include "format/image.h"
#include "install/entries.h"
#include "install/extract.h"
#include "startup/image.h"
#include "startup/script.h"
#include "startup/startup.h"
#include "uninstall/log.h"
#include "wizard/pages.h"

char* InstalledUninstallerPath;
BOOL InstallCompleted;
char* CancelledLogPath;

enum { kIconImageSize = 744 };

// A flag rather than a message to the worker: a message posted before the
// worker's queue exists would be lost.
volatile BOOL CancelRequested;

BOOL PausePoint() {
  WaitForSingleObject(PauseEvent, INFINITE);
  return CancelRequested;
}

void WaitForWorker(HANDLE thread) {
  MSG message;
  // Only a sent message keeps the wait going: the end of the thread and a wait that
  // fails (a handle no longer valid) both end it.
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1)
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);  // handles the sent messages
}

// The data of the resource directory entry with the given id (the first entry
// when id is 0), relative to the resource section; 0 when there is none.  Every
// read is checked against the file's size.
static DWORD ResourceEntry(const BYTE* image, DWORD size, DWORD root, DWORD directory, DWORD id) {
  DWORD at = root + directory;
  if (at < root || at > size || size - at < 16) return 0;
  DWORD count = image::Get16(image + at + 12) + image::Get16(image + at + 14);
  for (DWORD i = 0; i < count; i++) {
    DWORD entry = at + 16 + 8 * i;
    if (entry > size - 8) return 0;
    if (!id || image::Get32(image + entry) == id) return image::Get32(image + entry + 4);
  }
  return 0;
}

DWORD IconImageOffset(const BYTE* image, DWORD size) {
  if (size < 64) return 0;
  const DWORD nt = image::Get32(image + 60);
  if (nt > size || size - nt < 24 + 96 + 24 || image::Get32(image + nt) != 0x4550 ||
      image::Get16(image + nt + 24) != 0x10B)
    return 0;
  const DWORD sections = nt + 24 + image::Get16(image + nt + 20);
  const DWORD count = image::Get16(image + nt + 6);
  // Maps an address of the loaded program to its place in the file.
  auto offsetOf = [&](DWORD address) -> DWORD {
    for (DWORD i = 0; i < count; i++) {
      DWORD header = sections + 40 * i;
      if (header < sections || header > size || size - header < 40) return 0;
      DWORD start = image::Get32(image + header + 12), length = image::Get32(image + header + 16);
      if (address - start < length) return image::Get32(image + header + 20) + (address - start);
    }
    return 0;
  };
  const DWORD root = offsetOf(image::Get32(image + nt + 24 + 96 + 16));
  if (!root) return 0;
  // Type RT_ICON, name 1, any language: each step down is a subdirectory.
  DWORD names = ResourceEntry(image, size, root, 0, 3);
  DWORD languages = names & 0x80000000 ? ResourceEntry(image, size, root, names & 0x7FFFFFFF, 1) : 0;
  DWORD data = languages & 0x80000000 ? ResourceEntry(image, size, root, languages & 0x7FFFFFFF, 0) : 0;
  const DWORD entry = root + data;
  if (!data || data & 0x80000000 || entry < root || entry > size || size - entry < 8) return 0;
  DWORD offset = offsetOf(image::Get32(image + entry));
  return image::Get32(image + entry + 4) == kIconImageSize && offset && offset <= size &&
                 size - offset >= kIconImageSize
             ? offset
             : 0;
}

// The uninstaller: the program without its payload, marked as having none, with
// the uninstaller's icon in place of the setup's.  The program, at most 64 KiB,
// is read into the image window.
static void WriteUninstallerImage(const char* path) {
  const DWORD programSize = ImageInfo.payloadOffset;
  const BYTE* image = ImageWindow;
  if (programSize < 64 || ReadImageAt(0, ImageWindow, programSize) != programSize) return;
  BYTE header[64];
  CopyBytes(header, image, 64);
  image::Put16(header + image::kPayloadOffsetAt, 0);
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                            FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, image, programSize, &written, NULL);
  SetFilePointer(file, 0, NULL, FILE_BEGIN);
  WriteFile(file, header, 64, &written, NULL);
  const DWORD icon = IconImageOffset(image, programSize);
  DWORD size;
  const BYTE* icons = PackedItem(101, &size);
  if (icon && icons && size == kIconImageSize) {
    SetFilePointer(file, icon, NULL, FILE_BEGIN);
    WriteFile(file, icons, kIconImageSize, &written, NULL);
  }
  CloseHandle(file);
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

DWORD WINAPI InstallWorker(void* page) {
  HWND bar = GetDlgItem((HWND)page, 1023), status = GetDlgItem((HWND)page, 1005);
  BOOL cancelled = FALSE;
  // Names of this run's own in the temporary folder: another installation in the
  // same session may be writing its log and uninstaller there at the same time.
  char name[32];
  const int length = wsprintfA(name, "uninstall-%lx.log", GetCurrentProcessId());
  char* logPath = JoinPath(TempDirectory, name);
  lstrcpyA(name + length - 3, "exe");
  char* uninstallerPath = JoinPath(TempDirectory, name);
  const char* installPath = LookupVariable("%INSTALLPATH%");
  if (!installPath) installPath = "";
  LogHandle = CreateUninstallLog(logPath, ProductDisplayName, StyleOffset);
  FreeTextAt(&InstalledUninstallerPath);
  InstalledUninstallerPath = JoinPath(installPath, "uninstall.exe");
  char* finalLog = JoinPath(installPath, "uninstall.log");

  BYTE header[image::kPayloadHeaderSize];
  // Start-up checked that the payload header and the script lie inside the file.
  if (ReadImageAt(ImageInfo.payloadOffset, header, sizeof header) == sizeof header) {
    WriteUninstallerImage(uninstallerPath);
    const image::PayloadHeader groups = image::ParsePayloadHeader(header);
    cancelled = !ExtractFileGroups(groups.firstGroupOffset, groups.scriptOffset, LogHandle, bar, status);
    if (!cancelled) {
      WriteLogEntry(LogHandle, "b", InstalledUninstallerPath, FALSE);
      cancelled = !MakeShortcuts(LogHandle) || !WriteRegistryValues(LogHandle);
      if (!cancelled && UninstallerOption) RegisterUninstaller(LogHandle);
      cancelled = cancelled || !WriteIniEntries(LogHandle) || !RegisterFileTypes(LogHandle);
    }
    if (!cancelled) {
      LogUninstallLines();
      InstallCompleted = TRUE;
    }
  }

  CloseHandle(LogHandle);
  LogHandle = INVALID_HANDLE_VALUE;
  // What an earlier installation into the same folder left makes way.
  DeleteFileA(finalLog);
  DeleteFileA(InstalledUninstallerPath);
  // Kept in the installation folder with the uninstaller option; otherwise, or when
  // they cannot go there (a cancel before the folder was made), they are removed,
  // but for a cancelled installation's log: the rollback needs it.
  FreeTextAt(&CancelledLogPath);
  if (!UninstallerOption || !MoveFileA(logPath, finalLog)) {
    if (!cancelled) {
      DeleteFileA(logPath);
    } else {
      CancelledLogPath = logPath;
      logPath = NULL;
    }
  }
  if (!UninstallerOption || !MoveFileA(uninstallerPath, InstalledUninstallerPath))
    DeleteFileA(uninstallerPath);
  // A cancel the interface asked for is waited for there; one that the user chose
  // when a file could not be written is told to the frame, which undoes the rest.
  if (!cancelled)
    SendMessageA(GetParent((HWND)page), WM_COMMAND, 1011, 0);
  else if (!CancelRequested)
    PostMessageA(GetParent((HWND)page), WM_COMMAND, IDABORT, 0);
  FreeText(finalLog);
  FreeText(uninstallerPath);
  FreeText(logPath);
  return 0;
}
