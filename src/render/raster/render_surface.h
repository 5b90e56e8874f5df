// RenderSurface: a target pixel buffer, the rasterizer that paints into it
// and the rectangles of it that must be repainted (at most three at rest,
// merged by the smallest growth in area). Areas and merge costs are 64-bit:
// a sub-pixel rectangle of a large surface overflows 32 bits.
//
// Seams: the cache-surface state (cache matrices, filters, 3D, buffer
// allocation through the window host and the memory records of its
// buffers) comes with cached surfaces and movie bitmaps; this record holds
// what the stage surface and the reuse rules need.
#pragma once

#include <cstdint>

#include "bitmap/image/pixel_buffer.h"
#include "player/display/geometry/geometry.h"
#include "render/raster/rasterizer.h"

namespace tq {

class RenderSurface {
 public:
  static constexpr int kMaxDirty = 4;

  explicit RenderSurface(RasterHost* host);
  RenderSurface(const RenderSurface&) = delete;
  RenderSurface& operator=(const RenderSurface&) = delete;
  virtual ~RenderSurface();

  // Counted references: the slot's old surface loses one (deleted at 0).
  static void assignRef(RenderSurface*& slot, RenderSurface* surface);

  // Makes an external buffer the target and marks all of it dirty.
  void setTarget(PixelBuffer* buffer);
  // Adds a sub-pixel rectangle; inflate grows it by two pixels a side.
  void invalidateRect(const SRECT& rect, bool inflate);
  // Merges while that lowers the total area.
  void optimizeDirtyList();
  void emptyDirtyList();
  void recomputeFullBounds();
  void releaseBuffers(bool full);

  // Reuse rule of a cache buffer for the wanted image size.
  struct Want {
    int32_t width, height;
    int32_t format;     // the format the cache must have
    bool exactSize;     // hardware path: any size difference replaces
  };
  bool needsNewTarget(const Want& want);
  void applyPendingScroll();

  Rasterizer& rasterizer() { return rasterizer_; }
  PixelBuffer* target() const { return target_; }
  int32_t pixelFormat() const { return pixelFormat_; }
  const SRECT& fullBounds() const { return fullBounds_; }
  const SRECT& dirtyUnion() const { return dirtyUnion_; }
  int dirtyCount() const { return dirtyCount_; }
  const SRECT& dirtyRect(int i) const { return dirtyRects_[i]; }
  int64_t dirtyArea(int i) const { return dirtyArea_[i]; }
  void setTracksDirty(bool on) { tracksDirty_ = on; }
  void setDirtySuspended(bool on) { dirtySuspended_ = on; }
  void setOwnedTarget(PixelBuffer* buffer);
  void setBufferSize(int32_t w, int32_t h) {
    bufferWidth_ = w;
    bufferHeight_ = h;
  }
  int32_t bufferWidth() const { return bufferWidth_; }
  int32_t bufferHeight() const { return bufferHeight_; }
  void setPendingScroll(int32_t dx, int32_t dy) {
    scrollDx_ = dx;
    scrollDy_ = dy;
  }

  int32_t useCount = 0;

 private:
  // One merge step; forced merges the cheapest pair whatever it costs.
  bool mergeStep(bool forced);

  Rasterizer rasterizer_;
  bool targetExternal_ = false;
  bool tracksDirty_ = false;
  PixelBuffer* target_ = nullptr;
  int32_t pixelFormat_ = 3;
  SRECT fullBounds_;
  SRECT dirtyUnion_;
  int dirtyCount_ = 0;
  int64_t dirtyArea_[kMaxDirty] = {};
  SRECT dirtyRects_[kMaxDirty];
  bool settingsChanged_ = true;
  bool dirtySuspended_ = false;
  int32_t bufferWidth_ = -1, bufferHeight_ = -1;
  int32_t scrollDx_ = 0, scrollDy_ = 0;
};

}  // namespace tq
