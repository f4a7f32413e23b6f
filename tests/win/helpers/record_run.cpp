// record_run LOG MS [ARGS...]: appends "start<TAB>ARGS<TAB>CWD" to LOG, sleeps MS
// milliseconds, then appends "end".  Lets tests see that, where and how long a
// program ran.  Started without arguments, it appends "started<TAB>FLAGS<TAB>CWD"
// (the hexadecimal flags of its start-up information) to a file named after
// itself with ".log" added: whoever started it says how to show its window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static void Append(const char* log, const std::string& line) {
  // Another run may be writing; retry briefly while the file is locked.
  for (int i = 0; i < 50; i++) {
    if (FILE* f = std::fopen(log, "ab")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
      return;
    }
    Sleep(20);
  }
}

int main(int argc, char** argv) {
  if (argc == 1) {
    char self[MAX_PATH] = "", cwd[MAX_PATH] = "", flags[16];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    GetCurrentDirectoryA(MAX_PATH, cwd);
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    std::snprintf(flags, sizeof flags, "%lx", startup.dwFlags);
    Append((std::string(self) + ".log").c_str(), std::string("started\t") + flags + "\t" + cwd);
    return 0;
  }
  if (argc < 3) return 2;
  std::string args;
  for (int i = 3; i < argc; i++) args += (i > 3 ? " " : "") + std::string(argv[i]);
  char cwd[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, cwd);
  Append(argv[1], "start\t" + args + "\t" + cwd);
  Sleep(std::atoi(argv[2]));
  Append(argv[1], "end");
  return 0;
}
