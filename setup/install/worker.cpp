#include "install/worker.h"

char* InstalledUninstallerPath;
