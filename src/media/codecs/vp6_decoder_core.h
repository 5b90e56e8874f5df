// The VP6 decoder core: one stream's probability model, macroblock map and
// three frame buffers (current, previous, golden), decoding one compressed
// frame at a time into the picture it hands out.
//
// Planes keep a border of 48 luma and 24 chroma samples, filled from the
// picture edge after every frame. A prediction that would reach past the
// border reads the edge samples instead (what an unbounded edge extension
// gives), so a fetch never leaves its plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/codecs/vp6_coefficients.h"
#include "media/codecs/vp6_frame_header.h"
#include "media/codecs/vp6_huffman.h"
#include "media/codecs/vp6_macroblock_map.h"
#include "media/codecs/vp6_modes.h"

namespace tq {

struct Vp6FrameDescriptor {
  int32_t width = 0;   // coded size
  int32_t height = 0;
  int32_t lumaStride = 0;
  int32_t chromaWidth = 0;
  int32_t chromaHeight = 0;
  int32_t chromaStride = 0;
  uint8_t* y = nullptr;  // top-left visible sample; u, v null in a luma-only core
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
};

class Vp6DecoderCore {
 public:
  static constexpr int kLumaBorder = 48;
  static constexpr int kChromaBorder = 24;

  // Negative when the frame is refused (its header is not valid); 0 once it
  // is decoded.
  int decodeFrame(const uint8_t* data, size_t size);
  // Reads the header only; a key frame of a new size resizes at once.
  // False when the header is not valid.
  bool parseHeader(const uint8_t* data, size_t size);
  // False when there is no decoded picture to hand out.
  bool takeFrame(Vp6FrameDescriptor& out);

  void setLumaOnly() { lumaOnly_ = true; }
  // The sticky error of the adapter: set by a failed decode, cleared by a
  // successful one.
  void setError(bool e) { error_ = e; }
  bool error() const { return error_; }
  bool lumaOnly() const { return lumaOnly_; }
  int blockColumns() const { return settings_.macroblockColumns * 2; }
  int blockRows() const { return settings_.macroblockRows * 2; }
  const Vp6StreamSettings& settings() const { return settings_; }
  int quantiser() const { return quantiser_; }
  // The post-processing mode and budget last set; frames handed out are
  // never post-processed.
  void setPostProcessing(int selector, int value);
  int postProcessingMode() const { return ppMode_; }
  int postProcessingBudget() const { return ppBudget_; }
  int postProcessingCalls() const { return ppCalls_; }

 private:
  struct Frame {
    std::unique_ptr<uint8_t[]> memory;
    uint8_t* plane[3] = {};
  };
  struct DecodeState;

  bool allocate();
  void extendBorders(Frame& f);
  void decodeMacroblocks(DecodeState& s);
  void predictBlock(const DecodeState& s, const Frame& ref, int plane, int x, int y, Vp6Vector v,
                    uint8_t* dst);
  void copyMacroblock(const Frame& from, Frame& to, int mbx, int mby);

  Vp6StreamSettings settings_;
  Vp6CoefficientModel coefficients_;
  Vp6HuffmanCoefficients huffman_;
  Vp6DcPredictor dc_;
  Vp6ModeModel modes_;
  Vp6VectorModel vectors_;
  Vp6MacroblockMap map_;
  Frame frames_[3];
  int current_ = 0, previous_ = 1, golden_ = 2;
  std::vector<Frame> retired_;
  int width_ = 0, height_ = 0;  // allocated coded size
  int stride_[3] = {};
  int planeRows_[3] = {};
  bool chromaAllocated_ = false;
  bool havePicture_ = false;
  bool lumaOnly_ = false;
  bool error_ = false;
  int quantiser_ = 0;
  int ppMode_ = 0;
  int ppBudget_ = 0;
  int ppCalls_ = 0;
};

}  // namespace tq
