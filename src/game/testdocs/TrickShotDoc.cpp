// The Varer Arad world's test document, traced as the test reads it. The
// physics is read (and bodies placed) in C++ through the core's worlds;
// the world's private operations are called through its bodies; frames run
// by dispatching "enterFrame" to the world while it runs.
#include "bodies/PhysxTrickShot.bodies.h"
#include "bodies/GameView.bodies.h"
#include "bodies/ProgressBar.bodies.h"
#include "bodies/SlingTrickShot.bodies.h"
#include "bodies/TrickShotDoc.bodies.h"

#include <cmath>
#include <vector>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/utils/Timer.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/physics/game_physics.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/ExplosionTargetTrickShot.h"
#include "game/utils/physics/PhysxTrickShot.h"
#include "game/utils/physics/SlingTrickShot.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/TrickShotDoc.h"
#include "gamedocs/tq/gamedocs/TrickShotFrameBenchDoc.h"
#include "gamedocs/tq/gamedocs/TrickShotFrameBenchSetupDoc.h"
#include "player/script/player_script_core.h"

namespace gamedocs::impl {

using api::glint_display::Sprite;
using game::utils_physics::PhysxTrickShot;
using game::utils_physics::SlingTrickShot;
namespace gp = game::physics;

namespace {

// The world's own frame, for calling its private operations.
pc::FrameOf<PhysxTrickShot>& as(pc::Frame& f) { return static_cast<pc::FrameOf<PhysxTrickShot>&>(f); }

gp::PhysicsWorld& trickWorld(pc::Frame& f, NN<PhysxTrickShot> world) {
  return *gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).world(game::impl::mWorldId(world));
}

void frames(pc::Frame& f, NN<PhysxTrickShot> world, int n) {
  for (int i = 0; i < n; ++i)
    f.call(world, "dispatchEvent"_n, pc::Value(f.construct<api::glint_events::Event>("enterFrame"_s)));
}

double roundThousandths(double v) { return std::round(v * 1000) / 1000; }

// "<bodies> <object ids in body order>".
pc::Value bodies(pc::Frame& f, NN<PhysxTrickShot> world) {
  gp::PhysicsWorld& w = trickWorld(f, world);
  NN<builtin::Array> ids = f.construct<builtin::Array>();
  f.call(ids, "push"_n, int32_t(w.bodyCount()));
  w.forEachBody([&](gp::BodyRef, const tq::game::physics::BodyRecord& r, const b2Body&) { f.call(ids, "push"_n, r.objectID); });
  return f.call(ids, "join"_n, " "_s);
}

using BodyField = double (*)(NN<PhysxTrickShot>);
constexpr BodyField kBodies[12] = {game::impl::mBar01Body, game::impl::mBar02Body, game::impl::mBar03Body,
                                   game::impl::mBar04Body, game::impl::mBar05Body, game::impl::mBar06Body,
                                   game::impl::mBar07Body, game::impl::mBar08Body, game::impl::mBar09Body,
                                   game::impl::mBar10Body, game::impl::mBar11Body, game::impl::mBar12Body};
using PictureField = game::utils::BitmapSprite (*)(NN<PhysxTrickShot>);
constexpr PictureField kPictures[12] = {game::impl::mBar01, game::impl::mBar02, game::impl::mBar03, game::impl::mBar04,
                                        game::impl::mBar05, game::impl::mBar06, game::impl::mBar07, game::impl::mBar08,
                                        game::impl::mBar09, game::impl::mBar10, game::impl::mBar11, game::impl::mBar12};
constexpr PictureField kShadows[12] = {game::impl::mBar01Back, game::impl::mBar02Back, game::impl::mBar03Back,
                                       game::impl::mBar04Back, game::impl::mBar05Back, game::impl::mBar06Back,
                                       game::impl::mBar07Back, game::impl::mBar08Back, game::impl::mBar09Back,
                                       game::impl::mBar10Back, game::impl::mBar11Back, game::impl::mBar12Back};

struct Box {
  double x1, y1, x2, y2;
};
// The placing rule's collision: a corner of either strictly inside the other.
bool cornered(const Box& c, const Box& b) {
  auto in = [](double v, double lo, double hi) { return lo < v && v < hi; };
  return ((in(c.x1, b.x1, b.x2) || in(c.x2, b.x1, b.x2)) && (in(c.y1, b.y1, b.y2) || in(c.y2, b.y1, b.y2))) ||
         ((in(b.x1, c.x1, c.x2) || in(b.x2, c.x1, c.x2)) && (in(b.y1, c.y1, c.y2) || in(b.y2, c.y1, c.y2)));
}

// Checks the standing level against the placing rules; returns its bars.
int32_t checkLevel(pc::Frame& f, NN<PhysxTrickShot> world, double blockerWidth, bool& ok) {
  gp::PhysicsWorld& w = trickWorld(f, world);
  const b2Body* t = w.body(gp::bodyRefOf(world.mTarget()));
  if (!t) {
    ok = false;
    return 0;
  }
  const double tx = double(t->GetPosition().x) * 30, ty = double(t->GetPosition().y) * 30;
  const double e = 1e-3;  // a float body place
  ok = ok && tx >= 392 - e && tx <= 888 + e && ty >= 197 - e && ty <= 383 + e;
  std::vector<Box> taken = {{0, 0, 133, 110}, {1167, 0, 1280, 113}, {495, 495, 785, 785},
                            {tx - 52, ty - 52, tx + 52, ty + 52},
                            {640 - blockerWidth / 2 - 5, 465, 640 + blockerWidth / 2 + 5, 495}};
  int32_t bars = 0;
  for (int i = 0; i < 12; ++i) {
    const b2Body* b = w.body(gp::bodyRefOf(kBodies[i](world)));
    if (!b) break;
    ++bars;
    const double x = double(b->GetPosition().x) * 30, y = double(b->GetPosition().y) * 30;
    if (i == 0) ok = ok && x >= 1010 - e && x <= 1195 + e && y >= 575 - e && y <= 715 + e;
    else if (i == 1) ok = ok && x >= 85 - e && x <= 270 + e && y >= 575 - e && y <= 715 + e;
    else {
      ok = ok && x >= 85 - e && x <= 1195 + e && y >= 85 - e && y <= 715 + e;
      // The square it sweeps, with the place the world computed in double
      // (its float body may sit a little off).
      const Box square = {x - 75 + e, y - 75 + e, x + 75 - e, y + 75 - e};
      for (const Box& b2 : taken) ok = ok && !cornered(square, b2);
    }
    const double deg = double(b->GetAngle()) * 57.29577951308232;
    ok = ok && deg >= -e && deg < 180 + e;
    taken.push_back({x - 80, y - 80, x + 80, y + 80});
  }
  for (int i = bars; i < 12; ++i) ok = ok && std::isnan(kBodies[i](world));
  return bars;
}

// A touch at (x, y) of the world's frame, dispatched on the world (whose
// listener hands it to the world's bar handlers).
void touch(pc::Frame& f, NN<PhysxTrickShot> world, pc::StrLit type, double x, double y) {
  f.call(world, "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::MouseEvent"_n), f.str(type), false, false, x, y));
}

