// CoreSurfaceFilter: a bitmap filter as a cached surface runs it (the
// render pass sees SurfaceFilter only, a layer below the filters). It owns
// its filter and runs it through the player's FilterHost (job pool, size
// check, movie version), so a cached object's filters band as BitmapData's
// do and write the same bytes on one thread or many.
#pragma once

#include <memory>
#include <mutex>

#include "bitmap/filters/bitmap_filter.h"
#include "render/raster/render_surface.h"

namespace tq {

class CoreSurfaceFilter final : public SurfaceFilter {
 public:
  // host outlives every apply (the player's stage).
  CoreSurfaceFilter(std::unique_ptr<CoreBitmapFilter> filter, FilterHost* host);

  bool outputRect(SRECT& rect, const SRECT& sourceBounds, int32_t factor, double scaleX,
                  double scaleY) const override;
  bool outputPixels(SRECT& rect, const SRECT& sourceBounds, double scaleX, double scaleY) const override;
  bool apply(PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination, SPOINT outputAt,
             const SRECT& sourceBounds, double scaleX, double scaleY) const override;
  bool localGrowth(const SRECT& sourceBounds, double scaleX, double scaleY, SRECT& growth) const override;
  bool appliesToParts() const override;
  bool sameAs(const SurfaceFilter& other) const override;
  bool gpuParams(GpuFilterParams& out) const override;
  const char* className() const override { return filter_->className(); }

  const CoreBitmapFilter& filter() const { return *filter_; }

 private:
  std::unique_ptr<CoreBitmapFilter> filter_;
  FilterHost* host_;
  // A displacement map's straight rows as last handed to the GPU, and the
  // pixels they were made from: while those stay the same, each paint
  // hands out the same rows (compared, not converted or copied).
  mutable std::mutex mapLock_;
  mutable std::vector<uint32_t> mapPixels_;
  mutable int32_t mapWidth_ = 0, mapHeight_ = 0;
  mutable bool mapAlpha_ = false;
  mutable std::shared_ptr<const std::vector<uint8_t>> mapRows_;
};

// Surface filters of every filter of list, cloned, in order.
std::vector<std::unique_ptr<SurfaceFilter>> surfaceFiltersOf(const FilterList& list, FilterHost* host);

}  // namespace tq
