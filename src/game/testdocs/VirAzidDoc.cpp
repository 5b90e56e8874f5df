// The Vir Azid world's test document, traced as the test reads it. The
// game screen's own world is played (the mode switched to it), its physics
// read in C++ through the core's worlds; frames run by dispatching
// "enterFrame" to the world while it runs.
#include "bodies/VirAzidDoc.bodies.h"
#include "bodies/ExplosionPff.bodies.h"
#include "bodies/ExplosionTargetVirAzid.bodies.h"
#include "bodies/GameView.bodies.h"
#include "bodies/ProgressBar.bodies.h"
#include "bodies/PhysxVirAzid.bodies.h"
#include "bodies/VirAzidAI.bodies.h"
#include "bodies/VirAzidFlyingTarget.bodies.h"

#include <algorithm>
#include <cmath>

#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/utils/Timer.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/physics/game_physics.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/ExplosionPff.h"
#include "game/utils/physics/duv_shot/ExplosionTargetVirAzid.h"
#include "game/utils/physics/duv_shot/PhysxVirAzid.h"
#include "game/utils/physics/duv_shot/SlingVirAzid.h"
#include "game/utils/physics/duv_shot/VirAzidAI.h"
#include "game/utils/physics/duv_shot/VirAzidFlyingTarget.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/VirAzidDoc.h"
#include "gamedocs/tq/gamedocs/VirAzidFrameBenchDoc.h"
#include "gamedocs/tq/gamedocs/VirAzidFrameBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/VirAzidGameView.h"
#include "player/script/player_script_core.h"

namespace gamedocs::impl {

using game::utils_physics_duv_shot::ExplosionTargetVirAzid;
using game::utils_physics_duv_shot::PhysxVirAzid;
using game::utils_physics_duv_shot::SlingVirAzid;
using game::utils_physics_duv_shot::VirAzidAI;
using game::utils_physics_duv_shot::VirAzidFlyingTarget;
namespace gp = game::physics;

namespace {

gp::PhysicsWorld& virAzidPhysics(pc::Frame& f, NN<PhysxVirAzid> world) {
  return *gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).world(game::impl::mWorldId(world));
}

void virAzidFrames(pc::Frame& f, NN<PhysxVirAzid> world, int n) {
  for (int i = 0; i < n; ++i)
    f.call(world, "dispatchEvent"_n, pc::Value(f.construct<api::glint_events::Event>("enterFrame"_s)));
}

double vr3(double v) { return std::round(v * 1000) / 1000; }

NN<VirAzidFlyingTarget> theTarget(pc::Frame& f, NN<PhysxVirAzid> world) { return f.deref(world.mFlyingTarget()); }

const b2Body* blockBody(pc::Frame& f, NN<PhysxVirAzid> world) {
  return virAzidPhysics(f, world).body(gp::bodyRefOf(game::impl::mTarget(theTarget(f, world))));
}
const b2Body* stripBody(pc::Frame& f, NN<PhysxVirAzid> world) {
  return virAzidPhysics(f, world).body(gp::bodyRefOf(game::impl::mTargetCore(theTarget(f, world))));
}

int32_t birdsAlive(pc::Frame& f, NN<PhysxVirAzid> world) {
  gp::PhysicsWorld& w = virAzidPhysics(f, world);
  pc::Value birds = pc::Value(world.mBirds());
  int32_t n = 0;
  for (uint32_t i : f.loop(f.toUint32(f.get(birds, "length"_n))))
    n += w.alive(gp::bodyRefOf(f.toNumber(f.getIndex(birds, i))));
  return n;
}

// A bird fired from (640, 600) at (vx, vy), as the slingshot's release
// leaves it: the world's last fired bird, the split count 0.
int32_t shoot(pc::Frame& f, NN<PhysxVirAzid> world, double vx, double vy) {
  const int32_t slot = int32_t(world.createBird(640.0 / 30, 600.0 / 30, vx, vy));
  world.set_mLastFiredBirdIndex(slot);
  world.set_mSplitUseCount(0);
  return slot;
}

template <class Effect>
int32_t effectCount(pc::Frame& f, NN<PhysxVirAzid> world) {
  int32_t n = 0;
  for (int32_t i = 0; i < world.numChildren(); ++i) n += f.is<Effect>(f.call(world, "getChildAt"_n, i));
  return n;
}

// All birds gone, and the effects with their timers stopped.
void clearWorld(pc::Frame& f, NN<PhysxVirAzid> world) {
  f.deref(world.mSling()).reset();
  using game::utils_physics::ExplosionPff;
  for (int32_t i = world.numChildren() - 1; i >= 0; --i) {
    pc::Value child = f.call(world, "getChildAt"_n, i);
    pc::Value timer = pc::Value::null();
    if (f.is<ExplosionTargetVirAzid>(child))
      timer = pc::Value(game::impl::mExplosionTimer(f.deref(f.coerce<ExplosionTargetVirAzid>(child))));
    else if (f.is<ExplosionPff>(child))
      timer = pc::Value(game::impl::mExplosionTimer(f.deref(f.coerce<ExplosionPff>(child))));
    else
      continue;
    f.call(timer, "stop"_n);
    f.call(world, "removeChild"_n, child);
  }
}

// The flight's state: launched, both bodies enabled, the picture shown.
void traceTarget(pc::Frame& f, NN<PhysxVirAzid> world, pc::StrLit what) {
  NN<VirAzidFlyingTarget> t = theTarget(f, world);
  const b2Body* block = blockBody(f, world);
  const b2Body* strip = stripBody(f, world);
  imports::trace(f, what, t.mLaunched(), block->IsEnabled(), strip->IsEnabled(), f.deref(t.mTargetImage()).visible(),
                 vr3(double(block->GetPosition().x) * 30), vr3(double(block->GetPosition().y) * 30),
                 vr3(double(block->GetLinearVelocity().x)), vr3(double(block->GetAngularVelocity())));
}

// The strip touched by bird `slot` in the step, as the world replays it.
void stripTouched(NN<SlingVirAzid> sling, int32_t slot, bool birdFirst) {
  if (birdFirst) sling.BeginContact(2, uint32_t(slot), pc::Value::null(), 3, 0, pc::Value::null());
  else sling.BeginContact(3, 0, pc::Value::null(), 2, uint32_t(slot), pc::Value::null());
}

// A target launched, then held still and unturned at (x, y) pixels for a
// frame (the strip on its weld).
void holdTarget(pc::Frame& f, NN<PhysxVirAzid> world, double x, double y) {
  f.deref(world.mAI()).attack();
  gp::PhysicsWorld& w = virAzidPhysics(f, world);
  const gp::BodyRef block = gp::bodyRefOf(game::impl::mTarget(theTarget(f, world)));
  w.setTransform(block, x / 30, y / 30, 0);
  w.setLinearVelocity(block, 0, 0);
  w.setAngularVelocity(block, 0);
  virAzidFrames(f, world, 1);
}

}  // namespace