double barDegrees(pc::Frame& f, NN<PhysxTrickShot> world, int slot) {
  return double(trickWorld(f, world).body(gp::bodyRefOf(kBodies[slot](world)))->GetAngle()) * 57.29577951308232;
}

// Slot 1's bar turned from `from` to `to` degrees by a touch on the
// circle around its centre and one move along it, then let go.
void turnBar(pc::Frame& f, NN<PhysxTrickShot> world, double from, double to) {
  gp::PhysicsWorld& w = trickWorld(f, world);
  const gp::BodyRef ref = gp::bodyRefOf(kBodies[0](world));
  const b2Body* b = w.body(ref);
  w.setTransform(ref, double(b->GetPosition().x), double(b->GetPosition().y), from / 57.29577951308232);
  const double cx = double(b->GetPosition().x) * 30, cy = double(b->GetPosition().y) * 30;
  const double a0 = -(to - from) / 2 / 57.29577951308232, a1 = (to - from) / 2 / 57.29577951308232;
  touch(f, world, "mouseDown"_s, cx + 60 * std::cos(a0), cy + 60 * std::sin(a0));
  touch(f, world, "mouseMove"_s, cx + 60 * std::cos(a1), cy + 60 * std::sin(a1));
  touch(f, world, "mouseUp"_s, 0, 0);
}

