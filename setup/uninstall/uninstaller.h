#pragma once
// The uninstaller form of the program: undoes the installation its log records.
void RunUninstaller();
// Leaves a batch file in the temporary folder that deletes this program file as
// soon as the process has ended, and then itself, and starts it hidden.
void ScheduleSelfDelete();