void VirAzidDoc_ctor(pc::FrameOf<tq_gamedocs::VirAzidDoc>& f, NN<tq_gamedocs::VirAzidDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  s.set_USE_MATH_SHOT(false);
  s.set_USE_MATH_DUV_SHOT(true);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  app.set_mSoundManager(f.construct<game::SoundManager>());
  NN<game::views::GameView> view = f.construct<tq_gamedocs::VirAzidGameView>(game::Main(app));
  app.set_mGameView(view);
  f.call(self, "addChild"_n, pc::Value(view));
  NN<PhysxVirAzid> world = f.deref(game::impl::mPhysxVirAzid(view));
  NN<SlingVirAzid> sling = f.deref(world.mSling());
  NN<VirAzidAI> ai = f.deref(world.mAI());
  NN<game::ProgressBar> bar = f.deref(view.mProgressBar());
  gp::PhysicsWorld& w = virAzidPhysics(f, world);
  using namespace game::impl;

  // The bodies: the floor sensor, the strip and the block welded; the
  // strip on the block's top face.
  {
    int32_t floors = 0;
    w.forEachBody([&](gp::BodyRef, const tq::game::physics::BodyRecord& r, const b2Body& b) {
      if (r.objectID != 1) return;
      const b2AABB box = b.GetFixtureList()->GetAABB(0);
      floors += 1;
      imports::trace(f, "floor"_s, b.GetFixtureList()->IsSensor(), vr3(double(box.lowerBound.x) * 30),
                     vr3(double(box.lowerBound.y) * 30), vr3(double(box.upperBound.x - box.lowerBound.x) * 30));
    });
    const b2Body* block = blockBody(f, world);
    const b2Body* strip = stripBody(f, world);
    imports::trace(f, "built"_s, int32_t(w.bodyCount()), int32_t(w.jointCount()), floors,
                   block->GetType() == b2_kinematicBody, block->GetFixtureList()->IsSensor(),
                   vr3(double(block->GetFixtureList()->GetRestitution())), strip->GetType() == b2_dynamicBody,
                   strip->GetFixtureList()->IsSensor(), vr3(double(strip->GetPosition().y - block->GetPosition().y) * 30),
                   w.record(gp::bodyRefOf(mTarget(theTarget(f, world))))->objectID,
                   w.record(gp::bodyRefOf(mTargetCore(theTarget(f, world))))->objectID);
  }

  // The level goals and the first speed and spin; a level past the table
  // leaves the last one's goal.
  for (uint32_t level : {0u, 7u, 14u, 15u}) {
    view.set_mCurrentGameLevel(level);
    ai.setAIParams();
    ai.prepare();
    imports::trace(f, "level"_s, level, vr3(mTargetLaunchToHitRatio(ai)), vr3(mCurrentSpeed(ai)),
                   vr3(mCurrentRotationSpeed(ai)));
  }

  // Level 0 started: parked, then launched at the level's first speed and
  // spin from just left of the screen, at a height in the launch range,
  // flying level; the step is 1/60 s and the notepad does not slow it.
  view.set_mCurrentGameLevel(0u);
  bar.initialize(3);
  world.startPhysics();
  {
    traceTarget(f, world, "launched"_s);
    const double y0 = double(blockBody(f, world)->GetPosition().y) * 30;
    imports::trace(f, "height"_s, y0 >= ai.mMinY() && y0 <= ai.mMaxY(), vr3(mCurrentY(ai) - y0));
    namespace V = game::views::link;
    uint64_t a[1] = {pc::toBits(view)};
    pc::callDispatch(view.p, pc::cellValue(V::views_GameView[V::views_GameView_at::L_manualStartTimeWarp]), 0, a);
    virAzidFrames(f, world, 60);
    const b2Body* block = blockBody(f, world);
    const b2Vec2 arm = stripBody(f, world)->GetPosition() - block->GetPosition();
    imports::trace(f, "flight"_s, vr3(double(block->GetPosition().x) * 30 + 60),
                   vr3(double(block->GetPosition().y) * 30 - y0), std::round(double(arm.Length()) * 300) / 10,
                   vr3(mTimeStep(world) * 60));
    pc::callDispatch(view.p, pc::cellValue(V::views_GameView[V::views_GameView_at::L_manualEndTimeWarp]), 0, a);
  }

  // Parked: disabled and hidden off the left edge at a new angle in
  // [0, 6), its speed and spin kept; frames do not move it.
  {
    theTarget(f, world).park();
    traceTarget(f, world, "parked"_s);
    const double angle = double(blockBody(f, world)->GetAngle());
    virAzidFrames(f, world, 10);
    imports::trace(f, "parked still"_s, angle >= 0 && angle < 6, vr3(double(blockBody(f, world)->GetPosition().x) * 30),
                   vr3(double(blockBody(f, world)->GetAngle()) - angle));
  }

  // The crossing: relaunched in the frame after its picture passed 1338,
  // not before.
  {
    ai.attack();
    const gp::BodyRef block = gp::bodyRefOf(mTarget(theTarget(f, world)));
    w.setTransform(block, 1330.0 / 30, 200.0 / 30, 0);
    w.setLinearVelocity(block, 6, 0);  // 3.33 pixels a frame
    int frames = 0;
    double lastX = 0;
    while (frames < 20) {
      lastX = f.deref(theTarget(f, world).mTargetImage()).x();
      virAzidFrames(f, world, 1);
      ++frames;
      if (double(blockBody(f, world)->GetPosition().x) * 30 < 0) break;
    }
    imports::trace(f, "crossed"_s, frames, lastX > 1338, vr3(lastX), theTarget(f, world).mLaunched(),
                   vr3(double(blockBody(f, world)->GetPosition().x) * 30 + 60 - mCurrentSpeed(ai) * 0.5));
  }

  // The adaptation: the first bird (rate 0, easier), its hit (rate 1,
  // harder); a third draw in each way changes the speed, the spin or
  // both, so the product of the two changes is 0.99 or 1.
  {
    ai.prepare();
    const double speed = mCurrentSpeed(ai), spin = mCurrentRotationSpeed(ai);
    ai.onBirdLaunch();
    const double easierRate = mCurrentLaunchToHitRatio(ai);
    ai.onTargetHit();
    imports::trace(f, "first bird"_s, easierRate, mCurrentLaunchToHitRatio(ai), mNumLaunches(ai), mNumHits(ai),
                   mLaunch10(ai), vr3(mCurrentSpeed(ai) / speed) <= 1.1, vr3(mCurrentRotationSpeed(ai) / spin) <= 1.1);
    // Two more hits before the next bird: the rate passes 1.
    ai.onTargetHit();
    ai.onTargetHit();
    imports::trace(f, "several"_s, mCurrentLaunchToHitRatio(ai), mLaunch10(ai));
    // Up to ten birds hits per bird; from the eleventh the window: ten
    // birds, hits on the 2nd, 4th, ...; then an eleventh that misses.
    ai.prepare();
    for (int bird = 1; bird <= 11; ++bird) {
      ai.onBirdLaunch();
      if (bird % 2 == 0) ai.onTargetHit();
      if (bird == 10 || bird == 11)
        imports::trace(f, "window"_s, bird, vr3(mCurrentLaunchToHitRatio(ai)), mLaunch1(ai), mLaunch10(ai));
    }
    // Seven hits on the twelfth bird: window (4 + 7) / 10 x 0.8 plus 12 / 12 x 0.2.
    ai.onBirdLaunch();
    for (int hit = 0; hit < 7; ++hit) ai.onTargetHit();
    imports::trace(f, "weighted"_s, vr3(mCurrentLaunchToHitRatio(ai)));
    // Bounds: 200 easier steps, then 200 harder ones.
    ai.prepare();
    double least = 100, leastSpin = 100;
    for (int i = 0; i < 200; ++i) {
      ai.onBirdLaunch();
      least = std::min(least, mCurrentSpeed(ai));
      leastSpin = std::min(leastSpin, mCurrentRotationSpeed(ai));
    }
    double most = 0, mostSpin = 0;
    for (int i = 0; i < 400; ++i) {
      ai.onTargetHit();
      most = std::max(most, mCurrentSpeed(ai));
      mostSpin = std::max(mostSpin, mCurrentRotationSpeed(ai));
    }
    imports::trace(f, "bounds"_s, vr3(least), vr3(leastSpin), vr3(most), vr3(mostSpin));
    // No bird yet: a hit counts without adapting.
    ai.prepare();
    ai.onTargetHit();
    imports::trace(f, "no bird"_s, mNumHits(ai), mCurrentLaunchToHitRatio(ai));
    ai.prepare();
  }

  // The contact rules. Two birds on the strip in one step: both go, one
  // explosion, one hit counted; the target parks at the next frame.
  {
    clearWorld(f, world);
    ai.attack();
    const double hitsBefore = mNumHits(ai);
    const int32_t a = shoot(f, world, 0, 0), b = shoot(f, world, 0, 0);
    stripTouched(sling, a, true);
    stripTouched(sling, b, false);
    imports::trace(f, "strip"_s, effectCount<ExplosionTargetVirAzid>(f, world), mNumHits(ai) - hitsBefore,
                   world.mRemoveTarget(), f.toUint32(f.get(pc::Value(world.mBirdsToRemove()), "length"_n)));
    virAzidFrames(f, world, 1);
    traceTarget(f, world, "hit parked"_s);
    imports::trace(f, "hit birds"_s, birdsAlive(f, world), world.mRemoveTarget());
    // The strip touched while parked: the bird goes, nothing else.
    const int32_t c = shoot(f, world, 0, 0);
    stripTouched(sling, c, true);
    virAzidFrames(f, world, 1);
    imports::trace(f, "parked strip"_s, effectCount<ExplosionTargetVirAzid>(f, world), mNumHits(ai) - hitsBefore,
                   world.mRemoveTarget(), birdsAlive(f, world));
    // The floor: the bird goes in a puff; the block: a bounce, the bird kept.
    const int32_t d = shoot(f, world, 0, 0), e = shoot(f, world, 0, 0);
    sling.BeginContact(1, 0, pc::Value::null(), 2, uint32_t(d), pc::Value(f.construct<api::glint_display::Sprite>()));
    sling.BeginContact(2, uint32_t(e), pc::Value::null(), 4, 0, pc::Value::null());
    virAzidFrames(f, world, 1);
    imports::trace(f, "floor and block"_s, effectCount<game::utils_physics::ExplosionPff>(f, world), birdsAlive(f, world));
    clearWorld(f, world);
  }

  // A bird flown into the flying strip from below is counted through the
  // world's own step and contact replay.
  {
    holdTarget(f, world, 640, 300);
    const double hitsBefore = mNumHits(ai);
    // Level with the strip, clear of the block's top face, flying left.
    world.createBird(700.0 / 30, 255.0 / 30, -10, 0);
    virAzidFrames(f, world, 8);
    imports::trace(f, "flown hit"_s, mNumHits(ai) - hitsBefore, effectCount<ExplosionTargetVirAzid>(f, world),
                   theTarget(f, world).mLaunched(), birdsAlive(f, world));
    clearWorld(f, world);
  }

  // A bird resting where the strip was when the target parked: the next
  // launch brings the strip with the block, so the bird is no hit.
  {
    holdTarget(f, world, 640, 300);
    theTarget(f, world).park();
    const b2Vec2 left = stripBody(f, world)->GetPosition();
    const double hitsBefore = mNumHits(ai);
    world.createBird(double(left.x), double(left.y), 0, 0);
    ai.attack();
    virAzidFrames(f, world, 1);
    imports::trace(f, "relaunch clear"_s, mNumHits(ai) - hitsBefore, effectCount<ExplosionTargetVirAzid>(f, world),
                   theTarget(f, world).mLaunched(),
                   std::round(double((stripBody(f, world)->GetPosition() - blockBody(f, world)->GetPosition()).Length()) * 300) / 10);
    clearWorld(f, world);
  }

  // The bar: a step filled and the next target launched; the last step
  // wins at targetHit; a full bar takes no more.
  {
    theTarget(f, world).park();
    world.targetHit();
    imports::trace(f, "bar"_s, mProgress(bar), theTarget(f, world).mLaunched());
    world.targetHit();
    imports::trace(f, "bar"_s, mProgress(bar), theTarget(f, world).mLaunched());
    world.targetHit();
    imports::trace(f, "bar"_s, mProgress(bar), f.toBoolean(f.call(world, "hasEventListener"_n, "enterFrame"_s)));
    world.targetHit();
    imports::trace(f, "full"_s, mProgress(bar));
  }

  // The wheel through the game screen: two presses hide it with the next
  // task at once; after one press the wheel hides with the task once all
  // three birds have gone; an unsplit bird hides it when it goes.
  {
    NN<tq_gamedocs::VirAzidGameView> traced = f.deref(f.coerce<tq_gamedocs::VirAzidGameView>(pc::Value(view)));
    traced.set_wheelTraced(true);
    bar.initialize(3);
    world.startPhysics();
    namespace V = game::views::link;
    auto press = [&](uint32_t at) {
      uint64_t a[2] = {pc::toBits(view), pc::toBits(pc::Value::null())};
      pc::callDispatch(view.p, pc::cellValue(V::views_GameView[at]), 1, a);
    };
    shoot(f, world, 0, -10);
    press(V::views_GameView_at::L_onSplitWheelNButtonClick);
    imports::trace(f, "press"_s, birdsAlive(f, world));
    press(V::views_GameView_at::L_onSplitWheelNOButtonClick);
    imports::trace(f, "press"_s, birdsAlive(f, world));
    clearWorld(f, world);
    const int32_t fired = shoot(f, world, 0, -10);
    world.onSplitWheelClick(1);
    for (int32_t slot : {fired, mLastSplitBirdIndex1(world)}) f.call(pc::Value(world.mBirdsToRemove()), "push"_n, slot);
    virAzidFrames(f, world, 1);
    imports::trace(f, "two of three"_s, birdsAlive(f, world));
    f.call(pc::Value(world.mBirdsToRemove()), "push"_n, mLastSplitBirdIndex2(world));
    virAzidFrames(f, world, 1);
    const int32_t single = shoot(f, world, 0, -10);
    f.call(pc::Value(world.mBirdsToRemove()), "push"_n, single);
    virAzidFrames(f, world, 1);
    world.stopPhysics();
    traced.set_wheelTraced(false);
  }

  // Hostile bird limits: not-a-number bounds are ignored; the highest
  // launch line follows the top; infinite bounds make a launch the physics
  // refuses (the block stays where it was), and no crash.
  {
    world.setBirdLimits(pc::NaN, pc::NaN, pc::NaN);
    imports::trace(f, "limits"_s, world.mBirdMinX(), world.mBirdMaxX(), world.mBirdMinY(), ai.mMinY());
    world.setBirdLimits(-HUGE_VAL, -1e308, HUGE_VAL);
    world.startPhysics();
    virAzidFrames(f, world, 2);
    imports::trace(f, "infinite"_s, int32_t(w.bodyCount()), std::isfinite(double(blockBody(f, world)->GetPosition().x)));
    world.stopPhysics();
    app.set_mXOffset(100.0);
    app.set_mYOffset(50.0);
    view.updateOffset();
    imports::trace(f, "limits"_s, world.mBirdMinX(), world.mBirdMaxX(), world.mBirdMinY(), ai.mMinY());
    world.setBirdLimits(0, 0, 1280);
  }

  // 10^5 frames: a shot split into nine every 50 frames, a hit every 500
  // (the target launched again 250 frames later: no effect ends while the
  // document runs), the level stopped and started every 5,000; after each
  // stop only the floor, the block and the strip (one weld) are left, the
  // target parked.
  {
    size_t mostSlots = 0;
    bar.initialize(3);
    world.startPhysics();
    for (int frame = 1; frame <= 100000; ++frame) {
      if (frame % 50 == 0) {
        shoot(f, world, 3, -12);
        world.onSplitWheelNButtonClick();
        world.onSplitWheelNOButtonClick();
      }
      if (frame % 500 == 0) stripTouched(sling, shoot(f, world, 0, 0), true);
      if (frame % 500 == 250 && !theTarget(f, world).mLaunched()) ai.attack();
      virAzidFrames(f, world, 1);
      if (frame % 5000 == 0) {
        world.stopPhysics();
        if (w.bodyCount() != 3 || w.jointCount() != 1 || theTarget(f, world).mLaunched())
          imports::trace(f, "left"_s, frame, int32_t(w.bodyCount()));
        clearWorld(f, world);
        world.startPhysics();
      }
      mostSlots = std::max(mostSlots, w.bodySlots());
    }
    world.stopPhysics();
    clearWorld(f, world);
    imports::trace(f, "long"_s, int32_t(w.bodyCount()), int32_t(w.jointCount()), int32_t(mostSlots) <= 32);
  }

  // On the document's timer: a hit whose explosion ends in the running
  // game, then a hit whose game restarts 100 ms later.
  bar.initialize(3);
  world.startPhysics();
  ai.attack();
  stripTouched(sling, shoot(f, world, 0, 0), true);
  virAzidFrames(f, world, 1);
  auto act = f.newActivation<VirAzidDoc_ctor_Act>();
  act.set_world(world);
  act.set_ticks(0);
  act.set_y(pc::NaN);
  NN<api::glint_utils::Timer> timer = f.construct<api::glint_utils::Timer>(50.0, int32_t(0));
  f.call(timer, "addEventListener"_n, "timer"_s, f.newClosure(kFn_VirAzidDoc_ctor_ticked, act));
  self.set_timer(timer);
  timer.start();
}

