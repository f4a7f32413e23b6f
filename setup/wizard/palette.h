// The wizard's palette and background colours.
#pragma once
#include <windows.h>

extern HPALETTE WizardPalette;
extern LOGPALETTE* PaletteBlock;
