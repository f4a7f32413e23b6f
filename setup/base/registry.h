// The registry: one value read, written or deleted, a key deleted with its tree,
// and the two ways the script and the log name a root.
#pragma once
#include <windows.h>

// "HKCR", "HKCC", "HKCU", "HKLM", "HKU", "HKDD", "HKPD" in any case; else NULL.
HKEY RegistryRootByName(const char* name);
// Root numbers 0..6 name HKEY_CLASSES_ROOT .. HKEY_DYN_DATA.
inline HKEY RegistryRootByNumber(int number) { return (HKEY)(ULONG_PTR)(0x80000000u | number); }

// KEY_WOW64_64KEY for a 64-bit product, else 0: the view of every key this
// program opens, creates or deletes.  A 64-bit product's keys are those that
// 64-bit programs see, and its files go to the real system folder.
extern REGSAM RegistryView;
// For a 64-bit product, with on FALSE this thread's file operations (and the
// programs it starts) reach the real system folder, which the system otherwise
// swaps for its 32-bit one; TRUE puts that back.  Loading a library needs it on.
// FALSE when a 64-bit product's system cannot do it: it is not 64-bit Windows.
BOOL FileRedirection(BOOL on);

// In every routine one leading backslash of the key path is skipped.

// The value's data in a fresh block with one NUL byte more than stored, so that a
// string value is always ended; NULL for a missing or empty value.  *size, when
// asked for, is the size stored.
BYTE* ReadRegistryValue(HKEY root, const char* key, const char* name, DWORD* type, DWORD* size = NULL);
// Creates every missing key on the way; the name "" is the key's default value.
BOOL WriteRegistryValue(HKEY root, const char* key, const char* name, DWORD type,
                        const void* data, DWORD size);
// With deleteEmptyKey the key itself goes when no value or subkey is left in it;
// its parents are never touched.  A NULL name deletes no value.
void DeleteRegistryValue(HKEY root, const char* key, const char* name, BOOL deleteEmptyKey);
// Without withSubkeys a key that has subkeys is left whole.  An empty key path
// names the root, which is never emptied.  True when the key is
// gone afterwards.
BOOL DeleteRegistryKey(HKEY root, const char* key, BOOL withSubkeys);
// The list of installed programs, and the same ending in a backslash.
#define kUninstallList "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
extern const char UninstallKey[];
