// The wizard frame: Back, Next and Cancel around the page now shown, the page
// sequence with its list runs, and the cancel of a running installation.
#include "base/programs.h"
#include "image/templates.h"
#include "install/extract.h"
#include "install/pause.h"
#include "install/worker.h"
#include "script/languages.h"
#include "script/script.h"
#include "base/process.h"
#include "uninstall/journal.h"
#include "uninstall/replay.h"
#include "wizard/pages.h"
#include "wizard/palette.h"

HWND WizardFrame, PageDialog;
int CurrentPage = -1, PreviousPage = -1;
HANDLE WorkerThread;
static BannerTools FrameTools;

enum { kBack = 1010, kNext = 1011, kCancel = 1012, kLastPage = script::kFinishPageIndex };

static void ShowButton(HWND frame, int id, BOOL shown) {
  HWND button = GetDlgItem(frame, id);
  ShowWindow(button, shown ? SW_SHOW : SW_HIDE);
  EnableWindow(button, shown);
}

static void RunPageLists(int page) { RunLists(&PageTable[page].programs, &PageTable[page].libraryCalls); }

// Replaces the page shown by page p.  From the installing page on, the user can no
// longer go Back or Next: the installation leaves its page by itself.
static void ShowPage(HWND frame, int p) {
  if (PageDialog) DestroyWindow(PageDialog);
  CurrentPage = p;
  // A page without a dialog of its own (4, 5 and 7) shows nothing at its step.
  const DLGTEMPLATE* dialog = DialogTemplate(PageTable[p].dialog);
  PageDialog = dialog ? CreateDialogIndirectParamA(ModuleInstance, dialog, frame, PageProc, p) : NULL;
  if (PageTable[p].dialog >= 139u + StyleOffset) {
    ShowButton(frame, kBack, FALSE);
    ShowButton(frame, kNext, FALSE);
  }
}

static void Next(HWND frame) {
  const int c = CurrentPage;
  // The folder of another product is refused where it is chosen.
  char folder[MAX_PATH];
  if (c >= 0 && PageTable[c].dialog == 135u + StyleOffset && GetDlgItemTextA(PageDialog, 1018, folder, MAX_PATH) &&
      FolderTaken(folder, PageDialog))
    return;
  int n = c + 1;
  while (n <= kLastPage && !PageTable[n].enabled) n++;
  PreviousPage = c;
  // Past the last enabled page the wizard ends; the lists of the pages left and
  // passed over still run, after the page captured its values.
  if (n > kLastPage) DestroyWindow(frame);
  for (int p = c < 0 ? 0 : c; p < n; p++) RunPageLists(p);
  if (n > kLastPage) return;
  ShowPage(frame, n);
  if (PageTable[n].dialog < 139u + StyleOffset) ShowButton(frame, kBack, TRUE);
}

static void Back(HWND frame) {
  const int p = PreviousPage;
  if (p < 0) return;
  int q = p - 1;
  while (q >= 0 && !PageTable[q].enabled) q--;
  PreviousPage = q;
  if (q < 0) ShowButton(frame, kBack, FALSE);
  ShowPage(frame, p);
}

static int AskToCancel(HWND frame) {
  return Box(frame, MessageText(script::kCancelQuestion), "Vorlandexis", MB_YESNO | MB_ICONQUESTION, IDYES);
}

// While the cancel question of a running worker is open (and until its answer is
// carried out), the Next or IDABORT that an ending worker sends is held back: it
// is acted on after a No and dropped after a Yes.
static BOOL Cancelling;
static WPARAM Held;

// Undoes what the worker did, which has ended, and ends the wizard.
static void RollBackAndClose(HWND frame) {
  RollBackInstallation();
  InstallCompleted = FALSE;
  DestroyWindow(frame);
}

static void Cancel(HWND frame) {
  HANDLE worker, self = GetCurrentProcess();
  if (Cancelling) return;
  // The installing page closes WorkerThread when it goes, which a finishing worker
  // can bring about while the question is open: the cancel waits on its own handle.
  if (WorkerThread && WaitForSingleObject(WorkerThread, 0) == WAIT_TIMEOUT &&
      DuplicateHandle(self, WorkerThread, self, &worker, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    // The worker holds still at its next pause point while the user decides.  No
    // cancel starts while the worker's own box is open: this thread would wait for
    // the worker, which waits for a click in that box.  The worker marks its box
    // before its pause point, so once held one of the two sees the other (both
    // marks are made by a locked exchange, which no read overtakes).
    HoldWorker(TRUE);
    if (WorkerAsking) {
      HoldWorker(FALSE);
      CloseHandle(worker);
      return;
    }
    Cancelling = TRUE;
    const BOOL yes = AskToCancel(frame) == IDYES;
    CancelRequested = yes;
    HoldWorker(FALSE);
    if (yes) WaitForWorker(worker);
    CloseHandle(worker);
    Cancelling = FALSE;
    const WPARAM held = Held;
    Held = 0;
    // Yes is honoured even when the worker got to its end while the question was
    // open: its finish was held back, and what it did is undone.
    if (yes)
      RollBackAndClose(frame);
    else if (held)
      SendMessageA(frame, WM_COMMAND, held, 0);
    return;
  }
  if (CurrentPage < kLastPage && AskToCancel(frame) != IDYES) return;
  DestroyWindow(frame);
  if (CurrentPage == kLastPage) RunPageLists(kLastPage);
}

INT_PTR CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  if (HandleBannerPaint(frame, message, frame, &FrameTools)) return TRUE;
  switch (message) {
    case WM_INITDIALOG: {
      WizardFrame = frame;
      if (BackgroundMode)
        SetWindowLongA(frame, GWL_STYLE, GetWindowLongA(frame, GWL_STYLE) & ~WS_MINIMIZEBOX);
      else
        SetClassLongA(frame, GCL_HICON, (LONG)LoadIconA(ModuleInstance, MAKEINTRESOURCEA(100)));
      CreateBannerTools(&FrameTools);
      int n = 0;
      while (n <= kLastPage && !PageTable[n].enabled) n++;
      // With no page enabled there is nothing to show: the wizard ends at once,
      // as it would after the last page.
      // A quiet run passes over every page before it, running their lists.
      if (n > kLastPage || Quiet)
        PostMessageA(frame, WM_COMMAND, kNext, 0);
      else
        ShowPage(frame, n);
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case kNext:
        case IDABORT:
          if (Cancelling)
            Held = wParam;
          else if (LOWORD(wParam) == IDABORT) {
            ExitCode = kExitFailed;  // the installation failed, and is undone
            RollBackAndClose(frame);
          }
          else {
            InstallationStands();
            Next(frame);
          }
          break;
        case IDCANCEL:
        case kCancel:
          Cancel(frame);
          break;
        case kBack:
          Back(frame);
      }
      return TRUE;
    case WM_SYSCOMMAND:
      // Over the background the frame can be moved and closed, nothing more.
      return BackgroundMode && (wParam == SC_SIZE || wParam == SC_MINIMIZE ||
                                wParam == SC_MAXIMIZE || wParam == SC_KEYMENU);
    case WM_DESTROY:
      UnrealizeObject(WizardPalette);
      DeleteBannerTools(&FrameTools);
      if (BackgroundWindow)
        SendMessageA(BackgroundWindow, WM_DESTROY, 0, 0);
      else
        PostQuitMessage(0);
  }
  return FALSE;
}
