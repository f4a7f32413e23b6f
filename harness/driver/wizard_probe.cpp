// wizard_probe: a stand-in target for checking the driver on a wizard.  It
// shows its pages the way a setup wizard does, and writes what it received to
// wizard_probe.txt in its current folder when it ends.
//
//   wizard_probe wizard     a modeless frame dialog (Back 1010, Next 1011,
//                           Cancel 1012) showing one child page at a time:
//                             Name     edit 1018, check box 1003, button 1013
//                                      (fills 1018; enabled while 1003 is ticked)
//                             Choice   combo box 1021 (with an edit part), list box 1019
//                             Working  moves on by itself after a moment
//                             Done     Next ends the wizard
//                           Cancel asks a Yes/No question first.
//   wizard_probe progress   one modal dialog with a progress bar and no frame,
//                           which closes by itself after a moment.
//
// The file holds "screen WIDTH HEIGHT", then one line per event in order
// ("page NAME" when a page opens, "default" for 1013, "option 0|1" for a click
// on 1003, "combo ROW" and "list ROW" for a choice, "moving on" when the
// working page leaves, "cancel yes|no", "end next|cancel", "progress done", or
// "no dialog, error N" when a dialog cannot be made), then the values the
// pages ended with.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

// A dialog template built in memory, as DLGTEMPLATE and DLGITEMTEMPLATE lay it out.
class Template {
 public:
  Template(DWORD style, short width, short height, const char* caption) {
    Dword(style | DS_SETFONT);
    Dword(0);       // extended style
    words_.push_back(0);  // item count, set by Add
    words_.insert(words_.end(), {0, 0, (WORD)width, (WORD)height});
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the dialog class
    Text(caption);
    words_.push_back(8);  // point size
    Text("MS Shell Dlg");
  }

  // `atom` is one of the predefined classes (0x80 button .. 0x85 combo box);
  // 0 takes `className` instead.
  void Add(WORD atom, const char* className, int id, DWORD style, short x, short y, short w, short h,
           const char* text) {
    if (words_.size() % 2) words_.push_back(0);  // items start on a DWORD boundary
    Dword(style | WS_CHILD);
    Dword(0);
    words_.insert(words_.end(), {(WORD)x, (WORD)y, (WORD)w, (WORD)h, (WORD)id});
    if (atom) {
      words_.push_back(0xFFFF);
      words_.push_back(atom);
    } else {
      Text(className);
    }
    Text(text);
    words_.push_back(0);  // no creation data
    ++words_[4];
  }

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Dword(DWORD value) {
    words_.push_back(LOWORD(value));
    words_.push_back(HIWORD(value));
  }
  void Text(const char* text) {
    for (; *text; ++text) words_.push_back((unsigned char)*text);
    words_.push_back(0);
  }
  std::vector<WORD> words_;
};

const WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kComboBox = 0x85;
// A control that is shown and reached by the tab key.
const DWORD kShown = WS_VISIBLE | WS_TABSTOP;

const int kBack = 1010, kNext = 1011, kCancel = 1012;
const UINT_PTR kMoveOnTimer = 1;
const UINT kMoveOnMs = 2000;

enum Page { kName, kChoice, kWorking, kDone, kPageCount };
const char* const kPageNames[kPageCount] = {"Name", "Choice", "Working", "Done"};
const char* const kComboRows[] = {"Alpha", "Beta", "Gamma"};
const char* const kListRows[] = {"Red", "Green", "Blue"};

// What the pages hold between visits, and what happened.
struct State {
  std::string name = "initial";
  bool option = true;
  std::string combo;
  std::string list;
  std::vector<std::string> events;
} state;

HWND frame;
HWND page;
int current = -1;

