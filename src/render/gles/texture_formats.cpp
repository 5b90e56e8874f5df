/*
 * Maps the player's pixel formats to GL storage and moves pixels between layouts through one
 * common form, runs of R, G, B, A bytes. FormatTable copies the fixed rows and lets the options
 * redirect or relabel them. makePixelLayout lays a reader/writer over the caller's memory, and
 * convertPixels pulls runs from one layout and pushes them into another, so no pair of formats
 * needs its own converter. The layouts own nothing and check no bounds: pixels and palette must
 * outlive them, and a run must lie inside its row.
 */
#include "render/gles/texture_formats.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/gles/pixel_rows.h"

namespace tq::gles {
namespace {

constexpr GLenum kRgba = kGlRgba, kByte = kGlUnsignedByte;

// Rows 10 and 13 keep RGBA (not RGB) as the internal format: see the header.
const TextureFormat kDefaultRows[kFormatRows + 1] = {
    {kRgba, 0, 0, 11, 1, true, false},
    {kRgba, 0, 0, 11, 2, true, false},
    {kRgba, 0, 0, 11, 4, true, false},
    {kRgba, 0, 0, 11, 8, true, false},
    {kRgba, kRgba, kGlUnsignedShort4444, 4, 16, false, false},
    {kRgba, kRgba, kGlUnsignedShort5551, 5, 16, false, true},
    {kRgba, kRgba, kGlUnsignedShort5551, 6, 16, false, true},
    {kGlRgb, kGlRgb, kGlUnsignedShort565, 8, 16, false, false},
    {kGlRgb, kGlRgb, kGlUnsignedShort565, 8, 16, false, false},
    {kGlRgb, kGlRgb, kByte, 9, 24, false, false},
    {kRgba, kRgba, kByte, 10, 32, true, true},
    {kRgba, kRgba, kByte, 11, 32, true, false},
    {kRgba, kRgba, kByte, 12, 32, true, false},
    {kRgba, kRgba, kByte, 13, 32, false, true},
    {kGlAlpha, kGlAlpha, kByte, 14, 8, false, false},
    {kRgba, kRgba, kByte, 15, 32, false, false},
    {0, 0, 0, 16, 0, false, false},
};

// Copied bytewise because a row may start at an odd address; the value is in the machine's own
// byte order.
inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
// Bit replication: within 1/255 of what GL makes of the same field.
inline uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
// The top bits fill the low ones so that full scale stays full: 63 gives 252 | 3 = 255, and 0
// stays 0.
inline uint8_t expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Palette indices of 1, 2, 4 or 8 bits, packed with the leftmost pixel in the highest bits of each
// byte. The palette must hold an entry for every index the bit width can express, as the index is
// not checked against its size.
class IndexedLayout final : public PixelLayout {
 public:
  IndexedLayout(int32_t bits, const uint8_t* palette, uint8_t* p, int64_t rb, int32_t w, int32_t h)
      : PixelLayout(p, rb, w, h), bits_(bits), palette_(palette) {}
  void readRun(int32_t x, int32_t y, uint8_t* out, int32_t count) const override {
    const uint8_t* r = row(y);
    const int32_t perByte = 8 / bits_;
    const uint32_t mask = (1u << bits_) - 1;
    for (int32_t k = 0; k < count; ++k, out += 4) {
      const int32_t px = x + k;
      // With 2 bits there are 4 pixels a byte, so pixel 5 lies in byte 1 at shift 2 * (3 - 1) = 4.
      // With 8 bits the shift is 0.
      const int32_t shift = bits_ * (perByte - 1 - px % perByte);
      const uint32_t index = (r[px / perByte] >> shift) & mask;
      // Without a palette each pixel reads as transparent black.
      if (!palette_) {
        std::memset(out, 0, 4);
        continue;
      }
      // Entries are stored B, G, R, A, so red and blue change places on the way out.
      const uint8_t* e = palette_ + index * 4;
      out[0] = e[2];
      out[1] = e[1];
      out[2] = e[0];
      out[3] = e[3];
    }
  }
  // Does nothing, so a conversion onto an indexed layout leaves its bytes as they were.
  void writeRun(int32_t, int32_t, const uint8_t*, int32_t) override {}

