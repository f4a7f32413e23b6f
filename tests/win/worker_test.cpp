// The install worker on Windows itself: what an installation leaves, the order of
// its log, and cancels at its pause points.
#include <algorithm>
#include <set>

#include "base/process.h"
#include "image/templates.h"
#include "install/extract.h"
#include "install/pause.h"
#include "install/worker.h"
#include "uninstall/replay.h"
#include "wizard/palette.h"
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
  // The folder was there, so it is not the installation's; the earlier log and
  // uninstaller were kept aside until the installation stood.
  V logged = LogEntries(install + "\\uninstall.log");
  ASSERT_EQ(logged.size(), 11u);
  for (int i : {5, 10}) {
    const std::string kept = logged[i].substr(2);
    EXPECT_EQ(kept.rfind(install + (i == 5 ? "\\uninstall.exe.~kept-" : "\\uninstall.log.~kept-"), 0), 0u) << kept;
    logged[i] = kept;
  }
  // What was kept went once the installation stood (the frame took its Next).
  for (int i : {5, 10}) {
    EXPECT_FALSE(Exists(logged[i])) << logged[i];
    logged[i] = "h";
  }
  EXPECT_EQ(logged, (V{"a," + install + "\\bin", "b," + install + "\\bin\\app.txt", "b," + install + "\\read.txt",
                       "a," + install + "\\data", "b," + install + "\\data\\d.txt", "h", "b," + install + "\\uninstall.exe",
                       "d," + install + "\\bin\\app.exe,/remove,,1,", "d,second.exe,,,,",
                       "f," + install + "\\lib.dll,Undo,,,", "h"}));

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
  // Nor does it keep the setup's PE checksum or certificate entry, which a signed
  // setup's would make stale.
  const DWORD pe = image::Get32(image.data() + image::kPeHeaderAt);
  auto signedField = [&](DWORD i) {
    return (i >= pe + image::kPeChecksumAt && i < pe + image::kPeChecksumAt + 4) ||
           (i >= pe + image::kCertificateEntryAt && i < pe + image::kSignedFieldsEnd);
  };
  for (DWORD i = 0; i < payload; i++)
    if (signedField(i))
      ASSERT_EQ(uninstaller[i], 0) << "byte " << i;
    else if (i != 18 && i != 19 && (i < icon || i >= icon + 744))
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
  RegDeleteTreeA(HKEY_CURRENT_USER, kKey);  // made by the installation, so logged as made
  IniLines.Append("%INSTALLPATH%\\settings.ini,Main,Key,Value");
  FileTypeLines.Append(".talvornworker,TalvornWorker.Document,,A document");
  UninstallPrograms.Append("undo.exe,,,,");
  UninstallLibraryCalls.Append("undo.dll,Undo,,,");
  Install(TwoGroups());
  EXPECT_TRUE(InstallCompleted);
  EXPECT_EQ(NextPressed, 1);
  const std::string i = install, u = kUninstall;
  EXPECT_EQ(LogEntries(install + "\\uninstall.log"),
            (V{"e,2," + u, "a," + i, "a," + i + "\\bin", "b," + i + "\\bin\\app.txt", "b," + i + "\\read.txt",
               "a," + i + "\\data", "b," + i + "\\data\\d.txt", "b," + i + "\\uninstall.exe",
               "a," + i + "\\Links", "b," + i + "\\Links\\App.lnk", "g,1,Software\\TalvornWorkerTest",
               "c,1,Software\\TalvornWorkerTest,Value", "g,2," + u, "c,2," + u + ",DisplayName", "c,2," + u + ",UninstallString",
               "b," + i + "\\settings.ini", "g,0,.talvornworker", "c,0,.talvornworker,",
               "e,0,.talvornworker", "g,0,TalvornWorker.Document",
               "c,0,TalvornWorker.Document,", "e,0,TalvornWorker.Document", "d,undo.exe,,,,", "f,undo.dll,Undo,,,"}));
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

