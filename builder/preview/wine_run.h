// The Wine side of a preview: the programs and fonts it needs, a locale for a
// code page, an X virtual framebuffer of its own, the Wine prefix it runs in, and
// the stop that an interrupt asks for.  Nothing here changes this process's own
// environment: what Wine is to see goes to the programs it runs (Environment).
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <string>

#include "builder/base/child_run.h"

namespace builder {
namespace preview {

inline constexpr char kTool[] = "talvorn-build preview";
inline constexpr char kWine[] = "/usr/lib/wine/wine";
inline constexpr char kWine64[] = "/usr/lib/wine/wine64";
inline constexpr char kWineFonts[] = "/usr/share/wine/fonts/tahoma.ttf";  // harness/wine-prefix puts them in the prefix

// Set by StopOnSignals's handler on an interrupt or a request to end, read by the
// walks: the walk running is ended at once, with the driver and the Wine
// processes it started, no other is begun, and what was made is removed as usual.
extern volatile sig_atomic_t stopRequested;
// From here on SIGINT, SIGTERM and SIGHUP set stopRequested.
void StopOnSignals();

// A locale whose Windows code page is `codePage`, so that Wine draws the texts
// with the system font of that code page, as a system of the language does.
const char* LocaleOf(int codePage);

// Whether a program of this name is on PATH.
bool OnPath(const std::string& name);

// An X virtual framebuffer on a free display, for as long as it lives.
class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay();
  // Starts it and gives its name (":N"), or "" when it did not come up.
  std::string Start();

 private:
  pid_t pid_ = -1;
};

// The Wine prefix a preview runs in, made when it is missing; its processes,
// bound to the display that is about to go, are ended when the preview is done.
// `env` (the display, the architecture) goes to every program run in it, with
// WINEPREFIX naming it.
class Prefix {
 public:
  Prefix(std::string path, Environment env);
  Prefix(const Prefix&) = delete;
  Prefix& operator=(const Prefix&) = delete;
  ~Prefix();
  // Makes it, or ends what still runs in it; "" when done, else why not.
  std::string Start();
  // What a program run in the prefix is to see.
  const Environment& Env() const { return env_; }

 private:
  std::string path_;
  Environment env_;
  bool started_ = false;
};

}  // namespace preview
}  // namespace builder
