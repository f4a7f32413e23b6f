// The program's reading of its own file: the header, the checksum pass and the
// script block, on files made here, with the errors each fault gives.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/image.h"
#include "startup/startup.h"
#include "zlib.h"

// The start-up state these routines use; in the program the entry point owns it.
int ErrorCode;
HANDLE ImageHandle = INVALID_HANDLE_VALUE;

namespace {

using Bytes = std::vector<unsigned char>;

std::string TempFile() {
  char folder[MAX_PATH], path[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  GetTempFileNameA(folder, "img", 0, path);
  return path;
}

// Writes bytes to a fresh file and opens it the way start-up opens its own file.
class ImageFile : public ::testing::Test {
 protected:
  void Open(const Bytes& bytes) {
    path = TempFile();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, NULL);
    CloseHandle(h);
    ImageHandle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    ASSERT_NE(ImageHandle, INVALID_HANDLE_VALUE);
    ErrorCode = 0;
  }
  void TearDown() override {
    if (ImageHandle != INVALID_HANDLE_VALUE) CloseHandle(ImageHandle);
    ImageHandle = INVALID_HANDLE_VALUE;
    DeleteFileA(path.c_str());
  }
  std::string path;
};

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
}

void Seal(Bytes& b) { Put32(b, 36, adler32(adler32(0, NULL, 0), b.data() + 40, (uInt)(b.size() - 40))); }

// A program of `stub` bytes followed by a payload: header, no groups, script block.
Bytes MakeImage(size_t stub, const Bytes& script) {
  Bytes packed(compressBound(script.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, script.data(), script.size());
  Bytes b(stub, 0x5A);
  b[0] = 'M';
  b[1] = 'Z';
  b[18] = (unsigned char)stub;
  b[19] = (unsigned char)(stub >> 8);
  Put32(b, 28, (uint32_t)packedSize);
  Bytes payload(16);
  Put32(payload, 0, 8);
  Put32(payload, 4, 8);
  Put32(payload, 8, (uint32_t)script.size());
  payload.resize(12);
  b.insert(b.end(), payload.begin(), payload.end());
  b.insert(b.end(), packed.begin(), packed.begin() + packedSize);
  Seal(b);
  return b;
}

const Bytes kScript = {1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i', 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(ImageFile, AShortHeaderIsError10) {
  Open(Bytes(63, 'M'));
  EXPECT_FALSE(ReadImageHeader());
  EXPECT_EQ(ErrorCode, 10);
}

TEST_F(ImageFile, HeaderValuesAreReadFromTheirFields) {
  Bytes b = MakeImage(600, kScript);
  Open(b);
  ASSERT_TRUE(ReadImageHeader());
  EXPECT_EQ(ImageInfo.payloadOffset, 600);
  EXPECT_EQ(ImageInfo.scriptPackedSize, b.size() - 612);
}

TEST_F(ImageFile, TheChecksumCoversByte40ToTheEnd) {
  // A stub that makes the covered part exactly two pieces of 512 bytes.
  size_t whole = 600 + (1024 - (MakeImage(600, kScript).size() - 40));
  ASSERT_EQ(MakeImage(whole, kScript).size() - 40, 1024u);
  struct Case {
    const char* what;
    size_t stub;
    long flip;  // offset to change, -1 for none
    int error;
  } cases[] = {
      {"sound, a short last piece", 600, -1, 0},
      {"sound, whole pieces only", whole, -1, 0},
      {"whole pieces, last byte", whole, 100000, 13},
      {"byte 40", 600, 40, 13},
      {"last byte", 600, 100000, 13},
      {"byte 39 of the header", 600, 39, 13},  // part of the stored checksum itself
      {"byte 17 outside the fields", 600, 17, 0},
  };
  for (const Case& c : cases) {
    Bytes b = MakeImage(c.stub, kScript);
    if (c.flip >= 0) b[c.flip >= (long)b.size() ? b.size() - 1 : c.flip] ^= 0x40;
    Open(b);
    ASSERT_TRUE(ReadImageHeader());
    EXPECT_EQ(VerifyImage(), c.error == 0) << c.what;
    EXPECT_EQ(ErrorCode, c.error) << c.what;
    TearDown();
  }
}

TEST_F(ImageFile, TheScriptBlockIsReadWithTheLengthFromTheHeader) {
  Bytes b = MakeImage(600, kScript);
  b.insert(b.end(), {1, 2, 3});  // bytes after the stream are not part of it
  Seal(b);
  Open(b);
  ASSERT_TRUE(ReadImageHeader() && VerifyImage());
  DWORD size = 0;
  unsigned char* packed = ReadScriptBlock(&size);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(size, kScript.size());
  Bytes script(size);
  uLongf produced = size;
  EXPECT_EQ(uncompress(script.data(), &produced, packed, ImageInfo.scriptPackedSize), Z_OK);
  EXPECT_EQ(script, kScript);
  GlobalFree(packed);
}

TEST_F(ImageFile, AScriptBlockOutsideTheFileIsRefusedAs13) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"script offset past the end", 604, 100000},
      {"script offset wrapping around", 604, 0xFFFFFFF0},
      {"packed size past the end", 28, 100000},
      {"packed size of 4 GiB", 28, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    Bytes b = MakeImage(600, kScript);
    Put32(b, c.at, c.value);
    Seal(b);
    Open(b);
    ASSERT_TRUE(ReadImageHeader() && VerifyImage()) << c.what;
    DWORD size = 0;
    EXPECT_EQ(ReadScriptBlock(&size), nullptr) << c.what;
    EXPECT_EQ(ErrorCode, 13) << c.what;
    TearDown();
  }
}

}  // namespace
