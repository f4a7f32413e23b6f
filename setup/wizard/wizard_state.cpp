// The wizard's palette, which each run builds (BuildWizardPalette) and Shutdown deletes.
#include "wizard/pages.h"
#include "wizard/palette.h"

HPALETTE WizardPalette;
LOGPALETTE* PaletteBlock;