 private:
  int32_t bits_;
  const uint8_t* palette_;
};

class Rgba4444Layout final : public PixelLayout {
 public:
  using PixelLayout::PixelLayout;
  void readRun(int32_t x, int32_t y, uint8_t* out, int32_t count) const override {
    const uint8_t* r = row(y) + x * 2;
    for (int32_t k = 0; k < count; ++k, out += 4) {
      const uint16_t v = load16(r + k * 2);
      // Times 17 repeats the four bits in both halves of the byte: 15 becomes 255, 8 becomes 136.
      out[0] = static_cast<uint8_t>((v >> 12) * 17);
      out[1] = static_cast<uint8_t>(((v >> 8) & 15) * 17);
      out[2] = static_cast<uint8_t>(((v >> 4) & 15) * 17);
      out[3] = static_cast<uint8_t>((v & 15) * 17);
    }
  }
  void writeRun(int32_t x, int32_t y, const uint8_t* in, int32_t count) override {
    uint8_t* r = row(y) + x * 2;
    for (int32_t k = 0; k < count; ++k, in += 4) {
      // Dithering works in place, so the pixel is copied first and the caller's run stays
      // untouched. It comes before the cut to four bits, which would otherwise have dropped what
      // it spreads, and gets the pixel's own x and y, so splitting a row into runs does not shift
      // the position it sees.
      uint32_t p;
      std::memcpy(&p, in, 4);
      ditherRow(&p, x + k, y, 1);
      uint8_t c[4];
      std::memcpy(c, &p, 4);
      store16(r + k * 2, static_cast<uint16_t>(((c[0] >> 4) << 12) | ((c[1] >> 4) << 8) |
                                               ((c[2] >> 4) << 4) | (c[3] >> 4)));
    }
  }
};

// 16-bit with 5-bit colour fields: the player's A1/x1 R5 G5 B5 (alpha bit 15,
// or none) or GL's R5 G5 B5 A1.
class Rgb555Layout final : public PixelLayout {
 public:
  enum Kind { kA1First, kX1First, kGlA1Last };
  Rgb555Layout(Kind kind, uint8_t* p, int64_t rb, int32_t w, int32_t h) : PixelLayout(p, rb, w, h), kind_(kind) {}
  void readRun(int32_t x, int32_t y, uint8_t* out, int32_t count) const override {
    const uint8_t* r = row(y) + x * 2;
    for (int32_t k = 0; k < count; ++k, out += 4) {
      const uint32_t v = load16(r + k * 2);
      // GL's order has alpha in bit 0, which moves each colour field up by one: red starts at bit
      // 11 instead of 10.
      const uint32_t base = kind_ == kGlA1Last ? 1 : 0;
      out[0] = expand5((v >> (10 + base)) & 31);
      out[1] = expand5((v >> (5 + base)) & 31);
      out[2] = expand5((v >> base) & 31);
      out[3] = kind_ == kX1First ? 255 : (kind_ == kA1First ? ((v & 0x8000) ? 255 : 0) : ((v & 1) ? 255 : 0));
    }
  }
  void writeRun(int32_t x, int32_t y, const uint8_t* in, int32_t count) override {
    uint8_t* r = row(y) + x * 2;
    for (int32_t k = 0; k < count; ++k, in += 4) {
      // Packs the colours as for alpha first; GL's order then shifts them up to free bit 0. Alpha
      // is cut at half, so 128 sets the bit and 127 clears it. Opaque red gives 0xFC00 with alpha
      // first and 0xF801 in GL's order. Without alpha, bit 15 is written as 0.
      uint32_t v = (static_cast<uint32_t>(in[0] >> 3) << 10) | (static_cast<uint32_t>(in[1] >> 3) << 5) |
                   (in[2] >> 3);
      if (kind_ == kGlA1Last)
        v = (v << 1) | (in[3] >> 7);
      else if (kind_ == kA1First)
        v |= static_cast<uint32_t>(in[3] >> 7) << 15;
      store16(r + k * 2, static_cast<uint16_t>(v));
    }
  }

