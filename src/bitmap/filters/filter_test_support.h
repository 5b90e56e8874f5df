// Test support of the filters: a host with or without a job pool, plain
// memory buffers, and an anti-aliased star fixture.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitmap/filters/bitmap_filter.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/shader/shader_program.h"
#include "platform/port/port.h"
#include "platform/threads/background_pool.h"
#include "render/raster/raster_test_host.h"

namespace tq {

// Passes itself as the lock owner to the buffers it makes, and lets a test set the pixel limit,
// the movie version and surface failures.
class FilterTestHost : public FilterHost, public PixelLockOwner {
 public:
  explicit FilterTestHost(unsigned processors = 1, int version = 10) : version(version) {
    if (processors > 1) pool_ = std::make_unique<BackgroundThreadPool>(processors);
  }
  BackgroundThreadPool* jobPool() override { return pool_.get(); }
  bool isBitmapSizeValid(int32_t w, int32_t h) override {
    return w > 0 && h > 0 && int64_t(w) * h <= maxArea;
  }
  int movieVersion() override { return version; }
  std::unique_ptr<PixelBuffer> createSurface(int32_t w, int32_t h, int32_t format) override {
    // Counted before the failure test, so refused requests show up in the count as well.
    ++surfaces;
    if (failSurfaces) return nullptr;
    return std::make_unique<MemoryPixelBuffer>(this, w, h, format);
  }
  SpinLock& pixelLock() override { return lock_; }

  // For a test's own buffers: these do not count as surfaces and ignore failSurfaces.
  std::unique_ptr<MemoryPixelBuffer> buffer(int32_t w, int32_t h, int32_t format = PixelBuffer::k32BitAlpha) {
    return std::make_unique<MemoryPixelBuffer>(this, w, h, format);
  }

  int version;
  int64_t maxArea = int64_t(1) << 26;
  bool failSurfaces = false;
  int surfaces = 0;

 private:
  std::unique_ptr<BackgroundThreadPool> pool_;
  SpinLock lock_;
};

// A five-pointed star, 4 x 4 supersampled, premultiplied in `color` (straight
// ARGB), centred in a w x h buffer.
inline void paintStar(MemoryPixelBuffer& b, uint32_t color) {
  const int32_t w = b.width(), h = b.height();
  // The outer points lie at 45% of the shorter side, so the star stays inside the buffer; the
  // notches lie at 45% of that.
  const double cx = w / 2.0, cy = h / 2.0, R = std::min(w, h) * 0.45, r = R * 0.45;
  double px[10], py[10];
  for (int i = 0; i < 10; ++i) {
    // Even indices are tips, odd ones notches, 36 degrees apart, starting at -90 degrees.
    double a = -M_PI / 2 + i * M_PI / 5, rad = (i & 1) ? r : R;
    px[i] = cx + rad * std::cos(a);
    py[i] = cy + rad * std::sin(a);
  }
  auto inside = [&](double x, double y) {
    bool in = false;
    // Even-odd rule: each edge crossed to the right of the point flips the result. Starting j at 9
    // closes the outline, and the first test rules out horizontal edges before the division.
    for (int i = 0, j = 9; i < 10; j = i++)
      if ((py[i] > y) != (py[j] > y) && x < (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i]) in = !in;
    return in;
  };
  const uint32_t a = color >> 24;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int n = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) n += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      // The hits among 16 samples become coverage 0 to 255, then scaled by alpha: 8 hits give 127,
      // and with alpha 224 that is 111.
      uint32_t cov = uint32_t(n * 255 / 16) * a / 255;
      uint32_t px32 = 0;
      if (cov) {
        for (int s = 0; s < 24; s += 8) px32 |= (((color >> s) & 255) * cov / 255) << s;
        px32 |= cov << 24;
      }
      b.setPixel32(x, y, px32);
    }
}

}  // namespace tq

namespace tq {

// A counted map bitmap over a memory buffer; scaled copies by nearest pixel.
class TestMapBitmap : public FilterMapBitmap {
 public:
  // Keeps a reference to the host for its scaled copies, so the host must outlive it.
  TestMapBitmap(FilterTestHost& host, int32_t w, int32_t h, int32_t format = PixelBuffer::k32BitOpaque)
      : host_(host), buffer_(host.buffer(w, h, format)) {}
  void retain() override { ++count; }
  // Counts and frees nothing; the test owns the object and can check that the calls balance.
  void release() override { --count; }
  PixelBuffer* pixels() override { return buffer_.get(); }
  PixelBuffer* scaledCopy(int32_t w, int32_t h) override {
    if (w <= 0 || h <= 0 || int64_t(w) * h > (1 << 24)) return nullptr;
    // The copy belongs to this object: the next call replaces it, and the pointer returned before
    // is no longer valid.
    scaled_ = host_.buffer(w, h, buffer_->format());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        scaled_->setPixel32(x, y, buffer_->pixel32(int32_t(int64_t(x) * buffer_->width() / w),
                                                   int32_t(int64_t(y) * buffer_->height() / h)));
    return scaled_.get();
  }
  MemoryPixelBuffer& buffer() { return *buffer_; }
  void fill(uint32_t p) {
    for (int32_t y = 0; y < buffer_->height(); ++y)
      for (int32_t x = 0; x < buffer_->width(); ++x) buffer_->setPixel32(x, y, p);
  }
  int count = 0;

 private:
  FilterTestHost& host_;
  std::unique_ptr<MemoryPixelBuffer> buffer_;
  std::unique_ptr<MemoryPixelBuffer> scaled_;
};

}  // namespace tq

namespace tq {

// out = the source pixel under the output pixel, sampled nearest from the
// bordered copy at slot 0's coordinates shifted by (dx, dy).
inline ShaderProgram* shaderShiftProgram(float dx, float dy) {
  // Each row is one instruction. The two constants carry the bits of the floats in an integer
  // field, and the additions put them onto the coordinates before the sample.
  std::vector<ShaderInstruction> ins = {
      {kOpHeader, 0, 0, 0, 0, 4, 8, 0},
      {kOpConstant, 0, 0, 0, 6, 0, 0, int32_t(std::bit_cast<uint32_t>(dx))},
      {kOpConstant, 0, 0, 0, 7, 0, 0, int32_t(std::bit_cast<uint32_t>(dy))},
      {kOpCoordX, 0, 0, 0, 0, 0, 0, 0},
      {kOpCoordY, 0, 0, 0, 1, 0, 0, 0},
      {kOpAdd, 0, 0, 0, 0, 6, 0, 0},
      {kOpAdd, 0, 0, 0, 1, 7, 1, 0},
      {kOpSample, 0, 15, 1, 2, 0, 1, 0},
      {kOpOutput, 0, 15, 0, 2, 0, 0, 0},
      {kOpAdvance, 0, 0, 0, 0, 0, 0, 0},
  };
  // The header holds the length of the program, 10 here, known once the list is complete.
  ins[0].a = int32_t(ins.size());
  return ShaderProgram::create(ins.data(), int32_t(ins.size()));
}

}  // namespace tq
