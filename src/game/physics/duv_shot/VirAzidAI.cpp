// VirAzidAI and VirAzidFlyingTarget: the Vir Azid target and its
// difficulty. The target is a kinematic block carrying the picture with a
// sensor strip welded on its top face, both built once with the world and
// parked off-screen between flights, disabled (so nothing meets them and
// they do not move). The difficulty counts the level's birds and hits and,
// after every bird and every hit, compares the hit rate with the level's
// goal: below it the next flight is slower or less spun, at or above it
// faster or more spun, within fixed bounds; the flight in progress keeps
// its own. Up to ten birds the rate is hits per bird; past ten the last
// ten birds weigh 0.8 and the whole level 0.2. Each adaptation writes its
// line to the trace output.
#include "bodies/VirAzidAI.bodies.h"
#include "bodies/VirAzidFlyingTarget.bodies.h"

#include <cmath>

#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/physics/duv_shot/vir_azid_ids.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/duv_shot/PhysxVirAzid.h"
#include "game/views/GameView.h"

namespace game::impl {

using game::utils_physics_duv_shot::PhysxVirAzid;
using game::utils_physics_duv_shot::VirAzidAI;
using game::utils_physics_duv_shot::VirAzidFlyingTarget;
namespace gp = game::physics;

namespace {

constexpr double kGoalAtLevel0 = 0.67, kGoalPerLevel = 0.03;  // hits per bird asked for
constexpr double kStartShare = 0.8;    // the first speed's share: 0.8 less the goal
constexpr double kEasier = 0.9, kHarder = 1.1;
constexpr double kEntryLeft = 40;      // pixels left of the left bound where a flight starts
constexpr double kParkY = 100;         // the parked block's height in pixels
constexpr double kParkTurns = 6;       // a parked block's angle is drawn in [0, 6) radians
constexpr double kBuildX = 300, kBuildY = 150, kStripY = 113;
constexpr double kStripW = 54, kStripH = 8, kBlockW = 94, kBlockH = 66;
constexpr double kStripOverBlock = kBuildY - kStripY;  // the strip's centre above the block's

double virAzidDraw(pc::Frame& f) { return f.toNumber(f.call(f.getDefinition("Math"_n), "random"_n)); }

gp::PhysicsWorld& targetWorld(pc::Frame& f, NN<VirAzidFlyingTarget> self) { return gp::worldOf(f, mWorldId(self)); }

NN<VirAzidFlyingTarget> flyingTarget(pc::Frame& f, NN<VirAzidAI> self) {
  return f.deref(f.deref(mPhysx(self)).mFlyingTarget());
}

// The block moved to (x, y) pixels at `angle`.
void placeBlock(pc::Frame& f, NN<VirAzidFlyingTarget> self, double x, double y, double angle) {
  const double s = mWorldScale(self);
  targetWorld(f, self).setTransform(gp::bodyRefOf(mTarget(self)), x / s, y / s, angle);
}

// The strip put where its weld holds it on the block. A parked strip stays
// where the target was parked (a hit's place); enabled there again, it
// would meet whatever bird is at that place in the launch's first step,
// before the weld draws it back: a hit counted where no target is.
void placeStripOnBlock(pc::Frame& f, NN<VirAzidFlyingTarget> self) {
  gp::PhysicsWorld& w = targetWorld(f, self);
  const b2Body* block = w.body(gp::bodyRefOf(mTarget(self)));
  if (!block) return;
  const b2Vec2 at = block->GetWorldPoint(b2Vec2(0, float(-kStripOverBlock / mWorldScale(self))));
  w.setTransform(gp::bodyRefOf(mTargetCore(self)), double(at.x), double(at.y), double(block->GetAngle()));
}

double blockAngle(pc::Frame& f, NN<VirAzidFlyingTarget> self) {
  const b2Body* b = targetWorld(f, self).body(gp::bodyRefOf(mTarget(self)));
  return b ? double(b->GetAngle()) : 0.0;
}

void enableTarget(pc::Frame& f, NN<VirAzidFlyingTarget> self, bool on) {
  gp::PhysicsWorld& w = targetWorld(f, self);
  w.setEnabled(gp::bodyRefOf(mTarget(self)), on);
  w.setEnabled(gp::bodyRefOf(mTargetCore(self)), on);
  f.deref(self.mTargetImage()).set_visible(on);
  self.set_mLaunched(on);
}

}  // namespace

void VirAzidAI_ctor(pc::FrameOf<VirAzidAI>& f, NN<VirAzidAI> self, game::Main app, PhysxVirAzid physx) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, app);
  set_mPhysx(self, physx);
}

// The level's goal, 0.67 at level 0 down by 0.03 a level to 0.25 at the
// star level; any other level leaves it as it was.
void VirAzidAI_setAIParams(pc::FrameOf<VirAzidAI>& f, NN<VirAzidAI> self) {
  const uint32_t level = f.deref(f.deref(mApp(self)).mGameView()).mCurrentGameLevel();
  if (level > 14) return;
  set_mTargetLaunchToHitRatio(self, kGoalAtLevel0 - kGoalPerLevel * level);
}

