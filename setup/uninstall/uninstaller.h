#pragma once
// The uninstaller form of the program: undoes the installation its log records.
void RunUninstaller();
