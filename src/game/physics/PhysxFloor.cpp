// PhysxFloor: the two static bodies of the Vora Ziza scene, the long floor
// and the slingshot's base, a sensor box over the slingshot's picture that
// reports what reaches it. Boxes are given by their top-left corner and
// size in pixels; each reaches 60 pixels deeper than its given height, so
// its top edge is exactly at y.
#include "bodies/PhysxFloor.bodies.h"

#include "game/Main.h"
#include "game/physics/world_bodies.h"
#include "game/utils/physics/Physx.h"

namespace game::impl {

using game::utils_physics::PhysxFloor;
namespace gp = game::physics;

namespace {

constexpr double kDepth = 60;

pc::Value userData(pc::Frame& f, int32_t objectID) {
  pc::Value data = pc::Value(f.construct<builtin::Object>());
  f.set(data, "objectID"_n, objectID);
  f.set(data, "image"_n, pc::Value::null());
  return data;
}

// The body of either box, its record read from `userData`.
gp::BodyRef staticBody(pc::FrameOf<PhysxFloor>& f, NN<PhysxFloor> self, double x, double y, double width,
                       double height, pc::Value userData, const gp::Material& m) {
  gp::PhysicsWorld& w = gp::worldOf(f, mWorldId(self));
  gp::BodyRef ref = w.createBody(gp::bodyDef(b2_staticBody, (x + width / 2) / gp::kWorldScale,
                                             (y + height / 2 + kDepth / 2) / gp::kWorldScale),
                                 gp::recordWithId(f.toInt32(f.get(userData, "objectID"_n))));
  w.addBox(ref, width / 2 / gp::kWorldScale, (height + kDepth) / 2 / gp::kWorldScale, m);
  return ref;
}

}  // namespace

void PhysxFloor_ctor(pc::FrameOf<PhysxFloor>& f, NN<PhysxFloor> self, int32_t worldId, game::Main app,
                     game::utils_physics::Physx physx) {
  f.superConstruct<builtin::Object>(self);
  set_mWorldId(self, worldId);
  set_mApp(self, app);
  set_mPhysx(self, physx);
}

void PhysxFloor_create(pc::FrameOf<PhysxFloor>& f, NN<PhysxFloor> self) {
  pc::Value data = userData(f, 1);
  set_mUserDataFloor(self, f.coerce<builtin::Object>(data));
  const double floorHeight = f.deref(mPhysx(self)).mFloorHeight();
  self.createStaticBox(-10000, f.deref(mApp(self)).GAME_HEIGHT() - floorHeight, 20000, floorHeight, data);
  self.createBase();
}

void PhysxFloor_createBase(pc::FrameOf<PhysxFloor>& f, NN<PhysxFloor> self) {
  pc::Value data = userData(f, 15);
  set_mUserDataBase(self, f.coerce<builtin::Object>(data));
  self.createStaticCollisionBox(122, 632, 52, 84, data);
}

void PhysxFloor_createStaticBox(pc::FrameOf<PhysxFloor>& f, NN<PhysxFloor> self, double x, double y, double width,
                                double height, pc::Value userData) {
  pc::Value data = userData;
  if (data.isNullOrUndefined()) f.nullError(data);
  gp::BodyRef ref = staticBody(f, self, x, y, width, height, data, gp::Material{500, 1, 0});
  pc::Value image = f.get(data, "image"_n);
  if (image.isNull() || image.isUndefined()) return;
  NN<game::utils_physics::Physx> physx = f.deref(mPhysx(self));
  f.call(physx, "addChild"_n, image);
  gp::setPicture(f, gp::worldOf(f, mWorldId(self)), pc::Value(physx.mBodyImages()), ref, image);
}

void PhysxFloor_createStaticCollisionBox(pc::FrameOf<PhysxFloor>& f, NN<PhysxFloor> self, double x, double y,
                                         double width, double height, pc::Value userData) {
  if (userData.isNullOrUndefined()) f.nullError(userData);
  gp::Material sensor;
  sensor.sensor = true;
  staticBody(f, self, x, y, width, height, userData, sensor);
}

}  // namespace game::impl
