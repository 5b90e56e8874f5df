// PhysxTrickShot: the Varer Arad world. Gravity down the screen; sensor
// borders at the bottom and the sides (the side walls reach far above the
// screen, so a bird flying out at the top falls back); a solid blocker over
// the slingshot, the target in a cup open at the top, and up to twelve bars
// the child turns by touch before shooting. Bars, blocker and cup are
// static with restitution 1 and no friction: the bird bounces on at full
// speed. The slingshot's contact rules only set the request flags this
// world serves at its next frame.
//
// A frame: the pause request, the bird's fade (20 frames) or removal, the
// target's removal, one step of `mTimeStep` (1/90 s: the world runs at two
// thirds of real time), the step's contacts replayed to the slingshot (a
// bird's target contacts first, so the cup is won over a wall met in the
// same step), the pictures onto their bodies. Shadows are not synced: they
// move only when a bar is made and when a bird is released.
//
// Levels: the target in the upper middle, the blocker, a bar in each lower
// corner and 3 to 10 random bars by difficulty, each random bar in a free
// 150 x 150 square (not cornering an exclusion zone or a placed box).
//
// The twelve bar slots are one table (`kBarSlots`): a bar's picture,
// shadow, body and flag per slot, and one "mouseDown" handler that takes
// the slot (each slot's listener is a closure keeping it).
#include "bodies/PhysxTrickShot.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "bodies/ProgressBar.bodies.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/SlingTrickShot.h"
#include "game/views/GameView.h"

