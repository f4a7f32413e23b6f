// The driver's output: one line per event, fields separated by tabs, so that a
// test on the host can split a line without knowing what the target wrote.
#pragma once
#include <string>
#include <vector>

namespace driver {

// Returns `text` with backslash, tab, carriage return and line feed written as
// \\ \t \r \n, so a field never holds the separators of the output itself.
std::string Escape(const std::string& text);

// Writes the fields joined by tabs and ended by a single line feed, and flushes
// at once: when the target hangs, the lines before the hang are already out.
// From now on every line ends with a field "@MS": the milliseconds since this call.
void StartClock();

void Report(const char* event);
void Report(const char* event, const std::string& a);
void Report(const char* event, const std::string& a, const std::string& b);
void Report(const char* event, const std::vector<std::string>& fields);

}  // namespace driver
