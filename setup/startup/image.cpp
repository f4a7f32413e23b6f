#include "startup/image.h"

#include "base/text.h"
#include "startup/startup.h"
#include "zlib.h"

image::ImageHeader ImageInfo;
image::PayloadHeader PayloadInfo;
BYTE ImageWindow[kImageWindowSize];

DWORD ImageEnd;

// Through the file position: the Windows 95 family reads no disk file at an
// offset given with the read.  The high word makes the offset unsigned.
DWORD ReadFileAt(HANDLE file, DWORD offset, void* buffer, DWORD length) {
  LONG high = 0;
  DWORD got;
  return SetFilePointer(file, (LONG)offset, &high, FILE_BEGIN) == offset &&
                 ReadFile(file, buffer, length, &got, NULL)
             ? got
             : 0;
}

DWORD ReadImageAt(DWORD offset, void* buffer, DWORD length) { return ReadFileAt(ImageHandle, offset, buffer, length); }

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

DWORD CheckImage(HANDLE file) {
  const DWORD size = GetFileSize(file, NULL);
  DWORD end = size, stored = 0, n;
  uLong sum = adler32(0, NULL, 0);
  ErrorCode = 11;
  if (size == INVALID_FILE_SIZE) return 0;
  for (DWORD at = 0; at < end; at += n) {
    n = end - at < kImageWindowSize ? end - at : kImageWindowSize;
    ErrorCode = 12;
    if (ReadFileAt(file, at, ImageWindow, n) != n) return 0;
    DWORD from = 0;
    if (!at) {
      // The headers lie in the first window: the program is smaller than it.
      ErrorCode = 13;
      if (!(end = image::PrepareImageCheck(ImageWindow, n, size))) return 0;
      stored = image::Get32(ImageWindow + image::kChecksumAt);
      if (n > end) n = end;
      from = image::kChecksumStart;
    }
    sum = adler32(sum, ImageWindow + from, n - from);
  }
  ErrorCode = 13;
  if (sum != stored) return 0;
  ErrorCode = 0;
  return end;
}

bool VerifyImage() { return (ImageEnd = CheckImage(ImageHandle)) != 0; }

unsigned char* ReadScriptBlock(DWORD* scriptSize) {
  unsigned char header[image::kPayloadHeaderSize], sizeField[image::kScriptSizeField];
  unsigned char* packed = NULL;
  DWORD stream;
  // Every offset is checked against the file before it is used, so that a
  // damaged image can neither make us read past its end nor allocate wildly.
  if (ReadWhole(ImageInfo.payloadOffset, header, sizeof header) &&
      (stream = image::ScriptStreamStart(ImageInfo, PayloadInfo = image::ParsePayloadHeader(header),
                                         ImageEnd)) &&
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
