// Small services of the player's control family that need no player: the
// boolean reading of command and launch arguments.
#pragma once

#include <cstdint>
#include <string_view>

namespace tq {

// A throttled player (in the background, idle, or partly visible) steps
// every 250 ms and tells script it runs at 4 frames a second.
inline constexpr int32_t kThrottledFramePeriodMs = 250;
inline constexpr double kThrottledFrameRate = 4;

// A decimal number (read leniently: trailing text is ignored) is true
// unless it is 0; otherwise "true" and "yes" in any ASCII case are true and
// everything else false.
bool parseBooleanArgument(std::string_view text);

}  // namespace tq
