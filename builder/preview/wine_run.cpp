// The virtual display, the Wine prefix and the stop of a preview.
#include "builder/preview/wine_run.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <utility>

#include "builder/base/file_io.h"

namespace fs = std::filesystem;

namespace builder {
namespace preview {
namespace {

void OnStop(int) { stopRequested = 1; }

}  // namespace

volatile sig_atomic_t stopRequested = 0;

void StopOnSignals() {
  struct sigaction stop = {};
  stop.sa_handler = OnStop;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &stop, nullptr);
}

const char* LocaleOf(int codePage) {
  static const std::pair<int, const char*> kLocales[] = {
      {874, "th_TH.UTF-8"},  {932, "ja_JP.UTF-8"},  {936, "zh_CN.UTF-8"},  {949, "ko_KR.UTF-8"},
      {950, "zh_TW.UTF-8"},  {1250, "pl_PL.UTF-8"}, {1251, "ru_RU.UTF-8"}, {1253, "el_GR.UTF-8"},
      {1254, "tr_TR.UTF-8"}, {1255, "he_IL.UTF-8"}, {1256, "ar_EG.UTF-8"}, {1257, "lt_LT.UTF-8"},
      {1258, "vi_VN.UTF-8"}};
  for (const auto& l : kLocales)
    if (l.first == codePage) return l.second;
  return "en_US.UTF-8";
}

bool OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string VirtualDisplay::Start() {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  char c;
  while (pid_ > 0 && poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

Prefix::Prefix(std::string path, Environment env) : path_(std::move(path)), env_(std::move(env)) {
  env_.emplace_back("WINEPREFIX", path_);
}

Prefix::~Prefix() {
  if (started_) RunProgram({HarnessPath("wine-prefix"), "stop"}, false, nullptr, env_);
}

std::string Prefix::Start() {
  started_ = true;
  if (fs::exists(fs::path(path_) / "system.reg")) {
    // Its programs may still run on another display: they are ended first.
    for (const char* option : {"-k", "-w"})
      RunProgram({HarnessPath("in-wine-env"), "/usr/lib/wine/wineserver", option}, false, nullptr, env_);
    return "";
  }
  std::cerr << kTool << ": making a Wine prefix in " << path_ << " (a minute or so)\n";
  const Ran ran = RunProgram({HarnessPath("wine-prefix"), "start"}, true, nullptr, env_);
  return ran.status == 0 ? "" : ran.out.empty() ? "wine-prefix failed" : ran.out;
}

}  // namespace preview
}  // namespace builder
