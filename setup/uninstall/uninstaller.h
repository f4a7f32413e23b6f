#pragma once
// The uninstaller form of the program: undoes the installation its log records.
void RunUninstaller();
// Leaves a batch file beside this run's temporary folder that deletes this
// program file as soon as the process has ended, then the folders that held it
// (HoldingFolders), the temporary folder and itself, and starts it hidden.
void ScheduleSelfDelete();
// A path as a line of a batch file names it: quoted, with every "%" doubled; fresh.
char* BatchPath(const char* text);
