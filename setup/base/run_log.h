// The run's own log for the person who deploys (the /LOG= option): plain lines
// appended to the file, none without the option.  Entry opens it and writes it
// first; anything in the program may note what it does.
#pragma once
#include <windows.h>

extern HANDLE RunLog;  // entry opens it; INVALID_HANDLE_VALUE without the option
// Appends one line, formatted as by wsprintfA.
void Note(const char* format, ...);
// Appends "what: " and the system's words for error.
void NoteError(const char* what, DWORD error);
