#include "base/text.h"
#include "base/variables.h"
#include "install/extract.h"
#include "install/programs.h"
#include "install/worker.h"
#include "startup/block_reader.h"
#include "startup/image.h"
#include "startup/script.h"
#include "startup/startup.h"
#include "wizard/pages.h"
#include "wizard/palette.h"

unsigned char* Script;

BOOL LoadSetupScript() {
  DWORD scriptSize;
  unsigned char* packed = ReadScriptBlock(&scriptSize);
  if (!packed) return FALSE;
  // One byte more than the script needs, so that a text at its very end is ended.
  if (scriptSize != 0xFFFFFFFF) Script = (unsigned char*)GlobalAlloc(GPTR, scriptSize + 1);
  // A script whose stream does not end exactly with its packed size, that does
  // not inflate to its recorded size, or whose records do not lie within it, fit
  // their kinds and end properly, is damaged: nothing of it is acted on; and so is
  // an image whose file groups are not whole.
  DWORD made;
  if (!Script ||
      !CompressedBlockReader(packed, ImageInfo.scriptPackedSize, Script, scriptSize, &made, NULL, 0, NULL, 0,
                             NULL, TRUE) ||
      made != scriptSize ||
      !LoadScript(Script, scriptSize) || !GroupAreaSound(PayloadInfo.firstGroupOffset, PayloadInfo.scriptOffset))
    ErrorCode = 13;
  FreeText(packed);
  return !ErrorCode;
}

BOOL RestartComputer(BOOL force) {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
      return FALSE;
    TOKEN_PRIVILEGES privileges;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    LookupPrivilegeValueA(NULL, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (error) return FALSE;
  }
  return ExitWindowsEx(force ? EWX_REBOOT | EWX_FORCE : EWX_REBOOT, 0);
}

// Opens a document or program the user chose to see at the end, in the
// installation folder.
static void OpenChosen(BYTE chosen, const char* path) {
  if (!chosen) return;
  char* expanded = ExpandVariables(path);
  if (expanded) RunProgram("open", expanded, "", 0, 0, NULL, NULL);
  FreeText(expanded);
}

void RunSetup() {
  if (!LoadSetupScript()) return;
  RemoveLeftRunFiles();
  RunLists(&PreInstallPrograms, &PreInstallLibraryCalls);
  BuildWizardPalette();
  HWND parent = GetDesktopWindow();
  if (BackgroundMode && (BackgroundWindow = CreateBackgroundWindow())) parent = BackgroundWindow;
  // Without its frame the wizard could never end: the run ends instead.
  if (!CreateDialogIndirectParamA(ModuleInstance, DialogTemplate(142 + StyleOffset), parent, FrameProc, 0))
    return;
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0)
    if (!IsDialogMessageA(WizardFrame, &message)) DispatchMessageA(&message);
  if (!InstallCompleted) return;
  if (RestartNeeded) {
    // The finish page asked already; without it the question comes now.
    if (RestartChoice &&
        (PageTable[11].enabled ||
         MessageBoxA(NULL, MessageText(1), "Vorlandexis", MB_YESNO | MB_ICONQUESTION) == IDYES))
      RestartComputer(FALSE);
    return;
  }
  OpenChosen(OpenReadme, ReadmePath);
  OpenChosen(LaunchProgram, LaunchProgramPath);
}
