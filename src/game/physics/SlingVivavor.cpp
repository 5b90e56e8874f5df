// SlingVivavor: the trace slingshot of the Vivavor world. The bird waiting
// in the slingshot is a picture on the game screen, pulled by touch between
// the inner and outer circle with nine dots previewing its flight (closed
// form, the planets' pull left out); released, it becomes the world's one
// bird body. A reload gives three birds; from the second bird of a level on
// a bird waits where the last was released, with the nine marks of that
// aim. The contact rules turn the world's replayed contacts into request
// flags and effects: a border fades the bird out, a planet puffs it away,
// the target explodes.
//
// A bird ends once: its first ending contact (the world replays target
// contacts first) ends it, and every later contact of that bird is ignored,
// so a target hit in the same step as a planet, or a touch during the fade,
// cannot count a miss or ready a bird over a destroyed level.
//
// The twin slingshot of the Varer Arad world differs from this one only in
// the values and world hooks of `TraceSlingRow`: its row joins the table
// (and these bodies become shared over both classes) when that world is
// built. Only the Vivavor row exists yet.
//
// A bird is armed only while the world is in play (its frame listener
// registered), as in the Vora Ziza slingshot: a reload reaching a stopped
// world arms nothing.
#include "bodies/SlingVivavor.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/ExplosionPffVivavor.h"
#include "game/utils/physics/ExplosionTargetVivavor.h"
#include "game/utils/physics/PhysxVivavor.h"
#include "game/views/GameView.h"

