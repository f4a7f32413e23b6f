// The entry point: the start-up steps with their numbered errors, the choice
// between setup and uninstaller, and the common end.
#include <windows.h>

#include "base/text.h"
#include "startup/image.h"
#include "startup/script.h"
#include "startup/startup.h"
#include "uninstall/uninstaller.h"
#include "wizard/languages.h"
#include "wizard/pages.h"

static void FindTempDirectory() {
  char* buffer = NewText(32767);
  if (buffer && GetTempPathA(32766, buffer)) {
    StripTrailingSeparator(buffer);
    TempDirectory = DupString(buffer);
  }
  FreeText(buffer);
  if (!TempDirectory) ErrorCode = 8;
}

// The start-up messages: the number of each is its error code.  (Kept as 8-bit
// texts here rather than in a string table, where they would take twice the room.)
static const char* const StartupTexts[] = {
    "Can not load COMCTL32.DLL.",
    "Can not load SHELL32.DLL.",
    "Can not load RICHED32.DLL.",
    "Can not create the pause event handle.",
    "Can not create DPA for the names of languages.",
    "Can not retrieve the module handle.",
    "Can not retrieve retrieve the module path.",
    "Can not retrieve path of the temporary directory.",
    "Can not open self.",
    "Can not read the module file header.",
    "Can not retrieve the module file size.",
    "Can not check the file CRC.",
    "The file is damaged.",
    "Can not unpack the dialog templates.",
};

void StartupError(int code, UINT style) {
  const int count = sizeof StartupTexts / sizeof *StartupTexts;
  MessageBoxA(NULL, code > 0 && code <= count ? StartupTexts[code - 1] : "", "Error", style);
}

extern "C" void Entry() {
  CreateListsAndLibraries();
  if (ErrorCode) goto end;
  if (!(ModuleInstance = GetModuleHandleA(NULL))) ErrorCode = 6;
  if (ErrorCode) goto end;
  // Both run before the test: when both fail, the module path's error is the one shown.
  BuildLanguageNames();
  FindTempDirectory();
  if (!(OwnPath = ModulePath(ModuleInstance))) ErrorCode = 7;
  if (ErrorCode) goto end;
  OwnDirectory = ModuleDirectory(ModuleInstance);
  ImageHandle = CreateFileA(OwnPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (ImageHandle == INVALID_HANDLE_VALUE) ErrorCode = 9;
  if (ErrorCode || !ReadImageHeader()) goto end;
  if (!ImageInfo.payloadOffset) {
    // No payload: this copy is an uninstaller and its checksum means nothing.
    CloseHandle(ImageHandle);
    ImageHandle = INVALID_HANDLE_VALUE;
    if (UnpackDialogs()) RunUninstaller();
  } else if (VerifyImage() && UnpackDialogs()) {
    RunSetup();
  }
end:
  if (ErrorCode) StartupError(ErrorCode, MB_ICONERROR);
  Shutdown();
  ExitProcess(0);
}
