// Undoing an installation from its log: every entry, from the newest to the
// oldest, with a progress page or silently.
#pragma once
#include <windows.h>

// Makes the temporary folder that holds this run's folder the process's working
// directory: out of the folders a removal takes away (a process's working
// directory cannot be removed) and out of this run's folder, which goes at the
// end while the programs this run started may still be starting in it.
void StandInTempFolder();
// The thread procedure.  dialog is the uninstall page, whose control 1023 is the
// progress bar and 1004 the status line, and which is ended when the walk is
// done; NULL for the silent form, which touches no window and does not pace.
// Works on the log already in LogText (used up by the walk) and deletes the file
// at LogPath first.  Returns, and ends the page with, 0; 3010 when something is
// left for the next restart; 1603 when something could not be removed even then.
DWORD WINAPI LogReplay(void* dialog);
// Set while a walk undoes a cancelled installation (RollBackInstallation): it
// then runs no removal programs or calls and puts kept files back.
extern BOOL RollingBack;
