// The controls of a dialog page: what each shows, and what a person does with
// them (typing, ticking, picking a row, pressing).  Every change is followed by
// the notification that the control itself would send its dialog, so the
// dialog reacts as it does to a person.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace driver {

// What a control shows.
struct ControlView {
  int id = 0;
  std::string className;
  bool visible = false;     // its own visibility flag, whatever its parent's
  bool enabled = false;
  int checked = -1;         // BM_GETCHECK for check boxes and radio buttons; -1 for others
  std::string text;
  bool hasRows = false;     // list and combo boxes
  std::vector<std::string> rows;
  int selected = -1;        // the selected row; -1 for none
};

ControlView ViewOf(HWND control);

// "visible enabled", "hidden disabled checked" and so on: the state part of a
// control's report line.
std::string StateWords(const ControlView& view);

bool IsButtonControl(HWND control);

// A person can reach the control only when it is shown and enabled.
bool IsUsable(HWND control);

// The actions.  Each returns an empty string when done, else why it could not
// be done.
// Types `text` into an edit field, or into the edit part of a combo box.
std::string TypeInto(HWND control, const std::string& text);
// Ticks or unticks a check box; nothing happens when it already is so.
std::string SetTicked(HWND control, bool ticked);
// Selects the row of a list or combo box whose text is `row`.
std::string PickRow(HWND control, const std::string& row);
// Presses a button without waiting for its dialog to be done with it: the
// press may open a message box or end the dialog.
void Click(HWND button);

}  // namespace driver
