// Where the worker may be held and stopped: the interface holds it while it asks
// the user about a cancel, and the worker stops at its next pause point once the
// cancel is confirmed.  The interface writes CancelRequested and holds; the worker
// writes WorkerAsking.
#pragma once
#include <windows.h>

// Set by the worker while a box of its own asks the user; no cancel starts then.
extern volatile LONG WorkerAsking;
// The interface holds the worker at its next pause point, or lets it go on.
void HoldWorker(BOOL hold);
// Set by the interface when the user confirmed a cancel; it stays set.
extern volatile BOOL CancelRequested;
// Waits while the interface holds the worker, with the log written out first;
// TRUE when the work is to stop.
BOOL PausePoint();
// A box of the worker's over the window of bar, as Box: no cancel of the
// interface's starts while it is open, and one confirmed before it opens stops
// without asking (the answer is then IDCANCEL).
int WorkerBox(const char* text, UINT style, int answer, HWND bar);
