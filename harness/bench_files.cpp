// The benchmark's yardstick: writes, deletes or reads files with the plainest
// calls there are, so that the setup program's times can be set against what the
// file system itself takes.
//
//   bench_files write LIST ROOT      makes every file LIST names, in ROOT
//   bench_files delete LIST ROOT [--ask]   deletes them and their folders, after
//                                    a Yes/No question with --ask
//   bench_files read FILE            reads FILE once, in 1 MiB pieces
//
// LIST has a line per file, "SIZE RELATIVE\PATH", files of one folder together.
// A written file holds a repeated pattern, and gets a fixed time as an installed
// file does.  Exit code 0, or 1 when anything fails.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct File {
  unsigned long long size;
  std::string path;  // relative to the root
};

std::vector<File> ReadList(const char* name) {
  std::vector<File> files;
  FILE* list = fopen(name, "rb");
  if (!list) return files;
  char line[4096];
  while (fgets(line, sizeof line, list)) {
    char* end = line + strcspn(line, "\r\n");
    *end = 0;
    char* path = strchr(line, ' ');
    if (!path) continue;
    *path++ = 0;
    for (char* c = path; *c; c++)
      if (*c == '/') *c = '\\';
    files.push_back({strtoull(line, nullptr, 10), path});
  }
  fclose(list);
  return files;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Makes the folder and those above it, as far as they are missing.
void MakeFolders(const std::string& folder) {
  for (size_t at = folder.find('\\', 3); at != std::string::npos; at = folder.find('\\', at + 1))
    CreateDirectoryA(folder.substr(0, at).c_str(), NULL);
  CreateDirectoryA(folder.c_str(), NULL);
}

char Buffer[1 << 20];

bool Write(const std::vector<File>& files, const std::string& root) {
  for (size_t i = 0; i < sizeof Buffer; i++) Buffer[i] = "0123456789abcdef\n"[i % 17];
  const FILETIME time = {0x5E2A8000u, 0x01DA1B2Cu};
  std::string made = "?";
  for (const File& file : files) {
    const std::string path = root + "\\" + file.path, folder = Folder(path);
    if (folder != made) MakeFolders(made = folder);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    for (unsigned long long left = file.size; left;) {
      const DWORD piece = left < 65536 ? (DWORD)left : 65536;
      DWORD written;
      if (!WriteFile(handle, Buffer, piece, &written, NULL) || written != piece) return false;
      left -= piece;
    }
    SetFileTime(handle, &time, &time, &time);
    CloseHandle(handle);
  }
  return true;
}

bool Delete(const std::vector<File>& files, const std::string& root) {
  std::vector<std::string> folders;
  bool deleted = true;
  for (const File& file : files) {
    const std::string path = root + "\\" + file.path;
    deleted = DeleteFileA(path.c_str()) && deleted;
    for (std::string folder = Folder(file.path); !folder.empty(); folder = Folder(folder))
      if (folders.empty() || folders.back() != folder) folders.push_back(folder);
  }
  // Deepest first; a folder named twice is simply gone the second time.
  std::vector<std::string> sorted = folders;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : sorted) RemoveDirectoryA((root + "\\" + folder).c_str());
  RemoveDirectoryA(root.c_str());
  return deleted;
}

bool Read(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD read;
  while (ReadFile(handle, Buffer, sizeof Buffer, &read, NULL) && read) {
  }
  CloseHandle(handle);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "read" && argc == 3) return Read(argv[2]) ? 0 : 1;
  if ((verb != "write" && verb != "delete") || argc < 4) {
    fprintf(stderr, "usage: bench_files write|delete LIST ROOT [--ask] | read FILE\n");
    return 2;
  }
  const std::vector<File> files = ReadList(argv[2]);
  if (files.empty()) return 1;
  if (verb == "write") return Write(files, argv[3]) ? 0 : 1;
  if (argc > 4 && !strcmp(argv[4], "--ask") &&
      MessageBoxA(NULL, "Delete the files?", "bench_files", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return 1;
  return Delete(files, argv[3]) ? 0 : 1;
}
