#include "base/string_list.h"
#include "startup/block_reader.h"
#include "startup/image.h"
#include "startup/script.h"
#include "startup/startup.h"

unsigned char* Script;
char* ProductKeyName;
char* ProductDisplayName;
char* LicenceText;
char* ReadmeText;
StringList ShortcutLines, RegistryLines, IniLines, FileTypeLines;
StringList PreInstallPrograms, PreInstallLibraryCalls;
StringList UninstallPrograms, UninstallLibraryCalls;

void RunSetup() {
  DWORD scriptSize;
  unsigned char* packed = ReadScriptBlock(&scriptSize);
  if (!packed) return;
  // One byte more than the script needs, so that a text at its very end is ended.
  if (scriptSize != 0xFFFFFFFF) Script = (unsigned char*)GlobalAlloc(GPTR, scriptSize + 1);
  if (Script)
    CompressedBlockReader(packed, (int)ImageInfo.scriptPackedSize, Script, scriptSize, NULL, 0);
  GlobalFree(packed);
}
