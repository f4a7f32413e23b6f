#include "controls.h"

#include <string.h>

#include "windows_of.h"

namespace driver {

namespace {

enum class Kind { kOther, kButton, kCheckBox, kRadio, kEdit, kListBox, kComboBox };

Kind KindOf(HWND control) {
  std::string name = ClassOf(control);
  const char* c = name.c_str();
  if (!lstrcmpiA(c, "Edit")) return Kind::kEdit;
  if (!lstrcmpiA(c, "ListBox")) return Kind::kListBox;
  if (!lstrcmpiA(c, "ComboBox")) return Kind::kComboBox;
  if (lstrcmpiA(c, "Button")) return Kind::kOther;
  switch (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: return Kind::kCheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return Kind::kRadio;
    default: return Kind::kButton;
  }
}

// The messages of the two kinds of lists, which otherwise work alike.
struct ListMessages {
  UINT count, textLength, text, getSelection, setSelection;
  WORD selectionChanged;
};
const ListMessages kListBox = {LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT, LB_GETCURSEL, LB_SETCURSEL,
                               LBN_SELCHANGE};
const ListMessages kComboBox = {CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT, CB_GETCURSEL, CB_SETCURSEL,
                                CBN_SELCHANGE};

const ListMessages* ListOf(HWND control) {
  switch (KindOf(control)) {
    case Kind::kListBox: return &kListBox;
    case Kind::kComboBox: return &kComboBox;
    default: return nullptr;
  }
}

// One row's text as the list hands it over: `length` characters in `bytes`.
// Wine passes a row of another process's list to an ANSI caller without
// converting it from UTF-16, where Windows converts it; UTF-16 is told apart by
// having no zero among its first `length` characters, which ANSI text that
// long always has (its terminator and the zero bytes after it).
std::string RowText(const std::vector<char>& bytes, size_t length) {
  const WCHAR* wide = reinterpret_cast<const WCHAR*>(bytes.data());
  bool utf16 = true;
  for (size_t i = 0; i < length && utf16; ++i) utf16 = wide[i] != 0;
  if (!utf16) return std::string(bytes.data(), strnlen(bytes.data(), length));
  std::vector<char> narrow(length * 4 + 1);
  int n = WideCharToMultiByte(CP_ACP, 0, wide, (int)length, narrow.data(), (int)narrow.size(), NULL, NULL);
  return std::string(narrow.data(), n > 0 ? n : 0);
}

std::vector<std::string> RowsOf(HWND control, const ListMessages& list) {
  std::vector<std::string> rows;
  DWORD_PTR count = 0;
  if (!Ask(control, list.count, 0, 0, &count) || (LRESULT)count < 0) return rows;
  for (DWORD_PTR i = 0; i < count; ++i) {
    DWORD_PTR length = 0;
    std::string row;
    if (Ask(control, list.textLength, i, 0, &length) && (LRESULT)length >= 0) {
      // Room for the row in UTF-16 with its terminator, zeroed for the test above.
      std::vector<char> bytes((length + 2) * sizeof(WCHAR), 0);
      if (Ask(control, list.text, i, reinterpret_cast<LPARAM>(bytes.data())))
        row = RowText(bytes, length);
    }
    rows.push_back(row);
  }
  return rows;
}

// Tells the control's dialog what the control tells it when a person uses it.
void Notify(HWND control, WORD code) {
  Ask(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
      reinterpret_cast<LPARAM>(control));
}

}  // namespace

ControlView ViewOf(HWND control) {
  ControlView view;
  view.id = GetDlgCtrlID(control);
  view.className = ClassOf(control);
  view.visible = (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
  view.enabled = IsWindowEnabled(control) != FALSE;
  Kind kind = KindOf(control);
  DWORD_PTR result = 0;
  if ((kind == Kind::kCheckBox || kind == Kind::kRadio) && Ask(control, BM_GETCHECK, 0, 0, &result))
    view.checked = (int)result;
  if (kind != Kind::kListBox) view.text = TextOf(control);
  if (const ListMessages* list = ListOf(control)) {
    view.hasRows = true;
    view.rows = RowsOf(control, *list);
    if (Ask(control, list->getSelection, 0, 0, &result)) view.selected = (int)(LRESULT)result;
  }
  return view;
}

std::string StateWords(const ControlView& view) {
  std::string words = view.visible ? "visible" : "hidden";
  words += view.enabled ? " enabled" : " disabled";
  if (view.checked == BST_CHECKED) words += " checked";
  if (view.checked == BST_UNCHECKED) words += " unchecked";
  if (view.checked == BST_INDETERMINATE) words += " indeterminate";
  return words;
}

bool IsButtonControl(HWND control) { return KindOf(control) == Kind::kButton; }

bool IsUsable(HWND control) { return IsWindowVisible(control) && IsWindowEnabled(control); }

std::string TypeInto(HWND control, const std::string& text) {
  HWND edit = control;
  Kind kind = KindOf(control);
  if (kind == Kind::kComboBox) {
    // A drop-down list has no edit part to type into.
    edit = FindWindowExA(control, NULL, "Edit", NULL);
    if (!edit) return "has no edit field";
  } else if (kind != Kind::kEdit) {
    return "is no edit field";
  }
  if (GetWindowLongA(edit, GWL_STYLE) & ES_READONLY) return "is read-only";
  // The edit field tells its parent (EN_CHANGE; a combo box passes it on as
  // CBN_EDITCHANGE), as it does while a person types.
  if (!Ask(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()))) return "does not answer";
  return "";
}

std::string SetTicked(HWND control, bool ticked) {
  if (KindOf(control) != Kind::kCheckBox) return "is no check box";
  DWORD_PTR state = 0;
  if (!Ask(control, BM_GETCHECK, 0, 0, &state)) return "does not answer";
  if ((state == BST_CHECKED) == ticked) return "";
  Ask(control, BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
  Notify(control, BN_CLICKED);
  return "";
}

std::string PickRow(HWND control, const std::string& row) {
  const ListMessages* list = ListOf(control);
  if (!list) return "is no list";
  std::vector<std::string> rows = RowsOf(control, *list);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != row) continue;
    DWORD_PTR result = 0;
    if (!Ask(control, list->setSelection, i, 0, &result) || (LRESULT)result == LB_ERR)
      return "does not select row " + std::to_string(i);
    Notify(control, list->selectionChanged);
    return "";
  }
  return "has no row \"" + row + "\"";
}

void Click(HWND button) {
  // Sent, so it comes before anything the driver asks afterwards, but without
  // waiting for the dialog, whose answer may be a message box of its own.
  SendNotifyMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
}

}  // namespace driver
