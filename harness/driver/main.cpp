// driver: starts a Windows program and plays the person in front of it.
//
//   driver [--timeout MS] [--cwd DIR] [--answer BUTTON]... [--] PROGRAM [ARGS...]
//
// It watches the program's top-level windows and writes one line per event on
// standard output, fields separated by tabs (tabs, line breaks and backslashes
// inside a field are written \t \n \r \\):
//   box     CAPTION  TEXT    a message box appeared (it is then answered)
//   window  CLASS    TITLE   another top-level window appeared (left alone)
//   exit    CODE             the program ended with this exit code
//   timeout                  the time ran out; the program was terminated
//   error   WHAT             the driver could not do what it was asked
// Each message box is answered by the next --answer (a button's text, '&'
// marks and case ignored), or by its default button when no answer is left.
//
// --timeout (default 60000) bounds the program's run from its start; the
// desktop that Wine needs is brought up before that, within its own limit.
//
// Exit code: 0 when the program ended and every answer was used; 2 bad
// arguments; 3 timeout; 4 the program could not be started; 5 an answer could
// not be given or was never asked for.
#include <windows.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "report.h"
#include "windows_of.h"

namespace driver {
namespace {

enum ExitCode { kEnded = 0, kUsage = 2, kTimedOut = 3, kNotStarted = 4, kPlanFailed = 5 };

// One thing the person at the screen does, in the order given on the command
// line.  Driving the wizard adds kinds here (wait for a dialog by title, fill
// an edit field, press a button by id) and arms for them in Session::Look.
enum class StepKind { kAnswer };

struct Step {
  StepKind kind;
  std::string text;
};

std::string Describe(const Step& step) {
  switch (step.kind) {
    case StepKind::kAnswer: return "answer " + step.text;
  }
  return "?";
}

struct Options {
  DWORD timeoutMs = 60000;
  std::string cwd;
  std::deque<Step> steps;
  std::vector<std::string> command;  // the program and its arguments
};

const char kUsageText[] =
    "usage: driver [--timeout MS] [--cwd DIR] [--answer BUTTON]... [--] PROGRAM [ARGS...]";

bool ParseOptions(int argc, char** argv, Options* options) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.compare(0, 2, "--") != 0) break;
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--timeout") {
      char* end = nullptr;
      unsigned long ms = strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end) return false;
      options->timeoutMs = ms;
    } else if (arg == "--cwd") {
      options->cwd = value;
    } else if (arg == "--answer") {
      options->steps.push_back({StepKind::kAnswer, value});
    } else {
      return false;
    }
  }
  options->command.assign(argv + i, argv + argc);
  return !options->command.empty();
}

// Under Wine the caller on the host naturally passes host paths ("/work/...");
// Wine can name them as DOS paths, and only Wine has this export.
std::string DosPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  typedef WCHAR*(CDECL * ToDos)(const char*);
  ToDos toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
  if (!toDos) return path;
  WCHAR* wide = toDos(path.c_str());
  if (!wide) return path;
  char narrow[MAX_PATH * 4];
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, NULL, NULL);
  HeapFree(GetProcessHeap(), 0, wide);
  return n > 0 ? std::string(narrow) : path;
}

// Quotes one argument so that the C runtime's parser of the target gives it
// back unchanged: backslashes count only in front of a quotation mark.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Under Wine the first process that needs the desktop starts explorer.exe to
// own it, and gives it only ten seconds; on a slow machine the desktop is then
// made without a display driver, and no window of that session can be shown.
// So the driver starts the desktop's explorer itself, waits as long as it is
// allowed to, and only then touches the desktop, before the target can.
// Returns false when the desktop is not ready within `timeoutMs`.
bool WaitForDesktop(DWORD timeoutMs) {
  if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) return true;
  char explorer[MAX_PATH];
  GetSystemDirectoryA(explorer, MAX_PATH);
  lstrcatA(explorer, "\\explorer.exe");
  std::string line = Quote(explorer) + " /desktop";
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(explorer, buffer.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    return false;
  // An explorer that finds the desktop already owned ends at once, which also counts as ready.
  DWORD waited = WaitForInputIdle(process.hProcess, timeoutMs);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (waited == WAIT_TIMEOUT) return false;
  return GetDesktopWindow() != NULL;
}

