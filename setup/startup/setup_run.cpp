#include "base/text.h"
#include "install/programs.h"
#include "startup/block_reader.h"
#include "startup/image.h"
#include "startup/script.h"
#include "startup/startup.h"

unsigned char* Script;

BOOL LoadSetupScript() {
  DWORD scriptSize;
  unsigned char* packed = ReadScriptBlock(&scriptSize);
  if (!packed) return FALSE;
  // One byte more than the script needs, so that a text at its very end is ended.
  if (scriptSize != 0xFFFFFFFF) Script = (unsigned char*)GlobalAlloc(GPTR, scriptSize + 1);
  // A script that does not inflate to its recorded size, or whose records do not
  // lie within it and end properly, is damaged: nothing of it is acted on.
  if (!Script ||
      CompressedBlockReader(packed, (int)ImageInfo.scriptPackedSize, Script, scriptSize, NULL, 0) !=
          scriptSize ||
      !LoadScript(Script, scriptSize))
    ErrorCode = 13;
  FreeText(packed);
  return !ErrorCode;
}

void RunSetup() {
  if (!LoadSetupScript()) return;
  RunLists(&PreInstallPrograms, &PreInstallLibraryCalls);
}
