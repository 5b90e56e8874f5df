// The script-2 bitmap filter classes: DropShadowFilter (native class
// 1101), BlurFilter (1102), GlowFilter (1103), BevelFilter (1107),
// GradientGlowFilter and GradientBevelFilter (1108, constructor methods 0
// and 1000), ConvolutionFilter (1109), ColorMatrixFilter (1110),
// DisplacementMapFilter (1111) and the shared clone (1112, method 1).
//
// A filter object is a plain object its constructor turned into a filter:
// its kind byte (28 to 36) names the class and its native peer is an owned
// CoreBitmapFilter, deleted by releaseNativeFilterPeer when the object
// goes. Properties are method pairs (odd get, even set) that convert,
// clamp and store straight into the native filter; a method on an object
// of another kind, or without a filter, does nothing.
//
// List arguments are copied into number arrays (their script conversions
// all run) before the filter is touched, so script code run by a
// conversion never sees a filter half written.
#pragma once

#include <cstdint>

#include "script2/objects/native_call.h"
#include "script2/objects/value.h"

namespace tq {

class CoreBitmapFilter;

namespace script2 {
class Script2Object;
class Script2Runtime;
}  // namespace script2

// Serves classes 1101 to 1112 from the native class table (for the whole
// process; the clip tree calls it when it is made, more calls change
// nothing).
void installScript2FilterNatives();

// The native filter a script-2 filter object carries, or null.
CoreBitmapFilter* script2NativeFilterOf(script2::Script2Object* o);

// A new script-2 object for a copy of filter: of the class the filter
// names (looked up as glint.filters.<name> on the current global), with
// the filter's kind and the copy as its peer. Without that class (or
// without a global) the object stays plain, as a movie that never defined
// the class gets it.
script2::Script2Value wrapNativeFilter(script2::Script2Runtime& rt, const CoreBitmapFilter& filter);

// The destroy callback of filter objects: deletes the filter.
void releaseNativeFilterPeer(script2::Script2Object* o, uintptr_t peer);

}  // namespace tq
