// The program's start and end: what start-up makes before a run, how it tells of
// a failure, and the release of everything at the end.
#pragma once
#include <windows.h>

// Tells of an option that is not known, lacks its value or has one that cannot
// be used, and makes the exit code say so.
void RefuseOption(const char* option);
// Start-up step 0: the system libraries the program fetches itself, the pause
// event and every global list; sets ErrorCode kNoCommonControls..kNoLanguageList
// on failure.
void CreateListsAndLibraries();
// Shows start-up error message `code` in a box captioned "Error".
void StartupError(int code, UINT style);
// Releases everything start-up and the run allocated; safe after any failure.
void Shutdown();
