/*
 * Keeps a surface's two pixel buffers and the rectangles of it to repaint. The needsNew functions
 * decide whether a buffer can stay, and ensureBuffers and dropUnfitBuffers act on the answer;
 * those checks may also reset the high-water sizes they share. A rectangle accepted by
 * invalidateRect is clipped to fullBounds_ and enters both the changed list and the short dirty
 * list, which later steps merge or split and propagateDirty carries to the host surface. After a
 * change of target, recomputeFullBounds therefore has to run before the new area is invalidated.
 */
#include "render/raster/render_surface.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

RenderSurface::RenderSurface(RasterHost* host) : rasterizer_(host) { recomputeFullBounds(); }

RenderSurface::~RenderSurface() {
  releaseFilterBuffer();
  releaseTarget();
  // Caches nested thousands deep hold their hosts in a chain: those this
  // one frees go one after another, not from inside each other's
  // destructors (the stack would grow with the depth).
  RenderSurface* host = std::exchange(hostSurface_, nullptr);
  // Each host's own link is taken out before it is deleted, so its destructor finds null there and
  // does not recurse. The walk stops at the first host that is still counted elsewhere.
  while (host && --host->useCount <= 0) {
    RenderSurface* next = std::exchange(host->hostSurface_, nullptr);
    delete host;
    host = next;
  }
}

// ---- buffers and their memory records ----

SurfaceMemoryRecord::SurfaceMemoryRecord(RenderSurface* surface, PixelBuffer* buffer, int32_t category,
                                         int32_t ownerKind, ResourceTracker* tracker)
    : TrackedResource(tracker),
      surface_(surface),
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
  // Read into a local because the release below deletes this record. Comparing both buffer and
  // record keeps an outdated record from freeing a newer buffer. purged_ is set whether or not
  // something is freed.
  RenderSurface* s = surface_;
  s->purged_ = true;
  // The record goes with its buffer: nothing of this object is used after.
  if (category_ == kFilterBuffer && s->filterTarget_ == buffer_ && s->filterRecord_ == this) {
    s->releaseFilterBuffer();
  } else if (category_ == kCacheImage && s->target_ == buffer_ && !s->targetExternal_ && s->targetRecord_ == this) {
    s->releaseTarget();
  }
}

// The buffer is unlocked before it is deleted; an external one is unlocked and forgotten but not
// deleted. fullBounds_ is not touched here: setTarget, setOwnedTarget and ensureBuffers recompute
// it afterwards.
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

// More than a query: it may zero the filter's high-water size. An image without area needs no
// buffer.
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
  // needsNewTarget may zero bufferWidth_ and bufferHeight_, so it has to run before they are
  // raised below.
  if (wantTarget && needsNewTarget(want)) {
    // Software buffers grow to the high-water size; the hardware path takes
    // the image size exactly.
    int32_t w = want.width, h = want.height;
    // Each side grows on its own: a high-water size of 120x40 and a want of 100x50 give a 120x50
    // buffer.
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
    // Only a null result sets kAllocationFailed, which sizeVerdict checks. The old target is
    // already gone, so the bounds fall back to the default size.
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
    targetRecord_ = new SurfaceMemoryRecord(this, b, SurfaceMemoryRecord::kCacheImage, ownerKind,
                                    cacheHost_ ? cacheHost_->resourceTracker() : nullptr);
    targetRecord_->track();
    // The bounds must come from the new buffer before the invalidation, which clips to them.
    // Rectangles listed for the old target no longer apply and are dropped first.
    recomputeFullBounds();
    emptyDirtyList();
    invalidateRect(fullBounds_, false);
  }
  if (wantFilterBuffer && needsNewFilterBuffer()) {
    // The filtered image is made at its exact size; unlike the target's, this high-water pair does
    // not enlarge the buffer.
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
    filterRecord_ = new SurfaceMemoryRecord(this, b, SurfaceMemoryRecord::kFilterBuffer, ownerKind,
                                    cacheHost_ ? cacheHost_->resourceTracker() : nullptr);
    filterRecord_->track();
    surfaceFlags_ |= kNewFilterBuffer;
  }
  return true;
}

