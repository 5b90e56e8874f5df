// What both script engines' BitmapData and displacement map classes share
// of the filters. A native filter applied from one bitmap-data core into
// another, as both
// script engines' BitmapData.applyFilter do: the filter's output rectangle
// for the source rectangle at unit scale, placed at the destination point
// (every sum checked in 32 bits), the player's size rule on the area it
// writes, then the filter's bands on the calling thread. Each engine
// reports the answers its own way.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

class BitmapDataCore;
class BitmapDataHost;
class CoreBitmapFilter;
class FilterMapBitmap;

enum class CoreFilterAnswer {
  kApplied,
  kNoOutputRect,  // the filter cannot say what it covers
  kOutOfRange,    // the placed rectangle leaves the 32-bit range
  kSizeRefused,   // the size rule refused the area written
  kFailed,        // the filter did not run (no buffer for its work)
};

// changed receives the destination rectangle marked changed on success.
CoreFilterAnswer applyFilterToCore(BitmapDataHost* host, int movieVersion, CoreBitmapFilter& filter,
                                   BitmapDataCore* source, const SRECT& sourceRect, SPOINT at, BitmapDataCore* dest,
                                   SRECT* changed);

// The displacement filter's counted view of a core (a new view holding one
// count of the core; the filter's setMap retains it), and the core behind
// such a view (null for another kind of map).
FilterMapBitmap* mapBitmapOfCore(BitmapDataCore* core);
BitmapDataCore* coreOfMapBitmap(FilterMapBitmap* map);

}  // namespace tq
