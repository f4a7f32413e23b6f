/*
 * Turns events into tab-separated lines on standard output. The Report overloads escape the fields
 * but not the event name, then pass the line to WriteLine, which adds the time once StartClock has
 * run.
 */
#include "report.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace driver {

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Doubling the backslash keeps the output reversible: a typed backslash and t differ from a
      // real tab.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

static bool Clocked;
static DWORD ClockStart;

void StartClock() {
  Clocked = true;
  ClockStart = GetTickCount();
}

static void WriteLine(std::string line) {
  // Added after escaping, so this tab stays a separator. Unsigned subtraction survives the tick
  // counter's wrap: 0x10 - 0xFFFFFFF0 gives 32.
  if (Clocked) line += "\t@" + std::to_string(GetTickCount() - ClockStart);
  // Text mode would turn the line feed into CR LF, which the host would then
  // see as part of the last field.
  static bool binary = (_setmode(_fileno(stdout), _O_BINARY), true);
  (void)binary;
  fwrite(line.data(), 1, line.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void Report(const char* event) { WriteLine(event); }

void Report(const char* event, const std::string& a) {
  WriteLine(std::string(event) + "\t" + Escape(a));
}

void Report(const char* event, const std::string& a, const std::string& b) {
  WriteLine(std::string(event) + "\t" + Escape(a) + "\t" + Escape(b));
}

void Report(const char* event, const std::vector<std::string>& fields) {
  std::string line = event;
  // An empty field still adds its tab, so later fields keep their positions.
  for (const std::string& field : fields) line += "\t" + Escape(field);
  WriteLine(line);
}

}  // namespace driver
