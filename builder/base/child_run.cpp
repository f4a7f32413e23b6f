// Running a program in a process group of its own, its output kept in a file,
// ended with all it started once a stop is asked for.
#include "builder/base/child_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace builder {
namespace {

// How often a stop is looked for, and how long the stopped group has to end
// before it is killed.
constexpr long kLookNanoseconds = 20 * 1000 * 1000;
constexpr int kLooksBeforeKill = 5 * 50;

void Pause() {
  timespec pause = {0, kLookNanoseconds};
  nanosleep(&pause, nullptr);
}

// This process's environment with `env` set over it, as "NAME=value" texts.
std::vector<std::string> ChildEnvironment(const Environment& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const char* equals = std::strchr(*e, '=');
    const std::string name(*e, equals ? (size_t)(equals - *e) : std::strlen(*e));
    bool replaced = false;
    for (const auto& [n, v] : env) replaced = replaced || n == name;
    if (!replaced) out.push_back(*e);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

Ran RunProgram(const std::vector<std::string>& argv, bool errors, const volatile sig_atomic_t* stop,
               const Environment& env) {
  Ran ran;
  FILE* out = std::tmpfile();
  if (!out) return ran;
  // Made before the fork: the child only calls what is safe between fork and exec.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = ChildEnvironment(env);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fileno(out), 1);
    dup2(errors ? fileno(out) : null, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // Set on both sides, so that the group is there whichever runs first.
  if (pid > 0) setpgid(pid, pid);
  int status = 0;
  pid_t ended = -1;
  int looksSinceStop = -1;
  while (pid > 0) {
    ended = waitpid(pid, &status, stop ? WNOHANG : 0);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (!stop) continue;
    if (*stop && looksSinceStop < 0) {
      kill(-pid, SIGTERM);
      looksSinceStop = 0;
    } else if (looksSinceStop >= 0 && ++looksSinceStop == kLooksBeforeKill) {
      kill(-pid, SIGKILL);
    }
    Pause();
  }
  // What the program started may outlive it: once stopped, its group goes too.
  if (looksSinceStop >= 0) kill(-pid, SIGKILL);
  if (pid > 0 && ended == pid) ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  std::rewind(out);
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) ran.out.append(buffer, n);
  std::fclose(out);
  return ran;
}

}  // namespace builder
