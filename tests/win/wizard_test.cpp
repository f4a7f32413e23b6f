// The wizard on Windows itself: the palette's colours, the banner's shape, and the
// frame's page sequence with the lists it runs, driven by its own commands.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "base/variables.h"
#include "image/templates.h"
#include "install/worker.h"
#include "uninstall/journal.h"
#include "script/script.h"
#include "base/process.h"
#include "startup/lifecycle.h"
#include "test_files.h"
#include "wizard/pages.h"
#include "wizard/palette.h"

namespace {

using V = std::vector<std::string>;

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorCode = 0;
    CreateListsAndLibraries();
    ASSERT_EQ(ErrorCode, 0);
    ModuleInstance = GetModuleHandleA(NULL);
    ASSERT_TRUE(UnpackDialogs());
    TempDirectory = DupString(TempFolder().c_str());
    record = TempFolder() + "\\wizard-record.txt";
    DeleteFileA(record.c_str());
    GradientTopColour = GradientBottomColour = 0;
    BannerColour = RGB(0, 140, 200);
    StyleOffset = 0;
    CurrentPage = PreviousPage = -1;
    PageDialog = NULL;
  }
  void TearDown() override {
    if (WizardFrame && IsWindow(WizardFrame)) DestroyWindow(WizardFrame);
    WizardFrame = NULL;
    for (auto& page : PageTable) page.enabled = FALSE;
    DeleteFileA(record.c_str());
    Shutdown();
  }
  // Pages as the script's page record sets them; each page's list records its
  // index whenever it runs (the line is kept, not removed after its run).
  void EnablePages(std::initializer_list<int> pages) {
    for (int i = 0; i < 12; i++) {
      PageTable[i].enabled = FALSE;
      PageTable[i].dialog = 129 + i + StyleOffset;
      PageTable[i].libraryCalls.Append(
          (OwnFolder() + "\\calls.dll,Append," + record + "," + std::to_string(i) + ",0").c_str());
    }
    for (int i : pages) PageTable[i].enabled = TRUE;
  }
  HWND OpenFrame() {
    BuildWizardPalette();
    HWND frame = CreateDialogParamA(ModuleInstance, MAKEINTRESOURCEA(142 + StyleOffset), NULL, FrameProc, 0);
    Pump();
    return frame;
  }
  // Handles what is queued; true when the frame posted its end.
  bool Pump() {
    MSG m;
    bool quit = false;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) quit = true;
      else DispatchMessageA(&m);
    }
    return quit;
  }
  void Press(HWND frame, int id) {
    SendMessageA(frame, WM_COMMAND, id, 0);
    Pump();
  }
  V Ran() {
    V lines = Lines(ReadAll(record));
    DeleteFileA(record.c_str());
    return lines;
  }
  bool BackShown(HWND frame) { return IsWindowVisible(GetDlgItem(frame, 1010)) != 0; }
  std::string record;
};

BOOL CALLBACK CompareTemplate(HMODULE module, LPCSTR, LPSTR name, LONG_PTR count) {
  HRSRC found = FindResourceA(module, name, (LPCSTR)RT_DIALOG);
  const DWORD size = SizeofResource(module, found);
  const BYTE* compiled = (const BYTE*)LockResource(LoadResource(module, found));
  const BYTE* unpacked = (const BYTE*)DialogTemplate((DWORD)(ULONG_PTR)name);
  EXPECT_NE(unpacked, nullptr) << (ULONG_PTR)name;
  if (unpacked) EXPECT_EQ(std::string(unpacked, unpacked + size), std::string(compiled, compiled + size)) << (ULONG_PTR)name;
  ++*(int*)count;
  return TRUE;
}

// Every dialog that the block holds is byte for byte the template that the
// resource compiler makes of the same source, so each looks exactly the same.
TEST_F(Wizard, TheUnpackedDialogsAreTheCompiledTemplates) {
  int count = 0;
  EnumResourceNamesA(NULL, (LPCSTR)RT_DIALOG, CompareTemplate, (LONG_PTR)&count);
  EXPECT_EQ(count, 22);
  EXPECT_EQ(DialogTemplate(128), nullptr);
  EXPECT_EQ(DialogTemplate(0), nullptr);
  // A program without the block cannot start: the start-up error, not a crash.
  ModuleInstance = GetModuleHandleA("kernel32.dll");
  EXPECT_FALSE(UnpackDialogs());
  EXPECT_EQ(ErrorCode, 14);
  ModuleInstance = GetModuleHandleA(NULL);
  ErrorCode = 0;
}

