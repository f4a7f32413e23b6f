// Running the builder, or any shell command, from a host test.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ToolRun {
  int code;            // the exit code, -1 when it did not exit
  std::string output;  // what it printed on standard output
};

// Runs a shell command and takes what it prints on standard output.
inline ToolRun Shell(const std::string& command) {
  ToolRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs talvorn-build with these arguments; its standard error goes with its output.
inline ToolRun Tool(const std::string& args) {
  return Shell(std::string("'") + TALVORN_BUILD_EXE + "' " + args + " 2>&1");
}