// Over an installed version: a second version that is cancelled part of the way
// leaves the first exactly as it was, the files it replaced back byte for byte,
// its log, uninstaller and values; installed again and again, the new log owns
// what either version made (each entry once), and its removal leaves nothing.
TEST_F(Worker, AnUpgradeThatStopsLeavesTheInstalledVersionAsItWas) {
  const char kKey[] = "Software\\TalvornWorkerUpgrade";
  RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
  auto version = [&](const char* number, bool second) {
    RegistryLines.Clear();
    RegistryLines.Append((std::string("1,") + kKey + ",V,1," + number).c_str());
    UninstallPrograms.Clear();
    UninstallPrograms.Append((std::string("remove-") + number + ".exe,,,0,").c_str());
    Area area;
    area.Group("%INSTALLPATH%").File("a.txt", 0, {std::string("a ") + number});
    if (second) area.File("b.txt", 0, {"b"});
    else area.Dir("old", 0).File("old.txt", 1, {"old"});
    return area.Close();
  };
  auto snapshot = [&] {
    V seen;
    for (const char* name : {"a.txt", "old\\old.txt", "uninstall.exe", "uninstall.log", "b.txt"})
      seen.push_back(Exists(install + "\\" + name) ? ReadAll(install + "\\" + name) : "<none>");
    char value[16] = "";
    DWORD size = sizeof value;
    RegGetValueA(HKEY_CURRENT_USER, kKey, "V", RRF_RT_REG_SZ, NULL, value, &size);
    seen.push_back(value);
    return seen;
  };
  Install(version("1", false));
  ASSERT_TRUE(InstallCompleted);
  InstallationStands();
  const V first = snapshot();
  EXPECT_EQ(first[0], "a 1");
  EXPECT_EQ(first.back(), "1");
  moments::CancelAtFile = "\\b.txt";
  Install(version("2", true));
  moments::CancelAtFile = "";
  EXPECT_FALSE(InstallCompleted);
  RollBackInstallation();
  EXPECT_EQ(snapshot(), first);
  V logs;
  // The first installation again takes the first's entries over; from then on
  // each takes over what the one before did, and the log stays as it is.
  for (int run = 0; run < 3; run++) {
    Install(version("2", true));
    ASSERT_TRUE(InstallCompleted);
    InstallationStands();
    V logged;
    for (const std::string& line : LogEntries(install + "\\uninstall.log"))
      if (line[0] != 'h') logged.push_back(line);
    std::string all;
    for (const std::string& line : logged) all += line + "\n";
    logs.push_back(all);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "b," + install + "\\old\\old.txt"), 1);
    // The first version's program of the removal comes after the second's own, so
    // that both run while the files are there.
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(V(logged.end() - 2, logged.end()), (V{"d,remove-2.exe,,,0,", "d,remove-1.exe,,,0,"}));
  }
  EXPECT_EQ(logs[1], logs[2]) << "the log grows with every installation";
  EXPECT_EQ(ReadAll(install + "\\old\\old.txt"), "old");
  FreeTextAt(&LogPath);
  LogPath = JoinPath(install.c_str(), "uninstall.log");
  ASSERT_TRUE(LoadUninstallLog(LogPath));
  LogReplay(NULL);
  EXPECT_FALSE(Exists(install + "\\old"));
  EXPECT_FALSE(Exists(install + "\\a.txt"));
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

// Installed elsewhere, the product moves: once the new folder is complete the old
// one's files, uninstaller and log go (a rollback would put them back), and the
// new log still owns the old version's other entries.
TEST_F(Worker, InstalledElsewhereTheProductLeavesItsOldFolder) {
  const char kKey[] = "Software\\TalvornWorkerMoved";
  RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
  RegistryLines.Append((std::string("1,") + kKey + ",Old,1,x").c_str());
  Area first;
  first.Group("%INSTALLPATH%").Dir("sub", 0).File("old.txt", 1, {"old"}).File("both.txt", 0, {"1"});
  Install(first.Close());
  ASSERT_TRUE(InstallCompleted);
  const std::string moved = root + "\\Moved";
  InstalledFolder = DupString(install.c_str());
  SetVariable("%INSTALLPATH%", moved.c_str());
  RegistryLines.Clear();
  Area second;
  second.Group("%INSTALLPATH%").File("both.txt", 0, {"2"});
  Install(second.Close());
  ASSERT_TRUE(InstallCompleted);
  EXPECT_EQ(ReadAll(moved + "\\both.txt"), "2");
  EXPECT_FALSE(Exists(install)) << "the old folder was left";
  FreeTextAt(&LogPath);
  LogPath = JoinPath(moved.c_str(), "uninstall.log");
  ASSERT_TRUE(LoadUninstallLog(LogPath));
  LogReplay(NULL);
  EXPECT_FALSE(Exists(moved));
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS) << "the old version's value was left";
}

