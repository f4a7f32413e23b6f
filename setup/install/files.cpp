// What every step of an installation does with the files it replaces: opening one
// to write, moving one aside for a rollback, asking the user about one that could
// not be written, and closing the programs that hold one.
#include "install/files.h"

#include "base/process.h"
#include "base/registry.h"
#include "base/text.h"
#include "install/pause.h"
#include "uninstall/journal.h"

HANDLE CreateFileToWrite(const char* path, DWORD disposition) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, disposition,
                     FILE_FLAG_SEQUENTIAL_SCAN, NULL);
}

// The Restart Manager's session, opened at the first file in use, and its
// functions, looked up where the system has them.
typedef DWORD(WINAPI* RmStartFn)(DWORD*, DWORD, WCHAR*);
typedef DWORD(WINAPI* RmRegisterFn)(DWORD, UINT, const WCHAR**, UINT, void*, UINT, void*);
typedef DWORD(WINAPI* RmListFn)(DWORD, UINT*, UINT*, void*, DWORD*);
typedef DWORD(WINAPI* RmActFn)(DWORD, DWORD, void*);
typedef DWORD(WINAPI* RmEndFn)(DWORD);
static const LPCSTR RmNames[] = {"RmStartSession", "RmRegisterResources", "RmGetList",
                                 "RmShutdown",     "RmRestart",           "RmEndSession"};
static LoadedLibrary RmLibrary;
static FARPROC Rm[6];
static DWORD RmSession;
static BYTE RmOpen, RmClosed;
static struct {  // RM_PROCESS_INFO
  DWORD process;
  FILETIME started;
  WCHAR name[256], service[64];
  DWORD kind, status, session;
  BOOL restartable;
} Holders[8];

// Names the programs that hold path and, when the user agrees (a quiet run does,
// unless /NOCLOSE says no), closes them; TRUE when they were closed.
static BOOL CloseHolders(const char* path, HWND bar) {
  WCHAR wide[1024];
  const WCHAR* files[] = {wide};
  UINT needed, count = 8;
  DWORD reasons;
  if (!RmOpen && (!LoadFunctions(&RmLibrary, "RSTRTMGR.DLL", RmNames, 6, 0, Rm) ||
                  ((RmStartFn)Rm[0])(&RmSession, 0, wide)))
    return FALSE;
  RmOpen = TRUE;
  if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 1024) ||
      ((RmRegisterFn)Rm[1])(RmSession, 1, files, 0, NULL, 0, NULL) ||
      ((RmListFn)Rm[2])(RmSession, &needed, &count, Holders, &reasons) || !count)
    return FALSE;
  char text[kFormatLimit + 1];
  int length = wsprintfA(text, "These programs use files that Setup must replace:\n");
  for (UINT i = 0; i < count && length < kFormatLimit - 300; i++) length += wsprintfA(text + length, "\n%S", Holders[i].name);
  lstrcpyA(text + length, "\n\nClose them and go on?");
  if (WorkerBox(text, MB_OKCANCEL | MB_ICONEXCLAMATION, Options[kNoClose] ? IDCANCEL : IDOK, bar) != IDOK ||
      ((RmActFn)Rm[3])(RmSession, 0, NULL))
    return FALSE;
  return RmClosed = TRUE;
}

StringList Backups, Emptied;

void EndRestartSession() {
  if (RmOpen) {
    if (RmClosed) ((RmActFn)Rm[4])(RmSession, 0, NULL);
    ((RmEndFn)Rm[5])(RmSession);
  }
  RmOpen = RmClosed = FALSE;
}

BOOL MoveAside(const char* path, HANDLE log) {
  static DWORD kept;
  if (GetFileAttributesA(path) & FILE_ATTRIBUTE_DIRECTORY) return FALSE;  // nothing there too
  // Beside the file, so that the rename never leaves its volume, under a name of
  // this run's.
  char* backup = NewText(lstrlenA(path) + 24);
  BOOL moved = FALSE;
  if (backup) {
    wsprintfA(backup + lstrlenA(lstrcpyA(backup, path)), kKeptMark "%lx-%lu", GetCurrentProcessId(), ++kept);
    if ((moved = MoveFileA(path, backup))) {
      Backups.Append(backup);
      WriteLogEntry(log, "h", backup, FALSE);
    }
  }
  FreeText(backup);
  return moved;
}

// The errors that a new try may overcome once the user has done something: a file
// in use, rights, a disk that is full, protected or not ready.  For any other,
// such as a name no file may have, a new try could only fail again.
static const BYTE Retryable[] = {ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT, ERROR_NOT_READY, ERROR_HANDLE_DISK_FULL,
                                 ERROR_DISK_FULL};

int AskToRetry(const char* path, DWORD error, HWND bar) {
  // Held by another program: the Restart Manager, where there is one, may close it.
  const BOOL inUse = error - ERROR_SHARING_VIOLATION < 2 || error == ERROR_USER_MAPPED_FILE;
  if (inUse && CloseHolders(path, bar)) return IDRETRY;
  BOOL retryable = FALSE;
  for (int i = 0; i < (int)sizeof Retryable; i++) retryable |= error == Retryable[i];
  const BOOL damaged = error == ERROR_INVALID_DATA;
  char* reason = NULL;
  if (!damaged)
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   NULL, error, 0, (char*)&reason, 0, NULL);
  char text[kFormatLimit + 1];
  wsprintfA(text, "%s\n\n%s%s", path, damaged ? "The file is damaged." : reason ? reason : "",
            inUse ? "\n\nIgnore replaces the file when the computer restarts." : "");
  LocalFree(reason);
  // A quiet run tries no file again: it stops, and what it did is undone; a file in
  // use it replaces at the restart.
  return WorkerBox(text,
                   (inUse ? MB_ABORTRETRYIGNORE | MB_DEFBUTTON2 : retryable ? MB_RETRYCANCEL : MB_OK) | MB_ICONERROR,
                   inUse ? IDIGNORE : IDCANCEL, bar);
}
