// Shared by the number conversion tests.
#pragma once

#include <cstdint>

namespace tq {

// Every compatibility flag set: the newest behaviour.
inline constexpr uint32_t kAllFlags = 0x3FFFFF;

}  // namespace tq
