#pragma once
// The game's physics worlds of one script core, by id: the worlds live in
// C++ (no script-visible Box2D class), a script world keeps only its id,
// and everything is freed with the core. Bodies and joints cross into
// script fields as Numbers packing their ref (slot + generation * 2^32;
// NaN for none), so a field still naming a destroyed body reads null.
#include <cstdint>
#include <memory>
#include <vector>

#include "game/physics/core/physics_world.h"

namespace tq {
class PlayerScriptCore;
}

namespace game::physics {

using tq::game::physics::BodyRef;
using tq::game::physics::JointRef;
using tq::game::physics::PhysicsWorld;

class GamePhysics {
 public:
  // The core's worlds, made on first use.
  static GamePhysics& of(tq::PlayerScriptCore* core);

  // A new world with this gravity; its id is never 0 and never reused.
  int32_t create(double gravityX, double gravityY);
  // The world of `id`; null for an id of no world.
  PhysicsWorld* world(int32_t id) const;

 private:
  std::vector<std::unique_ptr<PhysicsWorld>> worlds_;
};

double packRef(BodyRef ref);
double packRef(JointRef ref);
BodyRef bodyRefOf(double packed);
JointRef jointRefOf(double packed);

}  // namespace game::physics
