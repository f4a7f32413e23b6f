// The program's reading of its own file: the header, the checksum pass and the
// script block, on files made here, with the errors each fault gives.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/image.h"
#include "base/process.h"
#include "zlib.h"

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

const uint32_t kPe = 64;

void Seal(Bytes& b) { Put32(b, 36, adler32(adler32(0, NULL, 0), b.data() + 40, (uInt)(b.size() - 40))); }

// A program of `stub` bytes followed by a payload: header, no groups, script block.
Bytes MakeImage(size_t stub, const Bytes& script) {
  Bytes packed(compressBound(script.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, script.data(), script.size());
  Bytes b(stub, 0x5A);
  b[0] = 'M';
  b[1] = 'Z';
  // The PE header's place, and its two fields that a signature changes, empty.
  Put32(b, image::kPeHeaderAt, kPe);
  Put32(b, kPe + image::kPeChecksumAt, 0);
  Put32(b, kPe + image::kCertificateEntryAt, 0);
  Put32(b, kPe + image::kCertificateEntryAt + 4, 0);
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

// A code signature changes the PE checksum (at 88 past the PE header) and the
// certificate entry (at 152), and appends its table: the check reads the
// two fields as zeros and ends where the table starts.  The table cannot be made
// to start inside the payload, for the payload would then reach past the check.
TEST_F(ImageFile, ASignatureIsLeftOutOfTheCheckAndNothingElse) {
  const Bytes unsigned_ = MakeImage(600, kScript);
  const long end = (long)unsigned_.size();
  auto sign = [&](long table, uint32_t length) {
    Bytes b = unsigned_;
    b.resize(table + length, 0x5A);
    Put32(b, kPe + image::kPeChecksumAt, 0x12345678);
    Put32(b, kPe + image::kCertificateEntryAt, table);
    Put32(b, kPe + image::kCertificateEntryAt + 4, length);
    return b;
  };
  struct Case {
    const char* what;
    Bytes image;
    long flip;  // offset to change, -1 for none
    bool reseal;
    int verify, script;  // the errors of the check and of reading the script block
  } cases[] = {
      {"signed", sign(end, 24), -1, false, 0, 0},
      {"a byte of the table", sign(end, 24), end + 3, false, 0, 0},
      {"the last byte before the table", sign(end, 24), end - 1, false, 13, 0},
      {"a table that does not end the file", sign(end, 24), -1, false, 13, 0},
      {"a table over the script's last byte", sign(end - 1, 25), -1, true, 0, 13},
  };
  cases[3].image.push_back(0);
  for (Case& c : cases) {
    if (c.flip >= 0) c.image[c.flip] ^= 0x40;
    if (c.reseal) {  // a forger's own checksum over the part before the table
      Bytes head(c.image.begin(), c.image.begin() + end - 1);
      Put32(head, kPe + image::kPeChecksumAt, 0);
      Put32(head, kPe + image::kCertificateEntryAt, 0);
      Put32(head, kPe + image::kCertificateEntryAt + 4, 0);
      Put32(c.image, 36, adler32(adler32(0, NULL, 0), head.data() + 40, (uInt)(head.size() - 40)));
    }
    Open(c.image);
    ASSERT_TRUE(ReadImageHeader());
    EXPECT_EQ(VerifyImage(), c.verify == 0) << c.what;
    EXPECT_EQ(ErrorCode, c.verify) << c.what;
    if (!c.verify) {
      DWORD size = 0;
      unsigned char* packed = ReadScriptBlock(&size);
      EXPECT_EQ(packed != nullptr, c.script == 0) << c.what;
      EXPECT_EQ(ErrorCode, c.script) << c.what;
      if (packed) GlobalFree(packed);
    }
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

// ---- The compressed block reader ----

#include <commctrl.h>

#include "image/block_reader.h"
#include "test_files.h"

namespace {

Bytes Noise(size_t n, unsigned seed) {
  Bytes b(n);
  for (auto& c : b) c = (unsigned char)((seed = seed * 1103515245 + 12345) >> 16);
  return b;
}

// A zlib stream of data; level 0 stores it, so its length is exactly data + 11.
Bytes Pack(const Bytes& data, int level) {
  uLongf size = compressBound(data.size());
  Bytes packed(size);
  compress2(packed.data(), &size, data.data(), data.size(), level);
  packed.resize(size);
  return packed;
}

TEST(BlockReader, InflatesWhatFitsAndCountsWhatItProduced) {
  Bytes data = Noise(10000, 7);  // stored, it spans three input pieces of 4096
  Bytes packed = Pack(data, 0);
  Bytes out(data.size() + 8, 0xEE);
  DWORD made = 0;
  EXPECT_TRUE(CompressedBlockReader(packed.data(), (DWORD)packed.size(), out.data(), data.size(), &made));
  EXPECT_EQ(made, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_EQ(out[data.size()], 0xEE);

  struct Case {
    const char* what;
    DWORD length, capacity, expected;
  } cases[] = {
      {"empty input", 0, 100, 0},
      {"output smaller than the data: filled, never overrun", (DWORD)packed.size(), 4000, 4000},
  };
  for (const Case& c : cases) {
    std::fill(out.begin(), out.end(), 0xEE);
    made = 1;
    EXPECT_FALSE(CompressedBlockReader(packed.data(), c.length, out.data(), c.capacity, &made)) << c.what;
    EXPECT_EQ(made, c.expected) << c.what;
    EXPECT_EQ(out[c.capacity], 0xEE) << c.what;
  }

  Bytes text(20000);
  for (size_t i = 0; i < text.size(); i++) text[i] = (unsigned char)('a' + (i * i >> 3) % 26);
  Bytes damaged = Pack(text, 9);
  std::fill(damaged.begin() + damaged.size() / 2, damaged.end(), 0xFF);
  Bytes big(20000);
  EXPECT_FALSE(CompressedBlockReader(damaged.data(), (DWORD)damaged.size(), big.data(), 20000, &made));
  EXPECT_LT(made, 20000u);
}

// The block's place and length as extraction gives them, through fetch: every
// 32-bit length is a size, up to the largest a file entry can hold, and the
// stream is read from its place whatever the length says lies beyond it.
const Bytes* Fetched;
const unsigned char* FetchFrom(DWORD at, DWORD length) {
  static Bytes piece;
  piece.assign(length, 0);
  for (DWORD i = 0; i < length && at + i < Fetched->size(); i++) piece[i] = (*Fetched)[at + i];
  return piece.data();
}
struct Sink {
  std::string path;
  HANDLE file;
  Sink() : path(TempFolder() + "\\block-sink.bin") {
    file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  }
  ~Sink() {
    CloseHandle(file);
    DeleteFileA(path.c_str());
  }
};

TEST(BlockReader, EveryStoredSizeOfAFileEntryIsALength) {
  Bytes data = Noise(70000, 9), packed = Pack(data, 6);
  Fetched = &packed;
  static unsigned char ring[65536];
  const DWORD lengths[] = {(DWORD)packed.size(), 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF};
  for (DWORD length : lengths) {
    SCOPED_TRACE(length);
    Sink sink;
    DWORD made = 0;
    EXPECT_TRUE(
        CompressedBlockReader(NULL, length, ring, sizeof ring, &made, NULL, 0, sink.file, data.size(), FetchFrom));
    EXPECT_EQ(made, data.size());
    EXPECT_EQ(GetFileSize(sink.file, NULL), data.size());
    // Whole, a length beyond the stream is a block the stream does not fill.
    EXPECT_EQ(CompressedBlockReader(NULL, length, ring, sizeof ring, &made, NULL, 0, sink.file, data.size(),
                                    FetchFrom, TRUE),
              length == packed.size());
  }
}

// A file is exactly as large as its entry says: a stream that would make more is
// stopped before it writes past that size, one that makes fewer is damaged too,
// and a file that cannot take the bytes fails with its own error.
TEST(BlockReader, AFileIsMadeExactlyAsLargeAsItsEntrySays) {
  Bytes data = Noise(200000, 4), packed = Pack(data, 6);
  Fetched = &packed;
  static unsigned char ring[65536];
  struct {
    const char* what;
    ULONGLONG expected;
    bool writable, made;
    DWORD error, largest;  // the error when it fails; the most the file may hold
  } cases[] = {
      {"its size", data.size(), true, true, 0, (DWORD)data.size()},
      {"ten bytes declared", 10, true, false, ERROR_INVALID_DATA, 10},
      {"a byte fewer declared", data.size() - 1, true, false, ERROR_INVALID_DATA, (DWORD)data.size() - 1},
      {"a byte more declared", data.size() + 1, true, false, ERROR_INVALID_DATA, (DWORD)data.size()},
      {"a file that cannot be written", data.size(), false, false, ERROR_ACCESS_DENIED, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink;
    if (!c.writable) {
      CloseHandle(sink.file);
      sink.file = CreateFileA(sink.path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    }
    SetLastError(0);
    EXPECT_EQ(CompressedBlockReader(NULL, (DWORD)packed.size(), ring, sizeof ring, NULL, NULL, 0, sink.file, c.expected,
                                    FetchFrom, TRUE),
              c.made);
    if (!c.made) EXPECT_EQ(GetLastError(), c.error);
    EXPECT_LE(GetFileSize(sink.file, NULL), c.largest);
  }
}

// A disk that fills up may take part of a write and refuse the next: what is
// taken is written on until the refusal, whose error is the one reported.
DWORD Room;
BOOL(WINAPI* RealWriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI FillingDisk(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD done, LPOVERLAPPED) {
  *done = 0;
  if (!Room) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  const DWORD part = std::min<DWORD>({count, Room, 1000});
  Room -= part;
  return RealWriteFile(file, bytes, part, done, NULL);
}

TEST(BlockReader, AShortWriteIsWrittenOnAndTheDiskFullIsReported) {
  Bytes data = Noise(200000, 8), packed = Pack(data, 6);
  Fetched = &packed;
  static unsigned char ring[65536];
  for (DWORD room : {(DWORD)data.size() + 5, (DWORD)data.size() - 12345}) {
    SCOPED_TRACE(room);
    Sink sink;
    Room = room;
    void* real = ReplaceImport("WriteFile", (void*)FillingDisk);
    ASSERT_NE(real, nullptr);
    RealWriteFile = (decltype(RealWriteFile))real;
    SetLastError(0);
    const BOOL made = CompressedBlockReader(NULL, (DWORD)packed.size(), ring, sizeof ring, NULL, NULL, 0, sink.file,
                                           data.size(), FetchFrom, TRUE);
    const DWORD error = GetLastError();
    ReplaceImport("WriteFile", real);
    EXPECT_EQ(made, room >= data.size());
    if (!made) EXPECT_EQ(error, (DWORD)ERROR_DISK_FULL);
    EXPECT_EQ(GetFileSize(sink.file, NULL), std::min<DWORD>(room, data.size()));
  }
}

// Whole, only a stream that ends exactly where its block does, into exactly the
// room given, counts; anything else is the block's damage, not a shorter result.
TEST(BlockReader, AWholeBlockEndsWhereItsLengthSays) {
  Bytes data = Noise(10000, 3);
  Bytes packed = Pack(data, 0);
  Bytes out(data.size() + 1);
  Bytes trailing = packed;
  trailing.push_back(0);
  struct Case {
    const char* what;
    const Bytes* block;
    DWORD length, capacity;
    bool whole;
  } cases[] = {
      {"the stream exactly", &packed, (DWORD)packed.size(), (DWORD)data.size(), true},
      {"its check value cut by a byte", &packed, (DWORD)packed.size() - 1, (DWORD)data.size(), false},
      {"a byte after its end", &trailing, (DWORD)trailing.size(), (DWORD)data.size(), false},
      {"more data than the room given", &packed, (DWORD)packed.size(), (DWORD)data.size() - 1, false},
  };
  for (const Case& c : cases) {
    DWORD made = 0;
    EXPECT_EQ(CompressedBlockReader(c.block->data(), c.length, out.data(), c.capacity, &made, NULL, 0, NULL, 0,
                                    NULL, TRUE),
              c.whole)
        << c.what;
  }
}

// Counts the positions a progress bar is sent.
WNDPROC BarProc;
std::vector<WPARAM> Positions;
LRESULT CALLBACK CountingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == PBM_SETPOS) Positions.push_back(wp);
  return CallWindowProcA(BarProc, w, m, wp, lp);
}

TEST(BlockReader, MovesTheBarByInputOfferedFromWhereItStood) {
  InitCommonControls();
  HWND bar = CreateWindowA(PROGRESS_CLASSA, "", WS_POPUP, 0, 0, 200, 20, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
  ASSERT_TRUE(bar) << GetLastError();
  BarProc = (WNDPROC)SetWindowLongPtrA(bar, GWLP_WNDPROC, (LONG_PTR)CountingProc);
  Bytes data = Noise(289, 3), out(289);
  Bytes packed = Pack(data, 0);
  ASSERT_EQ(packed.size(), 300u);

  struct Case {
    const char* what;
    int start;
    DWORD total;
    std::vector<WPARAM> sent;
  } cases[] = {
      {"300 of 1000 from 40", 40, 1000, {70}},
      {"a total of 0 leaves the bar alone", 40, 0, {}},
      {"no change, nothing sent", 10, 100000000, {}},
  };
  for (const Case& c : cases) {
    SendMessageA(bar, PBM_SETRANGE32, 0, 1000);
    SendMessageA(bar, PBM_SETPOS, c.start, 0);
    Positions.clear();
    DWORD made = 0;
    EXPECT_TRUE(CompressedBlockReader(packed.data(), (DWORD)packed.size(), out.data(), 289, &made, bar, c.total));
    EXPECT_EQ(made, 289u);
    EXPECT_EQ(Positions, c.sent) << c.what;
  }

  // Pieces of 4096: one new position per piece, and only when it changes.
  Bytes large = Noise(3 * 4096, 5), largeOut(large.size());
  Bytes packedLarge = Pack(large, 0);
  SendMessageA(bar, PBM_SETPOS, 0, 0);
  Positions.clear();
  CompressedBlockReader(packedLarge.data(), (DWORD)packedLarge.size(), largeOut.data(), large.size(), NULL, bar,
                        (DWORD)packedLarge.size());
  ASSERT_FALSE(Positions.empty());
  EXPECT_LE(Positions.size(), 4u);
  EXPECT_EQ(Positions.back(), 100u);
  EXPECT_EQ(Positions.front(), 4096u * 100 / packedLarge.size());
  DestroyWindow(bar);
}

}  // namespace
