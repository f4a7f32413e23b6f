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
char* KeptLogPath;
volatile BOOL WorkerAsking;

enum { kIconImageSize = 744 };

// A flag rather than a message to the worker: a message posted before the
// worker's queue exists would be lost.
volatile BOOL CancelRequested;

BOOL PausePoint() {
  WaitForSingleObject(PauseEvent, INFINITE);
  return CancelRequested;
}

void DiscardKeptLog() {
  if (KeptLogPath) DeleteFileA(KeptLogPath);
  FreeTextAt(&KeptLogPath);
}

void WaitForWorker(HANDLE thread) {
  MSG message;
  // Only a sent message keeps the wait going: the end of the thread and a wait that
  // fails (a handle no longer valid) both end it.
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1)
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);  // handles the sent messages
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
  // Where the setup's own icon image lies, as its build noted it.
  const DWORD icon = image::Get32(image + image::kIconImageAt);
  DWORD size;
  const BYTE* icons = PackedItem(101, &size);
  if (icon >= 64 && icon <= programSize - kIconImageSize && icons && size == kIconImageSize) {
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
  // The log stays in the installation folder with the uninstaller option.  Otherwise,
  // or when it cannot go there (a cancel before the folder was made), it stays in
  // the temporary folder for the interface: a cancel that the user confirms after
  // this point still rolls back from it, and a completed installation removes it
  // when the frame takes this worker's Next.
  FreeTextAt(&KeptLogPath);
  if (!UninstallerOption || !MoveFileA(logPath, finalLog)) {
    KeptLogPath = logPath;
    logPath = NULL;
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
