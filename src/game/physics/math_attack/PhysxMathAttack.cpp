// PhysxMathAttack: the Vozo Zovova world. No gravity; a floor sensor below
// the screen and a base sensor over the slingshot; three flying targets
// that come in waves (MathAttackAI) and the birds, which the split wheel
// turns into three and then nine. The slingshot's contact rules only
// record requests (birds to remove, targets to destroy, the loss), which
// this world serves at its next frame.
//
// A frame: the targets asked for go, the next wave starts (or the win is
// asked for), the listed birds go (a slot listed twice once), one step of
// `mTimeStep` (Step, ClearForces), the contacts of the step replayed to
// the slingshot, the pictures onto their bodies, the birds past the side
// or top bounds listed, then the win or the slow-motion count.
//
// The Box2D world lives in the core's GamePhysics; this object keeps its
// id, its birds as packed refs and the Array of its bodies' pictures, so
// neither Box2D nor the records hold a collected pointer.
#include "bodies/PhysxMathAttack.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/physics/math_attack/attack_ids.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/math_attack/MathAttackAI.h"
#include "game/utils/physics/math_attack/MathAttackFlyingTarget.h"
#include "game/utils/physics/math_attack/SlingMathAttack.h"
#include "game/views/GameView.h"

namespace game::impl {

using game::utils_physics_math_attack::MathAttackAI;
using game::utils_physics_math_attack::MathAttackFlyingTarget;
using game::utils_physics_math_attack::PhysxMathAttack;
using game::utils_physics_math_attack::SlingMathAttack;
namespace gp = game::physics;
using namespace game::physics::attack;

namespace {

constexpr uint32_t kAttackLongestWarp = 1201;  // frames of slow motion at most
constexpr double kBoundsMargin = 20;         // pixels past the visible edges
constexpr double kSplitFactor = 1.414;       // a split bird's gain in speed

gp::PhysicsWorld& attackPhysics(pc::Frame& f, NN<PhysxMathAttack> self) { return gp::worldOf(f, mWorldId(self)); }
pc::Value images(NN<PhysxMathAttack> self) { return pc::Value(self.mBodyImages()); }
pc::Value birds(NN<PhysxMathAttack> self) { return pc::Value(self.mBirds()); }

pc::Value uintVector(pc::Frame& f) {
  return gp::newVector(f, f.getDefinition("__K3__.vec::Vector"_n), f.getDefinition("uint"_n));
}

// The bird at `slot` (null when the slot is out of range or free).
gp::BodyRef birdAt(pc::Frame& f, NN<PhysxMathAttack> self, uint32_t slot) {
  pc::Value list = birds(self);
  if (slot >= f.toUint32(f.get(list, "length"_n))) return gp::BodyRef{};
  return gp::bodyRefOf(f.toNumber(f.getIndex(list, slot)));
}

NN<MathAttackFlyingTarget> target(pc::Frame& f, NN<PhysxMathAttack> self, int n) {
  return f.deref(n == 1 ? self.mFlyingTarget1() : n == 2 ? self.mFlyingTarget2() : self.mFlyingTarget3());
}

// The direction's velocity for a bird of speed `speed`: 1 is north (up the
// screen), clockwise to 8, north-west.
b2Vec2 wheelVelocity(int32_t direction, double speed) {
  const double d = kSplitFactor * speed, F = speed;
  switch (direction) {
    case 1: return b2Vec2(0, float(-d));
    case 2: return b2Vec2(float(F), float(-F));
    case 3: return b2Vec2(float(d), 0);
    case 4: return b2Vec2(float(F), float(F));
    case 5: return b2Vec2(0, float(d));
    case 6: return b2Vec2(float(-F), float(F));
    case 7: return b2Vec2(float(-d), 0);
    default: return b2Vec2(float(-F), float(-F));
  }
}

}  // namespace

void PhysxMathAttack_ctor(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, game::Main app,
                          game::views::GameView gameView) {
  pc::Value vector = f.getDefinition("__K3__.vec::Vector"_n);
  self.set_mBirds(pc::ObjectHandle{gp::newVector(f, vector, f.getDefinition("Number"_n)).object()});
  self.set_mBirdsToRemove(pc::ObjectHandle{uintVector(f).object()});
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  set_mGameView(self, gameView);
  self.set_mBodyImages(f.construct<builtin::Array>());
  PhysxMathAttack_createWorld(f, self);
  set_mBirdWorldRadius(self, mBirdRadius(self) / self.mWorldScale());
  const int32_t world = mWorldId(self);
  self.set_mFlyingTarget1(f.construct<MathAttackFlyingTarget>(world, self, 1));
  self.set_mFlyingTarget2(f.construct<MathAttackFlyingTarget>(world, self, 2));
  self.set_mFlyingTarget3(f.construct<MathAttackFlyingTarget>(world, self, 3));
  NN<MathAttackAI> ai = f.construct<MathAttackAI>(app, self);
  self.set_mAI(ai);
  // The slingshot places its picture and tells the wave logic the base
  // point; it hears the contacts through the world's log, replayed after
  // each step (there is no listener to set).
  self.set_mSling(f.construct<SlingMathAttack>(world, app, self, gameView, ai));
  PhysxMathAttack_createBaseAndWalls(f, self);
  self.set_mBirdMinX(-kBoundsMargin);
  self.set_mBirdMinY(-kBoundsMargin);
  self.set_mBirdMaxX(f.deref(app).GAME_WIDTH() + kBoundsMargin);
  auto act = f.newActivation<PhysxMathAttack_ctor_Act>();
  act.set_owner(self);
  set_mFrameListener(self, pc::ObjectHandle{f.newClosure(kFn_PhysxMathAttack_ctor_framed, act).object()});
}

void PhysxMathAttack_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  NN<PhysxMathAttack> self = f.deref(f.closureScope<PhysxMathAttack_ctor_Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::utils_physics_math_attack::link::utils_physics_math_attack_PhysxMathAttack
                                             [game::utils_physics_math_attack::link::utils_physics_math_attack_PhysxMathAttack_at::L_updateWorld]),
                   1, a);
}

