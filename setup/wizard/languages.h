// Languages: the names of the system's languages and the localised text stores.
#pragma once
#include "base/string_list.h"

enum { kLanguageCount = 98 };  // language numbers 0..97

extern StringList LanguageNames;  // entry n: the English name of language n
extern StringList MessageTexts[kLanguageCount];
extern StringList BackgroundCaptions[kLanguageCount];
extern StringList ButtonTexts[kLanguageCount];
extern HDPA ScriptLanguages;      // language numbers the script offers

// Fills LanguageNames from the system's locale data, languages 1..97.
void BuildLanguageNames();
