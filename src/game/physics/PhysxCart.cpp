// PhysxCart: an attacking cart of Vora Ziza, a 110 x 12 box on two motor
// wheels with a 54-pixel target welded on top and, when asked, a defence
// wall welded in front (12 x 10 L pixels for level L). Positions given in
// pixels; the bodies, joints and pictures live in the world, the cart keeps
// their refs (Numbers naming nothing once their body is gone).
//
// A defence level is taken as a whole number from 0 to 10 (its floor,
// clamped; anything not a number is 0): the walls' pictures exist for 1 to
// 10 only, and the game asks 0 to 8.
#include "bodies/PhysxCart.bodies.h"

#include <cmath>

#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/Physx.h"

namespace game::impl {

using game::utils_physics::PhysxCart;
namespace gp = game::physics;

namespace {

constexpr double kPerMetre = gp::kWorldScale;
// Both wheels of a cart share one id and walls share another, so the contact rules can tell what
// was hit by these ids but not which cart it belongs to.
constexpr int32_t kWheelId = 5, kDefenceId = 6;
// Pixel offsets from the cart's centre, y growing downwards. The target's centre ends 15 right and
// 34 above; with its half size of 27 its lower edge is at -7, one pixel clear of a 12-pixel-high
// cart.
constexpr double kAxleInset = 5, kTargetX = 15, kTargetY = -34, kWallX = -45;
constexpr int32_t kMostDefence = 10;

gp::PhysicsWorld& world(pc::Frame& f, NN<PhysxCart> self) { return gp::worldOf(f, mWorldId(self)); }
pc::Value images(pc::Frame& f, NN<PhysxCart> self) { return pc::Value(f.deref(mPhysx(self)).mBodyImages()); }

// A centred, smoothed picture of `cls` shifted down by `offsetY`, added to
// the world as the picture of `ref`; the body's user data object is kept.
pc::Value addPicture(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, gp::BodyRef ref, pc::Value cls, double offsetY,
                     int32_t objectID) {
  pc::Value picture = pc::Value(f.construct<game::utils::BitmapSprite>(f.coerce<api::glint_display::Bitmap>(f.construct(cls)),
                                                                     true, offsetY, true));
  f.call(pc::Value(mPhysx(self)), "addChild"_n, picture);
  // The picture is stored in the world object's shared array under the body's record, which is how
  // the frame update finds it and moves it with the body.
  gp::setPicture(f, world(f, self), images(f, self), ref, picture);
  pc::Value data = pc::Value(f.construct<builtin::Object>());
  f.set(data, "objectID"_n, objectID);
  f.set(data, "image"_n, picture);
  // One field serves all the cart's bodies, so each call replaces the last. After create() it
  // describes the target, and after setDefence() with a level above 0 the wall.
  set_mUserData(self, f.coerce<builtin::Object>(data));
  return picture;
}

gp::Material material(double density, double friction, double restitution) {
  // The last flag is false, so cart, wheels, target and wall are solid, unlike the flying target's
  // sensor.
  return gp::Material{density, friction, restitution, false};
}

b2Vec2 metres(double x, double y) { return b2Vec2(float(x / kPerMetre), float(y / kPerMetre)); }

// Examples: 2.7 gives 2, -1 gives 0 and 12 gives 10.
double wholeLevel(double level) {
  // NaN is the one value that differs from itself. It must go first, since it would pass both
  // range checks below and come out as NaN.
  if (!(level == level)) return 0;
  const double whole = std::floor(level);
  return whole < 0 ? 0 : whole > kMostDefence ? kMostDefence : whole;
}

// Expects 1 to 10. A 0 would fall to the default and get the tallest wall's picture, but
// setDefence() returns before asking for it.
pc::Value defencePicture(pc::Frame& f, int32_t level) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  switch (level) {
    case 1: return a.ImgDefence1();
    case 2: return a.ImgDefence2();
    case 3: return a.ImgDefence3();
    case 4: return a.ImgDefence4();
    case 5: return a.ImgDefence5();
    case 6: return a.ImgDefence6();
    case 7: return a.ImgDefence7();
    case 8: return a.ImgDefence8();
    case 9: return a.ImgDefence9();
    default: return a.ImgDefence10();
  }
}

// Raises a null error when the cart's body does not exist, because the callers use the result
// without a check. The position and angle accessors therefore need create() to have run.
const b2Body* cartBody(pc::Frame& f, NN<PhysxCart> self) {
  const b2Body* b = world(f, self).body(gp::bodyRefOf(mCartBody(self)));
  if (!b) f.nullError(pc::Value::null());
  return b;
}

}  // namespace

