#include "startup/image.h"

#include "base/text.h"
#include "startup/startup.h"
#include "zlib.h"

image::ImageHeader ImageInfo;
image::PayloadHeader PayloadInfo;
BYTE ImageWindow[kImageWindowSize];

// Through the file position: the Windows 95 family reads no disk file at an
// offset given with the read.  The high word makes the offset unsigned.
DWORD ReadImageAt(DWORD offset, void* buffer, DWORD length) {
  LONG high = 0;
  DWORD got;
  return SetFilePointer(ImageHandle, (LONG)offset, &high, FILE_BEGIN) == offset &&
                 ReadFile(ImageHandle, buffer, length, &got, NULL)
             ? got
             : 0;
}

static bool ReadWhole(DWORD offset, void* buffer, DWORD size) { return ReadImageAt(offset, buffer, size) == size; }

bool ReadImageHeader() {
  unsigned char dos[image::kDosHeaderSize];
  if (!ReadWhole(0, dos, sizeof dos)) {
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
  uLong sum = adler32(0, NULL, 0);
  for (DWORD at = image::kChecksumStart; at < size;) {
    DWORD n = size - at < kImageWindowSize ? size - at : kImageWindowSize;
    if (!ReadWhole(at, ImageWindow, n)) {
      ErrorCode = 12;
      return false;
    }
    sum = adler32(sum, ImageWindow, n);
    at += n;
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
  if (ReadWhole(ImageInfo.payloadOffset, header, sizeof header) &&
      (stream = image::ScriptStreamStart(ImageInfo, PayloadInfo = image::ParsePayloadHeader(header),
                                         GetFileSize(ImageHandle, NULL))) &&
      ReadWhole(stream - image::kScriptSizeField, sizeField, sizeof sizeField) &&
      (packed = (unsigned char*)GlobalAlloc(GMEM_FIXED, ImageInfo.scriptPackedSize + 1)) &&
      ReadWhole(stream, packed, ImageInfo.scriptPackedSize)) {
    *scriptSize = image::Get32(sizeField);
    return packed;
  }
  if (packed) GlobalFree(packed);
  ErrorCode = 13;
  return NULL;
}
