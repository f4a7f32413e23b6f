#include "wizard/pages.h"
#include "wizard/palette.h"

HPALETTE WizardPalette;
LOGPALETTE* PaletteBlock;