void PhysxCart_ctor(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, int32_t worldId, game::Main app,
                    game::utils_physics::Physx physx) {
  f.superConstruct<builtin::Object>(self);
  set_mWorldId(self, worldId);
  set_mApp(self, app);
  set_mPhysx(self, physx);
  // The half sizes are worked out once here, and create() builds the box and places the axles from
  // them.
  set_mCartHalfHeight(self, mCartHeight(self) / 2);
  set_mCartHalfWidth(self, f.classOf<PhysxCart>().CART_HALF_WIDTH());
  set_mWheelRadius(self, mWheelDiameter(self) / 2);
}

void PhysxCart_create(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, int32_t cartID, double x, double y,
                      int32_t targetID) {
  gp::PhysicsWorld& w = world(f, self);
  gp::BodyRef cart = w.createBody(gp::bodyDef(b2_dynamicBody, x / kPerMetre, y / kPerMetre), gp::recordWithId(cartID));
  w.addBox(cart, mCartHalfWidth(self) / kPerMetre, mCartHalfHeight(self) / kPerMetre, material(200, 0.5, 0.5));
  addPicture(f, self, cart, f.classOf<AssetFactory>().ImgPhysicsBrick110x12(), -1, cartID);
  set_mCartBody(self, gp::packRef(cart));

  // Each wheel sits wholly under the box, its outer edge 5 pixels in from the end. With a half
  // width of 55 and a radius of 10 the axles would be at 40 and -40. They lie on the box's lower
  // edge.
  const double axleX = mCartHalfWidth(self) - mWheelRadius(self) - kAxleInset, axleY = mCartHalfHeight(self);
  // The wheels are made at the axle offsets as world places: the joints
  // pull them onto the cart in the world's first steps.
  set_mRightWheel(self, PhysxCart_addWheel(f, self, axleX / kPerMetre, axleY / kPerMetre));
  set_mLeftWheel(self, PhysxCart_addWheel(f, self, -axleX / kPerMetre, axleY / kPerMetre));
  // The wheel's anchor is its own centre, so it turns about its axle. Each wheel must exist before
  // its joint, as the joint is made from the stored ref.
  set_mRightRevoluteJoint(self, gp::packRef(w.addRevoluteJoint(cart, metres(axleX, axleY),
                                                               gp::bodyRefOf(mRightWheel(self)), b2Vec2(0, 0),
                                                               true, 200, 0)));
  set_mLeftRevoluteJoint(self, gp::packRef(w.addRevoluteJoint(cart, metres(-axleX, axleY),
                                                              gp::bodyRefOf(mLeftWheel(self)), b2Vec2(0, 0),
                                                              true, 200, 0)));
  // The target is made at the world's origin, not on the cart; the weld below draws it into place
  // as the world steps.
  set_mTarget(self, PhysxCart_addTarget(f, self, 0, 0, targetID));
  w.addWeldJoint(cart, metres(0, kTargetY), gp::bodyRefOf(mTarget(self)), metres(-kTargetX, 0));
}

// Both wheels get the same speed, so they drive the cart one way together.
void PhysxCart_setMotorSpeed(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, double speed) {
  gp::PhysicsWorld& w = world(f, self);
  w.setMotorSpeed(gp::jointRefOf(mRightRevoluteJoint(self)), speed);
  w.setMotorSpeed(gp::jointRefOf(mLeftRevoluteJoint(self)), speed);
}

void PhysxCart_setDefence(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, double level) {
  // The old wall goes first, since its refs are about to be overwritten and nothing could remove
  // it afterwards. removeDefence() also zeroes the level, so the new level has to be stored after
  // it.
  if (mDefenceSet(self)) self.removeDefence();
  const double whole = wholeLevel(level);
  set_mCurrentDefenceLevel(self, whole);
  // Level 0 means no wall: the old one is gone and the flag stays false.
  if (whole == 0) return;
  set_mDefenceSet(self, true);
  gp::PhysicsWorld& w = world(f, self);
  gp::BodyRef wall = w.createBody(gp::bodyDef(b2_dynamicBody, 0, 0), gp::recordWithId(kDefenceId));
  // The box takes half sizes, so level 3 gives 6 by 15, a wall 12 wide and 30 high.
  w.addBox(wall, 6 / kPerMetre, 5 * whole / kPerMetre, material(0.1, 1, 1));
  pc::Value picture = addPicture(f, self, wall, defencePicture(f, int32_t(whole)), 0, kDefenceId);
  // The body starts at the origin, so its picture is held off screen until the next frame update
  // places it.
  f.set(picture, "x"_n, -100.0);
  f.set(picture, "y"_n, -100.0);
  set_mDefence(self, gp::packRef(wall));
  // The wall's centre lands 45 pixels left of the cart's centre, its foot at -7 whatever the
  // level. For level 3 the anchor is at -22 and the half height 15, so the wall spans -37 to -7.
  set_mDefenceJoint(self, gp::packRef(w.addWeldJoint(gp::bodyRefOf(mCartBody(self)), metres(0, -5 * whole - 7), wall,
                                                     metres(-kWallX, 0))));
}

