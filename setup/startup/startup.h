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

// The command line: switches, and the one argument the program may take.
// The options given, each its value ("" for a switch without one) or NULL.
enum { kSilent, kProgress, kNoRestart, kFolder, kLanguage, kLog, kNoClose, kOptionCount };
extern char* Options[kOptionCount];
extern BYTE Quiet;           // 0 the wizard, 1 its installing page alone (/SILENT), 2 no window (/S)
extern char* SwitchText;     // the switches as written and a blank, to hand on to another run
extern char* Arguments;      // the argument, "" for none
extern DWORD ExitCode;       // what the process ends with; 1603 until a run says more
// Tells of an option that is not known, lacks its value or has one that cannot
// be used, and makes the exit code say so.
void RefuseOption(const char* option);

// Start-up step 0: the system libraries the program fetches itself, the pause
// event and every global list; sets ErrorCode 1..5 on failure.
void CreateListsAndLibraries();
// Shows string-table message `code` in a box captioned "Error".
void StartupError(int code, UINT style);
// Releases everything start-up and the run allocated; safe after any failure.
void Shutdown();
// Closes *handle unless it is INVALID_HANDLE_VALUE, and marks it so.
void CloseIfValid(HANDLE* handle);
