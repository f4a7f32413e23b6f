// The install worker.
#pragma once
#include <windows.h>

extern char* InstalledUninstallerPath;  // uninstall.exe in the install folder

// Waits while the interface holds the worker, then takes a cancel request (a
// WM_QUIT in the thread's queue); TRUE when the work is to stop.
BOOL PausePoint();