// The target parked; the first speed and spin the farther up their ranges
// the lower the goal; the counts and the window cleared.
void VirAzidAI_prepare(pc::FrameOf<VirAzidAI>& f, NN<VirAzidAI> self) {
  flyingTarget(f, self).park();
  const double k = kStartShare - mTargetLaunchToHitRatio(self);
  set_mCurrentSpeed(self, mMinSpeed(self) + (mMaxSpeed(self) - mMinSpeed(self)) * k);
  set_mCurrentRotationSpeed(self, mMinRotationSpeed(self) + (mMaxRotationSpeed(self) - mMinRotationSpeed(self)) * k);
  set_mNumLaunches(self, 0.0);
  set_mNumHits(self, 0.0);
  set_mCurrentLaunchToHitRatio(self, 0.0);
  using Setter = void (*)(NN<VirAzidAI>, double);
  for (Setter set : {Setter(set_mLaunch1), Setter(set_mLaunch2), Setter(set_mLaunch3), Setter(set_mLaunch4),
                     Setter(set_mLaunch5), Setter(set_mLaunch6), Setter(set_mLaunch7), Setter(set_mLaunch8),
                     Setter(set_mLaunch9), Setter(set_mLaunch10)})
    set(self, 0.0);
}

// A flight at a height drawn between the highest and the lowest line.
void VirAzidAI_attack(pc::FrameOf<VirAzidAI>& f, NN<VirAzidAI> self) {
  set_mCurrentY(self, self.mMinY() + virAzidDraw(f) * (self.mMaxY() - self.mMinY()));
  flyingTarget(f, self).launch(mCurrentSpeed(self), mCurrentRotationSpeed(self), mCurrentY(self));
}

// A bird fired: the window moves on, the newest bird has no hit yet.
void VirAzidAI_onBirdLaunch(pc::FrameOf<VirAzidAI>& f, NN<VirAzidAI> self) {
  set_mLaunch1(self, mLaunch2(self));
  set_mLaunch2(self, mLaunch3(self));
  set_mLaunch3(self, mLaunch4(self));
  set_mLaunch4(self, mLaunch5(self));
  set_mLaunch5(self, mLaunch6(self));
  set_mLaunch6(self, mLaunch7(self));
  set_mLaunch7(self, mLaunch8(self));
  set_mLaunch8(self, mLaunch9(self));
  set_mLaunch9(self, mLaunch10(self));
  set_mLaunch10(self, 0.0);
  set_mNumLaunches(self, mNumLaunches(self) + 1);
  VirAzidAI_updateParams(f, self);
}

// A hit goes to the newest bird (so several before the next bird can take
// the rate past 1); before any bird there is no rate to adapt to.
void VirAzidAI_onTargetHit(pc::FrameOf<VirAzidAI>& f, NN<VirAzidAI> self) {
  set_mNumHits(self, mNumHits(self) + 1);
  set_mLaunch10(self, mLaunch10(self) + 1);
  if (mNumLaunches(self) != 0) VirAzidAI_updateParams(f, self);
}

void VirAzidAI_stopAI(pc::FrameOf<VirAzidAI>& f, NN<VirAzidAI> self) { flyingTarget(f, self).park(); }

// The draw comes first; a third of the time the speed changes, a third
// the spin, a third both.
void VirAzidAI_updateParams(pc::FrameOf<VirAzidAI>& f, NN<VirAzidAI> self) {
  const double r = virAzidDraw(f);
  const double launches = mNumLaunches(self), hits = mNumHits(self);
  double rate = hits / launches;
  if (launches > 10) {
    const double window = mLaunch1(self) + mLaunch2(self) + mLaunch3(self) + mLaunch4(self) + mLaunch5(self) +
                          mLaunch6(self) + mLaunch7(self) + mLaunch8(self) + mLaunch9(self) + mLaunch10(self);
    rate = 0.8 * window / 10 + 0.2 * hits / launches;
  }
  set_mCurrentLaunchToHitRatio(self, rate);
  const double goal = mTargetLaunchToHitRatio(self);
  const bool easier = rate < goal;
  String* line = f.concat(f.str(easier ? "Make game easier "_s : "Make game harder"_s), f.toString(f.number(rate)));
  line = f.concat(f.concat(line, f.str(easier ? "<"_s : ">"_s)), f.toString(f.number(goal)));
  imports::trace(f, pc::Value::of(line));
  const double factor = easier ? kEasier : kHarder;
  double speed = mCurrentSpeed(self), spin = mCurrentRotationSpeed(self);
  if (r < 0.33) {
    speed *= factor;
  } else if (r >= 0.66) {
    speed *= factor;
    spin *= factor;
  } else {
    spin *= factor;
  }
  if (easier) {
    speed = std::max(speed, mMinSpeed(self));
    spin = std::max(spin, mMinRotationSpeed(self));
  } else {
    speed = std::min(speed, mMaxSpeed(self));
    spin = std::min(spin, mMaxRotationSpeed(self));
  }
  set_mCurrentSpeed(self, speed);
  set_mCurrentRotationSpeed(self, spin);
}