TEST_F(Worker, ACancelStopsAtThePausePointWithoutNextAndKeepsTheLogOfWhatWasDone) {
  struct {
    const char* what;
    const char* cancelAt;  // the file at whose writing Cancel is pressed; "": at the first pause point
    V logged;              // below the install folder
  } cases[] = {
      {"before the first group", "", {}},
      {"between files", "\\bin\\app.txt", {"a,", "a,\\bin", "b,\\bin\\app.txt"}},
      // After the last file the next pause point is the first of the shortcut step.
      {"at the shortcut step", "\\data\\d.txt",
       {"a,", "a,\\bin", "b,\\bin\\app.txt", "b,\\read.txt", "a,\\data", "b,\\data\\d.txt", "b,\\uninstall.exe"}},
  };
  ShortcutLines.Append("%INSTALLPATH%\\App.lnk,%INSTALLPATH%\\read.txt");
  RegistryLines.Append("1,Software\\TalvornWorkerTest,V,1,x");
  UninstallPrograms.Append("never.exe,,,,");
  for (auto& c : cases) {
    RemoveTree(install);
    NextPressed = 0;
    InstallCompleted = FALSE;
    moments::CancelAtFile = c.cancelAt;
    Install(TwoGroups(), !*c.cancelAt);
    EXPECT_FALSE(InstallCompleted) << c.what;
    EXPECT_EQ(NextPressed, 0) << c.what;
    // Nothing of a cancelled installation goes into its folder: the log stays in
    // the temporary folder for the rollback, which removes it with all it names.
    EXPECT_FALSE(Exists(install + "\\uninstall.log")) << c.what;
    ASSERT_NE(KeptLogPath, nullptr) << c.what;
    const std::string log = KeptLogPath;
    EXPECT_EQ(log, RunFile("log")) << c.what;
    V logged;
    for (const std::string& line : LogEntries(log)) {
      size_t at = line.find(install);
      logged.push_back(at == 2 ? line.substr(0, 2) + line.substr(2 + install.size()) : line);
    }
    EXPECT_EQ(logged, c.logged) << c.what;
    EXPECT_FALSE(Exists(install + "\\App.lnk")) << c.what;
    HKEY key;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TalvornWorkerTest", 0, KEY_READ, &key), ERROR_SUCCESS);
    RollBackInstallation();
    EXPECT_FALSE(Exists(log)) << c.what;
    EXPECT_FALSE(Exists(install)) << c.what;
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
  ASSERT_NE(KeptLogPath, nullptr);
  EXPECT_EQ(LogEntries(KeptLogPath), (V{"a," + install + "\\bin", "b," + install + "\\bin\\app.txt"}));
  RollBackInstallation();
  EXPECT_FALSE(Exists(install + "\\bin"));
  EXPECT_FALSE(Exists(install + "\\uninstall.log"));
  EXPECT_FALSE(Exists(install + "\\uninstall.exe"));
  EXPECT_EQ(ReadAll(held), "old");
}

// A rollback that takes a while, here at a file it must remove that another
// program holds for a second, keeps the frame painted: the system would call it
// not responding otherwise.
struct PaintLook {
  HWND frame;
  HANDLE holder;
  BOOL unpainted = TRUE;
  static DWORD WINAPI Run(void* p) {
    PaintLook* look = (PaintLook*)p;
    Sleep(300);
    InvalidateRect(look->frame, NULL, TRUE);
    Sleep(700);
    look->unpainted = GetUpdateRect(look->frame, NULL, FALSE);
    CloseHandle(look->holder);
    return 0;
  }
};

TEST_F(Worker, ALongRollBackKeepsTheFramePainted) {
  Install(TwoGroups());
  ASSERT_TRUE(InstallCompleted);
  ShowWindow(frame, SW_SHOWNOACTIVATE);
  UpdateWindow(frame);
  const std::string held = install + "\\data\\d.txt";
  PaintLook look{frame, CreateFileA(held.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL)};
  ASSERT_NE(look.holder, INVALID_HANDLE_VALUE);
  HANDLE looking = CreateThread(NULL, 0, PaintLook::Run, &look, 0, NULL);
  RollBackInstallation();
  EXPECT_EQ(WaitForSingleObject(looking, 10000), WAIT_OBJECT_0);
  CloseHandle(looking);
  EXPECT_FALSE(look.unpainted);
  EXPECT_FALSE(Exists(install + "\\data"));
  EXPECT_FALSE(Exists(install + "\\uninstall.log"));
}

// ---- The real frame and worker at the moment of a cancel ----

// The worker has passed its last pause point and is about to put its log in place
// (its first delete: an earlier installation's log makes way) or, without the
// uninstaller, about to press Next, when the user presses Cancel; the question is
// up before the worker goes on, and is answered only once the worker has ended.
struct Moment {
  std::string held;  // the path whose delete is held
  HWND frame;
  DWORD mainThread;
  HANDLE worker;  // the worker thread, once held
  int answer;
};
Moment TheMoment;
BOOL(WINAPI* RealDelete)(LPCSTR);

// A box of the program's over the wizard, with the button given: IDYES for the
// cancel question, IDRETRY for the worker's own.
HWND BoxWith(int button) {
  HWND box = NULL;
  while ((box = FindWindowExA(NULL, box, "#32770", "Vorlandexis")))
    if (GetWindow(box, GW_OWNER) == TheMoment.frame && IsWindowVisible(box) && GetDlgItem(box, button)) return box;
  return NULL;
}
HWND QuestionBox() { return BoxWith(IDYES); }

void HoldTheWorker() {
  Moment& m = TheMoment;
  if (m.worker || GetCurrentThreadId() == m.mainThread) return;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &m.worker, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  PostMessageA(m.frame, WM_COMMAND, 1012, 0);
  for (int i = 0; i < 1000 && !QuestionBox(); i++) Sleep(10);
}
BOOL WINAPI DeleteAtTheMoment(LPCSTR path) {
  if (!lstrcmpiA(path, TheMoment.held.c_str())) HoldTheWorker();
  return RealDelete(path);
}
LRESULT(WINAPI* RealSend)(HWND, UINT, WPARAM, LPARAM);
LRESULT WINAPI SendAtTheMoment(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_COMMAND && w == 1011) HoldTheWorker();
  return RealSend(window, message, w, l);
}

