// A host for the rasterizer outside a player (tests and benchmarks): its own
// pools, a counted ramp cache, a settable movie version and processor count,
// an optional job pool; and a pixel buffer in plain memory for every target
// format, 5-5-5 included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "surface/image/pixel_buffer.h"
#include "platform/port/port.h"
#include "platform/threads/background_pool.h"
#include "render/raster/fill_source.h"
#include "render/raster/raster_host.h"
#include "render/raster/raster_pools.h"
#include "render/raster/rasterizer.h"

namespace tq {

// Host and pixel lock owner are one object, so buffers built on it share lock_. A rasterizer keeps
// a pointer to its host, which must therefore outlive it.
class TestRasterHost : public RasterHost, public PixelLockOwner {
 public:
  explicit TestRasterHost(unsigned processors = 1, int version = 10)
      : processors_(processors), version_(version) {
    // With one processor jobPool() stays null, and paintBits then paints everything on the calling
    // thread.
    if (processors > 1) pool_ = std::make_unique<BackgroundThreadPool>(processors);
  }
  ~TestRasterHost() {
    for (auto& [ramp, entry] : ramps_) delete[] ramp;
  }

  RasterThreadPools& threadPools() override { return pools_; }
  const uint32_t* acquireRamp(const GradientRecord& record, int interpolation) override {
    for (auto& [ramp, entry] : ramps_)
      if (entry.record == record && entry.interpolation == interpolation) {
        ++entry.count;
        return ramp;
      }
    auto* ramp = new uint32_t[257];
    buildGradientRamp(record, *reinterpret_cast<GradientRamp*>(ramp), interpolation);
    ramps_[ramp] = {record, interpolation, 1};
    return ramp;
  }
  // A count of 0 keeps the ramp: a later acquire of the same record shares it again, and the
  // destructor alone frees the words. Unknown pointers are ignored.
  void releaseRamp(const uint32_t* ramp) override {
    auto it = ramps_.find(ramp);
    if (it != ramps_.end()) --it->second.count;
  }
  int movieVersion() override { return version_; }
  // Counted instead of ending anything, so a test can see that addEdges met an edge without fill0.
  void abort() override { ++aborts; }
  BackgroundThreadPool* jobPool() override { return pool_.get(); }
  unsigned processorCount() override { return processors_; }
  PixelLockOwner* pixelLockOwner() override { return this; }
  SpinLock& pixelLock() override { return lock_; }

  void setVersion(int v) { version_ = v; }
  int aborts = 0;

 private:
  struct RampEntry {
    GradientRecord record;
    int interpolation;
    int count;
  };
  RasterThreadPools pools_;
  std::map<const uint32_t*, RampEntry> ramps_;
  std::unique_ptr<BackgroundThreadPool> pool_;
  unsigned processors_;
  int version_;
  SpinLock lock_;
};

// Appends a quadratic as raster edges the way the edge builder does: split
// at its y extreme into monotone pieces, each at most 256 sub-lines high.
inline void appendQuadraticEdges(std::vector<RasterEdge>& out, int32_t ax, int32_t ay, int32_t cx, int32_t cy,
                                 int32_t bx, int32_t by) {
  bool monotone = cy >= std::min(ay, by) && cy <= std::max(ay, by);
  // Taller curves are cut because the rasterizer steps any over 256 as its chord. From y 0 to 600
  // with control 300, two rounds of halving give four pieces 150 high.
  if (!monotone || std::abs(by - ay) > 256) {
    // Halves at the curve's middle parameter. For y values 0, 100, 0 the halves run 0, 50, 50 and
    // 50, 50, 0, each monotone.
    int32_t m1x = (ax + cx) / 2, m1y = (ay + cy) / 2, m2x = (cx + bx) / 2, m2y = (cy + by) / 2;
    int32_t mx = (m1x + m2x) / 2, my = (m1y + m2y) / 2;
    // Ends less than 2 units apart add nothing, which stops the recursion on tiny pieces.
    if (std::abs(by - ay) + std::abs(bx - ax) < 2) return;
    appendQuadraticEdges(out, ax, ay, m1x, m1y, mx, my);
    appendQuadraticEdges(out, mx, my, m2x, m2y, bx, by);
    return;
  }
  if (ay == by) return;
  RasterEdge e;
  e.setCurve(ax, ay, cx, cy, bx, by);
  out.push_back(e);
}

// Plain memory of any target format, zeroed.
class MemoryPixelBuffer : public PixelBuffer {
 public:
  // Format 0 takes 2 bytes a pixel, the others 4: width 5 gives rows of 10 or 20 bytes, without
  // padding.
  MemoryPixelBuffer(PixelLockOwner* owner, int32_t width, int32_t height, int32_t format)
      : PixelBuffer(owner, owner, width, height, format, 0),
        rowBytes_((format == 0 ? 2 : 4) * width),
        bytes_(size_t(rowBytes_) * size_t(height), 0) {
    setStorage(bytes_.data(), rowBytes_, bytes_.data() + bytes_.size());
  }
  // Takes the pointers back from the base before bytes_ is destroyed, as the base's destructor
  // runs after that.
  ~MemoryPixelBuffer() override { setStorage(nullptr, 0, nullptr); }
  bool isValid() const override { return !bytes_.empty(); }

  uint32_t pixel32(int32_t x, int32_t y) const {
    return reinterpret_cast<const uint32_t*>(bytes_.data() + size_t(y) * rowBytes_)[x];
  }
  uint16_t pixel16(int32_t x, int32_t y) const {
    return reinterpret_cast<const uint16_t*>(bytes_.data() + size_t(y) * rowBytes_)[x];
  }
  void setPixel32(int32_t x, int32_t y, uint32_t v) {
    reinterpret_cast<uint32_t*>(bytes_.data() + size_t(y) * rowBytes_)[x] = v;
  }
  // The base holds raw pointers into this vector: change its values, never its size.
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Declared before bytes_, whose size is computed from it during construction.
  int32_t rowBytes_;
  std::vector<uint8_t> bytes_;
};

}  // namespace tq
