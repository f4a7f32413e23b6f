// Group areas made in tests: groups of directories and files as the image holds
// them after its 8-byte payload header.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "zlib.h"

using Bytes = std::vector<unsigned char>;

inline FILETIME Time(ULONGLONG ticks) { return {(DWORD)ticks, (DWORD)(ticks >> 32)}; }
const ULONGLONG kT0 = 132000000000000000ull;  // some day in 2019
const ULONGLONG kDay = 864000000000ull;

struct FileSpec {
  std::string content;
  bool compress = false;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  ULONGLONG written = kT0;
  DWORD versionMS = 0, versionLS = 0;
};

// A group area as the image holds it, after an 8-byte payload header.
struct Area {
  Bytes bytes = Bytes(8);
  std::vector<size_t> groups;
  std::vector<size_t> entries;  // where each entry starts

  void Put32(DWORD v) {
    for (int i = 0; i < 4; i++) bytes.push_back((BYTE)(v >> (8 * i)));
  }
  void Put64(ULONGLONG v) {
    Put32((DWORD)v);
    Put32((DWORD)(v >> 32));
  }
  void Text(const std::string& s) { bytes.insert(bytes.end(), s.c_str(), s.c_str() + s.size() + 1); }
  Area& Group(const std::string& destination, DWORD overwrite = 0, DWORD compare = 0) {
    groups.push_back(bytes.size());
    Put32(0);
    Put32(overwrite);
    Put32(compare);
    Put32(0);
    Text(destination);
    return *this;
  }
  Area& Dir(const std::string& name, DWORD depth) {
    entries.push_back(bytes.size());
    Text(name);
    Put32(depth);
    bytes.push_back(0);
    return *this;
  }
  Area& File(const std::string& name, DWORD depth, const FileSpec& f = {}) {
    Bytes data(f.content.begin(), f.content.end());
    if (f.compress) {
      uLongf size = compressBound(data.size());
      Bytes packed(size);
      compress2(packed.data(), &size, data.data(), data.size(), 9);
      packed.resize(size);
      data = packed;
    }
    return Stored(name, depth, f, data, (DWORD)f.content.size());
  }
  // A file whose stored bytes are given as they are: a zlib stream when
  // f.compress is set, for a file of `size` bytes.
  Area& Stored(const std::string& name, DWORD depth, const FileSpec& f, const Bytes& data, DWORD size) {
    entries.push_back(bytes.size());
    Text(name);
    Put32(depth);
    bytes.push_back(f.compress ? 3 : 1);
    Put32(f.attributes);
    Put64(f.written - kDay);  // created
    Put64(f.written - 1);     // last access
    Put64(f.written);
    Put32(0);
    Put32(size);
    Put32(f.versionMS);
    Put32(f.versionLS);
    Put32((DWORD)data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  // Links each group to the next; the last one to the end of the area.
  Area& Close() {
    for (size_t i = 0; i < groups.size(); i++) {
      DWORD next = (DWORD)(i + 1 < groups.size() ? groups[i + 1] : bytes.size());
      for (int b = 0; b < 4; b++) bytes[groups[i] + b] = (BYTE)(next >> (8 * b));
    }
    return *this;
  }
};

