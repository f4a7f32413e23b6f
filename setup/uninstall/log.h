// The uninstall log as the uninstaller and the rollback read it, and the handle
// of the log the install worker writes.
#pragma once
#include <windows.h>

extern char* LogText;
extern char* LogPath;
extern HANDLE LogHandle;  // INVALID_HANDLE_VALUE when no log is open
