// AI: the Vora Ziza attack logic. Built here: its making (the start line
// from the visible area, the 40 launch points all off) and the start line
// itself. Not built yet: the level's settings, the attack and its checks,
// the parking and the adapting (each still raises 1001).
#include "bodies/AI.bodies.h"

#include "game/Main.h"
#include "game/physics/world_bodies.h"
#include "game/utils/physics/FlyingTarget.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/PhysxCart.h"

namespace game::impl {

using game::utils::AI;

namespace {

constexpr uint32_t kLaunchPoints = 40;
constexpr double kCartHalfWidth = 55, kBeyondEdge = 50, kMostBeyond = 310;

}  // namespace

void AI_ctor(pc::FrameOf<AI>& f, NN<AI> self, game::Main app, game::utils_physics::PhysxCart cart1,
             game::utils_physics::PhysxCart cart2, game::utils_physics::PhysxCart cart3,
             game::utils_physics::FlyingTarget flyingTarget, game::utils_physics::Physx physx, double cartY) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, app);
  set_mCart1(self, cart1);
  set_mCart2(self, cart2);
  set_mCart3(self, cart3);
  set_mFlyingTarget(self, flyingTarget);
  set_mPhysx(self, physx);
  set_mCartY(self, cartY);
  self.updateStartPositions();
  pc::Value points = game::physics::newVector(f, f.getDefinition("__K3__.vec::Vector"_n), f.getDefinition("Boolean"_n));
  for (uint32_t i = 0; i < kLaunchPoints; ++i) f.setIndex(points, i, pc::Value::of(false));
  set_mFlyingTargetLauchPoints(self, pc::ObjectHandle{points.object()});
}

// Just beyond the right edge of the visible area, at most 1645 with the
// design width. An offset or scale that makes no number leaves the start
// line not a number; the carts then refuse to move there.
void AI_updateStartPositions(pc::FrameOf<AI>& f, NN<AI> self) {
  NN<game::Main> app = f.deref(mApp(self));
  double start = app.GAME_WIDTH() + app.mXOffset() / app.scaleX() + kCartHalfWidth + kBeyondEdge;
  const double most = app.GAME_WIDTH() + kMostBeyond + kCartHalfWidth;
  if (start > most) start = most;
  set_mCartStartPosition(self, start);
}

}  // namespace game::impl
