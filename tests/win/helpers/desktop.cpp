// desktop READY MS: stands in for the desktop's own process, which Wine lacks: a
// window of the desktop's class, "Progman", until the file READY (made once the
// window is there) is deleted or MS milliseconds have passed.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  WNDCLASSA desktop = {};
  desktop.lpfnWndProc = DefWindowProcA;
  desktop.lpszClassName = "Progman";
  if (!RegisterClassA(&desktop) || !CreateWindowA("Progman", "Program Manager", 0, 0, 0, 1, 1, NULL, NULL, NULL, NULL))
    return 1;
  CloseHandle(CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  for (DWORD start = GetTickCount(); GetTickCount() - start < (DWORD)std::atol(argv[2]);) {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    if (GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  return 0;
}