std::string ItemText(HWND dialog, int id) {
  char text[1024];
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

std::string RowText(HWND list, UINT getSelection, UINT getText) {
  LRESULT row = SendMessageA(list, getSelection, 0, 0);
  if (row < 0) return "";
  char text[256] = "";
  SendMessageA(list, getText, row, reinterpret_cast<LPARAM>(text));
  return text;
}

void SetFrameButton(int id, bool on) {
  HWND button = GetDlgItem(frame, id);
  ShowWindow(button, on ? SW_SHOW : SW_HIDE);
  EnableWindow(button, on);
}

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      int index = (int)lParam;
      state.events.push_back(std::string("page ") + kPageNames[index]);
      SetWindowTextA(frame, (std::string("Probe: ") + kPageNames[index]).c_str());
      if (index == kName) {
        SetDlgItemTextA(dialog, 1018, state.name.c_str());
        CheckDlgButton(dialog, 1003, state.option ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, 1013), state.option);
      } else if (index == kChoice) {
        HWND combo = GetDlgItem(dialog, 1021), list = GetDlgItem(dialog, 1019);
        for (const char* row : kComboRows) SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM)row);
        for (const char* row : kListRows) SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)row);
        SetWindowTextA(combo, state.combo.c_str());
        SendMessageA(list, LB_SELECTSTRING, -1, (LPARAM)state.list.c_str());
      } else if (index == kWorking) {
        SetTimer(dialog, kMoveOnTimer, kMoveOnMs, NULL);
      }
      return TRUE;
    }
    case WM_TIMER:
      KillTimer(dialog, kMoveOnTimer);
      state.events.push_back("moving on");
      PostMessageA(frame, WM_COMMAND, kNext, 0);
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == 1003 && code == BN_CLICKED) {
        bool on = IsDlgButtonChecked(dialog, 1003) == BST_CHECKED;
        state.events.push_back(on ? "option 1" : "option 0");
        EnableWindow(GetDlgItem(dialog, 1013), on);
      } else if (id == 1013 && code == BN_CLICKED) {
        state.events.push_back("default");
        SetDlgItemTextA(dialog, 1018, "default");
      } else if (id == 1021 && code == CBN_SELCHANGE) {
        state.events.push_back("combo " + RowText((HWND)lParam, CB_GETCURSEL, CB_GETLBTEXT));
      } else if (id == 1019 && code == LBN_SELCHANGE) {
        state.events.push_back("list " + RowText((HWND)lParam, LB_GETCURSEL, LB_GETTEXT));
      }
      return TRUE;
    }
    case WM_DESTROY:
      if (current == kName) {
        state.name = ItemText(dialog, 1018);
        state.option = IsDlgButtonChecked(dialog, 1003) == BST_CHECKED;
      } else if (current == kChoice) {
        state.combo = ItemText(dialog, 1021);
        state.list = RowText(GetDlgItem(dialog, 1019), LB_GETCURSEL, LB_GETTEXT);
      }
      return FALSE;
  }
  return FALSE;
}

Template PageTemplate(int index) {
  Template t(WS_CHILD | WS_VISIBLE | DS_CONTROL, 260, 125, "");
  switch (index) {
    case kName:
      t.Add(kStatic, nullptr, 1001, WS_VISIBLE, 10, 10, 200, 10, "Your name:");
      t.Add(kEdit, nullptr, 1018, kShown | WS_BORDER | ES_AUTOHSCROLL, 10, 24, 180, 14, "");
      t.Add(kButton, nullptr, 1013, kShown | BS_PUSHBUTTON, 196, 24, 50, 14, "Default");
      t.Add(kButton, nullptr, 1003, kShown | BS_AUTOCHECKBOX, 10, 44, 150, 10, "Make shortcuts");
      break;
    case kChoice:
      t.Add(kComboBox, nullptr, 1021, kShown | WS_VSCROLL | CBS_DROPDOWN, 10, 10, 120, 60, "");
      t.Add(kListBox, nullptr, 1019, kShown | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 140, 10, 110, 60, "");
      break;
    case kWorking:
      t.Add(kStatic, nullptr, 1001, WS_VISIBLE, 10, 10, 200, 10, "Working...");
      break;
    case kDone:
      t.Add(kStatic, nullptr, 1001, WS_VISIBLE, 10, 10, 200, 10, "Finished.");
      break;
  }
  return t;
}