TEST_F(Wizard, ThePaletteHoldsTheGradientTheBannerAndTheButtonFace) {
  struct {
    COLORREF top, bottom, banner;
    std::vector<std::pair<int, COLORREF>> entries;
  } cases[] = {
      // Blue to black: every channel in steps of (bottom - top) × j / 199, truncated.
      {RGB(0, 0, 255), 0, RGB(0, 140, 200),
       {{20, RGB(0, 0, 255)}, {21, RGB(0, 0, 254)}, {120, RGB(0, 0, 127)}, {218, RGB(0, 0, 2)}, {219, 0},
        {220, RGB(0, 140, 200)}}},
      // Rising and falling channels at once; the banner from the script.
      {RGB(10, 200, 0), RGB(209, 1, 100), RGB(1, 2, 3),
       {{20, RGB(10, 200, 0)}, {21, RGB(11, 199, 0)}, {119, RGB(109, 101, 49)}, {219, RGB(209, 1, 100)},
        {220, RGB(1, 2, 3)}}},
  };
  for (auto& c : cases) {
    GradientTopColour = c.top;
    GradientBottomColour = c.bottom;
    BannerColour = c.banner;
    FreeTextAt((char**)&PaletteBlock);
    if (WizardPalette) DeleteObject(WizardPalette);
    BuildWizardPalette();
    ASSERT_NE(PaletteBlock, nullptr);
    ASSERT_NE(WizardPalette, nullptr);
    EXPECT_EQ(PaletteBlock->palVersion, 0x300);
    ASSERT_EQ(PaletteBlock->palNumEntries, 222);
    PALETTEENTRY made[222];
    ASSERT_EQ(GetPaletteEntries(WizardPalette, 0, 222, made), 222u);
    for (int i = 0; i < 222; i++) {
      const PALETTEENTRY& e = PaletteBlock->palPalEntry[i];
      EXPECT_EQ(e.peFlags, 0) << i;
      EXPECT_EQ(RGB(made[i].peRed, made[i].peGreen, made[i].peBlue), RGB(e.peRed, e.peGreen, e.peBlue)) << i;
      if (i < 20) EXPECT_EQ(RGB(e.peRed, e.peGreen, e.peBlue), 0u) << i;
    }
    for (auto& [index, colour] : c.entries) {
      const PALETTEENTRY& e = PaletteBlock->palPalEntry[index];
      EXPECT_EQ(RGB(e.peRed, e.peGreen, e.peBlue), colour) << index;
    }
    const PALETTEENTRY& face = PaletteBlock->palPalEntry[221];
    EXPECT_EQ(RGB(face.peRed, face.peGreen, face.peBlue), GetSysColor(COLOR_BTNFACE));
  }
}

// A client area 495 pixels wide: the slanted edge runs from x 405 at the top to
// x 355 at the bottom, the button face to its left and the banner to its right.
TEST_F(Wizard, TheBannerLiesRightOfTheSlantedEdge) {
  BannerColour = RGB(200, 10, 10);
  BuildWizardPalette();
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 495, 200, 1, 32, BI_RGB};
  void* bits;
  HDC dc = CreateCompatibleDC(NULL);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  SelectObject(dc, bitmap);
  BannerTools tools;
  CreateBannerTools(&tools);
  RECT bounds = {0, 0, 495, 200};
  PaintBanner(dc, &bounds, &tools);
  const COLORREF face = GetSysColor(COLOR_BTNFACE), banner = RGB(200, 10, 10);
  struct {
    int x, y;
    COLORREF colour;
  } points[] = {{0, 0, face},        {402, 0, face},      {408, 0, banner},   {494, 0, banner},
                {0, 199, face},      {352, 199, face},    {358, 199, banner}, {494, 199, banner},
                {378, 100, face},    {383, 100, banner}};
  for (auto& p : points) EXPECT_EQ(GetPixel(dc, p.x, p.y), p.colour) << p.x << "," << p.y;
  DeleteBannerTools(&tools);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

