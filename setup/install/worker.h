// The install worker: the thread that makes every change of an installation,
// logging each, and leaves the log and the uninstaller in the installation folder;
// and the rollback of an installation that was cancelled.  The worker writes the
// globals below; the frame clears InstallCompleted after a rollback.
#pragma once
#include <windows.h>

extern char* InstalledUninstallerPath;  // uninstall.exe in the install folder
extern BOOL InstallCompleted;           // every step was done
// The log of an installation that is not kept in the installation folder (no
// uninstaller option, or no folder yet): left in the temporary folder until the
// interface has taken the worker's end, so that a cancel confirmed at any moment
// still rolls back from it.  The rollback takes it, and InstallationStands removes
// it; NULL otherwise.
extern char* KeptLogPath;
// Where the entries this run made lie in its log, as offsets from the file's
// start: after what it took over from the installed version's log, and before
// that log's programs and calls for the removal (OwnTo 0: to the end).  A
// rollback undoes these alone.
extern DWORD OwnFrom, OwnTo;
// One product to a folder: another's log there would be replaced, and that product
// could no longer be removed.  TRUE, after a box over window says so, when the
// folder holds the log of another product than this one, or is too long for the
// product's files.
BOOL FolderTaken(const char* folder, HWND window);

// The thread procedure; page is the installing page, whose control 1023 is the
// progress bar and 1005 the status line.  At a normal end it presses the frame's
// Next (WM_COMMAND 1011 to the page's parent); when it stopped because a file could
// not be written, it posts IDABORT there instead.
DWORD WINAPI InstallWorker(void* page);
// Undoes the installation just cancelled, from the log the worker left (in the
// temporary folder when it could not be kept in the installation folder), removes
// that log, and returns when that is done.
void RollBackInstallation();
// The installation is done and kept: what was kept aside for a rollback goes, and
// the programs closed for it are started again.
void InstallationStands();
