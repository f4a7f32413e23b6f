// What the driver hands measure.dll's Measure() inside the program it drives:
// the wizard frame whose texts are measured, and the file the lines go to.
#pragma once
#include <windows.h>

struct MeasureRequest {
  HWND frame;
  char output[MAX_PATH];
};