namespace game::impl {

using api::glint_display::Bitmap;
using game::utils::BitmapSprite;
using game::utils_physics::PhysxVivavor;
using game::utils_physics::SlingVivavor;
namespace gp = game::physics;

namespace {

// What the two trace slingshots differ in (the slingshot's own fields hold
// its centre, reach and launch factor). Varer Arad's row is added with
// that world.
struct TraceSlingRow {
  int32_t birdId;
  gp::Material bird;         // density, friction, restitution
  bool previewFromBird;      // the dots start at the waiting bird, else at the centre
  int32_t steps[9];          // preview steps of dots 0..8
  double firstTrace[9][2];   // the tutorial's fixed marks (top-left corners)
  double readyHintDx, readyHintDy;  // the hint beside a readied bird
  double grabHintX, grabHintY;      // the hint once the bird is grabbed
};

constexpr TraceSlingRow kVivavor = {
    5,
    {0.1, 1.0, 1.0, false},
    false,
    {8, 16, 24, 32, 40, 48, 56, 64, 72},
    {{211.1, 596}, {244.2, 574.05}, {277.35, 552.1}, {310.45, 530.15}, {343.55, 508.2}, {376.7, 486.2},
     {409.8, 464.25}, {442.95, 442.3}, {476.05, 420.35}},
    25,
    -190,
    1045,
    115,
};
constexpr const TraceSlingRow& kRow = kVivavor;

constexpr int32_t kTraceBorderBottom = 1, kTraceBorderTop = 4, kTracePlanetId = 6, kTraceTargetId = 7;

using TraceGetter = Bitmap (*)(NN<SlingVivavor>);
using TraceSetter = void (*)(NN<SlingVivavor>, Bitmap);
constexpr TraceGetter kTraceDots[] = {mDot0, mDot1, mDot2, mDot3, mDot4, mDot5, mDot6, mDot7, mDot8};
constexpr TraceGetter kTraceMarks[] = {mTrace0, mTrace1, mTrace2, mTrace3, mTrace4, mTrace5, mTrace6, mTrace7, mTrace8};
constexpr TraceSetter kTraceSetDots[] = {set_mDot0, set_mDot1, set_mDot2, set_mDot3, set_mDot4,
                               set_mDot5, set_mDot6, set_mDot7, set_mDot8};
constexpr TraceSetter kTraceSetMarks[] = {set_mTrace0, set_mTrace1, set_mTrace2, set_mTrace3, set_mTrace4,
                                set_mTrace5, set_mTrace6, set_mTrace7, set_mTrace8};

NN<PhysxVivavor> world(pc::Frame& f, NN<SlingVivavor> self) { return f.deref(mPhysxVivavor(self)); }
gp::PhysicsWorld& physics(pc::Frame& f, NN<SlingVivavor> self) { return gp::worldOf(f, mWorldId(self)); }
pc::Value traceStageOf(pc::Frame& f, NN<SlingVivavor> self) { return pc::Value(f.deref(mApp(self)).stage()); }
NN<game::views::GameView> view(pc::Frame& f, NN<SlingVivavor> self) { return f.deref(mGameView(self)); }
bool tutorial(pc::Frame& f, NN<SlingVivavor> self) {
  return !f.deref(f.deref(mApp(self)).mGameEngine()).mFirstVivavorCompleted();
}
NN<Bitmap> traceBitmap(pc::Frame& f, pc::Value cls) { return f.deref(f.coerce<Bitmap>(f.construct(cls))); }

template <uint32_t At>
void runTraceHandler(pc::Frame& f, api::glint_events::MouseEvent e) {
  NN<SlingVivavor> self = f.deref(f.closureScope<SlingVivavor_ctor_Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(e)};
  pc::callDispatch(self.p, pc::cellValue(game::utils_physics::link::utils_physics_SlingVivavor[At]), 1, a);
}

void removeTraceStageListeners(pc::Frame& f, NN<SlingVivavor> self) {
  pc::Value stage = traceStageOf(f, self);
  if (stage.isNull()) return;
  f.call(stage, "removeEventListener"_n, "mouseMove"_s, pc::Value(mOnBirdMove(self)));
  f.call(stage, "removeEventListener"_n, "mouseUp"_s, pc::Value(mOnBirdRelease(self)));
}

bool recreationOffered(NN<PhysxVivavor> physx) {
  return physx.mEnableLevelRecreation() && physx.mNumberOfMissesSinceLevelCreated() > 5;
}

void placeHint(pc::Frame& f, NN<SlingVivavor> self, double x, double y) {
  NN<Bitmap> hint = f.deref(view(f, self).mImgHint());
  hint.set_x(x);
  hint.set_y(y);
}

void restBird(NN<BitmapSprite> bird, NN<SlingVivavor> self) {
  bird.set_x(mBirdStartX(self));
  bird.set_y(mBirdStartY(self));
}

// Readies the next bird of the reload (the shared steps of reloadBird and
// activateNextBird).
void readyBird(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  NN<PhysxVivavor> physx = world(f, self);
  NN<game::views::GameView> screen = view(f, self);
  if (recreationOffered(physx)) f.deref(screen.mBtnRecreateLevel()).set_visible(true);
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_visible(true);
  f.call(bird, "addEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)), false, 0, false);
  if (self.mFirstBirdOnCurrentLevelLaunched()) SlingVivavor_showOldTrace(f, self);
  else restBird(bird, self);
  if (!tutorial(f, self)) return;
  restBird(bird, self);
  placeHint(f, self, bird.x() + kRow.readyHintDx, bird.y() + kRow.readyHintDy);
  screen.showHint();
  SlingVivavor_hideOldTrace(f, self);
}

// Ends the bird `bird` (a packed ref): false when it had ended already.
bool endBird(NN<SlingVivavor> self, double bird) {
  if (bird == mEndedBird(self)) return false;
  set_mEndedBird(self, bird);
  return true;
}

// One side of a contact: the bird met a body of id `other`.
void birdMet(pc::Frame& f, NN<SlingVivavor> self, double bird, pc::Value birdImage, int32_t other,
             pc::Value otherImage) {
  const bool border = other >= kTraceBorderBottom && other <= kTraceBorderTop;
  if (!border && other != kTracePlanetId && other != kTraceTargetId) return;
  if (!endBird(self, bird)) return;
  NN<PhysxVivavor> physx = world(f, self);
  NN<game::SoundManager> sound = f.deref(f.deref(mApp(self)).mSoundManager());
  if (border) {
    physx.set_mFadeOutCurrentBird(true);
    physx.set_mFadeOutCounter(0);
  } else if (other == kTracePlanetId) {
    physx.set_mRemoveBird(true);
    sound.playBirdPoof();
    const double x = f.toNumber(f.get(birdImage, "x"_n)), y = f.toNumber(f.get(birdImage, "y"_n));
    f.call(physx, "addChild"_n, pc::Value(f.construct<game::utils_physics::ExplosionPffVivavor>(physx, x, y)));
  } else {
    physx.set_mRemoveBird(true);
    physx.set_mRemoveTarget(true);
    sound.playExplosion();
    const double x = f.toNumber(f.get(otherImage, "x"_n)), y = f.toNumber(f.get(otherImage, "y"_n));
    f.call(physx, "addChild"_n, pc::Value(f.construct<game::utils_physics::ExplosionTargetVivavor>(physx, x, y)));
  }
}

}  // namespace

void SlingVivavor_ctor(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, int32_t worldId, game::Main app,
                       game::utils_physics::PhysxVivavor physx, game::views::GameView gameView) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  set_mBirdInSling(self, f.construct<BitmapSprite>(f.coerce<Bitmap>(f.construct(a.BirdInSling())), true, 0.0, true));
  for (TraceSetter set : kTraceSetDots) set(self, traceBitmap(f, a.BirdTrjectory2()));
  for (TraceSetter set : kTraceSetMarks) set(self, traceBitmap(f, a.BirdTrace2()));
  f.superConstruct<builtin::Object>(self);
  set_mWorldId(self, worldId);
  set_mApp(self, app);
  set_mPhysxVivavor(self, physx);
  set_mGameView(self, gameView);
  NN<PhysxVivavor> owner = f.deref(physx);
  // Marks first, then dots, so the dots are drawn above the marks.
  for (const TraceGetter* list : {kTraceMarks, kTraceDots}) {
    for (int k = 0; k < 9; ++k) {
      NN<Bitmap> b = f.deref(list[k](self));
      b.set_visible(false);
      b.set_smoothing(true);
      f.call(owner, "addChild"_n, pc::Value(b));
    }
  }
  set_mDotHalfWidth(self, 2.0);
  set_mDotHalfHeight(self, 2.0);
  auto act = f.newActivation<SlingVivavor_ctor_Act>();
  act.set_owner(self);
  set_mOnBirdClick(self, pc::ObjectHandle{f.newClosure(kFn_SlingVivavor_ctor_clicked, act).object()});
  set_mOnBirdMove(self, pc::ObjectHandle{f.newClosure(kFn_SlingVivavor_ctor_moved, act).object()});
  set_mOnBirdRelease(self, pc::ObjectHandle{f.newClosure(kFn_SlingVivavor_ctor_released, act).object()});
}

void SlingVivavor_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<game::utils_physics::link::utils_physics_SlingVivavor_at::L_birdClick>(f, e);
}
void SlingVivavor_ctor_moved(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<game::utils_physics::link::utils_physics_SlingVivavor_at::L_birdMove>(f, e);
}
void SlingVivavor_ctor_released(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<game::utils_physics::link::utils_physics_SlingVivavor_at::L_birdRelease>(f, e);
}

