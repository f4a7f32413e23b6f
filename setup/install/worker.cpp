#include "install/worker.h"

#include "startup/startup.h"

char* InstalledUninstallerPath;

BOOL PausePoint() {
  WaitForSingleObject(PauseEvent, INFINITE);
  MSG message;
  return PeekMessageA(&message, (HWND)-1, WM_QUIT, WM_QUIT, PM_REMOVE);
}