namespace game::impl {

using game::utils::BitmapSprite;
using game::utils_physics::PhysxTrickShot;
using game::utils_physics::SlingTrickShot;
namespace gp = game::physics;

namespace {

constexpr int32_t kTrickBorderBottom = 1, kTrickBorderRight = 3, kTrickTargetId = 5, kTrickBlockerId = 6,
                  kTrickBarId = 7;
constexpr int32_t kTrickFadeFrames = 20;
constexpr int kTrickSlots = 12;
constexpr double kTrickTargetHalf = 27, kTrickBarHalfW = 75, kTrickBarHalfH = 20;

// One bar slot's fields.
struct BarSlot {
  BitmapSprite (*bar)(NN<PhysxTrickShot>);
  BitmapSprite (*back)(NN<PhysxTrickShot>);
  void (*setBar)(NN<PhysxTrickShot>, BitmapSprite);
  void (*setBack)(NN<PhysxTrickShot>, BitmapSprite);
  double (*body)(NN<PhysxTrickShot>);
  void (*setBody)(NN<PhysxTrickShot>, double);
  bool (*active)(NN<PhysxTrickShot>);
  void (*setActive)(NN<PhysxTrickShot>, bool);
};
#define TRICK_SLOT(n)                                                                                  \
  BarSlot {                                                                                            \
    mBar##n, mBar##n##Back, set_mBar##n, set_mBar##n##Back, mBar##n##Body, set_mBar##n##Body,          \
        mBar##n##Active, set_mBar##n##Active                                                           \
  }
constexpr BarSlot kBarSlots[kTrickSlots] = {TRICK_SLOT(01), TRICK_SLOT(02), TRICK_SLOT(03), TRICK_SLOT(04),
                                        TRICK_SLOT(05), TRICK_SLOT(06), TRICK_SLOT(07), TRICK_SLOT(08),
                                        TRICK_SLOT(09), TRICK_SLOT(10), TRICK_SLOT(11), TRICK_SLOT(12)};
#undef TRICK_SLOT

gp::PhysicsWorld& physics(pc::Frame& f, NN<PhysxTrickShot> self) { return gp::worldOf(f, mWorldId(self)); }
pc::Value images(NN<PhysxTrickShot> self) { return pc::Value(self.mBodyImages()); }
pc::Value backImages(NN<PhysxTrickShot> self) { return pc::Value(self.mBodyBackImages()); }
NN<SlingTrickShot> slingOf(pc::Frame& f, NN<PhysxTrickShot> self) { return f.deref(self.mSlingTrickShot()); }
double width(pc::Frame& f, NN<PhysxTrickShot> self) { return f.deref(self.mApp()).GAME_WIDTH(); }
double height(pc::Frame& f, NN<PhysxTrickShot> self) { return f.deref(self.mApp()).GAME_HEIGHT(); }
double draw(pc::Frame& f) { return f.toNumber(f.call(f.getDefinition("Math"_n), "random"_n)); }
pc::Value stageOf(pc::Frame& f, NN<PhysxTrickShot> self) { return pc::Value(f.deref(self.mApp()).stage()); }
bool firstCompleted(pc::Frame& f, NN<PhysxTrickShot> self) {
  return f.deref(f.deref(self.mApp()).mGameEngine()).mFirstTrickShotCompleted();
}

NN<BitmapSprite> newSprite(pc::Frame& f, pc::Value cls) {
  return f.construct<BitmapSprite>(f.coerce<api::glint_display::Bitmap>(f.construct(cls)), true, 0.0, true);
}

void pushBox(pc::Frame& f, pc::Value boxes, double x, double y, double w, double h) {
  NN<builtin::Array> box = f.construct<builtin::Array>();
  for (double v : {x, y, w, h}) f.call(box, "push"_n, v);
  f.call(boxes, "push"_n, pc::Value(box));
}

pc::Value record(pc::Frame& f, int32_t id, pc::Value image) {
  pc::Value r = f.construct<builtin::Object>();
  f.set(r, "objectID"_n, id);
  f.set(r, "image"_n, image);
  return r;
}

// The touch of `event` in the world's frame: its local point on its target
// carried over the stage (the world's mouse position); an event that has
// not been dispatched has only its stage point.
void touchAt(pc::Frame& f, NN<PhysxTrickShot> self, api::glint_events::MouseEvent event, double& x, double& y) {
  pc::Value point = f.getDefinition("glint.geom::Point"_n);
  pc::Value target = f.get(event, "target"_n);
  pc::Value global;
  if (f.is<api::glint_display::DisplayObject>(target))
    global = f.call(target, "localToGlobal"_n, f.construct(point, f.get(event, "localX"_n), f.get(event, "localY"_n)));
  else
    global = f.construct(point, f.get(event, "stageX"_n), f.get(event, "stageY"_n));
  pc::Value at = f.call(self, "globalToLocal"_n, global);
  x = f.toNumber(f.get(at, "x"_n));
  y = f.toNumber(f.get(at, "y"_n));
}

void removeStageListeners(pc::Frame& f, NN<PhysxTrickShot> self) {
  pc::Value stage = stageOf(f, self);
  if (stage.isNull()) return;
  f.call(stage, "removeEventListener"_n, "mouseMove"_s, pc::Value(mOnRotateBar(self)));
  f.call(stage, "removeEventListener"_n, "mouseUp"_s, pc::Value(mOnStopBarRotation(self)));
}

void removeBody(pc::Frame& f, NN<PhysxTrickShot> self, gp::BodyRef ref) {
  gp::PhysicsWorld& w = physics(f, self);
  const gp::BodyRecord* r = w.record(ref);
  if (!r) return;
  pc::Value picture = gp::pictureOf(f, w, images(self), ref);
  if (!picture.isNull()) f.call(self, "removeChild"_n, picture);
  if (r->backPicture >= 0) {
    pc::Value back = f.getIndex(backImages(self), uint32_t(r->backPicture));
    if (!back.isNull()) f.call(self, "removeChild"_n, back);
    f.setIndex(backImages(self), uint32_t(r->backPicture), pc::Value::null());
  }
  gp::destroyBody(f, w, images(self), ref);
}

// Is `g` (degrees) strictly within 5 degrees of R or of R turned by a half
// or whole turn either way (a bar looks the same turned by 180 degrees)?
bool nearShadow(double g, double R) {
  for (double k : {0.0, 180.0, -180.0, 360.0, -360.0})
    if (g > R + k - 5 && g < R + k + 5) return true;
  return false;
}

}  // namespace

void PhysxTrickShot_ctor(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, game::Main app,
                         game::views::GameView gameView) {
  set_mExclusionBoxes(self, f.construct<builtin::Array>());
  set_mLevelBoxes(self, f.construct<builtin::Array>());
  f.superConstruct<api::glint_display::Sprite>(self);
  self.set_mApp(app);
  self.set_mGameView(gameView);
  self.set_mBodyImages(f.construct<builtin::Array>());
  self.set_mBodyBackImages(f.construct<builtin::Array>());
  PhysxTrickShot_createWorld(f, self);
  PhysxTrickShot_createBorders(f, self);
  NN<SlingTrickShot> sling = f.construct<SlingTrickShot>(mWorldId(self), app, self, gameView);
  self.set_mSlingTrickShot(sling);
  // The slingshot hears the contacts through the world's log, replayed
  // after each step.
  set_mSlingRightBorderX(self, sling.mSlingX() + sling.mSlingR() + 10);
  set_mSlingLeftBorderX(self, sling.mSlingX() - sling.mSlingR() - 10);
  set_mSlingTopBorderY(self, sling.mSlingY() - sling.mSlingR() - 10);
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  for (const BarSlot& s : kBarSlots) {
    s.setBar(self, newSprite(f, a.TrickBar()));
    s.setBack(self, newSprite(f, a.TrickBarBack()));
  }
  pc::Value zones = pc::Value(mExclusionBoxes(self));
  pushBox(f, zones, 0, 0, 133, 110);
  pushBox(f, zones, 1167, 0, 113, 113);
  pushBox(f, zones, 495, 495, 290, 290);
  auto act = f.newActivation<PhysxTrickShot_ctor_Act>();
  act.set_owner(self);
  set_mFrameListener(self, pc::ObjectHandle{f.newClosure(kFn_PhysxTrickShot_ctor_framed, act).object()});
  set_mOnRotateBar(self, pc::ObjectHandle{f.newClosure(kFn_PhysxTrickShot_ctor_rotated, act).object()});
  set_mOnStopBarRotation(self, pc::ObjectHandle{f.newClosure(kFn_PhysxTrickShot_ctor_stopped, act).object()});
  NN<builtin::Array> listeners = f.construct<builtin::Array>();
  for (int32_t slot = 1; slot <= kTrickSlots; ++slot) {
    auto own = f.newActivation<PhysxTrickShot_ctor_Act>();
    own.set_owner(self);
    own.set_slot(slot);
    f.call(listeners, "push"_n, pc::Value(f.newClosure(kFn_PhysxTrickShot_ctor_barPressed, own)));
  }
  set_mBarListeners(self, listeners);
}

namespace {
template <uint32_t At>
void runWorldHandler(pc::Frame& f, pc::Value event) {
  NN<PhysxTrickShot> self = f.deref(f.closureScope<PhysxTrickShot_ctor_Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::utils_physics::link::utils_physics_PhysxTrickShot[At]), 1, a);
}
}  // namespace

