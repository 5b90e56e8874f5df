/*
 * Turns the interleaved pixels of one macroblock row into level-shifted planes in the coder's
 * internal colour space. After init succeeds, read passes each fetched macroblock through split,
 * then calls finish once to pad and colour-transform the whole row. The fetch buffer is reused for
 * each column and the planes for each row, so a row must be used or copied before the next read.
 * subsampleChroma keeps no state and works on rows its caller supplies.
 */
#include "bitmap/jpegxr/row_input.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bitmap/jpegxr/sample_convert.h"
#include "gc/fixed/system_malloc.h"

namespace tq::jxr {

namespace {

int32_t* allocateInts(uint64_t count) {
  // The upper limit keeps the byte count from overflowing, and a zero count gives null, so init
  // fails for a width of zero macroblocks.
  if (count == 0 || count > (uint64_t(1) << 40)) return nullptr;
  return static_cast<int32_t*>(systemMallocRetry(size_t(count) * sizeof(int32_t), kSystemZero | kSystemMayFail));
}

}  // namespace

RowInput::~RowInput() {
  systemFree(buffer_);
  for (int32_t* p : planes_) systemFree(p);
  systemFree(alpha_);
}

// On false, buffers already allocated stay with the object until the destructor frees them.
bool RowInput::init(const InputSettings& settings) {
  if (settings.channels < 1 || settings.channels > 15) return false;
  settings_ = settings;
  uint64_t width = uint64_t(settings.widthMacroblocks) * 16;
  if (!(buffer_ = allocateInts(256 * uint64_t(settings.channels + 1)))) return false;
  for (int c = 0; c < settings.channels; ++c)
    if (!(planes_[c] = allocateInts(width * 16))) return false;
  if (settings.alpha && !(alpha_ = allocateInts(width * 16))) return false;
  bool known;
  sampleBias(settings.bitDepth, settings.externalColor, &known);
  // An unknown depth only warns; init still succeeds.
  if (!known) std::fprintf(stderr, "XXXX Don't know how to scale bit depth %d?\n", settings.bitDepth);
  return true;
}

void RowInput::split(uint32_t column) {
  uint32_t width = this->width();
  int stride = settings_.channels + 1;
  bool cmyk = settings_.externalColor == kOutCmyk && settings_.internalFormat == 4;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The fetched pixels are packed: three channels step by 3 values without alpha and by 4 with
      // it, although the buffer always has room for the extra one.
      const int32_t* px = buffer_ + (y * 16 + x) * (settings_.alpha ? stride : settings_.channels);
      uint32_t at = uint32_t(y) * width + column * 16 + uint32_t(x);
      for (int c = 0; c < settings_.channels; ++c) {
        // CMYK coded as YUVK shifts its fourth channel by a different bias from the first three;
        // this must stay paired with cmykToYuvk in finish.
        BiasRole role = !cmyk ? kBiasFull : c == 3 ? kBiasMinusHalf : kBiasHalf;
        planes_[c][at] = levelShift(px[c], settings_.bitDepth, settings_.externalColor, settings_.scaled, role);
      }
      if (settings_.alpha)
        alpha_[at] = levelShift(px[settings_.channels], settings_.bitDepth, settings_.externalColor, settings_.scaled);
    }
}

// Padding comes before the colour transform, so one pass over the full planes converts image and
// padding alike.
void RowInput::finish(uint32_t row) {
  uint32_t width = this->width();
  int total = settings_.channels + (settings_.alpha ? 1 : 0);
  auto planeOf = [&](int i) { return i < settings_.channels ? planes_[i] : alpha_; };
  // Padding right of the last image column repeats it; in the last
  // macroblock row, padding below the last image row repeats that row.
  uint64_t lastColumn = uint64_t(settings_.marginLeft) + settings_.width - 1;
  uint64_t lastRow = uint64_t(settings_.marginTop) + settings_.height - 1;
  for (int i = 0; i < total; ++i) {
    int32_t* p = planeOf(i);
    // Columns go first, so the row repeated below is already padded and the bottom right corner
    // takes the last pixel. With width 17 and no margin, columns 17 to 31 copy column 16.
    if (lastColumn + 1 < width)
      for (uint32_t y = 0; y < 16; ++y)
        for (uint64_t x = lastColumn + 1; x < width; ++x) p[y * width + x] = p[y * width + lastColumn];
    if (row + 1 == settings_.heightMacroblocks && lastRow / 16 == row)
      for (uint64_t y = lastRow % 16 + 1; y < 16; ++y)
        for (uint32_t x = 0; x < width; ++x) p[y * width + x] = p[(lastRow % 16) * width + x];
  }
  // Subsampled formats get full-resolution chroma here too. Alpha is never transformed.
  bool toYuv = settings_.externalColor == kOutRgb && settings_.channels >= 3 &&
               (settings_.internalFormat == 1 || settings_.internalFormat == 2 || settings_.internalFormat == 3);
  bool toYuvk = settings_.externalColor == kOutCmyk && settings_.internalFormat == 4 && settings_.channels >= 4;
  if (!toYuv && !toYuvk) return;
  for (uint32_t i = 0; i < width * 16; ++i) {
    if (toYuv) {
      rgbToYuv(planes_[0][i], planes_[1][i], planes_[2][i]);
    } else {
      int32_t c[4] = {planes_[0][i], planes_[1][i], planes_[2][i], planes_[3][i]};
      cmykToYuvk(c);
      for (int k = 0; k < 4; ++k) planes_[k][i] = c[k];
    }
  }
}

void subsampleChroma(const int32_t* rows, const int32_t* above, const int32_t* below, uint32_t width, bool vertical,
                     int32_t* out) {
  uint32_t half = width / 2;
  if (!vertical) {
    for (uint32_t y = 0; y < 16; ++y) downsampleChroma(rows + y * width, int(width), 1, out + y * half, 1);
    return;
  }
  // Horizontally first: rows -2, -1 (above), 0..15, 16 (below).
  std::vector<int32_t> h(size_t(half) * 19);
  auto hrow = [&](int y) { return h.data() + size_t(y + 2) * half; };
  for (int y = 0; y < 16; ++y) downsampleChroma(rows + y * width, int(width), 1, hrow(y), 1);
  if (above) {
    downsampleChroma(above, int(width), 1, hrow(-2), 1);
    downsampleChroma(above + width, int(width), 1, hrow(-1), 1);
  } else {  // the top edge mirrors
    // Mirrors around row 0 without repeating it, and needs rows 1 and 2 filtered already.
    std::copy(hrow(2), hrow(2) + half, hrow(-2));
    std::copy(hrow(1), hrow(1) + half, hrow(-1));
  }
  bool bottom = below == nullptr;
  if (!bottom) downsampleChroma(below, int(width), 1, hrow(16), 1);
  for (uint32_t x = 0; x < half; ++x)
    for (int y = 0; y < 16; y += 2) {
      int32_t x0 = hrow(y)[x];
      // Only y = 14 reaches row 16; at the bottom edge row 14 stands in for it, mirroring around
      // row 15.
      int32_t x2 = (y == 14 && bottom) ? x0 : hrow(y + 2)[x];
      // Weights 1, 4, 6, 4, 1 add up to 16, so adding 8 and shifting by 4 rounds and leaves
      // constant areas unchanged.
      out[(y / 2) * half + x] =
          (hrow(y - 2)[x] + 4 * hrow(y - 1)[x] + 6 * x0 + 4 * hrow(y + 1)[x] + x2 + 8) >> 4;
    }
}

}  // namespace tq::jxr
