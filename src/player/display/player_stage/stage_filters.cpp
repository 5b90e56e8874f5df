/*
 * Answers the filters' questions from the display list's shape host, and turns the flagged fields
 * of a placement record into calls on the node.
 */
#include "player/display/player_stage/stage_filters.h"

#include "bitmap/filters/surface_filter.h"
#include "surface/image/bitmap_size_rule.h"
#include "stage/list/display_list.h"
#include "render/pixels/software_pixel_buffer.h"

namespace tq {

BackgroundThreadPool* StageFilterHost::jobPool() { return list_.shapeHost().jobPool(); }

bool StageFilterHost::isBitmapSizeValid(int32_t width, int32_t height) {
  return isBitmapSizeAllowed(movieVersion(), width, height);
}

int StageFilterHost::movieVersion() { return list_.shapeHost().movieVersion(); }

std::unique_ptr<PixelBuffer> StageFilterHost::createSurface(int32_t width, int32_t height, int32_t format) {
  // Tested before anything is allocated; null therefore means either a refused size or a buffer
  // that came out invalid.
  if (!isBitmapSizeValid(width, height)) return nullptr;
  auto b = std::make_unique<SoftwarePixelBuffer>(list_.shapeHost().pixelLockOwner(), width, height, format, 0);
  if (!b->isValid()) return nullptr;
  return b;
}

void applyPlacementRenderSettings(CoreDisplayObject* node, const PlaceObjectRecord& r, FilterHost* host) {
  if (!node) return;
  if (r.flags & kPlaceCacheAsBitmap) node->setCacheAsBitmap(r.cacheAsBitmap != 0);
  if (r.flags & kPlaceFilters) {
    auto list = std::make_unique<NodeFilterList>();
    // The flag alone decides: a flagged record with no filters still hands the node an empty list.
    if (r.filters) list->filters = surfaceFiltersOf(*r.filters, host);
    node->setFilters(std::move(list));
  }
  // The background's alpha byte says whether there is one.
  if (r.flags & kPlaceBackground) node->setOpaqueBackground((r.background >> 24) != 0, r.background & 0xFFFFFF);
}

}  // namespace tq
