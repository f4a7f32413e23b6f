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

void StartupError(int code, UINT style) {
  char text[256];
  LoadStringA(GetModuleHandleA(NULL), code, text, sizeof text);
  MessageBoxA(NULL, text, "Error", style);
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
