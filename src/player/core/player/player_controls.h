// Small services of the player's control family that need no player: the
// boolean reading of command and launch arguments.
#pragma once

#include <string_view>

namespace tq {

// A decimal number (read leniently: trailing text is ignored) is true
// unless it is 0; otherwise "true" and "yes" in any ASCII case are true and
// everything else false.
bool parseBooleanArgument(std::string_view text);

}  // namespace tq
