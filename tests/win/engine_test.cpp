// The install engine on Windows itself: programs started and library functions
// called from the script's lists, and the uninstall log written and read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/folders.h"
#include "base/run_log.h"
#include "base/text.h"
#include "base/variables.h"
#include "base/programs.h"
#include "script/script.h"
#include "base/process.h"
#include "startup/lifecycle.h"
#include "uninstall/journal.h"
#include "script/languages.h"

#include "test_files.h"

namespace {

using V = std::vector<std::string>;

V Slots(StringList& list) {
  V out;
  for (int i = 0; i < list.Count(); i++) out.push_back(list.Get(i) ? list.Get(i) : "<none>");
  return out;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorCode = 0;
    CreateListsAndLibraries();
    ASSERT_EQ(ErrorCode, 0);
    folder = TempFolder() + "\\engine-test";
    CreateDirectoryA(folder.c_str(), NULL);
    log = folder + "\\runs.txt";
    DeleteFileA(log.c_str());
    SetVariable("%INSTALLPATH%", folder.c_str());
    SetVariable("%RUN%", (OwnFolder() + "\\record_run.exe").c_str());
    SetVariable("%LOG%", log.c_str());
  }
  void TearDown() override {
    DeleteFileA(log.c_str());
    RemoveDirectoryA(folder.c_str());
    Shutdown();
  }
  std::string folder, log;
};

// ---------------------------------------------------------------- programs

TEST_F(Engine, ProgramLinesRunInOrderAndRemovedLinesRunOnce) {
  StringList programs{}, calls{};
  programs.Create(5);
  calls.Create(5);
  for (const char* line : {"%RUN%,%LOG% 0 first,,1,1",          // removed after its run
                           "%RUN%,%LOG% 0 second,,1,1",         // the next line runs too
                           "C:\\no such\\program.exe,,,1,1",    // cannot start: stays
                           "%RUN%,%LOG% 0 kept,C:\\,1,0",       // stays, runs in C:
                           "%RUN%,%LOG% 0 defaults"})           // wait and remove default to 1
    programs.Append(line);
  RunLists(&programs, &calls);
  const std::string root = "C:\\";
  EXPECT_EQ(Lines(ReadAll(log)), (V{"start\tfirst\t" + folder, "end", "start\tsecond\t" + folder, "end",
                                    "start\tkept\t" + root, "end", "start\tdefaults\t" + folder, "end"}));
  EXPECT_EQ(Slots(programs), (V{"C:\\no such\\program.exe,,,1,1", "%RUN%,%LOG% 0 kept,C:\\,1,0"}));
  // A second pass runs what stayed.
  DeleteFileA(log.c_str());
  RunLists(&programs, &calls);
  EXPECT_EQ(Lines(ReadAll(log)), (V{"start\tkept\t" + root, "end"}));
  programs.Destroy();
  calls.Destroy();
}

TEST_F(Engine, WaitingWaitsForTheProgramAndNotWaitingDoesNot) {
  const std::string run = OwnFolder() + "\\record_run.exe";
  RunProgram(run.c_str(), (log + " 3000 slow").c_str(), "", 0, 0, NULL, NULL);
  // Not waited for: the program has not come to its end yet.
  EXPECT_EQ(ReadAll(log).find("end"), std::string::npos);
  for (int i = 0; i < 300 && ReadAll(log).find("end") == std::string::npos; i++) Sleep(100);
  DeleteFileA(log.c_str());
  const DWORD start = GetTickCount();
  RunProgram(run.c_str(), (log + " 1500 waited").c_str(), folder.c_str(), 1, 0, NULL, NULL);
  EXPECT_GE(GetTickCount() - start, 1500u);
  EXPECT_EQ(Lines(ReadAll(log)), (V{"start\twaited\t" + folder, "end"}));
}

TEST_F(Engine, AProgramPathWithBlanksIsOneProgram) {
  const std::string spaced = folder + "\\with blanks";
  CreateDirectoryA(spaced.c_str(), NULL);
  const std::string copy = spaced + "\\record run.exe";
  ASSERT_TRUE(CopyFileA((OwnFolder() + "\\record_run.exe").c_str(), copy.c_str(), FALSE));
  RunProgram(copy.c_str(), (log + " 0 a  b").c_str(), spaced.c_str(), 1, 0, NULL, NULL);
  EXPECT_EQ(Lines(ReadAll(log)), (V{"start\ta b\t" + spaced, "end"}));
  DeleteFileA(copy.c_str());
  RemoveDirectoryA(spaced.c_str());
}

