// SlingVivavor and SlingTrickShot: the trace slingshots of the Vivavor and
// Varer Arad worlds, one implementation over the table of what they differ
// in (`TraceSlingRow`, and the world hooks of `TraceSling`). The bird waiting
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
// The Varer Arad slingshot also drives its world's bars: a reload makes
// them touchable, a release leaves their shadows at the shot's angles, the
// reload's last miss ends a turn and makes them untouchable; its contact
// rules fade a bird at the three borders, explode the target and bounce
// off the blockers and bars with a sound.
//
// A bird is armed only while the world is in play (its frame listener
// registered), as in the Vora Ziza slingshot: a reload reaching a stopped
// world arms nothing.
#include "bodies/SlingTrickShot.bodies.h"
#include "bodies/SlingVivavor.bodies.h"

#include <cmath>
#include <type_traits>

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
#include "game/utils/physics/ExplosionTargetTrickShot.h"
#include "game/utils/physics/ExplosionTargetVivavor.h"
#include "game/utils/physics/PhysxTrickShot.h"
#include "game/utils/physics/PhysxVivavor.h"
#include "game/views/GameView.h"

namespace game::impl {

using api::glint_display::Bitmap;
using game::utils::BitmapSprite;
using game::utils_physics::PhysxVivavor;
using game::utils_physics::PhysxTrickShot;
using game::utils_physics::SlingTrickShot;
using game::utils_physics::SlingVivavor;
namespace gp = game::physics;

namespace {

// What the two trace slingshots differ in (the slingshot's own fields hold
// its centre, reach and launch factor; `TraceSling` below the hooks into
// each world).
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
constexpr TraceSlingRow kTrickShot = {
    4,
    {1.0, 0.0, 1.0, false},
    true,
    {20, 25, 30, 35, 40, 45, 50, 55, 60},
    {{548.9, 612.85}, {501.85, 599.9}, {454.85, 589.05}, {407.8, 580.2}, {360.8, 573.4}, {313.75, 568.65},
     {266.7, 565.95}, {219.7, 565.3}, {172.7, 566.7}},
    25,
    -190,
    40,    // grab hint: beside the first target (see TraceSling<SlingTrickShot>)
    -200,
};

template <class S>
struct TraceSling;

// Vivavor: borders 1..4 fade, a planet puffs the bird away, the target
// explodes; no bars.
template <>
struct TraceSling<SlingVivavor> {
  using World = PhysxVivavor;
  using Act = SlingVivavor_ctor_Act;
  static constexpr const TraceSlingRow& row = kVivavor;
  static constexpr int32_t kBorderLast = 4, kTargetId = 7;
  static NN<World> world(pc::Frame& f, NN<SlingVivavor> self) { return f.deref(mPhysxVivavor(self)); }
  static bool done(NN<game::GameEngine> e) { return e.mFirstVivavorCompleted(); }
  static pc::LinkCell* links() { return game::utils_physics::link::utils_physics_SlingVivavor; }
  static constexpr uint32_t kClick = game::utils_physics::link::utils_physics_SlingVivavor_at::L_birdClick,
                            kMove = game::utils_physics::link::utils_physics_SlingVivavor_at::L_birdMove,
                            kRelease = game::utils_physics::link::utils_physics_SlingVivavor_at::L_birdRelease;
  static constexpr uint32_t kFnClicked = kFn_SlingVivavor_ctor_clicked, kFnMoved = kFn_SlingVivavor_ctor_moved,
                            kFnReleased = kFn_SlingVivavor_ctor_released;
  static void readyHint(pc::Frame&, NN<World>, NN<BitmapSprite> bird, double& x, double& y) {
    x = bird.x() + row.readyHintDx;
    y = bird.y() + row.readyHintDy;
  }
  static void grabHint(NN<World>, double& x, double& y) {
    x = row.grabHintX;
    y = row.grabHintY;
  }
  static void reloaded(NN<World>) {}
  static void released(NN<World>) {}
  static void lastMissTutorial(NN<World>) {}
  static void lastMiss(NN<World>) {}
};

// Varer Arad: borders 1..3 fade, the target explodes, the blockers and
// bars bounce the bird with a sound; the bars are the world's.
template <>
struct TraceSling<SlingTrickShot> {
  using World = PhysxTrickShot;
  using Act = SlingTrickShot_ctor_Act;
  static constexpr const TraceSlingRow& row = kTrickShot;
  static constexpr int32_t kBorderLast = 3, kTargetId = 5;
  static NN<World> world(pc::Frame& f, NN<SlingTrickShot> self) { return f.deref(mPhysxTrickShot(self)); }
  static bool done(NN<game::GameEngine> e) { return e.mFirstTrickShotCompleted(); }
  static pc::LinkCell* links() { return game::utils_physics::link::utils_physics_SlingTrickShot; }
  static constexpr uint32_t kClick = game::utils_physics::link::utils_physics_SlingTrickShot_at::L_birdClick,
                            kMove = game::utils_physics::link::utils_physics_SlingTrickShot_at::L_birdMove,
                            kRelease = game::utils_physics::link::utils_physics_SlingTrickShot_at::L_birdRelease;
  static constexpr uint32_t kFnClicked = kFn_SlingTrickShot_ctor_clicked, kFnMoved = kFn_SlingTrickShot_ctor_moved,
                            kFnReleased = kFn_SlingTrickShot_ctor_released;
  // Beside the bird once the first bar is turned onto its shadow, else
  // pointing at the bar.
  static void readyHint(pc::Frame&, NN<World> w, NN<BitmapSprite> bird, double& x, double& y) {
    if (w.mHintAngleSet()) {
      x = bird.x() + row.readyHintDx;
      y = bird.y() + row.readyHintDy;
    } else {
      x = w.mHintSetAngleX();
      y = w.mHintSetAngleY();
    }
  }
  static void grabHint(NN<World> w, double& x, double& y) {
    x = w.mFirstTargetX() + row.grabHintX;
    y = w.mFirstTargetY() + row.grabHintY;
  }
  static void reloaded(NN<World> w) { w.activateBarsInteractivity(); }
  static void released(NN<World> w) { w.updateBackBars(); }
  static void lastMissTutorial(NN<World> w) { w.abortBarRotation(); }
  static void lastMiss(NN<World> w) { w.deactiveBarsInteractivity(); }
};

constexpr int32_t kTraceBorderBottom = 1, kTracePlanetId = 6, kTraceBlockerId = 6, kTraceBarId = 7;

template <class S>
struct TraceFields {
  using Getter = Bitmap (*)(NN<S>);
  using Setter = void (*)(NN<S>, Bitmap);
  static constexpr Getter dots[] = {mDot0, mDot1, mDot2, mDot3, mDot4, mDot5, mDot6, mDot7, mDot8};
  static constexpr Getter marks[] = {mTrace0, mTrace1, mTrace2, mTrace3, mTrace4,
                                     mTrace5, mTrace6, mTrace7, mTrace8};
  static constexpr Setter setDots[] = {set_mDot0, set_mDot1, set_mDot2, set_mDot3, set_mDot4,
                                       set_mDot5, set_mDot6, set_mDot7, set_mDot8};
  static constexpr Setter setMarks[] = {set_mTrace0, set_mTrace1, set_mTrace2, set_mTrace3, set_mTrace4,
                                        set_mTrace5, set_mTrace6, set_mTrace7, set_mTrace8};
};

template <class S>
NN<typename TraceSling<S>::World> world(pc::Frame& f, NN<S> self) { return TraceSling<S>::world(f, self); }
// The waiting bird (a private field of the Vivavor slingshot, public in
// the Varer Arad one, whose world places the hint beside it).
template <class S>
BitmapSprite birdOf(NN<S> self) {
  if constexpr (std::is_same_v<S, SlingTrickShot>) return self.mBirdInSling();
  else return mBirdInSling(self);
}

template <class S>
gp::PhysicsWorld& physics(pc::Frame& f, NN<S> self) { return gp::worldOf(f, mWorldId(self)); }
template <class S>
pc::Value traceStageOf(pc::Frame& f, NN<S> self) { return pc::Value(f.deref(mApp(self)).stage()); }
template <class S>
NN<game::views::GameView> view(pc::Frame& f, NN<S> self) { return f.deref(mGameView(self)); }
template <class S>
bool tutorial(pc::Frame& f, NN<S> self) {
  return !TraceSling<S>::done(f.deref(f.deref(mApp(self)).mGameEngine()));
}
NN<Bitmap> traceBitmap(pc::Frame& f, pc::Value cls) { return f.deref(f.coerce<Bitmap>(f.construct(cls))); }

template <class S, uint32_t At>
void runTraceHandler(pc::Frame& f, api::glint_events::MouseEvent e) {
  NN<S> self = f.deref(f.closureScope<typename TraceSling<S>::Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(e)};
  pc::callDispatch(self.p, pc::cellValue(TraceSling<S>::links()[At]), 1, a);
}

template <class S>
void removeTraceStageListeners(pc::Frame& f, NN<S> self) {
  pc::Value stage = traceStageOf(f, self);
  if (stage.isNull()) return;
  f.call(stage, "removeEventListener"_n, "mouseMove"_s, pc::Value(mOnBirdMove(self)));
  f.call(stage, "removeEventListener"_n, "mouseUp"_s, pc::Value(mOnBirdRelease(self)));
}

template <class W>
bool recreationOffered(NN<W> physx) {
  return physx.mEnableLevelRecreation() && physx.mNumberOfMissesSinceLevelCreated() > 5;
}

template <class S>
void placeHint(pc::Frame& f, NN<S> self, double x, double y) {
  NN<Bitmap> hint = f.deref(view(f, self).mImgHint());
  hint.set_x(x);
  hint.set_y(y);
}

template <class S>
void restBird(NN<BitmapSprite> bird, NN<S> self) {
  bird.set_x(mBirdStartX(self));
  bird.set_y(mBirdStartY(self));
}

template <class S>
void hideMarks(NN<S> self, pc::Frame& f) {
  for (auto mark : TraceFields<S>::marks) f.deref(mark(self)).set_visible(false);
}

// The marks where the dots stood at the last release.
template <class S>
void showMarks(NN<S> self, pc::Frame& f) {
  for (int k = 0; k < 9; ++k) {
    NN<Bitmap> mark = f.deref(TraceFields<S>::marks[k](self)), dot = f.deref(TraceFields<S>::dots[k](self));
    mark.set_x(dot.x());
    mark.set_y(dot.y());
  }
  for (auto mark : TraceFields<S>::marks) f.deref(mark(self)).set_visible(true);
}

// Readies the next bird of the reload (the shared steps of reloadBird and
// activateNextBird).
template <class S>
void readyBird(pc::Frame& f, NN<S> self) {
  auto physx = world(f, self);
  NN<game::views::GameView> screen = view(f, self);
  if (recreationOffered(physx)) f.deref(screen.mBtnRecreateLevel()).set_visible(true);
  NN<BitmapSprite> bird = f.deref(birdOf(self));
  bird.set_visible(true);
  f.call(bird, "addEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)), false, 0, false);
  if (self.mFirstBirdOnCurrentLevelLaunched()) showMarks(self, f);
  else restBird(bird, self);
  if (!tutorial(f, self)) return;
  restBird(bird, self);
  double x = 0, y = 0;
  TraceSling<S>::readyHint(f, physx, bird, x, y);
  placeHint(f, self, x, y);
  screen.showHint();
  hideMarks(self, f);
}

// Ends the bird `bird` (a packed ref): false when it had ended already.
template <class S>
bool endBird(NN<S> self, double bird) {
  if (bird == mEndedBird(self)) return false;
  set_mEndedBird(self, bird);
  return true;
}

double imageX(pc::Frame& f, pc::Value image) { return f.toNumber(f.get(image, "x"_n)); }
double imageY(pc::Frame& f, pc::Value image) { return f.toNumber(f.get(image, "y"_n)); }

// A contact that does not end the bird (each world's own rules).
void otherContact(pc::Frame&, NN<SlingVivavor>, double, pc::Value, int32_t, pc::Value);
void otherContact(pc::Frame&, NN<SlingTrickShot>, double, pc::Value, int32_t, pc::Value);

// One side of a contact: the bird met a body of id `other`. `birdFirst`:
// the bird is the contact's first fixture.
template <class S>
void birdMet(pc::Frame& f, NN<S> self, double bird, pc::Value birdImage, int32_t other, pc::Value otherImage,
             bool birdFirst) {
  using T = TraceSling<S>;
  const bool border = other >= kTraceBorderBottom && other <= T::kBorderLast;
  if (border || other == T::kTargetId) {
    if (!endBird(self, bird)) return;
    auto physx = world(f, self);
    if (border) {
      physx.set_mFadeOutCurrentBird(true);
      physx.set_mFadeOutCounter(0);
      return;
    }
    physx.set_mRemoveBird(true);
    physx.set_mRemoveTarget(true);
    f.deref(f.deref(mApp(self)).mSoundManager()).playExplosion();
    if constexpr (std::is_same_v<S, SlingTrickShot>) {
      imports::trace(f, birdFirst ? "Option 1"_s : "Option 2"_s);
      f.call(physx, "addChild"_n,
             pc::Value(f.construct<game::utils_physics::ExplosionTargetTrickShot>(physx, imageX(f, otherImage),
                                                                                  imageY(f, otherImage))));
    } else {
      f.call(physx, "addChild"_n,
             pc::Value(f.construct<game::utils_physics::ExplosionTargetVivavor>(physx, imageX(f, otherImage),
                                                                               imageY(f, otherImage))));
    }
    return;
  }
  if (mEndedBird(self) == bird) return;
  otherContact(f, self, bird, birdImage, other, otherImage);
}

// A planet puffs the bird away; the miss is counted when the puff ends.
void otherContact(pc::Frame& f, NN<SlingVivavor> self, double bird, pc::Value birdImage,
                                            int32_t other, pc::Value) {
  if (other != kTracePlanetId) return;
  endBird(self, bird);
  NN<PhysxVivavor> physx = world(f, self);
  physx.set_mRemoveBird(true);
  f.deref(f.deref(mApp(self)).mSoundManager()).playBirdPoof();
  f.call(physx, "addChild"_n,
         pc::Value(f.construct<game::utils_physics::ExplosionPffVivavor>(physx, imageX(f, birdImage),
                                                                        imageY(f, birdImage))));
}

// The blocker, a cup wall or a bar: the bird bounces on (restitution 1).
void otherContact(pc::Frame& f, NN<SlingTrickShot> self, double, pc::Value, int32_t other,
                                              pc::Value) {
  if (other == kTraceBlockerId || other == kTraceBarId) f.deref(f.deref(mApp(self)).mSoundManager()).playPong();
}

template <class S, class W>
void construct(pc::Frame& f, NN<S> self, int32_t worldId, game::Main app, W physx, game::views::GameView gameView) {
  using T = TraceSling<S>;
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  NN<BitmapSprite> waiting = f.construct<BitmapSprite>(f.coerce<Bitmap>(f.construct(a.BirdInSling())), true, 0.0, true);
  if constexpr (std::is_same_v<S, SlingTrickShot>) self.set_mBirdInSling(waiting);
  else set_mBirdInSling(self, waiting);
  for (auto set : TraceFields<S>::setDots) set(self, traceBitmap(f, a.BirdTrjectory2()));
  for (auto set : TraceFields<S>::setMarks) set(self, traceBitmap(f, a.BirdTrace2()));
  f.superConstruct<builtin::Object>(self);
  set_mWorldId(self, worldId);
  set_mApp(self, app);
  if constexpr (std::is_same_v<S, SlingTrickShot>) set_mPhysxTrickShot(self, physx);
  else set_mPhysxVivavor(self, physx);
  set_mGameView(self, gameView);
  NN<W> owner = f.deref(physx);
  // Marks first, then dots, so the dots are drawn above the marks.
  for (const auto* list : {TraceFields<S>::marks, TraceFields<S>::dots}) {
    for (int k = 0; k < 9; ++k) {
      NN<Bitmap> b = f.deref(list[k](self));
      b.set_visible(false);
      b.set_smoothing(true);
      f.call(owner, "addChild"_n, pc::Value(b));
    }
  }
  set_mDotHalfWidth(self, 2.0);
  set_mDotHalfHeight(self, 2.0);
  auto act = f.newActivation<typename T::Act>();
  act.set_owner(self);
  set_mOnBirdClick(self, pc::ObjectHandle{f.newClosure(T::kFnClicked, act).object()});
  set_mOnBirdMove(self, pc::ObjectHandle{f.newClosure(T::kFnMoved, act).object()});
  set_mOnBirdRelease(self, pc::ObjectHandle{f.newClosure(T::kFnReleased, act).object()});
}

// The two reach circles on the world and the bird's rest place on the
// inner circle, left of and below the centre.
template <class S>
void setup(pc::Frame& f, NN<S> self) {
  auto physx = world(f, self);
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
  NN<BitmapSprite> bird = f.deref(birdOf(self));
  restBird(bird, self);
  bird.set_visible(false);
  f.call(pc::Value(view(f, self)), "addChild"_n, pc::Value(bird));
}

template <class S>
void reload(pc::Frame& f, NN<S> self) {
  auto physx = world(f, self);
  if (!f.toBoolean(f.call(physx, "hasEventListener"_n, "enterFrame"_s))) return;
  set_mShotsFiredAfterReload(self, 0);
  readyBird(f, self);
  TraceSling<S>::reloaded(physx);
}

template <class S>
void grab(pc::Frame& f, NN<S> self, api::glint_events::MouseEvent e) {
  set_mDeltaX(self, -f.toNumber(f.get(e, "localX"_n)));
  set_mDeltaY(self, -f.toNumber(f.get(e, "localY"_n)));
  NN<game::views::GameView> screen = view(f, self);
  if (recreationOffered(world(f, self))) f.deref(screen.mBtnRecreateLevel()).set_visible(false);
  pc::Value stage = traceStageOf(f, self);
  f.call(stage, "addEventListener"_n, "mouseMove"_s, pc::Value(mOnBirdMove(self)), false, 0, false);
  f.call(stage, "addEventListener"_n, "mouseUp"_s, pc::Value(mOnBirdRelease(self)), false, 0, false);
  f.call(pc::Value(birdOf(self)), "removeEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  if (tutorial(f, self)) {
    double x = 0, y = 0;
    TraceSling<S>::grabHint(world(f, self), x, y);
    placeHint(f, self, x, y);
    for (int k = 0; k < 9; ++k) {
      NN<Bitmap> mark = f.deref(TraceFields<S>::marks[k](self));
      mark.set_x(TraceSling<S>::row.firstTrace[k][0]);
      mark.set_y(TraceSling<S>::row.firstTrace[k][1]);
      mark.set_visible(true);
    }
  }
  self.birdMove(e);
}

// The bird follows the touch (with the grab offset) between the circles,
// is put on the nearer circle at whole pixels outside them, and the dots
// show where a body launched from the preview's start would be after their
// step counts (velocity first, then position, as the library integrates).
template <class S>
void drag(pc::Frame& f, NN<S> self, api::glint_events::MouseEvent e) {
  const TraceSlingRow& row = TraceSling<S>::row;
  auto physx = world(f, self);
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
  NN<BitmapSprite> bird = f.deref(birdOf(self));
  bird.set_x(x);
  bird.set_y(y);
  const double h = mTimeStep(self), s = physx.mWorldScale(), g = double(physics(f, self).gravity().y);
  const double vx = (x - cx) * mSlingVelocity(self), vy = (y - cy) * mSlingVelocity(self);
  const double x0 = (row.previewFromBird ? x : cx) / s, y0 = (row.previewFromBird ? y : cy) / s;
  for (int k = 0; k < 9; ++k) {
    const double n = row.steps[k];
    NN<Bitmap> dot = f.deref(TraceFields<S>::dots[k](self));
    dot.set_visible(true);
    dot.set_x((x0 + n * vx * h) * s - mDotHalfWidth(self));
    dot.set_y((y0 + n * vy * h + n * (n + 1) / 2 * g * h * h) * s - mDotHalfHeight(self));
  }
}

template <class S>
void release(pc::Frame& f, NN<S> self) {
  removeTraceStageListeners(f, self);
  NN<BitmapSprite> bird = f.deref(birdOf(self));
  auto physx = world(f, self);
  const double x = bird.x(), y = bird.y(), s = physx.mWorldScale(), v = mSlingVelocity(self);
  self.createBird(x / s, y / s, (x - self.mSlingX()) * v, (y - self.mSlingY()) * v);
  bird.set_visible(false);
  self.set_mFirstBirdOnCurrentLevelLaunched(true);
  self.hideDots();
  hideMarks(self, f);
  set_mShotsFiredAfterReload(self, mShotsFiredAfterReload(self) + 1);
  f.deref(f.deref(mApp(self)).mGameView()).enableAnswerInput();
  f.deref(f.deref(mApp(self)).mSoundManager()).playWhoosh();
  TraceSling<S>::released(physx);
}

template <class S>
void makeBird(pc::Frame& f, NN<S> self, double x, double y, double velocityX, double velocityY) {
  const TraceSlingRow& row = TraceSling<S>::row;
  gp::PhysicsWorld& w = physics(f, self);
  auto physx = world(f, self);
  const gp::BodyRef bird = w.createBody(gp::bodyDef(b2_dynamicBody, x, y), gp::recordWithId(row.birdId));
  if (w.alive(bird)) {
    pc::Value picture =
        pc::Value(f.construct<BitmapSprite>(f.coerce<Bitmap>(f.construct(f.classOf<AssetFactory>().Bird())), true,
                                            0.0, true));
    f.call(physx, "addChild"_n, picture);
    gp::setPicture(f, w, pc::Value(physx.mBodyImages()), bird, picture);
    w.addCircle(bird, mBirdWorldRadius(self), row.bird);
    w.setLinearVelocity(bird, velocityX, velocityY);
  }
  physx.set_mBird(gp::packRef(bird));
  physx.set_mFadeOutCurrentBird(false);
}

// A bird ended without the target: the next bird of the reload, or, after
// the third, the world pauses at its next frame and the task shows.
template <class S>
void missed(pc::Frame& f, NN<S> self) {
  auto physx = world(f, self);
  physx.set_mNumberOfMissesSinceLevelCreated(physx.mNumberOfMissesSinceLevelCreated() + 1);
  if (mShotsFiredAfterReload(self) < mNumberOfShotsPerReload(self)) {
    readyBird(f, self);
    return;
  }
  NN<game::views::GameView> screen = view(f, self);
  if (tutorial(f, self)) {
    TraceSling<S>::lastMissTutorial(physx);
    screen.hideHint();
  }
  TraceSling<S>::lastMiss(physx);
  physx.set_mPausePhysics(true);
  screen.showTask(true);
}

// The bird as either side; a contact of two other bodies changes nothing.
template <class S>
void contact(pc::Frame& f, NN<S> self, int32_t objectIDA, double bodyA, pc::Value imageA, int32_t objectIDB,
             double bodyB, pc::Value imageB) {
  const int32_t birdId = TraceSling<S>::row.birdId;
  if (objectIDA == birdId) birdMet(f, self, bodyA, imageA, objectIDB, imageB, true);
  if (objectIDB == birdId) birdMet(f, self, bodyB, imageB, objectIDA, imageA, false);
}

template <class S>
void deactivate(pc::Frame& f, NN<S> self) {
  f.call(pc::Value(birdOf(self)), "removeEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  removeTraceStageListeners(f, self);
  NN<BitmapSprite> bird = f.deref(birdOf(self));
  bird.set_visible(false);
  bird.set_x(self.mSlingX());
  bird.set_y(self.mSlingY());
  self.hideDots();
  hideMarks(self, f);
}

template <class S>
void resetWorld(pc::Frame& f, NN<S> self) {
  auto physx = world(f, self);
  physx.set_mRemoveBird(false);
  physx.set_mBird(pc::NaN);
}

template <class S>
void hideAllDots(pc::Frame& f, NN<S> self) {
  for (auto dot : TraceFields<S>::dots) f.deref(dot(self)).set_visible(false);
}

}  // namespace

void SlingVivavor_ctor(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, int32_t worldId, game::Main app,
                       game::utils_physics::PhysxVivavor physx, game::views::GameView gameView) {
  construct(f, self, worldId, app, physx, gameView);
}
void SlingVivavor_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<SlingVivavor, TraceSling<SlingVivavor>::kClick>(f, e);
}
void SlingVivavor_ctor_moved(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<SlingVivavor, TraceSling<SlingVivavor>::kMove>(f, e);
}
void SlingVivavor_ctor_released(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<SlingVivavor, TraceSling<SlingVivavor>::kRelease>(f, e);
}
void SlingVivavor_setupSling(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { setup(f, self); }
void SlingVivavor_reloadBird(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { reload(f, self); }
void SlingVivavor_activateNextBird(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { readyBird(f, self); }
void SlingVivavor_birdClick(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, api::glint_events::MouseEvent e) { grab(f, self, e); }
void SlingVivavor_birdMove(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, api::glint_events::MouseEvent e) { drag(f, self, e); }
void SlingVivavor_birdRelease(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, api::glint_events::MouseEvent) { release(f, self); }
void SlingVivavor_createBird(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, double x, double y, double velocityX, double velocityY) {
  makeBird(f, self, x, y, velocityX, velocityY);
}
void SlingVivavor_onBirdMissTheTarget(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { missed(f, self); }
void SlingVivavor_BeginContact(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self, int32_t objectIDA, double bodyA, pc::Value imageA,
                      int32_t objectIDB, double bodyB, pc::Value imageB) {
  contact(f, self, objectIDA, bodyA, imageA, objectIDB, bodyB, imageB);
}
void SlingVivavor_deactivateSling(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { deactivate(f, self); }
void SlingVivavor_reset(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { resetWorld(f, self); }
void SlingVivavor_hideDots(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { hideAllDots(f, self); }
void SlingVivavor_showOldTrace(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { showMarks(self, f); }
void SlingVivavor_showFirstTrace(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) {
  for (int k = 0; k < 9; ++k) {
    NN<Bitmap> mark = f.deref(TraceFields<SlingVivavor>::marks[k](self));
    mark.set_x(TraceSling<SlingVivavor>::row.firstTrace[k][0]);
    mark.set_y(TraceSling<SlingVivavor>::row.firstTrace[k][1]);
    mark.set_visible(true);
  }
}
void SlingVivavor_hideOldTrace(pc::FrameOf<SlingVivavor>& f, NN<SlingVivavor> self) { hideMarks(self, f); }

void SlingTrickShot_ctor(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self, int32_t worldId, game::Main app,
                       game::utils_physics::PhysxTrickShot physx, game::views::GameView gameView) {
  construct(f, self, worldId, app, physx, gameView);
}
void SlingTrickShot_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<SlingTrickShot, TraceSling<SlingTrickShot>::kClick>(f, e);
}
void SlingTrickShot_ctor_moved(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<SlingTrickShot, TraceSling<SlingTrickShot>::kMove>(f, e);
}
void SlingTrickShot_ctor_released(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runTraceHandler<SlingTrickShot, TraceSling<SlingTrickShot>::kRelease>(f, e);
}
void SlingTrickShot_setupSling(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { setup(f, self); }
void SlingTrickShot_reloadBird(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { reload(f, self); }
void SlingTrickShot_activateNextBird(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { readyBird(f, self); }
void SlingTrickShot_birdClick(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self, api::glint_events::MouseEvent e) { grab(f, self, e); }
void SlingTrickShot_birdMove(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self, api::glint_events::MouseEvent e) { drag(f, self, e); }
void SlingTrickShot_birdRelease(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self, api::glint_events::MouseEvent) { release(f, self); }
void SlingTrickShot_createBird(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self, double x, double y, double velocityX, double velocityY) {
  makeBird(f, self, x, y, velocityX, velocityY);
}
void SlingTrickShot_onBirdMissTheTarget(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { missed(f, self); }
void SlingTrickShot_BeginContact(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self, int32_t objectIDA, double bodyA, pc::Value imageA,
                      int32_t objectIDB, double bodyB, pc::Value imageB) {
  contact(f, self, objectIDA, bodyA, imageA, objectIDB, bodyB, imageB);
}
void SlingTrickShot_deactivateSling(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { deactivate(f, self); }
void SlingTrickShot_reset(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { resetWorld(f, self); }
void SlingTrickShot_hideDots(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { hideAllDots(f, self); }
void SlingTrickShot_showOldTrace(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { showMarks(self, f); }
void SlingTrickShot_showFirstTrace(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) {
  for (int k = 0; k < 9; ++k) {
    NN<Bitmap> mark = f.deref(TraceFields<SlingTrickShot>::marks[k](self));
    mark.set_x(TraceSling<SlingTrickShot>::row.firstTrace[k][0]);
    mark.set_y(TraceSling<SlingTrickShot>::row.firstTrace[k][1]);
    mark.set_visible(true);
  }
}
void SlingTrickShot_hideOldTrace(pc::FrameOf<SlingTrickShot>& f, NN<SlingTrickShot> self) { hideMarks(self, f); }

}  // namespace game::impl
