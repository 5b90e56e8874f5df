#include "render/raster/render_surface.h"

#include <algorithm>
#include <climits>

#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

RenderSurface::RenderSurface(RasterHost* host) : rasterizer_(host) { recomputeFullBounds(); }

RenderSurface::~RenderSurface() {
  releaseFilterBuffer();
  releaseTarget();
}

// ---- buffers and their memory records ----

SurfaceMemoryRecord::SurfaceMemoryRecord(RenderSurface* surface, PixelBuffer* buffer, int32_t category,
                                         int32_t ownerKind)
    : surface_(surface),
      buffer_(buffer),
      category_(category),
      ownerKind_(ownerKind),
      recordedBytes_(buffer ? buffer->byteSize() : 0) {}

int64_t SurfaceMemoryRecord::byteSize() const {
  int64_t n = buffer_ ? buffer_->byteSize() : 0;
  return n > 0 ? n : recordedBytes_;
}

bool SurfaceMemoryRecord::isPurgeable() const {
  if (surface_->updating || ownerKind_ == 4 || ownerKind_ == 9 || ownerKind_ == 14) return false;
  const int32_t flags = surface_->surfaceFlags_;
  if (category_ == kFilterBuffer) return !(flags & RenderSurface::kFilterLocked);
  return !(flags & (RenderSurface::kTargetLocked | RenderSurface::kHosts3DRoot));
}

void SurfaceMemoryRecord::purge() {
  RenderSurface* s = surface_;
  s->purged_ = true;
  // The record goes with its buffer: nothing of this object is used after.
  if (category_ == kFilterBuffer && s->filterTarget_ == buffer_ && s->filterRecord_ == this) {
    s->releaseFilterBuffer();
  } else if (category_ == kCacheImage && s->target_ == buffer_ && !s->targetExternal_ && s->targetRecord_ == this) {
    s->releaseTarget();
  }
}

void RenderSurface::releaseTarget() {
  if (target_ && (surfaceFlags_ & kTargetLocked)) target_->unlock(0);
  surfaceFlags_ &= ~kTargetLocked;
  SurfaceMemoryRecord* record = targetRecord_;
  targetRecord_ = nullptr;
  if (target_ && !targetExternal_) delete target_;
  target_ = nullptr;
  delete record;
}

void RenderSurface::releaseFilterBuffer() {
  if (filterTarget_ && (surfaceFlags_ & kFilterLocked)) filterTarget_->unlock(0);
  surfaceFlags_ &= ~kFilterLocked;
  SurfaceMemoryRecord* record = filterRecord_;
  filterRecord_ = nullptr;
  delete filterTarget_;
  filterTarget_ = nullptr;
  delete record;
}

bool RenderSurface::needsNewFilterBuffer() {
  if (filterWidth_ <= 0 || filterHeight_ <= 0) return false;
  int64_t need = int64_t(filterWidth_) * filterHeight_;
  if (!filterTarget_ || !filterTarget_->isValid()) {
    if (3 * int64_t(filterBufferWidth_) * filterBufferHeight_ > 4 * need)
      filterBufferWidth_ = filterBufferHeight_ = 0;
    return true;
  }
  int32_t w = filterTarget_->width(), h = filterTarget_->height();
  if (w != filterWidth_ || h != filterHeight_) {
    if (int64_t(w) * h > need) filterBufferWidth_ = filterBufferHeight_ = 0;
    return true;
  }
  return filterTarget_->format() != 2;
}

bool RenderSurface::ensureBuffers(SurfaceBufferSource* source, int32_t ownerKind, const Want& want,
                                  bool wantTarget, bool wantFilterBuffer, uint32_t targetFlags,
                                  uint32_t filterFlags) {
  if (!source) return false;
  if (wantTarget && needsNewTarget(want)) {
    // Software buffers grow to the high-water size; the hardware path takes
    // the image size exactly.
    int32_t w = want.width, h = want.height;
    if (!want.exactSize) {
      bufferWidth_ = w = std::max(bufferWidth_, want.width);
      bufferHeight_ = h = std::max(bufferHeight_, want.height);
    }
    releaseTarget();
    targetExternal_ = false;
    // The wanted format is the surface's from now on (else the reuse rule
    // would ask for a new buffer on every update).
    pixelFormat_ = want.format;
    PixelBuffer* b = source->createSurface(w, h, pixelFormat_, targetFlags);
    if (!b) {
      surfaceFlags_ |= kAllocationFailed;
      recomputeFullBounds();
      return false;
    }
    if (!b->isValid()) {
      delete b;
      recomputeFullBounds();
      return false;
    }
    target_ = b;
    targetRecord_ = new SurfaceMemoryRecord(this, b, SurfaceMemoryRecord::kCacheImage, ownerKind);
    recomputeFullBounds();
    emptyDirtyList();
    invalidateRect(fullBounds_, false);
  }
  if (wantFilterBuffer && needsNewFilterBuffer()) {
    filterBufferWidth_ = std::max(filterBufferWidth_, filterWidth_);
    filterBufferHeight_ = std::max(filterBufferHeight_, filterHeight_);
    releaseFilterBuffer();
    PixelBuffer* b = source->createSurface(filterWidth_, filterHeight_, pixelFormat_, filterFlags);
    if (!b) {
      surfaceFlags_ |= kAllocationFailed;
      return false;
    }
    if (!b->isValid()) {
      delete b;
      return false;
    }
    filterTarget_ = b;
    filterRecord_ = new SurfaceMemoryRecord(this, b, SurfaceMemoryRecord::kFilterBuffer, ownerKind);
    surfaceFlags_ |= kNewFilterBuffer;
  }
  return true;
}

bool RenderSurface::dropUnfitBuffers(const Want& want, bool hasFilters) {
  if (want.width <= 0 || want.height <= 0) return false;
  bool dropped = false;
  if (target_ && needsNewTarget(want)) {
    releaseTarget();
    bufferWidth_ = std::max(bufferWidth_, want.width);
    bufferHeight_ = std::max(bufferHeight_, want.height);
    pixelFormat_ = want.format;
    recomputeFullBounds();
    dropped = true;
  }
  if (hasFilters && filterTarget_ && needsNewFilterBuffer()) {
    releaseFilterBuffer();
    filterBufferWidth_ = std::max(filterBufferWidth_, filterWidth_);
    filterBufferHeight_ = std::max(filterBufferHeight_, filterHeight_);
    dropped = true;
  }
  return dropped;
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
  releaseTarget();
  target_ = buffer;
  pixelFormat_ = buffer ? buffer->format() : 3;
  targetExternal_ = true;
  tracksDirty_ = true;
  recomputeFullBounds();
  emptyDirtyList();
  invalidateRect(fullBounds_, false);
}

void RenderSurface::setOwnedTarget(PixelBuffer* buffer) {
  releaseTarget();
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
  purged_ = false;
  releaseTarget();
  releaseFilterBuffer();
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