int32_t effects(pc::Frame& f, NN<PhysxTrickShot> world) {
  int32_t n = 0;
  for (int32_t i = 0; i < world.numChildren(); ++i)
    n += f.is<game::utils_physics::ExplosionTargetTrickShot>(f.call(world, "getChildAt"_n, i));
  return n;
}

gp::BodyRef placeBird(pc::Frame& f, NN<PhysxTrickShot> world, double x, double y, double vx, double vy) {
  f.deref(world.mSlingTrickShot()).createBird(x / 30, y / 30, vx, vy);
  return gp::bodyRefOf(world.mBird());
}

// The difficulty table: the most bars over 200 seeded levels of each
// progress and task count (two corner bars and 3..10 random ones).
void traceDifficulties(pc::Frame& f, NN<PhysxTrickShot> world) {
  NN<game::ProgressBar> progress = f.deref(f.deref(world.mGameView()).mProgressBar());
  struct Row {
    int32_t p, n;
  };
  const Row rows[] = {{0, 10}, {2, 14}, {3, 14}, {5, 14}, {11, 14}, {13, 14}, {2, 15}, {4, 20},
                      {10, 20}, {0, 21}, {1, 21}, {2, 21}, {6, 21}, {8, 21}};
  NN<builtin::Array> out = f.construct<builtin::Array>();
  for (const Row& r : rows) {
    progress.initialize(r.n);
    for (int32_t i = 0; i < r.p; ++i) progress.questionAnswered();
    int32_t most = 0;
    for (int level = 0; level < 200; ++level) {
      world.destroyCurrentLevel();
      world.createLevel();
      most = std::max(most, game::impl::mNumActiveBars(world));
    }
    world.pausePhysics();
    f.call(out, "push"_n, r.p, r.n, most);
  }
  imports::trace(f, "difficulty"_s, f.call(out, "join"_n, " "_s));
}

// A seeded sweep of 1,000 base levels of difficulty d (the bench-sized
// 10,000 would pass a script entry's time limit in the sanitizer build):
// each within the placing rules, the fewest and most bars.
void traceSweep(pc::Frame& f, NN<PhysxTrickShot> world, int32_t d) {
  int32_t fewest = 99, most = 0;
  bool ok = true;
  for (int level = 0; level < 1000; ++level) {
    world.destroyCurrentLevel();
    game::impl::PhysxTrickShot_createBaseLevel(as(f), world, d);
    const int32_t bars = checkLevel(f, world, 580, ok);
    ok = ok && bars == game::impl::mNumActiveBars(world);
    fewest = std::min(fewest, bars);
    most = std::max(most, bars);
  }
  imports::trace(f, "sweep"_s, d, fewest, most, ok);
}

}  // namespace