TEST_F(Engine, OpenGoesThroughTheShellAndIsRemovedWhateverItAnswers) {
  StringList programs{};
  programs.Create(5);
  programs.Append("open,C:\\no such document.txt,,1,1");
  programs.Append("open,C:\\no such document.txt,,1,0");
  int i = 0;
  RunProgram("open", "C:\\no such document.txt", "", 1, 1, &i, &programs);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(Slots(programs), (V{"open,C:\\no such document.txt,,1,0"}));
  programs.Destroy();
}

// ---------------------------------------------------------------- library calls

struct CallRecord {
  DWORD* stack;
  int* calls;
  char (*texts)[128];
  int* oleWasReady;
};

class Calls : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    library = OwnFolder() + "\\calls.dll";
    // Held for the whole test, so that what the library records outlives the calls.
    module = LoadLibraryA(library.c_str());
    ASSERT_NE(module, nullptr);
    record = {(DWORD*)GetProcAddress(module, "Stack"), (int*)GetProcAddress(module, "Calls"),
              (char(*)[128])GetProcAddress(module, "Texts"), (int*)GetProcAddress(module, "OleWasReady")};
    ASSERT_TRUE(record.stack && record.calls && record.texts && record.oleWasReady);
  }
  void TearDown() override {
    FreeLibrary(module);
    Engine::TearDown();
  }
  void Call(const char* function, const char* first, const char* second) {
    CallLibraryFunction(library.c_str(), function, first, second, 0, NULL, NULL);
  }
  std::string library;
  HMODULE module;
  CallRecord record;
};

TEST_F(Calls, ArgumentsFollowTheRuleAndTheStackIsTheSameAfterwards) {
  // From one call site, each argument pushed lowers the stack on entry by 4 bytes.
  struct {
    const char* first;
    const char* second;
    int pushed;
  } cases[] = {{"", "", 0}, {"", "second", 0}, {"x", "", 1}, {"x", "y", 2}};
  DWORD base = 0;
  for (auto& c : cases) {
    const int before = *record.calls;
    Call("Nothing", c.first, c.second);
    ASSERT_EQ(*record.calls, before + 1);
    if (!base) base = record.stack[before];
    EXPECT_EQ(base - record.stack[before], 4u * c.pushed) << c.first << "/" << c.second;
  }
  Call("One", "only", "");
  Call("Two", "left", "right");
  EXPECT_STREQ(record.texts[*record.calls - 2], "only");
  EXPECT_STREQ(record.texts[*record.calls - 1], "left|right");
  // A function that removes its own arguments, called many times with and without
  // them, leaves the caller's stack as it was: a call from the same place afterwards
  // enters at the same stack position as one before.
  DWORD* last = (DWORD*)GetProcAddress(module, "LastStack");
  ASSERT_NE(last, nullptr);
  DWORD before = 0;
  for (int i = 0; i < 202; i++) {
    const bool edge = i == 0 || i == 201;
    Call(edge ? "Nothing" : "Callee", !edge && i % 2 ? "a" : "", edge ? "" : "b");
    if (i == 0) before = *last;
  }
  EXPECT_EQ(*last, before);
}

TEST_F(Calls, RegistrationRunsInsideOleWithoutArguments) {
  const int before = *record.calls;
  Call("Nothing", "", "");
  Call("DllRegisterServer", "ignored", "ignored");
  ASSERT_EQ(*record.calls, before + 2);
  EXPECT_STREQ(record.texts[before + 1], "register");
  EXPECT_EQ(*record.oleWasReady, 1);
}

TEST_F(Calls, FoundFunctionsAreRemovedAndMissingOnesStay) {
  StringList programs{}, calls{};
  programs.Create(5);
  calls.Create(5);
  const std::string lib = library;
  for (const std::string& line : {lib + ",One,first,,1", lib + ",One,second", lib + ",Missing,,,1",
                                  std::string("C:\\no such.dll,One,x,,1"), lib + ",Two,%LOG%,b,0"})
    calls.Append(line.c_str());
  const int before = *record.calls;
  RunLists(&programs, &calls);
  ASSERT_EQ(*record.calls, before + 3);
  EXPECT_STREQ(record.texts[before], "first");
  EXPECT_STREQ(record.texts[before + 1], "second");
  EXPECT_EQ(std::string(record.texts[before + 2]), log + "|b");  // variables expanded when run
  EXPECT_EQ(Slots(calls), (V{lib + ",Missing,,,1", "C:\\no such.dll,One,x,,1", lib + ",Two,%LOG%,b,0"}));
  programs.Destroy();
  calls.Destroy();
}

