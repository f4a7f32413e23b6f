// The system entries an installation makes after its files: shortcuts, registry
// values, the uninstall registration, INI entries and file types, each logged so
// that the uninstaller can undo it.
#pragma once
#include <windows.h>

// Each walks its list in order with a pause point before every line and returns
// FALSE when that reported a cancel (the rest of the list is not done).
BOOL MakeShortcuts(HANDLE log);
BOOL WriteRegistryValues(HANDLE log);
BOOL WriteIniEntries(HANDLE log);
BOOL RegisterFileTypes(HANDLE log);
// The product's key under the Uninstall key of the machine (the uninstaller's
// path quoted as its UninstallString), each value logged to be removed or put
// back.  A key name that is empty or holds a backslash or comma is refused
// (nothing written or logged): its removal would reach other keys.
void RegisterUninstaller(HANDLE log);
// Logs the product's key for removal with all it holds: written before the
// installation's own entries, it goes last at removal, and a rollback, which
// undoes those alone, leaves the registration of an installed version.
void LogRegistration(HANDLE log);
// Creates the shortcut file path pointing at target; TRUE when it was saved.
// OLE is initialised and uninitialised around it; it must not be already.
BOOL CreateShellLink(const char* path, const char* target, const char* arguments,
                     const char* directory, const char* icon, int iconIndex, int show, WORD hotkey);
// Registers the extension key and, when any of its texts is given, the type key
// under HKEY_CLASSES_ROOT, logging each it makes for removal, and each value it
// replaces to be put back.  Refused like the product's
// key when extension or type is not a plain key name.
void RegisterFileType(HANDLE log, const char* extension, const char* type, const char* contentType,
                      const char* description, const char* infoTip, const char* command,
                      const char* icon, int iconIndex);
// The first Windows 95, whose registry has no expandable strings for the shell.
BOOL IsWindows95();
