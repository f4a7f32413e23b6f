#include "base/folders.h"

FARPROC ShellFolderFunctions[kShellFunctionCount];
LoadedLibrary ShellLibrary;

static const LPCSTR ShellFunctionNames[kShellFunctionCount] = {
    "SHGetFolderLocation", "SHGetSpecialFolderPathA", "SHGetSpecialFolderLocation",
    "SHGetPathFromIDList", MAKEINTRESOURCEA(155),     MAKEINTRESOURCEA(152)};

bool LoadShellFolderFunctions() {
  return LoadFunctions(&ShellLibrary, "SHELL32.DLL", ShellFunctionNames, kShellFunctionCount, 2,
                       ShellFolderFunctions);
}

void ReleaseShellFolderFunctions() {
  ReleaseFunctions(&ShellLibrary, ShellFolderFunctions, kShellFunctionCount);
}
