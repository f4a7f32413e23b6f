// The run's own log: plain lines appended to the file the /LOG= option names.
#include "base/run_log.h"

#include <stdarg.h>

#include "base/text.h"

HANDLE RunLog = INVALID_HANDLE_VALUE;

void Note(const char* format, ...) {
  if (RunLog == INVALID_HANDLE_VALUE) return;
  char line[kFormatLimit + 2];
  va_list arguments;
  va_start(arguments, format);
  const int length = wvsprintfA(line, format, arguments);
  va_end(arguments);
  line[length] = '\r';
  line[length + 1] = '\n';
  // At the end, wherever another run of the program has written to.
  SetFilePointer(RunLog, 0, NULL, FILE_END);
  DWORD written;
  WriteFile(RunLog, line, length + 2, &written, NULL);
}

void NoteError(const char* what, DWORD error) {
  char* words = NULL;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                 error, 0, (char*)&words, 0, NULL);
  Note("%s: %s", what, words ? words : "");
  LocalFree(words);
}
