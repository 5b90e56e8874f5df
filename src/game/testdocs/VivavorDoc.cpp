// The Vivavor world's test document, traced as the test reads it. The
// physics is read (and bodies placed) in C++ through the core's worlds;
// frames run by dispatching "enterFrame" to the world while it runs.
#include "bodies/PhysxVivavor.bodies.h"
#include "bodies/GameView.bodies.h"
#include "bodies/ProgressBar.bodies.h"
#include "bodies/VivavorDoc.bodies.h"

#include <cmath>

#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/utils/Timer.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/physics/game_physics.h"
#include "game/utils/physics/ExplosionPffVivavor.h"
#include "game/utils/physics/ExplosionTargetVivavor.h"
#include "game/utils/physics/PhysxVivavor.h"
#include "game/utils/physics/SlingVivavor.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/VivavorDoc.h"
#include "gamedocs/tq/gamedocs/VivavorFrameBenchDoc.h"
#include "gamedocs/tq/gamedocs/VivavorFrameBenchSetupDoc.h"
#include "player/script/player_script_core.h"

namespace gamedocs::impl {

using api::glint_display::Sprite;
using game::utils_physics::PhysxVivavor;
using game::utils_physics::SlingVivavor;
namespace gp = game::physics;

namespace {

gp::PhysicsWorld& vivavorWorld(pc::Frame& f, NN<PhysxVivavor> world) {
  return *gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).world(game::impl::mWorldId(world));
}

void frames(pc::Frame& f, NN<PhysxVivavor> world, int n) {
  for (int i = 0; i < n; ++i) f.call(world, "dispatchEvent"_n, pc::Value(f.construct<api::glint_events::Event>("enterFrame"_s)));
}

// "<bodies> <object ids in body order>".
pc::Value bodies(pc::Frame& f, NN<PhysxVivavor> world) {
  gp::PhysicsWorld& w = vivavorWorld(f, world);
  NN<builtin::Array> ids = f.construct<builtin::Array>();
  f.call(ids, "push"_n, int32_t(w.bodyCount()));
  w.forEachBody([&](gp::BodyRef, const tq::game::physics::BodyRecord& r, const b2Body&) { f.call(ids, "push"_n, r.objectID); });
  return f.call(ids, "join"_n, " "_s);
}

double round3(double v) { return std::round(v * 1000) / 1000; }

// A planet body as the world makes them (a sensor circle whose record
// keeps its reach), listed in the world's planets; no drawing.
void placePlanet(pc::Frame& f, NN<PhysxVivavor> world, double x, double y, double r, double atm) {
  gp::PhysicsWorld& w = vivavorWorld(f, world);
  tq::game::physics::BodyRecord record;
  record.objectID = 6;
  record.number = (r + atm) / 30;
  b2BodyDef def;
  def.position.Set(float(x / 30), float(y / 30));
  const gp::BodyRef ref = w.createBody(def, record);
  tq::game::physics::Material sensor;
  sensor.sensor = true;
  w.addCircle(ref, r / 30, sensor);
  f.call(pc::Value(world.mPlanets()), "push"_n, gp::packRef(ref));
}

// The bird at rest at (x, y) pixels.
gp::BodyRef placeBird(pc::Frame& f, NN<PhysxVivavor> world, double x, double y) {
  f.deref(world.mSlingVivavor()).createBird(x / 30, y / 30, 0.0, 0.0);
  return gp::bodyRefOf(world.mBird());
}

void removeBird(pc::Frame& f, NN<PhysxVivavor> world) {
  world.set_mFadeOutCurrentBird(false);
  world.set_mRemoveBird(true);
  frames(f, world, 1);
}

// The force the planets put on a bird at rest at (x, y) over one frame,
// read from its velocity a frame later (F = m v / h), then the bird goes.
void tracePull(pc::Frame& f, NN<PhysxVivavor> world, pc::StrLit what, double x, double y, bool fading) {
  gp::PhysicsWorld& w = vivavorWorld(f, world);
  const gp::BodyRef bird = placeBird(f, world, x, y);
  world.set_mFadeOutCurrentBird(fading);
  world.set_mFadeOutCounter(0);
  frames(f, world, 2);
  const b2Body* b = w.body(bird);
  const double k = double(b->GetMass()) / world.mTimeStep();
  imports::trace(f, what, round3(double(b->GetLinearVelocity().x) * k), round3(double(b->GetLinearVelocity().y) * k));
  removeBird(f, world);
}

// The pull a planet at (px, py) of radius r (pixels) puts on a bird at
// (x, y) by the rule: towards the centre, components summing to R / d.
void traceRule(pc::Frame& f, pc::StrLit what, double px, double py, double r, double x, double y) {
  const double dx = (px - x) / 30, dy = (py - y) / 30, d = std::sqrt(dx * dx + dy * dy), R = r / 30;
  const double k = R / ((std::abs(dx) + std::abs(dy)) * d);
  imports::trace(f, what, round3(dx * k), round3(dy * k));
}

int32_t effects(pc::Frame& f, NN<PhysxVivavor> world, bool poof) {
  int32_t n = 0;
  for (int32_t i = 0; i < world.numChildren(); ++i) {
    pc::Value child = f.call(world, "getChildAt"_n, i);
    if (poof ? f.is<game::utils_physics::ExplosionPffVivavor>(child)
             : f.is<game::utils_physics::ExplosionTargetVivavor>(child))
      ++n;
  }
  return n;
}

}  // namespace

