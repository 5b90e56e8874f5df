// The tests' way to let the main run loop's timers (an animation's end) run.
#pragma once

#include "standin/corefoundation/run_loop.h"
#include "standin/foundation/foundation.h"
#include "standin/host/host_clock.h"

namespace tq::ios::testing_support {

// Runs the main loop for `seconds` of the host clock (virtual in tests).
inline void runMainLoopFor(double seconds) {
  standin::CFRunLoop::main()->perform([seconds] {
    standin::foundation::NSTimer::scheduledTimerWithTimeInterval(
        seconds, false, [](standin::foundation::NSTimer*) { standin::CFRunLoop::main()->stop(); });
  });
  standin::CFRunLoop::main()->runUntil(standin::host::kNoDeadline);
}

}  // namespace tq::ios::testing_support
