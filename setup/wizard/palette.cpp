#include "wizard/palette.h"

#include "base/text.h"
#include "script/script.h"
#include "base/process.h"
#include "wizard/pages.h"

HWND BackgroundWindow;
static HDC BackgroundContext;  // kept for the window's whole life

void CreateBannerTools(BannerTools* tools) {
  tools->brush = CreateSolidBrush(PALETTEINDEX(kBannerEntry));
  tools->pen = CreatePen(PS_SOLID, 0, PALETTEINDEX(kBannerEntry));
  tools->facePen = CreatePen(PS_SOLID, 0, GetSysColor(COLOR_BTNFACE));
}

void DeleteBannerTools(BannerTools* tools) {
  DeleteObject(tools->brush);
  DeleteObject(tools->pen);
  DeleteObject(tools->facePen);
}

void BuildWizardPalette() {
  PaletteBlock = (LOGPALETTE*)GlobalAlloc(GPTR, 4 + 4 * (kBandCount + 22));
  if (!PaletteBlock) return;
  PaletteBlock->palVersion = 0x300;
  PaletteBlock->palNumEntries = kBandCount + 22;
  BYTE* entry = (BYTE*)&PaletteBlock->palPalEntry[20];
  for (int band = 0; band < kBandCount; band++, entry += 4)
    for (int shift = 0; shift < 24; shift += 8) {
      const int top = GradientTopColour >> shift & 255, bottom = GradientBottomColour >> shift & 255;
      entry[shift / 8] = (BYTE)(top + (bottom - top) * band / (kBandCount - 1));
    }
  const COLORREF last[2] = {BannerColour, GetSysColor(COLOR_BTNFACE)};
  CopyBytes(entry, &last[0], 3);
  CopyBytes(entry + 4, &last[1], 3);
  WizardPalette = CreatePalette(PaletteBlock);
}

static LRESULT CALLBACK BackgroundProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    BackgroundContext = GetDC(window);
    SelectPalette(BackgroundContext, WizardPalette, FALSE);
    RealizePalette(BackgroundContext);
  } else if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    RECT client, band;
    GetClientRect(window, &client);
    band.left = 0;
    band.right = client.right;
    for (int i = 0; i < kBandCount; i++) {
      band.top = client.bottom * i / kBandCount;
      band.bottom = client.bottom * (i + 1) / kBandCount;
      HBRUSH brush = CreateSolidBrush(PALETTEINDEX(20 + i));
      FillRect(BackgroundContext, &band, brush);
      DeleteObject(brush);
    }
    EndPaint(window, &paint);
    return 0;
  } else if (message == WM_CLOSE) {
    // Its close box, Alt+F4 or a close command is the frame's Cancel: the question
    // first, and a rollback when the installation is running.  (Sent to a frame that
    // is gone, it does nothing.)
    SendMessageA(WizardFrame, WM_COMMAND, IDCANCEL, 0);
    return 0;
  } else if (message == WM_DESTROY) {
    UnrealizeObject(WizardPalette);
    ReleaseDC(window, BackgroundContext);
    PostQuitMessage(0);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateBackgroundWindow() {
  WNDCLASSA type = {CS_HREDRAW | CS_VREDRAW, BackgroundProc, 0, 0, ModuleInstance,
                    LoadIconA(ModuleInstance, MAKEINTRESOURCEA(100)), LoadCursorA(NULL, IDC_ARROW),
                    NULL, NULL, "BGWnd"};
  if (!RegisterClassA(&type)) return NULL;
  HWND window = CreateWindowExA(0, "BGWnd", "", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                GetDesktopWindow(), NULL, ModuleInstance, NULL);
  ShowWindow(window, SW_SHOWMAXIMIZED);
  return window;
}

int Scaled(int pixels) {
  HDC screen = GetDC(NULL);
  pixels = pixels * GetDeviceCaps(screen, LOGPIXELSY) / 96;
  ReleaseDC(NULL, screen);
  return pixels;
}

void PaintBanner(HDC dc, const RECT* bounds, const BannerTools* tools) {
  const LONG right = bounds->right, bottom = bounds->bottom;
  const LONG top = right - Scaled(kBannerTopWidth), foot = right - Scaled(kBannerBottomWidth);
  const POINT face[4] = {{0, 0}, {top, 0}, {foot, bottom}, {0, bottom}};
  const POINT banner[4] = {{top, 0}, {right, 0}, {right, bottom}, {foot, bottom}};
  HGDIOBJ brush = SelectObject(dc, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ pen = SelectObject(dc, tools->facePen);
  Polygon(dc, face, 4);
  SelectPalette(dc, WizardPalette, FALSE);
  RealizePalette(dc);
  SelectObject(dc, tools->brush);
  SelectObject(dc, tools->pen);
  Polygon(dc, banner, 4);
  SelectObject(dc, brush);
  SelectObject(dc, pen);
}

BOOL HandleBannerPaint(HWND window, UINT message, HWND boundsOf, const BannerTools* tools) {
  if (StyleOffset || (message != WM_PAINT && message != WM_ERASEBKGND)) return FALSE;
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT bounds;
    GetClientRect(boundsOf, &bounds);
    PaintBanner(dc, &bounds, tools);
    EndPaint(window, &paint);
  }
  return TRUE;
}
