/*
 * Paints a KTF container onto one 32-bit bitmap, and reports the size of its top level. describe()
 * decodes the container once, takes size and format from that result and plans the sheet in a
 * Sheet that the later steps only read. decodeKtfBitmap() then creates the bitmap and runs a fresh
 * KTFDecoder for each planned column. drawColumn() finds the position of each level and face, and
 * place() checks the bounds and writes the pixels.
 */
#include "gpu3d/ktf/ktf_bitmap.h"

#include <algorithm>
#include <cstring>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/decode/bitmap_decode.h"
#include "surface/image/bitmap_image.h"
#include "surface/image/premultiply.h"
#include "gpu3d/ktf/ktf_decoder.h"

namespace tq::ktf {

namespace {

// The cube cross: (column, row) of faces 0..5, in face-size cells.
constexpr int kCrossCell[6][2] = {{0, 1}, {2, 1}, {1, 2}, {1, 0}, {3, 1}, {1, 1}};

// The bitmap of the whole sheet bounds every decode.
constexpr uint64_t kMaxOutput = uint64_t(BitmapImage::kMaxBytes);

struct Sheet {
  uint32_t w = 0, h = 0;  // level 0 of one face
  int levels = 0;
  bool cube = false;
  int columns = 0;  // decoded columns (0, 1 or 3)
  // The defaults serve the single column of formats 0 and 1; describe() replaces all three for
  // formats 2 to 5.
  int targets[3] = {kDecodeFirstAvailable, kDecodeDxt, kDecodePvrtc};
  // Sheet pixels, kept in 64 bits so that the range test ending describe() sees the true sums.
  uint64_t columnWidth = 0, width = 0, height = 0;
  bool alpha = false;
};

// The decode host's spans as the decoder's.
class HostSpans final : public KtfSpanSink {
 public:
  explicit HostSpans(BitmapDecodeHost* host) : host_(host) {}
  void beginSpan(const char* name) override { host_->beginSpan(name); }
  void endSpan() override { host_->endSpan(); }
  // Null without a host, so the decoder gets no sink and host_ is not called through while null.
  KtfSpanSink* sink() { return host_ ? this : nullptr; }

