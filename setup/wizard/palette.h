// The wizard's palette and background colours.
#pragma once
#include <windows.h>

extern HPALETTE WizardPalette;
extern LOGPALETTE* PaletteBlock;
extern BOOL BackgroundMode;  // a full-screen gradient stands behind the wizard
extern COLORREF GradientTopColour, GradientBottomColour;
extern COLORREF BannerColour;
