#include "screenshot.h"

#include <windows.h>

namespace driver {

std::string SaveScreen(const std::string& path) {
  int width = GetSystemMetrics(SM_CXSCREEN);
  int height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) return "the screen has no size";

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // positive: rows from the bottom up, as BMP files hold them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  DWORD stride = (width * 3 + 3) & ~3u;
  DWORD imageSize = stride * height;

  HDC screen = GetDC(NULL);
  if (!screen) return "cannot reach the screen";
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  bool copied = false;
  if (memory && bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT) != FALSE;
    GdiFlush();
    SelectObject(memory, old);
  }
  std::string error;
  if (!copied) {
    error = "cannot copy the screen";
  } else {
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageSize;
    info.bmiHeader.biSizeImage = imageSize;
    HANDLE out =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written[3] = {};
    if (out == INVALID_HANDLE_VALUE ||
        !WriteFile(out, &file, sizeof file, &written[0], NULL) ||
        !WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written[1], NULL) ||
        !WriteFile(out, bits, imageSize, &written[2], NULL) || written[2] != imageSize)
      error = "cannot write " + path + " (error " + std::to_string(GetLastError()) + ")";
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(NULL, screen);
  return error;
}

}  // namespace driver
