// The script-2 Button (native class 105) over the stage's buttons. A
// button's script object (kind 3) is made by the clip tree when a path or
// member names the button (StageClipTree::buttonObjectOf, from version 6)
// and names the button's node; the methods act while that button is still
// placed on the stage, and give up when converting their argument took the
// calling clip away.
//
// Methods: 0 the constructor (a plain receiver becomes kind 3 and its
// prototype gets the "tabIndex" accessor once); 1/2 tabIndex (undefined
// for none; null or undefined clear it, anything else its number
// truncated); 3 scriptDepth (the depth less 16384); 4/5 scale9Grid (from
// version 8 of the button's movie: a Rectangle of whole pixels, set from a
// rectangle); 6/7 filters, 8/9 cacheAsBitmap and 10/11 blendMode as the
// clips' (render_property_handlers.h).
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2ButtonClass = 105;
inline constexpr uint8_t kScript2ButtonKind = 3;

// Serves class 105 (for the whole process; more calls change nothing).
void installScript2ButtonNatives();

}  // namespace tq