void PhysxCart_increaseDefence(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self) {
  // The whole wall is rebuilt one level higher. The sum is taken before setDefence() clears the
  // stored level, and at 10 nothing happens.
  if (mCurrentDefenceLevel(self) < kMostDefence) self.setDefence(mCurrentDefenceLevel(self) + 1);
}

void PhysxCart_removeDefence(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self) {
  if (!mDefenceSet(self)) return;
  gp::PhysicsWorld& w = world(f, self);
  const gp::BodyRef wall = gp::bodyRefOf(mDefence(self));
  // The picture is found through the body's record, so it has to be fetched and taken off the
  // display before the body is destroyed.
  pc::Value picture = gp::pictureOf(f, w, images(f, self), wall);
  if (!picture.isNull()) f.call(pc::Value(mPhysx(self)), "removeChild"_n, picture);
  // The joint goes before the wall, because Box2D destroys a body's joints along with it and the
  // stored joint ref would then be stale.
  w.destroyJoint(gp::jointRefOf(mDefenceJoint(self)));
  gp::destroyBody(f, w, images(f, self), wall);
  set_mDefence(self, pc::NaN);
  set_mDefenceJoint(self, pc::NaN);
  set_mDefenceSet(self, false);
  // With the level back at 0, a later increaseDefence() starts again from a level 1 wall.
  set_mCurrentDefenceLevel(self, 0.0);
}

void PhysxCart_resetWheelAngle(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self) {
  gp::PhysicsWorld& w = world(f, self);
  for (double packed : {mRightWheel(self), mLeftWheel(self)}) {
    const gp::BodyRef wheel = gp::bodyRefOf(packed);
    // The position is read in metres and handed back in metres, so no scaling is needed. Only the
    // angle changes, and a wheel whose body is gone is skipped.
    if (const b2Body* b = w.body(wheel)) w.setTransform(wheel, b->GetPosition().x, b->GetPosition().y, 0);
  }
}

double PhysxCart_getXPosition(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self) {
  return double(cartBody(f, self)->GetPosition().x) * kPerMetre;
}

double PhysxCart_getYPosition(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self) {
  return double(cartBody(f, self)->GetPosition().y) * kPerMetre;
}

// Moves the cart's box alone, keeping its height and angle. Wheels, target and wall are not moved
// here; their joints pull them after it in later steps, so a long jump strains them.
void PhysxCart_setXPosition(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, double x) {
  const b2Body* b = cartBody(f, self);
  world(f, self).setTransform(gp::bodyRefOf(mCartBody(self)), x / kPerMetre, b->GetPosition().y, b->GetAngle());
}

void PhysxCart_setYPosition(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, double y) {
  const b2Body* b = cartBody(f, self);
  world(f, self).setTransform(gp::bodyRefOf(mCartBody(self)), b->GetPosition().x, y / kPerMetre, b->GetAngle());
}

// Radians, as Box2D keeps them; the pictures' rotation is in degrees.
double PhysxCart_getAngle(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self) { return cartBody(f, self)->GetAngle(); }

void PhysxCart_setAngle(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, double angle) {
  const b2Body* b = cartBody(f, self);
  world(f, self).setTransform(gp::bodyRefOf(mCartBody(self)), b->GetPosition().x, b->GetPosition().y, angle);
}

// Takes x and y in metres, while addTarget() takes pixels and converts them itself. Passing pixels
// here would put the wheel far away.
double PhysxCart_addWheel(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, double x, double y) {
  gp::PhysicsWorld& w = world(f, self);
  gp::BodyRef wheel = w.createBody(gp::bodyDef(b2_dynamicBody, x, y), gp::recordWithId(kWheelId));
  w.addCircle(wheel, mWheelDiameter(self) / 2 / kPerMetre, material(5, 0.5, 0.5));
  addPicture(f, self, wheel, f.classOf<AssetFactory>().ImgPhysicsWheel20(), 0, kWheelId);
  // The body is returned as a packed number, which the caller must store to reach the wheel again.
  return gp::packRef(wheel);
}

double PhysxCart_addTarget(pc::FrameOf<PhysxCart>& f, NN<PhysxCart> self, double x, double y, int32_t targetID) {
  gp::PhysicsWorld& w = world(f, self);
  gp::BodyRef target = w.createBody(gp::bodyDef(b2_dynamicBody, x / kPerMetre, y / kPerMetre), gp::recordWithId(targetID));
  // The density is tiny beside the cart's 200, so the target adds little weight on top.
  w.addBox(target, 27 / kPerMetre, 27 / kPerMetre, material(0.1, 1, 1));
  addPicture(f, self, target, f.classOf<AssetFactory>().ImgTarget(), 0, targetID);
  return gp::packRef(target);
}

}  // namespace game::impl
