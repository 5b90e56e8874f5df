// PhysxMathAttack and PhysxVirAzid: the two split-wheel worlds. No
// gravity; a floor sensor below the screen; the birds, which the split
// wheel turns into three and then nine. Vozo Zovova adds a base sensor over
// the slingshot and three flying targets that come in waves
// (MathAttackAI); Vir Azid one flying target, parked between its flights,
// whose speed follows the child's hits (VirAzidAI). The slingshots' contact
// rules only record requests (birds to remove, targets to destroy or park,
// the loss), which the world serves at its next frame.
//
// A Vozo Zovova frame: the targets asked for go, the next wave starts (or
// the win is asked for), the listed birds go (a slot listed twice once),
// one step of `mTimeStep` (Step, ClearForces), the contacts of the step
// replayed to the slingshot, the pictures onto their bodies, the birds past
// the side or top bounds listed, then the win or the slow-motion count. A
// Vir Azid frame: the target parked when it was hit, or parked and launched
// again once past the right bound, then the birds, the step (always 1/60 s),
// the contacts, the pictures and the bounds as in Vozo Zovova.
//
// What the two share (the birds, the wheel, the step and its bookkeeping)
// is one template over the world class. The Box2D world lives in the core's
// GamePhysics; each world object keeps its id, its birds as packed refs and
// the Array of its bodies' pictures, so neither Box2D nor the records hold
// a collected pointer.
#include "bodies/PhysxMathAttack.bodies.h"
#include "bodies/PhysxVirAzid.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/physics/duv_shot/vir_azid_ids.h"
#include "game/physics/math_attack/attack_ids.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/duv_shot/PhysxVirAzid.h"
#include "game/utils/physics/duv_shot/SlingVirAzid.h"
#include "game/utils/physics/duv_shot/VirAzidAI.h"
#include "game/utils/physics/duv_shot/VirAzidFlyingTarget.h"
#include "game/utils/physics/math_attack/MathAttackAI.h"
#include "game/utils/physics/math_attack/MathAttackFlyingTarget.h"
#include "game/utils/physics/math_attack/SlingMathAttack.h"
#include "game/views/GameView.h"