// The two reach circles on the world and the bird's rest place on the
// inner circle, left of and below the centre.
void SlingVivavor_setupSling(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  NN<PhysxVivavor> physx = world(f, self);
  set_mBirdWorldRadius(self, mBirdRadius(self) / physx.mWorldScale());
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<api::glint_display::Sprite> circles = f.construct<api::glint_display::Sprite>();
  pc::Value g = f.get(circles, "graphics"_n);
  f.call(g, "lineStyle"_n, s.DESIGN_SLING_RADIUS_THICKNESS(), s.DESIGN_SLING_RADIUS_COLOR(), 1.0, false, "normal"_s,
         pc::Value::null(), pc::Value::null(), 3.0);
  f.call(g, "drawCircle"_n, 0.0, 0.0, self.mSlingR());
  f.call(g, "drawCircle"_n, 0.0, 0.0, mSlingMinR(self));
  circles.set_x(self.mSlingX());
  circles.set_y(self.mSlingY());
  f.call(physx, "addChild"_n, pc::Value(circles));
  set_mBirdStartX(self, self.mSlingX() + mSlingMinR(self) * std::cos(2.5));
  set_mBirdStartY(self, self.mSlingY() + mSlingMinR(self) * std::sin(2.5));
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  restBird(bird, self);
  bird.set_visible(false);
  f.call(pc::Value(view(f, self)), "addChild"_n, pc::Value(bird));
}

