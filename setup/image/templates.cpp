// Unpacking the program's packed block, and finding its items.
#include "image/templates.h"

#include "base/process.h"
#include "format/image.h"
#include "image/block_reader.h"

// Records of a number and a size (2 bytes each), then the template, padded to 4
// bytes; a number 0 ends them.
static const BYTE *Templates, *TemplatesEnd;

BOOL UnpackDialogs() {
  HRSRC resource = FindResourceA(ModuleInstance, MAKEINTRESOURCEA(102), (LPCSTR)RT_RCDATA);
  const BYTE* packed = resource ? (const BYTE*)LockResource(LoadResource(ModuleInstance, resource)) : NULL;
  const DWORD size = resource ? SizeofResource(ModuleInstance, resource) : 0;
  BYTE* unpacked = NULL;
  if (packed && size > 4) {
    const DWORD length = image::Get32(packed);
    unpacked = (BYTE*)GlobalAlloc(GMEM_FIXED, length);
    DWORD made;
    if (unpacked && CompressedBlockReader(packed + 4, size - 4, unpacked, length, &made) && made == length) {
      Templates = unpacked;
      TemplatesEnd = unpacked + length;
      return TRUE;
    }
  }
  GlobalFree(unpacked);
  ErrorCode = kNoDialogTemplates;
  return FALSE;
}

const BYTE* PackedItem(DWORD number, DWORD* size) {
  for (const BYTE* at = Templates; at && TemplatesEnd - at >= 4 && image::Get16(at);
       at += 4 + ((image::Get16(at + 2) + 3) & ~3))
    if (image::Get16(at) == number) {
      *size = image::Get16(at + 2);
      return at + 4;
    }
  return NULL;
}

const DLGTEMPLATE* DialogTemplate(DWORD number) {
  DWORD size;
  return (const DLGTEMPLATE*)PackedItem(number, &size);
}
