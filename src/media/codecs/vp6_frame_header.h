// The VP6 frame header: the raw bits at the front of a frame, the
// boolean-coded header fields of key and inter frames, and the stream
// settings a key frame sets for the frames after it.
//
// One call reads exactly one compressed frame (the packet header the stream
// adds in front has been removed by the caller). A frame that is not valid
// leaves the settings as they were.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/codecs/vp6_bool_decoder.h"

namespace tq {

// How luma predictions from reference frames are interpolated.
struct Vp6MotionFilter {
  int mode = 0;               // 0 bilinear, 1 bicubic, 2 chosen per block
  int varianceThreshold = 0;  // mode 2: bilinear below this block variance
  int maxVectorLength = 0;    // mode 2: bilinear for longer vectors (0: off)
  int selector = 16;          // bicubic tap set, 0 to 16
};

// What the last key frame set, kept from frame to frame.
struct Vp6StreamSettings {
  bool haveKeyFrame = false;
  int version = 0;
  int profile = 0;
  int macroblockRows = 0;
  int macroblockColumns = 0;
  Vp6MotionFilter filter;
};

struct Vp6FrameHeader {
  bool keyFrame = false;
  int quantiser = 0;
  bool twoPartitions = false;
  size_t partitionOffset = 0;       // start of the coefficient partition
  size_t firstPartitionStart = 0;   // first boolean-coded byte
  bool resized = false;             // key frame with a new macroblock grid
  bool goldenRefresh = false;       // key frames refresh always
  bool loopFilter = false;
  bool huffman = false;             // coefficient partition is Huffman-coded
};

enum class Vp6HeaderStatus {
  ok,
  truncated,           // shorter than its raw header
  noKeyFrame,          // inter frame before any key frame
  badVersion,          // version above 8
  interlaced,
  emptyPicture,        // zero macroblock rows or columns
  badPartitionOffset,  // inside the raw header or past the frame end
};

// Reads the header of `data` and starts `first` on the first partition
// (bounded by the end of the frame). On ok, `settings` takes what a key
// frame sets and the inter frame's filter changes; otherwise it is untouched.
Vp6HeaderStatus readVp6FrameHeader(const uint8_t* data, size_t size, Vp6StreamSettings& settings,
                                   Vp6FrameHeader& header, Vp6BoolDecoder& first);

}  // namespace tq
