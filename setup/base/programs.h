// Programs to start (or documents to open) and library functions to call at the
// moments the script names: before the wizard, when a page is left, at uninstall.
// Each tells the run's log what it started or called.
#pragma once
#include "base/string_list.h"

// A flag field of the line last split into Fields: its number, 1 when empty.
int FlagField(int field);
// Runs every program line of programs, then every library-call line of calls.  A
// line whose remove flag is set is taken out of its list once it has run.
void RunLists(StringList* programs, StringList* calls);
// program is a path, or "open" to open the document named by arguments through
// the shell.  An empty directory means %INSTALLPATH%.  With position and list
// given and remove set, the line at *position is deleted once the program has
// started (or the shell was asked) and *position is stepped back.
void RunProgram(const char* program, const char* arguments, const char* directory, int wait,
                int remove, int* position, StringList* list);
// Calls an exported function with no, one or two text arguments: none when first
// is empty, first alone when second is empty.  The registration functions are
// called with none, inside OLE initialisation.  Removal as for RunProgram, once the
// function was found.
void CallLibraryFunction(const char* library, const char* function, const char* first,
                         const char* second, int remove, int* position, StringList* list);