// The strip (a sensor, light, dynamic) and the block (kinematic, solid,
// bouncy, carrying the picture), welded at the block's centre.
void VirAzidFlyingTarget_ctor(pc::FrameOf<VirAzidFlyingTarget>& f, NN<VirAzidFlyingTarget> self, int32_t worldId,
                              PhysxVirAzid physx) {
  f.superConstruct<builtin::Object>(self);
  set_mWorldScale(self, gp::kWorldScale);
  NN<game::utils::BitmapSprite> picture = f.construct<game::utils::BitmapSprite>(
      f.coerce<api::glint_display::Bitmap>(f.construct(f.classOf<AssetFactory>().ImgFlyingTarget())), true, 0.0, true);
  self.set_mTargetImage(picture);
  set_mWorldId(self, worldId);
  set_mPhysx(self, physx);
  gp::PhysicsWorld& w = targetWorld(f, self);
  const double s = mWorldScale(self);
  const gp::BodyRef strip =
      w.createBody(gp::bodyDef(b2_dynamicBody, kBuildX / s, kStripY / s), gp::recordWithId(game::physics::duv::kTargetId));
  w.addBox(strip, kStripW * 0.5 / s, kStripH * 0.5 / s, gp::Material{0.01, 0, 0, true});
  set_mTargetCore(self, gp::packRef(strip));
  pc::Value record = pc::Value(f.construct<builtin::Object>());
  f.set(record, "objectID"_n, game::physics::duv::kBlockerId);
  f.set(record, "image"_n, pc::Value(picture));
  f.call(pc::Value(physx), "addChild"_n, pc::Value(picture));
  set_mTarget(self, VirAzidFlyingTarget_createKineticBox(f, self, kBuildX, kBuildY, kBlockW, kBlockH, record));
  const gp::BodyRef block = gp::bodyRefOf(mTarget(self));
  const b2Body* blockBody = w.body(block);
  const b2Body* stripBody = w.body(strip);
  if (blockBody && stripBody) {
    const b2Vec2 anchor = blockBody->GetWorldPoint(b2Vec2(0, 0));
    w.addWeldJoint(block, blockBody->GetLocalPoint(anchor), strip, stripBody->GetLocalPoint(anchor));
  }
}

// The block enters at the left; the strip is put on it at once (see
// placeStripOnBlock) and follows through its weld.
void VirAzidFlyingTarget_launch(pc::FrameOf<VirAzidFlyingTarget>& f, NN<VirAzidFlyingTarget> self, double speed,
                                double rotation, double y) {
  placeBlock(f, self, f.deref(mPhysx(self)).mBirdMinX() - kEntryLeft, y, blockAngle(f, self));
  placeStripOnBlock(f, self);
  gp::PhysicsWorld& w = targetWorld(f, self);
  const gp::BodyRef block = gp::bodyRefOf(mTarget(self));
  w.setLinearVelocity(block, speed, 0);
  w.setAngularVelocity(block, rotation);
  enableTarget(f, self, true);
}

// Off-screen at a new angle, disabled and hidden; its speed and spin kept.
void VirAzidFlyingTarget_park(pc::FrameOf<VirAzidFlyingTarget>& f, NN<VirAzidFlyingTarget> self) {
  const double angle = virAzidDraw(f) * kParkTurns;
  placeBlock(f, self, f.deref(mPhysx(self)).mBirdMinX() - kEntryLeft, kParkY, angle);
  enableTarget(f, self, false);
}

// A kinematic box centred at (x, y) pixels with the record's object id and
// picture.
double VirAzidFlyingTarget_createKineticBox(pc::FrameOf<VirAzidFlyingTarget>& f, NN<VirAzidFlyingTarget> self,
                                            double x, double y, double width, double height, pc::Value userData) {
  gp::PhysicsWorld& w = targetWorld(f, self);
  const double s = mWorldScale(self);
  const gp::BodyRef ref = w.createBody(gp::bodyDef(b2_kinematicBody, x / s, y / s),
                                       gp::recordWithId(f.toInt32(f.get(userData, "objectID"_n))));
  w.addBox(ref, width * 0.5 / s, height * 0.5 / s, gp::Material{100, 0, 1, false});
  pc::Value picture = f.get(userData, "image"_n);
  if (!picture.isNullOrUndefined())
    gp::setPicture(f, w, pc::Value(f.deref(mPhysx(self)).mBodyImages()), ref, picture);
  return gp::packRef(ref);
}

}  // namespace game::impl
