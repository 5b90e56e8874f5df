// MathAttackAI and MathAttackFlyingTarget: the Vozo Zovova waves. The wave
// logic takes the level's settings from its table, launches each wave of
// three targets in single file on one line towards the slingshot's top
// centre, and adapts the next wave's speed to how close to the base the
// last one was stopped (its spin drawn afresh). A flying target builds its
// three bodies (the kinematic blocker, its sensor core and the target strip
// on its top face, both sensors welded to the blocker) for every flight and
// destroys them, welds with them, when it is hit or the game stops.
#include "bodies/MathAttackAI.bodies.h"
#include "bodies/MathAttackFlyingTarget.bodies.h"

#include <cmath>

#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/physics/math_attack/attack_ids.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/math_attack/PhysxMathAttack.h"
#include "game/views/GameView.h"

namespace game::impl {

using game::utils_physics_math_attack::MathAttackAI;
using game::utils_physics_math_attack::MathAttackFlyingTarget;
using game::utils_physics_math_attack::PhysxMathAttack;
namespace gp = game::physics;
using namespace game::physics::attack;

namespace {

constexpr double kNoKill = 10000;   // no target of the wave destroyed yet
constexpr double kWaveGap = 120;    // pixels between the targets of a wave
constexpr double kMinSpin = 0.3;    // radians a second, every level
constexpr double kCoreInset = 4;    // the core's box inside the blocker's
constexpr double kStripLift = 37;   // half the blocker's height plus half the strip's

struct LevelRow {
  int32_t waves;
  double distance, minSpeed, maxSpeed, maxSpin;
};

// Level 11 starts at 0.42, and the star level asks for 14 waves.
constexpr LevelRow kLevels[15] = {
    {7, 410, 0.30, 2.0, 1.10},   {7, 400, 0.31, 2.1, 1.15},  {8, 395, 0.32, 2.2, 1.20},
    {8, 385, 0.33, 2.3, 1.25},   {9, 380, 0.34, 2.4, 1.30},  {9, 370, 0.35, 2.5, 1.35},
    {9, 365, 0.36, 2.6, 1.40},   {10, 360, 0.37, 2.65, 1.45}, {10, 355, 0.38, 2.7, 1.50},
    {10, 350, 0.39, 2.75, 1.55}, {11, 340, 0.40, 2.8, 1.60}, {11, 330, 0.42, 2.85, 1.65},
    {12, 320, 0.43, 2.9, 1.70},  {12, 310, 0.44, 2.95, 1.75}, {14, 300, 0.45, 3.0, 1.80}};

double waveDraw(pc::Frame& f) { return f.toNumber(f.call(f.getDefinition("Math"_n), "random"_n)); }

gp::PhysicsWorld& targetPhysics(pc::Frame& f, NN<MathAttackFlyingTarget> self) { return gp::worldOf(f, mWorldId(self)); }

// A box body of `type` centred at (x, y) pixels, `w` x `h` pixels.
gp::BodyRef box(pc::Frame& f, NN<MathAttackFlyingTarget> self, b2BodyType type, double x, double y, double w, double h,
                const gp::BodyRecord& record, const gp::Material& m) {
  const double s = mWorldScale(self);
  gp::PhysicsWorld& world = targetPhysics(f, self);
  const gp::BodyRef ref = world.createBody(gp::bodyDef(type, x / s, y / s), record);
  world.addBox(ref, w * 0.5 / s, h * 0.5 / s, m);
  return ref;
}

// A weld of `b` to the blocker `a` at the blocker's centre.
void weldAtCentre(gp::PhysicsWorld& w, gp::BodyRef a, gp::BodyRef b) {
  const b2Body* blocker = w.body(a);
  const b2Body* other = w.body(b);
  if (!blocker || !other) return;
  const b2Vec2 anchor = blocker->GetWorldPoint(b2Vec2(0, 0));
  w.addWeldJoint(a, blocker->GetLocalPoint(anchor), b, other->GetLocalPoint(anchor));
}

}  // namespace

void MathAttackAI_ctor(pc::FrameOf<MathAttackAI>& f, NN<MathAttackAI> self, game::Main app, PhysxMathAttack physx) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, app);
  set_mPhysx(self, physx);
}

void MathAttackAI_setBaseCoordinates(pc::FrameOf<MathAttackAI>& f, NN<MathAttackAI> self, double x, double y) {
  set_mBaseX(self, x);
  set_mBaseY(self, y);
}

