// A library that reports its version, 2.5.7.3, through DllGetVersion.  With the
// environment variable SHORT_VERSION_INFO set it understands only the short form
// of the structure (20 bytes), as older libraries do.
#include <windows.h>

struct VersionInfo {
  DWORD size, major, minor, build, platform, flags;
  ULONGLONG version;
};

extern "C" __declspec(dllexport) HRESULT CALLBACK DllGetVersion(VersionInfo* info) {
  const bool shortOnly = GetEnvironmentVariableA("SHORT_VERSION_INFO", NULL, 0) != 0;
  if (info->size == 32 && !shortOnly) {
    info->version = (ULONGLONG)2 << 48 | (ULONGLONG)5 << 32 | 7 << 16 | 3;
    return S_OK;
  }
  if (info->size != 20) return E_INVALIDARG;
  info->major = 2;
  info->minor = 5;
  info->build = 7;
  return S_OK;
}
