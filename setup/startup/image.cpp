#include "startup/image.h"

#include "startup/startup.h"
#include "zlib.h"

image::ImageHeader ImageInfo;

static bool ReadWhole(void* buffer, DWORD size) {
  DWORD got;
  return ReadFile(ImageHandle, buffer, size, &got, NULL) && got == size;
}

static bool Seek(DWORD offset) {
  return SetFilePointer(ImageHandle, offset, NULL, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

bool ReadImageHeader() {
  unsigned char dos[image::kDosHeaderSize];
  if (!ReadWhole(dos, sizeof dos)) {
    ErrorCode = 10;
    return false;
  }
  ImageInfo = image::ParseImageHeader(dos);
  return true;
}

bool VerifyImage() {
  DWORD size = GetFileSize(ImageHandle, NULL);
  if (size == INVALID_FILE_SIZE) {
    ErrorCode = 11;
    return false;
  }
  unsigned char piece[512];
  uLong sum = adler32(0, NULL, 0);
  DWORD remaining = size - image::kChecksumStart;
  if (!Seek(image::kChecksumStart)) remaining = 1;  // let the read below report it
  while (remaining) {
    DWORD n = remaining < sizeof piece ? remaining : sizeof piece;
    if (!ReadWhole(piece, n)) {
      ErrorCode = 12;
      return false;
    }
    sum = adler32(sum, piece, n);
    remaining -= n;
  }
  if (sum != ImageInfo.checksum) {
    ErrorCode = 13;
    return false;
  }
  return true;
}

unsigned char* ReadScriptBlock(DWORD* scriptSize) {
  unsigned char header[image::kPayloadHeaderSize], sizeField[image::kScriptSizeField];
  unsigned char* packed = NULL;
  DWORD stream;
  // Every offset is checked against the file before it is used, so that a
  // damaged image can neither make us read past its end nor allocate wildly.
  if (Seek(ImageInfo.payloadOffset) && ReadWhole(header, sizeof header) &&
      (stream = image::ScriptStreamStart(ImageInfo, image::ParsePayloadHeader(header),
                                         GetFileSize(ImageHandle, NULL))) &&
      Seek(stream - image::kScriptSizeField) && ReadWhole(sizeField, sizeof sizeField) &&
      (packed = (unsigned char*)GlobalAlloc(GMEM_FIXED, ImageInfo.scriptPackedSize + 1)) &&
      ReadWhole(packed, ImageInfo.scriptPackedSize)) {
    *scriptSize = image::Get32(sizeField);
    return packed;
  }
  if (packed) GlobalFree(packed);
  ErrorCode = 13;
  return NULL;
}
