// Running another program from the builder: its exit status and output, and a
// way to end it, with every process it started, when the builder is asked to stop.
#pragma once
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

namespace builder {

struct Ran {
  int status = -1;     // the exit status; 128 when a signal ended it, -1 when it did not start
  std::string out;
};

// Runs `argv` (argv[0] looked up on PATH) and gives its exit status and standard
// output; its standard error goes with the output when `errors` is set, else
// nowhere.  The output goes through a file, not a pipe: a Wine server or service
// the program leaves running would hold a pipe open after the program has ended.
// The program runs in a process group of its own; once `*stop` is set (by a
// signal handler), that whole group is sent SIGTERM, and SIGKILL when some of it
// is still there a few seconds later, so that nothing it started goes on.
// The program's environment is this process's with `env` set over it (names
// and values); this process's own stays as it is.
using Environment = std::vector<std::pair<std::string, std::string>>;
Ran RunProgram(const std::vector<std::string>& argv, bool errors, const volatile sig_atomic_t* stop = nullptr,
               const Environment& env = {});

}  // namespace builder
