// measure.dll: loaded by the driver into the program it drives, where the
// controls' fonts are (another process cannot use them).  Measure() draws the
// text of each visible static text, button, check box and list row of a wizard
// frame, page included, as the control would (word-wrapped where it wraps, with
// its mnemonics and tabs), into the control's own rectangle, and writes one
// record per control, ended by a NUL, to the file the request names:
//   ID <TAB> CLASS <TAB> PIXELS <TAB> TEXT
// PIXELS is how far the text reaches past the rectangle (its width or its
// height, whichever is more; 0 or less when it fits); TEXT is the control's, as
// it is, tabs and line breaks included.
#include <windows.h>

#include <stdio.h>

#include "measure.h"

namespace {

// The width a button's text may take: a push button's face inside its edges, a
// check box's or radio button's room beside its mark, a group box's frame top.
int TextRoom(LONG style, int width) {
  switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
      return width - 2 * GetSystemMetrics(SM_CXEDGE) - 2;
    case BS_GROUPBOX:
      return width - 2 * GetSystemMetrics(SM_CXEDGE) - 8;
    default:
      return width - GetSystemMetrics(SM_CXMENUCHECK) - 4;
  }
}

struct Measured {
  int pixels;
  bool measured;
};

// Draws text as the control would into a rectangle of `width` x `height`.
Measured Fit(HDC dc, const char* text, int width, int height, UINT flags) {
  RECT need = {0, 0, width, 0};
  DrawTextA(dc, text, -1, &need, flags | DT_CALCRECT | DT_EXPANDTABS);
  const int wide = need.right - width, tall = need.bottom - height;
  return {wide > tall ? wide : tall, true};
}

Measured MeasureControl(HWND control, const char* className, const char* text, HDC dc) {
  RECT client;
  GetClientRect(control, &client);
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  if (!lstrcmpiA(className, "Static")) {
    const LONG type = style & SS_TYPEMASK;
    const UINT prefix = style & SS_NOPREFIX ? DT_NOPREFIX : 0;
    if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT)
      return Fit(dc, text, client.right, client.bottom, DT_WORDBREAK | prefix);
    if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE)
      return Fit(dc, text, client.right, client.bottom, DT_SINGLELINE | prefix);
    return {0, false};  // a picture, a frame or a drawn control
  }
  if (!lstrcmpiA(className, "Button")) {
    const LONG type = style & BS_TYPEMASK;
    if (type == BS_OWNERDRAW || type == BS_USERBUTTON) return {0, false};
    const UINT lines = style & BS_MULTILINE ? DT_WORDBREAK : DT_SINGLELINE;
    // A group box's caption sits on its top edge: only its width counts.
    const int height = type == BS_GROUPBOX ? 1 << 20 : client.bottom;
    return Fit(dc, text, TextRoom(style, client.right), height, lines);
  }
  return {0, false};
}

void WriteLine(FILE* out, int id, const char* className, int pixels, const char* text) {
  fprintf(out, "%d\t%s\t%d\t%s", id, className, pixels, text);
  fputc('\0', out);
}

BOOL CALLBACK MeasureEach(HWND control, LPARAM parameter) {
  FILE* out = (FILE*)parameter;
  if (!IsWindowVisible(control)) return TRUE;
  char className[64];
  GetClassNameA(control, className, sizeof className);
  HDC dc = GetDC(control);
  HFONT font = (HFONT)SendMessageA(control, WM_GETFONT, 0, 0);
  HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
  const int id = GetDlgCtrlID(control);
  if (!lstrcmpiA(className, "ListBox")) {
    // Each row against the list's width.
    RECT client;
    GetClientRect(control, &client);
    const int rows = (int)SendMessageA(control, LB_GETCOUNT, 0, 0);
    for (int row = 0; row < rows; row++) {
      const int length = (int)SendMessageA(control, LB_GETTEXTLEN, row, 0);
      if (length <= 0 || length > 4096) continue;
      char text[4097];
      SendMessageA(control, LB_GETTEXT, row, (LPARAM)text);
      WriteLine(out, id, className, Fit(dc, text, client.right - 2, 1 << 20, DT_SINGLELINE | DT_NOPREFIX).pixels,
                text);
    }
  } else {
    char text[4096];
    if (GetWindowTextA(control, text, sizeof text) > 0) {
      const Measured m = MeasureControl(control, className, text, dc);
      if (m.measured) WriteLine(out, id, className, m.pixels, text);
    }
  }
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return TRUE;
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI Measure(void* parameter) {
  const MeasureRequest* request = (const MeasureRequest*)parameter;
  FILE* out = fopen(request->output, "wb");
  if (!out) return 1;
  EnumChildWindows(request->frame, MeasureEach, (LPARAM)out);
  fclose(out);
  return 0;
}
