// The install worker on Windows itself, driven the way the installing page drives
// it: a page window with the progress bar and status line inside a parent that
// receives Next.  The image is the real setup program with a payload made here.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/variables.h"
#include "group_area.h"
#include "install/worker.h"
#include "startup/image.h"
#include "startup/script.h"
#include "startup/startup.h"
#include "uninstall/log.h"

#include "test_files.h"

namespace {

using V = std::vector<std::string>;

void Put32(Bytes& b, size_t at, DWORD v) {
  for (int i = 0; i < 4; i++) b[at + i] = (BYTE)(v >> (8 * i));
}

// The setup program with a payload: the group area and a script of its end alone.
Bytes MakeImage(const Bytes& program, const Bytes& area) {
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
  Put32(b, 36, adler32(adler32(0, NULL, 0), b.data() + 40, (uInt)(b.size() - 40)));
  return b;
}

// The frame stands in for the wizard: it counts the Next commands it receives.
int NextPressed;
LRESULT CALLBACK Frame(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && LOWORD(wp) == 1011) NextPressed++;
  return DefWindowProcA(w, m, wp, lp);
}

// The bar asks for a cancel at its n-th position, as a user pressing Cancel then.
int CancelAtPosition, Positions;
DWORD WorkerId;
WNDPROC BarProc;
LRESULT CALLBACK Bar(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == PBM_SETPOS && ++Positions == CancelAtPosition) PostThreadMessageA(WorkerId, WM_QUIT, 0, 0);
  return CallWindowProcA(BarProc, w, m, wp, lp);
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorCode = 0;
    CreateListsAndLibraries();
    ASSERT_EQ(ErrorCode, 0);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    TempDirectory = DupString((std::string(temp).substr(0, lstrlenA(temp) - 1)).c_str());
    root = std::string(temp) + "worker-test";
    install = root + "\\Product";
    RemoveTree(root);
    CreateDirectoryA(root.c_str(), NULL);
    SetVariable("%INSTALLPATH%", install.c_str());
    ProductDisplayName = DupString("Worker Test Product");
    UninstallerOption = TRUE;
    InstallCompleted = FALSE;
    NextPressed = Positions = 0;
    CancelAtPosition = -1;
    const char* exe = std::getenv("TALVORN_EXE");
    ASSERT_NE(exe, nullptr) << "TALVORN_EXE names the setup program";
    std::string path = exe;
    if (path[0] == '/') path = "Z:" + path;
    for (char& c : path) c = c == '/' ? '\\' : c;
    std::ifstream in(path, std::ios::binary);
    program.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(program.size(), 4096u) << path;
    WNDCLASSA frameClass = {};
    frameClass.lpfnWndProc = Frame;
    frameClass.lpszClassName = "WorkerTestFrame";
    RegisterClassA(&frameClass);
    frame = CreateWindowA("WorkerTestFrame", "", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200, NULL, NULL, NULL, NULL);
    page = CreateWindowA("STATIC", "", WS_CHILD, 0, 0, 400, 200, frame, NULL, NULL, NULL);
    HWND bar = CreateWindowA(PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 200, 20, page, (HMENU)1023, NULL, NULL);
    CreateWindowA("STATIC", "", WS_CHILD, 0, 30, 400, 20, page, (HMENU)1005, NULL, NULL);
    BarProc = (WNDPROC)SetWindowLongPtrA(bar, GWLP_WNDPROC, (LONG_PTR)Bar);
  }
  void TearDown() override {
    DestroyWindow(frame);
    RemoveTree(root);
    Shutdown();
  }
  // Writes the image, opens it as start-up does, and runs the worker on its own
  // thread while this one keeps the windows going.
  void Install(const Area& area, bool pauseFirst = false) {
    image = MakeImage(program, area.bytes);
    const std::string path = root + "\\setup.exe";
    {
      std::ofstream out(path, std::ios::binary);
      out.write((const char*)image.data(), image.size());
    }
    ImageHandle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_TRUE(ReadImageHeader());
    ASSERT_TRUE(VerifyImage());
    if (pauseFirst) ResetEvent(PauseEvent);
    HANDLE thread = CreateThread(NULL, 0, InstallWorker, page, 0, &WorkerId);
    ASSERT_NE(thread, nullptr);
    if (pauseFirst) {
      // Cancel while the worker waits at its first pause point.
      while (!PostThreadMessageA(WorkerId, WM_QUIT, 0, 0)) Sleep(10);
      SetEvent(PauseEvent);
    }
    WaitForWorker(thread);
    CloseHandle(thread);
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    CloseHandle(ImageHandle);
    ImageHandle = INVALID_HANDLE_VALUE;
  }
  V LogEntries(const std::string& path) {
    V lines = Lines(ReadAll(path));
    EXPECT_GE(lines.size(), 3u);
    if (lines.size() < 3) return {};
    EXPECT_EQ(V(lines.begin(), lines.begin() + 3), (V{"=== Vorlandexis log file ===", "Worker Test Product", "0"}));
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

TEST_F(Worker, AnInstallationLeavesItsFilesLogAndUninstallerAndPressesNext) {
  UninstallPrograms.Append("%INSTALLPATH%\\bin\\app.exe,/remove,,1,");
  UninstallPrograms.Append("second.exe,,,,");
  UninstallLibraryCalls.Append("%INSTALLPATH%\\lib.dll,Undo,,,");
  // An earlier installation's log and uninstaller in the same folder make way.
  CreateDirectoryA(install.c_str(), NULL);
  std::ofstream(install + "\\uninstall.log") << "old";
  std::ofstream(install + "\\uninstall.exe") << "old";
  Install(TwoGroups());
  EXPECT_TRUE(InstallCompleted);
  EXPECT_EQ(NextPressed, 1);
  EXPECT_EQ(ReadAll(install + "\\bin\\app.txt"), "app");
  EXPECT_EQ(ReadAll(install + "\\data\\d.txt"), "data");
  EXPECT_FALSE(Exists(std::string(TempDirectory) + "\\uninstall.log"));
  EXPECT_FALSE(Exists(std::string(TempDirectory) + "\\uninstall.exe"));
  EXPECT_EQ(LogEntries(install + "\\uninstall.log"),
            (V{"a," + install, "a," + install + "\\bin", "b," + install + "\\bin\\app.txt",
               "b," + install + "\\read.txt", "a," + install + "\\data", "b," + install + "\\data\\d.txt",
               "b," + install + "\\uninstall.exe", "d," + install + "\\bin\\app.exe,/remove,,1,",
               "d,second.exe,,,,", "f," + install + "\\lib.dll,Undo,,,"}));

  // The uninstaller: the program without its payload, marked as having none, with
  // the uninstaller's icon where the program keeps its own.
  const std::string uninstaller = ReadAll(install + "\\uninstall.exe");
  const DWORD payload = image[18] | image[19] << 8;
  ASSERT_EQ(uninstaller.size(), payload);
  EXPECT_EQ(uninstaller[18], 0);
  EXPECT_EQ(uninstaller[19], 0);
  const DWORD icon = IconImageOffset(image.data(), payload);
  ASSERT_NE(icon, 0u);
  HRSRC res = FindResourceA(NULL, MAKEINTRESOURCEA(101), (LPCSTR)RT_RCDATA);
  ASSERT_NE(res, nullptr);
  const BYTE* icons = (const BYTE*)LockResource(LoadResource(NULL, res));
  EXPECT_EQ(uninstaller.substr(icon, 744), std::string((const char*)icons + 38, 744));
  EXPECT_NE(uninstaller.substr(icon, 744), std::string((const char*)image.data() + icon, 744));
  for (DWORD i = 0; i < payload; i++)
    if (i != 18 && i != 19 && (i < icon || i >= icon + 744))
      ASSERT_EQ((BYTE)uninstaller[i], image[i]) << "byte " << i;
  // The icon lies where the program's own icon resource says.
  HMODULE setup = LoadLibraryExA((root + "\\setup.exe").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(setup, nullptr);
  HRSRC own = FindResourceA(setup, MAKEINTRESOURCEA(1), (LPCSTR)RT_ICON);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(SizeofResource(setup, own), 744u);
  EXPECT_EQ(std::string((const char*)LockResource(LoadResource(setup, own)), 744),
            std::string((const char*)image.data() + icon, 744));
  FreeLibrary(setup);
}

// Every kind of change in one installation: the log holds them in the order they
// were made, which the uninstaller undoes from the end.
TEST_F(Worker, TheLogFollowsTheOrderOfTheSteps) {
  const char kKey[] = "Software\\TalvornWorkerTest";
  const char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TalvornWorkerTest";
  ProductKeyName = DupString("TalvornWorkerTest");
  ShortcutLines.Append("%INSTALLPATH%\\Links\\App.lnk,%INSTALLPATH%\\read.txt");
  RegistryLines.Append("1,Software\\TalvornWorkerTest,Value,1,%INSTALLPATH%");
  IniLines.Append("%INSTALLPATH%\\settings.ini,Main,Key,Value");
  FileTypeLines.Append(".talvornworker,TalvornWorker.Document,,A document");
  UninstallPrograms.Append("undo.exe,,,,");
  UninstallLibraryCalls.Append("undo.dll,Undo,,,");
  Install(TwoGroups());
  EXPECT_TRUE(InstallCompleted);
  EXPECT_EQ(NextPressed, 1);
  const std::string i = install;
  EXPECT_EQ(LogEntries(install + "\\uninstall.log"),
            (V{"a," + i, "a," + i + "\\bin", "b," + i + "\\bin\\app.txt", "b," + i + "\\read.txt",
               "a," + i + "\\data", "b," + i + "\\data\\d.txt", "b," + i + "\\uninstall.exe",
               "a," + i + "\\Links", "b," + i + "\\Links\\App.lnk", "c,1,Software\\TalvornWorkerTest,Value",
               "e,2," + std::string(kUninstall), "a," + i, "b," + i + "\\settings.ini",
               "e,0,.talvornworker", "e,0,TalvornWorker.Document", "d,undo.exe,,,,", "f,undo.dll,Undo,,,"}));
  EXPECT_TRUE(Exists(install + "\\Links\\App.lnk"));
  EXPECT_EQ(Lines(ReadAll(install + "\\settings.ini")), (V{"[Main]\r", "Key=Value\r"}));
  HKEY key;
  for (const auto& [root, path] : {std::pair{HKEY_CURRENT_USER, kKey}, std::pair{HKEY_LOCAL_MACHINE, kUninstall},
                                   std::pair{HKEY_CLASSES_ROOT, ".talvornworker"},
                                   std::pair{HKEY_CLASSES_ROOT, "TalvornWorker.Document"}}) {
    EXPECT_EQ(RegOpenKeyExA(root, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
    RegCloseKey(key);
    RegDeleteTreeA(root, path);
  }
}

TEST_F(Worker, WithoutTheUninstallerOptionNothingIsKept) {
  UninstallerOption = FALSE;
  Install(TwoGroups());
  EXPECT_TRUE(InstallCompleted);
  EXPECT_EQ(NextPressed, 1);
  EXPECT_TRUE(Exists(install + "\\read.txt"));
  for (const std::string& path : {install + "\\uninstall.log", install + "\\uninstall.exe",
                                  std::string(TempDirectory) + "\\uninstall.log",
                                  std::string(TempDirectory) + "\\uninstall.exe"})
    EXPECT_FALSE(Exists(path)) << path;
}

TEST_F(Worker, ACancelStopsAtThePausePointWithoutNextAndKeepsTheLogOfWhatWasDone) {
  struct {
    const char* what;
    int cancelAt;  // the bar position after which Cancel is pressed; 0: at the first pause point
    V logged;      // below the install folder
  } cases[] = {
      {"before the first group", 0, {}},
      {"between files", 2, {"a,", "a,\\bin", "b,\\bin\\app.txt"}},
      // The bar's last position comes when the files are done: the next pause point
      // is the first of the shortcut step.
      {"at the shortcut step", 5,
       {"a,", "a,\\bin", "b,\\bin\\app.txt", "b,\\read.txt", "a,\\data", "b,\\data\\d.txt", "b,\\uninstall.exe"}},
  };
  ShortcutLines.Append("%INSTALLPATH%\\App.lnk,%INSTALLPATH%\\read.txt");
  RegistryLines.Append("1,Software\\TalvornWorkerTest,V,1,x");
  UninstallPrograms.Append("never.exe,,,,");
  for (auto& c : cases) {
    RemoveTree(install);
    NextPressed = Positions = 0;
    InstallCompleted = FALSE;
    CancelAtPosition = c.cancelAt;
    Install(TwoGroups(), c.cancelAt == 0);
    EXPECT_FALSE(InstallCompleted) << c.what;
    EXPECT_EQ(NextPressed, 0) << c.what;
    EXPECT_FALSE(Exists(std::string(TempDirectory) + "\\uninstall.log")) << c.what;
    if (c.logged.empty()) {
      // Nothing was made, not even the folder: there is no log to keep.
      EXPECT_FALSE(Exists(install)) << c.what;
      continue;
    }
    V logged;
    for (const std::string& line : LogEntries(install + "\\uninstall.log")) {
      size_t at = line.find(install);
      logged.push_back(at == 2 ? line.substr(0, 2) + line.substr(2 + install.size()) : line);
    }
    EXPECT_EQ(logged, c.logged) << c.what;
    EXPECT_FALSE(Exists(install + "\\App.lnk")) << c.what;
    HKEY key;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TalvornWorkerTest", 0, KEY_READ, &key), ERROR_SUCCESS);
  }
}

TEST(IconImage, FoundOnlyInAProgramThatHoldsOne) {
  const char* exe = std::getenv("TALVORN_EXE");
  ASSERT_NE(exe, nullptr);
  std::string path = exe;
  if (path[0] == '/') path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  std::ifstream in(path, std::ios::binary);
  Bytes program(std::istreambuf_iterator<char>(in), {});
  const DWORD icon = IconImageOffset(program.data(), (DWORD)program.size());
  ASSERT_NE(icon, 0u);
  // The image's header is a 32x32 16-colour bitmap of double height.
  EXPECT_EQ(program[icon], 40);
  EXPECT_EQ(program[icon + 4], 32);
  EXPECT_EQ(program[icon + 8], 64);
  EXPECT_EQ(program[icon + 14], 4);
  // Every shorter piece of the program is searched without reading past it.
  for (DWORD size = 0; size < program.size(); size += size < 1024 ? 1 : 97) {
    DWORD found = IconImageOffset(program.data(), size);
    EXPECT_TRUE(found == 0 || found + 744 <= size) << size;
  }
  Bytes noise(4096, 0xFF);
  noise[0] = 'M';
  noise[1] = 'Z';
  EXPECT_EQ(IconImageOffset(noise.data(), (DWORD)noise.size()), 0u);
}

}  // namespace