namespace game::impl {

using game::utils_physics_duv_shot::PhysxVirAzid;
using game::utils_physics_duv_shot::SlingVirAzid;
using game::utils_physics_duv_shot::VirAzidAI;
using game::utils_physics_duv_shot::VirAzidFlyingTarget;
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
constexpr double kPastRight = 38;            // a Vir Azid target this far past the right bound flies again
constexpr double kLaunchLineBelowTop = 100;  // the highest Vir Azid launch line under the visible top

template <class World>
gp::PhysicsWorld& splitPhysics(pc::Frame& f, NN<World> self) {
  return gp::worldOf(f, mWorldId(self));
}
template <class World>
pc::Value pictureSlots(NN<World> self) {
  return pc::Value(self.mBodyImages());
}
template <class World>
pc::Value birdSlots(NN<World> self) {
  return pc::Value(self.mBirds());
}

pc::Value uintVector(pc::Frame& f) {
  return gp::newVector(f, f.getDefinition("__K3__.vec::Vector"_n), f.getDefinition("uint"_n));
}

// The bird at `slot` (null when the slot is out of range or free).
template <class World>
gp::BodyRef birdAt(pc::Frame& f, NN<World> self, uint32_t slot) {
  pc::Value list = birdSlots(self);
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

// The construction both worlds begin with: the bird lists, the display
// base, the application and screen, the picture slots.
template <class World>
void beginSplitWorld(pc::Frame& f, NN<World> self, game::Main app, game::views::GameView gameView) {
  pc::Value vector = f.getDefinition("__K3__.vec::Vector"_n);
  self.set_mBirds(pc::ObjectHandle{gp::newVector(f, vector, f.getDefinition("Number"_n)).object()});
  self.set_mBirdsToRemove(pc::ObjectHandle{uintVector(f).object()});
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  set_mGameView(self, gameView);
  self.set_mBodyImages(f.construct<builtin::Array>());
}

// The physics: no gravity, sleeping bodies allowed.
template <class World>
void createSplitPhysics(pc::Frame& f, NN<World> self) {
  set_mWorldId(self, gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).create(0, 0));
}

// The bounds a bird may fly in before it goes, 20 pixels past the screen.
template <class World>
void defaultBirdLimits(pc::Frame& f, NN<World> self, game::Main app) {
  self.set_mBirdMinX(-kBoundsMargin);
  self.set_mBirdMinY(-kBoundsMargin);
  self.set_mBirdMaxX(f.deref(app).GAME_WIDTH() + kBoundsMargin);
}

// The game screen's visible area in design units. A bound that is not a
// number would keep every bird (no comparison holds), so it is ignored.
template <class World>
void birdLimits(NN<World> self, double minY, double minX, double maxX) {
  if (!std::isnan(minX)) self.set_mBirdMinX(minX - kBoundsMargin);
  if (!std::isnan(maxX)) self.set_mBirdMaxX(maxX + kBoundsMargin);
  if (!std::isnan(minY)) self.set_mBirdMinY(minY - kBoundsMargin);
}

// A static sensor box whose top left corner is (x, y) pixels.
template <class World>
void staticSensorBox(pc::Frame& f, NN<World> self, double x, double y, double width, double height,
                     pc::Value userData) {
  gp::PhysicsWorld& w = splitPhysics(f, self);
  const double s = self.mWorldScale();
  const gp::BodyRef ref = w.createBody(gp::bodyDef(b2_staticBody, (width * 0.5 + x) / s, (height * 0.5 + y) / s),
                                       gp::recordWithId(f.toInt32(f.get(userData, "objectID"_n))));
  gp::Material sensor;
  sensor.sensor = true;
  w.addBox(ref, width * 0.5 / s, height * 0.5 / s, sensor);
}

// A record {objectID, image null} as the worlds' fixed bodies carry.
pc::Value fixedRecord(pc::Frame& f, int32_t id) {
  pc::Value data = pc::Value(f.construct<builtin::Object>());
  f.set(data, "objectID"_n, id);
  f.set(data, "image"_n, pc::Value::null());
  return data;
}

// The first free slot from 0, else one past the last; slots never shrink.
template <class World>
uint32_t freeBirdSlot(pc::Frame& f, NN<World> self) {
  pc::Value list = birdSlots(self);
  const uint32_t n = f.toUint32(f.get(list, "length"_n));
  gp::PhysicsWorld& w = splitPhysics(f, self);
  for (uint32_t i : f.loop(n))
    if (!w.alive(gp::bodyRefOf(f.toNumber(f.getIndex(list, i))))) return i;
  return n;
}

template <class World>
uint32_t newBird(pc::Frame& f, NN<World> self, int32_t birdId, uint32_t slot, double x, double y, double velocityX,
                 double velocityY) {
  gp::PhysicsWorld& w = splitPhysics(f, self);
  gp::BodyRecord record = gp::recordWithId(birdId);
  record.birdIndex = slot;
  const gp::BodyRef bird = w.createBody(gp::bodyDef(b2_dynamicBody, x, y), record);
  w.addCircle(bird, mBirdWorldRadius(self), gp::Material{1, 0, 1});
  w.setLinearVelocity(bird, velocityX, velocityY);
  if (w.alive(bird)) {
    pc::Value picture = pc::Value(f.construct<game::utils::BitmapSprite>(
        f.coerce<api::glint_display::Bitmap>(f.construct(f.classOf<AssetFactory>().Bird())), true, 0.0, true));
    f.call(self, "addChild"_n, picture);
    gp::setPicture(f, w, pictureSlots(self), bird, picture);
  }
  f.setIndex(birdSlots(self), slot, f.number(gp::packRef(bird)));
  return slot;
}

// A bird turned onto the wheel's direction, 1.414 times faster, and two
// more beside it, each 45 degrees off its new line and fanned out by 10.
template <class World>
void splitBird(pc::Frame& f, NN<World> self, uint32_t index, int32_t direction) {
  gp::PhysicsWorld& w = splitPhysics(f, self);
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

// The first press splits the fired bird into three; the second splits
// each of those three again; a third does nothing.
template <class World, class Split>
void wheelPress(pc::Frame& f, NN<World> self, int32_t direction, Split splitSelected) {
  auto split = [&](int32_t slot) {
    if (slot != -1) splitSelected(uint32_t(slot), direction);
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

// The birds listed by the last frame; a slot listed twice goes once. When
// the shot is over (the fired bird, or after one press all three) the
// wheel hides, showing the next task when `showNextTask`.
template <class World>
void removeListedBirds(pc::Frame& f, NN<World> self, bool showNextTask) {
  gp::PhysicsWorld& w = splitPhysics(f, self);
  pc::Value pictures = pictureSlots(self);
  NN<game::views::GameView> view = f.deref(mGameView(self));
  pc::Value removals = pc::Value(self.mBirdsToRemove());
  const uint32_t listed = f.toUint32(f.get(removals, "length"_n));
  if (listed == 0) return;
  pc::Value list = birdSlots(self);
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
        view.hideSplitBirdWheel(showNextTask);
    } else if (self.mSplitUseCount() == 0 && s == self.mLastFiredBirdIndex()) {
      view.hideSplitBirdWheel(showNextTask);
    }
  }
  self.set_mBirdsToRemove(pc::ObjectHandle{uintVector(f).object()});
}

// One step, its contacts replayed in order to `replay` (a rule's error
// unwinds here, outside the library), the pictures onto their bodies, and
// the birds past the sides or the top listed for the next frame (downwards
// the floor meets them).
template <class World, class Replay>
void stepSplitWorld(pc::Frame& f, NN<World> self, double timeStep, Replay replay) {
  gp::PhysicsWorld& w = splitPhysics(f, self);
  pc::Value pictures = pictureSlots(self);
  w.step(timeStep);
  const tq::game::physics::ContactLog& log = w.contacts();
  for (size_t i = 0; i < log.size(); ++i) {
    const tq::game::physics::ContactEntry e = log[i];
    auto picture = [&](const gp::BodyRecord& r) {
      return r.picture < 0 ? pc::Value::null() : f.getIndex(pictures, uint32_t(r.picture));
    };
    replay(e, picture(e.recordA), picture(e.recordB));
  }
  w.clearContacts();
  gp::syncPictures(f, w, pictures, self.mWorldScale(), mRadToDeg(self));
  pc::Value list = birdSlots(self), toRemove = pc::Value(self.mBirdsToRemove());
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

// The frame listener's closure runs the world's private updateWorld.
template <class World, class Act, class Cell>
void runFrame(pc::Frame& f, api::glint_events::Event event, const Cell& cell) {
  NN<World> self = f.deref(f.closureScope<Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(cell), 1, a);
}

template <class World, class Act>
void keepFrameListener(pc::Frame& f, NN<World> self, uint32_t framedFn) {
  auto act = f.newActivation<Act>();
  act.set_owner(self);
  set_mFrameListener(self, pc::ObjectHandle{f.newClosure(framedFn, act).object()});
}

}  // namespace

void PhysxMathAttack_ctor(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, game::Main app,
                          game::views::GameView gameView) {
  beginSplitWorld(f, self, app, gameView);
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
  defaultBirdLimits(f, self, app);
  keepFrameListener<PhysxMathAttack, PhysxMathAttack_ctor_Act>(f, self, kFn_PhysxMathAttack_ctor_framed);
}

void PhysxMathAttack_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  namespace L = game::utils_physics_math_attack::link;
  runFrame<PhysxMathAttack, PhysxMathAttack_ctor_Act>(
      f, event, L::utils_physics_math_attack_PhysxMathAttack[L::utils_physics_math_attack_PhysxMathAttack_at::L_updateWorld]);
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

void PhysxMathAttack_setBirdLimits(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, double minY,
                                   double minX, double maxX) {
  birdLimits(self, minY, minX, maxX);
}

void PhysxMathAttack_createStaticCollisionBox(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, double x,
                                              double y, double width, double height, pc::Value userData) {
  staticSensorBox(f, self, x, y, width, height, userData);
}

uint32_t PhysxMathAttack_createBird(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, double x, double y,
                                    double velocityX, double velocityY) {
  return newBird(f, self, kBirdId, PhysxMathAttack_getNextFreeBirdIndex(f, self), x, y, velocityX, velocityY);
}

// The base explosion has been seen: the game is reported lost.
void PhysxMathAttack_onGameLost(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  self.set_mGameOverLost(false);
  NN<game::views::GameView> view = f.deref(mGameView(self));
  view.stopGame();
  view.showYouLostPanel();
}

void PhysxMathAttack_onSplitWheelClick(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self,
                                       int32_t direction) {
  wheelPress(f, self, direction, [&](uint32_t i, int32_t d) { PhysxMathAttack_splitSelectedBird(f, self, i, d); });
}

#define TQ_WHEEL(World, Dir, d)                                                                      \
  void World##_onSplitWheel##Dir##ButtonClick(pc::FrameOf<World>& f, NN<World> self) { \
    self.onSplitWheelClick(d);                                                                       \
  }
#define TQ_WHEELS(World) \
  TQ_WHEEL(World, N, 1)  \
  TQ_WHEEL(World, NO, 2) \
  TQ_WHEEL(World, O, 3)  \
  TQ_WHEEL(World, SO, 4) \
  TQ_WHEEL(World, S, 5)  \
  TQ_WHEEL(World, SW, 6) \
  TQ_WHEEL(World, W, 7)  \
  TQ_WHEEL(World, NW, 8)
TQ_WHEELS(PhysxMathAttack)
TQ_WHEELS(PhysxVirAzid)
#undef TQ_WHEELS
#undef TQ_WHEEL

void PhysxMathAttack_createWorld(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  createSplitPhysics(f, self);
}

// The base over the slingshot picture (4 pixels short of its foot) and the
// floor below the screen; no walls.
void PhysxMathAttack_createBaseAndWalls(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  pc::Value base = fixedRecord(f, kBaseId), floor = fixedRecord(f, kFloorId);
  set_mUserDataBase(self, f.coerce<builtin::Object>(base));
  set_mUserDataFloor(self, f.coerce<builtin::Object>(floor));
  NN<api::glint_display::Bitmap> sling = f.deref(f.deref(self.mSling()).mImgSling());
  self.createStaticCollisionBox(sling.x(), sling.y(), sling.width(), sling.height() - 4, base);
  self.createStaticCollisionBox(-10000, 780, 20000, 120, floor);
}

uint32_t PhysxMathAttack_getNextFreeBirdIndex(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self) {
  return freeBirdSlot(f, self);
}

void PhysxMathAttack_updateWorld(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self,
                                 api::glint_events::Event event) {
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

  removeListedBirds(f, self, false);
  NN<SlingMathAttack> sling = f.deref(self.mSling());
  stepSplitWorld(f, self, self.mTimeStep(), [&](const tq::game::physics::ContactEntry& e, pc::Value a, pc::Value b) {
    sling.BeginContact(e.recordA.objectID, e.recordA.birdIndex, e.recordA.targetNumber, a, e.recordB.objectID,
                       e.recordB.birdIndex, e.recordB.targetNumber, b);
  });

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

void PhysxMathAttack_splitSelectedBird(pc::FrameOf<PhysxMathAttack>& f, NN<PhysxMathAttack> self, uint32_t index,
                                       int32_t direction) {
  splitBird(f, self, index, direction);
}

// Vir Azid.

void PhysxVirAzid_ctor(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self, game::Main app,
                       game::views::GameView gameView) {
  beginSplitWorld(f, self, app, gameView);
  PhysxVirAzid_createWorld(f, self);
  set_mBirdWorldRadius(self, mBirdRadius(self) / self.mWorldScale());
  const int32_t world = mWorldId(self);
  self.set_mFlyingTarget(f.construct<VirAzidFlyingTarget>(world, self));
  NN<VirAzidAI> ai = f.construct<VirAzidAI>(app, self);
  self.set_mAI(ai);
  self.set_mSling(f.construct<SlingVirAzid>(world, app, self, gameView, ai));
  PhysxVirAzid_createWalls(f, self);
  defaultBirdLimits(f, self, app);
  keepFrameListener<PhysxVirAzid, PhysxVirAzid_ctor_Act>(f, self, kFn_PhysxVirAzid_ctor_framed);
}

void PhysxVirAzid_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  namespace L = game::utils_physics_duv_shot::link;
  runFrame<PhysxVirAzid, PhysxVirAzid_ctor_Act>(
      f, event, L::utils_physics_duv_shot_PhysxVirAzid[L::utils_physics_duv_shot_PhysxVirAzid_at::L_updateWorld]);
}

// A level: the goal for its level, the target parked and launched at the
// level's first speed and spin. Each start is a new game for the effects.
void PhysxVirAzid_startPhysics(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self) {
  NN<VirAzidAI> ai = f.deref(self.mAI());
  ai.setAIParams();
  self.set_mGameGeneration(self.mGameGeneration() + 1);
  self.set_mLastFiredBirdIndex(-1);
  set_mLastSplitBirdIndex1(self, -1);
  set_mLastSplitBirdIndex2(self, -1);
  self.set_mSplitUseCount(0);
  set_mTimeStep(self, 1.0 / 60);
  self.set_mRemoveTarget(false);
  ai.prepare();
  ai.attack();
  self.showSling();
  f.call(self, "addEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
}

void PhysxVirAzid_stopPhysics(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self) {
  f.call(self, "removeEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
  self.set_mGameGeneration(self.mGameGeneration() + 1);
  NN<SlingVirAzid> sling = f.deref(self.mSling());
  sling.deactivateSling();
  f.deref(self.mAI()).stopAI();
  sling.reset();
}

void PhysxVirAzid_showSling(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self) { f.deref(self.mSling()).showSling(); }

void PhysxVirAzid_hideSling(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self) { f.deref(self.mSling()).hideSling(); }

// The bird bounds, and the highest launch line 100 pixels under the
// visible top.
void PhysxVirAzid_setBirdLimits(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self, double minY, double minX,
                                double maxX) {
  birdLimits(self, minY, minX, maxX);
  if (!std::isnan(minY)) f.deref(self.mAI()).set_mMinY(minY + kLaunchLineBelowTop);
}

void PhysxVirAzid_createStaticCollisionBox(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self, double x, double y,
                                           double width, double height, pc::Value userData) {
  staticSensorBox(f, self, x, y, width, height, userData);
}

uint32_t PhysxVirAzid_createBird(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self, double x, double y,
                                 double velocityX, double velocityY) {
  return newBird(f, self, gp::duv::kBirdId, PhysxVirAzid_getNextFreeBirdIndex(f, self), x, y, velocityX, velocityY);
}

// The target's explosion has been seen: one step of the bar filled; a full
// bar wins, else the next target flies. A full bar takes no more.
void PhysxVirAzid_targetHit(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self) {
  NN<game::views::GameView> view = f.deref(mGameView(self));
  NN<game::ProgressBar> bar = f.deref(view.mProgressBar());
  if (bar.allTasksCompleted()) return;
  bar.questionAnswered();
  if (bar.allTasksCompleted()) {
    view.stopGame();
    view.showYouWonPanel();
  } else {
    f.deref(self.mAI()).attack();
  }
}

void PhysxVirAzid_onSplitWheelClick(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self, int32_t direction) {
  wheelPress(f, self, direction, [&](uint32_t i, int32_t d) { PhysxVirAzid_splitSelectedBird(f, self, i, d); });
}

void PhysxVirAzid_createWorld(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self) { createSplitPhysics(f, self); }

// The floor below the screen; no base, no walls.
void PhysxVirAzid_createWalls(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self) {
  pc::Value floor = fixedRecord(f, gp::duv::kFloorId);
  set_mUserDataFloor(self, f.coerce<builtin::Object>(floor));
  self.createStaticCollisionBox(-10000, 780, 20000, 120, floor);
}

uint32_t PhysxVirAzid_getNextFreeBirdIndex(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self) {
  return freeBirdSlot(f, self);
}

void PhysxVirAzid_updateWorld(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self, api::glint_events::Event event) {
  // The target hit is parked; one that crossed the screen unhit flies again.
  NN<VirAzidFlyingTarget> flying = f.deref(self.mFlyingTarget());
  if (self.mRemoveTarget()) {
    self.set_mRemoveTarget(false);
    flying.park();
  } else if (f.deref(flying.mTargetImage()).x() > self.mBirdMaxX() + kPastRight) {
    flying.park();
    f.deref(self.mAI()).attack();
  }
  removeListedBirds(f, self, true);
  NN<SlingVirAzid> sling = f.deref(self.mSling());
  stepSplitWorld(f, self, mTimeStep(self), [&](const tq::game::physics::ContactEntry& e, pc::Value a, pc::Value b) {
    sling.BeginContact(e.recordA.objectID, e.recordA.birdIndex, a, e.recordB.objectID, e.recordB.birdIndex, b);
  });
}

void PhysxVirAzid_splitSelectedBird(pc::FrameOf<PhysxVirAzid>& f, NN<PhysxVirAzid> self, uint32_t index,
                                    int32_t direction) {
  splitBird(f, self, index, direction);
}

}  // namespace game::impl