void PhysxTrickShot_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  runWorldHandler<game::utils_physics::link::utils_physics_PhysxTrickShot_at::L_updateWorld>(f, pc::Value(event));
}
void PhysxTrickShot_ctor_rotated(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  runWorldHandler<game::utils_physics::link::utils_physics_PhysxTrickShot_at::L_rotateBar>(f, pc::Value(event));
}
void PhysxTrickShot_ctor_stopped(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  runWorldHandler<game::utils_physics::link::utils_physics_PhysxTrickShot_at::L_stopBarRotation>(f,
                                                                                                 pc::Value(event));
}
void PhysxTrickShot_ctor_barPressed(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  auto scope = f.closureScope<PhysxTrickShot_ctor_Act>();
  NN<PhysxTrickShot> self = f.deref(scope.owner());
  uint64_t a[3] = {pc::toBits(self), pc::toBits(event), pc::toBits(scope.slot())};
  pc::callDispatch(self.p,
                   pc::cellValue(game::utils_physics::link::utils_physics_PhysxTrickShot
                                     [game::utils_physics::link::utils_physics_PhysxTrickShot_at::L_barMouseDown]),
                   2, a);
}

// A new game's first level, built but not running: the very first level
// until the first Varer Arad level is won, then a difficulty-1 level. One
// frame's picture sync puts the pictures in place.
void PhysxTrickShot_createFirstLevel(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  self.set_mGameGeneration(self.mGameGeneration() + 1);
  set_mInGame(self, true);
  self.set_mFadeOutCurrentBird(false);
  self.set_mLevelCreated(true);
  slingOf(f, self).set_mFirstBirdOnCurrentLevelLaunched(false);
  if (firstCompleted(f, self)) PhysxTrickShot_addFirstLevel(f, self);
  else PhysxTrickShot_addVeryFirstLevel(f, self);
  PhysxTrickShot_updateWorld(f, self, f.construct<api::glint_events::Event>("enterFrame"_s));
}

