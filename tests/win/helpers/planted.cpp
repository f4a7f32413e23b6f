// A library planted where the setup program must never take a library from (beside
// itself, in the user's download folder): once loaded, it leaves an empty file
// beside itself named after itself with ".loaded", and it exports nothing.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    char path[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length && length < MAX_PATH) {
      lstrcpyA(path + length, ".loaded");
      CloseHandle(CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
    }
  }
  return TRUE;
}
