#pragma once
// The Vozo Zovova world's object ids, shared by its world, slingshot and
// flying targets (each body's record carries one).
#include <cstdint>

namespace game::physics::attack {

inline constexpr int32_t kFloorId = 1, kBirdId = 2, kBaseId = 3, kBlockerId = 4, kTargetId = 5, kBlockerCoreId = 6;

}  // namespace game::physics::attack