// The difficulty of the progress (the level table); a level still standing
// is only resumed. After the game ended nothing is built or started.
void PhysxTrickShot_createLevel(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  if (!mInGame(self)) return;
  if (self.mLevelCreated()) {
    self.startPhysics();
    return;
  }
  NN<game::ProgressBar> bar = f.deref(f.deref(self.mGameView()).mProgressBar());
  const int32_t p = mProgress(bar), n = mNumOfTasks(bar);
  static constexpr int32_t kShort[] = {1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6};
  static constexpr int32_t kMiddle[] = {1, 1, 2, 3, 4, 4, 5, 5, 6, 6, 7, 7};
  static constexpr int32_t kLong[] = {2, 2, 3, 4, 5, 5, 6, 6, 7, 7, 7, 7};
  const int32_t row = p < 0 ? 0 : p > 11 ? 11 : p;
  const int32_t d = n <= 14 ? kShort[row] : n <= 20 ? kMiddle[row] : kLong[row];
  PhysxTrickShot_createBaseLevel(f, self, d);
  self.set_mNumberOfMissesSinceLevelCreated(0);
  self.set_mEnableLevelRecreation(true);
  self.set_mFadeOutCurrentBird(false);
  self.set_mLevelCreated(true);
  slingOf(f, self).set_mFirstBirdOnCurrentLevelLaunched(false);
  self.startPhysics();
}

// Everything but the three borders goes, bars with their shadows; a turn
// under way ends and the bars stop listening first.
void PhysxTrickShot_destroyCurrentLevel(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  f.call(f.get(self, "graphics"_n), "clear"_n);
  self.set_mLevelCreated(false);
  set_mLevelBoxes(self, f.construct<builtin::Array>());
  self.abortBarRotation();
  self.deactiveBarsInteractivity();
  for (const BarSlot& s : kBarSlots) s.setBody(self, pc::NaN);
  gp::PhysicsWorld& w = physics(f, self);
  std::vector<gp::BodyRef> doomed;
  w.forEachBody([&](gp::BodyRef ref, const gp::BodyRecord& r, const b2Body&) {
    if (r.objectID < kTrickBorderBottom || r.objectID > kTrickBorderRight) doomed.push_back(ref);
  });
  for (const gp::BodyRef& ref : doomed) removeBody(f, self, ref);
  set_mNumActiveBars(self, 0);
  for (const BarSlot& s : kBarSlots) s.setActive(self, false);
}

// The target's explosion has finished: the task is answered on the
// progress bar; the game is won when all are, else the next task shows.
void PhysxTrickShot_targetHit(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  NN<game::GameEngine> engine = f.deref(f.deref(self.mApp()).mGameEngine());
  gp::finishTargetHit(f, self, !engine.mFirstTrickShotCompleted(), [&] { engine.firstTrickShotCompleted(); });
}

