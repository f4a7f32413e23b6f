// The file helpers every step of an installation shares: opening a file to write,
// moving one aside for a rollback, and asking about one that could not be
// written, with the programs that hold it closed where the system can.
#pragma once
#include <windows.h>

#include "base/string_list.h"

// Opens the file at path for writing as disposition says (CREATE_NEW, CREATE_ALWAYS).
HANDLE CreateFileToWrite(const char* path, DWORD disposition);
// Why path could not be written, with the system's own words for the error; the
// user's answer.  Data that do not make the file (the error ERROR_INVALID_DATA)
// are the image's fault, which no new try can mend: the box says that the file is
// damaged and offers only the way out.  A file that another program holds: where
// the Restart Manager names that program, the user may have it closed (IDRETRY
// then, without more); otherwise the box also offers to replace the file at the
// next restart (IDIGNORE), which a quiet run chooses.
int AskToRetry(const char* path, DWORD error, HWND bar);
// Moves the file at path aside, beside it under its name, kKeptMark and a mark of
// this run's, and logs "h" with where it went, so that a rollback can put it
// back; FALSE, with nothing done, when there is no file or it cannot be moved.
BOOL MoveAside(const char* path, HANDLE log);
// What MoveAside kept, and the folders that only those keep from going, deepest
// first: MoveAside and the worker's clearing of the old version add to them,
// InstallationStands deletes them and a rollback forgets them.
extern StringList Backups, Emptied;
// The programs closed for the installation are started again.
void EndRestartSession();
