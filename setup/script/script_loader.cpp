// The script's loader: every record into the store (script.h, languages.h).
#include "base/folders.h"
#include "base/registry.h"
#include "base/text.h"
#include "base/variables.h"
#include "format/image.h"
#include "script/script.h"

PageRecord PageTable[script::kPageCount];
BOOL BackgroundMode;
COLORREF GradientTopColour, GradientBottomColour;
COLORREF BannerColour = RGB(0, 140, 200);
char* ProductKeyName;
char* ProductDisplayName;
char* LicenceText;
char* ReadmeText;
char* LaunchProgramPath;
char* ReadmePath;
BYTE LaunchProgram, OpenReadme;
int StyleOffset;
BYTE OfferGroup, OfferDesktop, OfferQuickLaunch;
BYTE RestartNeeded, RestartChoice, UninstallerOption, PerUser, RestartPending, UpgradeOptions;
char *ProductVersion, *InstalledFolder;
WORD LongestPath;
BYTE CreateGroupShortcuts, CreateDesktopShortcuts, CreateQuickLaunchShortcuts;
BYTE HasGroupShortcuts, HasDesktopShortcuts, HasQuickLaunchShortcuts;
StringList ShortcutLines, RegistryLines, IniLines, FileTypeLines;
StringList PreInstallPrograms, PreInstallLibraryCalls;
StringList UninstallPrograms, UninstallLibraryCalls;

static const char* NextText(const char* text) { return text + lstrlenA(text) + 1; }

// Replaces a stored text by a fresh one, which it takes over; TRUE when that one
// is there and not empty.
static BOOL Replace(char** slot, char* text) {
  FreeText(*slot);
  *slot = text;
  return text && *text;
}

// Replaces a stored text by a copy of text.
static void ReplaceByCopy(char** slot, const char* text) { Replace(slot, DupString(text)); }

// The 64-bit bit sets the second byte of the registry view: KEY_WOW64_64KEY.
static BYTE* const OptionFlags[] = {&OfferGroup,        &OfferDesktop, &OfferQuickLaunch, &RestartNeeded,
                                    &UninstallerOption, (BYTE*)&RegistryView + 1, &PerUser};

const ShortcutMark ShortcutMarks[4] = {{"%SHORTCUTSGROUP%", &CreateGroupShortcuts, &HasGroupShortcuts},
                                       {"<Desktop>", &CreateDesktopShortcuts, &HasDesktopShortcuts},
                                       {"<CommonDesktop>", &CreateDesktopShortcuts, &HasDesktopShortcuts},
                                       {"<QuickLaunch>", &CreateQuickLaunchShortcuts, &HasQuickLaunchShortcuts}};

static StringList* const ExpandedLineLists[] = {&RegistryLines, &IniLines, NULL, NULL, &FileTypeLines};

// Program and library-call lines: which field holds the moment, and the fields
// that are stored, in order, without it.
static const BYTE WhenField[2] = {3, 4};
static const BYTE StoredFields[2][5] = {{0, 1, 2, 4, 5}, {0, 1, 2, 3, 5}};

static void LoadRunLine(int call, const char* line) {
  char* expanded = ExpandFolderTokens(line);
  if (!expanded) return;
  SplitFields(expanded);
  FreeText(expanded);
  const char* whenText = Fields.Get(WhenField[call]);
  int when = whenText && *whenText ? ParseInteger(whenText) : 11;
  StringList* list = when == 0    ? (call ? &PreInstallLibraryCalls : &PreInstallPrograms)
                     : when == -1 ? (call ? &UninstallLibraryCalls : &UninstallPrograms)
                     : (unsigned)(when - 1) < 12
                         ? (call ? &PageTable[when - 1].libraryCalls : &PageTable[when - 1].programs)
                         : NULL;
  if (!list) return;
  const char* pieces[10];
  for (int i = 0; i < 5; i++) {
    const char* field = Fields.Get(StoredFields[call][i]);
    pieces[2 * i] = field ? field : "";
    pieces[2 * i + 1] = i < 4 ? "," : NULL;
  }
  if (char* stored = Concat(pieces)) {
    list->Append(stored);
    FreeText(stored);
  }
}

