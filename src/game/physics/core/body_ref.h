#pragma once
// Names of bodies and joints of a PhysicsWorld: a slot index and the
// generation the slot had when the thing was made. A destroyed body (or a
// joint that went with its body) leaves its slot one generation further on,
// so every ref still naming it reads as null and never reaches freed memory.
#include <cstdint>

namespace tq::game::physics {

inline constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
// Generations count modulo 2^21, so a ref packs exactly into a script
// Number (slot + generation * 2^32); a slot reused 2^21 times meets its
// first generation again.
inline constexpr uint32_t kGenerationMask = 0x1FFFFFu;

struct BodyRef {
  uint32_t index = kNoSlot;
  uint32_t generation = 0;
  bool isNull() const { return index == kNoSlot; }
  friend bool operator==(const BodyRef&, const BodyRef&) = default;
};

struct JointRef {
  uint32_t index = kNoSlot;
  uint32_t generation = 0;
  bool isNull() const { return index == kNoSlot; }
  friend bool operator==(const JointRef&, const JointRef&) = default;
};

}  // namespace tq::game::physics
