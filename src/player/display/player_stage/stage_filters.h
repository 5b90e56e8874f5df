// The render settings of placements (place object 3 and later) on the
// node: the cache flag, the filter list (as surface filters run through
// the stage's filter host) and the opaque background; and the filter host
// itself (the stage's size rule, the root movie's version, buffers under
// the shape host's pixel lock; bands on the calling thread).
#pragma once

#include <memory>

#include "bitmap/filters/bitmap_filter.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/display_list_ops.h"

namespace tq {

class StageFilterHost final : public FilterHost {
 public:
  explicit StageFilterHost(DisplayList& list) : list_(list) {}
  BackgroundThreadPool* jobPool() override;
  bool isBitmapSizeValid(int32_t width, int32_t height) override;
  int movieVersion() override;
  std::unique_ptr<PixelBuffer> createSurface(int32_t width, int32_t height, int32_t format) override;

 private:
  DisplayList& list_;
};

// Applies what the record carries of the settings above to node; a
// record without them changes nothing.
void applyPlacementRenderSettings(CoreDisplayObject* node, const PlaceObjectRecord& record, FilterHost* host);

}  // namespace tq
