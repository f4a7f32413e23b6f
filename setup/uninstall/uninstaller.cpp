#include "uninstall/uninstaller.h"

#include "uninstall/log.h"

void RunUninstaller() {}