bool RenderSurface::dropUnfitBuffers(const Want& want, bool hasFilters) {
  if (want.width <= 0 || want.height <= 0) return false;
  bool dropped = false;
  // Only an existing target is judged. The high-water size is raised after needsNewTarget may have
  // zeroed it, so a later ensureBuffers starts from the right figures.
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
  // Storing the same surface again must change nothing: giving up its reference first could delete
  // the very object being stored. A new surface has a count of 0, so the first slot to take it
  // makes it 1.
  if (slot == surface) return;
  if (slot && --slot->useCount <= 0) delete slot;
  slot = surface;
  if (surface) ++surface->useCount;
}

// Bounds are in sub-pixels: a 640x480 target at factor 4 gives 0..2560 by 0..1920. Without a valid
// target 2000x2000 pixels are assumed.
void RenderSurface::recomputeFullBounds() {
  int f = rasterizer_.factor();
  bool valid = target_ && target_->isValid();
  int64_t w = valid ? target_->width() : 2000, h = valid ? target_->height() : 2000;
  fullBounds_ = {0, int32_t(std::min<int64_t>(w * f, INT32_MAX)), 0,
                 int32_t(std::min<int64_t>(h * f, INT32_MAX))};
}

void RenderSurface::setTarget(PixelBuffer* buffer) {
  // releaseTarget reads targetExternal_ for the old buffer, so the flag may change only after it.
  // tracksDirty_ must be on before invalidateRect, which otherwise ignores the call.
  releaseTarget();
  target_ = buffer;
  pixelFormat_ = buffer ? buffer->format() : 3;
  targetExternal_ = true;
  tracksDirty_ = true;
  recomputeFullBounds();
  emptyDirtyList();
  invalidateRect(fullBounds_, false);
}

// The surface deletes this buffer on release. No memory record is made for it, so purge does not
// reach it, and nothing is marked dirty.
void RenderSurface::setOwnedTarget(PixelBuffer* buffer) {
  releaseTarget();
  target_ = buffer;
  targetExternal_ = false;
  pixelFormat_ = buffer ? buffer->format() : 3;
  recomputeFullBounds();
}

// dirtyUnion_ is left alone and goes on growing until clearDirtyUnion.
void RenderSurface::emptyDirtyList() {
  dirtyCount_ = 0;
  changedCount_ = 0;
  changedOverflow_ = false;
}

void RenderSurface::noteChanged(const SRECT& rect) {
  if (changedOverflow_) return;
  // Out to whole pixels (64 bits: the bounds may lie near the limits), so
  // that rectangles kept apart share no pixel.
  const int64_t f = std::max(rasterizer_.factor(), 1);
  // Division truncates toward zero, so negative values need the correction: -3 at factor 4 gives q
  // = 0, then -1, and the result -4. In up, 5 becomes 8.
  auto down = [f](int32_t v) {
    int64_t q = int64_t(v) / f;
    if (q * f > v) --q;
    return int32_t(std::clamp<int64_t>(q * f, INT32_MIN, INT32_MAX));
  };
  auto up = [f](int32_t v) {
    int64_t q = int64_t(v) / f;
    if (q * f < v) ++q;
    return int32_t(std::clamp<int64_t>(q * f, INT32_MIN, INT32_MAX));
  };
  SRECT r{down(rect.xmin), up(rect.xmax), down(rect.ymin), up(rect.ymax)};
  // Joined with every rectangle it overlaps, until it overlaps none.
  for (bool joined = true; joined;) {
    joined = false;
    for (int i = 0; i < changedCount_; ++i) {
      const SRECT& o = changedRects_[i];
      if (o.xmin < r.xmax && r.xmin < o.xmax && o.ymin < r.ymax && r.ymin < o.ymax) {
        // The union is taken before the slot is overwritten, because o refers to that slot. The
        // search then restarts, as the larger r may overlap entries already passed; each join
        // removes an entry, so this ends.
        rectUnion(r, r, o);
        changedRects_[i] = changedRects_[--changedCount_];
        joined = true;
        break;
      }
    }
  }
  // The list can be full here only when nothing was joined. r is then not recorded, and later
  // calls return at once until emptyDirtyList resets the flag.
  if (changedCount_ == kMaxChanged) {
    changedOverflow_ = true;
    return;
  }
  changedRects_[changedCount_++] = r;
}

