// hold_open PATH FOLDER: a program with a window that keeps the existing file PATH
// open without sharing, as an application that has a document open.  Once it
// holds the file it names itself for the tests' Restart Manager (rstrtmgr.cpp) in
// FOLDER\holder.txt, four lines: its process number, PATH, its name, and the
// command line it is to be started again with.  It lets the file go and ends when
// its window is asked to close (WM_CLOSE, or the end of the session the Restart
// Manager announces), when FOLDER\stop appears, or after three minutes.
// hold_open PATH FOLDER restarted: the same program started again; it only notes it.
// Each event is a line of FOLDER\record.txt: "held PID", "closed PID", "restarted PID".
#include <windows.h>

#include <string>

namespace {

const char kName[] = "Upgrade Holder";
std::string folder;
HANDLE held = INVALID_HANDLE_VALUE;

void Record(const char* event) {
  char line[64];
  const int length = wsprintfA(line, "%s %lu\r\n", event, GetCurrentProcessId());
  // The Restart Manager's side may be appending too: a locked file is tried again.
  for (int i = 0; i < 50; i++) {
    HANDLE file = CreateFileA((folder + "\\record.txt").c_str(), FILE_APPEND_DATA, 0, NULL, OPEN_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written;
      WriteFile(file, line, length, &written, NULL);
      CloseHandle(file);
      return;
    }
    Sleep(20);
  }
}

void Close(HWND window) {
  if (held == INVALID_HANDLE_VALUE) return;
  CloseHandle(held);
  held = INVALID_HANDLE_VALUE;
  Record("closed");
  DestroyWindow(window);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) Close(window);
      return 0;
    case WM_CLOSE:
      Close(window);
      return 0;
    case WM_TIMER:
      if (GetFileAttributesA((folder + "\\stop").c_str()) != INVALID_FILE_ATTRIBUTES ||
          GetTickCount() - (DWORD)GetWindowLongPtrA(window, GWLP_USERDATA) > 180000)
        Close(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  folder = argv[2];
  if (argc == 4) {
    Record("restarted");
    return 0;
  }
  held = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  WNDCLASSA type = {};
  type.lpfnWndProc = WindowProc;
  type.hInstance = GetModuleHandleA(NULL);
  type.lpszClassName = "UpgradeHolder";
  RegisterClassA(&type);
  HWND window = CreateWindowA(type.lpszClassName, kName, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL,
                              type.hInstance, NULL);
  if (!window) return 1;
  SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)GetTickCount());
  SetTimer(window, 1, 100, NULL);

  char module[MAX_PATH];
  GetModuleFileNameA(NULL, module, MAX_PATH);
  char pid[16];
  wsprintfA(pid, "%lu", GetCurrentProcessId());
  const std::string text = std::string(pid) + "\r\n" + argv[1] + "\r\n" + kName + "\r\n\"" + module + "\" \"" +
                           argv[1] + "\" \"" + folder + "\" restarted\r\n";
  // Written whole under another name and then renamed, so it is never read half-written.
  const std::string info = folder + "\\holder.txt", part = info + ".part";
  HANDLE file = CreateFileA(part.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  DWORD written;
  WriteFile(file, text.data(), (DWORD)text.size(), &written, NULL);
  CloseHandle(file);
  MoveFileExA(part.c_str(), info.c_str(), MOVEFILE_REPLACE_EXISTING);
  Record("held");

  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}
