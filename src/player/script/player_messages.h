// The player's own error texts, by number (sorted; binary search). Only a
// core with a debugger shows them; without one an error's message is
// "Error #" and the number.
#pragma once

#include <cstdint>

namespace tq {

struct PlayerMessage {
  int32_t number;
  const char* text;
};

// The text of a player error number, or null when it has none.
const char* playerMessageText(int32_t number);

}  // namespace tq
