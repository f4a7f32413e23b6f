// show_dialog: shows dialogs of the setup program as the wizard puts them on the
// screen, for a person (or a screenshot) to look at their layout.
//
//   show_dialog TALVORN.EXE FRAME PAGE MS [--all] [--text ID TEXT]...
//
// Creates the program's dialog FRAME and its dialog PAGE as a child of it, or PAGE
// on its own when FRAME is 0 (as the uninstaller's progress dialog is shown), keeps
// them on the screen for MS milliseconds and exits.  Like the wizard it gives the
// page title (1001) its bold font and, in the large style (dialogs below 149),
// paints the slanted banner on the right, so that a text that runs into it shows.
// --all shows the controls the templates hide at first; --text sets control ID
// of the page to TEXT (ID 0: the caption of the top window), for trying texts the
// program would write.  The dialog procedure does nothing else.
//
// Exit code: 0 when the dialogs were shown, 1 otherwise (the reason on stderr).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zlib.h"

namespace {

HWND Frame;        // the frame dialog, or NULL
bool LargeStyle;   // the large style paints a banner; the compact one does not

// The wizard's banner: button face on the left, banner colour on the right, split
// by a slanted edge 90 pixels from the right at the top and 140 at the bottom of
// the frame's client area.
void PaintBanner(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT bounds;
  GetClientRect(Frame ? Frame : window, &bounds);
  const LONG r = bounds.right, b = bounds.bottom;
  const POINT face[4] = {{0, 0}, {r - 90, 0}, {r - 140, b}, {0, b}};
  const POINT banner[4] = {{r - 90, 0}, {r, 0}, {r, b}, {r - 140, b}};
  HBRUSH blue = CreateSolidBrush(RGB(0, 140, 200));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_BTNFACE));
  Polygon(dc, face, 4);
  SelectObject(dc, blue);
  Polygon(dc, banner, 4);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(blue);
  EndPaint(window, &paint);
}

INT_PTR CALLBACK ShowProc(HWND window, UINT message, WPARAM, LPARAM) {
  if (LargeStyle && message == WM_ERASEBKGND) return TRUE;
  if (LargeStyle && message == WM_PAINT) {
    PaintBanner(window);
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

BOOL CALLBACK ShowChild(HWND child, LPARAM) {
  ShowWindow(child, SW_SHOWNA);
  return TRUE;
}

int Fail(const char* what, unsigned id) {
  std::fprintf(stderr, "show_dialog: %s %u (error %lu)\n", what, id, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: show_dialog TALVORN.EXE FRAME PAGE MS [--all] [--text ID TEXT]...\n");
    return 2;
  }
  const unsigned frameId = std::strtoul(argv[2], nullptr, 10);
  const unsigned pageId = std::strtoul(argv[3], nullptr, 10);
  const DWORD showMs = std::strtoul(argv[4], nullptr, 10);
  bool all = false;
  for (int i = 5; i < argc; i++)
    if (!std::strcmp(argv[i], "--all")) all = true;

  InitCommonControls();
  if (!LoadLibraryA("RICHED32.DLL")) return Fail("cannot load RICHED32.DLL, needed by", pageId);
  HMODULE program = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (!program) return Fail("cannot load the program as data for dialog", pageId);
  LargeStyle = (frameId ? frameId : pageId) < 149;

  // Loaded as data, the program's resources are read from its file; the windows
  // belong to this process.  The templates lie in one packed block, resource 102:
  // its unpacked size, then a zlib stream of records (number and size, 2 bytes
  // each, then the template padded to 4 bytes) that a number 0 ends.
  HRSRC block = FindResourceA(program, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(10));
  const BYTE* packed = block ? (const BYTE*)LockResource(LoadResource(program, block)) : nullptr;
  if (!packed || SizeofResource(program, block) < 4) return Fail("no packed dialogs for dialog", pageId);
  uLongf length = *(const DWORD*)packed;
  std::vector<BYTE> templates(length + 4);
  if (uncompress(templates.data(), &length, packed + 4, SizeofResource(program, block) - 4) != Z_OK)
    return Fail("cannot unpack the dialogs for dialog", pageId);
  auto create = [&](unsigned id, HWND parent) -> HWND {
    for (size_t at = 0; at + 4 <= length && *(WORD*)&templates[at]; at += 4 + ((*(WORD*)&templates[at + 2] + 3) & ~3))
      if (*(WORD*)&templates[at] == id)
        return CreateDialogIndirectParamA(GetModuleHandleA(NULL), (LPCDLGTEMPLATEA)&templates[at + 4], parent,
                                          ShowProc, 0);
    return (HWND)NULL;
  };
  if (frameId && !(Frame = create(frameId, NULL))) return Fail("no frame dialog", frameId);
  HWND page = create(pageId, Frame);
  if (!page) return Fail("no page dialog", pageId);
  HWND top = Frame ? Frame : page;

  HFONT title = CreateFontA(LargeStyle ? -16 : -13, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DRAFT_QUALITY,
                            FF_MODERN, "MS Sans Serif");
  SendDlgItemMessageA(page, 1001, WM_SETFONT, (WPARAM)title, FALSE);
  for (int i = 5; i + 2 < argc; i++)
    if (!std::strcmp(argv[i], "--text")) {
      const int id = std::atoi(argv[i + 1]);
      if (id) SetDlgItemTextA(page, id, argv[i + 2]);
      else SetWindowTextA(top, argv[i + 2]);
      i += 2;
    }
  if (all) {
    EnumChildWindows(top, ShowChild, 0);
  }
  ShowWindow(top, SW_SHOW);
  InvalidateRect(top, NULL, TRUE);

  SetTimer(NULL, 0, showMs, NULL);
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    if (message.message == WM_TIMER && !message.hwnd) break;
    if (!IsDialogMessageA(top, &message)) DispatchMessageA(&message);
  }
  DestroyWindow(top);
  DeleteObject(title);
  return 0;
}
