// A library that says nothing about itself in code: its version, 1.0.0.9, is in
// its version resource only.
#include <windows.h>

extern "C" __declspec(dllexport) int Versioned() { return 1; }
