// Work a higher layer does at the start of every player's frame step, for
// process-wide state the player itself knows nothing of (the text layer
// ages its shared glyph caches here). One hook for the process; installed
// once, read by every player's thread.
#pragma once

#include <cstdint>

namespace tq {

class CoreGlobals;

// playerTime: the frame's start in the player's milliseconds.
using FrameStartHook = void (*)(CoreGlobals* globals, int64_t playerTime);
void setFrameStartHook(FrameStartHook hook);
// Runs the hook when one is installed.
void runFrameStartHook(CoreGlobals* globals, int64_t playerTime);

}  // namespace tq
