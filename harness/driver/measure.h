// What the driver hands measure.dll's functions inside the program it drives.
#pragma once
#include <windows.h>

// Measure(): the wizard frame whose texts are measured, and the file the
// records go to.
struct MeasureRequest {
  HWND frame;
  char output[MAX_PATH];
};

// Hold(): the thread that is never held (that of the program's windows), the
// event that releases the others, and the end of the path of the file whose
// writing is held ("" for the first file written).
struct HoldRequest {
  DWORD free;
  char event[64];
  char file[MAX_PATH];
};
