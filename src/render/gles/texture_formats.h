// The texture format table (the player's pixel formats 0-15 onto GL ES
// formats) and PixelLayout, the reader/writer of one pixel format's rows,
// through which uploads convert pixels when the texture stores another
// layout than the image.
//
// Two rows differ from a plain reading of the layouts on purpose:
// - 5 and 6 (16-bit A1 R5 G5 B5, alpha in bit 15) have no GL type of that
//   bit order: GL's UNSIGNED_SHORT_5_5_5_1 is R5 G5 B5 A1 (alpha in bit 0).
//   They are always converted into that order, so a texel equals what the
//   software fetch reads; a set bit 15 reads as alpha 255.
// - 10 and 13 (32-bit with an unused byte) are stored as RGBA with the unused
//   byte set to 255: ES takes no RGB internal format over RGBA data, and the
//   software fetch reads them opaque.
#pragma once

#include <cstdint>
#include <memory>

#include "render/gles/gl_api.h"

namespace tq::gles {

inline constexpr GLenum kGlRgb = 0x1907;
inline constexpr GLenum kGlAlpha = 0x1906;
inline constexpr GLenum kGlBgra = 0x80E1;
inline constexpr GLenum kGlUnsignedShort4444 = 0x8033;
inline constexpr GLenum kGlUnsignedShort5551 = 0x8034;
inline constexpr GLenum kGlUnsignedShort565 = 0x8363;
inline constexpr GLenum kGlUnpackRowLength = 0x0CF2;

inline constexpr int32_t kFormatRows = 16;  // row 16 ends the table
inline constexpr int32_t kNoFormat = 16;

struct TextureFormat {
  GLenum internalFormat;
  GLenum format;
  GLenum type;
  int32_t storedAs;      // the row whose GL format the texture uses
  int32_t bitsPerPixel;  // of this row's own layout
  bool swapped;          // red and blue exchanged in the texture
  bool alwaysConvert;    // the GL bit order differs from the layout's
};

struct FormatOptions {
  bool sixteenBitStorage = false;  // 32-bit images stored as R4 G4 B4 A4
  bool bgra = false;               // BGRA textures supported
};

class FormatTable {
 public:
  explicit FormatTable(const FormatOptions& options = {});
  const TextureFormat& operator[](int32_t row) const { return rows_[row]; }
  bool isFormatSwapped(int32_t row) const { return row >= 0 && row < kFormatRows && rows_[row].swapped; }

 private:
  TextureFormat rows_[kFormatRows + 1];
};

// The default rows, before options.
const TextureFormat& defaultFormat(int32_t row);

// Rows of one pixel format: readRun gives R, G, B, A bytes per pixel,
// writeRun stores them (the indexed layouts are read only).
class PixelLayout {
 public:
  PixelLayout(uint8_t* pixels, int64_t rowBytes, int32_t width, int32_t height)
      : pixels_(pixels), rowBytes_(rowBytes), width_(width), height_(height) {}
  virtual ~PixelLayout() = default;
  virtual void readRun(int32_t x, int32_t y, uint8_t* out, int32_t count) const = 0;
  virtual void writeRun(int32_t x, int32_t y, const uint8_t* in, int32_t count) = 0;
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 protected:
  uint8_t* row(int32_t y) const { return pixels_ + rowBytes_ * y; }
  uint8_t* pixels_;
  int64_t rowBytes_;
  int32_t width_, height_;
};

// The layout of a player format (0-15); `palette` (B, G, R, A entries) for
// 0-3. `glOrder` gives the layout of the bytes GL receives for a stored row
// (differs from the player's for 5, 6, 10 and 13). Null for an unknown row.
std::unique_ptr<PixelLayout> makePixelLayout(int32_t row, uint8_t* pixels, int64_t rowBytes,
                                             int32_t width, int32_t height,
                                             const uint8_t* palette = nullptr, bool glOrder = false);

// Copies `source` onto `destination` (nearest neighbour when the sizes
// differ; indices in 64 bits).
void convertPixels(const PixelLayout& source, PixelLayout& destination);

// The largest of 8, 4, 2, 1 dividing both the address and the row bytes.
int32_t unpackAlignment(const void* data, int64_t rowBytes);

}  // namespace tq::gles
