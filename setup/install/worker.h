// The install worker.
#pragma once
extern char* InstalledUninstallerPath;  // uninstall.exe in the install folder