DWORD WINAPI AnswerOnceTheWorkerEnded(void*) {
  HWND box = NULL;
  for (int i = 0; i < 3000 && !(box = QuestionBox()); i++) Sleep(10);
  if (!box || !TheMoment.worker || WaitForSingleObject(TheMoment.worker, 20000) != WAIT_OBJECT_0) return 1;
  PostMessageA(box, WM_COMMAND, TheMoment.answer, 0);
  return 0;
}

// The real wizard frame over the ready, installing and finish pages.
HWND OpenWizard() {
  for (int i = 0; i < 12; i++) {
    PageTable[i].enabled = i >= 9;
    PageTable[i].dialog = 129 + i;
  }
  CurrentPage = PreviousPage = -1;
  BuildWizardPalette();
  return CreateDialogIndirectParamA(ModuleInstance, DialogTemplate(142), NULL, FrameProc, 0);
}
// Handles this thread's messages until done() holds or a minute has passed.
template <class Done>
void PumpUntil(Done done) {
  for (DWORD start = GetTickCount(); !done() && GetTickCount() - start < 60000;) {
    MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE))
      if (m.message != WM_QUIT) DispatchMessageA(&m);
  }
}

TEST_F(Worker, YesAfterTheLastPausePointUndoesEverythingNoKeepsIt) {
  struct {
    BOOL option;
    int answer;
  } cases[] = {{FALSE, IDYES}, {TRUE, IDYES}, {FALSE, IDNO}, {TRUE, IDNO}};
  const char kKey[] = "Software\\TalvornWorkerMoment";
  RegistryLines.Append("1,Software\\TalvornWorkerMoment,Value,1,%INSTALLPATH%");
  OpenImage(TwoGroups());
  RealDelete = (BOOL(WINAPI*)(LPCSTR))ReplaceImport("DeleteFileA", (void*)DeleteAtTheMoment);
  RealSend = (decltype(RealSend))ReplaceImport("SendMessageA", (void*)SendAtTheMoment);
  ASSERT_NE(RealDelete, nullptr);
  ASSERT_NE(RealSend, nullptr);
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.option ? "with" : "without") + " the uninstaller option, " +
                 (c.answer == IDYES ? "Yes" : "No"));
    RemoveTree(install);
    UninstallerOption = c.option;
    CancelRequested = InstallCompleted = FALSE;
    HWND wizard = OpenWizard();
    ASSERT_NE(wizard, nullptr);
    TheMoment = {install + "\\uninstall.log", wizard, GetCurrentThreadId(), NULL, c.answer};
    HANDLE user = CreateThread(NULL, 0, AnswerOnceTheWorkerEnded, NULL, 0, NULL);
    SendMessageA(wizard, WM_COMMAND, 1011, 0);  // from the ready page to the installing page
    PumpUntil([&] { return !IsWindow(wizard) || CurrentPage == 11; });
    EXPECT_EQ(WaitForSingleObject(user, 10000), WAIT_OBJECT_0);
    DWORD answered = 1;
    GetExitCodeThread(user, &answered);
    EXPECT_EQ(answered, 0u) << "the question was not asked at the moment";
    CloseHandle(user);
    if (TheMoment.worker) CloseHandle(TheMoment.worker);
    HKEY key;
    const bool kept = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (kept) RegCloseKey(key);
    if (c.answer == IDYES) {
      EXPECT_FALSE(IsWindow(wizard));
      EXPECT_FALSE(Exists(install)) << "files were left";
      EXPECT_FALSE(kept) << "a registry value was left";
    } else {
      EXPECT_EQ(CurrentPage, 11);
      EXPECT_TRUE(InstallCompleted);
      EXPECT_EQ(ReadAll(install + "\\data\\d.txt"), "data");
      EXPECT_TRUE(kept);
      EXPECT_EQ(Exists(install + "\\uninstall.log"), c.option != FALSE);
      DestroyWindow(wizard);
    }
    EXPECT_EQ(KeptLogPath, nullptr);
    EXPECT_FALSE(Exists(RunFile("log")));
    EXPECT_FALSE(Exists(RunFile("exe")));
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
  }
  ReplaceImport("DeleteFileA", (void*)RealDelete);
  ReplaceImport("SendMessageA", (void*)RealSend);
  CloseHandle(ImageHandle);
  ImageHandle = INVALID_HANDLE_VALUE;
}