// What the driver has seen of the target and what is left of the plan.
class Session {
 public:
  explicit Session(std::deque<Step> steps) : steps_(std::move(steps)) {}

  // Looks once at the target's windows and reacts to each new one.  Returns
  // false when the plan cannot go on.
  bool Look(DWORD pid) {
    std::set<HWND> present;
    for (HWND window : TopLevelWindows(pid)) {
      present.insert(window);
      if (seen_.count(window) || !IsSettled(window)) continue;
      seen_.insert(window);
      if (IsMessageBox(window)) {
        if (!AnswerBox(window)) return false;
      } else {
        Report("window", ClassOf(window), TextOf(window));
      }
    }
    // Forget windows that are gone, so a later window that reuses a handle counts as new.
    for (auto it = seen_.begin(); it != seen_.end();) it = present.count(*it) ? ++it : seen_.erase(it);
    return true;
  }

  const std::deque<Step>& StepsLeft() const { return steps_; }

 private:
  bool AnswerBox(HWND box) {
    Report("box", TextOf(box), MessageBoxText(box));
    HWND button;
    if (!steps_.empty() && steps_.front().kind == StepKind::kAnswer) {
      button = FindButton(box, steps_.front().text);
      if (!button) {
        Report("error", "no button \"" + steps_.front().text + "\" in the box");
        return false;
      }
      steps_.pop_front();
    } else {
      button = DefaultButton(box);
      if (!button) {
        Report("error", "the box has no default button");
        return false;
      }
    }
    Press(box, button);
    return true;
  }

  std::deque<Step> steps_;
  std::set<HWND> seen_;
};

// How often the target's windows are looked at: fast enough that no test waits
// on it, slow enough to leave the target's thread alone.
const DWORD kLookIntervalMs = 25;

// How long the desktop may take to come up; not part of the target's time,
// which starts when the target does.
const DWORD kDesktopTimeoutMs = 180000;

int Run(const Options& options) {
  std::string program = DosPath(options.command[0]);
  std::string commandLine = Quote(program);
  for (size_t i = 1; i < options.command.size(); ++i) commandLine += " " + Quote(options.command[i]);
  std::string cwd = DosPath(options.cwd);

  if (!WaitForDesktop(kDesktopTimeoutMs)) {
    Report("error", "the desktop did not come up");
    return kNotStarted;
  }

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(program.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL,
                      cwd.empty() ? NULL : cwd.c_str(), &startup, &process)) {
    Report("error", "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")");
    return kNotStarted;
  }
  CloseHandle(process.hThread);

  Session session(options.steps);
  DWORD start = GetTickCount();
  int result = kEnded;
  for (;;) {
    if (WaitForSingleObject(process.hProcess, kLookIntervalMs) == WAIT_OBJECT_0) break;
    if (!session.Look(process.dwProcessId)) {
      result = kPlanFailed;
      break;
    }
    if (GetTickCount() - start >= options.timeoutMs) {
      Report("timeout");
      result = kTimedOut;
      break;
    }
  }
  if (result != kEnded) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hProcess);
    return result;
  }

  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  Report("exit", std::to_string(code));
  for (const Step& step : session.StepsLeft()) {
    Report("error", "not used: " + Describe(step));
    result = kPlanFailed;
  }
  return result;
}

}  // namespace
}  // namespace driver

int main(int argc, char** argv) {
  driver::Options options;
  if (!driver::ParseOptions(argc, argv, &options)) {
    driver::Report("error", driver::kUsageText);
    return driver::kUsage;
  }
  return driver::Run(options);
}