void ShowPage(int index) {
  if (page) DestroyWindow(page);
  current = index;
  page = CreateDialogIndirectParamA(GetModuleHandleA(NULL), PageTemplate(index).Get(), frame, PageProc,
                                    index);
  // Like a setup wizard: no going back from the first page, no moving on while working.
  SetFrameButton(kBack, index == kChoice);
  SetFrameButton(kNext, index != kWorking);
}

void End(const char* how) {
  state.events.push_back(std::string("end ") + how);
  DestroyWindow(frame);  // destroys the page with it, which keeps its values
}

INT_PTR CALLBACK FrameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      frame = dialog;
      ShowPage(kName);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case kNext:
          if (current == kDone) End("next");
          else ShowPage(current + 1);
          return TRUE;
        case kBack:
          ShowPage(current - 1);
          return TRUE;
        case IDCANCEL:
        case kCancel: {
          int answer = MessageBoxA(dialog, "Quit the probe?", "Probe", MB_YESNO | MB_ICONQUESTION);
          bool yes = answer == IDYES;
          state.events.push_back(yes ? "cancel yes" : "cancel no");
          if (yes) End("cancel");
          return TRUE;
        }
      }
      return FALSE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return FALSE;
  }
  return FALSE;
}

void RunWizard() {
  Template t(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_CENTER, 260, 150, "");
  t.Add(kButton, nullptr, kBack, WS_TABSTOP | BS_PUSHBUTTON, 96, 130, 50, 14, "< Back");
  t.Add(kButton, nullptr, kNext, kShown | BS_DEFPUSHBUTTON, 146, 130, 50, 14, "Next >");
  t.Add(kButton, nullptr, kCancel, kShown | BS_PUSHBUTTON, 203, 130, 50, 14, "Cancel");
  t.Add(kStatic, nullptr, -1, WS_VISIBLE | WS_DISABLED, 7, 133, 60, 8, "Probe");
  if (!CreateDialogIndirectParamA(GetModuleHandleA(NULL), t.Get(), NULL, FrameProc, 0)) {
    state.events.push_back("no dialog, error " + std::to_string(GetLastError()));
    return;
  }
  MSG msg;
  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    if (frame && IsWindow(frame) && IsDialogMessageA(frame, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  state.events.push_back("name " + state.name);
  state.events.push_back(state.option ? "option 1" : "option 0");
  state.events.push_back("combo " + state.combo);
  state.events.push_back("list " + state.list);
}

INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessageA(dialog, 1023, PBM_SETPOS, 40, 0);
      SetTimer(dialog, kMoveOnTimer, kMoveOnMs, NULL);
      return TRUE;
    case WM_TIMER:
      KillTimer(dialog, kMoveOnTimer);
      state.events.push_back("progress done");
      EndDialog(dialog, IDOK);
      return TRUE;
  }
  return FALSE;
}

void RunProgress() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  Template t(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME | DS_CENTER, 220, 70, "Probe removal");
  t.Add(kStatic, nullptr, 1004, WS_VISIBLE, 10, 10, 200, 10, "Removing...");
  t.Add(0, PROGRESS_CLASSA, 1023, WS_VISIBLE, 10, 24, 200, 10, "");
  t.Add(kButton, nullptr, kCancel, kShown | BS_PUSHBUTTON, 160, 45, 50, 14, "Cancel");
  if (DialogBoxIndirectParamA(GetModuleHandleA(NULL), t.Get(), NULL, ProgressProc, 0) == -1)
    state.events.push_back("no dialog, error " + std::to_string(GetLastError()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "wizard") RunWizard();
  else if (mode == "progress") RunProgress();
  else return 255;  // a mistake in the test's arguments, not a driver result
  FILE* out = fopen("wizard_probe.txt", "wb");
  if (!out) return 1;
  fprintf(out, "screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  for (const std::string& event : state.events) fprintf(out, "%s\n", event.c_str());
  return fclose(out) == 0 ? 0 : 1;
}