 private:
  Kind kind_;
};

class Rgb565Layout final : public PixelLayout {
 public:
  using PixelLayout::PixelLayout;
  void readRun(int32_t x, int32_t y, uint8_t* out, int32_t count) const override {
    const uint8_t* r = row(y) + x * 2;
    for (int32_t k = 0; k < count; ++k, out += 4) {
      const uint32_t v = load16(r + k * 2);
      out[0] = expand5(v >> 11);
      out[1] = expand6((v >> 5) & 63);
      out[2] = expand5(v & 31);
      out[3] = 255;
    }
  }
  void writeRun(int32_t x, int32_t y, const uint8_t* in, int32_t count) override {
    uint8_t* r = row(y) + x * 2;
    // Plain truncation, without dithering. It undoes the bit replication of readRun exactly, so a
    // value read and written back is unchanged.
    for (int32_t k = 0; k < count; ++k, in += 4)
      store16(r + k * 2, static_cast<uint16_t>(((in[0] >> 3) << 11) | ((in[1] >> 2) << 5) | (in[2] >> 3)));
  }
};

// Byte layouts: `order` gives the byte of R, G, B and A (A < 0: none, read
// 255; `opaqueWrite` stores 255 there instead of leaving it).
class ByteLayout final : public PixelLayout {
 public:
  ByteLayout(int32_t size, int32_t r, int32_t g, int32_t b, int32_t a, bool opaqueWrite, uint8_t* p,
             int64_t rb, int32_t w, int32_t h)
      : PixelLayout(p, rb, w, h), size_(size), order_{r, g, b, a}, opaqueWrite_(opaqueWrite) {}
  void readRun(int32_t x, int32_t y, uint8_t* out, int32_t count) const override {
    const uint8_t* s = row(y) + int64_t(x) * size_;
    for (int32_t k = 0; k < count; ++k, out += 4, s += size_) {
      for (int c = 0; c < 3; ++c) out[c] = s[order_[c]];
      out[3] = order_[3] < 0 ? 255 : s[order_[3]];
    }
  }
  void writeRun(int32_t x, int32_t y, const uint8_t* in, int32_t count) override {
    uint8_t* d = row(y) + int64_t(x) * size_;
    for (int32_t k = 0; k < count; ++k, in += 4, d += size_) {
      for (int c = 0; c < 3; ++c) d[order_[c]] = in[c];
      // A layout without alpha that does not write opaque leaves its fourth byte, if it has one,
      // as it was. opaqueWrite needs a valid alpha position, since it is used as an index below.
      if (order_[3] >= 0 && !opaqueWrite_) d[order_[3]] = in[3];
      if (opaqueWrite_) d[order_[3]] = 255;
    }
  }