void VirAzidDoc_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  auto act = f.closureScope<VirAzidDoc_ctor_Act>();
  act.set_ticks(act.ticks() + 1);
  NN<PhysxVirAzid> world = f.deref(f.coerce<PhysxVirAzid>(pc::Value(act.world())));
  NN<game::views::GameView> view = f.deref(game::impl::mGameView(world));
  NN<game::ProgressBar> bar = f.deref(view.mProgressBar());
  NN<SlingVirAzid> sling = f.deref(world.mSling());
  NN<VirAzidAI> ai = f.deref(world.mAI());
  if (act.ticks() == 12) {  // 600 ms: the first explosion has ended
    imports::trace(f, "ended"_s, effectCount<ExplosionTargetVirAzid>(f, world), game::impl::mProgress(bar),
                   theTarget(f, world).mLaunched());
    stripTouched(sling, shoot(f, world, 0, 0), true);
    virAzidFrames(f, world, 1);
  }
  if (act.ticks() == 14) {  // 100 ms after the second hit: the game restarts
    world.stopPhysics();
    bar.initialize(3);
    world.startPhysics();
    act.set_y(game::impl::mCurrentY(ai));
    imports::trace(f, "restarted"_s, effectCount<ExplosionTargetVirAzid>(f, world), game::impl::mProgress(bar));
  }
  if (act.ticks() < 24) return;
  f.call(f.get(event, "target"_n), "stop"_n);
  imports::trace(f, "done"_s, effectCount<ExplosionTargetVirAzid>(f, world), game::impl::mProgress(bar),
                 theTarget(f, world).mLaunched(), game::impl::mCurrentY(ai) == act.y(),
                 f.toBoolean(f.call(world, "hasEventListener"_n, "enterFrame"_s)));
  world.stopPhysics();
}