// Pages 0, 1 and 3 enabled: Next runs the lists of the page left and of the
// disabled pages passed; Back runs none and hides itself on the first page.
TEST_F(Wizard, NextRunsTheListsOfThePagesPassedAndBackRunsNone) {
  EnablePages({0, 1, 3});
  HWND frame = OpenFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(CurrentPage, 0);
  EXPECT_FALSE(BackShown(frame));
  EXPECT_EQ(Ran(), V{});
  Press(frame, 1011);
  EXPECT_EQ(CurrentPage, 1);
  EXPECT_TRUE(BackShown(frame));
  EXPECT_EQ(Ran(), V{"0"});
  Press(frame, 1011);
  EXPECT_EQ(CurrentPage, 3);
  EXPECT_EQ(Ran(), (V{"1", "2"}));
  Press(frame, 1010);
  EXPECT_EQ(CurrentPage, 1);
  EXPECT_TRUE(BackShown(frame));
  Press(frame, 1010);
  EXPECT_EQ(CurrentPage, 0);
  EXPECT_FALSE(BackShown(frame));
  Press(frame, 1010);  // nothing before the first page
  EXPECT_EQ(CurrentPage, 0);
  EXPECT_EQ(Ran(), V{});
  Press(frame, IDOK);  // Enter, as the dialog manager passes it on
  Press(frame, 1011);
  EXPECT_EQ(Ran(), (V{"0", "1", "2"}));
  // Past the last enabled page the wizard ends, and every later page's list runs.
  SendMessageA(frame, WM_COMMAND, 1011, 0);
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_TRUE(Pump());
  EXPECT_EQ(Ran(), (V{"3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

// Counts the page dialogs the frame asks for without a template.
int UntemplatedDialogs;
HWND(WINAPI* RealCreateDialog)(HINSTANCE, LPCDLGTEMPLATEA, HWND, DLGPROC, LPARAM);
HWND WINAPI CountingCreateDialog(HINSTANCE module, LPCDLGTEMPLATEA dialog, HWND parent, DLGPROC proc, LPARAM p) {
  if (!dialog) UntemplatedDialogs++;
  return RealCreateDialog(module, dialog, parent, proc, p);
}

// Pages 4, 5 and 7 have no dialog: a script that enables one gets a step that
// shows no page, and the sequence goes on around it as usual.
TEST_F(Wizard, APageWithoutADialogShowsNothingAndTheSequenceGoesOn) {
  EnablePages({1, 4, 6});
  RealCreateDialog = (decltype(RealCreateDialog))ReplaceImport("CreateDialogIndirectParamA",
                                                               (void*)CountingCreateDialog);
  ASSERT_NE(RealCreateDialog, nullptr);
  UntemplatedDialogs = 0;
  HWND frame = OpenFrame();
  ASSERT_NE(frame, nullptr);
  Press(frame, 1011);
  EXPECT_EQ(CurrentPage, 4);
  EXPECT_EQ(PageDialog, nullptr);
  EXPECT_TRUE(BackShown(frame));
  EXPECT_EQ(Ran(), (V{"1", "2", "3"}));
  Press(frame, 1011);
  EXPECT_EQ(CurrentPage, 6);
  EXPECT_NE(PageDialog, nullptr);
  EXPECT_EQ(Ran(), (V{"4", "5"}));
  Press(frame, 1010);
  EXPECT_EQ(CurrentPage, 4);
  EXPECT_EQ(PageDialog, nullptr);
  Press(frame, 1010);
  EXPECT_EQ(CurrentPage, 1);
  EXPECT_NE(PageDialog, nullptr);
  EXPECT_EQ(UntemplatedDialogs, 0);
  ReplaceImport("CreateDialogIndirectParamA", (void*)RealCreateDialog);
  DestroyWindow(frame);
  Pump();
}

TEST_F(Wizard, WithNoPageEnabledTheWizardEndsAtOnceRunningEveryList) {
  EnablePages({});
  HWND frame = CreateDialogParamA(ModuleInstance, MAKEINTRESOURCEA(142), NULL, FrameProc, 0);
  ASSERT_NE(frame, nullptr);
  bool ended = false;
  for (int i = 0; i < 100 && !ended; i++) ended = Pump() || (Sleep(10), false);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_EQ(Ran(), (V{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

// What the destination and start-menu pages show and capture, in both styles.
TEST_F(Wizard, PagesShowTheVariablesAndCaptureWhatWasTyped) {
  for (int offset : {0, 20}) {
    SCOPED_TRACE(offset ? "compact" : "large");
    StyleOffset = offset;
    CurrentPage = PreviousPage = -1;
    SetVariable("%INSTALLPATH%", "C:\\Program Files\\Tool\\");
    SetVariable("%SHORTCUTSGROUP%", "Tool");
    CreateGroupShortcuts = HasGroupShortcuts = OfferGroup = TRUE;
    EnablePages({6, 8, 9});
    HWND frame = OpenFrame();
    ASSERT_NE(frame, nullptr);
    char text[MAX_PATH];
    GetDlgItemTextA(PageDialog, 1018, text, MAX_PATH);
    EXPECT_STREQ(text, "C:\\Program Files\\Tool");
    SetDlgItemTextA(PageDialog, 1018, "D:\\Apps\\Tool");
    Press(frame, 1011);
    EXPECT_STREQ(LookupVariable("%INSTALLPATH%"), "D:\\Apps\\Tool");
    HWND name = GetDlgItem(PageDialog, offset ? 1021 : 1018);
    GetWindowTextA(name, text, MAX_PATH);
    EXPECT_STREQ(text, "Tool");
    EXPECT_TRUE(IsWindowEnabled(name));
    // An emptied field keeps what the variable held.
    SetWindowTextA(name, "");
    Press(frame, 1010);
    EXPECT_STREQ(LookupVariable("%SHORTCUTSGROUP%"), "Tool");
    Press(frame, 1011);
    SetWindowTextA(GetDlgItem(PageDialog, offset ? 1021 : 1018), "Tool Group");
    Press(frame, 1011);
    EXPECT_STREQ(LookupVariable("%SHORTCUTSGROUP%"), "Tool Group");
    DestroyWindow(frame);
    Pump();
    Ran();
    for (auto& page : PageTable) page.libraryCalls.Clear();
  }
}

// With a version installed (%INSTALLEDVERSION% set and not empty), the welcome
// page shows its text 8 in control 1002 in place of text 2, its variables
// expanded, in both styles and whenever its texts are applied (a change of
// language applies them anew); a language without a text 8 keeps text 2.  The
// finish page, which has a control 1008, keeps its texts where they are.
TEST_F(Wizard, TheWelcomePageTellsOfTheUpdateWhenAVersionIsInstalled) {
  StoreText(9, 1, 2, "Installs %NAME%.");
  StoreText(9, 1, 8, "Updates %NAME% %INSTALLEDVERSION%.");
  StoreText(7, 1, 2, "Installiert %NAME%.");
  StoreText(9, 11, 2, "Done.");
  StoreText(9, 11, 8, "Restart.");
  SetVariable("%NAME%", "Tool");
  struct {
    const char* installed;  // the variable's value; NULL: not set
    const char* english;    // control 1002 of the welcome page in English
  } cases[] = {{NULL, "Installs Tool."}, {"", "Installs Tool."}, {"2.1", "Updates Tool 2.1."}};
  const auto shown = [](int id) {
    char text[64] = "";
    GetDlgItemTextA(PageDialog, id, text, sizeof text);
    return std::string(text);
  };
  // The program's own message for a page whose texts are applied anew.
  const UINT kPageTextChanged = WM_USER + 1;
  for (const auto& c : cases) {
    if (c.installed) SetVariable("%INSTALLEDVERSION%", c.installed);
    for (int offset : {0, 20}) {
      SCOPED_TRACE(std::string(c.installed ? c.installed : "(not set)") + (offset ? ", compact" : ", large"));
      StyleOffset = offset;
      CurrentPage = PreviousPage = -1;
      CurrentLanguage = 9;
      EnablePages({1, 11});
      HWND frame = OpenFrame();
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(shown(1002), c.english);
      CurrentLanguage = 7;
      SendMessageA(PageDialog, kPageTextChanged, 0, 1);
      EXPECT_EQ(shown(1002), "Installiert Tool.");
      CurrentLanguage = 9;
      SendMessageA(PageDialog, kPageTextChanged, 0, 1);
      EXPECT_EQ(shown(1002), c.english);
      Press(frame, 1011);
      EXPECT_EQ(shown(1002), "Done.");
      EXPECT_EQ(shown(1008), "Restart.");
      DestroyWindow(frame);
      Pump();
      Ran();
      for (auto& page : PageTable) page.libraryCalls.Clear();
    }
  }
}

// A worker that finishes while the cancel question is open, and the person who
// answers the question only after that.
struct CancelRace {
  HWND frame;
  HANDLE asked;   // set once the question is up
  HANDLE worker;  // the user's own handle to the worker
  int answer;
  WPARAM end = 1011;  // what the worker tells the frame at its end
};

// As a worker at its end presses Next, or posts IDABORT after the user stopped it
// at a file that could not be written.
DWORD WINAPI EndingWorker(void* p) {
  CancelRace* race = (CancelRace*)p;
  WaitForSingleObject(race->asked, INFINITE);
  if (race->end == IDABORT)
    PostMessageA(race->frame, WM_COMMAND, IDABORT, 0);
  else
    SendMessageA(race->frame, WM_COMMAND, race->end, 0);
  return 0;
}

struct Question {
  HWND frame, box;
};

BOOL CALLBACK FindQuestion(HWND window, LPARAM p) {
  Question* q = (Question*)p;
  char name[16];
  if (GetWindow(window, GW_OWNER) == q->frame && GetClassNameA(window, name, sizeof name) &&
      !strcmp(name, "#32770")) {
    q->box = window;
    return FALSE;
  }
  return TRUE;
}

// Waits until the frame's thread shows a box owned by the frame.
HWND WaitForQuestion(HWND frame) {
  Question q = {frame, NULL};
  const DWORD ui = GetWindowThreadProcessId(frame, NULL);
  while (!q.box) {
    Sleep(10);
    EnumThreadWindows(ui, FindQuestion, (LPARAM)&q);
  }
  return q.box;
}

// Answers the question once it is up, after the worker (if any) has ended.
DWORD WINAPI LateAnswer(void* p) {
  CancelRace* race = (CancelRace*)p;
  HWND box = WaitForQuestion(race->frame);
  SetEvent(race->asked);
  if (race->worker) WaitForSingleObject(race->worker, 10000);
  PostMessageA(box, WM_COMMAND, race->answer, 0);
  return 0;
}

// The worker gets to its end while the cancel question is open: its Next waits for
// the answer.  Yes ends the wizard and the next page never shows; No shows it.
// A worker that the user stopped at a file asks for the rollback, and gets it
// after either answer.
TEST_F(Wizard, AWorkerThatEndsWhileTheCancelQuestionIsOpenWaitsForTheAnswer) {
  SetVariable("%INSTALLPATH%", (TempFolder() + "\\no-installation-here").c_str());
  const std::string log = TempFolder() + "\\wizard-race.log", made = TempFolder() + "\\wizard-race.txt";
  struct {
    int answer;
    WPARAM end;
  } cases[] = {{IDYES, 1011}, {IDNO, 1011}, {IDNO, IDABORT}, {IDYES, IDABORT}};
  for (auto& c : cases) {
    const int answer = c.answer;
    const bool closes = answer == IDYES || c.end == IDABORT;
    SCOPED_TRACE(std::string(answer == IDYES ? "Yes" : "No") + (c.end == IDABORT ? ", stopped" : ""));
    // What the worker wrote, and its log, left where a cancelled installation's is.
    WriteAll(made, "x");
    WriteAll(log, "=== Vorlandexis log file ===\nP\n0\nb," + made + "\n");
    KeptLogPath = DupString(log.c_str());
    EnablePages({9, 11});
    HWND frame = OpenFrame();
    ASSERT_EQ(CurrentPage, 9);
    CancelRace race = {frame, CreateEventA(NULL, TRUE, FALSE, NULL), NULL, answer, c.end};
    WorkerThread = CreateThread(NULL, 0, EndingWorker, &race, 0, NULL);
    ASSERT_NE(WorkerThread, nullptr);
    DuplicateHandle(GetCurrentProcess(), WorkerThread, GetCurrentProcess(), &race.worker, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    HANDLE user = CreateThread(NULL, 0, LateAnswer, &race, 0, NULL);
    Press(frame, 1012);
    EXPECT_EQ(WaitForSingleObject(race.worker, 10000), WAIT_OBJECT_0);
    WaitForSingleObject(user, 10000);
    for (HANDLE h : {user, race.worker, race.asked}) CloseHandle(h);
    Pump();
    if (closes) {
      EXPECT_FALSE(IsWindow(frame));
      EXPECT_EQ(CurrentPage, 9);
      EXPECT_EQ(Ran(), V{});
    } else {
      EXPECT_EQ(CurrentPage, 11);
      EXPECT_EQ(Ran(), (V{"9", "10"}));
      DestroyWindow(frame);
    }
    EXPECT_EQ(Exists(made), !closes) << "rolled back";
    // The rollback took the log; an installation that stands no longer needs it.
    EXPECT_FALSE(Exists(log));
    EXPECT_EQ(KeptLogPath, nullptr);
    DeleteFileA(made.c_str());
    DeleteFileA(log.c_str());
    EXPECT_EQ(WorkerThread, nullptr);
    for (auto& page : PageTable) page.libraryCalls.Clear();
  }
}

BOOL WINAPI RefuseDelete(LPCSTR) {
  SetLastError(ERROR_SHARING_VIOLATION);
  return FALSE;
}
BOOL WINAPI RefuseMove(LPCSTR, LPCSTR, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

struct KeptFile {
  std::string box;      // the box's message, once shown
  bool pageUp = false;  // the page was still there while the box was open
};

BOOL CALLBACK LongestChildText(HWND control, LPARAM out) {
  char text[1024] = "";
  GetWindowTextA(control, text, sizeof text);
  std::string& longest = *(std::string*)out;
  if (strlen(text) > longest.size()) longest = text;
  return TRUE;
}

// The uninstall page of this process (a dialog with the status line 1004) and a
// box over it (any other dialog of the process).
struct PageAndBox {
  HWND page, box;
};
BOOL CALLBACK FindPageAndBox(HWND window, LPARAM out) {
  DWORD process;
  char name[16];
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || !IsWindowVisible(window) || !GetClassNameA(window, name, sizeof name) ||
      strcmp(name, "#32770"))
    return TRUE;
  (GetDlgItem(window, 1004) ? ((PageAndBox*)out)->page : ((PageAndBox*)out)->box) = window;
  return TRUE;
}

// Waits for the box the replay shows over the uninstall page when it is over,
// keeps its message, and presses its OK.
DWORD WINAPI AnswerTheLastBox(void* p) {
  KeptFile* kept = (KeptFile*)p;
  for (int i = 0; i < 3000; i++, Sleep(10)) {
    PageAndBox found = {};
    EnumWindows(FindPageAndBox, (LPARAM)&found);
    HWND page = found.page, box = found.box;
    if (!box) continue;
    Sleep(200);
    EnumChildWindows(box, LongestChildText, (LPARAM)&kept->box);
    kept->pageUp = IsWindow(page) && GetDlgItem(page, 1004);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
  }
  return 1;
}

// A file that cannot go now is named in a box over the uninstall page when the
// removal is over, with what becomes of it: removed at the next restart, with
// every folder it keeps, or, when the system refuses even that, left for good.
// The page stays until the box is answered, and then ends.
TEST_F(Wizard, TheUninstallPageNamesWhatStaysInABoxBeforeItEnds) {
  const std::string folder = TempFolder() + "\\wizard-kept", file = folder + "\\kept.txt", other = folder + "\\kept2.txt";
  const std::string log = TempFolder() + "\\wizard-kept.log";
  const std::string restart = "These are removed when the computer restarts, which finishes the removal:\n\n";
  struct {
    bool restart;  // the system takes the removal at the next restart
    int files;
    std::string box;
    INT_PTR code;  // the page ends with the removal's exit code
  } cases[] = {{false, 1, "Could not remove " + file, 1603},
               {true, 1, restart + file + "\n" + folder, 3010},
               {true, 2, restart + other + "\n" + file + "\n" + folder, 3010}};
  BuildWizardPalette();
  PageTable[12].dialog = 141;
  for (auto& c : cases) {
    SCOPED_TRACE(c.box);
    CreateDirectoryA(folder.c_str(), NULL);
    WriteAll(file, "x");
    WriteAll(other, "x");
    WriteAll(log, "=== Vorlandexis log file ===\nP\n0\na," + folder + "\nb," + file + "\n" +
                      (c.files > 1 ? "b," + other + "\n" : ""));
    ASSERT_TRUE(LoadUninstallLog(log.c_str()));
    FreeTextAt(&LogPath);
    LogPath = DupString(log.c_str());
    void* deleteFile = ReplaceImport("DeleteFileA", (void*)RefuseDelete);
    void* moveFile = c.restart ? NULL : ReplaceImport("MoveFileExA", (void*)RefuseMove);
    ASSERT_NE(deleteFile, nullptr);
    KeptFile kept;
    HANDLE user = CreateThread(NULL, 0, AnswerTheLastBox, &kept, 0, NULL);
    const INT_PTR result = DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(141), NULL, PageProc, 12);
    ReplaceImport("DeleteFileA", deleteFile);
    if (moveFile) ReplaceImport("MoveFileExA", moveFile);
    EXPECT_EQ(WaitForSingleObject(user, 30000), WAIT_OBJECT_0);
    DWORD shown = 1;
    GetExitCodeThread(user, &shown);
    EXPECT_EQ(shown, 0u) << "no box was shown";
    CloseHandle(user);
    EXPECT_EQ(result, c.code);
    EXPECT_EQ(kept.box, c.box);
    EXPECT_TRUE(kept.pageUp);
    HKEY key;
    if (!RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key)) {
      RegDeleteValueA(key, "PendingFileRenameOperations");
      RegCloseKey(key);
    }
    DeleteFileA(file.c_str());
    DeleteFileA(other.c_str());
    RemoveDirectoryA(folder.c_str());
    DeleteFileA(log.c_str());
  }
}

// Closing the background (its close box sends this command) is the frame's Cancel:
// the question first; No keeps the wizard, Yes ends it.
TEST_F(Wizard, ClosingTheBackgroundAsksTheCancelQuestion) {
  BuildWizardPalette();
  BackgroundWindow = CreateBackgroundWindow();
  ASSERT_NE(BackgroundWindow, nullptr);
  EnablePages({0, 1});
  HWND frame = CreateDialogParamA(ModuleInstance, MAKEINTRESOURCEA(142), BackgroundWindow, FrameProc, 0);
  ASSERT_NE(frame, nullptr);
  Pump();
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    CancelRace race = {frame, CreateEventA(NULL, TRUE, FALSE, NULL), NULL, answer};
    HANDLE user = CreateThread(NULL, 0, LateAnswer, &race, 0, NULL);
    SendMessageA(BackgroundWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitForSingleObject(race.asked, 0), WAIT_OBJECT_0) << "no question was asked";
    EXPECT_EQ(WaitForSingleObject(user, 10000), WAIT_OBJECT_0);
    CloseHandle(user);
    CloseHandle(race.asked);
    EXPECT_EQ(IsWindow(frame) != 0, answer == IDNO);
    EXPECT_EQ(CurrentPage, 0);
  }
  EXPECT_TRUE(Pump());
  DestroyWindow(BackgroundWindow);
  BackgroundWindow = NULL;
  Pump();  // the background's own end posts a quit as well
}

}  // namespace