void PhysxMathAttack_startPhysics(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  NN<MathAttackAI> ai = f.deref(self.mAI());
  ai.setAIParams();
  self.set_mGameGeneration(self.mGameGeneration() + 1);
  self.set_mGameOverLost(false);
  self.set_mGameOverWon(false);
  self.set_mLastFiredBirdIndex(-1);
  set_mLastSplitBirdIndex1(self, -1);
  set_mLastSplitBirdIndex2(self, -1);
  self.set_mSplitUseCount(0);
  self.set_mTimeStep(1.0 / 60);
  self.set_mRemoveTarget1(false);
  self.set_mRemoveTarget2(false);
  self.set_mRemoveTarget3(false);
  self.set_mTarget1Launched(false);
  self.set_mTarget2Launched(false);
  self.set_mTarget3Launched(false);
  ai.prepare();
  ai.attack();
  self.showSling();
  f.call(self, "addEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
}

void PhysxMathAttack_stopPhysics(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  f.call(self, "removeEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
  self.set_mGameGeneration(self.mGameGeneration() + 1);
  NN<SlingMathAttack> sling = f.deref(self.mSling());
  sling.deactivateSling();
  f.deref(self.mAI()).stopAI();
  sling.reset();
}

void PhysxMathAttack_showSling(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  f.deref(self.mSling()).showSling();
}

void PhysxMathAttack_hideSling(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  f.deref(self.mSling()).hideSling();
}

// The game screen's visible area in design units. A bound that is not a
// number would keep every bird (no comparison holds), so it is ignored.
void PhysxMathAttack_setBirdLimits(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, double minY,
                                   double minX, double maxX) {
  if (!std::isnan(minX)) self.set_mBirdMinX(minX - kBoundsMargin);
  if (!std::isnan(maxX)) self.set_mBirdMaxX(maxX + kBoundsMargin);
  if (!std::isnan(minY)) self.set_mBirdMinY(minY - kBoundsMargin);
}

// A static sensor box whose top left corner is (x, y) pixels.
void PhysxMathAttack_createStaticCollisionBox(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, double x,
                                              double y, double width, double height, pc::Value userData) {
  gp::PhysicsWorld& w = attackPhysics(f, self);
  const double s = self.mWorldScale();
  const gp::BodyRef ref = w.createBody(gp::bodyDef(b2_staticBody, (width * 0.5 + x) / s, (height * 0.5 + y) / s),
                                       gp::recordWithId(f.toInt32(f.get(userData, "objectID"_n))));
  gp::Material sensor;
  sensor.sensor = true;
  w.addBox(ref, width * 0.5 / s, height * 0.5 / s, sensor);
}

uint32_t PhysxMathAttack_createBird(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, double x, double y,
                                    double velocityX, double velocityY) {
  gp::PhysicsWorld& w = attackPhysics(f, self);
  const uint32_t slot = PhysxMathAttack_getNextFreeBirdIndex(f, self);
  gp::BodyRecord record = gp::recordWithId(kBirdId);
  record.birdIndex = slot;
  const gp::BodyRef bird = w.createBody(gp::bodyDef(b2_dynamicBody, x, y), record);
  w.addCircle(bird, mBirdWorldRadius(self), gp::Material{1, 0, 1});
  w.setLinearVelocity(bird, velocityX, velocityY);
  if (w.alive(bird)) {
    pc::Value picture = pc::Value(f.construct<game::utils::BitmapSprite>(
        f.coerce<api::glint_display::Bitmap>(f.construct(f.classOf<AssetFactory>().Bird())), true, 0.0, true));
    f.call(self, "addChild"_n, picture);
    gp::setPicture(f, w, images(self), bird, picture);
  }
  f.setIndex(birds(self), slot, f.number(gp::packRef(bird)));
  return slot;
}

// The base explosion has been seen: the game is reported lost.
void PhysxMathAttack_onGameLost(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  self.set_mGameOverLost(false);
  NN<game::views::GameView> view = f.deref(mGameView(self));
  view.stopGame();
  view.showYouLostPanel();
}

// The first press splits the fired bird into three; the second splits
// each of those three again; a third does nothing.
void PhysxMathAttack_onSplitWheelClick(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self,
                                       int32_t direction) {
  auto split = [&](int32_t slot) {
    if (slot != -1) PhysxMathAttack_splitSelectedBird(f, self, uint32_t(slot), direction);
  };
  switch (self.mSplitUseCount()) {
    case 0:
      split(self.mLastFiredBirdIndex());
      self.set_mSplitUseCount(1);
      break;
    case 1:
      self.set_mSplitUseCount(2);
      split(mLastSplitBirdIndex1(self));
      split(self.mLastFiredBirdIndex());
      split(mLastSplitBirdIndex2(self));
      break;
    default:
      break;
  }
}

#define TQ_WHEEL(Dir, d)                                                                                       \
  void PhysxMathAttack_onSplitWheel##Dir##ButtonClick(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) { \
    self.onSplitWheelClick(d);                                                                                 \
  }
TQ_WHEEL(N, 1)
TQ_WHEEL(NO, 2)
TQ_WHEEL(O, 3)
TQ_WHEEL(SO, 4)
TQ_WHEEL(S, 5)
TQ_WHEEL(SW, 6)
TQ_WHEEL(W, 7)
TQ_WHEEL(NW, 8)
#undef TQ_WHEEL

// No gravity; sleeping bodies allowed.
void PhysxMathAttack_createWorld(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  set_mWorldId(self, gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).create(0, 0));
}

