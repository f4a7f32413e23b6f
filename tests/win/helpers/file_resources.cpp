// file_resources FILE: prints what Windows reads of a program's version resource and
// icons, as Explorer and a file's properties show them, one line each, fields
// separated by tabs:
//   version none             when the file has no version resource
//   string  NAME TEXT        each text of the version resource's first translation
//                            (VerQueryValue of \StringFileInfo\<translation>\NAME)
//   fixed   FILE PRODUCT     the file and product versions of VS_FIXEDFILEINFO, a.b.c.d
//   icons   COUNT            the icon groups, as ExtractIconEx counts them
//   first   ID               the first icon group's ID (EnumResourceNames order)
//   image   WIDTH BITS       each image its group lists
//   shown   SIZE RRGGBB      the first icon as Explorer draws it at SIZE pixels
//                            (ExtractIconEx), the colour of its centre pixel
// Exit code 0, 1 when the file cannot be read as a program's resources, 2 for bad
// arguments.
#include <windows.h>

#include <cstdio>
#include <initializer_list>

namespace {

const char* const kNames[] = {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName",
                              "ProductVersion"};

BOOL CALLBACK TakeFirst(HMODULE, LPCSTR, LPSTR name, LONG_PTR found) {
  *(LPSTR*)found = name;
  return FALSE;
}

// The centre pixel of an icon drawn at its size, as 0xRRGGBB.
unsigned Centre(HICON icon, int size) {
  HDC screen = GetDC(NULL);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all = {0, 0, size, size};
  FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
  DrawIconEx(dc, 0, 0, icon, size, size, 0, NULL, DI_NORMAL);
  GdiFlush();
  const unsigned pixel = ((const unsigned*)bits)[(size / 2) * size + size / 2] & 0xFFFFFF;
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(NULL, screen);
  return pixel;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_resources FILE\n");
    return 2;
  }
  const char* file = argv[1];
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(file, &handle);
  char* data = new char[size ? size : 1];
  const bool have = size && GetFileVersionInfoA(file, 0, size, data);
  if (!have) std::printf("version\tnone\n");
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (have && VerQueryValueA(data, "\\VarFileInfo\\Translation", (void**)&translation, &length) && length >= 4)
    for (const char* name : kNames) {
      char path[128];
      std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                    translation->codePage, name);
      char* text = nullptr;
      if (VerQueryValueA(data, path, (void**)&text, &length) && text) std::printf("string\t%s\t%s\n", name, text);
    }
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (have && VerQueryValueA(data, "\\", (void**)&fixed, &length) && fixed)
    std::printf("fixed\t%lu.%lu.%lu.%lu\t%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
                fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
                fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
                fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);

  std::printf("icons\t%u\n", ExtractIconExA(file, -1, NULL, NULL, 0));
  HMODULE module = LoadLibraryExA(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 1;
  LPSTR first = nullptr;
  EnumResourceNamesA(module, RT_GROUP_ICON, TakeFirst, (LONG_PTR)&first);
  if (first && IS_INTRESOURCE(first)) {
    std::printf("first\t%u\n", (unsigned)(UINT_PTR)first);
    HRSRC found = FindResourceA(module, first, RT_GROUP_ICON);
    const BYTE* group = found ? (const BYTE*)LockResource(LoadResource(module, found)) : nullptr;
    for (int i = 0; group && i < *(const WORD*)(group + 4); i++) {
      const BYTE* entry = group + 6 + 14 * i;
      std::printf("image\t%u\t%u\n", entry[0] ? entry[0] : 256, *(const WORD*)(entry + 6));
    }
  }
  FreeLibrary(module);
  for (int shown : {32, 16}) {
    HICON large = NULL, small = NULL;
    if (ExtractIconExA(file, 0, shown == 32 ? &large : NULL, shown == 16 ? &small : NULL, 1) && (large || small)) {
      HICON icon = large ? large : small;
      std::printf("shown\t%d\t%06x\n", shown, Centre(icon, shown));
      DestroyIcon(icon);
    }
  }
  delete[] data;
  return 0;
}
