/*
 * Turns one reconstructed macroblock row into pixel buffers for the callback, one 16 x 16 block at
 * a time. init decides whether chroma needs upsampling and obtains the working buffers, so it must
 * succeed before a row is converted. For each row, prepare fills chroma_ across the full width;
 * convertMacroblock then gathers one block from chroma_ and the caller's planes into mb_, and the
 * shared conversion writes it to out_. Because out_ is reused for each block, its values last only
 * until the next one.
 */
#include "bitmap/jpegxr/row_output.h"

#include "gc/fixed/system_malloc.h"

namespace tq::jxr {

namespace {

int32_t* allocateInts(uint64_t count) {
  // The limit keeps the byte count at or below 2^42, so the multiplication below cannot wrap in a
  // 64-bit size_t.
  if (count > (uint64_t(1) << 40)) return nullptr;
  return static_cast<int32_t*>(systemMallocRetry(size_t(count) * sizeof(int32_t), kSystemZero | kSystemMayFail));
}

}  // namespace

RowOutput::~RowOutput() {
  systemFree(chroma_[0]);
  systemFree(chroma_[1]);
  systemFree(column_);
  systemFree(mb_);
  systemFree(out_);
}

bool RowOutput::init(const OutputSettings& settings, uint32_t widthMacroblocks, int centringX, int centringY) {
  settings_ = settings;
  widthMb_ = widthMacroblocks;
  centringX_ = centringX;
  centringY_ = centringY;
  bool subsampled = settings.internalFormat == 1 || settings.internalFormat == 2;
  bool planar = settings.outputColor == kOutYuv420 || settings.outputColor == kOutYuv422 ||
                settings.outputColor == kOutYuv444 || settings.outputColor == kOutCmykDirect;
  // With planar output or fewer than three channels, prepare returns at once and chroma_ stays
  // null.
  upsample_ = subsampled && !planar && settings.channels >= 3;
  uint64_t width = uint64_t(widthMacroblocks) * 16;
  if (upsample_) {
    for (int32_t*& c : chroma_)
      if (!(c = allocateInts(width * 16))) return false;
    if (!(column_ = allocateInts(width * 16))) return false;
  }
  mb_ = allocateInts(16 * 256);
  // For three channels this is 1024 + 1024 values. The second term leaves room for RGBE's four
  // values a pixel whatever the channel count is.
  out_ = allocateInts(256 * uint64_t(settings.channels + 1) + 256 * 4);
  return mb_ && out_;
}

void RowOutput::prepare(const RowSamples& row) {
  if (!upsample_) return;
  uint32_t width = widthMb_ * 16, half = width / 2;
  bool v420 = settings_.internalFormat == 1;
  for (int k = 0; k < 2; ++k) {
    const int32_t* in = row.planes[k + 1];
    // Vertically (4:2:0): 8 chroma rows to 16, with the neighbouring
    // macroblock rows' chroma (or the edge row) around them.
    const int32_t* rows = in;
    if (v420) {
      const int32_t* above = row.chromaAbove[k] ? row.chromaAbove[k] : in;
      const int32_t* below = row.chromaBelow[k] ? row.chromaBelow[k] : in + 7 * half;
      for (uint32_t x = 0; x < half; ++x) {
        for (int y = 0; y < 8; ++y) {
          int32_t a = y > 0 ? in[(y - 1) * half + x] : above[x];
          int32_t b = in[y * half + x];
          int32_t c = y < 7 ? in[(y + 1) * half + x] : below[x];
          int32_t three[3] = {a, b, c};
          int32_t pair[6];
          upsampleChroma(three, 3, 1, centringY_, pair, 1);
          // The middle sample's outputs, with its true neighbours.
          column_[(2 * y) * half + x] = pair[2];
          column_[(2 * y + 1) * half + x] = pair[3];
        }
      }
      rows = column_;
    }
    // Horizontally: each of the 16 rows across the whole image width.
    for (int y = 0; y < 16; ++y) upsampleChroma(rows + y * half, int(half), 1, centringX_, chroma_[k] + y * width, 1);
  }
}

void RowOutput::convertMacroblock(const RowSamples& row, uint32_t column) {
  uint32_t width = widthMb_ * 16;
  int32_t* planes[16];
  // mb_ holds 16 planes of 256 samples, so further channels are left out, here and in the settings
  // passed on.
  int channels = settings_.channels > 16 ? 16 : settings_.channels;
  bool subsampledPlanar = !upsample_ && (settings_.internalFormat == 1 || settings_.internalFormat == 2);
  for (int c = 0; c < channels; ++c) {
    // The block is copied because the colour transform works in place, while the caller's planes
    // are const.
    planes[c] = mb_ + c * 256;
    if (c > 0 && c < 3 && upsample_) {
      const int32_t* src = chroma_[c - 1] + column * 16;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) planes[c][y * 16 + x] = src[y * width + x];
    } else if (c > 0 && c < 3 && subsampledPlanar) {
      int rowsHere = settings_.internalFormat == 1 ? 8 : 16;
      const int32_t* src = row.planes[c] + column * 8;
      // Packed with a stride of 8: 64 samples for 4:2:0 or 128 for 4:2:2, at the front of the
      // 256-entry plane.
      for (int y = 0; y < rowsHere; ++y)
        for (int x = 0; x < 8; ++x) planes[c][y * 8 + x] = src[y * (width / 2) + x];
    } else {
      const int32_t* src = row.planes[c] + column * 16;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) planes[c][y * 16 + x] = src[y * width + x];
    }
  }
  int32_t alpha[256];
  if (row.alpha) {
    const int32_t* src = row.alpha + column * 16;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) alpha[y * 16 + x] = src[y * width + x];
  }
  OutputSettings s = settings_;
  s.channels = channels;
  // The row's pointer decides whether alpha is present, not the flag given to init.
  s.alpha = row.alpha != nullptr;
  jxr::convertMacroblock(s, planes, row.alpha ? alpha : nullptr, out_);
}

}  // namespace tq::jxr
