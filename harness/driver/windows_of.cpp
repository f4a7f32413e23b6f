#include "windows_of.h"

namespace driver {

namespace {

// How long one question to the target's window thread may take.  Not
// SMTO_ABORTIFHUNG: Wine calls a thread hung after five seconds without its
// message loop, which a program that starts slowly under emulation easily is.
const UINT kAnswerTimeoutMs = 10000;

struct Search {
  const std::set<DWORD>* pids;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
  Search* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (search->pids->count(owner) && IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

std::string WithoutMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

bool IsStandardButtonId(int id) { return id >= IDOK && id <= IDCONTINUE; }

bool IsButton(HWND control) { return lstrcmpiA(ClassOf(control).c_str(), "Button") == 0; }
bool IsStatic(HWND control) { return lstrcmpiA(ClassOf(control).c_str(), "Static") == 0; }
bool IsIcon(HWND control) {
  return (GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

}  // namespace

std::vector<HWND> TopLevelWindows(const std::set<DWORD>& pids) {
  Search search{&pids, {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool IsSettled(HWND window) { return Ask(window, WM_NULL, 0, 0); }

bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result) {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kAnswerTimeoutMs,
                             result ? result : &ignored) != 0;
}

std::string ClassOf(HWND window) {
  char name[256];
  int n = GetClassNameA(window, name, sizeof name);
  return std::string(name, n > 0 ? n : 0);
}

bool IsDialog(HWND window) { return ClassOf(window) == "#32770"; }

std::string TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs,
                           &length))
    return std::string();
  std::vector<char> text(length + 1);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_NORMAL, kAnswerTimeoutMs, &copied))
    return std::string();
  return std::string(text.data(), copied < text.size() ? copied : length);
}

std::vector<HWND> ChildrenOf(HWND dialog) {
  // EnumChildWindows would also walk into nested page dialogs; a dialog's own
  // controls are its direct children.
  std::vector<HWND> children;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  return children;
}

HWND PageOf(HWND frame) {
  for (HWND child : ChildrenOf(frame))
    if (IsDialog(child) && IsWindowVisible(child)) return child;
  return NULL;
}

bool IsMessageBox(HWND dialog) {
  if (!IsDialog(dialog)) return false;
  bool hasButton = false;
  for (HWND control : ChildrenOf(dialog)) {
    if (IsButton(control)) {
      if (!IsStandardButtonId(GetDlgCtrlID(control))) return false;
      hasButton = true;
    } else if (!IsStatic(control)) {
      return false;
    }
  }
  return hasButton;
}

std::string MessageBoxText(HWND box) {
  // Windows gives the label the identifier 0xFFFF and Wine another one, so the
  // label is found by what it is rather than by its number.
  for (HWND control : ChildrenOf(box))
    if (IsStatic(control) && !IsIcon(control)) return TextOf(control);
  return std::string();
}

HWND FindButton(HWND dialog, const std::string& label) {
  for (HWND control : ChildrenOf(dialog)) {
    if (IsButton(control) &&
        lstrcmpiA(WithoutMnemonics(TextOf(control)).c_str(), WithoutMnemonics(label).c_str()) == 0)
      return control;
  }
  return NULL;
}

HWND DefaultButton(HWND dialog) {
  // The button drawn as the default is what Enter presses; Wine's message box
  // marks it only by its style, not through DM_GETDEFID.
  for (HWND control : ChildrenOf(dialog))
    if (IsButton(control) && (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      return control;
  DWORD_PTR result = 0;
  int id = IDOK;
  if (SendMessageTimeoutA(dialog, DM_GETDEFID, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &result) &&
      HIWORD(result) == DC_HASDEFID)
    id = LOWORD(result);
  return GetDlgItem(dialog, id);
}

void Press(HWND dialog, HWND button) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

}  // namespace driver
