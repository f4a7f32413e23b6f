// Holding the worker where it may stop, and the boxes it shows meanwhile.
#include "install/pause.h"

#include "base/process.h"
#include "base/registry.h"
#include "script/languages.h"
#include "uninstall/journal.h"

volatile LONG WorkerAsking;

// A flag rather than a message to the worker: a message posted before the
// worker's queue exists would be lost.
volatile BOOL CancelRequested;

// Set while the interface holds the worker, with PauseEvent reset.
static volatile LONG Pausing;

void HoldWorker(BOOL hold) {
  // The mark is made by a locked exchange, which no later read overtakes.
  if (hold) ResetEvent(PauseEvent);
  InterlockedExchange(&Pausing, hold);
  if (!hold) SetEvent(PauseEvent);
}

BOOL PausePoint() {
  // The wait is asked of the system only when the interface holds the worker: a
  // call at every file would cost more than writing a small one.
  if (Pausing) {
    FlushLog();
    WaitForSingleObject(PauseEvent, INFINITE);
  }
  return CancelRequested;
}

int WorkerBox(const char* text, UINT style, int answer, HWND bar) {
  HWND owner = bar;
  while (owner && GetWindowLongA(owner, GWL_STYLE) & WS_CHILD) owner = GetParent(owner);
  // Marked before the pause point, so that the interface starts no cancel while
  // the box is open; a cancel confirmed before it opens stops without asking.
  InterlockedExchange(&WorkerAsking, TRUE);
  FlushLog();
  FileRedirection(TRUE);  // a box may load libraries
  answer = PausePoint() ? IDCANCEL : Box(owner, text, "Vorlandexis", style, answer);
  FileRedirection(FALSE);
  WorkerAsking = FALSE;
  return answer;
}