 private:
  BitmapDecodeHost* host_;
};

bool describe(const uint8_t* data, size_t length, int movieVersion, Sheet& s, KtfSpanSink* spans) {
  KTFDecoder decoder(data, length, true, 0, movieVersion, kMaxOutput);
  decoder.setSpanSink(spans);
  // Even a caller who wants the size alone pays for this full decode, and damaged level data fails
  // here as well.
  if (!decoder.decode(kDecodeFirstAvailable) || !decoder.output() ||
      decoder.outputSize() < kKtfHeaderSize)
    return false;
  const uint8_t* h = decoder.output();
  s.h = outputHeaderWord(h, 1);
  s.w = outputHeaderWord(h, 2);
  s.levels = decoder.levelCount();
  s.cube = decoder.cube();
  const int format = decoder.format();
  if (format == 0 || format == 1) {
    s.columns = 1;
  } else if (format >= 2 && format <= 5) {
    s.columns = 3;
    s.targets[0] = kDecodeDxt, s.targets[1] = kDecodePvrtc, s.targets[2] = kDecodeEtc1;
  }
  // Only formats that get a column matter here; others carrying alpha, such as 6 or 13, draw
  // nothing and leave this false.
  s.alpha = format == 1 || format == 4 || format == 5;
  s.columnWidth = uint64_t(s.w) * (s.cube ? 4 : 1);
  s.width = s.columnWidth * uint64_t(format >= 2 && format <= 5 ? 3 : 1);
  // Half a level more in height makes room for level 1. A 16 x 8 texture of format 2 gives 3
  // columns of 16, so 48 x 12; a 16 x 16 cube gives columns 64 wide and a height of 48 + 24 = 72.
  s.height = s.cube ? 3 * uint64_t(s.h) + 3 * uint64_t(s.h / 2) : uint64_t(s.h) + s.h / 2;
  // The upper limits let decodeKtfBitmap() cast both sizes to int32_t.
  return s.width > 0 && s.height > 0 && s.width <= 0x7FFFFFFF && s.height <= 0x7FFFFFFF;
}

// Copies one level of one face (lw x lh BGRA words) to (x, y) of the sheet.
bool place(const uint8_t* level, uint64_t lw, uint64_t lh, uint64_t x, uint64_t y,
           const Sheet& s, uint8_t* pixels, int32_t rowBytes) {
  // Tested against the whole sheet before the first write, so a level that does not fit leaves no
  // partial rows.
  if (x + lw > s.width || y + lh > s.height) return false;
  for (uint64_t row = 0; row < lh; ++row) {
    auto* out = reinterpret_cast<uint32_t*>(pixels + (y + row) * uint64_t(rowBytes)) + x;
    const uint8_t* in = level + row * lw * 4;
    for (uint64_t i = 0; i < lw; ++i) {
      uint32_t c;
      std::memcpy(&c, in + i * 4, 4);
      // Without alpha the top byte is forced to 0xFF whatever the decoder left there. With alpha,
      // the opaque colour and the original alpha byte go to the multiply separately.
      out[i] = s.alpha ? multiplyColorChannels(c | 0xFF000000u, c >> 24) : c | 0xFF000000u;
    }
  }
  return true;
}

// Every level of every face of one column's decode.
bool drawColumn(const KTFDecoder& d, const Sheet& s, uint64_t left, uint8_t* pixels,
                int32_t rowBytes) {
  uint64_t rowX = left;  // where the next small level (or cross) goes
  for (int level = 0; level < d.levelCount(); ++level) {
    const uint64_t lw = std::max<uint32_t>(1, s.w >> level), lh = std::max<uint32_t>(1, s.h >> level);
    uint64_t x = left, y = 0;
    // For a 16 x 8 texture in the first column, level 1 lands at (0, 8), level 2 at (8, 8), level
    // 3 at (12, 8) and level 4 at (14, 8).
    if (level > 0) x = rowX, y = s.cube ? 3 * uint64_t(s.h) : s.h;
    // Advanced before the absent test, so a missing level leaves a gap and the later ones keep
    // their places.
    if (level > 0) rowX += s.cube ? 4 * lw : lw;
    if (d.levelAbsent(level)) continue;
    for (int face = 0; face < (s.cube ? 6 : 1); ++face) {
      const uint8_t* data = d.levelData(level, face);
      // Four bytes per pixel must be there, since place() reads that many without knowing the size
      // of the data.
      if (!data || d.levelSize(level) < lw * lh * 4) return false;
      // On a 16 x 16 level, face 4 with cell (3, 1) goes 48 right and 16 down from the corner of
      // the cross.
      const uint64_t fx = s.cube ? x + uint64_t(kCrossCell[face][0]) * lw : x;
      const uint64_t fy = s.cube ? y + uint64_t(kCrossCell[face][1]) * lh : y;
      if (!place(data, lw, lh, fx, fy, s, pixels, rowBytes)) return false;
    }
  }
  return true;
}

}  // namespace

bool decodeKtfBitmap(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host,
                     bool headerOnly, BitmapDecodeHost* spanHost) {
  // Without a host the movie version is 0, which makes the decoder refuse containers with the 0xFF
  // version marker.
  const int movieVersion = host ? host->getRootMovieVersion() : 0;
  HostSpans spans(spanHost);
  Sheet s;
  if (!describe(data, length, movieVersion, s, spans.sink())) return false;
  const int32_t width = int32_t(s.width), height = int32_t(s.height);
  if (host && !host->isBitmapSizeValid(width, height)) return false;
  if (headerOnly) {
    // Storage of zero rows: the size and row bytes only.
    image->create(BitmapImage::kArgb32, width, height, nullptr, false, false, width, 0);
    image->setFormat(BitmapImage::kArgb32);
    image->setHasAlpha(s.alpha);
    return true;
  }
  if (!image->create(BitmapImage::kArgb32, width, height, nullptr, false, false) || !image->bits())
    return false;
  image->setHasAlpha(s.alpha);
  image->lockBits(true);
  uint8_t* pixels = image->activeBits();
  const int32_t rowBytes = image->rowBytes();
  bool ok = pixels != nullptr;
  // With no columns the loop does not run, and the empty sheet counts as a success.
  for (int c = 0; ok && c < s.columns; ++c) {
    // An encoding the container does not hold decodes to absent levels:
    // its column stays empty.
    KTFDecoder column(data, length, true, 0, movieVersion, kMaxOutput);
    column.setSpanSink(spans.sink());
    ok = column.decode(s.targets[c]) && column.output() &&
         drawColumn(column, s, uint64_t(c) * s.columnWidth, pixels, rowBytes);
  }
  // Reached after a failed column too, so the lock taken above is released either way.
  image->unlockBits();
  return ok;
}

bool readTextureSize(const uint8_t* data, size_t length, int32_t movieVersion, int32_t* width, int32_t* height) {
  Sheet s;
  // The outputs are written only on success.
  if (!describe(data, length, movieVersion, s, nullptr) || s.w == 0 || s.h == 0 || s.w > 0x7FFFFFFF || s.h > 0x7FFFFFFF)
    return false;
  *width = int32_t(s.w);
  *height = int32_t(s.h);
  return true;
}

void installKtfBitmapDecoder() {
  setKtfImageDecoder(&decodeKtfBitmap);
  setKtfSizeReader(&readTextureSize);
}

}  // namespace tq::ktf
