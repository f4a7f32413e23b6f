// The user acting at a known moment of an installation, the same on every machine,
// fast or slow: when the installation opens for writing a file whose path ends in
// CancelAtFile, Cancel is pressed (the worker stops at its next pause point); when
// it opens HoldAtFile, the worker is held at its next pause point, as the frame
// holds it while its cancel question is open.  The bar's positions would not do:
// the installation shows one at most every 50 ms, so which of them a run shows
// depends on the machine's speed.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>

#include "install/pause.h"
#include "install/worker.h"
#include "test_files.h"

namespace moments {

inline std::string CancelAtFile, HoldAtFile;

typedef HANDLE(WINAPI* CreateFileFunction)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
inline CreateFileFunction RealCreateFile;

inline bool EndsIn(const char* path, const std::string& end) {
  const size_t length = strlen(path);
  return !end.empty() && length >= end.size() && !lstrcmpiA(path + length - end.size(), end.c_str());
}

inline HANDLE WINAPI CreateFileAtTheMoment(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                           DWORD disposition, DWORD flags, HANDLE from) {
  if (access & GENERIC_WRITE) {
    if (EndsIn(path, CancelAtFile)) CancelRequested = TRUE;
    if (EndsIn(path, HoldAtFile)) HoldWorker(TRUE);
  }
  return RealCreateFile(path, access, share, security, disposition, flags, from);
}

// Watches the program's file writes, with no moment set, until Stop().
inline void Watch() {
  CancelAtFile.clear();
  HoldAtFile.clear();
  if (!RealCreateFile) RealCreateFile = (CreateFileFunction)ReplaceImport("CreateFileA", (void*)CreateFileAtTheMoment);
}

inline void Stop() {
  if (RealCreateFile) ReplaceImport("CreateFileA", (void*)RealCreateFile);
  RealCreateFile = NULL;
}

}  // namespace moments
