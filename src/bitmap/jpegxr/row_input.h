// Input of one macroblock row of the JPEG XR encoder: the input callback
// once per macroblock column of the padded width, padding replicated from
// the last image row and column, the samples split into one plane per
// channel and the alpha plane, level-shifted by the output bit depth and
// colour-transformed to the internal format (RGB to YUV, CMYK to YUVK).
// Chroma subsampling for internal 4:2:2 and 4:2:0 is subsampleChroma: the
// vertical filter needs rows of the macroblock rows around, which is why
// the encoder reads input ahead of coding.
#pragma once

#include <cstdint>

namespace tq::jxr {

struct InputSettings {
  int externalColor = 7;   // output colour format codes (sample_convert.h)
  int internalFormat = 3;  // coding_tools.h InternalFormat
  int bitDepth = 1;
  bool scaled = false;
  int channels = 3;  // samples a pixel before alpha
  bool alpha = false;
  uint32_t width = 16, height = 16;       // the image
  uint32_t marginLeft = 0, marginTop = 0;  // where it sits in the padded image
  uint32_t widthMacroblocks = 1, heightMacroblocks = 1;
};

class RowInput {
 public:
  RowInput() = default;
  ~RowInput();
  RowInput(const RowInput&) = delete;
  RowInput& operator=(const RowInput&) = delete;

  bool init(const InputSettings& settings);
  uint32_t bufferValues() const { return 256 * uint32_t(settings_.channels + 1); }
  // Fetches macroblock row `row`: fetch(column, row, buffer) fills 256
  // pixels of (channels + alpha) samples, channel-interleaved.
  template <typename Fetch>
  void read(uint32_t row, Fetch&& fetch) {
    for (uint32_t column = 0; column < settings_.widthMacroblocks; ++column) {
      fetch(column, row, buffer_);
      split(column);
    }
    finish(row);
  }
  // Planes of the last row read, width x 16 each.
  const int32_t* plane(int channel) const { return planes_[channel]; }
  int32_t* plane(int channel) { return planes_[channel]; }
  const int32_t* alpha() const { return alpha_; }
  uint32_t width() const { return settings_.widthMacroblocks * 16; }

 private:
  void split(uint32_t column);
  void finish(uint32_t row);

  InputSettings settings_;
  int32_t* buffer_ = nullptr;
  int32_t* planes_[16] = {};
  int32_t* alpha_ = nullptr;
};

// Chroma of one macroblock row (width x 16 full-resolution rows in `rows`)
// subsampled into `out`: horizontally to width/2 x 16 for 4:2:2; for 4:2:0
// also vertically to width/2 x 8, with the two last full-resolution rows of
// the row above (`above`, width x 2, null at the top image edge: mirrored)
// and the first row of the one below (`below`, width x 1, null at the
// bottom image edge).
void subsampleChroma(const int32_t* rows, const int32_t* above, const int32_t* below, uint32_t width, bool vertical,
                     int32_t* out);

}  // namespace tq::jxr