void TrickShotDoc_ctor(pc::FrameOf<tq_gamedocs::TrickShotDoc>& f, NN<tq_gamedocs::TrickShotDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  app.set_mSoundManager(f.construct<game::SoundManager>());
  NN<game::views::GameView> view = f.deref(app.mGameView());
  NN<game::GameEngine> engine = f.deref(app.mGameEngine());
  f.classOf<game::AppSettings>().enableTrickShot();  // the game screen's hint rules of this mode
  NN<PhysxTrickShot> world = f.construct<PhysxTrickShot>(game::Main(app), game::views::GameView(view));
  f.call(self, "addChild"_n, pc::Value(world));
  NN<SlingTrickShot> sling = f.deref(world.mSlingTrickShot());
  sling.setupSling();
  gp::PhysicsWorld& w = trickWorld(f, world);
  auto act = f.newActivation<TrickShotDoc_ctor_Act>();
  act.set_world(world);
  act.set_ticks(0);
  pc::Value touched = pc::Value(f.newClosure(kFn_TrickShotDoc_ctor_touched, act));
  for (pc::StrLit type : {"mouseDown"_s, "mouseMove"_s, "mouseUp"_s}) f.call(world, "addEventListener"_n, f.str(type), touched);
  imports::trace(f, "built"_s, bodies(f, world), game::impl::mSlingLeftBorderX(world),
                 game::impl::mSlingRightBorderX(world), game::impl::mSlingTopBorderY(world), world.mTimeStep() * 90,
                 roundThousandths(double(w.gravity().y)));

  // The very first level: target at (800, 300) in its cup, the bar at
  // (100, 600) turned to -45 with its shadow at 55, the narrow blocker.
  world.createFirstLevel();
  {
    const b2Body* bar = w.body(gp::bodyRefOf(game::impl::mBar01Body(world)));
    NN<game::utils::BitmapSprite> shadow = f.deref(game::impl::mBar01Back(world));
    imports::trace(f, "first"_s, bodies(f, world), roundThousandths(double(bar->GetPosition().x) * 30),
                   roundThousandths(double(bar->GetPosition().y) * 30), roundThousandths(barDegrees(f, world, 0)),
                   roundThousandths(shadow.rotation()), w.record(gp::bodyRefOf(game::impl::mBar01Body(world)))->number,
                   game::impl::mNumActiveBars(world), world.mLevelCreated(),
                   f.toBoolean(f.call(world, "hasEventListener"_n, "enterFrame"_s)));
  }

  // The free-space test against one box at (100, 100) 100 x 100 (the
  // exclusion zones stay: every candidate lies clear of them).
  {
    game::impl::set_mLevelBoxes(world, f.construct<builtin::Array>());
    NN<builtin::Array> box = f.construct<builtin::Array>();
    for (double v : {300.0, 300.0, 100.0, 100.0}) f.call(box, "push"_n, v);
    f.call(pc::Value(game::impl::mLevelBoxes(world)), "push"_n, pc::Value(box));
    struct Case {
      pc::StrLit what;
      double sx, sy, ex, ey;
    };
    const Case cases[] = {
        {"edge touch"_s, 400, 300, 450, 400},   {"corner touch"_s, 400, 400, 450, 450},
        {"plus sign"_s, 320, 250, 380, 450},    {"corner inside"_s, 380, 380, 450, 450},
        {"box inside"_s, 250, 250, 450, 450},   {"apart"_s, 600, 300, 700, 400},
        {"same box"_s, 300, 300, 400, 400},     {"zone corner"_s, 100, 80, 200, 180},
    };
    NN<builtin::Array> out = f.construct<builtin::Array>();
    for (const Case& c : cases)
      f.call(out, "push"_n, f.str(c.what), game::impl::PhysxTrickShot_freeFromCollision(as(f), world, c.sx, c.sy, c.ex, c.ey));
    imports::trace(f, "free"_s, f.call(out, "join"_n, " "_s));
  }

  // A bar of angle 0 gets a random one; -45 over an old angle of 55 shows
  // its shadow at 55.
  world.destroyCurrentLevel();
  game::impl::PhysxTrickShot_addBar(as(f), world, 400, 400, 0, 0);
  game::impl::PhysxTrickShot_addBar(as(f), world, 700, 400, -45, 55);
  imports::trace(f, "angles"_s, barDegrees(f, world, 0) != 0,
                 std::abs(barDegrees(f, world, 0) - f.deref(kShadows[0](world)).rotation()) < 1e-3,
                 roundThousandths(barDegrees(f, world, 1)), roundThousandths(f.deref(kShadows[1](world)).rotation()));

  NN<game::ProgressBar> progress = f.deref(view.mProgressBar());

  // A standing level is only resumed: its misses, bars and boxes stay.
  world.destroyCurrentLevel();
  world.createLevel();
  world.set_mNumberOfMissesSinceLevelCreated(4);
  {
    const double bar1 = game::impl::mBar01Body(world);
    const uint32_t boxes = f.toUint32(f.get(pc::Value(game::impl::mLevelBoxes(world)), "length"_n));
    world.createLevel();
    imports::trace(f, "resumed"_s, world.mNumberOfMissesSinceLevelCreated(), game::impl::mBar01Body(world) == bar1,
                   f.toUint32(f.get(pc::Value(game::impl::mLevelBoxes(world)), "length"_n)) == boxes);
  }

  // A full circle of the finger around the bar's centre from a touch at
  // its end turns it by 360 degrees, unwrapped; a turn under way when the
  // level goes ends with its stage listeners.
  world.pausePhysics();
  world.destroyCurrentLevel();
  world.createFirstLevel();
  {
    const b2Body* b = w.body(gp::bodyRefOf(kBodies[0](world)));
    const double cx = double(b->GetPosition().x) * 30, cy = double(b->GetPosition().y) * 30;
    const double before = barDegrees(f, world, 0);
    touch(f, world, "mouseDown"_s, cx + 70, cy + 10);
    const double start = std::atan2(10.0, 70.0);
    for (int i = 1; i <= 10000; ++i) {
      const double a = start + 2 * M_PI * i / 10000;
      touch(f, world, "mouseMove"_s, cx + 50 * std::cos(a), cy + 50 * std::sin(a));
    }
    pc::Value stage = pc::Value(app.stage());
    const bool listening = !stage.isNull() && f.toBoolean(f.call(stage, "hasEventListener"_n, "mouseMove"_s));
    // The touch reaches the world through the display list's point
    // conversions, which keep twentieths of a pixel.
    imports::trace(f, "circled"_s, std::round((barDegrees(f, world, 0) - before) * 10) / 10, listening);
    world.destroyCurrentLevel();
    imports::trace(f, "destroyed in turn"_s, bodies(f, world), std::isnan(game::impl::mSelectedBody(world)),
                   !stage.isNull() && f.toBoolean(f.call(stage, "hasEventListener"_n, "mouseMove"_s)),
                   game::impl::mNumActiveBars(world), game::impl::mBar01Active(world),
                   f.toBoolean(f.call(world, "contains"_n, pc::Value(kPictures[0](world)))),
                   f.toBoolean(f.call(world, "contains"_n, pc::Value(kShadows[0](world)))));
  }

  // The guided level's snap: let go at 57 and 237 it snaps to 55 and the
  // hint goes beside the bird; at 60 and at 50 it does not (the hint
  // points at the bar). With the bird hidden a snap leaves the hint; once
  // a Varer Arad level is won nothing snaps.
  world.createFirstLevel();
  world.startPhysics();
  sling.reloadBird();
  {
    NN<api::glint_display::Bitmap> hint = f.deref(view.mImgHint());
    NN<game::utils::BitmapSprite> bird = f.deref(sling.mBirdInSling());
    NN<builtin::Array> out = f.construct<builtin::Array>();
    for (double to : {57.0, 237.0, 60.0, 50.0, -123.0, 415.0, 184.0}) {
      // Turned there, let go.
      const gp::BodyRef bar = gp::bodyRefOf(kBodies[0](world));
      w.setTransform(bar, double(w.body(bar)->GetPosition().x), double(w.body(bar)->GetPosition().y),
                     to / 57.29577951308232);
      game::impl::set_mSelectedBody(world, kBodies[0](world));
      touch(f, world, "mouseUp"_s, 0, 0);
      f.call(out, "push"_n, f.str("at"_s), to, roundThousandths(barDegrees(f, world, 0)), world.mHintAngleSet(),
             roundThousandths(hint.x() - bird.x()), roundThousandths(hint.y() - bird.y()));
    }
    imports::trace(f, "snap"_s, f.call(out, "join"_n, " "_s));
    // By touch: turned from 0 to 57 with one move, let go.
    turnBar(f, world, 0, 57);
    imports::trace(f, "snap by touch"_s, roundThousandths(barDegrees(f, world, 0)), roundThousandths(hint.x() - bird.x()),
                   roundThousandths(hint.y() - bird.y()));
    bird.set_visible(false);
    hint.set_x(1.0);
    hint.set_y(2.0);
    turnBar(f, world, 0, 58);
    imports::trace(f, "snap hidden"_s, roundThousandths(barDegrees(f, world, 0)), world.mHintAngleSet(), hint.x(), hint.y());
    bird.set_visible(true);
    engine.set_mFirstTrickShotCompleted(true);
    turnBar(f, world, 0, 57);
    imports::trace(f, "after first win"_s, roundThousandths(barDegrees(f, world, 0)), hint.x(), hint.y());
    // A release (its shadow update) leaves each shadow at its bar's angle
    // once the first level is won.
    world.updateBackBars();
    imports::trace(f, "shadow after release"_s, roundThousandths(f.deref(kShadows[0](world)).rotation()));
    engine.set_mFirstTrickShotCompleted(false);
  }
  world.stopPhysics();

  // Bounces keep the speed: a bird falling straight onto the blocker
  // leaves it as fast as it came (restitution 1, no friction).
  world.createFirstLevel();
  world.startPhysics();
  {
    const gp::BodyRef bird = placeBird(f, world, 640, 420, 0, 6);
    double before = 0, after = 0;
    for (int i = 0; i < 40; ++i) {
      const double vy = double(w.body(bird)->GetLinearVelocity().y);
      if (vy > 0) before = vy;
      frames(f, world, 1);
      if (!w.body(bird)) break;
      if (w.body(bird)->GetLinearVelocity().y < 0 && after == 0) after = -double(w.body(bird)->GetLinearVelocity().y);
    }
    imports::trace(f, "bounce"_s, after > 0 && std::abs(after - before) < 0.25);
    world.set_mRemoveBird(true);
    frames(f, world, 1);
  }

  // A bird at the target's edge overlapping a cup wall: both contacts begin
  // in one step, the target wins (one explosion, the trace line names the
  // bird's side).
  {
    const b2Body* t = w.body(gp::bodyRefOf(world.mTarget()));
    const double tx = double(t->GetPosition().x) * 30, ty = double(t->GetPosition().y) * 30;
    placeBird(f, world, tx - 30, ty, 0, 0);
    frames(f, world, 1);
    imports::trace(f, "one step"_s, effects(f, world), world.mRemoveBird(), world.mRemoveTarget(),
                   world.mFadeOutCurrentBird());
  }
  world.stopPhysics();

  // A bird fading at the bottom border, moved onto the target: ignored.
  world.createFirstLevel();
  world.startPhysics();
  {
    const int32_t before = effects(f, world);
    const gp::BodyRef bird = placeBird(f, world, 400, 805, 0, 0);
    frames(f, world, 1);
    const b2Body* t = w.body(gp::bodyRefOf(world.mTarget()));
    w.setTransform(bird, double(t->GetPosition().x), double(t->GetPosition().y), 0);
    frames(f, world, 3);
    imports::trace(f, "fading"_s, world.mFadeOutCurrentBird(), world.mFadeOutCounter(), effects(f, world) - before,
                   world.mRemoveTarget(), w.alive(gp::bodyRefOf(world.mTarget())));
  }
  world.stopPhysics();

  // A target hit; 100 ms later the game is stopped and a new one started:
  // the explosion runs out, its targetHit dropped.
  world.createFirstLevel();
  progress.initialize(3);
  world.startPhysics();
  sling.reloadBird();
  {
    const b2Body* t = w.body(gp::bodyRefOf(world.mTarget()));
    placeBird(f, world, double(t->GetPosition().x) * 30, double(t->GetPosition().y) * 30, 0, 0);
    frames(f, world, 2);
    imports::trace(f, "hit"_s, effects(f, world), game::impl::mProgress(progress));
  }
  NN<api::glint_utils::Timer> timer = f.construct<api::glint_utils::Timer>(50.0, int32_t(0));
  f.call(timer, "addEventListener"_n, "timer"_s, f.newClosure(kFn_TrickShotDoc_ctor_ticked, act));
  self.set_timer(timer);
  timer.start();
}