// While the worker asks about a file it could not write, the interface thread must
// not start a cancel: it would wait for the worker, which waits for a click in a
// box that, on Windows, shares that thread's input.  Closing the wizard then asks
// nothing; the worker's box is answered and the installation goes on.
bool Asked;
DWORD WINAPI WatchForTheQuestion(void*) {
  for (int i = 0; i < 200; i++, Sleep(10))
    if (HWND box = QuestionBox()) {
      Asked = true;
      PostMessageA(box, WM_COMMAND, IDNO, 0);
    }
  return 0;
}

TEST_F(Worker, NoCancelStartsWhileTheWorkersOwnBoxIsOpen) {
  CreateDirectoryA(install.c_str(), NULL);
  const std::string held = install + "\\read.txt";
  WriteAll(held, "old");
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  OpenImage(TwoGroups());
  HWND wizard = OpenWizard();
  ASSERT_NE(wizard, nullptr);
  TheMoment = {"", wizard, GetCurrentThreadId(), NULL, 0};
  SendMessageA(wizard, WM_COMMAND, 1011, 0);
  HWND retry = NULL;
  PumpUntil([&] { return (retry = BoxWith(IDRETRY)) != NULL; });
  ASSERT_NE(retry, nullptr) << "the worker did not ask about the held file";
  Asked = false;
  HANDLE watcher = CreateThread(NULL, 0, WatchForTheQuestion, NULL, 0, NULL);
  PostMessageA(wizard, WM_COMMAND, IDCANCEL, 0);  // as the background's close box does
  PumpUntil([&] { return WaitForSingleObject(watcher, 0) == WAIT_OBJECT_0; });
  CloseHandle(watcher);
  EXPECT_FALSE(Asked);
  CloseHandle(holder);
  PostMessageA(retry, WM_COMMAND, IDRETRY, 0);
  PumpUntil([&] { return !IsWindow(wizard) || CurrentPage == 11; });
  EXPECT_EQ(CurrentPage, 11);
  EXPECT_TRUE(InstallCompleted);
  EXPECT_EQ(ReadAll(held), "read");
  DestroyWindow(wizard);
  CloseHandle(ImageHandle);
  ImageHandle = INVALID_HANDLE_VALUE;
}

// The worker tells when it holds still at a pause point.
HANDLE HeldAtPause;
DWORD(WINAPI* RealWait)(HANDLE, DWORD);
DWORD WINAPI WaitAndTell(HANDLE handle, DWORD ms) {
  if (handle == PauseEvent) SetEvent(HeldAtPause);
  return RealWait(handle, ms);
}

