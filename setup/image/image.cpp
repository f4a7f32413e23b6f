// Reading and checking the program's own file; each failure sets its start-up error.
#include "image/image.h"

#include "base/text.h"
#include "base/process.h"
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
    ErrorCode = kCannotReadHeader;
    return false;
  }
  ImageInfo = image::ParseImageHeader(dos);
  return true;
}

// The check reads its file a megabyte at a time where it can have that much
// memory for a moment, and through the image window otherwise.
enum { kCheckSpan = 1 << 20 };

static DWORD CheckBytes(HANDLE file, BYTE* buffer, DWORD span) {
  const DWORD size = GetFileSize(file, NULL);
  DWORD end = size, stored = 0, n;
  uLong sum = adler32(0, NULL, 0);
  ErrorCode = kCannotSizeFile;
  if (size == INVALID_FILE_SIZE) return 0;
  for (DWORD at = 0; at < end; at += n) {
    n = end - at < span ? end - at : span;
    ErrorCode = kChecksumUnread;
    if (ReadFileAt(file, at, buffer, n) != n) return 0;
    DWORD from = 0;
    if (!at) {
      // The headers lie in the first read: the program is smaller than it.
      ErrorCode = kImageDamaged;
      if (!(end = image::PrepareImageCheck(buffer, n, size))) return 0;
      stored = image::Get32(buffer + image::kChecksumAt);
      if (n > end) n = end;
      from = image::kChecksumStart;
    }
    sum = adler32(sum, buffer + from, n - from);
  }
  ErrorCode = kImageDamaged;
  if (sum != stored) return 0;
  ErrorCode = kNoError;
  return end;
}

DWORD CheckImage(HANDLE file) {
  BYTE* buffer = (BYTE*)GlobalAlloc(GMEM_FIXED, kCheckSpan);
  const DWORD end = buffer ? CheckBytes(file, buffer, kCheckSpan) : CheckBytes(file, ImageWindow, kImageWindowSize);
  FreeText(buffer);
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
  ErrorCode = kImageDamaged;
  return NULL;
}