void VivavorDoc_ctor(pc::FrameOf<tq_gamedocs::VivavorDoc>& f, NN<tq_gamedocs::VivavorDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  app.set_mSoundManager(f.construct<game::SoundManager>());
  NN<game::views::GameView> view = f.deref(app.mGameView());
  NN<PhysxVivavor> world = f.construct<PhysxVivavor>(game::Main(app), game::views::GameView(view));
  f.call(self, "addChild"_n, pc::Value(world));
  NN<SlingVivavor> sling = f.deref(world.mSlingVivavor());
  sling.setupSling();
  gp::PhysicsWorld& w = vivavorWorld(f, world);
  imports::trace(f, "built"_s, bodies(f, world), world.mSlingRightBorder(), world.mSlingTopBorder());

  // The very first level: its planet, and the target beyond it on the
  // line from the slingshot, 182.2 from the planet's centre.
  world.createFirstLevel();
  {
    const gp::BodyRef target = gp::bodyRefOf(world.mTarget());
    const b2Body* t = w.body(target);
    const b2Body* p = w.body(gp::bodyRefOf(f.toNumber(f.getIndex(pc::Value(world.mPlanets()), 0u))));
    const double dx = double(t->GetPosition().x - p->GetPosition().x) * 30,
                 dy = double(t->GetPosition().y - p->GetPosition().y) * 30;
    imports::trace(f, "first"_s, bodies(f, world), round3(double(p->GetPosition().x) * 30),
                   round3(double(p->GetPosition().y) * 30), round3(double(p->GetFixtureList()->GetShape()->m_radius) * 30),
                   round3(w.record(gp::bodyRefOf(f.toNumber(f.getIndex(pc::Value(world.mPlanets()), 0u))))->number * 30),
                   round3(std::sqrt(dx * dx + dy * dy)), round3(double(t->GetAngle()) * world.mRadToDeg()),
                   world.mLevelCreated(), f.toBoolean(f.call(world, "hasEventListener"_n, "enterFrame"_s)));
  }

  // The pull: at the atmosphere's edge and just beyond, from two planets
  // at once, none while fading.
  world.destroyCurrentLevel();
  world.startPhysics();
  placePlanet(f, world, 500, 400, 90, 130);
  placePlanet(f, world, 800, 400, 60, 100);
  const double edge = 500 - 220;
  tracePull(f, world, "pull edge"_s, edge + 0.003, 400, false);
  traceRule(f, "rule edge"_s, 500, 400, 90, edge + 0.003, 400);
  tracePull(f, world, "pull beyond"_s, edge - 0.003, 400, false);
  tracePull(f, world, "pull both"_s, 690, 420, false);
  {
    // Both planets' rules added up.
    const double x = 690, y = 420;
    double sx = 0, sy = 0;
    static constexpr double kPlanets[2][3] = {{500, 400, 90}, {800, 400, 60}};
    for (const auto& p : kPlanets) {
      const double dx = (p[0] - x) / 30, dy = (p[1] - y) / 30, d = std::sqrt(dx * dx + dy * dy);
      const double k = p[2] / 30 / ((std::abs(dx) + std::abs(dy)) * d);
      sx += dx * k;
      sy += dy * k;
    }
    imports::trace(f, "rule both"_s, round3(sx), round3(sy));
  }
  tracePull(f, world, "pull fading"_s, 690, 420, true);
  world.pausePhysics();

  // The layouts by progress, seeded, 1,000 levels each: planets per level
  // (least and most), recreation, in B the largest planet (radius up to
  // about 129.2 in the right half) with the whole planet right of the
  // middle; every target planet on the screen, its target in reach.
  NN<game::ProgressBar> bar = f.deref(view.mProgressBar());
  struct Layout {
    pc::StrLit what;
    int32_t tasks, progress;
  };
  const Layout layouts[] = {{"A"_s, 10, 0},  {"A"_s, 10, 1},  {"B"_s, 10, 2},  {"C"_s, 10, 3},  {"D"_s, 10, 4},
                            {"E"_s, 10, 5},  {"F"_s, 10, 6},  {"G"_s, 10, 7},  {"G"_s, 10, 9},  {"B"_s, 15, 0},
                            {"B"_s, 15, 1},  {"C"_s, 15, 2},  {"D"_s, 15, 3},  {"E"_s, 15, 5},  {"F"_s, 15, 7},
                            {"G"_s, 15, 8}};
  for (const Layout& l : layouts) {
    bar.initialize(l.tasks);
    for (int32_t i = 0; i < l.progress; ++i) bar.questionAnswered();
    int32_t least = 99, most = 0;
    double largest = 0, leftmost = 1e9;
    bool recreation = false, onScreen = true, targetInReach = true;
    for (int level = 0; level < 1000; ++level) {
      world.destroyCurrentLevel();
      world.createLevel();
      recreation = world.mEnableLevelRecreation();
      pc::Value planets = pc::Value(world.mPlanets());
      const int32_t n = f.toInt32(f.get(planets, "length"_n));
      least = std::min(least, n);
      most = std::max(most, n);
      const gp::BodyRef first = gp::bodyRefOf(f.toNumber(f.getIndex(planets, 0u)));
      largest = std::max(largest, double(w.body(first)->GetFixtureList()->GetShape()->m_radius) * 30);
      const b2Vec2 c = w.body(first)->GetPosition();
      const double reach = w.record(first)->number * 30, r = double(w.body(first)->GetFixtureList()->GetShape()->m_radius) * 30;
      leftmost = std::min(leftmost, double(c.x) * 30 - reach);
      // The target planet with its atmosphere on the screen, the target
      // between the bird's clearance above the surface and half a target
      // inside the atmosphere's edge (a float's rounding allowed).
      onScreen = onScreen && c.x * 30 - reach > -1e-3 && c.x * 30 + reach < 1280 + 1e-3 && c.y * 30 - reach > -1e-3 &&
                 c.y * 30 + reach < 800 + 1e-3;
      const b2Vec2 t = w.body(gp::bodyRefOf(world.mTarget()))->GetPosition();
      const double dT = double((t - c).Length()) * 30;
      targetInReach = targetInReach && dT > r + 18 + 4 + 27 - 1e-3 && dT < reach - 27 + 1e-3;
    }
    world.pausePhysics();
    imports::trace(f, "layout"_s, l.what, l.tasks, l.progress, least, most, recreation, std::floor(largest),
                   std::floor(leftmost + 1e-3), onScreen, targetInReach);  // a float body place may fall short of 780
  }

  // A level with a bird in flight taken down: the four borders stay, and
  // the bird and target fields read no body.
  world.destroyCurrentLevel();
  world.createLevel();
  placeBird(f, world, 400, 300);
  world.destroyCurrentLevel();
  imports::trace(f, "destroyed"_s, bodies(f, world), w.alive(gp::bodyRefOf(world.mBird())),
                 w.alive(gp::bodyRefOf(world.mTarget())), world.mLevelCreated());
  world.pausePhysics();

  // A bird at the target's edge over its planet: both contacts begin in
  // one step, the target wins and the planet's poof never starts.
  world.createFirstLevel();
  world.startPhysics();
  {
    const b2Body* t = w.body(gp::bodyRefOf(world.mTarget()));
    const double tx = double(t->GetPosition().x) * 30, ty = double(t->GetPosition().y) * 30;
    placePlanet(f, world, tx - 40, ty, 20, 20);
    placeBird(f, world, tx - 22, ty);
    frames(f, world, 1);
    imports::trace(f, "one step"_s, effects(f, world, false), effects(f, world, true), world.mRemoveBird(),
                   world.mRemoveTarget(), world.mFadeOutCurrentBird());
  }
  world.stopPhysics();

  // A bird fading at the bottom border, moved onto the target: the touch is
  // ignored (no explosion, the target stays), the fade goes on.
  world.createFirstLevel();
  world.startPhysics();
  {
    const int32_t before = effects(f, world, false);  // the last test's explosion still runs
    const gp::BodyRef bird = placeBird(f, world, 400, 805);
    frames(f, world, 1);
    const b2Body* t = w.body(gp::bodyRefOf(world.mTarget()));
    w.setTransform(bird, double(t->GetPosition().x), double(t->GetPosition().y), 0);
    frames(f, world, 3);
    imports::trace(f, "fading"_s, world.mFadeOutCurrentBird(), world.mFadeOutCounter(), effects(f, world, false) - before,
                   world.mRemoveTarget(), w.alive(gp::bodyRefOf(world.mTarget())));
  }
  world.stopPhysics();

  // A target hit and a planet hit; 100 ms later the game is stopped and a
  // new one started: the effects run out, their end calls dropped.
  world.createFirstLevel();
  bar.initialize(3);
  world.startPhysics();
  sling.reloadBird();
  {
    const b2Body* t = w.body(gp::bodyRefOf(world.mTarget()));
    placeBird(f, world, double(t->GetPosition().x) * 30, double(t->GetPosition().y) * 30);
    frames(f, world, 2);  // the hit, then the bird's and the target's removal
    placeBird(f, world, 840, 400);
    frames(f, world, 1);
    // The one-step test's explosion runs too.
    imports::trace(f, "hits"_s, effects(f, world, false), effects(f, world, true), world.mNumberOfMissesSinceLevelCreated(),
                   game::impl::mProgress(bar));
  }
  auto act = f.newActivation<VivavorDoc_ctor_Act>();
  act.set_world(world);
  act.set_ticks(0);
  NN<api::glint_utils::Timer> timer = f.construct<api::glint_utils::Timer>(50.0, int32_t(0));
  f.call(timer, "addEventListener"_n, "timer"_s, f.newClosure(kFn_VivavorDoc_ctor_ticked, act));
  self.set_timer(timer);
  timer.start();
}

