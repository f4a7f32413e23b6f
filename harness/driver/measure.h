// What the driver hands measure.dll's functions inside the program it drives.
#pragma once
#include <windows.h>

// Measure(): the wizard frame whose texts are measured, and the file the
// records go to.
struct MeasureRequest {
  HWND frame;
  char output[MAX_PATH];
};

// Hold(): the frame whose thread is never held, and the event that releases the
// others.
struct HoldRequest {
  HWND frame;
  char event[64];
};
