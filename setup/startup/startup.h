// Process-wide state found once at start and released by Shutdown.
#pragma once
#include <windows.h>

extern int ErrorCode;           // 0, or the start-up error 1..14 (its message number)
extern HINSTANCE ModuleInstance;
extern char* OwnPath;           // the program's own file
extern char* OwnDirectory;      // the folder of OwnPath
extern char* TempDirectory;     // the temporary folder, no trailing separator
extern HANDLE ImageHandle;      // the own file, INVALID_HANDLE_VALUE when closed
extern HANDLE PauseEvent;       // manual-reset, signalled while work may proceed
extern HMODULE RichEditLibrary;

// Start-up step 0: the system libraries the program fetches itself, the pause
// event and every global list; sets ErrorCode 1..5 on failure.
void CreateListsAndLibraries();
// Shows string-table message `code` in a box captioned "Error".
void StartupError(int code, UINT style);
// Releases everything start-up and the run allocated; safe after any failure.
void Shutdown();
