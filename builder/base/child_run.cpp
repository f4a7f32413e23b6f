#include "builder/base/child_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

}  // namespace

Ran RunProgram(const std::vector<std::string>& argv, bool errors, const volatile sig_atomic_t* stop) {
  Ran ran;
  FILE* out = std::tmpfile();
  if (!out) return ran;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fileno(out), 1);
    dup2(errors ? fileno(out) : null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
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