void TrickShotDoc_ctor_touched(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  NN<PhysxTrickShot> world = f.deref(f.coerce<PhysxTrickShot>(pc::Value(f.closureScope<TrickShotDoc_ctor_Act>().world())));
  pc::Value type = f.get(event, "type"_n);
  if (f.strictEquals(type, pc::Value::of(f.str("mouseDown"_s))))
    game::impl::PhysxTrickShot_barMouseDown(as(f), world, event, 1);
  else if (f.strictEquals(type, pc::Value::of(f.str("mouseMove"_s))))
    world.rotateBar(event);
  else
    world.stopBarRotation(event);
}

void TrickShotDoc_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  auto act = f.closureScope<TrickShotDoc_ctor_Act>();
  act.set_ticks(act.ticks() + 1);
  NN<PhysxTrickShot> world = f.deref(f.coerce<PhysxTrickShot>(pc::Value(act.world())));
  NN<game::views::GameView> view = f.deref(world.mGameView());
  if (act.ticks() == 2) {  // 100 ms after the hit
    world.stopPhysics();
    world.createFirstLevel();
    imports::trace(f, "restarted"_s, effects(f, world));
  }
  if (act.ticks() < 12) return;
  if (act.ticks() == 12) {
    imports::trace(f, "done"_s, effects(f, world), game::impl::mProgress(f.deref(view.mProgressBar())),
                   world.mLevelCreated(), trickWorld(f, world).alive(gp::bodyRefOf(world.mTarget())));
    world.stopPhysics();
    world.createFirstLevel();
    return;
  }
  // Then the generation's sweeps, one a tick (each its own script entry).
  if (act.ticks() == 13) {
    traceDifficulties(f, world);
    return;
  }
  traceSweep(f, world, act.ticks() - 13);
  if (act.ticks() == 20) {
    f.call(f.get(event, "target"_n), "stop"_n);
    imports::trace(f, "swept"_s);
  }
}

