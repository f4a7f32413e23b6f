// install_image IMAGE FOLDER [TEMP]: installs a setup image into FOLDER the way the
// installing page does — the script loaded, %INSTALLPATH% set as the destination
// page sets it, the worker run on its own thread under a page with a progress bar
// and a status line — and prints "completed<TAB>0|1" and "next<TAB>count".  TEMP
// replaces the user's temporary folder.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "base/text.h"
#include "base/variables.h"
#include "image/templates.h"
#include "install/extract.h"
#include "install/worker.h"
#include "image/image.h"
#include "script/script.h"
#include "base/process.h"
#include "startup/lifecycle.h"
#include "wizard/pages.h"

static int NextPressed;
static LRESULT CALLBACK Frame(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && LOWORD(wp) == 1011) {
    NextPressed++;
    InstallationStands();
  }
  return DefWindowProcA(w, m, wp, lp);
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  CreateListsAndLibraries();
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  StripTrailingSeparator(temp);
  TempDirectory = DupString(argc == 4 ? argv[3] : temp);
  if (!ErrorCode) {
    ImageHandle = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (ImageHandle == INVALID_HANDLE_VALUE) ErrorCode = 9;
  }
  ModuleInstance = GetModuleHandleA(NULL);
  if (!ErrorCode && ReadImageHeader() && VerifyImage() && UnpackDialogs()) LoadSetupScript();
  if (ErrorCode) {
    std::printf("error\t%d\n", ErrorCode);
    return 1;
  }
  SetVariable("%INSTALLPATH%", argv[2]);
  WNDCLASSA frameClass = {};
  frameClass.lpfnWndProc = Frame;
  frameClass.lpszClassName = "InstallImageFrame";
  RegisterClassA(&frameClass);
  HWND frame = CreateWindowA("InstallImageFrame", "", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200, NULL, NULL, NULL, NULL);
  HWND page = CreateWindowA("STATIC", "", WS_CHILD, 0, 0, 400, 200, frame, NULL, NULL, NULL);
  CreateWindowA(PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 200, 20, page, (HMENU)1023, NULL, NULL);
  CreateWindowA("STATIC", "", WS_CHILD, 0, 30, 400, 20, page, (HMENU)1005, NULL, NULL);
  HANDLE worker = CreateThread(NULL, 0, InstallWorker, page, 0, NULL);
  WaitForWorker(worker);
  CloseHandle(worker);
  MSG m;
  while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  std::printf("completed\t%d\nnext\t%d\n", InstallCompleted ? 1 : 0, NextPressed);
  DestroyWindow(frame);
  Shutdown();
  return 0;
}
