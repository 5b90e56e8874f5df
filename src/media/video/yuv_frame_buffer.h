// A 4:2:0 picture kept for later drawing: either planes of its own (a copy
// of a decoder's picture) or pointers into a decoder's planes, with the
// colour space the picture was coded in and the converter made for it.
#pragma once

#include <cstdint>

#include "media/codecs/yuv_converter.h"
#include "media/video/yuv_frame.h"

namespace tq {

class YuvFrameBuffer {
 public:
  enum Layout : int32_t { kEmpty = 0, kYuv420 = 1, kYuva420 = 2 };

  YuvFrameBuffer() = default;
  ~YuvFrameBuffer();
  YuvFrameBuffer(const YuvFrameBuffer&) = delete;
  YuvFrameBuffer& operator=(const YuvFrameBuffer&) = delete;

  // Copies the picture (a width or height of 0 takes the picture's). The
  // storage is kept while the strides and the height stay; a failed
  // allocation leaves the buffer empty.
  void copyFrom(const YuvFrame* picture, int32_t width, int32_t height);
  // Points at the picture's planes (valid while its decoder keeps them).
  void referenceFrom(const YuvFrame& picture, int32_t width, int32_t height);
  void releaseStorage();
  // One block for all planes, the first at an aligned address.
  bool allocateStorage(int32_t yStride, int32_t chromaStride, int32_t alphaStride, int32_t alignment);

  // The colour space number (-1 counts as 0) and range of the video; a
  // change drops the converter.
  void setColorSpace(int32_t colorSpace, bool fullRange);
  // The converter of that colour space and range, made on first use.
  const YuvConverter* converter();

  // The planes as a picture view.
  YuvFrame view() const;

  int32_t width = 0, height = 0;
  uint8_t* planes[4] = {};  // Y, U, V, alpha
  int32_t strides[4] = {};
  bool ownsStorage = false;
  int32_t layout = kEmpty;
  // Advanced by the bitmap code each time it takes the planes.
  uint32_t takeCount = 0;
  int32_t colorSpace = 0;
  bool fullRange = false;
  // What the bitmap code keeps of the frame (reset to 1, 1, 0, 0, 0, 0 by
  // a copy).
  int32_t attributes[6] = {};

 private:
  uint8_t* block_ = nullptr;
  YuvConverter* converter_ = nullptr;
};

}  // namespace tq
