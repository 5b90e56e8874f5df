// FlyingTarget: the Vora Ziza target that floats in from the right edge at
// the attack logic's launch points. A 54-pixel sensor square (it reports
// contacts and collides with nothing), parked inactive off screen right
// until launched; its three launch kinds take turns.
#include "bodies/FlyingTarget.bodies.h"

#include "game/AssetFactory.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/Physx.h"

namespace game::impl {

using game::utils_physics::FlyingTarget;
namespace gp = game::physics;

namespace {

constexpr double kTargetPerMetre = gp::kWorldScale;
constexpr double kParkX = 1615;

gp::PhysicsWorld& world(pc::Frame& f, NN<FlyingTarget> self) { return gp::worldOf(f, mWorldId(self)); }

// Velocities go to the body unscaled, so they are in metres per second, unlike the pixel places
// used elsewhere here. Gravity points down the screen, so a negative vy climbs.
struct Launch {
  double vx, vy, gravityScale;
  int32_t next;
};

// The kinds run 1, 2, 3 and back to 1. The default case serves 3 and also catches a value outside
// the cycle, which leads back to 1.
Launch launchOf(int32_t type) {
  switch (type) {
    case 1: return {-2, -0.8, 0.01, 2};
    case 2: return {-2, 0, 0.0078, 3};
    default: return {-2, -2.9, 0.026, 1};
  }
}

}  // namespace

void FlyingTarget_ctor(pc::FrameOf<FlyingTarget>& f, NN<FlyingTarget> self, int32_t worldId,
                       game::utils_physics::Physx physx, int32_t targetID) {
  f.superConstruct<builtin::Object>(self);
  set_mWorldId(self, worldId);
  set_mPhysx(self, physx);
  gp::PhysicsWorld& w = world(f, self);
  // This place is provisional: initialize() picks a launch kind and parks the target at the height
  // that kind needs.
  gp::BodyRef body = w.createBody(gp::bodyDef(b2_dynamicBody, 1200 / kTargetPerMetre, 400 / kTargetPerMetre), gp::recordWithId(targetID));
  w.addBox(body, 27 / kTargetPerMetre, 27 / kTargetPerMetre, gp::Material{1000, 0.5, 0.5, true});
  pc::Value picture = pc::Value(f.construct<game::utils::BitmapSprite>(
      f.coerce<api::glint_display::Bitmap>(f.construct(f.classOf<AssetFactory>().ImgTarget())), true, 0.0, true));
  NN<game::utils_physics::Physx> owner = f.deref(physx);
  f.call(owner, "addChild"_n, picture);
  gp::setPicture(f, w, pc::Value(owner.mBodyImages()), body, picture);
  pc::Value data = pc::Value(f.construct<builtin::Object>());
  f.set(data, "objectID"_n, targetID);
  f.set(data, "image"_n, picture);
  set_mUserData(self, f.coerce<builtin::Object>(data));
  set_mTarget(self, gp::packRef(body));
  w.setEnabled(body, false);
}

void FlyingTarget_initialize(pc::FrameOf<FlyingTarget>& f, NN<FlyingTarget> self) {
  // Only kinds 1 and 2 can open a round; kind 3 is reached through 2.
  const double r = f.toNumber(f.call(f.getDefinition("Math"_n), "random"_n));
  set_mLaunchType(self, r > 0.5 ? 1 : 2);
  self.park();
}

void FlyingTarget_park(pc::FrameOf<FlyingTarget>& f, NN<FlyingTarget> self) {
  set_mLaunched(self, false);
  const int32_t type = mLaunchType(self);
  // launch() has already moved the type on, so this is the height of the coming launch. After a
  // kind 1 flight the type is 2 and the target waits at y 70.
  const double y = type == 1 ? 440 : type == 2 ? 70 : 540;
  gp::PhysicsWorld& w = world(f, self);
  const gp::BodyRef body = gp::bodyRefOf(mTarget(self));
  // Place and angle are reset but the old velocities stay; launch() overwrites both before they
  // matter.
  w.setTransform(body, kParkX / kTargetPerMetre, y / kTargetPerMetre, 0);
  w.setEnabled(body, false);
}

void FlyingTarget_launch(pc::FrameOf<FlyingTarget>& f, NN<FlyingTarget> self) {
  // A repeat call during a flight does nothing until park() clears the flag; otherwise it would
  // restart the motion and skip a kind.
  if (mLaunched(self)) return;
  set_mLaunched(self, true);
  gp::PhysicsWorld& w = world(f, self);
  const gp::BodyRef body = gp::bodyRefOf(mTarget(self));
  const Launch l = launchOf(mLaunchType(self));
  w.setEnabled(body, true);
  w.setLinearVelocity(body, l.vx, l.vy);
  w.setAngularVelocity(body, 0.8);
  w.setGravityScale(body, l.gravityScale);
  set_mLaunchType(self, l.next);
}

}  // namespace game::impl
