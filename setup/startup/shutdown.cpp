/*
 * Sets up and tears down the process-wide state. One walk over the language and page lists serves
 * both ends of the run, creating or destroying according to its argument. The teardown tests each
 * handle before releasing it and resets it afterwards, so it also works when start-up stopped
 * halfway.
 */
#include "base/folders.h"
#include "base/text.h"
#include "install/worker.h"
#include "startup/script.h"
#include "startup/startup.h"
#include "uninstall/log.h"
#include "wizard/pages.h"
#include "wizard/palette.h"

extern StringList* const GlobalLists[];
extern const int GlobalListCount;

// A growth of 0 destroys the lists; any other value is passed to Create, whose result is dropped.
void ForEachTextList(int growth) {
  for (int n = 0; n < kLanguageCount; n++) {
    StringList* lists[] = {&BackgroundCaptions[n], &ButtonTexts[n], &MessageTexts[n]};
    for (StringList* list : lists) growth ? (void)list->Create(growth) : list->Destroy();
  }
  // Steps by pointer from texts[0] through libraryCalls, so PageRecord must hold nothing but
  // StringLists between those two members.
  for (PageRecord& page : PageTable)
    for (StringList* list = page.texts; list <= &page.libraryCalls; list++)
      growth ? (void)list->Create(growth) : list->Destroy();
}

// The texts the run allocates, freed in this order.
static char** const OwnedTexts[] = {
    (char**)&Script, &OwnDirectory, &OwnPath, &LicenceText, &ReadmeText, &TempDirectory,
    &LogText, &LogPath, &InstalledUninstallerPath, &ProductDisplayName, &ProductKeyName};

static void CloseIfValid(HANDLE* handle) {
  if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

void Shutdown() {
  if (WizardPalette) DeleteObject(WizardPalette);
  WizardPalette = NULL;
  FreeTextAt((char**)&PaletteBlock);
  if (RichEditLibrary) FreeLibrary(RichEditLibrary);
  RichEditLibrary = NULL;
  if (ScriptLanguages) DpaDestroy(ScriptLanguages);
  ScriptLanguages = NULL;
  ForEachTextList(0);
  // UninstallerName and EntriesStart point into LogText and dangle from here on.
  for (char** text : OwnedTexts) FreeTextAt(text);
  CloseIfValid(&ImageHandle);
  CloseIfValid(&LogHandle);
  Fields.Destroy();
  if (PauseEvent) CloseHandle(PauseEvent);
  PauseEvent = NULL;
  for (int i = 0; i < GlobalListCount; i++) GlobalLists[i]->Destroy();
  // Last: destroying a list calls into the list functions.
  ReleaseShellFolderFunctions();
  ReleaseListFunctions();
}
