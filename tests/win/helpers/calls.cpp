// A library whose exported functions record how they were called: the stack
// pointer on entry (which shows how many arguments were pushed), the texts they
// were given, and whether OLE was already initialised for the registration
// functions.  A test keeps the library loaded and reads the record.
#include <windows.h>
#include <ole2.h>

#include <cstring>

extern "C" {
__declspec(dllexport) DWORD Stack[64];
__declspec(dllexport) int Calls;
__declspec(dllexport) char Texts[64][128];
__declspec(dllexport) int OleWasReady;
__declspec(dllexport) DWORD LastStack;  // of the latest call, however many there were

// The frame address is a fixed distance below the stack pointer on entry.
#define RECORD(text) \
  do { \
    LastStack = (DWORD)(ULONG_PTR)__builtin_frame_address(0); \
    if (Calls < 64) { \
      Stack[Calls] = (DWORD)(ULONG_PTR)__builtin_frame_address(0); \
      lstrcpynA(Texts[Calls], text, 128); \
      Calls++; \
    } \
  } while (0)

__declspec(dllexport) __attribute__((optimize("no-omit-frame-pointer"))) void Nothing() { RECORD(""); }

__declspec(dllexport) __attribute__((optimize("no-omit-frame-pointer"))) void One(const char* a) { RECORD(a); }

__declspec(dllexport) __attribute__((optimize("no-omit-frame-pointer"))) void Two(const char* a, const char* b) {
  char both[128];
  lstrcpynA(both, a, 64);
  lstrcatA(both, "|");
  lstrcatA(both, b);
  RECORD(both);
}

// Removes its two arguments itself, as a stdcall function does.
__declspec(dllexport) __attribute__((optimize("no-omit-frame-pointer"))) void __stdcall Callee(const char* a, const char* b) {
  (void)a;
  (void)b;
  RECORD("callee");
}

// Appends text and a line feed to file, so that calls can be seen in order among
// the records of programs.
__declspec(dllexport) void Append(const char* file, const char* text) {
  HANDLE h = CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
  DWORD written;
  WriteFile(h, text, lstrlenA(text), &written, NULL);
  WriteFile(h, "\n", 1, &written, NULL);
  CloseHandle(h);
}

__declspec(dllexport) __attribute__((optimize("no-omit-frame-pointer"))) HRESULT DllRegisterServer() {
  HRESULT ole = OleInitialize(NULL);
  OleWasReady = ole == S_FALSE;
  if (SUCCEEDED(ole)) OleUninitialize();
  RECORD("register");
  return S_OK;
}
}