void RenderSurface::invalidateRect(const SRECT& rect, bool inflate) {
  if (!tracksDirty_ || dirtySuspended_) return;
  SRECT r = rect;
  // A negative inset grows the rectangle: at factor 4 each edge moves out by 8 sub-pixels.
  if (inflate && !r.isEmpty()) rectInset(r, -2 * rasterizer_.factor());
  if (r.isEmpty() || !rectTouches(r, fullBounds_)) return;
  SRECT clipped;
  rectIntersect(clipped, r, fullBounds_);
  if (clipped.isEmpty()) {
    // Touching only along an edge: nothing of it lies inside.
    return;
  }
  noteChanged(clipped);
  // The arrays hold kMaxDirty (4) entries, so this write relies on at most three being present.
  // Reaching four forces a merge below, which restores that; with fewer, a merge happens only if
  // it saves area.
  dirtyRects_[dirtyCount_] = clipped;
  dirtyArea_[dirtyCount_] = rectArea(clipped);
  rectUnion(dirtyUnion_, dirtyUnion_, clipped);
  ++dirtyCount_;
  mergeStep(dirtyCount_ >= kMaxDirty);
}

bool RenderSurface::mergeStep(bool forced) { return mergeBestPair(forced, dirtyCount_, dirtyRects_, dirtyArea_); }

bool RenderSurface::mergeBestPair(bool forced, int& count, SRECT* rects, int64_t* areas) {
  int bi = -1, bk = -1;
  int64_t best = forced ? INT64_MAX : 0;
  for (int i = 0; i < count; ++i)
    for (int k = i + 1; k < count; ++k) {
      SRECT u;
      rectUnion(u, rects[i], rects[k]);
      // Cost is the area the union adds beyond both rectangles. Spans 0..10 and 5..15 across, both
      // 0..10 high, give 150 - 100 - 100 = -50 and merge without force. If they only share a full
      // edge the cost is 0, so they stay apart unless forced.
      int64_t cost = rectArea(u) - areas[i] - areas[k];
      if (cost < best) {
        best = cost;
        bi = i;
        bk = k;
      }
    }
  if (bi < 0) return false;
  rectUnion(rects[bi], rects[bi], rects[bk]);
  areas[bi] = rectArea(rects[bi]);
  // Entries shift down instead of being swapped, which keeps the order that decides ties. bi lies
  // before bk, so it does not move.
  for (int j = bk; j + 1 < count; ++j) {
    rects[j] = rects[j + 1];
    areas[j] = areas[j + 1];
  }
  --count;
  return true;
}

void RenderSurface::reduceOverlaps() {
  while (mergeBestPair(false, dirtyCount_, dirtyRects_, dirtyArea_)) {
  }
  for (int i = 0; i + 1 < dirtyCount_; ++i)
    for (int j = i + 1; j < dirtyCount_; ++j) {
      const SRECT a = dirtyRects_[i], b = dirtyRects_[j];
      if (!(a.xmin < b.xmax && b.xmin < a.xmax && a.ymin < b.ymax && b.ymin < a.ymax)) continue;
      const SRECT& t = a.ymin < b.ymin ? a : b;   // B on a tie
      const SRECT& lower = a.ymax >= b.ymax ? a : b;  // A on a tie
      // The pair is cut into three bands: the upper rectangle's strip, the shared rows at the full
      // width of both, and the lower rectangle's strip. For 0..10 by 0..10 and 8..18 by 8..18
      // these are 0..10 by 0..8, 0..18 by 8..10, and 8..18 by 10..18.
      SRECT r1{t.xmin, t.xmax, std::min(a.ymin, b.ymin), std::max(a.ymin, b.ymin)};
      SRECT r2{std::min(a.xmin, b.xmin), std::max(a.xmax, b.xmax), std::max(a.ymin, b.ymin),
               std::min(a.ymax, b.ymax)};
      SRECT r3{lower.xmin, lower.xmax, std::min(a.ymax, b.ymax), std::max(a.ymax, b.ymax)};
      auto area = [](const SRECT& r) { return r.xmax > r.xmin && r.ymax > r.ymin ? rectArea(r) : int64_t(0); };
      auto join = [](const SRECT& p, const SRECT& q) {
        return SRECT{std::min(p.xmin, q.xmin), std::max(p.xmax, q.xmax), std::min(p.ymin, q.ymin),
                     std::max(p.ymax, q.ymax)};
      };
      // The middle band joins the strip that wastes less area. In the example both gains are 116 -
      // 180 = -64, and a tie goes to the lower strip, leaving 0..10 by 0..8 and 0..18 by 8..18.
      int64_t gain12 = area(r1) + area(r2) - area(join(r1, r2));
      int64_t gain23 = area(r2) + area(r3) - area(join(r2, r3));
      if (gain12 > gain23) {
        dirtyRects_[i] = join(r1, r2);
        dirtyRects_[j] = r3;
      } else {
        dirtyRects_[i] = r1;
        dirtyRects_[j] = join(r2, r3);
      }
    }
}

