// The process's own state (see process.h for who writes each), and starting
// another process.
#include "base/process.h"

#include "base/registry.h"
#include "base/text.h"

int ErrorCode;
HINSTANCE ModuleInstance;
char* OwnPath;
char* OwnDirectory;
char* TempDirectory;
HANDLE ImageHandle = INVALID_HANDLE_VALUE;
HANDLE PauseEvent;
HMODULE RichEditLibrary;
BYTE Quiet;
char *Options[kOptionCount], *SwitchText = (char*)"", *Arguments = (char*)"";
DWORD ExitCode = kExitFailed;

void CloseIfValid(HANDLE* handle) {
  if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

HANDLE StartProcess(const char* application, char* command, const char* directory, BOOL hidden) {
  STARTUPINFOA startup;
  ZeroBytes(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = hidden ? STARTF_USESHOWWINDOW : STARTF_FORCEONFEEDBACK;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process;
  FileRedirection(FALSE);
  const BOOL started = CreateProcessA(application, command, NULL, NULL, FALSE,
                                      (hidden ? CREATE_NO_WINDOW : CREATE_DEFAULT_ERROR_MODE | CREATE_NEW_PROCESS_GROUP) |
                                          NORMAL_PRIORITY_CLASS,
                                      NULL, directory, &startup, &process);
  FileRedirection(TRUE);
  if (!started) return NULL;
  CloseHandle(process.hThread);
  return process.hProcess;
}

void WaitForWorker(HANDLE thread) {
  MSG message;
  // While waiting, the thread's windows are repainted and its sent messages handled,
  // so that the system sees them respond, but they take no input.  The end of the
  // thread and a wait that fails (a handle no longer valid) both end the wait.
  for (DWORD woken; (woken = MsgWaitForMultipleObjects(1, &thread, FALSE, 100, QS_SENDMESSAGE | QS_PAINT)) ==
                        WAIT_TIMEOUT ||
                    woken == WAIT_OBJECT_0 + 1;)
    while (PeekMessageA(&message, NULL, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&message);
}
