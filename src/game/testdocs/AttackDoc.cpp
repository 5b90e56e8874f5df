// The Vozo Zovova world's test document, traced as the test reads it. The
// game screen's own world is played (the mode switched to it), its physics
// read in C++ through the core's worlds; frames run by dispatching
// "enterFrame" to the world while it runs.
#include "bodies/AttackDoc.bodies.h"
#include "bodies/ExplosionBaseMathAttack.bodies.h"
#include "bodies/ExplosionMathAttack.bodies.h"
#include "bodies/ExplosionPff.bodies.h"
#include "bodies/GameView.bodies.h"
#include "bodies/MathAttackAI.bodies.h"
#include "bodies/MathAttackFlyingTarget.bodies.h"
#include "bodies/PhysxMathAttack.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/utils/Timer.h"
#include "game/utils/physics/ExplosionPff.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/physics/game_physics.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/math_attack/ExplosionBaseMathAttack.h"
#include "game/utils/physics/math_attack/ExplosionMathAttack.h"
#include "game/utils/physics/math_attack/MathAttackAI.h"
#include "game/utils/physics/math_attack/MathAttackFlyingTarget.h"
#include "game/utils/physics/math_attack/PhysxMathAttack.h"
#include "game/utils/physics/math_attack/SlingMathAttack.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/AttackDoc.h"
#include "gamedocs/tq/gamedocs/AttackFrameBenchDoc.h"
#include "gamedocs/tq/gamedocs/AttackFrameBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/AttackGameView.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "player/script/player_script_core.h"

namespace gamedocs::impl {

using game::utils_physics_math_attack::MathAttackAI;
using game::utils_physics_math_attack::MathAttackFlyingTarget;
using game::utils_physics_math_attack::PhysxMathAttack;
using game::utils_physics_math_attack::SlingMathAttack;
namespace gp = game::physics;

namespace {

gp::PhysicsWorld& attackWorld(pc::Frame& f, NN<PhysxMathAttack> world) {
  return *gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).world(game::impl::mWorldId(world));
}

void attackFrames(pc::Frame& f, NN<PhysxMathAttack> world, int n) {
  for (int i = 0; i < n; ++i)
    f.call(world, "dispatchEvent"_n, pc::Value(f.construct<api::glint_events::Event>("enterFrame"_s)));
}

double r3(double v) { return std::round(v * 1000) / 1000; }

NN<MathAttackFlyingTarget> flying(pc::Frame& f, NN<PhysxMathAttack> world, int n) {
  return f.deref(n == 1 ? world.mFlyingTarget1() : n == 2 ? world.mFlyingTarget2() : world.mFlyingTarget3());
}

const b2Body* blockerOf(pc::Frame& f, NN<PhysxMathAttack> world, int n) {
  return attackWorld(f, world).body(gp::bodyRefOf(game::impl::mBlocker(flying(f, world, n))));
}

int32_t aliveBirds(pc::Frame& f, NN<PhysxMathAttack> world) {
  gp::PhysicsWorld& w = attackWorld(f, world);
  pc::Value birds = pc::Value(world.mBirds());
  int32_t n = 0;
  for (uint32_t i : f.loop(f.toUint32(f.get(birds, "length"_n))))
    n += w.alive(gp::bodyRefOf(f.toNumber(f.getIndex(birds, i))));
  return n;
}

const b2Body* birdBody(pc::Frame& f, NN<PhysxMathAttack> world, int32_t slot) {
  if (slot < 0) return nullptr;
  pc::Value birds = pc::Value(world.mBirds());
  if (uint32_t(slot) >= f.toUint32(f.get(birds, "length"_n))) return nullptr;
  return attackWorld(f, world).body(gp::bodyRefOf(f.toNumber(f.getIndex(birds, uint32_t(slot)))));
}

// A bird fired from (640, 400) at (vx, vy), as the slingshot's release
// leaves it: the world's last fired bird, the split count 0.
int32_t fire(pc::Frame& f, NN<PhysxMathAttack> world, double vx, double vy) {
  const int32_t slot = int32_t(world.createBird(640.0 / 30, 400.0 / 30, vx, vy));
  world.set_mLastFiredBirdIndex(slot);
  world.set_mSplitUseCount(0);
  return slot;
}

template <class Effect>
int32_t effectsOf(pc::Frame& f, NN<PhysxMathAttack> world) {
  int32_t n = 0;
  for (int32_t i = 0; i < world.numChildren(); ++i) n += f.is<Effect>(f.call(world, "getChildAt"_n, i));
  return n;
}

// All birds gone, and the effects with their timers stopped: no frame of
// the player runs while the document plays, so no effect ends by itself.
void clearField(pc::Frame& f, NN<PhysxMathAttack> world) {
  f.deref(world.mSling()).reset();
  using game::utils_physics::ExplosionPff;
  using game::utils_physics_math_attack::ExplosionBaseMathAttack;
  using game::utils_physics_math_attack::ExplosionMathAttack;
  for (int32_t i = world.numChildren() - 1; i >= 0; --i) {
    pc::Value child = f.call(world, "getChildAt"_n, i);
    pc::Value timer = pc::Value::null();
    if (f.is<ExplosionMathAttack>(child))
      timer = pc::Value(game::impl::mExplosionTimer(f.deref(f.coerce<ExplosionMathAttack>(child))));
    else if (f.is<ExplosionBaseMathAttack>(child))
      timer = pc::Value(game::impl::mExplosionTimer(f.deref(f.coerce<ExplosionBaseMathAttack>(child))));
    else if (f.is<ExplosionPff>(child))
      timer = pc::Value(game::impl::mExplosionTimer(f.deref(f.coerce<ExplosionPff>(child))));
    else
      continue;
    f.call(timer, "stop"_n);
    f.call(world, "removeChild"_n, child);
  }
}

}  // namespace