void PhysxTrickShot_startPhysics(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  f.call(self, "addEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)), false, 0, false);
  self.set_mPausePhysics(false);
}

void PhysxTrickShot_pausePhysics(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  f.call(self, "removeEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
  self.set_mPausePhysics(false);
}

void PhysxTrickShot_stopPhysics(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  f.call(self, "removeEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
  self.set_mPausePhysics(false);
  self.set_mGameGeneration(self.mGameGeneration() + 1);
  set_mInGame(self, false);
  NN<SlingTrickShot> sling = slingOf(f, self);
  sling.deactivateSling();
  sling.reset();
  self.set_mTarget(pc::NaN);
  self.set_mRemoveTarget(false);
  self.destroyCurrentLevel();
}

void PhysxTrickShot_createStaticCollisionBox(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, double x,
                                             double y, double width, double height, pc::Value userData) {
  gp::PhysicsWorld& w = physics(f, self);
  const double s = self.mWorldScale();
  const gp::BodyRef ref = w.createBody(gp::bodyDef(b2_staticBody, (x + width / 2) / s, (y + height / 2) / s),
                                       gp::recordWithId(f.toInt32(f.get(userData, "objectID"_n))));
  gp::Material sensor;
  sensor.sensor = true;
  w.addBox(ref, width / 2 / s, height / 2 / s, sensor);
}

// Bars are made by the slingshot's reload touchable, each slot's own
// listener on its picture.
void PhysxTrickShot_activateBarsInteractivity(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  pc::Value listeners = pc::Value(mBarListeners(self));
  for (int i = 0; i < kTrickSlots; ++i) {
    if (!kBarSlots[i].active(self)) continue;
    f.call(pc::Value(kBarSlots[i].bar(self)), "addEventListener"_n, "mouseDown"_s,
           f.getIndex(listeners, uint32_t(i)), false, 0, false);
  }
}

void PhysxTrickShot_deactiveBarsInteractivity(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  pc::Value listeners = pc::Value(mBarListeners(self));
  for (int i = 0; i < kTrickSlots; ++i) {
    if (!kBarSlots[i].active(self)) continue;
    f.call(pc::Value(kBarSlots[i].bar(self)), "removeEventListener"_n, "mouseDown"_s,
           f.getIndex(listeners, uint32_t(i)));
  }
}

// Once the first Varer Arad level is won, every release leaves each
// shadow at its bar's angle for that shot.
void PhysxTrickShot_updateBackBars(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  if (!firstCompleted(f, self)) return;
  gp::PhysicsWorld& w = physics(f, self);
  for (const BarSlot& s : kBarSlots) {
    if (!s.active(self)) continue;
    const b2Body* b = w.body(gp::bodyRefOf(s.body(self)));
    if (!b) continue;
    f.deref(s.back(self)).set_rotation(double(b->GetAngle()) * self.mRadToDeg());
  }
}

void PhysxTrickShot_abortBarRotation(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  removeStageListeners(f, self);
  set_mSelectedBody(self, pc::NaN);
}

// The end of a turn; in the guided first level a bar let go within 5
// degrees of its shadow snaps onto it and the hint moves to the bird.
void PhysxTrickShot_stopBarRotation(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self,
                                    api::glint_events::MouseEvent event) {
  removeStageListeners(f, self);
  gp::PhysicsWorld& w = physics(f, self);
  const gp::BodyRef ref = gp::bodyRefOf(mSelectedBody(self));
  const b2Body* b = w.body(ref);
  if (b && !firstCompleted(f, self)) {
    // The body keeps its angle as a float: g is taken to 1e-4 degrees (far
    // above that rounding) so that a bar let go exactly at an interval's
    // edge stays outside it.
    const double R = mFirstBarOldAngle(self), g = std::round(double(b->GetAngle()) * self.mRadToDeg() * 1e4) / 1e4;
    NN<game::views::GameView> view = f.deref(self.mGameView());
    NN<BitmapSprite> bird = f.deref(slingOf(f, self).mBirdInSling());
    NN<api::glint_display::Bitmap> hint = f.deref(view.mImgHint());
    if (nearShadow(g, R)) {
      w.setTransform(ref, double(b->GetPosition().x), double(b->GetPosition().y), R / self.mRadToDeg());
      self.set_mHintAngleSet(true);
      if (bird.visible()) {
        hint.set_x(bird.x() + 25);
        hint.set_y(bird.y() - 190);
        view.showHint();
      }
    } else {
      self.set_mHintAngleSet(false);
      if (bird.visible()) {
        hint.set_x(self.mHintSetAngleX());
        hint.set_y(self.mHintSetAngleY());
        view.showHint();
      }
    }
  }
  set_mSelectedBody(self, pc::NaN);
}

// The bar turns by the angle the finger swept around its centre since the
// touch began, followed move by move (each move's change of direction
// taken the short way round), so a finger circling the bar turns it by a
// whole turn: the angle is neither limited nor wrapped. The direction of
// the last move is kept as the start of the next.
void PhysxTrickShot_rotateBar(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self,
                              api::glint_events::MouseEvent event) {
  gp::PhysicsWorld& w = physics(f, self);
  const gp::BodyRef ref = gp::bodyRefOf(mSelectedBody(self));
  const b2Body* b = w.body(ref);
  if (!b) return;
  double x = 0, y = 0;
  touchAt(f, self, event, x, y);
  const double a = std::atan2(y - mBarCenterY(self), x - mBarCenterX(self));
  if (!std::isfinite(a)) return;
  const double d = std::remainder(a - mInitialTouchCalculatedAngle(self), 2 * M_PI);
  set_mInitialTouchCalculatedAngle(self, a);
  set_mBarBodyAngleBeforeRotation(self, mBarBodyAngleBeforeRotation(self) + d);
  w.setTransform(ref, double(b->GetPosition().x), double(b->GetPosition().y), mBarBodyAngleBeforeRotation(self));
}

void PhysxTrickShot_addFirstLevel(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  PhysxTrickShot_createBaseLevel(f, self, 1);
}

void PhysxTrickShot_addVeryFirstLevel(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  PhysxTrickShot_addTarget(f, self, self.mFirstTargetX(), self.mFirstTargetY());
  PhysxTrickShot_addBar(f, self, mFirstBarX(self), mFirstBarY(self), mFirstBarAngle(self), mFirstBarOldAngle(self));
  PhysxTrickShot_addCenterBottomBlocker(f, self, 360);
}

void PhysxTrickShot_createBaseLevel(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, int32_t difficulty) {
  PhysxTrickShot_addTargetInBox(f, self, 345, 935, 150, 430);
  PhysxTrickShot_addCenterBottomBlocker(f, self, 580);
  PhysxTrickShot_addBarInBox(f, self, 935, 1270, 500, 790);
  PhysxTrickShot_addBarInBox(f, self, 10, 345, 500, 790);
  int bars = 3;
  for (int32_t d = 2; d <= 6; ++d)
    if (difficulty >= d) ++bars;
  if (difficulty >= 7) bars += 2;
  for (int i = 0; i < bars; ++i) PhysxTrickShot_addRandomBar(f, self);
}

// Up to 100 draws for a free square; the 101st ends the search without a
// bar, even when free.
void PhysxTrickShot_addRandomBar(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  const double W = width(f, self), H = height(f, self);
  for (int i = 1;; ++i) {
    const double x = 85 + (W - 170) * draw(f);
    const double y = 85 + (H - 170) * draw(f);
    const bool free = PhysxTrickShot_freeFromCollision(f, self, x - 75, y - 75, x + 75, y + 75);
    if (i > 100) return;
    if (free) {
      PhysxTrickShot_addBar(f, self, x, y, 0, 0);
      return;
    }
  }
}

// Collides when a corner of either rectangle lies strictly inside the
// other: edge touches and plus-sign crossings are free.
bool PhysxTrickShot_freeFromCollision(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, double startX,
                                      double startY, double endX, double endY) {
  const double sx = startX, sy = startY, ex = endX, ey = endY;
  for (pc::Value boxes : {pc::Value(mExclusionBoxes(self)), pc::Value(mLevelBoxes(self))}) {
    const uint32_t n = f.toUint32(f.get(boxes, "length"_n));
    for (uint32_t i : f.loop(n)) {
      pc::Value box = f.getIndex(boxes, i);
      const double x1 = f.toNumber(f.getIndex(box, 0u)), y1 = f.toNumber(f.getIndex(box, 1u));
      const double x2 = x1 + f.toNumber(f.getIndex(box, 2u)), y2 = y1 + f.toNumber(f.getIndex(box, 3u));
      const bool cornerIn = ((x1 < sx && sx < x2) || (x1 < ex && ex < x2)) && ((y1 < sy && sy < y2) || (y1 < ey && ey < y2));
      const bool boxIn = ((sx < x1 && x1 < ex) || (sx < x2 && x2 < ex)) && ((sy < y1 && y1 < ey) || (sy < y2 && y2 < ey));
      if (cornerIn || boxIn) return false;
    }
  }
  return true;
}

// The bar of the next slot: an angle of exactly 0 becomes a random one in
// [0, 180); the shadow shows the old angle (the bar's own when none is
// given). More bars than slots are not made.
void PhysxTrickShot_addBar(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, double barX, double barY,
                           double barAngle, double barOldAngle) {
  if (mNumActiveBars(self) >= kTrickSlots) return;
  set_mNumActiveBars(self, mNumActiveBars(self) + 1);
  const BarSlot& slot = kBarSlots[mNumActiveBars(self) - 1];
  pushBox(f, pc::Value(mLevelBoxes(self)), barX - 80, barY - 80, 160, 160);
  double angle = barAngle;
  if (angle == 0) angle = 180 * draw(f);
  const double oldAngle = barOldAngle == 0 ? angle : barOldAngle;
  NN<BitmapSprite> bar = f.deref(slot.bar(self)), back = f.deref(slot.back(self));
  slot.setActive(self, true);
  f.call(self, "addChildAt"_n, pc::Value(bar), 0);
  f.call(self, "addChildAt"_n, pc::Value(back), 0);
  back.set_x(barX);
  back.set_y(barY);
  back.set_rotation(oldAngle);
  gp::PhysicsWorld& w = physics(f, self);
  const double s = self.mWorldScale();
  b2BodyDef def = gp::bodyDef(b2_staticBody, barX / s, barY / s);
  def.angle = float(angle / self.mRadToDeg());
  gp::BodyRecord r = gp::recordWithId(kTrickBarId);
  r.number = oldAngle;
  const gp::BodyRef ref = w.createBody(def, r);
  slot.setBody(self, gp::packRef(ref));
  gp::setPicture(f, w, images(self), ref, pc::Value(bar));
  if (gp::BodyRecord* made = w.record(ref)) {
    f.setIndex(backImages(self), ref.index, pc::Value(back));
    made->backPicture = int32_t(ref.index);
  }
  w.addBox(ref, kTrickBarHalfW / s, kTrickBarHalfH / s, gp::Material{1, 0, 1});
}

// The target (a sensor) in its cup: two walls starting 8 pixels below its
// top edge and a floor, open at the top.
void PhysxTrickShot_addTarget(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, double targetX,
                              double targetY) {
  pushBox(f, pc::Value(mLevelBoxes(self)), targetX - 52, targetY - 52, 104, 104);
  NN<BitmapSprite> picture = newSprite(f, f.classOf<AssetFactory>().ImgTargetTrickShot());
  f.call(self, "addChildAt"_n, pc::Value(picture), 0);
  gp::PhysicsWorld& w = physics(f, self);
  const double s = self.mWorldScale();
  const gp::BodyRef ref = w.createBody(gp::bodyDef(b2_staticBody, targetX / s, targetY / s),
                                       gp::recordWithId(kTrickTargetId));
  self.set_mTarget(gp::packRef(ref));
  gp::Material sensor;
  sensor.sensor = true;
  w.addBox(ref, kTrickTargetHalf / s, kTrickTargetHalf / s, sensor);
  gp::setPicture(f, w, images(self), ref, pc::Value(picture));
  const double d = mBlockerDepth(self), t = kTrickTargetHalf;
  PhysxTrickShot_createStaticBox(f, self, targetX - t - d, targetY - t + 8, d, d + 46,
                                 record(f, kTrickBlockerId, pc::Value::null()));
  PhysxTrickShot_createStaticBox(f, self, targetX + t, targetY - 19, d, d + 46,
                                 record(f, kTrickBlockerId, pc::Value::null()));
  PhysxTrickShot_createStaticBox(f, self, targetX - t, targetY + t, 2 * t, d,
                                 record(f, kTrickBlockerId, pc::Value::null()));
}

// A solid bar of the given width just above the slingshot's zone, its
// picture stretched to the bar.
void PhysxTrickShot_addCenterBottomBlocker(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self,
                                           double blockerWidth) {
  const double sx = slingOf(f, self).mSlingX(), d = mBlockerDepth(self), top = mSlingTopBorderY(self);
  pushBox(f, pc::Value(mLevelBoxes(self)), sx - blockerWidth / 2 - 5, top - d - 5, blockerWidth + 10, d + 10);
  NN<api::glint_display::Bitmap> picture =
      f.deref(f.coerce<api::glint_display::Bitmap>(f.construct(f.classOf<AssetFactory>().TrickBlocker())));
  picture.set_width(blockerWidth);
  picture.set_height(d);
  NN<BitmapSprite> sprite = f.construct<BitmapSprite>(picture, true, 0.0, true);
  PhysxTrickShot_createStaticBox(f, self, sx - blockerWidth / 2, top - d, blockerWidth, d,
                                 record(f, kTrickBlockerId, pc::Value(sprite)));
}

void PhysxTrickShot_addTargetInBox(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, double leftX,
                                   double rightX, double topY, double bottomY) {
  const double x = leftX + 47 + (rightX - leftX - 94) * draw(f);
  const double y = topY + 47 + (bottomY - topY - 94) * draw(f);
  PhysxTrickShot_addTarget(f, self, x, y);
}

void PhysxTrickShot_addBarInBox(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, double leftX,
                                double rightX, double topY, double bottomY) {
  const double x = leftX + 75 + (rightX - leftX - 150) * draw(f);
  const double y = topY + 75 + (bottomY - topY - 150) * draw(f);
  PhysxTrickShot_addBar(f, self, x, y, 0, 0);
}

void PhysxTrickShot_addBarInBoxTopLeft(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, double leftX,
                                       double rightX, double topY, double bottomY) {
  PhysxTrickShot_addBar(f, self, leftX + 75, topY + 75, 0, 0);
}

void PhysxTrickShot_updateWorld(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self,
                                api::glint_events::Event event) {
  gp::PhysicsWorld& w = physics(f, self);
  NN<SlingTrickShot> sling = slingOf(f, self);
  if (self.mPausePhysics()) self.pausePhysics();
  const gp::BodyRef bird = gp::bodyRefOf(self.mBird());
  if (self.mFadeOutCurrentBird()) {
    self.set_mFadeOutCounter(self.mFadeOutCounter() + 1);
    if (self.mFadeOutCounter() < kTrickFadeFrames) {
      pc::Value picture = gp::pictureOf(f, w, images(self), bird);
      if (!picture.isNull())
        f.set(picture, "alpha"_n, double(kTrickFadeFrames - self.mFadeOutCounter()) / kTrickFadeFrames);
    } else {
      self.set_mFadeOutCurrentBird(false);
      self.set_mRemoveBird(true);
      sling.onBirdMissTheTarget();
    }
  }
  if (self.mRemoveBird()) {
    removeBody(f, self, gp::bodyRefOf(self.mBird()));
    self.set_mBird(pc::NaN);
    self.set_mRemoveBird(false);
  }
  if (self.mRemoveTarget()) {
    removeBody(f, self, gp::bodyRefOf(self.mTarget()));
    self.set_mTarget(pc::NaN);
    self.set_mRemoveTarget(false);
  }

  w.step(self.mTimeStep());

  pc::Value pictures = images(self);
  gp::replayContactsTargetFirst(f, w, pictures, kTrickTargetId, sling);

  gp::syncPictures(f, w, pictures, self.mWorldScale(), self.mRadToDeg());
}

// Gravity 9.81 down the screen; sleeping bodies allowed.
void PhysxTrickShot_createWorld(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  set_mWorldId(self, gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).create(0, 9.81));
}

// debugDraw is with the Vora Ziza world's (Physx.cpp).

// Bottom, left, right (no top): the walls reach 10000 pixels above the
// screen.
void PhysxTrickShot_createBorders(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  const double a = mBorderThickness(self), W = width(f, self), H = height(f, self);
  self.createStaticCollisionBox(-a, H, W + 2 * a, a, record(f, 1, pc::Value::null()));
  self.createStaticCollisionBox(-a, -10000, a, 2 * a + H + 10000, record(f, 2, pc::Value::null()));
  self.createStaticCollisionBox(W, -10000, a, 2 * a + H + 10000, record(f, 3, pc::Value::null()));
}

// A solid static box (restitution 1, no friction); its picture, if any,
// goes under everything else of the world.
void PhysxTrickShot_createStaticBox(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, double x, double y,
                                    double width, double height, pc::Value userData) {
  gp::PhysicsWorld& w = physics(f, self);
  const double s = self.mWorldScale();
  const gp::BodyRef ref = w.createBody(gp::bodyDef(b2_staticBody, (x + width / 2) / s, (y + height / 2) / s),
                                       gp::recordWithId(f.toInt32(f.get(userData, "objectID"_n))));
  pc::Value image = f.get(userData, "image"_n);
  if (!image.isNull() && !image.isUndefined()) {
    f.call(self, "addChildAt"_n, image, 0);
    gp::setPicture(f, w, images(self), ref, image);
  }
  w.addBox(ref, width / 2 / s, height / 2 / s, gp::Material{1, 0, 1});
}

int32_t PhysxTrickShot_getRandomInt(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self, int32_t from,
                                    int32_t to) {
  return pc::toInt32(double(from) + (double(to) - double(from) + 1) * draw(f));
}

uint32_t PhysxTrickShot_getRandomColor(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  const int32_t red = PhysxTrickShot_getRandomInt(f, self, 118, 230);
  const int32_t green = PhysxTrickShot_getRandomInt(f, self, 118, 230);
  const int32_t blue = pc::toInt32((460.0 - red - green) * 0.5 + 118);
  return (uint32_t(red) << 16) | (uint32_t(green) << 8) | uint32_t(blue);
}

void PhysxTrickShot_initRotation(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self) {
  const b2Body* b = physics(f, self).body(gp::bodyRefOf(mSelectedBody(self)));
  if (!b) return;
  set_mBarBodyAngleBeforeRotation(self, double(b->GetAngle()));
  set_mBarCenterX(self, double(b->GetPosition().x) * self.mWorldScale());
  set_mBarCenterY(self, double(b->GetPosition().y) * self.mWorldScale());
  set_mInitialTouchCalculatedAngle(self, std::atan2(mBarInitialTouchY(self) - mBarCenterY(self),
                                                    mBarInitialTouchX(self) - mBarCenterX(self)));
}

// A touch on a bar: it is selected and the stage follows the finger, so
// the turn goes on when the finger leaves the bar.
void PhysxTrickShot_barMouseDown(pc::FrameOf<PhysxTrickShot>& f, NN<PhysxTrickShot> self,
                                 api::glint_events::MouseEvent event, int32_t slot) {
  if (slot < 1 || slot > kTrickSlots) return;
  set_mSelectedBody(self, kBarSlots[slot - 1].body(self));
  pc::Value stage = stageOf(f, self);
  if (!stage.isNull()) {
    f.call(stage, "addEventListener"_n, "mouseMove"_s, pc::Value(mOnRotateBar(self)), false, 0, false);
    f.call(stage, "addEventListener"_n, "mouseUp"_s, pc::Value(mOnStopBarRotation(self)), false, 0, false);
  }
  double x = 0, y = 0;
  touchAt(f, self, event, x, y);
  set_mBarInitialTouchX(self, x);
  set_mBarInitialTouchY(self, y);
  PhysxTrickShot_initRotation(f, self);
}

}  // namespace game::impl