// The base over the slingshot picture (4 pixels short of its foot) and the
// floor below the screen; no walls.
void PhysxMathAttack_createBaseAndWalls(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  auto record = [&](int32_t id) {
    pc::Value data = pc::Value(f.construct<builtin::Object>());
    f.set(data, "objectID"_n, id);
    f.set(data, "image"_n, pc::Value::null());
    return data;
  };
  pc::Value base = record(kBaseId), floor = record(kFloorId);
  set_mUserDataBase(self, f.coerce<builtin::Object>(base));
  set_mUserDataFloor(self, f.coerce<builtin::Object>(floor));
  NN<api::glint_display::Bitmap> sling = f.deref(f.deref(self.mSling()).mImgSling());
  self.createStaticCollisionBox(sling.x(), sling.y(), sling.width(), sling.height() - 4, base);
  self.createStaticCollisionBox(-10000, 780, 20000, 120, floor);
}

// The first free slot from 0, else one past the last; slots never shrink.
uint32_t PhysxMathAttack_getNextFreeBirdIndex(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  pc::Value list = birds(self);
  const uint32_t n = f.toUint32(f.get(list, "length"_n));
  gp::PhysicsWorld& w = attackPhysics(f, self);
  for (uint32_t i : f.loop(n))
    if (!w.alive(gp::bodyRefOf(f.toNumber(f.getIndex(list, i))))) return i;
  return n;
}

