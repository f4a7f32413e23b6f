// The wizard's page table: one record per page, 0..12.
#pragma once
#include "wizard/languages.h"

enum { kPageCount = 13 };

struct PageRecord {
  BYTE enabled;
  DWORD dialog;                        // dialog resource number, style offset included
  StringList texts[kLanguageCount];    // per language slot
  StringList programs;                 // run when the page is left
  StringList libraryCalls;
};
extern PageRecord PageTable[kPageCount];