// Any other level leaves the settings as they were.
void MathAttackAI_setAIParams(pc::FrameOf<MathAttackAI>& f, NN<MathAttackAI> self) {
  const uint32_t level = f.deref(f.deref(mApp(self)).mGameView()).mCurrentGameLevel();
  if (level >= 15) return;
  const LevelRow& row = kLevels[level];
  self.set_mNumberOfAttacksToComplete(row.waves);
  self.set_mTargetDistance(row.distance);
  set_mMinYSpeed(self, row.minSpeed);
  set_mMaxYSpeed(self, row.maxSpeed);
  set_mMinRotationSpeed(self, kMinSpin);
  set_mMaxRotationSpeed(self, row.maxSpin);
}

// The first wave of a level comes at its slowest speed and spin.
void MathAttackAI_prepare(pc::FrameOf<MathAttackAI>& f, NN<MathAttackAI> self) {
  self.set_mCurrentAttackNumber(0);
  set_mCurrentTargetDistance(self, kNoKill);
  set_mCurrentRotationSpeed(self, mMinRotationSpeed(self));
  set_mCurrentYSpeed(self, mMinYSpeed(self));
}

// Three targets in single file on the line from x0 above the screen to the
// base point, each 120 pixels higher than the one before, at one velocity.
void MathAttackAI_attack(pc::FrameOf<MathAttackAI>& f, NN<MathAttackAI> self) {
  NN<PhysxMathAttack> world = f.deref(mPhysx(self));
  const double x0 = waveDraw(f) * 1480 - 100, y0 = world.mBirdMinY() - 40;
  const double baseX = mBaseX(self), baseY = mBaseY(self);
  const double vy = mCurrentYSpeed(self), vx = (baseX - x0) * vy / (baseY - y0);
  const double s = kWaveGap * (x0 - baseX) / (baseY - y0), spin = mCurrentRotationSpeed(self);
  f.deref(world.mFlyingTarget1()).launch(x0, y0, vx, vy, spin);
  f.deref(world.mFlyingTarget2()).launch(x0 + s, y0 - kWaveGap, vx, vy, spin);
  f.deref(world.mFlyingTarget3()).launch(x0 + 2 * s, y0 - 2 * kWaveGap, vx, vy, spin);
  world.set_mTarget1Launched(true);
  world.set_mTarget2Launched(true);
  world.set_mTarget3Launched(true);
}

void MathAttackAI_updateCurrentDistance(pc::FrameOf<MathAttackAI>& f, NN<MathAttackAI> self, double x, double y) {
  const double dy = mBaseY(self) - y, dx = x - mBaseX(self);
  const double d = std::sqrt(dy * dy + dx * dx);
  if (d < mCurrentTargetDistance(self)) set_mCurrentTargetDistance(self, d);
}

// A wave stopped farther out than the level's distance makes the next one
// faster, one stopped closer slower, within the level's bounds.
void MathAttackAI_updateParams(pc::FrameOf<MathAttackAI>& f, NN<MathAttackAI> self) {
  double speed = mCurrentYSpeed(self) * mCurrentTargetDistance(self) / self.mTargetDistance();
  if (speed < mMinYSpeed(self)) speed = mMinYSpeed(self);
  if (speed > mMaxYSpeed(self)) speed = mMaxYSpeed(self);
  set_mCurrentYSpeed(self, speed);
  const double lo = mMinRotationSpeed(self);
  set_mCurrentRotationSpeed(self, lo + (mMaxRotationSpeed(self) - lo) * waveDraw(f));
  set_mCurrentTargetDistance(self, kNoKill);
}

// The removal requests are left alone.
void MathAttackAI_stopAI(pc::FrameOf<MathAttackAI>& f, NN<MathAttackAI> self) {
  NN<PhysxMathAttack> world = f.deref(mPhysx(self));
  if (world.mTarget1Launched()) f.deref(world.mFlyingTarget1()).destroy();
  if (world.mTarget2Launched()) f.deref(world.mFlyingTarget2()).destroy();
  if (world.mTarget3Launched()) f.deref(world.mFlyingTarget3()).destroy();
  world.set_mTarget1Launched(false);
  world.set_mTarget2Launched(false);
  world.set_mTarget3Launched(false);
}

