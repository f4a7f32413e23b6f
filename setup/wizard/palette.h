// The wizard's palette and colours: the full-screen gradient behind the wizard and
// the slanted banner along the right edge of the large style's frame and pages.
#pragma once
#include <windows.h>

#include "script/script.h"

// The banner's widths are pixels at 96 DPI.
enum { kBandCount = 200, kBannerTopWidth = 90, kBannerBottomWidth = 140 };
// Palette entries: 20 + j is band j; then the banner colour and the button face.
enum { kBannerEntry = 20 + kBandCount, kFaceEntry = 21 + kBandCount };

extern HPALETTE WizardPalette;
extern LOGPALETTE* PaletteBlock;
extern HWND BackgroundWindow;  // NULL when there is none

// The drawing objects a window that paints the banner owns while it lives.
struct BannerTools {
  HBRUSH brush;  // banner colour
  HPEN pen;      // banner colour
  HPEN facePen;  // button face
};
void CreateBannerTools(BannerTools* tools);
void DeleteBannerTools(BannerTools* tools);

// Pixels at 96 DPI as many at the display's DPI.  The program declares itself
// DPI-aware, so the system no longer stretches its windows: the dialogs grow by
// themselves (they are laid out in dialog units), and what it draws or sizes in
// pixels (the banner, the title font) grows by this.
int Scaled(int pixels);

// Builds the palette from the colours now set.
void BuildWizardPalette();
// The maximised gradient window of class "BGWnd", or NULL.
HWND CreateBackgroundWindow();
// Paints the button face and the banner over the rectangle (0, 0, right, bottom).
void PaintBanner(HDC dc, const RECT* bounds, const BannerTools* tools);
// In the large style, paints the banner for WM_PAINT over the client rectangle of
// boundsOf and swallows WM_ERASEBKGND; TRUE when the message was handled.
BOOL HandleBannerPaint(HWND window, UINT message, HWND boundsOf, const BannerTools* tools);
