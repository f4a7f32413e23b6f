/*
 * Defines the wizard's globals; BannerColour alone is given an explicit starting value.
 */
#include "wizard/pages.h"
#include "wizard/palette.h"

PageRecord PageTable[kPageCount];
HPALETTE WizardPalette;
LOGPALETTE* PaletteBlock;
BOOL BackgroundMode;
COLORREF GradientTopColour, GradientBottomColour;
COLORREF BannerColour = RGB(0, 140, 200);