void AttackDoc_ctor(pc::FrameOf<tq_gamedocs::AttackDoc>& f, NN<tq_gamedocs::AttackDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  s.set_USE_MATH_SHOT(false);
  s.set_USE_MATH_ATTACK(true);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  app.set_mSoundManager(f.construct<game::SoundManager>());
  NN<game::views::GameView> view = f.construct<tq_gamedocs::AttackGameView>(game::Main(app));
  app.set_mGameView(view);
  f.call(self, "addChild"_n, pc::Value(view));
  NN<PhysxMathAttack> world = f.deref(game::impl::mPhysxMathAttack(view));
  NN<SlingMathAttack> sling = f.deref(world.mSling());
  NN<MathAttackAI> ai = f.deref(world.mAI());
  gp::PhysicsWorld& w = attackWorld(f, world);
  using namespace game::impl;

  // The fixed bodies: the base over the slingshot picture, the floor.
  {
    NN<api::glint_display::Bitmap> picture = f.deref(sling.mImgSling());
    imports::trace(f, "built"_s, int32_t(w.bodyCount()), "sling"_s, picture.x(), picture.y(), picture.width(),
                   picture.height(), "aim"_s, mBaseX(ai), mBaseY(ai));
    w.forEachBody([&](gp::BodyRef, const tq::game::physics::BodyRecord& r, const b2Body& b) {
      const b2AABB box = b.GetFixtureList()->GetAABB(0);
      imports::trace(f, "fixed"_s, r.objectID, b.GetFixtureList()->IsSensor(), r3(double(box.lowerBound.x) * 30),
                     r3(double(box.lowerBound.y) * 30), r3(double(box.upperBound.x - box.lowerBound.x) * 30),
                     r3(double(box.upperBound.y - box.lowerBound.y) * 30));
    });
  }

  // The level table: waves, distance, speed bounds, spin bounds; a level
  // past the table leaves the last one's.
  for (uint32_t level : {0u, 11u, 14u, 15u}) {
    view.set_mCurrentGameLevel(level);
    ai.setAIParams();
    imports::trace(f, "level"_s, level, ai.mNumberOfAttacksToComplete(), ai.mTargetDistance(), mMinYSpeed(ai),
                   mMaxYSpeed(ai), mMinRotationSpeed(ai), mMaxRotationSpeed(ai));
  }

  // Level 0 started: the first wave at the slowest speed and spin, in
  // single file on the line to the base point, 120 pixels apart.
  view.set_mCurrentGameLevel(0u);
  world.startPhysics();
  {
    const b2Body* t1 = blockerOf(f, world, 1);
    const b2Body* t2 = blockerOf(f, world, 2);
    const b2Body* t3 = blockerOf(f, world, 3);
    const b2Vec2 v = t1->GetLinearVelocity();
    const double x0 = double(t1->GetPosition().x) * 30, y0 = double(t1->GetPosition().y) * 30;
    // Each target's offset from the base point is parallel to the velocity.
    bool onLine = true, sameVelocity = true;
    for (const b2Body* t : {t1, t2, t3}) {
      const double dx = mBaseX(ai) - double(t->GetPosition().x) * 30, dy = mBaseY(ai) - double(t->GetPosition().y) * 30;
      onLine = onLine && std::abs(dx * double(v.y) - dy * double(v.x)) < 1e-3 * std::hypot(dx, dy);
      sameVelocity = sameVelocity && t->GetLinearVelocity() == v && t->GetAngularVelocity() == t1->GetAngularVelocity();
    }
    imports::trace(f, "wave"_s, int32_t(w.bodyCount()), int32_t(w.jointCount()), r3(y0), r3(double(v.y)),
                   r3(double(t1->GetAngularVelocity())), r3(double(t2->GetPosition().y - t1->GetPosition().y) * 30),
                   r3(double(t3->GetPosition().y - t2->GetPosition().y) * 30), onLine, sameVelocity,
                   // vx from the line's slope: zero exactly when x0 is the base's x
                   r3(double(v.x) - (mBaseX(ai) - x0) * double(v.y) / (mBaseY(ai) - y0)));
    // The strip on the blocker's top face, the core inside it, both welded.
    const b2Body* strip = w.body(gp::bodyRefOf(mTargetCore(flying(f, world, 1))));
    const b2Body* core = w.body(gp::bodyRefOf(mBlockerCore(flying(f, world, 1))));
    imports::trace(f, "flight"_s, r3(double(strip->GetPosition().y - t1->GetPosition().y) * 30),
                   r3(double(core->GetPosition().y - t1->GetPosition().y) * 30), t1->GetType() == b2_kinematicBody,
                   strip->GetFixtureList()->IsSensor(), core->GetFixtureList()->IsSensor(),
                   w.record(gp::bodyRefOf(mTargetCore(flying(f, world, 1))))->targetNumber,
                   w.record(gp::bodyRefOf(mBlockerCore(flying(f, world, 3))))->targetNumber);
  }

  // The debug drawing (nothing in the game calls it): the shapes and welds
  // drawn into a new child in pixels, the floor's 20,000 pixels wide.
  {
    const int32_t before = world.numChildren();
    uint64_t a[1] = {pc::toBits(world)};
    namespace AL = game::utils_physics_math_attack::link;
    pc::callDispatch(world.p, pc::cellValue(AL::utils_physics_math_attack_PhysxMathAttack
                                                [AL::utils_physics_math_attack_PhysxMathAttack_at::L_debugDraw]),
                     0, a);
    pc::Value canvas = f.call(world, "getChildAt"_n, world.numChildren() - 1);
    pc::Value bounds = f.call(canvas, "getBounds"_n, pc::Value(world));
    imports::trace(f, "debug draw"_s, world.numChildren() - before, std::round(f.toNumber(f.get(bounds, "width"_n))),
                   std::round(f.toNumber(f.get(bounds, "x"_n))), std::round(f.toNumber(f.get(bounds, "bottom"_n))));
    f.call(world, "removeChild"_n, canvas);
  }

  // The adaptation: a closest kill at half the level's distance halves the
  // speed (never below 0.30), at twice it doubles it (at most 2.0).
  for (double kill : {205.0, 820.0, 4000.0}) {
    set_mCurrentYSpeed(ai, 0.4);
    ai.updateCurrentDistance(mBaseX(ai), mBaseY(ai) - kill);
    ai.updateParams();
    imports::trace(f, "adapt"_s, kill, r3(mCurrentYSpeed(ai)),
                   mCurrentRotationSpeed(ai) >= 0.3 && mCurrentRotationSpeed(ai) <= 1.1, mCurrentTargetDistance(ai));
  }

  // The wheel: a bird flying right at 10 split in each direction.
  for (int32_t d = 1; d <= 8; ++d) {
    clearField(f, world);
    const int32_t slot = fire(f, world, 10, 0);
    world.onSplitWheelClick(d);
    const b2Vec2 v = birdBody(f, world, slot)->GetLinearVelocity();
    imports::trace(f, "wheel"_s, d, r3(double(v.x)), r3(double(v.y)), aliveBirds(f, world), world.mSplitUseCount());
  }
  // Nine birds at most: a second press splits the three, a third nothing.
  clearField(f, world);
  fire(f, world, 0, -10);
  int32_t counts[3] = {0, 0, 0};
  for (int press = 0; press < 3; ++press) {
    world.onSplitWheelNOButtonClick();
    counts[press] = aliveBirds(f, world);
  }
  imports::trace(f, "nine"_s, counts[0], counts[1], counts[2], world.mSplitUseCount());
  // A first press whose bird has gone splits nothing but counts.
  clearField(f, world);
  world.set_mLastFiredBirdIndex(-1);
  world.set_mSplitUseCount(0);
  world.onSplitWheelNButtonClick();
  imports::trace(f, "gone"_s, aliveBirds(f, world), world.mSplitUseCount());

  // The contact rules, replayed as the world replays them.
  {
    clearField(f, world);
    pc::Value none = pc::Value::null();
    // A bird on the floor and past the side bound in one frame: listed
    // twice, removed once.
    const int32_t slot = fire(f, world, 0, 0);
    world.set_mSplitUseCount(2);
    sling.BeginContact(2, uint32_t(slot), 0, none, 1, 0, 0, none);
    f.call(pc::Value(world.mBirdsToRemove()), "push"_n, uint32_t(slot));
    attackFrames(f, world, 1);
    imports::trace(f, "twice"_s, aliveBirds(f, world), f.toUint32(f.get(pc::Value(world.mBirdsToRemove()), "length"_n)));
    // Two birds on target 2's strip: one explosion; the target goes at the
    // next frame.
    sling.BeginContact(2, 0u, 0, none, 5, 0, 2, none);
    sling.BeginContact(5, 0, 2, none, 2, 1u, 0, none);
    const bool asked = world.mRemoveTarget2();
    imports::trace(f, "strip"_s, effectsOf<game::utils_physics_math_attack::ExplosionMathAttack>(f, world), asked);
    attackFrames(f, world, 1);
    imports::trace(f, "strip gone"_s, world.mTarget2Launched(), blockerOf(f, world, 2) == nullptr,
                   f.deref(flying(f, world, 2).mTargetImage()).visible());
    // Target 1's core and strip, then target 3's core, at the base in one
    // step: lost once, one base blast, every launched target marked.
    sling.BeginContact(3, 0, 0, none, 6, 0, 1, none);
    sling.BeginContact(5, 0, 1, none, 3, 0, 0, none);
    sling.BeginContact(6, 0, 3, none, 3, 0, 0, none);
    imports::trace(f, "base"_s, effectsOf<game::utils_physics_math_attack::ExplosionBaseMathAttack>(f, world),
                   world.mGameOverLost(), world.mRemoveTarget1(), world.mRemoveTarget3(),
                   f.deref(sling.mImgSling()).visible());
    world.stopPhysics();
    imports::trace(f, "stopped"_s, int32_t(w.bodyCount()), int32_t(w.jointCount()), aliveBirds(f, world));
    clearField(f, world);
  }

  // A bird meeting a blocker bounces off it (restitution 1) and the
  // blocker, kinematic, keeps its place and speed.
  {
    world.startPhysics();
    ai.stopAI();
    flying(f, world, 1).launch(640, 300, 0.0, 0.0, 0.0);
    world.set_mTarget1Launched(true);
    const int32_t slot = fire(f, world, 0, -10);
    attackFrames(f, world, 30);
    const b2Body* bird = birdBody(f, world, slot);
    const b2Body* blocker = blockerOf(f, world, 1);
    imports::trace(f, "bounce"_s, r3(double(bird->GetLinearVelocity().y)), r3(double(blocker->GetLinearVelocity().y)),
                   r3(double(blocker->GetPosition().y) * 30), world.mTarget1Launched(), world.mRemoveTarget1());
    world.stopPhysics();
    clearField(f, world);
  }

  // The win: the last wave's last target hit; the frame after counts the
  // wave and ends the game (the world stops).
  {
    world.startPhysics();
    ai.set_mCurrentAttackNumber(ai.mNumberOfAttacksToComplete() - 1);
    world.set_mRemoveTarget1(true);
    world.set_mRemoveTarget2(true);
    world.set_mRemoveTarget3(true);
    attackFrames(f, world, 1);
    imports::trace(f, "won"_s, ai.mCurrentAttackNumber(), f.toBoolean(f.call(world, "hasEventListener"_n, "enterFrame"_s)),
                   int32_t(w.bodyCount()));
  }

  // Slow motion: the game screen's warp, ended by the world after exactly
  // 1201 warped frames.
  {
    world.startPhysics();
    namespace V = game::views::link;
    auto viewCall = [&](uint32_t at, bool withEvent) {
      uint64_t a[2] = {pc::toBits(view), pc::toBits(pc::Value::null())};
      pc::callDispatch(view.p, pc::cellValue(V::views_GameView[at]), withEvent ? 1 : 0, a);
    };
    // The notepad's slow steps, then the clock's warp.
    viewCall(V::views_GameView_at::L_manualStartTimeWarp, false);
    const double notepad = world.mTimeStep() * 240;
    viewCall(V::views_GameView_at::L_manualEndTimeWarp, false);
    imports::trace(f, "notepad"_s, r3(notepad), r3(world.mTimeStep() * 60));
    world.set_mTimeWarpFrameCount(7u);
    viewCall(V::views_GameView_at::L_onClockButtonClick, true);
    imports::trace(f, "clock"_s, view.mTimeWarpActive(), r3(world.mTimeStep() * 240), world.mTimeWarpFrameCount());
    int frames = 0;
    while (view.mTimeWarpActive() && frames < 2000) {
      attackFrames(f, world, 1);
      ++frames;
    }
    imports::trace(f, "warp"_s, frames, world.mTimeWarpFrameCount(), r3(world.mTimeStep() * 60));
    world.stopPhysics();
  }

  // Hostile bird limits: not-a-number bounds are ignored; infinite ones
  // are kept, and the wave placed above an infinite top is refused by the
  // physics (no body made), so nothing reaches the library unchecked.
  {
    world.setBirdLimits(pc::NaN, pc::NaN, pc::NaN);
    imports::trace(f, "limits"_s, world.mBirdMinX(), world.mBirdMaxX(), world.mBirdMinY());
    world.setBirdLimits(-HUGE_VAL, -1e308, HUGE_VAL);
    world.startPhysics();
    attackFrames(f, world, 2);
    imports::trace(f, "infinite"_s, int32_t(w.bodyCount()), world.mTarget1Launched());
    world.stopPhysics();
    // The game screen's layout passes the visible area on.
    app.set_mXOffset(100.0);
    app.set_mYOffset(50.0);
    view.updateOffset();
    imports::trace(f, "limits"_s, world.mBirdMinX(), world.mBirdMaxX(), world.mBirdMinY());
    world.setBirdLimits(0, 0, 1280);
  }

  // 10^5 frames: a shot split into nine every 50 frames, the level stopped
  // and started again every 5,000; the world keeps its two fixed bodies
  // after each stop and reuses its body slots (the memory over a long run
  // is measured through tq-app, where the player collects between frames).
  {
    size_t mostSlots = 0;
    world.startPhysics();
    for (int frame = 1; frame <= 100000; ++frame) {
      if (frame % 50 == 0) {
        fire(f, world, 3, -12);
        world.onSplitWheelNButtonClick();
        world.onSplitWheelNOButtonClick();
      }
      attackFrames(f, world, 1);
      if (frame % 5000 == 0) {
        world.stopPhysics();
        if (w.bodyCount() != 2 || w.jointCount() != 0) imports::trace(f, "left"_s, frame, int32_t(w.bodyCount()));
        clearField(f, world);
        world.startPhysics();
      }
      mostSlots = std::max(mostSlots, w.bodySlots());
    }
    world.stopPhysics();
    imports::trace(f, "long"_s, int32_t(w.bodyCount()), int32_t(w.jointCount()), int32_t(mostSlots) <= 32);
  }
  imports::trace(f, "done"_s);
}

