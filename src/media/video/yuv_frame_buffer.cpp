/*
 * Holds the planes of one 4:2:0 picture, either in a block of its own or as pointers into another
 * picture's memory, along with a converter for its colour space. copyFrom allocates and copies,
 * referenceFrom only borrows, and view hands the planes out without giving up ownership.
 * ownsStorage tells the two states apart and decides whether the block is freed.
 */
#include "media/video/yuv_frame_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tq {

YuvFrameBuffer::~YuvFrameBuffer() {
  releaseStorage();
  if (converter_) yuvConverterDestroy(converter_);
}

void YuvFrameBuffer::releaseStorage() {
  // Borrowed planes belong to another picture, so only a block allocated here is deleted.
  if (ownsStorage) delete[] block_;
  block_ = nullptr;
  ownsStorage = false;
  for (int i = 0; i < 4; ++i) planes[i] = nullptr, strides[i] = 0;
}

bool YuvFrameBuffer::allocateStorage(int32_t yStride, int32_t chromaStride, int32_t alphaStride, int32_t alignment) {
  releaseStorage();
  if (yStride < 0 || chromaStride < 0 || alphaStride < 0 || height < 0 || alignment <= 0) return false;
  // An odd height rounds up, so the last luma row still has a chroma row: 5 rows need 3.
  const int64_t rows = height, chromaRows = (int64_t(height) + 1) / 2;
  // Height 5 with strides 16, 8 and 0 and alignment 4 gives 4 + 80 + 48 - 1 = 131: 128 bytes of
  // planes and up to 3 skipped to reach an aligned start.
  const int64_t size = alignment + rows * (int64_t(yStride) + alphaStride) + 2 * int64_t(chromaStride) * chromaRows - 1;
  if (size <= 0 || uint64_t(size) > uint64_t(1) << 32) return false;
  block_ = new (std::nothrow) uint8_t[size_t(size)];
  if (!block_) return false;
  // Rounds the address up to the alignment: 1001 becomes 1004 for 4. Deleting needs the original
  // pointer, which is why block_ is kept apart from planes[0].
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block_) + uintptr_t(alignment) - 1) / uintptr_t(alignment) *
                       uintptr_t(alignment);
  uint8_t* p = reinterpret_cast<uint8_t*>(at);
  planes[0] = p;
  planes[1] = p + rows * yStride;
  planes[2] = planes[1] + chromaRows * chromaStride;
  planes[3] = alphaStride ? planes[2] + chromaRows * chromaStride : nullptr;
  strides[0] = yStride, strides[1] = strides[2] = chromaStride, strides[3] = alphaStride;
  ownsStorage = true;
  return true;
}

void YuvFrameBuffer::copyFrom(const YuvFrame* picture, int32_t w, int32_t h) {
  if (!picture) return;
  if (w == 0) w = picture->width;
  if (h == 0) h = picture->height;
  const int32_t reset[6] = {1, 1, 0, 0, 0, 0};
  std::memcpy(attributes, reset, sizeof attributes);
  // The block is reused only when strides and height are the same, since the plane offsets are
  // computed from them.
  const bool keep = ownsStorage && strides[0] == picture->yStride && strides[1] == picture->uvStride &&
                    strides[2] == strides[1] && strides[3] == picture->aStride && h == height;
  if (!keep) {
    releaseStorage();
    takeCount = 0;
    layout = kEmpty;
    width = w, height = h;
    if (w == 0 || h == 0) return;
    if (!allocateStorage(picture->yStride, picture->uvStride, picture->aStride, 4)) {
      width = height = 0;
      return;
    }
  }
  width = w, height = h;
  const size_t chromaRows = (size_t(h) + 1) / 2;
  // Whole strides are copied, padding included, which works because both sides have the same
  // stride.
  if (picture->y) std::memcpy(planes[0], picture->y, size_t(h) * size_t(strides[0]));
  if (picture->u) std::memcpy(planes[1], picture->u, chromaRows * size_t(strides[1]));
  if (picture->v) std::memcpy(planes[2], picture->v, chromaRows * size_t(strides[2]));
  const size_t alphaBytes = size_t(h) * size_t(strides[3]);
  if (alphaBytes && picture->a) std::memcpy(planes[3], picture->a, alphaBytes);
  layout = picture->aStride ? kYuva420 : kYuv420;
}

void YuvFrameBuffer::referenceFrom(const YuvFrame& picture, int32_t w, int32_t h) {
  // Frees an owned block first, as its address would be lost once the planes point elsewhere.
  releaseStorage();
  width = w ? w : picture.width;
  height = h ? h : picture.height;
  planes[0] = const_cast<uint8_t*>(picture.y);
  planes[1] = const_cast<uint8_t*>(picture.u);
  planes[2] = const_cast<uint8_t*>(picture.v);
  planes[3] = const_cast<uint8_t*>(picture.a);
  strides[0] = picture.yStride, strides[1] = strides[2] = picture.uvStride, strides[3] = picture.aStride;
  layout = picture.aStride ? kYuva420 : kYuv420;
}

void YuvFrameBuffer::setColorSpace(int32_t space, bool full) {
  if (space == -1) space = 0;
  if (space == colorSpace && full == fullRange) return;
  // The converter is built for one matrix and range, so a change drops it and converter() makes a
  // new one on demand. Pointers it returned earlier are then no longer valid.
  if (converter_) yuvConverterDestroy(converter_);
  converter_ = nullptr;
  colorSpace = space;
  fullRange = full;
}

const YuvConverter* YuvFrameBuffer::converter() {
  // Numbers from 16 on are the full-range twins of 0 to 3.
  if (!converter_)
    converter_ = yuvConverterCreate(colorSpace >= 16 ? colorSpace - 16 : colorSpace, fullRange || colorSpace >= 16);
  return converter_;
}

YuvFrame YuvFrameBuffer::view() const {
  YuvFrame f;
  f.width = width, f.height = height;
  f.y = planes[0], f.u = planes[1], f.v = planes[2], f.a = planes[3];
  f.yStride = strides[0], f.uvStride = strides[1], f.aStride = strides[3];
  return f;
}

}  // namespace tq