// A library that needs another beside it is loaded with its own folder searched,
// where the program's start-up has restricted the search to the system folder;
// what cannot be loaded or found is said in the run's log, with the system's words.
TEST_F(Engine, ALibraryFindsTheLibraryBesideItAndFailuresAreLogged) {
  const std::string dir = folder + "\\libraries", runLog = folder + "\\run.log";
  CreateDirectoryA(dir.c_str(), NULL);
  for (const char* name : {"neighbour.dll", "needs_neighbour.dll"})
    ASSERT_TRUE(CopyFileA((OwnFolder() + "\\" + name).c_str(), (dir + "\\" + name).c_str(), FALSE)) << name;
  typedef BOOL(WINAPI * SearchFn)(DWORD);
  SearchFn restrict = (SearchFn)GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
  ASSERT_NE(restrict, nullptr);
  restrict(0x800);  // as start-up does: the system folder alone
  RunLog = CreateFileA(runLog.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
  const std::string library = dir + "\\needs_neighbour.dll";
  char mark[32];
  for (const char* function : {"DllRegisterServer", "DllUnregisterServer"}) {
    SetEnvironmentVariableA("TALVORN_NEIGHBOUR", NULL);
    CallLibraryFunction(library.c_str(), function, "", "", 0, NULL, NULL);
    EXPECT_EQ(GetEnvironmentVariableA("TALVORN_NEIGHBOUR", mark, sizeof mark) ? std::string(mark) : "<none>",
              function[3] == 'R' ? "registered" : "unregistered");
  }
  CallLibraryFunction((dir + "\\missing.dll").c_str(), "DllRegisterServer", "", "", 0, NULL, NULL);
  CallLibraryFunction(library.c_str(), "NoSuchFunction", "", "", 0, NULL, NULL);
  CloseIfValid(&RunLog);
  restrict(0x1000);  // the default search again
  const std::string said = ReadAll(runLog);
  EXPECT_NE(said.find("Could not load " + dir + "\\missing.dll: "), std::string::npos) << said;
  EXPECT_NE(said.find("Could not find NoSuchFunction in " + library + ": "), std::string::npos) << said;
  EXPECT_NE(said.find("Called DllUnregisterServer of " + library), std::string::npos) << said;
}

// ---------------------------------------------------------------- the log

TEST_F(Engine, TheLogHeaderAndEntriesAreWrittenByteForByte) {
  const std::string path = folder + "\\uninstall.log";
  struct {
    const char* name;
    int style;
    const char* header;
  } cases[] = {{"Product, Inc.", 0, "=== Vorlandexis log file ===\nProduct, Inc.\n0\n"},
               {"", 20, "=== Vorlandexis log file ===\n\n1\n"}};
  for (auto& c : cases) {
    HANDLE h = CreateUninstallLog(path.c_str(), c.name, c.style);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteLogEntry(h, "b", "C:\\x, y\\file.txt", FALSE));
    CloseUninstallLog(&h);
    EXPECT_EQ(ReadAll(path), std::string(c.header) + "b,C:\\x, y\\file.txt\n");
  }
  DeleteFileA(path.c_str());
}

// The vendor's texts travel in the log to the uninstaller, which has no script:
// after the product's key, each after a tab, an empty one where none is given;
// a log without them names none.
TEST_F(Engine, TheVendorsTextsGoToTheUninstallerThroughTheLog) {
  const std::string path = folder + "\\uninstall.log";
  StringList& texts = MessageTexts[CurrentLanguage];
  ProductKeyName = DupString("Key");
  struct {
    const char* line;
    const char* caption;
    const char* style;
  } cases[] = {{"Acme, Ltd.", "Acme Setup", "0,Key\tAcme, Ltd.\t\tAcme Setup"}, {NULL, NULL, "0,Key"}};
  for (auto& c : cases) {
    texts.Clear();
    if (c.line) texts.Set(script::kBrandLine, c.line);
    if (c.caption) texts.Set(script::kBoxCaption, c.caption);
    HANDLE h = CreateUninstallLog(path.c_str(), "P", 0);
    WriteLogEntry(h, "b", "C:\\f.txt", FALSE);
    CloseUninstallLog(&h);
    EXPECT_EQ(Lines(ReadAll(path)), (V{"=== Vorlandexis log file ===", "P", c.style, "b,C:\\f.txt"}));
    texts.Clear();
    ASSERT_TRUE(LoadUninstallLog(path.c_str()));
    EXPECT_STREQ(LogProductKey, "Key");
    EXPECT_STREQ(EntriesStart, "b,C:\\f.txt\n");
    EXPECT_STREQ(VendorText(script::kBrandLine), c.line);
    EXPECT_EQ(VendorText(script::kBrandAddress), nullptr);
    EXPECT_STREQ(VendorText(script::kBoxCaption), c.caption);
  }
  texts.Clear();
  FreeTextAt(&ProductKeyName);
  DeleteFileA(path.c_str());
}

