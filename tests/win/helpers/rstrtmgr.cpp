// rstrtmgr.dll of the tests: the Restart Manager's session calls, answering as the
// system's own would for the one program a test starts to hold a file
// (hold_open.cpp), which names itself in %TALVORN_RM_FOLDER%\holder.txt: its
// process number, the path it holds, its name and the command line it is started
// again with.  RmGetList lists that program for that path alone, and only while
// it runs; RmShutdown asks it to end as the system does (the end of the session
// for applications, WM_QUERYENDSESSION and WM_ENDSESSION with ENDSESSION_CLOSEAPP)
// and ends it by force only with RmForceShutdown; RmRestart starts it again with
// its command line.  Every call is a line of %TALVORN_RM_FOLDER%\calls.txt: the
// function's name, then its arguments, separated by tabs.
#include <windows.h>
#include <restartmanager.h>

#include <string>

namespace {

// System error codes of the Restart Manager that the headers lack.
const DWORD kFailShutdown = 351, kFailRestart = 352, kMaxSessionsReached = 353;
const UINT kSessions = 64;
const UINT kFiles = 16;

// A session's handle is its index in the sessions array, so a slot stays put while open is set.
// The paths in file are copies, of which only the first `files` entries count.
struct Session {
  bool open;
  UINT files;
  WCHAR file[kFiles][MAX_PATH];
  bool stopped;  // the holder was ended by RmShutdown
};
Session sessions[kSessions];

struct Holder {
  DWORD pid = 0;
  std::wstring path, name, command;
};

// Read from the environment at each use; when the variable is not set the result is empty and the
// paths built on it start at the root of the current drive.
std::string Folder() {
  char folder[MAX_PATH] = "";
  GetEnvironmentVariableA("TALVORN_RM_FOLDER", folder, MAX_PATH);
  return folder;
}

std::string Narrow(const WCHAR* text) {
  char narrow[4 * MAX_PATH] = "";
  WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, NULL, NULL);
  return narrow;
}