// The log is written through a buffer, but held at a pause point (the cancel
// question open, when the user may as well end the program) the installation has
// written out every line: the log on disk names all that was made, through several
// fillings of the buffer, and a removal by it leaves nothing.  The cancel then
// rolls back what is left.
TEST_F(Worker, HeldAtAPausePointTheLogOnDiskNamesAllThatWasMade) {
  Area area;
  area.Group("%INSTALLPATH%");
  for (int i = 0; i < 60; i++) area.File("a name long enough to fill the buffer soon, " + std::to_string(i), 0, {"x"});
  area.Group("%INSTALLPATH%\\second").File("last.txt", 0, {"y"});
  area.Close();
  HeldAtPause = CreateEventA(NULL, TRUE, FALSE, NULL);
  RealWait = (decltype(RealWait))ReplaceImport("WaitForSingleObject", (void*)WaitAndTell);
  ASSERT_NE(RealWait, nullptr);
  // After the first file, past a filling of the buffer, and after the last file of
  // the first group (the next pause point is the second group's).
  for (int at : {1, 45, 60}) {
    SCOPED_TRACE(at);
    RemoveTree(install);
    ResetEvent(HeldAtPause);
    moments::HoldAtFile = "\\a name long enough to fill the buffer soon, " + std::to_string(at - 1);
    CancelRequested = FALSE;
    OpenImage(area);
    HANDLE thread = CreateThread(NULL, 0, InstallWorker, page, 0, NULL);
    ASSERT_NE(thread, nullptr);
    PumpUntil([] { return RealWait(HeldAtPause, 0) == WAIT_OBJECT_0; });
    ASSERT_EQ(RealWait(HeldAtPause, 0), WAIT_OBJECT_0) << "the worker was not held";
    // What a run ended here would leave: the files made so far, and the log.
    const std::string held = root + "\\held.log";
    ASSERT_TRUE(CopyFileA(RunFile("log").c_str(), held.c_str(), FALSE));
    std::set<std::string> logged;
    for (const std::string& line : LogEntries(held)) logged.insert(line.substr(2));
    EXPECT_TRUE(logged.count(install));
    int made = 0;
    for (const std::string& folder : {install, install + "\\second"}) {
      WIN32_FIND_DATAA found;
      HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
      for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileA(search, &found)) {
        if (found.cFileName[0] == '.') continue;
        made++;
        EXPECT_TRUE(logged.count(folder + "\\" + found.cFileName)) << found.cFileName;
      }
      if (search != INVALID_HANDLE_VALUE) FindClose(search);
    }
    EXPECT_EQ(made, at);  // the files up to the one after which the worker was held
    FreeTextAt(&LogPath);
    LogPath = DupString(held.c_str());
    ASSERT_TRUE(LoadUninstallLog(held.c_str()));
    EXPECT_EQ(LogReplay(NULL), 0u);
    EXPECT_FALSE(Exists(install));
    CancelRequested = TRUE;
    HoldWorker(FALSE);
    WaitForWorker(thread);
    CloseHandle(thread);
    EXPECT_FALSE(InstallCompleted);
    CloseHandle(ImageHandle);
    ImageHandle = INVALID_HANDLE_VALUE;
    RollBackInstallation();
    EXPECT_FALSE(Exists(install));
  }
  ReplaceImport("WaitForSingleObject", (void*)RealWait);
  CloseHandle(HeldAtPause);
}

// ---- A disk that fills up at the end ----

