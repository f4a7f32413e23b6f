// The install worker driven the way the installing page drives it: a page window
// with the progress bar and status line inside a parent that receives Next.  The
// image is the real setup program with a payload made by the test.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/variables.h"
#include "group_area.h"
#include "moments.h"
#include "image/templates.h"
#include "install/extract.h"
#include "install/pause.h"
#include "install/worker.h"
#include "image/image.h"
#include "script/script.h"
#include "base/process.h"
#include "startup/lifecycle.h"
#include "test_files.h"
#include "uninstall/journal.h"
#include "wizard/pages.h"

namespace worker_fixture {

using V = std::vector<std::string>;

inline void Put32(Bytes& b, size_t at, DWORD v) {
  for (int i = 0; i < 4; i++) b[at + i] = (BYTE)(v >> (8 * i));
}

// The setup program named by TALVORN_EXE, as bytes.
inline Bytes SetupProgram() {
  const char* exe = std::getenv("TALVORN_EXE");
  if (!exe) return {};
  std::string path = exe;
  if (path[0] == '/') path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The setup program with a payload: the group area and a script of its end alone.
inline Bytes MakeImage(const Bytes& program, const Bytes& area) {
  Bytes b = program;
  const size_t payload = b.size();
  b[18] = (BYTE)payload;
  b[19] = (BYTE)(payload >> 8);
  Bytes script = {0xFF, 0xFF, 0xFF, 0xFF};
  Bytes packed(compressBound(script.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, script.data(), script.size());
  packed.resize(packedSize);
  Put32(b, 28, (DWORD)packedSize);
  Bytes payloadBytes = area;  // starts with the 8-byte payload header
  Put32(payloadBytes, 0, 8);
  Put32(payloadBytes, 4, (DWORD)area.size());
  payloadBytes.resize(area.size() + 4);
  Put32(payloadBytes, area.size(), (DWORD)script.size());
  payloadBytes.insert(payloadBytes.end(), packed.begin(), packed.end());
  b.insert(b.end(), payloadBytes.begin(), payloadBytes.end());
  // The check reads the PE checksum, which the program's build set, as zeros.
  Bytes head(b);
  image::PrepareImageCheck(head.data(), (uint32_t)head.size(), (uint32_t)head.size());
  Put32(b, 36, adler32(adler32(0, NULL, 0), head.data() + 40, (uInt)(head.size() - 40)));
  return b;
}

// The frame stands in for the wizard: it counts the Next and IDABORT commands it
// receives, and takes the worker's Next as the wizard's frame does (unless told to
// hold it, as the wizard's does while its cancel question is open).
inline int NextPressed, AbortPosted;
inline bool HoldNext;
inline LRESULT CALLBACK Frame(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && LOWORD(wp) == 1011) {
    NextPressed++;
    if (!HoldNext) InstallationStands();
  }
  if (m == WM_COMMAND && LOWORD(wp) == IDABORT) AbortPosted++;
  return DefWindowProcA(w, m, wp, lp);
}

// The worker's temporary log or uninstaller (extension "log" or "exe") in the
// temporary folder, named after the process.
inline std::string RunFile(const char* extension) {
  char name[64];
  wsprintfA(name, "\\uninstall-%lx.%s", GetCurrentProcessId(), extension);
  return std::string(TempDirectory) + name;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorCode = 0;
    CreateListsAndLibraries();
    ASSERT_EQ(ErrorCode, 0);
    // The uninstaller's icon image comes from the program's packed block.
    ModuleInstance = GetModuleHandleA(NULL);
    ASSERT_TRUE(UnpackDialogs());
    TempDirectory = DupString(TempFolder().c_str());
    root = TempFolder() + "\\" + ::testing::UnitTest::GetInstance()->current_test_suite()->name();
    install = root + "\\Product";
    RemoveTree(root);
    CreateDirectoryA(root.c_str(), NULL);
    SetVariable("%INSTALLPATH%", install.c_str());
    ProductDisplayName = DupString("Worker Test Product");
    UninstallerOption = TRUE;
    InstallCompleted = FALSE;
    NextPressed = AbortPosted = 0;
    HoldNext = false;
    moments::Watch();
    program = SetupProgram();
    ASSERT_GT(program.size(), 4096u) << "TALVORN_EXE names the setup program";
    WNDCLASSA frameClass = {};
    frameClass.lpfnWndProc = Frame;
    frameClass.lpszClassName = "WorkerTestFrame";
    RegisterClassA(&frameClass);
    frame = CreateWindowA("WorkerTestFrame", "", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200, NULL, NULL, NULL, NULL);
    page = CreateWindowA("STATIC", "", WS_CHILD, 0, 0, 400, 200, frame, NULL, NULL, NULL);
    HWND bar = CreateWindowA(PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 200, 20, page, (HMENU)1023, NULL, NULL);
    CreateWindowA("STATIC", "", WS_CHILD, 0, 30, 400, 20, page, (HMENU)1005, NULL, NULL);
  }
  void TearDown() override {
    moments::Stop();
    DestroyWindow(frame);
    RemoveTree(root);
    Shutdown();
  }
  // Writes the image, opens it as start-up does, and runs the worker on its own
  // thread while this one keeps the windows going.  With pauseFirst the worker is
  // cancelled at its first pause point.
  void Install(const Area& area, bool pauseFirst = false) {
    OpenImage(area);
    CancelRequested = FALSE;
    if (pauseFirst) HoldWorker(TRUE);
    HANDLE thread = CreateThread(NULL, 0, InstallWorker, page, 0, NULL);
    ASSERT_NE(thread, nullptr);
    if (pauseFirst) {
      CancelRequested = TRUE;
      HoldWorker(FALSE);
    }
    WaitForWorker(thread);
    CloseHandle(thread);
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    CloseHandle(ImageHandle);
    ImageHandle = INVALID_HANDLE_VALUE;
  }
  // Writes the image and opens it as start-up does.
  void OpenImage(const Area& area) {
    image = MakeImage(program, area.bytes);
    const std::string path = root + "\\setup.exe";
    WriteAll(path, std::string(image.begin(), image.end()));
    ImageHandle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_TRUE(ReadImageHeader());
    ASSERT_TRUE(VerifyImage());
  }
  // The entries of the log at path, after its header is checked.
  V LogEntries(const std::string& path) {
    V lines = Lines(ReadAll(path));
    EXPECT_GE(lines.size(), 3u);
    if (lines.size() < 3) return {};
    // The style, and the product's key when it has one.
    const std::string style = ProductKeyName && *ProductKeyName ? std::string("0,") + ProductKeyName : "0";
    EXPECT_EQ(V(lines.begin(), lines.begin() + 3), (V{"=== Vorlandexis log file ===", "Worker Test Product", style}));
    return V(lines.begin() + 3, lines.end());
  }
  Area TwoGroups() {
    Area area;
    area.Group("%INSTALLPATH%").Dir("bin", 0).File("app.txt", 1, {"app"}).File("read.txt", 0, {"read"});
    area.Group("%INSTALLPATH%\\data").File("d.txt", 0, {"data"});
    return area.Close();
  }
  std::string root, install;
  Bytes program, image;
  HWND frame, page;
};

}  // namespace worker_fixture
