#include "wizard/languages.h"

#include "base/text.h"

StringList LanguageNames;
StringList MessageTexts[kLanguageCount];
StringList BackgroundCaptions[kLanguageCount];
StringList ButtonTexts[kLanguageCount];
HDPA ScriptLanguages;

void BuildLanguageNames() {
  char* name = NewText(32767);
  if (!name) return;
  for (int n = 1; n < kLanguageCount; n++) {
    // n serves as a locale number made of a primary language alone; one the system does not know
    // fails here and gets no entry.
    if (!GetLocaleInfoA(n, LOCALE_SENGLANGUAGE, name, 32767)) continue;
    // "German (Germany)" and the like are listed by their first word.
    if (char* blank = FindChar(name, ' ', -1)) *blank = 0;
    LanguageNames.Set(n, name);
  }
  FreeText(name);
}
