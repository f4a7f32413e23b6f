// The uninstaller form of the program: undoes the installation its log records.
#pragma once
void RunUninstaller();
