#pragma once
// The Vir Azid world's object ids, shared by its world, slingshot and
// flying target (each body's record carries one).
#include <cstdint>

namespace game::physics::duv {

inline constexpr int32_t kFloorId = 1, kBirdId = 2, kTargetId = 3, kBlockerId = 4;

}  // namespace game::physics::duv