 private:
  int32_t size_;
  int32_t order_[4];
  bool opaqueWrite_;
};

// One byte a pixel, read into all four channels. Writing takes the first channel, which restores
// the byte for runs read through this same layout.
class AlphaLayout final : public PixelLayout {
 public:
  using PixelLayout::PixelLayout;
  void readRun(int32_t x, int32_t y, uint8_t* out, int32_t count) const override {
    const uint8_t* s = row(y) + x;
    for (int32_t k = 0; k < count; ++k, out += 4) std::memset(out, s[k], 4);
  }
  void writeRun(int32_t x, int32_t y, const uint8_t* in, int32_t count) override {
    uint8_t* d = row(y) + x;
    for (int32_t k = 0; k < count; ++k) d[k] = in[k * 4];
  }
};

}  // namespace

FormatTable::FormatTable(const FormatOptions& options) {
  std::copy(std::begin(kDefaultRows), std::end(kDefaultRows), rows_);
  // Indexed rows and rows 11 and 12 move to the 4444 row. Rows 10, 13 and 15 keep their own
  // storage.
  if (options.sixteenBitStorage)
    for (int32_t r : {0, 1, 2, 3, 11, 12}) rows_[r].storedAs = 4;
  // Of the default rows only 11 and 12 pass this test: BGRA matches their byte order, so the swap
  // is no longer needed. Row 10 is held back by alwaysConvert, and the indexed rows by having no
  // GL format of their own.
  if (options.bgra)
    for (auto& row : rows_)
      if (row.type == kByte && row.swapped && row.internalFormat == kRgba && row.format == kRgba &&
          !row.alwaysConvert) {
        row.internalFormat = row.format = kGlBgra;
        row.swapped = false;
      }
  // A redirected row takes the swap of the row that really stores it, so this must follow both
  // options. With BGRA alone, rows 0-3 take false from row 11. One step is enough, because no
  // target is itself redirected elsewhere.
  for (int32_t r = 0; r < kFormatRows; ++r)
    if (rows_[r].storedAs != r) rows_[r].swapped = rows_[rows_[r].storedAs].swapped;
}

// A negative row gives row 0, one past the end gives the closing row.
const TextureFormat& defaultFormat(int32_t row) { return kDefaultRows[std::clamp(row, 0, kFormatRows)]; }

std::unique_ptr<PixelLayout> makePixelLayout(int32_t row, uint8_t* p, int64_t rb, int32_t w, int32_t h,
                                             const uint8_t* palette, bool glOrder) {
  switch (row) {
    case 0: case 1: case 2: case 3:
      // Rows 0 to 3 have 1, 2, 4 and 8 bits an index.
      return std::make_unique<IndexedLayout>(1 << row, palette, p, rb, w, h);
    case 4: return std::make_unique<Rgba4444Layout>(p, rb, w, h);
    case 5: case 6:
      return std::make_unique<Rgb555Layout>(glOrder ? Rgb555Layout::kGlA1Last : Rgb555Layout::kA1First, p, rb, w, h);
    // glOrder changes nothing here: the table stores this row as row 8, whose layout describes the
    // bytes for GL.
    case 7: return std::make_unique<Rgb555Layout>(Rgb555Layout::kX1First, p, rb, w, h);
    case 8: return std::make_unique<Rgb565Layout>(p, rb, w, h);
    case 9: return std::make_unique<ByteLayout>(3, 0, 1, 2, -1, false, p, rb, w, h);
    // Bytes lie B, G, R and one unused. In the player's order that byte reads as 255 and is left
    // alone on writing; in GL's order it is real alpha and is written as 255.
    case 10: return std::make_unique<ByteLayout>(4, 2, 1, 0, glOrder ? 3 : -1, glOrder, p, rb, w, h);
    case 11: case 12: return std::make_unique<ByteLayout>(4, 2, 1, 0, 3, false, p, rb, w, h);
    case 13: return std::make_unique<ByteLayout>(4, 0, 1, 2, glOrder ? 3 : -1, glOrder, p, rb, w, h);
    case 14: return std::make_unique<AlphaLayout>(p, rb, w, h);
    case 15: return std::make_unique<ByteLayout>(4, 0, 1, 2, 3, false, p, rb, w, h);
    default: return nullptr;
  }
}

void convertPixels(const PixelLayout& source, PixelLayout& destination) {
  const int64_t sw = source.width(), sh = source.height();
  const int64_t dw = destination.width(), dh = destination.height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  constexpr int32_t kRun = 256;
  uint8_t run[kRun * 4];
  std::vector<uint8_t> srcRow;
  if (sw != dw) srcRow.resize(static_cast<size_t>(sw) * 4);
  for (int64_t i = 0; i < dh; ++i) {
    // The division rounds down, so the source row stays below sh: 4 rows onto 2 read rows 0 and 2,
    // and 2 onto 4 read 0, 0, 1, 1.
    const int32_t sy = static_cast<int32_t>((i * sh) / dh), dy = static_cast<int32_t>(i);
    // Equal widths need no column mapping, even if the heights differ, so pixels go in runs
    // through the small stack buffer.
    if (sw == dw) {
      for (int64_t x = 0; x < sw; x += kRun) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(kRun, sw - x));
        source.readRun(static_cast<int32_t>(x), sy, run, n);
        destination.writeRun(static_cast<int32_t>(x), dy, run, n);
      }
      continue;
    }
    // Differing widths read the whole source row once, then pick a pixel for each destination
    // column.
    source.readRun(0, sy, srcRow.data(), static_cast<int32_t>(sw));
    for (int64_t j = 0; j < dw; ++j)
      destination.writeRun(static_cast<int32_t>(j), dy, &srcRow[static_cast<size_t>((j * sw) / dw) * 4], 1);
  }
}

int32_t unpackAlignment(const void* data, int64_t rowBytes) {
  const auto address = reinterpret_cast<uintptr_t>(data);
  // Tried from the largest down, so the first match wins: rows of 12 bytes at an address divisible
  // by 8 give 4.
  for (int32_t a : {8, 4, 2})
    if (address % a == 0 && rowBytes % a == 0) return a;
  return 1;
}

}  // namespace tq::gles
