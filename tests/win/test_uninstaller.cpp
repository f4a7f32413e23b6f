// The uninstaller's last step: the batch file that deletes the program file once
// the process running it has ended, and then itself.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "startup/startup.h"
#include "test_files.h"
#include "uninstall/uninstaller.h"

namespace {

// Waits up to 2 minutes for a path to go (a command interpreter starts slowly
// on an emulated machine).
bool Gone(const std::string& path) {
  for (int i = 0; i < 1200 && Exists(path); i++) Sleep(100);
  return !Exists(path);
}

// Whether a process with this file name that this process started is running.
bool ChildRunning(const char* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
    found = entry.th32ParentProcessID == GetCurrentProcessId() && !lstrcmpiA(entry.szExeFile, name);
  CloseHandle(snapshot);
  return found;
}

std::string Doubled(std::string text) {
  for (size_t at = 0; (at = text.find('%', at)) != std::string::npos; at += 2) text.insert(at, "%");
  return text;
}

class SelfDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorCode = 0;
    CreateListsAndLibraries();
    ASSERT_EQ(ErrorCode, 0);
    // Blanks and a "%" in every path the batch names.
    root = TempFolder() + "\\self delete 100% sure";
    RemoveTree(root);
    temp = root + "\\temp with blanks";
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), NULL));
    FreeTextAt(&TempDirectory);
    TempDirectory = DupString(temp.c_str());
    batch = temp + ".bat";
  }
  void TearDown() override {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    RemoveTree(root);
    Shutdown();
  }
  void SetOwnPath(const std::string& path) {
    FreeTextAt(&OwnPath);
    OwnPath = DupString(path.c_str());
  }
  std::string root, temp, batch;
  HANDLE held = INVALID_HANDLE_VALUE;
};

TEST_F(SelfDelete, TheBatchWaitsForTheProgramFileThenDeletesItAndItself) {
  const std::string own = root + "\\uninstall copy.exe";
  WriteAll(own, "MZ");
  SetOwnPath(own);
  // Held open the way a running program's file is: it cannot be deleted yet.
  held = CreateFileA(own.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ScheduleSelfDelete();
  // Beside the run's temporary folder, which it removes before itself.
  EXPECT_EQ(ReadAll(batch), "@echo off\ncd ..\n:try\ndel \"" + Doubled(own) + "\"\nif exist \"" + Doubled(own) +
                                "\" goto try\nrd \"" + Doubled(temp) + "\"\ndel \"" + Doubled(batch) + "\"");
  // The batch runs, and keeps trying while the file is held.
  for (int i = 0; i < 1200 && !ChildRunning("cmd.exe"); i++) Sleep(100);
  ASSERT_TRUE(ChildRunning("cmd.exe"));
  Sleep(2000);
  EXPECT_TRUE(ChildRunning("cmd.exe"));
  EXPECT_TRUE(Exists(own));
  EXPECT_TRUE(Exists(batch));
  CloseHandle(held);
  held = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(Gone(own));
  EXPECT_TRUE(Gone(temp));
  EXPECT_TRUE(Gone(batch));
}

// A file already under the batch's name is someone else's: it is neither
// replaced nor run.
TEST_F(SelfDelete, AFileUnderTheBatchsNameIsNeitherReplacedNorRun) {
  const std::string own = root + "\\uninstall.exe", mark = root + "\\ran.txt";
  WriteAll(own, "MZ");
  SetOwnPath(own);
  const std::string planted = "@echo off\necho ran > \"" + mark + "\"\n";
  WriteAll(batch, planted);
  ScheduleSelfDelete();
  Sleep(3000);
  EXPECT_FALSE(ChildRunning("cmd.exe"));
  EXPECT_EQ(ReadAll(batch), planted);
  EXPECT_FALSE(Exists(mark));
  EXPECT_TRUE(Exists(own));
}

// wsprintfA writes at most 1,024 characters: a batch cut short could name
// another file, so none is written.
TEST_F(SelfDelete, NoBatchIsWrittenWhenItsTextWouldBeCutShort) {
  SetOwnPath(root + "\\" + std::string(600, 'a') + ".exe");
  ScheduleSelfDelete();
  Sleep(500);
  EXPECT_FALSE(Exists(batch));
}

// A product whose log has been deleted cannot be undone: the uninstaller says so
// and offers to remove what still names the product, its entry in the list of
// installed programs and the uninstaller itself.  No keeps both; Yes removes both,
// and no other entry.
TEST_F(SelfDelete, WithoutItsLogTheUninstallerOffersToRemoveTheEntryAndItself) {
  const char kList[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::string own = root + "\\uninstall.exe", entry = std::string(kList) + "TalvornForgotten",
                    other = std::string(kList) + "TalvornOther";
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    WriteAll(own, "MZ");
    SetOwnPath(own);
    FreeTextAt(&OwnDirectory);
    OwnDirectory = DupString(root.c_str());
    for (const std::string& key : {entry, other}) {
      // The entry's command quoted, as installations write it now, or bare, as earlier ones did.
      const std::string command =
          key == entry ? (answer == IDYES ? "\"" + own + "\"" : own) : root + "\\elsewhere\\uninstall.exe";
      HKEY handle;
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &handle, NULL), 0);
      RegSetValueExA(handle, "UninstallString", 0, REG_SZ, (const BYTE*)command.c_str(), command.size() + 1);
      RegCloseKey(handle);
    }
    BoxAnswer user{GetCurrentThreadId(), answer};
    HANDLE answering = user.Start();
    RunUninstaller();
    EXPECT_EQ(WaitForSingleObject(answering, 10000), WAIT_OBJECT_0);
    CloseHandle(answering);
    EXPECT_NE(user.text.find(root + "\\uninstall.log, is missing"), std::string::npos) << user.text;
    EXPECT_NE(user.text.find("Remove TalvornForgotten from the list"), std::string::npos) << user.text;
    HKEY handle;
    const bool listed = !RegOpenKeyExA(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_READ, &handle);
    if (listed) RegCloseKey(handle);
    EXPECT_EQ(listed, answer == IDNO);
    EXPECT_FALSE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, other.c_str(), 0, KEY_READ, &handle));
    RegCloseKey(handle);
    if (answer == IDYES) EXPECT_TRUE(Gone(own));
    else EXPECT_TRUE(Exists(own));
  }
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, entry.c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, other.c_str());
}

}  // namespace
