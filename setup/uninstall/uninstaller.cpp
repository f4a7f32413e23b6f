#include "uninstall/uninstaller.h"

#include "uninstall/log.h"

char* LogText;
char* LogPath;
HANDLE LogHandle = INVALID_HANDLE_VALUE;

void RunUninstaller() {}
