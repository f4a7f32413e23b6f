// Pictures of the screen for a person to look at after a run.  Under Wine the
// X display's own tools are out of reach of a Windows program, so the driver
// copies the screen through GDI itself.
#pragma once
#include <windows.h>

#include <string>

namespace driver {

// Saves the primary screen, or the part of it that `area` covers, as a PNG
// file (8-bit RGB) at `path`.  Returns an empty string when done, else why not.
std::string SaveScreen(const std::string& path, const RECT* area = nullptr);

}  // namespace driver
