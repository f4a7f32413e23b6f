// hold_file PATH MS: creates PATH and keeps it open without sharing for MS
// milliseconds, as a program that has a file in use.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  Sleep(std::atoi(argv[2]));
  CloseHandle(file);
  return 0;
}
