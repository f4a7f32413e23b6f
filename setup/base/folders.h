// Special folders of the shell.  Some of the shell functions are fetched by name
// or ordinal at start, because older shells lack the newer ones.
#pragma once
#include "base/string_list.h"

enum ShellFunction {
  kShGetFolderLocation,       // optional
  kShGetSpecialFolderPathA,   // optional
  kShGetSpecialFolderLocation,
  kShGetPathFromIdList,
  kIlFree,
  kIlGetSize,
  kShellFunctionCount
};
extern FARPROC ShellFolderFunctions[kShellFunctionCount];
extern LoadedLibrary ShellLibrary;

// False unless the four required functions are found.
bool LoadShellFolderFunctions();
void ReleaseShellFolderFunctions();
