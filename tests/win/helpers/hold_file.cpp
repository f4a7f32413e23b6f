// hold_file PATH MS [PIDFILE [MUTEX]]: creates PATH and keeps it open without
// sharing for MS milliseconds, as a program that has a file in use, and holds the
// mutex named MUTEX as long, as a setup that is running.  Once it holds them it
// writes its process number, in hexadecimal, into PIDFILE.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return 2;
  if (argc == 5 && !CreateMutexA(NULL, FALSE, argv[4])) return 1;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  if (argc >= 4) {
    char number[16];
    DWORD written;
    const int length = wsprintfA(number, "%lx", GetCurrentProcessId());
    HANDLE pid = CreateFileA(argv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    WriteFile(pid, number, length, &written, NULL);
    CloseHandle(pid);
  }
  Sleep(std::atoi(argv[2]));
  CloseHandle(file);
  return 0;
}
