// The script-2 BitmapData class (native class 1100) over render/bitmapdata's
// cores, the same pixel operations the script-3 class calls. A BitmapData
// object is a plain object of kind 27 whose native peer is a counted
// BitmapDataCore made over the player's bitmap host; its destroy callback
// gives the count back. The natives never raise: a receiver that is not a
// usable BitmapData, or too few arguments, answers -1; a missing or wrong
// source bitmap -2; a source without pixels or a bad colour transform -3;
// a bad rectangle, point or matrix -4; a filter argument that is no filter
// -5, one that cannot say what it covers -6; a filter the size rule refused
// or that failed 250. Arguments convert before any core is looked at, and
// a conversion that took the calling clip away ends the call; whatever the
// conversions ran (a dispose, say) is seen when the cores are taken after
// them.
//
// Also here: the wrappers and argument helpers the clip natives share with
// the class (attachBitmap, beginBitmapFill).
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "script2/objects/value.h"

namespace tq {

class BitmapDataCore;
class BitmapDataHost;
class CoreDisplayObject;
class CorePlayer;

namespace script2 {
struct NativeCallRecord;
class Script2Object;
}  // namespace script2

inline constexpr uint32_t kScript2BitmapDataClass = 1100;
inline constexpr uint8_t kScript2BitmapDataKind = 27;

// Serves class 1100 (for the whole process; more calls change nothing).
void installScript2BitmapNatives();

// The player's bitmap host (shared with the script-3 class).
BitmapDataHost* script2BitmapHost(CorePlayer& player);

// Makes o (a plain object) a BitmapData owning one count of core.
void bindBitmapDataObject(script2::Script2Object* o, BitmapDataCore* core);
// The destroy callback of BitmapData objects: gives the object's count of
// its core back.
void releaseBitmapDataPeer(script2::Script2Object* o, uintptr_t peer);
// A new object of the global "glint.display.BitmapData" class (its
// prototype and constructor) owning one count of core; undefined, with the
// core left as it was, when the class is not reachable.
script2::Script2Value makeBitmapDataObject(CorePlayer& player, BitmapDataCore* core);

// The core behind a value: a BitmapData object's (even one disposed: ask
// isValid), or the bitmap shown by the display object a clip reference or
// target path names; null otherwise. privateCopy first gives a core that
// shares a library image pixels of its own.
BitmapDataCore* getBitmapDataCoreFromValue(script2::NativeCallRecord& record, const script2::Script2Value& v,
                                           bool privateCopy);
// The display object a clip reference or target path (from the calling
// timeline) names, or null.
CoreDisplayObject* findDisplayObjectForValue(script2::NativeCallRecord& record, const script2::Script2Value& v);

// The (source bitmap, source rectangle, destination point) arguments at
// args[0..2]: 0, or -2 (no bitmap), -3 (no pixels), -4 (no rectangle); a
// point that does not convert is (0, 0).
int32_t decodeSourceArguments(script2::NativeCallRecord& record, const script2::Script2Value* args,
                              BitmapDataCore** core, SRECT* rect, SPOINT* point);

}  // namespace tq
