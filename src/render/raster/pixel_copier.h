// Copies of pixel rectangles between buffers of the three pixel formats
// (5-5-5, opaque 32-bit, premultiplied 32-bit) with clipping, row
// conversion (blending and ordered dithering), an optional alpha mask and
// bands on the job pool for large copies; and the rectangle fill.
//
// Indexed and source-backed images have no row converter: a copier made
// from one answers sourceIsValid false and copies nothing.
#pragma once

#include <cstdint>

#include "surface/image/bitmap_image.h"
#include "surface/image/pixel_buffer.h"
#include "geometry/geometry.h"

namespace tq {

class BackgroundThreadPool;

struct RowConvertArgs {
  uint8_t* dst;
  const uint8_t* src;
  int32_t count;
  int32_t y;
  int32_t x;
};
using RowConverter = void (*)(const RowConvertArgs& args);

// rowConverter(destination format, source format) for formats 0..2.
RowConverter rowConverter(int dstFormat, int srcFormat);
// Fills the converter table and installs the copy job, once per process.
void registerRowConverters();
// The job of kind 4: one band of a copy.
void pixelCopyJob(void* record);

// Address of pixel p of a locked buffer and its row stride (negative for a
// bottom-up buffer); null when an offset does not fit 32 bits.
uint8_t* pixelAddress(PixelBuffer* buffer, SPOINT p, int32_t* stride);
int32_t bytesPerPixel(int32_t format);

// Clips a source rectangle (pixels) against both buffers; true when the
// clipped source and destination have the same size.
bool clipCopyRects(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, const SRECT& srcRect,
                   SPOINT dstPoint, SRECT* outSrc, SRECT* outDst);
bool alignCopyRects(SRECT& srcA, SRECT& dstA, SRECT& srcB, SRECT& dstB);
// The filters' form: the source clipped to width x height, the destination
// following it and clipped to the buffer, the source following back; false
// when the two sizes no longer agree or either is empty.
bool clipFilterRects(int32_t width, int32_t height, PixelBuffer* buffer, SRECT& source, SRECT& dest);

// Multiplies premultiplied pixels by the mask pixels' alpha.
void maskRow(uint32_t* row, const uint32_t* mask, int32_t count);

class PixelCopier {
 public:
  explicit PixelCopier(PixelBuffer* source);
  // Locks the image for the copier's life.
  explicit PixelCopier(BitmapImage* source);
  ~PixelCopier();
  PixelCopier(const PixelCopier&) = delete;
  PixelCopier& operator=(const PixelCopier&) = delete;

  bool sourceIsValid() const;
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t format() const { return format_; }
  // Opaque 32-bit targets of opaque sources get alpha 255 in every word as
  // the rows are copied (the source's own alpha bytes may be anything), so
  // no pass over the target is needed afterwards.
  void setForceOpaque(bool on) { forceOpaque_ = on; }

  // Copies srcRect to dstPoint. With an alpha buffer and point the source is
  // masked by its alpha. copyMode replaces instead of blending
  // premultiplied onto premultiplied. pool: the job pool for large copies.
  bool copyPixels(PixelBuffer* dst, const SRECT& srcRect, SPOINT dstPoint, PixelBuffer* alpha,
                  const SPOINT* alphaPoint, bool copyMode, SRECT* outDst,
                  BackgroundThreadPool* pool = nullptr, int maxThreads = 15);
  void copyRows(PixelBuffer* dst, const SRECT& src, const SRECT& dstRect, PixelBuffer* alpha,
                const SRECT& alphaRect, bool copyMode, bool useAlpha);

 private:
  const uint8_t* sourceRow(int32_t x, int32_t y, int32_t* stride);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t format_ = 2;
  PixelBuffer* buffer_ = nullptr;
  BitmapImage* image_ = nullptr;
  bool unsupported_ = false;
  bool forceOpaque_ = false;
};

// Fills a rectangle (clipped to the buffer) of a 32-bit buffer with a
// colour as stored; 5-5-5 buffers are left as they are.
void fillRect(PixelBuffer* buffer, const SRECT& rect, uint32_t color);

// Shifts the pixels of a buffer by (dx, dy): the pixel at (x, y) goes to
// (x + dx, y + dy). Width and height are clamped to the buffer.
void scrollPixels(PixelBuffer* buffer, int32_t dx, int32_t dy, int32_t height, int32_t width);

}  // namespace tq
