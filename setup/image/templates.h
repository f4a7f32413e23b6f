// The program's packed block (resource 102, packed by the build): the dialog
// templates the wizard is made of and the uninstaller's icon image.  Unpacked once
// at start; read-only after.
#pragma once
#include <windows.h>

// The dialog templates and the uninstaller's icon image (number 101) come from
// one block that the build packs (resource 102): UnpackDialogs unpacks it, or
// sets ErrorCode kNoDialogTemplates and gives FALSE; PackedItem finds an item in it by its number
// and gives its size (NULL when there is none), DialogTemplate a dialog.
BOOL UnpackDialogs();
const BYTE* PackedItem(DWORD number, DWORD* size);
const DLGTEMPLATE* DialogTemplate(DWORD number);
