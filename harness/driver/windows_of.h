// Looking at and acting on the windows of another process, as a person at the
// screen would: read what a window shows, press its buttons.  Every call that
// needs the other process's attention has a time limit, so a hung target can
// never hang the driver.
#pragma once
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace driver {

// The visible top-level windows that belong to the processes `pids`, in Z order.
std::vector<HWND> TopLevelWindows(const std::set<DWORD>& pids);

// True once the window's thread has answered a message, which it does only
// from its message loop: a dialog is then fully made.  Under Wine a message box
// can be visible before its label and buttons are in place.
bool IsSettled(HWND window);

// Sends `message` to `window` and waits for the answer as long as any question
// to the target may take.  Returns false when the window's thread does not
// answer in time; `result` (if given) receives the window's answer.
bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result = nullptr);

// The window's class name, e.g. "#32770" for a dialog.
std::string ClassOf(HWND window);

// True for a window of the dialog class.
bool IsDialog(HWND window);

// The window's text (a caption, a control's label); empty if it has none or
// its thread does not answer in time.
std::string TextOf(HWND window);

// The direct child controls of a dialog, in Z order (a dialog's tab order).
std::vector<HWND> ChildrenOf(HWND dialog);

// The page a wizard's frame shows: its first visible child dialog, or NULL
// when it shows none.
HWND PageOf(HWND frame);

// True for a system message box: a dialog holding nothing but labels, an
// optional icon and buttons with the standard identifiers (IDOK..IDCONTINUE).
// The wizard's own dialogs hold controls or button identifiers of their own.
bool IsMessageBox(HWND dialog);

// The text a message box shows: its label that is not the icon.
std::string MessageBoxText(HWND box);

// The button of `dialog` whose text, with its '&' mnemonic marks removed,
// equals `label` regardless of case; NULL if there is none.
HWND FindButton(HWND dialog, const std::string& label);

// The dialog's default button: the one styled BS_DEFPUSHBUTTON, else the one
// DM_GETDEFID names, else IDOK; NULL if the dialog has none of them.
HWND DefaultButton(HWND dialog);

// Presses `button` of `dialog` the way a click does: the dialog gets
// WM_COMMAND/BN_CLICKED.  Posted, not sent, so a dialog that reacts with a
// long piece of work does not hold the driver up.
void Press(HWND dialog, HWND button);

}  // namespace driver