// The disk fills up while the uninstaller is written (the only large write of these
// installations: it takes a first part, then refuses), or the log's move into the
// installation folder is refused, until the user makes room.
bool DiskFull;
BOOL(WINAPI* RealWrite)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI FillingUp(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  static bool partTaken;
  if (!DiskFull || count < 20000) return RealWrite(file, bytes, count, done, overlapped);
  if (!partTaken) {
    partTaken = true;
    return RealWrite(file, bytes, 4096, done, overlapped);
  }
  partTaken = false;
  *done = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
BOOL(WINAPI* RealMove)(LPCSTR, LPCSTR);
BOOL WINAPI RefusingMove(LPCSTR from, LPCSTR to) {
  if (!DiskFull) return RealMove(from, to);
  WriteAll(to, "part");  // what a move across drives leaves when it fails
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

struct RoomMade {
  int answer;
  std::string text;
};
DWORD WINAPI MakeRoomAndAnswer(void* p) {
  RoomMade* user = (RoomMade*)p;
  HWND box = NULL;
  for (int i = 0; i < 3000 && !(box = BoxWith(IDRETRY)); i++) Sleep(10);
  if (!box) return 1;
  char text[1024];
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetWindowTextA(c, text, sizeof text) > (int)user->text.size()) user->text = text;
  if (user->answer == IDRETRY) DiskFull = false;
  PostMessageA(box, WM_COMMAND, user->answer, 0);
  return 0;
}

// Every file the installation writes, its uninstaller and log included, is written
// whole or the installation is not complete: the box names the full disk, Retry
// once there is room completes it, and Cancel leaves nothing, not even the
// registration, which is made only once the uninstaller it names is whole.
TEST_F(Worker, AFullDiskAtTheUninstallerOrTheLogIsAskedAboutAndNothingIsLeftHalfDone) {
  const char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TalvornWorkerFull";
  ProductKeyName = DupString("TalvornWorkerFull");
  RealWrite = (decltype(RealWrite))ReplaceImport("WriteFile", (void*)FillingUp);
  RealMove = (decltype(RealMove))ReplaceImport("MoveFileA", (void*)RefusingMove);
  ASSERT_NE(RealWrite, nullptr);
  ASSERT_NE(RealMove, nullptr);
  struct {
    const char* what;
    std::string path;  // named by the box
    int answer;
  } cases[] = {{"uninstaller", install + "\\uninstall.exe", IDRETRY},
               {"uninstaller", install + "\\uninstall.exe", IDCANCEL},
               {"log", install + "\\uninstall.log", IDRETRY},
               {"log", install + "\\uninstall.log", IDCANCEL}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.answer == IDRETRY ? ", Retry" : ", Cancel"));
    RemoveTree(install);
    NextPressed = AbortPosted = 0;
    TheMoment.frame = frame;
    DiskFull = true;
    // The log's move is refused only where the uninstaller went in whole.
    void* moving = ReplaceImport("MoveFileA", c.path == cases[0].path ? (void*)RealMove : (void*)RefusingMove);
    void* writing = ReplaceImport("WriteFile", c.path == cases[0].path ? (void*)FillingUp : (void*)RealWrite);
    RoomMade user{c.answer, ""};
    HANDLE answering = CreateThread(NULL, 0, MakeRoomAndAnswer, &user, 0, NULL);
    Install(TwoGroups());
    ReplaceImport("MoveFileA", moving);
    ReplaceImport("WriteFile", writing);
    EXPECT_EQ(WaitForSingleObject(answering, 10000), WAIT_OBJECT_0);
    DWORD answered = 1;
    GetExitCodeThread(answering, &answered);
    CloseHandle(answering);
    EXPECT_EQ(answered, 0u) << "no box was shown";
    EXPECT_EQ(user.text.find(c.path + "\n\n"), 0u) << user.text;
    char* reason = NULL;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                   ERROR_DISK_FULL, 0, (char*)&reason, 0, NULL);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(user.text.find(reason), std::string::npos) << user.text;
    LocalFree(reason);
    auto registered = [&] {
      HKEY key;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_READ, &key)) return false;
      RegCloseKey(key);
      return true;
    };
    // Where the disk filled at the uninstaller, nothing names it.
    EXPECT_EQ(registered(), c.answer == IDRETRY || c.path != cases[0].path);
    if (c.answer == IDRETRY) {
      EXPECT_TRUE(InstallCompleted);
      EXPECT_EQ(NextPressed, 1);
      EXPECT_EQ(ReadAll(install + "\\uninstall.exe").size(), (size_t)(image[18] | image[19] << 8));
      const V logged = LogEntries(install + "\\uninstall.log");
      ASSERT_FALSE(logged.empty());
      EXPECT_EQ(logged.front(), "e,2," + std::string(kUninstall));
      EXPECT_EQ(logged.back(), "c,2," + std::string(kUninstall) + ",UninstallString");
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall);
    } else {
      EXPECT_FALSE(InstallCompleted);
      EXPECT_EQ(AbortPosted, 1);
      // The frame's rollback, from the log kept in the temporary folder.
      ASSERT_NE(KeptLogPath, nullptr);
      RollBackInstallation();
      EXPECT_FALSE(Exists(install)) << "something was left";
      EXPECT_FALSE(Exists(RunFile("log")));
      EXPECT_FALSE(registered());
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstall);
    }
  }
  ReplaceImport("WriteFile", (void*)RealWrite);
  ReplaceImport("MoveFileA", (void*)RealMove);
}

// ---- Files already on the machine ----