void PhysxMathAttack_updateWorld(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self,
                                 api::glint_events::Event event) {
  gp::PhysicsWorld& w = attackPhysics(f, self);
  pc::Value pictures = images(self);
  NN<MathAttackAI> ai = f.deref(self.mAI());
  NN<game::views::GameView> view = f.deref(mGameView(self));

  // The targets hit (or all launched ones, after a base hit).
  struct Flags {
    bool (*remove)(NN<PhysxMathAttack>);
    void (*setRemove)(NN<PhysxMathAttack>, bool);
    void (*setLaunched)(NN<PhysxMathAttack>, bool);
  };
  const Flags flags[3] = {
      {[](NN<PhysxMathAttack> s) { return s.mRemoveTarget1(); }, [](NN<PhysxMathAttack> s, bool v) { s.set_mRemoveTarget1(v); },
       [](NN<PhysxMathAttack> s, bool v) { s.set_mTarget1Launched(v); }},
      {[](NN<PhysxMathAttack> s) { return s.mRemoveTarget2(); }, [](NN<PhysxMathAttack> s, bool v) { s.set_mRemoveTarget2(v); },
       [](NN<PhysxMathAttack> s, bool v) { s.set_mTarget2Launched(v); }},
      {[](NN<PhysxMathAttack> s) { return s.mRemoveTarget3(); }, [](NN<PhysxMathAttack> s, bool v) { s.set_mRemoveTarget3(v); },
       [](NN<PhysxMathAttack> s, bool v) { s.set_mTarget3Launched(v); }}};
  for (int n = 0; n < 3; ++n) {
    if (!flags[n].remove(self)) continue;
    flags[n].setRemove(self, false);
    flags[n].setLaunched(self, false);
    target(f, self, n + 1).destroy();
  }

  // The next wave, or the win once the level's waves are all destroyed.
  if (!self.mGameOverLost() && !self.mTarget1Launched() && !self.mTarget2Launched() && !self.mTarget3Launched()) {
    ai.set_mCurrentAttackNumber(ai.mCurrentAttackNumber() + 1);
    if (ai.mCurrentAttackNumber() < ai.mNumberOfAttacksToComplete()) {
      ai.updateParams();
      ai.attack();
    } else {
      self.set_mGameOverWon(true);
    }
  }

  // The birds listed by the last frame; a slot listed twice goes once.
  pc::Value removals = pc::Value(self.mBirdsToRemove());
  const uint32_t listed = f.toUint32(f.get(removals, "length"_n));
  if (listed > 0) {
    pc::Value list = birds(self);
    for (uint32_t i : f.loop(listed)) {
      const uint32_t slot = f.toUint32(f.getIndex(removals, i));
      const gp::BodyRef bird = birdAt(f, self, slot);
      if (!w.alive(bird)) continue;
      pc::Value picture = gp::pictureOf(f, w, pictures, bird);
      if (!picture.isNull()) f.call(self, "removeChild"_n, picture);
      gp::destroyBody(f, w, pictures, bird);
      f.setIndex(list, slot, f.number(pc::NaN));
      const int32_t s = int32_t(slot);
      if (self.mSplitUseCount() == 1) {
        if (s == self.mLastFiredBirdIndex()) self.set_mLastFiredBirdIndex(-1);
        else if (s == mLastSplitBirdIndex1(self)) set_mLastSplitBirdIndex1(self, -1);
        else if (s == mLastSplitBirdIndex2(self)) set_mLastSplitBirdIndex2(self, -1);
        if (self.mLastFiredBirdIndex() == -1 && mLastSplitBirdIndex1(self) == -1 && mLastSplitBirdIndex2(self) == -1)
          view.hideSplitBirdWheel(false);
      } else if (self.mSplitUseCount() == 0 && s == self.mLastFiredBirdIndex()) {
        view.hideSplitBirdWheel(false);
      }
    }
    self.set_mBirdsToRemove(pc::ObjectHandle{uintVector(f).object()});
  }

  w.step(self.mTimeStep());

  // The contacts in order; a rule's error unwinds here, outside the library.
  NN<SlingMathAttack> sling = f.deref(self.mSling());
  const tq::game::physics::ContactLog& log = w.contacts();
  for (size_t i = 0; i < log.size(); ++i) {
    const tq::game::physics::ContactEntry e = log[i];
    auto picture = [&](const gp::BodyRecord& r) {
      return r.picture < 0 ? pc::Value::null() : f.getIndex(pictures, uint32_t(r.picture));
    };
    sling.BeginContact(e.recordA.objectID, e.recordA.birdIndex, e.recordA.targetNumber, picture(e.recordA),
                       e.recordB.objectID, e.recordB.birdIndex, e.recordB.targetNumber, picture(e.recordB));
  }
  w.clearContacts();

  const double scale = self.mWorldScale(), toDegrees = mRadToDeg(self);
  w.forEachBody([&](gp::BodyRef, const gp::BodyRecord& r, const b2Body& b) {
    if (r.picture < 0) return;
    pc::Value picture = f.getIndex(pictures, uint32_t(r.picture));
    if (picture.isNull()) return;
    NN<api::glint_display::DisplayObject> o = f.deref(f.coerce<api::glint_display::DisplayObject>(picture));
    o.set_x(double(b.GetPosition().x) * scale);
    o.set_y(double(b.GetPosition().y) * scale);
    o.set_rotation(double(b.GetAngle()) * toDegrees);
  });

  // Birds past the sides or the top go at the next frame; downwards the
  // floor meets them.
  {
    pc::Value list = birds(self), toRemove = pc::Value(self.mBirdsToRemove());
    const uint32_t n = f.toUint32(f.get(list, "length"_n));
    const double minX = self.mBirdMinX(), maxX = self.mBirdMaxX(), minY = self.mBirdMinY();
    for (uint32_t i : f.loop(n)) {
      const gp::BodyRef bird = gp::bodyRefOf(f.toNumber(f.getIndex(list, i)));
      if (!w.alive(bird)) continue;
      pc::Value picture = gp::pictureOf(f, w, pictures, bird);
      if (picture.isNull()) continue;
      const double x = f.toNumber(f.get(picture, "x"_n)), y = f.toNumber(f.get(picture, "y"_n));
      if (x < minX || x > maxX || y < minY) f.call(toRemove, "push"_n, i);
    }
  }

  if (self.mGameOverWon()) {
    self.set_mGameOverWon(false);
    view.stopGame();
    view.showYouWonPanel();
    return;
  }
  if (view.mTimeWarpActive()) {
    self.set_mTimeWarpFrameCount(self.mTimeWarpFrameCount() + 1);
    if (self.mTimeWarpFrameCount() == kAttackLongestWarp) view.autoEndTimeWarp();
  }
}