void AttackGameView_stopGame(pc::FrameOf<tq_gamedocs::AttackGameView>& f, NN<tq_gamedocs::AttackGameView> self) {
  imports::trace(f, "stop game"_s);
  f.deref(game::impl::mPhysxMathAttack(self)).stopPhysics();
}

void AttackGameView_showYouWonPanel(pc::FrameOf<tq_gamedocs::AttackGameView>& f,
                                    NN<tq_gamedocs::AttackGameView> self) {
  imports::trace(f, "won panel"_s);
}

void AttackGameView_showYouLostPanel(pc::FrameOf<tq_gamedocs::AttackGameView>& f,
                                     NN<tq_gamedocs::AttackGameView> self) {
  imports::trace(f, "lost panel"_s);
}

namespace {

// The bench scene, the same in bench/physics_frame_peer.cpp: three targets
// (x, y) falling slowly and turning on the right, clear of the birds, and
// a bird shot up from (640, 400) split north, then north-west: six of the
// nine leave past the top late in each round, the last three stay.
constexpr double kAttackBenchTargets[3][2] = {{1000, 150}, {1100, 60}, {1200, -30}};
constexpr int32_t kAttackBenchRounds = 150, kAttackBenchFrames = 120;

void benchAttack(pc::Frame& f, NN<game::Main> self, bool run) {
  NN<game::views::GameView> view = f.deref(self.mGameView());
  NN<PhysxMathAttack> world = f.deref(game::impl::mPhysxMathAttack(view));
  NN<MathAttackAI> ai = f.deref(world.mAI());
  world.setBirdLimits(0, 0, 1280);  // the design area, whatever the stage
  world.startPhysics();
  int32_t frames = 0;
  for (int32_t round : f.loop(run ? kAttackBenchRounds : 1)) {
    (void)round;
    ai.stopAI();
    for (int n = 1; n <= 3; ++n)
      flying(f, world, n).launch(kAttackBenchTargets[n - 1][0], kAttackBenchTargets[n - 1][1], 0.0, 0.3, 0.8);
    world.set_mTarget1Launched(true);
    world.set_mTarget2Launched(true);
    world.set_mTarget3Launched(true);
    f.deref(world.mSling()).reset();
    fire(f, world, 0, -5);
    world.onSplitWheelClick(1);
    world.onSplitWheelClick(8);
    if (!run) break;
    for (int32_t i : f.loop(kAttackBenchFrames)) {
      (void)i;
      frames += 1;
      uint64_t a[2] = {pc::toBits(world), pc::toBits(pc::Value::null())};
      pc::callDispatch(world.p, pc::cellValue(game::utils_physics_math_attack::link::utils_physics_math_attack_PhysxMathAttack
                                                  [game::utils_physics_math_attack::link::utils_physics_math_attack_PhysxMathAttack_at::L_updateWorld]),
                       1, a);
    }
  }
  imports::trace(f, "bench"_s, frames, int32_t(attackWorld(f, world).bodyCount()));
}

}  // namespace

void AttackFrameBenchDoc_ctor(pc::FrameOf<tq_gamedocs::AttackFrameBenchDoc>& f,
                              NN<tq_gamedocs::AttackFrameBenchDoc> self) {
  f.superConstruct<game::Main>(self);
  benchAttack(f, self, true);
}

void AttackFrameBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::AttackFrameBenchSetupDoc>& f,
                                   NN<tq_gamedocs::AttackFrameBenchSetupDoc> self) {
  f.superConstruct<game::Main>(self);
  benchAttack(f, self, false);
}

}  // namespace gamedocs::impl
