// Output of one reconstructed macroblock row of the JPEG XR decoder: the
// chroma of 4:2:0 and 4:2:2 planes upsampled to full resolution across the
// whole row (vertically with the rows of the neighbouring macroblock rows,
// which is why output runs behind reconstruction), then each macroblock
// converted (sample_convert.h) and handed to the callback from left to
// right. Planar output formats keep their chroma as it is.
#pragma once

#include <cstdint>

#include "bitmap/jpegxr/sample_convert.h"

namespace tq::jxr {

struct RowSamples {
  // Sample rows of one macroblock row, row-major: channel 0 (and every
  // full-resolution channel) is width x 16; 4:2:0 chroma width/2 x 8,
  // 4:2:2 chroma width/2 x 16.
  const int32_t* planes[16] = {};
  const int32_t* alpha = nullptr;  // width x 16, or null
  // 4:2:0 only: the last chroma row of the macroblock row above and the
  // first of the one below (channels 1 and 2), null at the image's top and
  // bottom edges (the edge sample stands in).
  const int32_t* chromaAbove[2] = {};
  const int32_t* chromaBelow[2] = {};
};

class RowOutput {
 public:
  RowOutput() = default;
  ~RowOutput();
  RowOutput(const RowOutput&) = delete;
  RowOutput& operator=(const RowOutput&) = delete;

  // widthMacroblocks: the padded width in macroblocks. false when the
  // working buffers cannot be had.
  bool init(const OutputSettings& settings, uint32_t widthMacroblocks, int centringX, int centringY);
  // Converts the row and calls `deliver(column, buffer)` once per
  // macroblock; the buffer holds 256 pixels of (channels + alpha) values.
  template <typename Deliver>
  void convert(const RowSamples& row, Deliver&& deliver) {
    prepare(row);
    for (uint32_t column = 0; column < widthMb_; ++column) {
      convertMacroblock(row, column);
      deliver(column, out_);
    }
  }
  uint32_t bufferValues() const { return 256 * uint32_t(settings_.channels + 1); }

 private:
  void prepare(const RowSamples& row);
  void convertMacroblock(const RowSamples& row, uint32_t column);

  OutputSettings settings_;
  uint32_t widthMb_ = 0;
  int centringX_ = 0, centringY_ = 0;
  bool upsample_ = false;
  int32_t* chroma_[2] = {};  // full-resolution chroma of the row, width x 16
  int32_t* column_ = nullptr;  // scratch for vertical interpolation
  int32_t* mb_ = nullptr;      // per-macroblock planes, 16 x 256
  int32_t* out_ = nullptr;     // the callback buffer
};

}  // namespace tq::jxr
