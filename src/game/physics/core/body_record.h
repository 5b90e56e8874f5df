#pragma once
// What a body of a mini game carries besides its physics: its object id,
// a bird's slot, a target's number, the slots of its pictures in the world's
// picture Array (never a collected pointer) and one number a world keeps per
// body (a planet's reach, a bar's old angle). Owned by the PhysicsWorld and
// freed with the body; Box2D's user data points at it.
#include <cstdint>
#include <limits>

namespace tq::game::physics {

inline constexpr int32_t kNoPicture = -1;

struct BodyRecord {
  int32_t objectID = 0;
  uint32_t birdIndex = 0;
  int32_t targetNumber = 0;
  int32_t picture = kNoPicture;      // slot of the picture that follows the body
  int32_t backPicture = kNoPicture;  // slot of a second picture behind it
  double number = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace tq::game::physics
