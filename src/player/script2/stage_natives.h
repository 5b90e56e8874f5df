// The script-2 Stage (native class 666): the main stage's scale mode,
// alignment, size, menu, display state and full-screen source rectangle
// and size, and the display query (whether the stage draws through GL).
//
// The setters act only when the player's current security context may
// reach the root movie's, and give up when converting their argument took
// the calling clip away. A change of scale mode or alignment lays the view
// out again; the menu switch tells the platform ("FSCommand:showmenu").
// Full screen is entered only while the player handles a user's input,
// through the stage's platform adapter (which applies the configuration's
// rules); headless, the window records it.
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2StageClass = 666;

// Serves class 666 (for the whole process; more calls change nothing).
void installScript2StageNatives();

}  // namespace tq
