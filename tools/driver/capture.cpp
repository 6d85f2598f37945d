// Screenshots: the screen under a window, written as PNG with stored (uncompressed)
// deflate blocks, so no image library is needed on either side.
#include <cstdio>

#include "tools/driver/driver.h"

namespace sk::driver {

namespace {

struct DcTraits {
  using Type = HDC;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::DeleteDC(h); }
};
struct GdiTraits {
  using Type = HGDIOBJ;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::DeleteObject(h); }
};

uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0) {
  static uint32_t table[256];
  static bool bReady = false;
  if (!bReady) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    bReady = true;
  }
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i)
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, Crc32(out.data() + start, out.size() - start));
}

} // namespace

uint32_t CImage::Pixel(int x, int y) const {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return (uint32_t{rgb[at]} << 16) | (uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
}

int CImage::CountColour(const RECT& area, COLORREF colour) const {
  const uint32_t wanted = (uint32_t{GetRValue(colour)} << 16) | (uint32_t{GetGValue(colour)} << 8) | GetBValue(colour);
  int count = 0;
  for (int y = area.top < 0 ? 0 : area.top; y < area.bottom && y < height; ++y)
    for (int x = area.left < 0 ? 0 : area.left; x < area.right && x < width; ++x)
      if (Pixel(x, y) == wanted)
        ++count;
  return count;
}

bool Capture(HWND hWnd, CImage& image) {
  RECT rect{};
  if (!::GetWindowRect(hWnd, &rect))
    return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0)
    return false;
  HDC hScreen = ::GetDC(nullptr);
  if (!hScreen)
    return false;
  pf::ScopedResource<DcTraits> memory(::CreateCompatibleDC(hScreen));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pBits = nullptr;
  pf::ScopedResource<GdiTraits> bitmap(::CreateDIBSection(hScreen, &info, DIB_RGB_COLORS, &pBits, nullptr, 0));
  bool bDone = false;
  if (memory && bitmap && pBits) {
    HGDIOBJ hOld = ::SelectObject(memory.get(), bitmap.get());
    bDone = ::BitBlt(memory.get(), 0, 0, width, height, hScreen, rect.left, rect.top, SRCCOPY) != FALSE;
    ::GdiFlush();
    ::SelectObject(memory.get(), hOld);
  }
  ::ReleaseDC(nullptr, hScreen);
  if (!bDone)
    return false;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const auto* pixels = static_cast<const uint8_t*>(pBits);
  for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
    image.rgb[i * 3] = pixels[i * 4 + 2];
    image.rgb[i * 3 + 1] = pixels[i * 4 + 1];
    image.rgb[i * 3 + 2] = pixels[i * 4];
  }
  return true;
}

bool SavePng(const CImage& image, const std::wstring& path) {
  std::vector<uint8_t> raw;
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  raw.reserve((stride + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0); // filter: none
    raw.insert(raw.end(), image.rgb.begin() + y * stride, image.rgb.begin() + (y + 1) * stride);
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size() || raw.empty();) {
    const std::size_t n = raw.size() - at > 65535 ? 65535 : raw.size() - at;
    zlib.push_back(at + n == raw.size() ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(n));
    zlib.push_back(static_cast<uint8_t>(n >> 8));
    zlib.push_back(static_cast<uint8_t>(~n));
    zlib.push_back(static_cast<uint8_t>(~n >> 8));
    zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
    if (raw.empty())
      break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(zlib, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe32(header, static_cast<uint32_t>(image.width));
  PutBe32(header, static_cast<uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});

  std::FILE* file = ::_wfopen(path.c_str(), L"wb");
  if (!file)
    return false;
  const bool bWritten = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && bWritten;
}

} // namespace sk::driver
