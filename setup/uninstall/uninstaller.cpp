#include "uninstall/uninstaller.h"

#include "base/registry.h"
#include "base/text.h"
#include "install/programs.h"
#include "startup/script.h"
#include "startup/startup.h"
#include "uninstall/log.h"
#include "uninstall/replay.h"
#include "wizard/pages.h"
#include "wizard/palette.h"

// A fresh copy of text in double quotation marks.
static char* Quoted(const char* text) {
  char* quoted = text ? NewText(lstrlenA(text) + 3) : NULL;
  if (quoted) wsprintfA(quoted, "\"%s\"", text);
  return quoted;
}

// A path as a line of a batch file names it: quoted, with every "%" doubled so
// that the command interpreter takes it literally.
char* BatchPath(const char* text) {
  char* doubled = ReplaceAll(text, "%", "%%");
  char* quoted = Quoted(doubled);
  FreeText(doubled);
  return quoted;
}

void ScheduleSelfDelete() {
  // Beside this run's folder, under its name: the command interpreter of some
  // systems holds its batch file open to the end, and so could not remove a
  // folder that held it.  That name is no one else's, and the batch is made only
  // where no file has it yet.
  char* batch = NewText(lstrlenA(TempDirectory) + 5);
  if (batch) wsprintfA(batch, "%s.bat", TempDirectory);
  char* self = BatchPath(OwnPath);
  char* folder = BatchPath(TempDirectory);
  char* own = batch ? BatchPath(batch) : NULL;
  char text[kFormatLimit + 1];
  // A text cut short by the format's limit could name another file: none is written.
  // 52: the batch's own characters around the paths.
  if (self && folder && own &&
      2 * lstrlenA(self) + lstrlenA(folder) + lstrlenA(own) + lstrlenA(HoldingFolders) + 52 < kFormatLimit) {
    // Out of this run's folder first, which the command interpreter could not
    // remove while in it.
    const int length = wsprintfA(text, "@echo off\ncd ..\n:try\ndel %s\nif exist %s goto try\n%srd %s\ndel %s", self,
                                 self, HoldingFolders, folder, own);
    // The command interpreter reads a batch file in the OEM code page, the paths
    // are in the ANSI one: a path with a character such as "ü" would name nothing.
    CharToOemBuffA(text, text, length);
    HANDLE file = CreateFileA(batch, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                              FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written;
    const BOOL made = WriteFile(file, text, length, &written, NULL);
    CloseHandle(file);
    // The path is quoted on the command line too: unquoted, a path with blanks
    // would let the system start a program named by its first part.
    if (char* command = made ? Quoted(batch) : NULL) {
      CloseHandle(StartProcess(NULL, command, NULL, TRUE));
      FreeText(command);
    }
  }
  FreeText(own);
  FreeText(folder);
  FreeText(self);
  FreeText(batch);
}

// Without its log an installation cannot be undone; what still names it, its entry
// in the list of installed programs (the one whose uninstall command is this
// program) and this uninstaller, can go when the user agrees.
static void OfferToForget() {
  static const char kList[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  HKEY list;
  char name[MAX_PATH], text[kFormatLimit + 1];
  BOOL found = FALSE;
  // The command names this program quoted, or, as earlier versions wrote it, bare.
  char* quoted = Quoted(OwnPath);
  if (quoted && !RegOpenKeyExA(HKEY_LOCAL_MACHINE, kList, 0, KEY_READ, &list)) {
    for (DWORD i = 0; !found && !RegEnumKeyA(list, i, name, sizeof name); i++) {
      char* command = (char*)ReadRegistryValue(list, name, "UninstallString", NULL);
      found = command && (!lstrcmpiA(command, OwnPath) || !lstrcmpiA(command, quoted));
      FreeText(command);
    }
    RegCloseKey(list);
  }
  FreeText(quoted);
  // wsprintfA stops at its limit: a long path makes a shorter question, nothing worse.
  wsprintfA(text,
            "The record of this installation, %s, is missing: nothing of it can be removed.\n\n"
            "Remove %s from the list of installed programs, and this uninstaller?",
            LogPath, found ? name : "its entry");
  if (Box(NULL, text, "TALVORN Uninstaller", MB_ICONEXCLAMATION | MB_YESNO, IDNO) != IDYES) return;
  if (found) {
    wsprintfA(text, "%s\\%s", kList, name);
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, text, TRUE);
  }
  ScheduleSelfDelete();
}

void RunUninstaller() {
  BuildWizardPalette();
  // The argument is the log to remove by, or nothing.
  const char* arguments = Arguments;
  const int length = lstrlenA(arguments);
  const BOOL removal = length > 4 && !lstrcmpiA(arguments + length - 4, ".log");
  if (length && !removal) return RefuseOption(arguments);
  FreeTextAt(&LogPath);
  LogPath = removal ? DupString(arguments) : JoinPath(OwnDirectory, "uninstall.log");
  if (!LogPath) return;
  if (!LoadUninstallLog(LogPath)) {
    if (!removal && !PathExists(LogPath)) OfferToForget();
    return;
  }
  char text[kFormatLimit + 1];
  // A quiet removal asks nothing and removes in place, so that it ends with the
  // removal's exit code; this file and the folders that hold it go after it.
  if (!removal && !Quiet) {
    wsprintfA(text, "Are you sure you want to completely remove %s?", UninstallerName);
    ExitCode = 1602;
    if (Box(NULL, text, "TALVORN Uninstaller", MB_ICONQUESTION | MB_YESNO, IDYES) != IDYES) return;
    // The copy in the temporary folder does the removal, with this run's switches,
    // so that this file can go.
    char* copy = JoinPath(TempDirectory, "uninstall.exe");
    char* command = NewText(lstrlenA(SwitchText) + lstrlenA(LogPath) + 5);
    ExitCode = 1603;
    if (copy && command) {
      // The log first: a /D= would take what follows it.
      lstrcpyA(command, " \"");
      lstrcatA(command, LogPath);
      lstrcatA(command, "\" ");
      lstrcatA(command, SwitchText);
      CopyFileA(OwnPath, copy, FALSE);
      // The copy works outside the folder that holds it, which its batch removes.
      StandInTempFolder();
      if (HANDLE process = StartProcess(copy, command, NULL, FALSE)) {
        ExitCode = 0;
        CloseHandle(process);
      } else {
        DeleteFileA(copy);
      }
    }
    FreeText(command);
    FreeText(copy);
    return;
  }
  const int page = 12;
  PageTable[page].dialog = 141 + StyleOffset;
  StringList* texts = &PageTable[page].texts[CurrentLanguage];
  static const char* const Formats[] = {"%s uninstall", "Uninstall",
                                        "Please wait while %s is removed from your computer.",
                                        "Removing..."};
  for (int i = 0; i < 4; i++) {
    wsprintfA(text, Formats[i], UninstallerName);
    texts->Set(i, text);
  }
  ButtonTexts[CurrentLanguage].Set(4, "Exit");
  // The removal's page ends with the removal's exit code.
  ExitCode = Quiet > 1 ? LogReplay(NULL)
                       : DialogBoxIndirectParamA(ModuleInstance, DialogTemplate(PageTable[page].dialog), NULL,
                                                 PageProc, page);
  // The copy the first stage made goes with the folder it made for it.
  if (removal) AddHoldingFolder(OwnDirectory);
  ScheduleSelfDelete();
}
