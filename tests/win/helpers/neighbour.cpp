// Two libraries: neighbour.dll, and needs_neighbour.dll, which imports it and so
// loads only where its own folder is searched for what it needs.  Its
// registration functions leave their mark through the neighbour, in the calling
// process's environment.
#include <windows.h>

extern "C" {
#ifdef NEIGHBOUR
__declspec(dllexport) void Mark(const char* what) { SetEnvironmentVariableA("TALVORN_NEIGHBOUR", what); }
#else
__declspec(dllimport) void Mark(const char* what);
__declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
  Mark("registered");
  return S_OK;
}
__declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
  Mark("unregistered");
  return S_OK;
}
#endif
}