// A read-only file is how a user or an administrator protects it: it is kept and
// never logged for removal, so neither a rollback nor an uninstallation removes
// it.  Hidden and system files are replaced like any other, and put back by a
// rollback.
TEST_F(Worker, AReadOnlyFileIsKeptAndNotLoggedWhateverElseItIs) {
  const DWORD H = FILE_ATTRIBUTE_HIDDEN, S = FILE_ATTRIBUTE_SYSTEM, R = FILE_ATTRIBUTE_READONLY;
  struct {
    const char* name;
    DWORD attributes;
    bool replaced;
  } cases[] = {{"hidden.txt", H, true},           {"system.txt", S, true},
               {"hidden-system.txt", H | S, true}, {"read-only.txt", R, false},
               {"read-only-hidden.txt", R | H, false}, {"read-only-system.txt", R | S, false}};
  for (bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "uninstallation" : "rollback");
    RemoveTree(install);
    CreateDirectoryA(install.c_str(), NULL);
    Area area;
    area.Group("%INSTALLPATH%");
    for (auto& c : cases) {
      const std::string path = install + "\\" + c.name;
      WriteAll(path, "theirs");
      SetFileAttributesA(path.c_str(), c.attributes);
      area.File(c.name, 0, {"ours"});
    }
    // A rollback after the worker's end: its Next is held, as while the cancel
    // question is open.
    HoldNext = !uninstall;
    Install(area.Close());
    ASSERT_TRUE(InstallCompleted);
    const V logged = LogEntries(install + "\\uninstall.log");
    for (auto& c : cases) {
      const std::string path = install + "\\" + c.name;
      EXPECT_EQ(ReadAll(path), c.replaced ? "ours" : "theirs") << c.name;
      EXPECT_EQ(std::count(logged.begin(), logged.end(), "b," + path), c.replaced ? 1 : 0) << c.name;
      if (!c.replaced) EXPECT_EQ(GetFileAttributesA(path.c_str()) & (H | S | R), c.attributes) << c.name;
    }
    if (uninstall) {
      // The uninstaller's removal stage: the installed log replayed from its end.
      FreeTextAt(&LogPath);
      LogPath = JoinPath(install.c_str(), "uninstall.log");
      ASSERT_TRUE(LoadUninstallLog(LogPath));
      LogReplay(NULL);
    } else {
      RollBackInstallation();
    }
    // A rollback puts back what the installation replaced, as it was; an
    // uninstallation removes it with the rest.
    for (auto& c : cases) {
      const std::string path = install + "\\" + c.name;
      const bool there = !c.replaced || !uninstall;
      EXPECT_EQ(Exists(path), there) << c.name;
      if (!there) continue;
      EXPECT_EQ(ReadAll(path), "theirs") << c.name;
      EXPECT_EQ(GetFileAttributesA(path.c_str()) & (H | S | R), c.attributes) << c.name;
    }
    EXPECT_FALSE(Exists(install + "\\uninstall.log"));
  }
}

// A file that an uninstallation could not remove is left for the next restart;
// installed again before that restart, it stays: its removal leaves the list,
// and what else the list holds stays in it.
TEST_F(Worker, AFileInstalledAgainIsNoLongerRemovedAtTheRestart) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  DWORD size = 0;
  const bool listed = !RegQueryValueExA(key, "PendingFileRenameOperations", NULL, NULL, NULL, &size);
  std::string before(size, '\0');
  if (listed) RegQueryValueExA(key, "PendingFileRenameOperations", NULL, NULL, (BYTE*)&before[0], &size);
  const std::string other = root + "\\someone-elses.tmp", held = install + "\\read.txt";
  WriteAll(other, "x");
  ASSERT_TRUE(MoveFileExA(other.c_str(), NULL, MOVEFILE_DELAY_UNTIL_REBOOT));
  // Another program's entry with a name outside the code page: the list is
  // rewritten without a character of it changed.
  std::wstring wide(root.begin(), root.end());
  wide += L"\\\u041e\u043b\u044c\u0433\u0430\u674e.tmp";
  CloseHandle(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  ASSERT_TRUE(MoveFileExW(wide.c_str(), NULL, MOVEFILE_DELAY_UNTIL_REBOOT));
  Install(TwoGroups());
  ASSERT_TRUE(InstallCompleted);
  // The uninstallation, while another program holds one of the files.
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  FreeTextAt(&LogPath);
  LogPath = JoinPath(install.c_str(), "uninstall.log");
  ASSERT_TRUE(LoadUninstallLog(LogPath));
  LogReplay(NULL);
  CloseHandle(holder);
  const std::string removal = "\\??\\" + held, otherRemoval = "\\??\\" + other;
  V pending = PendingRemovals();
  ASSERT_EQ(std::count(pending.begin(), pending.end(), removal), 1) << "the held file was not left for the restart";
  Install(TwoGroups());
  EXPECT_TRUE(InstallCompleted);
  EXPECT_EQ(ReadAll(held), "read");
  pending = PendingRemovals();
  EXPECT_EQ(std::count(pending.begin(), pending.end(), removal), 0);
  EXPECT_EQ(std::count(pending.begin(), pending.end(), otherRemoval), 1);
  std::wstring list(65536, L'\0');
  DWORD bytes = (DWORD)list.size() * 2;
  ASSERT_EQ(RegQueryValueExW(key, L"PendingFileRenameOperations", NULL, NULL, (BYTE*)&list[0], &bytes), 0);
  EXPECT_NE(list.find(L"\\??\\" + wide + L'\0'), std::wstring::npos);
  // The list as it was before the test.
  if (listed)
    RegSetValueExA(key, "PendingFileRenameOperations", 0, REG_MULTI_SZ, (const BYTE*)before.data(), size);
  else
    RegDeleteValueA(key, "PendingFileRenameOperations");
  RegCloseKey(key);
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