// Folders and files are logged by their full paths, taken where the installation
// runs; the other letters keep their text as it is.
TEST_F(Engine, FoldersAndFilesAreLoggedByTheirFullPaths) {
  const std::string path = folder + "\\uninstall.log";
  SetCurrentDirectoryA(folder.c_str());
  HANDLE h = CreateUninstallLog(path.c_str(), "P", 0);
  WriteLogEntry(h, "a", "sub", FALSE);
  WriteLogEntry(h, "b", "sub\\..\\file.txt", FALSE);
  WriteLogEntry(h, "b", "C:\\x\\.\\y.txt", FALSE);
  WriteLogEntry(h, "d", "run.exe,,,,", FALSE);
  CloseUninstallLog(&h);
  SetCurrentDirectoryA(TempFolder().c_str());
  EXPECT_EQ(Lines(ReadAll(path)), (V{"=== Vorlandexis log file ===", "P", "0", "a," + folder + "\\sub",
                                     "b," + folder + "\\file.txt", "b,C:\\x\\y.txt", "d,run.exe,,,,"}));
  DeleteFileA(path.c_str());
}

TEST_F(Engine, TheFolderGuardKeepsTokenFoldersOutOfTheLog) {
  const std::string path = folder + "\\uninstall.log";
  HANDLE h = CreateUninstallLog(path.c_str(), "P", 0);
  std::string programFiles = FolderTokenPath("<ProgramFiles>");
  std::string otherCase = programFiles;
  CharUpperA(&otherCase[0]);
  EXPECT_FALSE(WriteLogEntry(h, "a", otherCase.c_str(), TRUE));
  EXPECT_FALSE(WriteLogEntry(h, "a", FolderTokenPath("<Desktop>"), TRUE));
  EXPECT_TRUE(WriteLogEntry(h, "a", (programFiles + "\\Product").c_str(), TRUE));
  EXPECT_TRUE(WriteLogEntry(h, "a", (programFiles + "\\").c_str(), TRUE));
  EXPECT_TRUE(WriteLogEntry(h, "a", programFiles.c_str(), FALSE));
  CloseUninstallLog(&h);
  EXPECT_EQ(Lines(ReadAll(path)), (V{"=== Vorlandexis log file ===", "P", "0", "a," + programFiles + "\\Product",
                                     "a," + programFiles + "\\", "a," + programFiles}));
  DeleteFileA(path.c_str());
}

TEST_F(Engine, OnlyAFileWithTheExactHeaderIsALog) {
  const std::string path = folder + "\\uninstall.log";
  struct {
    const char* what;
    std::string bytes;
    bool isLog;
    const char* name;
    int style;
    const char* entries;
  } cases[] = {
      {"large style", "=== Vorlandexis log file ===\nProduct, Inc.\n0\na,C:\\P\nb,C:\\P\\f\n", true,
       "Product, Inc.", 0, "a,C:\\P\nb,C:\\P\\f\n"},
      {"compact style", "=== Vorlandexis log file ===\nP\n1\n", true, "P", 20, ""},
      {"any other style", "=== Vorlandexis log file ===\nP\nx\nb,f", true, "P", 20, "b,f"},
      {"empty style line", "=== Vorlandexis log file ===\n\n\n", true, "", 20, ""},
      {"zero followed by more", "=== Vorlandexis log file ===\nP\n01\n", true, "P", 0, ""},
      {"one character changed", "=== Vorlandexis log File ===\nP\n0\n", false},
      {"carriage returns", "=== Vorlandexis log file ===\r\nP\r\n0\r\n", false},
      {"no style line end", "=== Vorlandexis log file ===\nP\n0", false},
      {"no name line end", "=== Vorlandexis log file ===\nP", false},
      {"header alone", "=== Vorlandexis log file ===", false},
      {"empty file", "", false},
      {"header with more", "=== Vorlandexis log file === \nP\n0\n", false},
  };
  for (auto& c : cases) {
    {
      std::ofstream out(path, std::ios::binary);
      out << c.bytes;
    }
    StyleOffset = 7;
    ASSERT_EQ(LoadUninstallLog(path.c_str()), c.isLog) << c.what;
    if (c.isLog) {
      EXPECT_STREQ(UninstallerName, c.name) << c.what;
      EXPECT_EQ(StyleOffset, c.style) << c.what;
      EXPECT_STREQ(EntriesStart, c.entries) << c.what;
    } else {
      EXPECT_EQ(StyleOffset, 7) << c.what;
    }
  }
  FreeTextAt(&LogText);
  DeleteFileA(path.c_str());
  EXPECT_FALSE(LoadUninstallLog(path.c_str()));
  EXPECT_EQ(LogText, nullptr);
}

}  // namespace