// Opens and closes the file for each line, so the record can be read between calls. When the file
// cannot be opened the line is dropped and the caller goes on as usual.
void Record(const std::string& line) {
  HANDLE file =
      CreateFileA((Folder() + "\\calls.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\r\n";
  DWORD written;
  WriteFile(file, text.data(), (DWORD)text.size(), &written, NULL);
  CloseHandle(file);
}

std::string Number(unsigned long n) { return std::to_string(n); }

// What holder.txt says; pid 0 when there is none.
Holder ReadHolder() {
  Holder holder;
  HANDLE file = CreateFileA((Folder() + "\\holder.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            0, NULL);
  if (file == INVALID_HANDLE_VALUE) return holder;
  char text[4096];
  DWORD read = 0;
  ReadFile(file, text, sizeof text - 1, &read, NULL);
  CloseHandle(file);
  // The read stops one byte short of the buffer to leave room for this terminator, on which the
  // loops below rely.
  text[read] = 0;
  std::wstring lines[4];
  int at = 0;
  // Cuts the text into lines in place. A run of CR and LF counts as one break, so "12\r\nC:\\a"
  // gives "12" and "C:\\a", and an empty line would be skipped rather than stored as a field.
  for (char* line = text; at < 4 && *line;) {
    char* end = line;
    while (*end && *end != '\r' && *end != '\n') end++;
    const char kept = *end;
    *end = 0;
    WCHAR wide[2048];
    MultiByteToWideChar(CP_ACP, 0, line, -1, wide, 2048);
    lines[at++] = wide;
    // At the end of the text line must stay on the terminator, which ends the loop; one step
    // further would leave what was read.
    line = kept ? end + 1 : end;
    while (*line == '\r' || *line == '\n') line++;
  }
  // With fewer than four lines the holder is returned untouched, its pid still 0, which Holds
  // takes as no holder.
  if (at < 4) return holder;
  holder.pid = wcstoul(lines[0].c_str(), NULL, 10);
  holder.path = lines[1];
  holder.name = lines[2];
  holder.command = lines[3];
  return holder;
}

// Both paths are made absolute against this process's current directory and compared without
// regard to case, so a relative path or one with ".." still matches the holder's.
bool SamePath(const WCHAR* a, const WCHAR* b) {
  WCHAR fullA[MAX_PATH], fullB[MAX_PATH];
  if (!GetFullPathNameW(a, MAX_PATH, fullA, NULL) || !GetFullPathNameW(b, MAX_PATH, fullB, NULL)) return false;
  return !lstrcmpiW(fullA, fullB);
}

bool Running(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return false;
  DWORD code = 0;
  // An ended process can still be opened while someone keeps a handle to it, so opening it is not
  // enough: its exit code must still be STILL_ACTIVE.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// Whether the session's files include the one the holder holds while it runs.
bool Holds(const Session& session, const Holder& holder) {
  if (!holder.pid || !Running(holder.pid)) return false;
  for (UINT i = 0; i < session.files; i++)
    if (SamePath(session.file[i], holder.path.c_str())) return true;
  return false;
}

Session* Open(DWORD handle) { return handle < kSessions && sessions[handle].open ? &sessions[handle] : NULL; }

// Called by EnumWindows for each top-level window; returning TRUE keeps the enumeration going,
// past windows of other processes too. WM_ENDSESSION follows only when the window agreed to the
// query, and the timeouts keep a hung window from blocking RmShutdown.
BOOL CALLBACK EndSession(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != (DWORD)pid) return TRUE;
  DWORD_PTR agreed = FALSE;
  if (SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 5000, &agreed) &&
      agreed)
    SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 5000, NULL);
  return TRUE;
}

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI RmStartSession(DWORD* handle, DWORD flags, WCHAR key[]) {
  if (!handle || !key || flags) return ERROR_BAD_ARGUMENTS;
  for (DWORD i = 0; i < kSessions; i++) {
    if (sessions[i].open) continue;
    // Clears the file count and the stopped mark left by an earlier session in this slot.
    sessions[i] = Session();
    sessions[i].open = true;
    *handle = i;
    // Four numbers of eight hexadecimal digits make 32 characters, so key needs room for 33 with
    // the terminator.
    wsprintfW(key, L"%08lx%08lx%08lx%08lx", GetCurrentProcessId(), i, GetTickCount(), 0x52535452ul);
    Record("RmStartSession\t" + Number(i));
    return ERROR_SUCCESS;
  }
  return kMaxSessionsReached;
}

__declspec(dllexport) DWORD WINAPI RmRegisterResources(DWORD handle, UINT nFiles, LPCWSTR files[], UINT nApplications,
                                                       RM_UNIQUE_PROCESS[], UINT nServices, LPCWSTR[]) {
  std::string line = "RmRegisterResources\t" + Number(handle) + "\t" + Number(nFiles);
  for (UINT i = 0; i < nFiles && files; i++) line += "\t" + Narrow(files[i]);
  if (nApplications || nServices) line += "\tapplications " + Number(nApplications) + " services " + Number(nServices);
  // Recorded before the handle is checked, so a refused call shows up as well.
  Record(line);
  Session* session = Open(handle);
  if (!session) return ERROR_INVALID_HANDLE;
  if (nFiles && !files) return ERROR_BAD_ARGUMENTS;
  // Files add up over several calls. When the 17th arrives the call fails, but the 16 already
  // stored stay registered.
  for (UINT i = 0; i < nFiles; i++) {
    if (session->files == kFiles) return ERROR_OUTOFMEMORY;
    lstrcpynW(session->file[session->files++], files[i], MAX_PATH);
  }
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmGetList(DWORD handle, UINT* needed, UINT* count, RM_PROCESS_INFO apps[],
                                             LPDWORD reasons) {
  Session* session = Open(handle);
  if (!session) return ERROR_INVALID_HANDLE;
  if (!needed || !count || !reasons || (*count && !apps)) return ERROR_BAD_ARGUMENTS;
  const Holder holder = ReadHolder();
  const UINT found = Holds(*session, holder) ? 1 : 0;
  Record("RmGetList\t" + Number(handle) + "\t" + Number(found));
  *reasons = RmRebootReasonNone;
  *needed = found;
  // The usual two-step query: called with *count 0 while the holder runs, this sets *needed to 1
  // and returns ERROR_MORE_DATA; called again with room for one entry, it fills apps[0].
  if (*count < found) {
    *count = 0;
    return ERROR_MORE_DATA;
  }
  *count = found;
  if (!found) return ERROR_SUCCESS;
  RM_PROCESS_INFO& app = apps[0];
  ZeroMemory(&app, sizeof app);
  app.Process.dwProcessId = holder.pid;
  // The start time goes with the process number to identify the process, as numbers are used
  // again. If it cannot be opened, the time stays zero.
  if (HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, holder.pid)) {
    FILETIME exited, kernel, user;
    GetProcessTimes(process, &app.Process.ProcessStartTime, &exited, &kernel, &user);
    CloseHandle(process);
  }
  lstrcpynW(app.strAppName, holder.name.c_str(), CCH_RM_MAX_APP_NAME + 1);
  app.ApplicationType = RmMainWindow;
  app.AppStatus = RmStatusRunning;
  DWORD terminal = 0;
  ProcessIdToSessionId(holder.pid, &terminal);
  app.TSSessionId = terminal;
  app.bRestartable = TRUE;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmShutdown(DWORD handle, ULONG flags, RM_WRITE_STATUS_CALLBACK status) {
  Record("RmShutdown\t" + Number(handle) + "\t" + Number(flags));
  Session* session = Open(handle);
  if (!session) return ERROR_INVALID_HANDLE;
  const Holder holder = ReadHolder();
  if (Holds(*session, holder)) {
    // Opened before the windows are asked to close, so the handle still refers to this process
    // after it has ended and the wait below can see that.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, holder.pid);
    if (!process) return kFailShutdown;
    EnumWindows(EndSession, (LPARAM)holder.pid);
    // The windows' answers are not looked at; only the end of the process within 30 seconds
    // counts. Without RmForceShutdown a holder that stays makes the call fail and leaves stopped
    // unset.
    bool ended = WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    if (!ended && flags & RmForceShutdown)
      ended = TerminateProcess(process, 1) && WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    CloseHandle(process);
    if (!ended) return kFailShutdown;
    session->stopped = true;
  }
  if (status) status(100);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmRestart(DWORD handle, DWORD flags, RM_WRITE_STATUS_CALLBACK status) {
  Record("RmRestart\t" + Number(handle) + "\t" + Number(flags));
  Session* session = Open(handle);
  if (!session) return ERROR_INVALID_HANDLE;
  // Only a holder that RmShutdown ended in this same session is started; otherwise the call
  // succeeds without doing anything.
  if (session->stopped) {
    const Holder holder = ReadHolder();
    // CreateProcessW may write into its command line, so it gets a copy that can be changed.
    std::wstring command = holder.command;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
      return kFailRestart;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A second RmRestart in this session then starts nothing more.
    session->stopped = false;
  }
  if (status) status(100);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmEndSession(DWORD handle) {
  Record("RmEndSession\t" + Number(handle));
  Session* session = Open(handle);
  if (!session) return ERROR_INVALID_HANDLE;
  // Frees the slot for the next RmStartSession; from here on Open refuses the handle until then.
  session->open = false;
  return ERROR_SUCCESS;
}

}  // extern "C"
