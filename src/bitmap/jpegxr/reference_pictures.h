// Test support: the reference decoder's output of the committed JPEG XR
// fixtures (testdata/expected) as premultiplied ARGB words, for tests that
// compare decoded images or captured frames with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tq::testing {

struct ReferencePicture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> argb;  // premultiplied 0xAARRGGBB, row by row
  bool translucent = false;    // some pixel's alpha is below 255
};

// Binary PNM (P5 grey, P6 RGB) or a 32-bit bottom-up BMP (BGRA, straight
// alpha, premultiplied here with rounding). An unreadable file gives a
// picture of width 0.
inline ReferencePicture readReferencePicture(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), {}};
  ReferencePicture p;
  auto premultiply = [](uint32_t c, uint32_t a) {
    uint32_t out = a << 24;
    for (int s = 0; s < 24; s += 8) {
      const uint32_t t = ((c >> s) & 0xFF) * a + 128;
      out |= ((t + (t >> 8)) >> 8) << s;
    }
    return out;
  };
  if (b.size() > 54 && b[0] == 'B' && b[1] == 'M') {
    auto u32 = [&b](size_t at) { return uint32_t(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; };
    const uint32_t offset = u32(10);
    p.width = int32_t(u32(18));
    p.height = int32_t(u32(22));
    if (offset + uint64_t(p.width) * uint64_t(p.height) * 4 > b.size()) return ReferencePicture();
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width; ++x) {
        const uint8_t* s = &b[offset + (size_t(p.height - 1 - y) * size_t(p.width) + size_t(x)) * 4];
        p.translucent |= s[3] != 255;
        p.argb.push_back(premultiply(uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0], s[3]));
      }
    return p;
  }
  char kind = 0;
  unsigned w = 0, h = 0, maxval = 0;
  int consumed = 0;
  b.push_back(0);
  if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P%c %u %u %u%n", &kind, &w, &h, &maxval, &consumed) != 4)
    return p;
  const int channels = kind == '6' ? 3 : 1;
  if (size_t(consumed) + 1 + size_t(w) * h * size_t(channels) > b.size()) return p;
  p.width = int32_t(w);
  p.height = int32_t(h);
  const uint8_t* s = b.data() + consumed + 1;
  for (size_t i = 0; i < size_t(w) * h; ++i, s += channels) {
    const uint32_t r = s[0], g = channels == 3 ? s[1] : s[0], bl = channels == 3 ? s[2] : s[0];
    p.argb.push_back(0xFF000000u | r << 16 | g << 8 | bl);
  }
  return p;
}

}  // namespace tq::testing
