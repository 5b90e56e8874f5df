/*
 * Keeps a script core's physics worlds in an append-only list and turns body and joint refs into
 * plain Numbers and back. A world's id is its place in the list plus one. Both ref kinds share one
 * pair of templates, so packing and unpacking must change together.
 */
#include "game/physics/game_physics.h"

#include <cmath>
#include <limits>

#include "player/script/player_script_core.h"

namespace game::physics {

namespace {

struct GamePhysicsAttachment final : tq::PlayerScriptCore::Attachment {
  GamePhysics physics;
};

constexpr double kGenerationUnit = 4294967296.0;  // 2^32

// NaN fails the `>= 0` test, so the Number packed for a null ref comes back as a null ref.
template <class Ref>
Ref refOf(double packed) {
  // Anything but a whole number within the packing's range names nothing.
  if (!(packed >= 0) || packed >= 9007199254740992.0 || packed != std::floor(packed)) return Ref{};
  // Dividing by a power of two is exact: 8589934597 gives generation 2, leaving slot 5.
  const double generation = std::floor(packed / kGenerationUnit);
  return Ref{uint32_t(packed - generation * kGenerationUnit), uint32_t(generation)};
}

template <class Ref>
double pack(Ref ref) {
  if (ref.isNull()) return std::numeric_limits<double>::quiet_NaN();
  return double(ref.generation & tq::game::physics::kGenerationMask) * kGenerationUnit + double(ref.index);
}

}  // namespace

GamePhysics& GamePhysics::of(tq::PlayerScriptCore* core) {
  if (!core->gamePhysics()) core->setGamePhysics(std::make_unique<GamePhysicsAttachment>());
  // The unchecked cast relies on this slot never holding another attachment type.
  return static_cast<GamePhysicsAttachment*>(core->gamePhysics())->physics;
}

int32_t GamePhysics::create(double gravityX, double gravityY) {
  // Each world has its own allocation, so pointers from `world` survive the list growing.
  worlds_.push_back(std::make_unique<PhysicsWorld>(gravityX, gravityY));
  return int32_t(worlds_.size());
}

PhysicsWorld* GamePhysics::world(int32_t id) const {
  if (id <= 0 || size_t(id) > worlds_.size()) return nullptr;
  return worlds_[size_t(id) - 1].get();
}

double packRef(BodyRef ref) { return pack(ref); }
double packRef(JointRef ref) { return pack(ref); }
BodyRef bodyRefOf(double packed) { return refOf<BodyRef>(packed); }
JointRef jointRefOf(double packed) { return refOf<JointRef>(packed); }

}  // namespace game::physics