namespace {

// x minus y when that is one non-empty rectangle (y spans x across one
// axis and covers one end of the other); false otherwise.
bool rectMinus(const SRECT& x, const SRECT& y, SRECT& out) {
  out = x;
  // If x is 0..10 by 0..10 and y is -5..15 by 0..4, out becomes 0..10 by 4..10. A y that covers x
  // whole, or crosses its middle, fails both tests and gives false.
  if (y.xmin <= x.xmin && y.xmax >= x.xmax) {
    if (y.ymin <= x.ymin && y.ymax < x.ymax) out.ymin = y.ymax;
    else if (y.ymax >= x.ymax && y.ymin > x.ymin) out.ymax = y.ymin;
    else return false;
    return true;
  }
  if (y.ymin <= x.ymin && y.ymax >= x.ymax) {
    if (y.xmin <= x.xmin && y.xmax < x.xmax) out.xmin = y.xmax;
    else if (y.xmax >= x.xmax && y.xmin > x.xmin) out.xmax = y.xmin;
    else return false;
    return true;
  }
  return false;
}

}  // namespace

void RenderSurface::optimizeDirtyList() {
  while (mergeStep(false)) {
  }
  // An overlapping pair whose union two rectangles cover without overlap
  // (one spans the other across an axis) becomes that pair: the same
  // pixels, less area repainted and passed on.
  for (int i = 0; i < dirtyCount_; ++i)
    for (int k = i + 1; k < dirtyCount_; ++k) {
      SRECT overlap;
      rectIntersect(overlap, dirtyRects_[i], dirtyRects_[k]);
      if (overlap.isEmpty()) continue;
      SRECT rest;
      // For 0..30 by 0..10 and 10..20 by 5..40 merging would cost 1200 - 650, so both remain; the
      // second is trimmed to 10..20 by 10..40. Its stored area is updated too, because merge costs
      // are read from dirtyArea_.
      if (rectMinus(dirtyRects_[k], dirtyRects_[i], rest)) {
        dirtyRects_[k] = rest;
        dirtyArea_[k] = rectArea(rest);
      } else if (rectMinus(dirtyRects_[i], dirtyRects_[k], rest)) {
        dirtyRects_[i] = rest;
        dirtyArea_[i] = rectArea(rest);
      }
    }
}

// A plain release keeps the high-water size and format for the next buffer. A full one also
// forgets these and stops accepting invalidations until tracking is turned on again.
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
    // A remembered size over 4/3 of the wanted area is forgotten, so one large image does not
    // enlarge later buffers for good.
    if (3 * int64_t(bufferWidth_) * bufferHeight_ > 4 * need) bufferWidth_ = bufferHeight_ = 0;
    return true;
  }
  int64_t w = target_->width(), h = target_->height();
  if (w < want.width || h < want.height) return true;
  // For a wanted 100x100, a 110x120 buffer stays (39600 against 40000) and a 120x120 one is
  // replaced (43200). Zeroing the high-water size lets the replacement shrink. The too-small case
  // above leaves it alone, so buffers there only grow.
  if (w * h * 3 > need * 4) {
    bufferWidth_ = bufferHeight_ = 0;
    return true;
  }
  if (want.exactSize && (w != want.width || h != want.height)) return true;
  return target_->format() != want.format;
}

RenderSurface::SizeVerdict RenderSurface::sizeVerdict() const {
  if (!(pendingState_.modeFlags & CacheState::kImageModes)) return SizeVerdict::kNoImageMode;
  if (surfaceFlags_ & kAllocationFailed) return SizeVerdict::kAllocationFailed;
  // An empty image is refused before the player is asked, so that it never
  // counts as too big (which would warn).
  if (imageWidth_ < 1 || imageHeight_ < 1) return SizeVerdict::kEmptyImage;
  // Without a cache host there is no one to ask, so every non-empty size fits.
  if (cacheHost_) {
    if (!cacheHost_->isBitmapSizeValid(imageWidth_, imageHeight_)) return SizeVerdict::kImageRejected;
    if (!filters_.empty() && !cacheHost_->isBitmapSizeValid(filterWidth_, filterHeight_))
      return SizeVerdict::kFilteredRejected;
  }
  return SizeVerdict::kFits;
}

