// The install worker on Windows itself: what an installation leaves, the order of
// its log, and cancels at its pause points.
#include "uninstall/replay.h"
#include "worker_fixture.h"

namespace {

using namespace worker_fixture;
using Worker = WorkerTest;

TEST_F(Worker, AnInstallationLeavesItsFilesLogAndUninstallerAndPressesNext) {
  UninstallPrograms.Append("%INSTALLPATH%\\bin\\app.exe,/remove,,1,");
  UninstallPrograms.Append("second.exe,,,,");
  UninstallLibraryCalls.Append("%INSTALLPATH%\\lib.dll,Undo,,,");
  // An earlier installation's log and uninstaller in the same folder make way.
  CreateDirectoryA(install.c_str(), NULL);
  std::ofstream(install + "\\uninstall.log") << "old";
  std::ofstream(install + "\\uninstall.exe") << "old";
  // Another installation running in the same session keeps its own temporary
  // files, under the shared names an older program used or under its own.
  const std::string temp = TempDirectory;
  const V theirs = {temp + "\\uninstall.log", temp + "\\uninstall.exe", temp + "\\uninstall-1.log",
                    temp + "\\uninstall-1.exe"};
  for (const std::string& path : theirs) std::ofstream(path) << "theirs";
  Install(TwoGroups());
  for (const std::string& path : theirs) {
    EXPECT_EQ(ReadAll(path), "theirs") << path;
    DeleteFileA(path.c_str());
  }
  EXPECT_TRUE(InstallCompleted);
  EXPECT_EQ(NextPressed, 1);
  EXPECT_EQ(ReadAll(install + "\\bin\\app.txt"), "app");
  EXPECT_EQ(ReadAll(install + "\\data\\d.txt"), "data");
  EXPECT_FALSE(Exists(RunFile("log")));
  EXPECT_FALSE(Exists(RunFile("exe")));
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
  // Where the build noted the program's icon image (checked below against its resource).
  const DWORD icon = image::Get32(image.data() + image::kIconImageAt);
  ASSERT_GE(icon, 64u);
  ASSERT_LE(icon + 744, payload);
  // The first image of the uninstaller's icon file, which the build packed.
  std::string ico = UNINSTALL_ICO;
  for (char& c : ico) c = c == '/' ? '\\' : c;
  const std::string icons = ReadAll("Z:" + ico);
  ASSERT_GE(icons.size(), 38u + 744u);
  EXPECT_EQ(uninstaller.substr(icon, 744), icons.substr(38, 744));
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
                                  RunFile("log"),
                                  RunFile("exe")})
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
    if (c.logged.empty()) {
      // Nothing was made, not even the folder: the log stays in the temporary
      // folder, empty, for the rollback, which removes it.
      EXPECT_FALSE(Exists(install)) << c.what;
      ASSERT_NE(CancelledLogPath, nullptr) << c.what;
      const std::string log = CancelledLogPath;
      EXPECT_EQ(LogEntries(log), V{}) << c.what;
      RollBackInstallation();
      EXPECT_FALSE(Exists(log)) << c.what;
      continue;
    }
    EXPECT_EQ(CancelledLogPath, nullptr) << c.what;
    EXPECT_FALSE(Exists(RunFile("log"))) << c.what;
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

// The user stops the installation at a file that cannot be written: the worker
// ends without Next, tells the frame to undo what it did, and keeps the log for
// that; the rollback then leaves nothing.
TEST_F(Worker, StoppingAtAFileThatCannotBeWrittenAsksTheFrameToRollBack) {
  CreateDirectoryA(install.c_str(), NULL);
  const std::string held = install + "\\read.txt";
  WriteAll(held, "old");
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  BoxAnswer user{0, IDCANCEL};
  HANDLE answering = user.Start();
  Install(TwoGroups());
  EXPECT_EQ(WaitForSingleObject(answering, 10000), WAIT_OBJECT_0);
  CloseHandle(answering);
  CloseHandle(holder);
  EXPECT_EQ(user.text.find(held), 0u) << user.text;
  EXPECT_FALSE(InstallCompleted);
  EXPECT_EQ(NextPressed, 0);
  EXPECT_EQ(AbortPosted, 1);
  EXPECT_EQ(LogEntries(install + "\\uninstall.log"),
            (V{"a," + install, "a," + install + "\\bin", "b," + install + "\\bin\\app.txt"}));
  RollBackInstallation();
  EXPECT_FALSE(Exists(install + "\\bin"));
  EXPECT_FALSE(Exists(install + "\\uninstall.log"));
  EXPECT_FALSE(Exists(install + "\\uninstall.exe"));
  EXPECT_EQ(ReadAll(held), "old");
}

// The build notes where the program keeps its 32x32 16-colour icon image.
TEST(IconImage, TheBuildNotesWhereTheProgramKeepsIt) {
  Bytes program = SetupProgram();
  ASSERT_GT(program.size(), 4096u);
  const DWORD icon = image::Get32(program.data() + image::kIconImageAt);
  ASSERT_GE(icon, 64u);
  ASSERT_LE(icon + 744, program.size());
  // A bitmap header of 40 bytes, 32 wide, 64 high (image and mask), 4 bits a pixel.
  EXPECT_EQ(image::Get32(&program[icon]), 40u);
  EXPECT_EQ(image::Get32(&program[icon + 4]), 32u);
  EXPECT_EQ(image::Get32(&program[icon + 8]), 64u);
  EXPECT_EQ(image::Get16(&program[icon + 14]), 4u);
}

}  // namespace
