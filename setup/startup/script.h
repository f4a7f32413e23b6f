// What the setup script configures: the product's texts and the lines of every
// kind of system entry, program and library call.
#pragma once
#include "base/string_list.h"

extern unsigned char* Script;  // the decompressed script
extern char* ProductKeyName;
extern char* ProductDisplayName;
extern char* LicenceText;
extern char* ReadmeText;

extern StringList ShortcutLines, RegistryLines, IniLines, FileTypeLines;
extern StringList PreInstallPrograms, PreInstallLibraryCalls;
extern StringList UninstallPrograms, UninstallLibraryCalls;

// Reads and inflates the script, then runs the setup.
void RunSetup();
