// The script-2 movie clip methods (native class 900), on the clip the
// receiver names: attaching, duplicating and removing clips, depths and
// the clip at a depth, frame navigation, dragging, hit tests, bounds and
// points between the clip and the stage, masks, the tab index, and the
// cacheAsBitmap, filters, blendMode, opaqueBackground, scrollRect,
// transform and root-lock (`_lockroot`) properties.
//
// Arguments are converted first (a conversion may run script that removes
// the caller; the method then does nothing); a receiver that is no live
// clip does nothing and answers undefined (false for the hit test and the
// mask). Depths are script depths (display depth - 16384), summed in 64
// bits: a duplicate asked for past 2130690044 makes nothing. startDrag's
// bounds are whole pixels (NaN is 0), each pair ordered.
//
// Byte counts: a movie's root answers what its load holds of the length
// its header declares; any other clip its definition's size for both.
//
// The QPV version (24) is the clip's movie's, -1 for a movie that stands
// for a loaded image (and without a clip).
//
// attachBitmap (25) places a child showing a BitmapData's pixels at a
// script depth (at least -16384), replacing what was there.
//
// Display flag 3 (503, one argument as a boolean) is kept in the node's
// extras; nothing reads it yet.
//
// Not built yet (its row answers undefined): audio attachment (8).
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2MovieClipClass = 900;

// Serves class 900 (for the whole process; more calls change nothing).
void installScript2MovieClipNatives();

}  // namespace tq