// A bird turned onto the wheel's direction, 1.414 times faster, and two
// more beside it, each 45 degrees off its new line and fanned out by 10.
void PhysxMathAttack_splitSelectedBird(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, uint32_t index,
                                       int32_t direction) {
  gp::PhysicsWorld& w = attackPhysics(f, self);
  const gp::BodyRef ref = birdAt(f, self, index);
  const b2Body* body = w.body(ref);
  if (!body) return;
  const b2Vec2 v = wheelVelocity(direction, double(body->GetLinearVelocity().Length()));
  w.setLinearVelocity(ref, v.x, v.y);
  const b2Vec2 p = body->GetPosition();
  const double heading = std::atan2(double(v.y), double(v.x)), spread = mPositionAngle(self);
  const double turn = mVelocityAngle(self), offset = 3 * mBirdWorldRadius(self);
  const bool first = self.mSplitUseCount() == 0;
  for (int side : {1, -1}) {
    const double a = side * turn, c = std::cos(a), s = std::sin(a);
    const uint32_t slot = self.createBird(double(p.x) + offset * std::cos(heading + side * spread),
                                          double(p.y) + offset * std::sin(heading + side * spread),
                                          double(v.x) * c - double(v.y) * s, double(v.x) * s + double(v.y) * c);
    if (first) {
      if (side == 1) set_mLastSplitBirdIndex1(self, int32_t(slot));
      else set_mLastSplitBirdIndex2(self, int32_t(slot));
    }
  }
}

}  // namespace game::impl
