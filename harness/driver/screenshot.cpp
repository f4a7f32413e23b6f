#include "screenshot.h"

#include <windows.h>
#include <zlib.h>

#include <vector>

namespace driver {

namespace {

void Put32(std::vector<unsigned char>& out, uLong value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((unsigned char)(value >> shift));
}

// Appends a PNG chunk: its length, type, data and the CRC of type and data.
void Chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, size_t size) {
  Put32(out, (uLong)size);
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  Put32(out, crc32(0, out.data() + start, (uInt)(size + 4)));
}

}  // namespace

std::string SaveScreen(const std::string& path, const RECT* area) {
  RECT screenRect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT part = screenRect;
  if (area && !IntersectRect(&part, area, &screenRect)) return "the window is off the screen";
  const int width = part.right - part.left, height = part.bottom - part.top;
  if (width <= 0 || height <= 0) return "the screen has no size";

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows from the top down, as PNG files hold them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const DWORD stride = (width * 3 + 3) & ~3u;

  HDC screen = GetDC(NULL);
  if (!screen) return "cannot reach the screen";
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  bool copied = false;
  if (memory && bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, width, height, screen, part.left, part.top, SRCCOPY | CAPTUREBLT) != FALSE;
    GdiFlush();
    SelectObject(memory, old);
  }
  std::string error;
  if (!copied) {
    error = "cannot copy the screen";
  } else {
    // Each row: filter type 0, then red, green and blue of each pixel (the DIB
    // holds blue, green, red).
    std::vector<unsigned char> rows((size_t)(width * 3 + 1) * height);
    unsigned char* to = rows.data();
    for (int y = 0; y < height; y++) {
      const unsigned char* from = (const unsigned char*)bits + (size_t)y * stride;
      *to++ = 0;
      for (int x = 0; x < width; x++, from += 3) {
        *to++ = from[2];
        *to++ = from[1];
        *to++ = from[0];
      }
    }
    // The fastest level: a screen is mostly runs of one colour, and a run of a
    // test takes many pictures.
    uLongf packedSize = compressBound((uLong)rows.size());
    std::vector<unsigned char> packed(packedSize);
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    Put32(header, (uLong)width);
    Put32(header, (uLong)height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, no interlace
    if (compress2(packed.data(), &packedSize, rows.data(), (uLong)rows.size(), 1) != Z_OK) {
      error = "cannot compress the picture";
    } else {
      Chunk(png, "IHDR", header.data(), header.size());
      Chunk(png, "IDAT", packed.data(), packedSize);
      Chunk(png, "IEND", nullptr, 0);
      HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
      DWORD written = 0;
      if (out == INVALID_HANDLE_VALUE || !WriteFile(out, png.data(), (DWORD)png.size(), &written, NULL) ||
          written != png.size())
        error = "cannot write " + path + " (error " + std::to_string(GetLastError()) + ")";
      if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    }
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(NULL, screen);
  return error;
}

}  // namespace driver