bool RenderSurface::setFilterImageSize(const SRECT& r, int32_t factor) {
  const int64_t f = factor > 0 ? factor : 1;
  auto side = [f](int64_t extent) -> int32_t {
    if (extent <= 0) return 0;
    // Rounds up: an extent of 9 at factor 4 gives (4 + 9 - 1) / 4 = 3 pixels.
    const int64_t n = (f + extent - 1) / f;
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
  };
  const int32_t w = r.isEmpty() ? 0 : side(int64_t(r.xmax) - r.xmin);
  const int32_t h = r.isEmpty() ? 0 : side(int64_t(r.ymax) - r.ymin);
  const bool changed = w != filterWidth_ || h != filterHeight_;
  filterWidth_ = w;
  filterHeight_ = h;
  return changed;
}

bool RenderSurface::isOnScreen(const RenderSurface* outermostEnclosing, int32_t shift) const {
  if (!cacheHost_) return true;
  const SRECT client = cacheHost_->clientRect();
  if (client.isEmpty()) return false;
  // Whole pixels touched by the bounds, widened outward in 64 bits.
  auto reaches = [&](const SRECT& b) {
    if (b.isEmpty()) return false;
    // With shift 2, bounds of -5..9 become pixels -2..3: the right shift rounds down, and adding 3
    // first rounds the max up. Bounds that only touch the client edge do not count as on screen.
    const int64_t one = (int64_t(1) << shift) - 1;
    int64_t x0 = int64_t(b.xmin) >> shift, x1 = (int64_t(b.xmax) + one) >> shift;
    int64_t y0 = int64_t(b.ymin) >> shift, y1 = (int64_t(b.ymax) + one) >> shift;
    return x0 < client.xmax && x1 > client.xmin && y0 < client.ymax && y1 > client.ymin;
  };
  return reaches(cacheBounds_) || (outermostEnclosing && reaches(outermostEnclosing->cacheBounds_));
}

void RenderSurface::propagateDirty(RenderSurface* host) {
  if (!host || dirtyCount_ == 0) return;
  optimizeDirtyList();
  double sx = 1.0, sy = 1.0;
  if (cacheHost_) cacheHost_->stageScale(sx, sy);
  const int32_t factor = host->rasterizer().factor();
  // The object's bounds moved to start at 0,0: the source area the first filter is given.
  SRECT origin;
  if (!objectBounds_.isEmpty())
    origin = {0, objectBounds_.xmax - objectBounds_.xmin, 0, objectBounds_.ymax - objectBounds_.ymin};
  // The host's invalidation may not touch this list (the host is another
  // surface), but copy it so the loop reads what was optimised.
  const int n = dirtyCount_;
  SRECT rects[kMaxDirty];
  std::copy(dirtyRects_, dirtyRects_ + n, rects);
  for (int i = 0; i < n; ++i) {
    SRECT r = rects[i];
    SRECT source = origin;
    for (const auto& f : filters_) {
      // r is grown against the source this filter reads, and only then is source grown to serve as
      // the next filter's input; the two calls cannot change places. On failure, rectangles
      // already handed to the host stay there.
      if (!f->outputRect(r, source, factor, sx, sy)) return;
      if (!f->outputRect(source, source, factor, sx, sy)) return;
    }
    SRECT mapped = hostMatrix_.transformRect(r), clipped;
    rectIntersect(clipped, mapped, visibleBounds_);
    // The list is not emptied here, and a rectangle clipped to nothing is dropped by the host's
    // invalidateRect.
    host->invalidateRect(clipped, !tracksDirty_);
  }
}

void RenderSurface::applyPendingScroll() {
  // The pending offsets are cleared even without a target, so they cannot be applied to a later
  // one.
  if (target_) scrollPixels(target_, scrollDx_, scrollDy_, target_->height(), target_->width());
  scrollDx_ = scrollDy_ = 0;
}

}  // namespace tq
