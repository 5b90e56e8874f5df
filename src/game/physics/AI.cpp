// AI: the Vora Ziza attack logic. The level's settings from its number and
// the stars already earned there; the measuring phase (three carts, one at
// a time, all as cart 1) that fixes the spacing of running carts; the
// attack (up to three carts on their way, the next leaving once the others
// have passed the trigger line and five frames after the last event); the
// adapting after each destroyed cart; the flying target at its launch
// points; won when enough carts are destroyed, lost when a cart passes
// x 235 or the flying target reaches the base.
#include "bodies/AI.bodies.h"

#include <cmath>

#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/utils/physics/ExplosionBase.h"
#include "game/utils/physics/ExplosionCart.h"
#include "game/views/GameView.h"
#include "game/physics/world_bodies.h"
#include "game/utils/physics/FlyingTarget.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/PhysxCart.h"

namespace game::impl {

using game::utils::AI;

namespace {

// The table has one entry per possible count of destroyed carts, 0 to 39. The longest level needs
// 36 carts, so a count always finds its entry; runChecks still tests the range before it reads.
constexpr uint32_t kLaunchPoints = 40;
constexpr double kCartHalfWidth = 55, kBeyondEdge = 50, kMostBeyond = 310;
// Carts drive towards smaller x. The same line is also the far end of the track when prepare
// places the target line.
constexpr double kLosingLine = 235;
// Used only when a cart reaches the base; the flying target's blast is drawn where the world
// recorded its impact.
constexpr double kBaseBlastX = 210, kBaseBlastY = 690;
constexpr uint32_t kFramesBetweenLaunches = 5;

using game::utils_physics::PhysxCart;

pc::Value points(NN<AI> self) { return pc::Value(mFlyingTargetLauchPoints(self)); }

void setPoint(pc::Frame& f, NN<AI> self, uint32_t at) { f.setIndex(points(self), at, pc::Value::of(true)); }

double random01(pc::Frame& f) { return f.toNumber(f.call(f.getDefinition("Math"_n), "random"_n)); }

// Launching a cart: at the start line, with the current defence and speed.
void launch(NN<AI> self, NN<PhysxCart> cart) {
  // Sets only the cart itself. The caller must mark it as running and count the launch, or
  // runChecks would hand out the same cart again or launch too many.
  cart.setXPosition(mCartStartPosition(self));
  cart.setDefence(mCurrentDefence(self));
  cart.setMotorSpeed(mCurrentCartSpeed(self));
}

NN<game::utils_physics::Physx> world(pc::Frame& f, NN<AI> self) { return f.deref(mPhysx(self)); }

// The world becomes the owner of the effect, and the effect removes itself from that world on its
// last tick, so nothing is kept here.
void explodeCart(pc::Frame& f, NN<AI> self, double x, double y) {
  NN<game::utils_physics::Physx> physx = world(f, self);
  f.call(physx, "addChild"_n,
         pc::Value(f.construct<game::utils_physics::ExplosionCart>(game::utils_physics::Physx(physx), x, y)));
  f.deref(f.deref(mApp(self)).mSoundManager()).playExplosion();
}

void explodeBase(pc::Frame& f, NN<AI> self, double x, double y) {
  NN<game::utils_physics::Physx> physx = world(f, self);
  f.call(physx, "addChild"_n,
         pc::Value(f.construct<game::utils_physics::ExplosionBase>(game::utils_physics::Physx(physx), x, y)));
  f.deref(f.deref(mApp(self)).mSoundManager()).playExplosion();
}

// Must follow every change of the spacing, because runChecks compares carts with the stored line,
// not with the distance. Start 1645 and distance 300 put the line at 1345.
void setTrigger(NN<AI> self) { set_mCartLaunchTriggerX(self, mCartStartPosition(self) - mCartDistance(self)); }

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
  // Reads the app through mApp, so it can run only after that field is set.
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
  // The offset is divided by the scale to bring it into game units. With width 1280, offset 100
  // and scale 2 the line is 1280 + 50 + 55 + 50 = 1435; offset 600 at scale 1 would give 1985 and
  // is cut to 1645.
  double start = app.GAME_WIDTH() + app.mXOffset() / app.scaleX() + kCartHalfWidth + kBeyondEdge;
  const double most = app.GAME_WIDTH() + kMostBeyond + kCartHalfWidth;
  if (start > most) start = most;
  set_mCartStartPosition(self, start);
}

}  // namespace game::impl

