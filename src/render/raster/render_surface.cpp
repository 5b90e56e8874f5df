#include "render/raster/render_surface.h"

#include <climits>

#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

RenderSurface::RenderSurface(RasterHost* host) : rasterizer_(host) { recomputeFullBounds(); }

RenderSurface::~RenderSurface() {
  if (target_ && !targetExternal_) delete target_;
}

void RenderSurface::assignRef(RenderSurface*& slot, RenderSurface* surface) {
  if (slot == surface) return;
  if (slot && --slot->useCount <= 0) delete slot;
  slot = surface;
  if (surface) ++surface->useCount;
}

void RenderSurface::recomputeFullBounds() {
  int f = rasterizer_.factor();
  bool valid = target_ && target_->isValid();
  int64_t w = valid ? target_->width() : 2000, h = valid ? target_->height() : 2000;
  fullBounds_ = {0, int32_t(std::min<int64_t>(w * f, INT32_MAX)), 0,
                 int32_t(std::min<int64_t>(h * f, INT32_MAX))};
}

void RenderSurface::setTarget(PixelBuffer* buffer) {
  if (target_ && !targetExternal_) delete target_;
  target_ = buffer;
  pixelFormat_ = buffer ? buffer->format() : 3;
  targetExternal_ = true;
  tracksDirty_ = true;
  recomputeFullBounds();
  emptyDirtyList();
  invalidateRect(fullBounds_, false);
}

void RenderSurface::setOwnedTarget(PixelBuffer* buffer) {
  if (target_ && !targetExternal_) delete target_;
  target_ = buffer;
  targetExternal_ = false;
  pixelFormat_ = buffer ? buffer->format() : 3;
  recomputeFullBounds();
}

void RenderSurface::emptyDirtyList() { dirtyCount_ = 0; }

void RenderSurface::invalidateRect(const SRECT& rect, bool inflate) {
  if (!tracksDirty_ || dirtySuspended_) return;
  SRECT r = rect;
  if (inflate && !r.isEmpty()) rectInset(r, -2 * rasterizer_.factor());
  if (r.isEmpty() || !rectTouches(r, fullBounds_)) return;
  SRECT clipped;
  rectIntersect(clipped, r, fullBounds_);
  if (clipped.isEmpty()) {
    // Touching only along an edge: nothing of it lies inside.
    return;
  }
  dirtyRects_[dirtyCount_] = clipped;
  dirtyArea_[dirtyCount_] = rectArea(clipped);
  rectUnion(dirtyUnion_, dirtyUnion_, clipped);
  ++dirtyCount_;
  mergeStep(dirtyCount_ >= kMaxDirty);
}

bool RenderSurface::mergeStep(bool forced) {
  int bi = -1, bk = -1;
  int64_t best = forced ? INT64_MAX : 0;
  for (int i = 0; i < dirtyCount_; ++i)
    for (int k = i + 1; k < dirtyCount_; ++k) {
      SRECT u;
      rectUnion(u, dirtyRects_[i], dirtyRects_[k]);
      int64_t cost = rectArea(u) - dirtyArea_[i] - dirtyArea_[k];
      if (cost < best) {
        best = cost;
        bi = i;
        bk = k;
      }
    }
  if (bi < 0) return false;
  rectUnion(dirtyRects_[bi], dirtyRects_[bi], dirtyRects_[bk]);
  dirtyArea_[bi] = rectArea(dirtyRects_[bi]);
  for (int j = bk; j + 1 < dirtyCount_; ++j) {
    dirtyRects_[j] = dirtyRects_[j + 1];
    dirtyArea_[j] = dirtyArea_[j + 1];
  }
  --dirtyCount_;
  return true;
}

void RenderSurface::optimizeDirtyList() {
  while (mergeStep(false)) {
  }
}

void RenderSurface::releaseBuffers(bool full) {
  if (target_ && !targetExternal_) delete target_;
  target_ = nullptr;
  if (full) {
    bufferWidth_ = bufferHeight_ = -1;
    pixelFormat_ = 3;
    tracksDirty_ = false;
  }
}

bool RenderSurface::needsNewTarget(const Want& want) {
  if (want.width == 0 || want.height == 0) return false;
  int64_t need = int64_t(want.width) * want.height;
  if (!target_ || !target_->isValid()) {
    if (3 * int64_t(bufferWidth_) * bufferHeight_ > 4 * need) bufferWidth_ = bufferHeight_ = 0;
    return true;
  }
  int64_t w = target_->width(), h = target_->height();
  if (w < want.width || h < want.height) return true;
  if (w * h * 3 > need * 4) {
    bufferWidth_ = bufferHeight_ = 0;
    return true;
  }
  if (want.exactSize && (w != want.width || h != want.height)) return true;
  return target_->format() != want.format;
}

void RenderSurface::applyPendingScroll() {
  if (target_) scrollPixels(target_, scrollDx_, scrollDy_, target_->height(), target_->width());
  scrollDx_ = scrollDy_ = 0;
}

}  // namespace tq