void SlingVivavor_reloadBird(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  if (!f.toBoolean(f.call(world(f, self), "hasEventListener"_n, "enterFrame"_s))) return;
  set_mShotsFiredAfterReload(self, 0);
  readyBird(f, self);
}

void SlingVivavor_activateNextBird(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { readyBird(f, self); }

void SlingVivavor_birdClick(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, api::glint_events::MouseEvent e) {
  set_mDeltaX(self, -f.toNumber(f.get(e, "localX"_n)));
  set_mDeltaY(self, -f.toNumber(f.get(e, "localY"_n)));
  NN<game::views::GameView> screen = view(f, self);
  if (recreationOffered(world(f, self))) f.deref(screen.mBtnRecreateLevel()).set_visible(false);
  pc::Value stage = traceStageOf(f, self);
  f.call(stage, "addEventListener"_n, "mouseMove"_s, pc::Value(mOnBirdMove(self)), false, 0, false);
  f.call(stage, "addEventListener"_n, "mouseUp"_s, pc::Value(mOnBirdRelease(self)), false, 0, false);
  f.call(pc::Value(mBirdInSling(self)), "removeEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  if (tutorial(f, self)) {
    placeHint(f, self, kRow.grabHintX, kRow.grabHintY);
    SlingVivavor_showFirstTrace(f, self);
  }
  self.birdMove(e);
}

// The bird follows the touch (with the grab offset) between the circles,
// is put on the nearer circle at whole pixels outside them, and the dots
// show where a body launched from the preview's start would be after their
// step counts (velocity first, then position, as the library integrates).
void SlingVivavor_birdMove(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, api::glint_events::MouseEvent e) {
  NN<PhysxVivavor> physx = world(f, self);
  const double cx = self.mSlingX(), cy = self.mSlingY(), R = self.mSlingR(), r = mSlingMinR(self);
  // The touch in the world's frame (the world's mouse position).
  pc::Value at = f.call(physx, "globalToLocal"_n,
                        f.construct(f.getDefinition("glint.geom::Point"_n), f.get(e, "stageX"_n), f.get(e, "stageY"_n)));
  double x = f.toNumber(f.get(at, "x"_n)) + mDeltaX(self), y = f.toNumber(f.get(at, "y"_n)) + mDeltaY(self);
  const double dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
  if (d2 > R * R) {
    const double a = std::atan2(dy, dx);
    x = std::floor(cx + R * std::cos(a) + 0.5);
    y = std::floor(cy + R * std::sin(a) + 0.5);
  }
  if (d2 < r * r) {
    const double a = std::atan2(dy, dx);
    x = std::floor(cx + r * std::cos(a) + 0.5);
    y = std::floor(cy + r * std::sin(a) + 0.5);
  }
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_x(x);
  bird.set_y(y);
  const double h = mTimeStep(self), s = physx.mWorldScale(), g = double(physics(f, self).gravity().y);
  const double vx = (x - cx) * mSlingVelocity(self), vy = (y - cy) * mSlingVelocity(self);
  const double x0 = (kRow.previewFromBird ? x : cx) / s, y0 = (kRow.previewFromBird ? y : cy) / s;
  for (int k = 0; k < 9; ++k) {
    const double n = kRow.steps[k];
    NN<Bitmap> dot = f.deref(kTraceDots[k](self));
    dot.set_visible(true);
    dot.set_x((x0 + n * vx * h) * s - mDotHalfWidth(self));
    dot.set_y((y0 + n * vy * h + n * (n + 1) / 2 * g * h * h) * s - mDotHalfHeight(self));
  }
}

void SlingVivavor_birdRelease(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, api::glint_events::MouseEvent e) {
  removeTraceStageListeners(f, self);
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  const double x = bird.x(), y = bird.y(), s = world(f, self).mWorldScale(), v = mSlingVelocity(self);
  self.createBird(x / s, y / s, (x - self.mSlingX()) * v, (y - self.mSlingY()) * v);
  bird.set_visible(false);
  self.set_mFirstBirdOnCurrentLevelLaunched(true);
  self.hideDots();
  SlingVivavor_hideOldTrace(f, self);
  set_mShotsFiredAfterReload(self, mShotsFiredAfterReload(self) + 1);
  f.deref(f.deref(mApp(self)).mGameView()).enableAnswerInput();
  f.deref(f.deref(mApp(self)).mSoundManager()).playWhoosh();
}

void SlingVivavor_createBird(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, double x, double y,
                             double velocityX, double velocityY) {
  gp::PhysicsWorld& w = physics(f, self);
  NN<PhysxVivavor> physx = world(f, self);
  const gp::BodyRef bird = w.createBody(gp::bodyDef(b2_dynamicBody, x, y), gp::recordWithId(kRow.birdId));
  if (w.alive(bird)) {
    pc::Value picture =
        pc::Value(f.construct<BitmapSprite>(f.coerce<Bitmap>(f.construct(f.classOf<AssetFactory>().Bird())), true,
                                            0.0, true));
    f.call(physx, "addChild"_n, picture);
    gp::setPicture(f, w, pc::Value(physx.mBodyImages()), bird, picture);
    w.addCircle(bird, mBirdWorldRadius(self), kRow.bird);
    w.setLinearVelocity(bird, velocityX, velocityY);
  }
  physx.set_mBird(gp::packRef(bird));
  physx.set_mFadeOutCurrentBird(false);
}

// A bird ended without the target: the next bird of the reload, or, after
// the third, the world pauses at its next frame and the task shows.
void SlingVivavor_onBirdMissTheTarget(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  NN<PhysxVivavor> physx = world(f, self);
  physx.set_mNumberOfMissesSinceLevelCreated(physx.mNumberOfMissesSinceLevelCreated() + 1);
  if (mShotsFiredAfterReload(self) < mNumberOfShotsPerReload(self)) {
    SlingVivavor_activateNextBird(f, self);
    return;
  }
  NN<game::views::GameView> screen = view(f, self);
  if (tutorial(f, self)) screen.hideHint();
  physx.set_mPausePhysics(true);
  screen.showTask(true);
}

// The bird as either side; a contact of two other bodies changes nothing.
void SlingVivavor_BeginContact(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, int32_t objectIDA, double bodyA,
                               pc::Value imageA, int32_t objectIDB, double bodyB, pc::Value imageB) {
  if (objectIDA == kRow.birdId) birdMet(f, self, bodyA, imageA, objectIDB, imageB);
  if (objectIDB == kRow.birdId) birdMet(f, self, bodyB, imageB, objectIDA, imageA);
}

void SlingVivavor_deactivateSling(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  f.call(pc::Value(mBirdInSling(self)), "removeEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  removeTraceStageListeners(f, self);
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_visible(false);
  bird.set_x(self.mSlingX());
  bird.set_y(self.mSlingY());
  self.hideDots();
  SlingVivavor_hideOldTrace(f, self);
}

void SlingVivavor_reset(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  NN<PhysxVivavor> physx = world(f, self);
  physx.set_mRemoveBird(false);
  physx.set_mBird(pc::NaN);
}

void SlingVivavor_hideDots(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  for (TraceGetter dot : kTraceDots) f.deref(dot(self)).set_visible(false);
}

// The marks where the dots stood at the last release.
void SlingVivavor_showOldTrace(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  for (int k = 0; k < 9; ++k) {
    NN<Bitmap> mark = f.deref(kTraceMarks[k](self)), dot = f.deref(kTraceDots[k](self));
    mark.set_x(dot.x());
    mark.set_y(dot.y());
  }
  for (TraceGetter mark : kTraceMarks) f.deref(mark(self)).set_visible(true);
}

void SlingVivavor_showFirstTrace(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  for (int k = 0; k < 9; ++k) {
    NN<Bitmap> mark = f.deref(kTraceMarks[k](self));
    mark.set_x(kRow.firstTrace[k][0]);
    mark.set_y(kRow.firstTrace[k][1]);
    mark.set_visible(true);
  }
}

void SlingVivavor_hideOldTrace(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  for (TraceGetter mark : kTraceMarks) f.deref(mark(self)).set_visible(false);
}

}  // namespace game::impl