void VirAzidGameView_stopGame(pc::FrameOf<tq_gamedocs::VirAzidGameView>& f, NN<tq_gamedocs::VirAzidGameView> self) {
  imports::trace(f, "stop game"_s);
  f.deref(game::impl::mPhysxVirAzid(self)).stopPhysics();
}

void VirAzidGameView_showYouWonPanel(pc::FrameOf<tq_gamedocs::VirAzidGameView>& f,
                                     NN<tq_gamedocs::VirAzidGameView> self) {
  imports::trace(f, "won panel"_s);
}

void VirAzidGameView_hideSplitBirdWheel(pc::FrameOf<tq_gamedocs::VirAzidGameView>& f,
                                        NN<tq_gamedocs::VirAzidGameView> self, bool showNextTask) {
  if (self.wheelTraced()) imports::trace(f, "hide wheel"_s, showNextTask);
}

namespace {

// The bench scene, the same in bench/physics_frame_peer.cpp ("virazid").
constexpr int32_t kVirAzidBenchRounds = 150, kVirAzidBenchFrames = 120;

void benchVirAzid(pc::Frame& f, NN<game::Main> self, bool run) {
  NN<game::views::GameView> view = f.deref(self.mGameView());
  NN<PhysxVirAzid> world = f.deref(game::impl::mPhysxVirAzid(view));
  world.setBirdLimits(0, 0, 1280);  // the design area, whatever the stage
  world.startPhysics();
  int32_t frames = 0;
  for (int32_t round : f.loop(run ? kVirAzidBenchRounds : 1)) {
    (void)round;
    NN<VirAzidFlyingTarget> target = theTarget(f, world);
    target.park();
    target.launch(2.69, 1.085, 650);
    f.deref(world.mSling()).reset();
    world.set_mLastFiredBirdIndex(int32_t(world.createBird(640.0 / 30, 400.0 / 30, 0, -5)));
    world.set_mSplitUseCount(0);
    world.onSplitWheelClick(1);
    world.onSplitWheelClick(8);
    if (!run) break;
    for (int32_t i : f.loop(kVirAzidBenchFrames)) {
      (void)i;
      frames += 1;
      uint64_t a[2] = {pc::toBits(world), pc::toBits(pc::Value::null())};
      namespace L = game::utils_physics_duv_shot::link;
      pc::callDispatch(world.p,
                       pc::cellValue(L::utils_physics_duv_shot_PhysxVirAzid[L::utils_physics_duv_shot_PhysxVirAzid_at::L_updateWorld]),
                       1, a);
    }
  }
  imports::trace(f, "bench"_s, frames, int32_t(virAzidPhysics(f, world).bodyCount()));
}

}  // namespace

void VirAzidFrameBenchDoc_ctor(pc::FrameOf<tq_gamedocs::VirAzidFrameBenchDoc>& f,
                               NN<tq_gamedocs::VirAzidFrameBenchDoc> self) {
  f.superConstruct<game::Main>(self);
  benchVirAzid(f, self, true);
}

void VirAzidFrameBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::VirAzidFrameBenchSetupDoc>& f,
                                    NN<tq_gamedocs::VirAzidFrameBenchSetupDoc> self) {
  f.superConstruct<game::Main>(self);
  benchVirAzid(f, self, false);
}

}  // namespace gamedocs::impl