void VivavorDoc_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  auto act = f.closureScope<VivavorDoc_ctor_Act>();
  act.set_ticks(act.ticks() + 1);
  NN<PhysxVivavor> world = f.deref(f.coerce<PhysxVivavor>(pc::Value(act.world())));
  NN<game::views::GameView> view = f.deref(world.mGameView());
  if (act.ticks() == 2) {  // 100 ms after the hits
    world.stopPhysics();
    world.createFirstLevel();
    imports::trace(f, "restarted"_s, effects(f, world, false), effects(f, world, true));
  }
  if (act.ticks() < 12) return;
  f.call(f.get(event, "target"_n), "stop"_n);
  imports::trace(f, "done"_s, effects(f, world, false), effects(f, world, true), world.mNumberOfMissesSinceLevelCreated(),
                 game::impl::mProgress(f.deref(view.mProgressBar())), world.mLevelCreated(),
                 f.toBoolean(f.call(world, "hasEventListener"_n, "enterFrame"_s)));
}

namespace {

// The bench scene: five planets (x, y, radius, atmosphere) the bird's path
// crosses, the same in bench/physics_frame_peer.cpp.
constexpr double kBenchPlanets[5][4] = {
    {420, 420, 60, 90}, {700, 250, 50, 80}, {720, 560, 70, 100}, {1000, 380, 80, 120}, {1150, 650, 50, 80}};
constexpr int32_t kVivavorBenchRounds = 150, kVivavorBenchFrames = 120;

void benchVivavor(pc::Frame& f, NN<game::Main> self, bool run) {
  NN<game::views::GameView> view = f.deref(self.mGameView());
  NN<PhysxVivavor> world = f.deref(game::impl::mPhysxVivavor(view));
  world.createFirstLevel();
  world.destroyCurrentLevel();
  for (const auto& p : kBenchPlanets) placePlanet(f, world, p[0], p[1], p[2], p[3]);
  world.startPhysics();
  NN<SlingVivavor> sling = f.deref(world.mSlingVivavor());
  int32_t frames = 0;
  for (int32_t round : f.loop(run ? kVivavorBenchRounds : 1)) {
    (void)round;
    // The last round's bird goes; a new one is launched from the slingshot.
    gp::PhysicsWorld& w = vivavorWorld(f, world);
    if (w.alive(gp::bodyRefOf(world.mBird()))) removeBird(f, world);
    world.set_mFadeOutCurrentBird(false);
    world.set_mRemoveBird(false);
    // Its flight stays clear of the planets' cores for the round, in a
    // planet's reach for most of it.
    sling.createBird(200.0 / 30, 600.0 / 30, 11.0, -4.0);
    if (!run) break;
    for (int32_t i : f.loop(kVivavorBenchFrames)) {
      (void)i;
      frames += 1;
      uint64_t a[2] = {pc::toBits(world), pc::toBits(pc::Value::null())};
      pc::callDispatch(world.p, pc::cellValue(game::utils_physics::link::utils_physics_PhysxVivavor
                                                  [game::utils_physics::link::utils_physics_PhysxVivavor_at::L_updateWorld]),
                       1, a);
    }
  }
  imports::trace(f, "bench"_s, frames, int32_t(vivavorWorld(f, world).bodyCount()));
}

}  // namespace

void VivavorFrameBenchDoc_ctor(pc::FrameOf<tq_gamedocs::VivavorFrameBenchDoc>& f,
                               NN<tq_gamedocs::VivavorFrameBenchDoc> self) {
  f.superConstruct<game::Main>(self);
  benchVivavor(f, self, true);
}

void VivavorFrameBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::VivavorFrameBenchSetupDoc>& f,
                                    NN<tq_gamedocs::VivavorFrameBenchSetupDoc> self) {
  f.superConstruct<game::Main>(self);
  benchVivavor(f, self, false);
}

}  // namespace gamedocs::impl