void LoadScriptRecord(DWORD kind, const BYTE* data, DWORD size) {
  const char* text = (const char*)data;
  switch (kind) {
    case script::kVariableRecord:
      VariableNames.Append(text);
      if (char* value = ExpandFolderTokens(NextText(text))) {
        VariableValues.Append(value);
        FreeText(value);
      }
      break;
    case script::kPageSwitchRecord:
      // The setup's pages: the uninstall page has no switch.
      for (int i = 0; i < script::kUninstallingPageIndex; i++) {
        PageTable[i].enabled = data[i] != 0;
        PageTable[i].dialog = kFirstPageDialog + i + StyleOffset;
      }
      break;
    case script::kLicenceRecord:
      ReplaceByCopy(&LicenceText, text);
      break;
    case script::kReadmeRecord:
      ReplaceByCopy(&ReadmeText, text);
      break;
    case script::kTextRecord:
      StoreText(data[0] | data[1] << 8, data[2], data[3], text + 4);
      break;
    case script::kLanguageRecord:
      SetScriptLanguages(data[0], data + 1, (size - 1) / 2);
      break;
    case script::kGradientRecord:
      BackgroundMode = TRUE;
      GradientTopColour = image::Get32(data);
      GradientBottomColour = image::Get32(data + 4);
      break;
    case script::kBannerRecord:
      BannerColour = image::Get32(data);
      break;
    case script::kProductRecord: {
      ReplaceByCopy(&ProductKeyName, text);
      ReplaceByCopy(&ProductDisplayName, text = NextText(text));
      const char* source = NextText(text);
      const char* launch = NextText(source);
      const char* readme = NextText(launch);
      // The options first: a 64-bit product reads its keys and folders in the 64-bit view.
      const BYTE* const optionsAt = (const BYTE*)NextText(readme);
      BYTE options = *optionsAt;
      // Images of earlier releases end here; later ones go on with the upgrade
      // options and the product's version.
      const BOOL more = optionsAt + 2 < data + size && !data[size - 1];
      UpgradeOptions = more ? optionsAt[1] : 0;
      ReplaceByCopy(&ProductVersion, more ? (const char*)optionsAt + 2 : "");
      // Then, in images since, the longest path below the installation folder.
      const char* longest = more ? NextText((const char*)optionsAt + 2) : NULL;
      LongestPath = longest && (const BYTE*)longest < data + size ? (WORD)ParseInteger(longest) : 0;
      StyleOffset = options & script::kCompactStyle ? kCompactDialogs : 0;
      for (int bit = 0; bit < 7; bit++) *OptionFlags[bit] = options >> (bit + 1) & 1;
      RestartChoice = RestartNeeded;
      SplitFields(source);
      if (BYTE* path = ReadRegistryValue(RegistryRootByName(Fields.Get(0)), Fields.Get(1),
                                         Fields.Get(2), NULL)) {
        SetVariable("%INSTALLPATH%", (char*)path);
        FreeText(path);
      }
      LaunchProgram = Replace(&LaunchProgramPath, ExpandFolderTokens(launch));
      OpenReadme = Replace(&ReadmePath, ExpandFolderTokens(readme));
      break;
    }
    case script::kShortcutRecord:
      for (const auto& mark : ShortcutMarks)
        if (FindText(text, mark.mark, -1)) *mark.create = *mark.has = TRUE;
      ShortcutLines.Append(text);
      break;
    case script::kProgramRecord:
    case script::kLibraryCallRecord:
      LoadRunLine(kind == script::kLibraryCallRecord, text);
      break;
    default:  // registry, INI and file-type lines
      if (char* line = ExpandFolderTokens(text)) {
        ExpandedLineLists[kind - script::kRegistryRecord]->Append(line);
        FreeText(line);
      }
  }
}

BOOL LoadScript(const BYTE* script, DWORD size) {
  for (DWORD at = 0;;) {
    if (size - at < 4) return FALSE;
    DWORD kind = image::Get32(script + at);
    if (kind == script::kEndOfScript) return TRUE;
    if (size - at < 8) return FALSE;
    DWORD length = image::Get32(script + at + 4);
    if (length > size - at - 8) return FALSE;
    const BYTE* data = script + at + 8;
    if (!image::RecordFits(kind, data, length)) return FALSE;
    if (kind - 1 < 15) LoadScriptRecord(kind, data, length);
    at += 8 + length;
  }
}