namespace game::impl {

// Must run before prepare, which copies the minimum speed and defence and the aggression level
// into the running values. Level 4 with 2 stars gives 26 carts, speeds from -2.0 to -5.75, defence
// from 1 to 5 and aggression 46.
void AI_setAIParams(pc::FrameOf<AI>& f, NN<AI> self) {
  // Points are only ever switched on below, so those of the previous level have to be cleared
  // first.
  AI_resetFlyingTargetLaunchPoints(f, self);
  NN<game::Main> app = f.deref(mApp(self));
  const uint32_t level = f.deref(app.mGameView()).mCurrentGameLevel();
  const int32_t stars = f.deref(app.mGameEngine()).getLevelNumberOfStars(level);
  if (level <= 13) {
    const int32_t s3 = stars < 3 ? stars : 3, s2 = stars < 2 ? stars : 2;
    const double l = double(level);
    const int32_t carts = int32_t(level) + 20 + s3;
    set_mConfigNumberOfAttackingCarts(self, carts);
    // Speeds are negative because carts drive left: the smaller number is the faster cart.
    set_mMinimunCartSpeed(self, stars <= 0 ? -1.8 : stars == 1 ? -1.9 : stars == 2 ? -2.0 : -2.1);
    set_mConfigCartMaxSpeed(self, -(l + s3) / 8 - 5);
    set_mMinimunCartDefence(self, int32_t(std::floor((l + s3) / 4)));
    set_mConfigCartMaxDefence(self, int32_t(std::floor(l / 5)) + 5);
    set_mConfigAgressionLevel(self, l + 40 + s2);
    // One throw picks the whole set, so a level with 30 or more carts gets either 9, 16, 22 or 10,
    // 17, 23, never a mixture. Each point lies below the cart count of its branch, so it is
    // reached before the game is won.
    const bool first = random01(f) > 0.5;
    if (carts <= 24) {
      setPoint(f, self, first ? 11 : 13);
    } else if (carts <= 29) {
      setPoint(f, self, first ? 9 : 10);
      setPoint(f, self, first ? 16 : 18);
    } else {
      setPoint(f, self, first ? 9 : 10);
      setPoint(f, self, first ? 16 : 17);
      setPoint(f, self, first ? 22 : 23);
    }
  } else if (level == 14) {
    // Fixed values: the stars already earned make no difference on this level.
    set_mConfigNumberOfAttackingCarts(self, 36);
    set_mMinimunCartSpeed(self, -3.0);
    set_mConfigCartMaxSpeed(self, -7.0);
    set_mMinimunCartDefence(self, 4);
    set_mConfigCartMaxDefence(self, 8);
    set_mConfigAgressionLevel(self, 55.0);
    for (uint32_t at : {5u, 10u, 15u, 20u, 25u, 30u}) setPoint(f, self, at);
  }
}

void AI_prepare(pc::FrameOf<AI>& f, NN<AI> self) {
  self.parkAllCarts();
  f.deref(mFlyingTarget(self)).initialize();
  self.set_mFlyingTargetHit(false);
  self.set_mFlyingTargetHitTheBase(false);
  self.set_mTarget1Hit(false);
  self.set_mTarget2Hit(false);
  self.set_mTarget3Hit(false);
  set_mEvaluationCompleted(self, false);
  set_mCartsLaunched(self, 0);
  set_mCartsDestroyed(self, 0);
  set_mEvaluationCount(self, 0);
  set_mFramesLastCartEvent(self, 0u);
  set_mEvaluatedDistance(self, 0.0);
  // The attack begins at the easiest setting; updateParams moves it from there.
  set_mCurrentDefence(self, mMinimunCartDefence(self));
  set_mCurrentCartSpeed(self, mMinimunCartSpeed(self));
  const double start = mCartStartPosition(self);
  // The aggression level is the percentage of the track a cart is meant to cover. With start 1645
  // and level 46 the target is 1645 - 46 * 1410 / 100 = 996.4.
  const double target = start - mConfigAgressionLevel(self) * (start - kLosingLine) / 100;
  set_mTargetCartX(self, target);
  // Starting the average on the target lets the first cart after the measuring phase decide the
  // direction of the first adaptation.
  set_mAverageCartX(self, target);
  // Unlike parkAllCarts above, this also restores height and body angle, which a cart may have
  // lost in the last game.
  AI_parkWithResetCart1(f, self);
  AI_parkWithResetCart2(f, self);
  AI_parkWithResetCart3(f, self);
}

// Expects prepare to have run. Only cart 1 leaves: runChecks launches nothing until the measuring
// phase is over, and until then cart1TargetHit sends cart 1 out again.
void AI_startAttack(pc::FrameOf<AI>& f, NN<AI> self) {
  NN<PhysxCart> cart = f.deref(mCart1(self));
  cart.setDefence(mCurrentDefence(self));
  cart.setXPosition(mCartStartPosition(self));
  cart.setMotorSpeed(mCurrentCartSpeed(self));
  set_mCart1Running(self, true);
  set_mCartsLaunched(self, mCartsLaunched(self) + 1);
  AI_parkCart2(f, self);
  AI_parkCart3(f, self);
}

// One pass per frame, in a fixed order: hits, win, loss, launch. Since the win is tested first,
// destroying the last needed cart wins even if another cart crosses the losing line in the same
// pass.
void AI_runChecks(pc::FrameOf<AI>& f, NN<AI> self) {
  NN<game::utils_physics::Physx> physx = world(f, self);
  struct Hit {
    bool (*flag)(NN<AI>);
    void (*clear)(NN<AI>);
    void (AI::Ops::*hit)() const;
    double x, y;
  };
  const Hit hits[] = {
      {[](NN<AI> s) { return s.mTarget1Hit(); }, [](NN<AI> s) { s.set_mTarget1Hit(false); }, &AI::Ops::cart1TargetHit,
       0, 0},
      {[](NN<AI> s) { return s.mTarget2Hit(); }, [](NN<AI> s) { s.set_mTarget2Hit(false); }, &AI::Ops::cart2TargetHit,
       0, 0},
      {[](NN<AI> s) { return s.mTarget3Hit(); }, [](NN<AI> s) { s.set_mTarget3Hit(false); }, &AI::Ops::cart3TargetHit,
       0, 0},
  };
  // All three flags are looked at in each pass, so carts hit in the same frame are all counted,
  // and each count looks up its own launch point.
  for (int i = 0; i < 3; ++i) {
    if (!hits[i].flag(self)) continue;
    // The same pass counts this up to 1 further down, so the next launch is possible in the fourth
    // pass after the hit.
    set_mFramesLastCartEvent(self, 0u);
    hits[i].clear(self);
    (self.*hits[i].hit)();
    set_mCartsDestroyed(self, mCartsDestroyed(self) + 1);
    // The blast uses the position the world recorded, because the handler has already moved the
    // cart to its parking place or back to the start.
    const double x = i == 0 ? physx.mCart1ExplosionX() : i == 1 ? physx.mCart2ExplosionX() : physx.mCart3ExplosionX();
    const double y = i == 0 ? physx.mCart1ExplosionY() : i == 1 ? physx.mCart2ExplosionY() : physx.mCart3ExplosionY();
    explodeCart(f, self, x, y);
    const int32_t destroyed = mCartsDestroyed(self);
    if (destroyed >= 0 && destroyed < int32_t(kLaunchPoints) &&
        f.toBoolean(f.getIndex(points(self), uint32_t(destroyed))))
      f.deref(mFlyingTarget(self)).launch();
  }
  if (self.mFlyingTargetHit()) {
    f.deref(mFlyingTarget(self)).park();
    self.set_mFlyingTargetHit(false);
    explodeCart(f, self, physx.mFlyingTargetExplosionX(), physx.mFlyingTargetExplosionY());
  }
  if (mCartsDestroyed(self) >= mConfigNumberOfAttackingCarts(self)) {
    self.gameOverWon();
    return;
  }
  NN<PhysxCart> c1 = f.deref(mCart1(self)), c2 = f.deref(mCart2(self)), c3 = f.deref(mCart3(self));
  // Read after the hit handlers, so a cart destroyed in this pass no longer counts with its old
  // position.
  set_mCart1CurrentPos(self, c1.getXPosition());
  set_mCart2CurrentPos(self, c2.getXPosition());
  set_mCart3CurrentPos(self, c3.getXPosition());
  if (self.mFlyingTargetHitTheBase()) {
    // False, because the blast belongs at the flying target's impact and is added next, not at the
    // fixed base position.
    self.gameOverLost(false);
    explodeBase(f, self, physx.mFlyingTargetExplosionX(), physx.mFlyingTargetExplosionY());
    return;
  }
  // Parked carts are tested too, so every parking position must be at 235 or more, or the game
  // would be lost at once.
  if (mCart1CurrentPos(self) < kLosingLine || mCart2CurrentPos(self) < kLosingLine ||
      mCart3CurrentPos(self) < kLosingLine) {
    self.gameOverLost(true);
    return;
  }
  set_mFramesLastCartEvent(self, mFramesLastCartEvent(self) + 1);
  if (mFramesLastCartEvent(self) < kFramesBetweenLaunches) return;
  const bool r1 = mCart1Running(self), r2 = mCart2Running(self), r3 = mCart3Running(self);
  // Launches equal destroyed carts plus those on their way. After the third measured hit that is 4
  // launched, 3 destroyed and 1 driving, so the measuring carts count towards the level's total.
  if ((r1 && r2 && r3) || !mEvaluationCompleted(self) || mCartsLaunched(self) >= mConfigNumberOfAttackingCarts(self))
    return;
  // With the track empty there is no cart to keep a distance from, so the trigger line is not
  // consulted.
  if (!r1 && !r2 && !r3) {
    launch(self, c1);
    set_mCart1Running(self, true);
    set_mCartsLaunched(self, mCartsLaunched(self) + 1);
    return;
  }
  // Finds the running cart nearest the start, which is the one the next cart must not run into.
  set_mHighestCartX(self, 0.0);
  if (r1 && mCart1CurrentPos(self) > mHighestCartX(self)) set_mHighestCartX(self, mCart1CurrentPos(self));
  if (r2 && mCart2CurrentPos(self) > mHighestCartX(self)) set_mHighestCartX(self, mCart2CurrentPos(self));
  if (r3 && mCart3CurrentPos(self) > mHighestCartX(self)) set_mHighestCartX(self, mCart3CurrentPos(self));
  // Written as a negation so that a trigger line that is not a number holds the launch back.
  if (!(mHighestCartX(self) < mCartLaunchTriggerX(self))) return;
  // One or two carts are running here, so if 1 and 2 are both taken, cart 3 is free.
  if (!r1) {
    launch(self, c1);
    set_mCart1Running(self, true);
  } else if (!r2) {
    launch(self, c2);
    set_mCart2Running(self, true);
  } else {
    launch(self, c3);
    set_mCart3Running(self, true);
  }
  set_mCartsLaunched(self, mCartsLaunched(self) + 1);
  set_mFramesLastCartEvent(self, 0u);
}

// Stops the carts where they stand instead of parking them, and drops pending hits so that a later
// runChecks does not count them.
void AI_stopAI(pc::FrameOf<AI>& f, NN<AI> self) {
  f.deref(mCart1(self)).setMotorSpeed(0);
  set_mCart1Running(self, false);
  self.set_mTarget1Hit(false);
  f.deref(mCart2(self)).setMotorSpeed(0);
  set_mCart2Running(self, false);
  self.set_mTarget2Hit(false);
  f.deref(mCart3(self)).setMotorSpeed(0);
  set_mCart3Running(self, false);
  self.set_mTarget3Hit(false);
  f.deref(mFlyingTarget(self)).park();
  self.set_mFlyingTargetHit(false);
}

void AI_cart1TargetHit(pc::FrameOf<AI>& f, NN<AI> self) {
  NN<PhysxCart> cart = f.deref(mCart1(self));
  if (!mEvaluationCompleted(self)) {
    // Measuring: how far the first three carts get, each relaunched at once.
    set_mEvaluationCount(self, mEvaluationCount(self) + 1);
    // The distance driven has to be taken before launch puts the cart back on the start line.
    set_mEvaluatedDistance(self, mEvaluatedDistance(self) + (mCartStartPosition(self) - cart.getXPosition()));
    if (mEvaluationCount(self) == 3) {
      set_mEvaluationCompleted(self, true);
      // Hits at 1445, 1345 and 1245 from start 1645 give (200 + 300 + 400) / 3 = 300. The floor of
      // 150 keeps carts apart when all three were destroyed early.
      const double distance = mEvaluatedDistance(self) / 3;
      set_mCartDistance(self, distance < 150 ? 150 : distance);
      setTrigger(self);
    }
    cart.resetWheelAngle();
    // The third measured cart is relaunched as well and becomes the first cart of the real attack.
    // Cart 1 stays marked as running throughout, and speed and defence do not adapt yet.
    launch(self, cart);
    set_mCartsLaunched(self, mCartsLaunched(self) + 1);
    return;
  }
  // The position must be read before parkCart1 moves the cart away.
  AI_updateParams(f, self, cart.getXPosition());
  cart.resetWheelAngle();
  AI_parkCart1(f, self);
}

// Needs no measuring branch: carts 2 and 3 are launched only once the measuring phase is complete.
void AI_cart2TargetHit(pc::FrameOf<AI>& f, NN<AI> self) {
  NN<PhysxCart> cart = f.deref(mCart2(self));
  cart.resetWheelAngle();
  AI_updateParams(f, self, cart.getXPosition());
  AI_parkCart2(f, self);
}

void AI_cart3TargetHit(pc::FrameOf<AI>& f, NN<AI> self) {
  NN<PhysxCart> cart = f.deref(mCart3(self));
  cart.resetWheelAngle();
  AI_updateParams(f, self, cart.getXPosition());
  AI_parkCart3(f, self);
}

// The flag is true for a cart that crossed the losing line; for the flying target the caller adds
// the blast itself. The end is reported only through the flag set on the world.
void AI_gameOverLost(pc::FrameOf<AI>& f, NN<AI> self, bool withBaseExplostion) {
  if (withBaseExplostion) explodeBase(f, self, kBaseBlastX, kBaseBlastY);
  self.parkAllCarts();
  f.deref(mFlyingTarget(self)).park();
  world(f, self).set_mGameOverLost(true);
}

void AI_gameOverWon(pc::FrameOf<AI>& f, NN<AI> self) {
  self.parkAllCarts();
  f.deref(mFlyingTarget(self)).park();
  world(f, self).set_mGameOverWon(true);
}

void AI_parkAllCarts(pc::FrameOf<AI>& f, NN<AI> self) {
  f.deref(mCart1(self)).resetWheelAngle();
  AI_parkCart1(f, self);
  f.deref(mCart2(self)).resetWheelAngle();
  AI_parkCart2(f, self);
  f.deref(mCart3(self)).resetWheelAngle();
  AI_parkCart3(f, self);
}

namespace {

// Leaves height and body angle alone. The motor is stopped so that the cart does not drive off its
// parking place.
void park(NN<PhysxCart> cart, double x) {
  cart.setXPosition(x);
  cart.setMotorSpeed(0);
}

void parkWithReset(NN<PhysxCart> cart, double x, double y) {
  cart.setXPosition(x);
  cart.setYPosition(y);
  cart.setAngle(0);
  cart.setMotorSpeed(0);
}

}  // namespace

void AI_parkCart1(pc::FrameOf<AI>& f, NN<AI> self) {
  park(f.deref(mCart1(self)), mCartParkPosition1(self));
  // This is what makes the cart available to runChecks again.
  set_mCart1Running(self, false);
}

void AI_parkCart2(pc::FrameOf<AI>& f, NN<AI> self) {
  park(f.deref(mCart2(self)), mCartParkPosition2(self));
  set_mCart2Running(self, false);
}

void AI_parkCart3(pc::FrameOf<AI>& f, NN<AI> self) {
  park(f.deref(mCart3(self)), mCartParkPosition3(self));
  set_mCart3Running(self, false);
}

void AI_parkWithResetCart1(pc::FrameOf<AI>& f, NN<AI> self) {
  parkWithReset(f.deref(mCart1(self)), mCartParkPosition1(self), mCartY(self));
  set_mCart1Running(self, false);
}

void AI_parkWithResetCart2(pc::FrameOf<AI>& f, NN<AI> self) {
  parkWithReset(f.deref(mCart2(self)), mCartParkPosition2(self), mCartY(self));
  set_mCart2Running(self, false);
}

void AI_parkWithResetCart3(pc::FrameOf<AI>& f, NN<AI> self) {
  parkWithReset(f.deref(mCart3(self)), mCartParkPosition3(self), mCartY(self));
  set_mCart3Running(self, false);
}

void AI_resetFlyingTargetLaunchPoints(pc::FrameOf<AI>& f, NN<AI> self) {
  for (uint32_t i = 0; i < kLaunchPoints; ++i) f.setIndex(points(self), i, pc::Value::of(false));
}

// After a destroyed cart at `x`: carts destroyed closer than the target
// line on average make the game easier (less defence or speed, wider
// spacing), otherwise harder; the spacing stays within 140 and 810.
void AI_updateParams(pc::FrameOf<AI>& f, NN<AI> self, double x) {
  // Each new cart weighs one half, so recent ones dominate. From 996.4, a cart destroyed at 700
  // gives 848.2, left of the target, and the game gets easier; one at 1400 then gives 1124.1 and
  // it gets harder.
  set_mAverageCartX(self, (mAverageCartX(self) + x) / 2);
  const int32_t coin = int32_t(std::floor(2 * random01(f)));
  if (mAverageCartX(self) < mTargetCartX(self)) {
    if (coin == 1) {
      // If the chosen value is already at its limit the other is tried; with both at their limits
      // only the spacing changes.
      if (!AI_decreaseDefence(f, self)) AI_decreaseSpeed(f, self);
    } else if (!AI_decreaseSpeed(f, self)) {
      AI_decreaseDefence(f, self);
    }
    // The test comes before the step, so 795 still becomes 805, while 800 stays.
    if (mCartDistance(self) < 800) {
      set_mCartDistance(self, mCartDistance(self) + 10);
      setTrigger(self);
    }
  } else {
    if (coin == 1) {
      if (!AI_increaseDefence(f, self)) AI_increaseSpeed(f, self);
    } else if (!AI_increaseSpeed(f, self)) {
      AI_increaseDefence(f, self);
    }
    if (mCartDistance(self) > 150) {
      set_mCartDistance(self, mCartDistance(self) - 10);
      setTrigger(self);
    }
  }
}

// Faster means more negative. The limit is tested before the step and can be passed by less than
// 0.5: from -1.8 with limit -5 the speed goes to -4.8, then -5.3, and then no further.
bool AI_increaseSpeed(pc::FrameOf<AI>& f, NN<AI> self) {
  if (!(mCurrentCartSpeed(self) > mConfigCartMaxSpeed(self))) return false;
  set_mCurrentCartSpeed(self, mCurrentCartSpeed(self) - 0.5);
  return true;
}

// The step back is larger than the step up, so the game eases off quicker than it tightens. The
// result may be up to 0.4 slower than the minimum: with minimum -1.8, a speed of -2.3 becomes
// -1.5.
bool AI_decreaseSpeed(pc::FrameOf<AI>& f, NN<AI> self) {
  if (!(mCurrentCartSpeed(self) < mMinimunCartSpeed(self) - 0.4)) return false;
  set_mCurrentCartSpeed(self, mCurrentCartSpeed(self) + 0.8);
  return true;
}

// Steps of one up to the maximum; false tells updateParams that nothing changed and the speed
// should be tried instead.
bool AI_increaseDefence(pc::FrameOf<AI>& f, NN<AI> self) {
  if (!(mCurrentDefence(self) < mConfigCartMaxDefence(self))) return false;
  set_mCurrentDefence(self, mCurrentDefence(self) + 1);
  return true;
}

bool AI_decreaseDefence(pc::FrameOf<AI>& f, NN<AI> self) {
  if (!(mCurrentDefence(self) > mMinimunCartDefence(self))) return false;
  set_mCurrentDefence(self, mCurrentDefence(self) - 1);
  return true;
}

}  // namespace game::impl
