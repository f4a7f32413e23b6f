#include "wizard/pages.h"
#include "wizard/palette.h"

PageRecord PageTable[kPageCount];
HPALETTE WizardPalette;
LOGPALETTE* PaletteBlock;