namespace {

// The bench scene: twelve bars (x, y, degrees) and the bird's launch, the
// same in bench/physics_frame_peer.cpp.
constexpr double kBenchBars[12][3] = {{200, 150, 0},   {480, 150, 30},  {760, 150, 60},  {1040, 150, 90},
                                      {200, 350, 30},  {480, 350, 60},  {760, 350, 90},  {1040, 350, 120},
                                      {200, 550, 60},  {480, 550, 90},  {760, 550, 120}, {1040, 550, 150}};
constexpr int32_t kTrickBenchRounds = 150, kTrickBenchFrames = 120;

void benchTrickShot(pc::Frame& f, NN<game::Main> self, bool run) {
  NN<game::views::GameView> view = f.deref(self.mGameView());
  NN<PhysxTrickShot> world = f.deref(game::impl::mPhysxTrickShot(view));
  world.createFirstLevel();
  world.destroyCurrentLevel();
  for (const auto& b : kBenchBars) game::impl::PhysxTrickShot_addBar(as(f), world, b[0], b[1], b[2], b[2]);
  world.startPhysics();
  NN<SlingTrickShot> sling = f.deref(world.mSlingTrickShot());
  int32_t counted = 0;
  for (int32_t round : f.loop(run ? kTrickBenchRounds : 1)) {
    (void)round;
    // The last round's bird goes; a new one is launched among the bars.
    if (trickWorld(f, world).alive(gp::bodyRefOf(world.mBird()))) {
      world.set_mFadeOutCurrentBird(false);
      world.set_mRemoveBird(true);
      frames(f, world, 1);
    }
    world.set_mFadeOutCurrentBird(false);
    world.set_mRemoveBird(false);
    sling.createBird(340.0 / 30, 720.0 / 30, 9.0, -22.0);
    if (!run) break;
    for (int32_t i : f.loop(kTrickBenchFrames)) {
      (void)i;
      counted += 1;
      uint64_t a[2] = {pc::toBits(world), pc::toBits(pc::Value::null())};
      pc::callDispatch(world.p, pc::cellValue(game::utils_physics::link::utils_physics_PhysxTrickShot
                                                  [game::utils_physics::link::utils_physics_PhysxTrickShot_at::L_updateWorld]),
                       1, a);
    }
  }
  imports::trace(f, "bench"_s, counted, int32_t(trickWorld(f, world).bodyCount()));
}

}  // namespace

void TrickShotFrameBenchDoc_ctor(pc::FrameOf<tq_gamedocs::TrickShotFrameBenchDoc>& f,
                                 NN<tq_gamedocs::TrickShotFrameBenchDoc> self) {
  f.superConstruct<game::Main>(self);
  benchTrickShot(f, self, true);
}

void TrickShotFrameBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::TrickShotFrameBenchSetupDoc>& f,
                                      NN<tq_gamedocs::TrickShotFrameBenchSetupDoc> self) {
  f.superConstruct<game::Main>(self);
  benchTrickShot(f, self, false);
}

}  // namespace gamedocs::impl
