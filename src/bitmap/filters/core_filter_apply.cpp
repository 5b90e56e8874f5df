/*
 * Applies a filter from one bitmap-data core to another, and lets a core serve as a displacement
 * map. applyFilterToCore goes in order through the output rectangle, its placement, the size rule
 * and the filter run, so an early answer comes before anything is drawn. The filter gets its
 * buffers and limits from a host object that lives for that one call. The map view is separate and
 * holds its core until its own count runs out.
 */
#include "bitmap/filters/core_filter_apply.h"

#include <algorithm>
#include <memory>

#include "bitmap/filters/bitmap_filter.h"
#include "bitmap/filters/displacement_filter.h"
#include "render/bitmapdata/bitmap_data_core.h"

namespace tq {

// Named apart: the unity build joins this file with the folder's others.
namespace core_filter_apply {
namespace {

// The filters' player side: the core's size rule and buffers, the root
// movie's version, bands on the calling thread.
class CoreFilterHost final : public FilterHost {
 public:
  CoreFilterHost(BitmapDataHost* host, int version) : host_(host), version_(version) {}
  BackgroundThreadPool* jobPool() override { return nullptr; }
  bool isBitmapSizeValid(int32_t w, int32_t h) override { return host_->isBitmapSizeValid(w, h); }
  int movieVersion() override { return version_; }
  std::unique_ptr<PixelBuffer> createSurface(int32_t w, int32_t h, int32_t format) override {
    auto b = BitmapDataCore::makeBuffer(host_, w, h, format, BitmapDataCore::kCopyFlags);
    // An invalid buffer becomes null, so a filter has only one kind of failure to test.
    if (!b || !b->isValid()) return nullptr;
    return b;
  }

 private:
  BitmapDataHost* host_;
  int version_;
};

// True when the sum fits, the reverse of the builtin, so calls chain with &&.
bool addInt32(int32_t a, int32_t b, int32_t* out) { return !__builtin_add_overflow(a, b, out); }

// The displacement filter's view of a core: counted, pixels made the
// core's own before they are read.
class CoreMapBitmap final : public FilterMapBitmap {
 public:
  explicit CoreMapBitmap(BitmapDataCore* core) : core_(core) { core_->addRef(nullptr); }
  void retain() override { ++count_; }
  void release() override {
    // The count starts at 0 and setMap's retain makes it 1. The release that ends it gives up the
    // core before destroying the view, since core_ is gone afterwards.
    if (--count_ > 0) return;
    core_->release(nullptr);
    delete this;
  }
  void ensureOwnPixels() override { core_->ensureOwnPixels(); }
  PixelBuffer* pixels() override { return core_->pixels(); }
  PixelBuffer* scaledCopy(int32_t w, int32_t h) override { return core_->ensureScaledCopy(w, h); }
  BitmapDataCore* core() const { return core_; }

 private:
  ~CoreMapBitmap() = default;
  BitmapDataCore* core_;
  int32_t count_ = 0;
};

}  // namespace
}  // namespace core_filter_apply

CoreFilterAnswer applyFilterToCore(BitmapDataHost* host, int movieVersion, CoreBitmapFilter& filter,
                                   BitmapDataCore* source, const SRECT& sourceRect, SPOINT at, BitmapDataCore* dest,
                                   SRECT* changed) {
  using core_filter_apply::addInt32;
  const SRECT bounds{0, source->width(), 0, source->height()};
  SRECT out;
  if (!filter.computeOutputRect(bounds, sourceRect, out, 1, FilterScale{})) return CoreFilterAnswer::kNoOutputRect;
  int32_t ox, oy, left, top, right, bottom, ax0, ax1, ay0, ay1;
  const bool fits = !__builtin_sub_overflow(out.xmin, sourceRect.xmin, &ox) &&
                    !__builtin_sub_overflow(out.ymin, sourceRect.ymin, &oy) && addInt32(at.x, ox, &left) &&
                    addInt32(at.y, oy, &top) && addInt32(left, out.xmax - out.xmin, &right) &&
                    addInt32(top, out.ymax - out.ymin, &bottom);
  if (!fits) return CoreFilterAnswer::kOutOfRange;
  const SRECT placed{std::min(left, right), std::max(left, right), std::min(top, bottom), std::max(top, bottom)};
  // The output offset goes in a second time, which the displacement filter in colour mode undoes
  // by adding its reach. With sourceRect.xmin 10, a reach of 3 and at.x 20, ox is -3, placed
  // starts at 17 and applyRect at 14, and the filter moves that back to 17.
  if (!addInt32(placed.xmin, ox, &ax0) || !addInt32(placed.xmax, ox, &ax1) || !addInt32(placed.ymin, oy, &ay0) ||
      !addInt32(placed.ymax, oy, &ay1))
    return CoreFilterAnswer::kOutOfRange;
  const SRECT applyRect{ax0, ax1, ay0, ay1};
  if (!host->isBitmapSizeValid(int64_t(ax1) - ax0, int64_t(ay1) - ay0)) return CoreFilterAnswer::kSizeRefused;
  core_filter_apply::CoreFilterHost filterHost(host, movieVersion);
  if (!filter.apply(filterHost, source->pixels(), sourceRect, dest->pixels(), applyRect, bounds, FilterScale{}))
    return CoreFilterAnswer::kFailed;
  *changed = placed;
  return CoreFilterAnswer::kApplied;
}

FilterMapBitmap* mapBitmapOfCore(BitmapDataCore* core) { return new core_filter_apply::CoreMapBitmap(core); }

BitmapDataCore* coreOfMapBitmap(FilterMapBitmap* map) {
  // The cast also gives null for a null map.
  auto* view = dynamic_cast<core_filter_apply::CoreMapBitmap*>(map);
  return view ? view->core() : nullptr;
}

}  // namespace tq
