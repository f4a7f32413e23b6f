// msgbox_probe: a stand-in target for checking the driver, which shows message
// boxes the way a real program does and reports through its exit code which
// buttons were pressed.
//
//   msgbox_probe [box CAPTION TEXT STYLE | sleep MS | hold MB]... [exit CODE | exit answers | spawn ARGS...]
//
// STYLE is MessageBoxA's style as a number (0x prefix for hexadecimal).
// "exit answers" makes the exit code the return values of the boxes written one
// after the other as decimal digits: IDYES (6) then IDNO (7) gives 67.
// "hold" commits MB megabytes of private memory, touched, and keeps them.
// "spawn" starts another msgbox_probe with the arguments that follow it, does
// not wait for it, and ends with the answers so far.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  unsigned long answers = 0;
  unsigned long code = 0;
  bool exitWithAnswers = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "box") && i + 3 < argc) {
      int answer = MessageBoxA(NULL, argv[i + 2], argv[i + 1], strtoul(argv[i + 3], NULL, 0));
      answers = answers * (answer >= 10 ? 100 : 10) + answer;
      i += 3;
    } else if (!strcmp(argv[i], "hold") && i + 1 < argc) {
      const SIZE_T size = (SIZE_T)strtoul(argv[++i], NULL, 0) << 20;
      if (char* held = (char*)VirtualAlloc(NULL, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
        for (SIZE_T at = 0; at < size; at += 4096) held[at] = 1;
    } else if (!strcmp(argv[i], "sleep") && i + 1 < argc) {
      Sleep(strtoul(argv[++i], NULL, 0));
    } else if (!strcmp(argv[i], "spawn")) {
      char line[4096];
      GetModuleFileNameA(NULL, line + 1, MAX_PATH);
      line[0] = '"';
      strcat(line, "\"");
      for (int j = i + 1; j < argc; ++j) {
        strcat(line, " \"");
        strcat(line, argv[j]);
        strcat(line, "\"");
      }
      STARTUPINFOA startup = {};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process;
      if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 254;
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      return answers;
    } else if (!strcmp(argv[i], "exit") && i + 1 < argc) {
      exitWithAnswers = !strcmp(argv[++i], "answers");
      code = strtoul(argv[i], NULL, 0);
    } else {
      return 255;  // a mistake in the test's arguments, not a driver result
    }
  }
  return exitWithAnswers ? answers : code;
}