void MathAttackFlyingTarget_ctor(pc::FrameOf<MathAttackFlyingTarget>& f, NN<MathAttackFlyingTarget> self,
                                 int32_t worldId, PhysxMathAttack physx, int32_t targetNummber) {
  NN<game::utils::BitmapSprite> picture = f.construct<game::utils::BitmapSprite>(
      f.coerce<api::glint_display::Bitmap>(f.construct(f.classOf<AssetFactory>().ImgFlyingTarget())), true, 0.0, true);
  picture.set_visible(false);
  self.set_mTargetImage(picture);
  f.superConstruct<builtin::Object>(self);
  set_mWorldId(self, worldId);
  set_mPhysx(self, physx);
  set_mTargetNumber(self, targetNummber);
  set_mBlocker(self, pc::NaN);
  set_mBlockerCore(self, pc::NaN);
  set_mTargetCore(self, pc::NaN);
  f.call(pc::Value(physx), "addChild"_n, pc::Value(picture));
}

void MathAttackFlyingTarget_launch(pc::FrameOf<MathAttackFlyingTarget>& f, NN<MathAttackFlyingTarget> self,
                                   double targetX, double targetY, double velocityX, double velocityY,
                                   double rotationSpeed) {
  gp::PhysicsWorld& w = targetPhysics(f, self);
  gp::BodyRecord strip = gp::recordWithId(kTargetId);
  strip.targetNumber = mTargetNumber(self);
  const gp::Material sensor{0.01, 0, 0, true};
  const gp::BodyRef core = box(f, self, b2_dynamicBody, targetX, targetY - kStripLift, 54, 8, strip, sensor);
  set_mTargetCore(self, gp::packRef(core));
  const double blockerRef = MathAttackFlyingTarget_createBlockerBox(f, self, targetX, targetY, 94, 66);
  set_mBlocker(self, blockerRef);
  const gp::BodyRef blocker = gp::bodyRefOf(blockerRef);
  weldAtCentre(w, blocker, core);
  const double innerRef =
      MathAttackFlyingTarget_createBlockerCoreBox(f, self, targetX, targetY, 94 - kCoreInset, 66 - kCoreInset);
  set_mBlockerCore(self, innerRef);
  weldAtCentre(w, blocker, gp::bodyRefOf(innerRef));
  w.setLinearVelocity(blocker, velocityX, velocityY);
  w.setAngularVelocity(blocker, rotationSpeed);
  f.deref(self.mTargetImage()).set_visible(true);
}

// The three bodies go, their welds with them; the fields then read null.
void MathAttackFlyingTarget_destroy(pc::FrameOf<MathAttackFlyingTarget>& f, NN<MathAttackFlyingTarget> self) {
  gp::PhysicsWorld& w = targetPhysics(f, self);
  pc::Value images = pc::Value(f.deref(mPhysx(self)).mBodyImages());
  for (double ref : {mBlocker(self), mBlockerCore(self), mTargetCore(self)})
    gp::destroyBody(f, w, images, gp::bodyRefOf(ref));
  f.deref(self.mTargetImage()).set_visible(false);
}

// The solid blocker (kinematic: a bird bounces off without moving it),
// carrying the target's picture.
double MathAttackFlyingTarget_createBlockerBox(pc::FrameOf<MathAttackFlyingTarget>& f,
                                               NN<MathAttackFlyingTarget> self, double x, double y, double width,
                                               double height) {
  const gp::BodyRef ref = box(f, self, b2_kinematicBody, x, y, width, height, gp::recordWithId(kBlockerId),
                              gp::Material{100, 0, 1, false});
  gp::setPicture(f, targetPhysics(f, self), pc::Value(f.deref(mPhysx(self)).mBodyImages()), ref,
                 pc::Value(self.mTargetImage()));
  return gp::packRef(ref);
}

double MathAttackFlyingTarget_createBlockerCoreBox(pc::FrameOf<MathAttackFlyingTarget>& f,
                                                   NN<MathAttackFlyingTarget> self, double x, double y, double width,
                                                   double height) {
  gp::BodyRecord record = gp::recordWithId(kBlockerCoreId);
  record.targetNumber = mTargetNumber(self);
  return gp::packRef(box(f, self, b2_dynamicBody, x, y, width, height, record, gp::Material{0.01, 0, 0, true}));
}

}  // namespace game::impl
