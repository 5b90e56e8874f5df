// The Vora Ziza game's test document: a game driven by a scenario's keys
// and touches, with checks of the preview, restarts and late answers made
// before it starts. Private state is read through the classes' body
// headers, the physics through the core's world.
#include "bodies/AI.bodies.h"
#include "bodies/GameView.bodies.h"
#include "bodies/PlayDoc.bodies.h"
#include "bodies/Physx.bodies.h"
#include "bodies/Sling.bodies.h"

#include <algorithm>
#include <cmath>

#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/MouseEvent.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/views/SelectionView.h"
#include "game/SoundManager.h"
#include "game/physics/game_physics.h"
#include "game/utils/AI.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/PhysxCart.h"
#include "game/utils/physics/FlyingTarget.h"
#include "game/utils/physics/Sling.h"
#include "game/utils/physics/UI/YouLost.h"
#include "game/utils/physics/UI/YouWon.h"
#include "gamedocs/tq/gamedocs/PhysxFrameBenchDoc.h"
#include "gamedocs/tq/gamedocs/PhysxFrameBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/PlayDoc.h"
#include "gamedocs/tq/gamedocs/RulesDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/TracingGameView.h"
#include "player/script/player_script_core.h"

namespace gamedocs::impl {

using api::glint_display::Sprite;
using game::utils_physics::Physx;
using game::utils_physics::Sling;
using tq_gamedocs::TracingGameView;

namespace {

tq::game::physics::PhysicsWorld& playPhysics(pc::Frame& f, NN<Physx> physx) {
  return *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
              .world(game::impl::mWorldId(physx));
}

NN<Physx> worldOf(pc::Frame& f, NN<TracingGameView> view) { return f.deref(f.coerce<Physx>(pc::Value(view.world()))); }

// "birds <slots> <alive>".
pc::Value birdsLine(pc::Frame& f, NN<Physx> physx) {
  NN<Sling> sling = f.deref(physx.mSling());
  pc::Value birds = pc::Value(sling.mBirds());
  const uint32_t n = f.toUint32(f.get(birds, "length"_n));
  int32_t alive = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (playPhysics(f, physx).alive(game::physics::bodyRefOf(f.toNumber(f.getIndex(birds, i))))) ++alive;
  NN<game::utils::AI> ai = f.deref(physx.mAI());
  NN<builtin::Array> parts = f.construct<builtin::Array>();
  f.call(parts, "push"_n, "birds"_s, int32_t(n), alive, "destroyed"_s, game::impl::mCartsDestroyed(ai));
  return f.call(parts, "join"_n, " "_s);
}

}  // namespace

void PlayDoc_ctor(pc::FrameOf<tq_gamedocs::PlayDoc>& f, NN<tq_gamedocs::PlayDoc> self) {
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  // Left as the hand-over to a level leaves it: hidden, taking no clicks.
  if (game::views::SelectionView selection = app.mSelectionView(); selection.p) {
    f.deref(selection).disableInteractivity();
    f.deref(selection).set_visible(false);
  }
  NN<TracingGameView> view = f.construct<TracingGameView>(game::Main(app));
  app.set_mGameView(view);
  // The screen's own Vora Ziza world, its slingshot set up by the screen.
  NN<Physx> physx = f.deref(game::impl::mPhysx(view));
  view.set_world(physx);
  view.set_visible(true);
  f.call(app, "addChild"_n, pc::Value(view));
  NN<Sling> sling = f.deref(physx.mSling());
  tq::game::physics::PhysicsWorld& w = playPhysics(f, physx);

  // The preview: pulled to (90, 700), the nine dots against a bird launched
  // from there, after 20 + 10 k steps of 1/60 s.
  physx.startPhysics();
  sling.reloadBird();
  NN<game::utils::BitmapSprite> bird = f.deref(game::impl::mBirdInSling(sling));
  // A move event of no target lies at the stage's origin: the grab offset
  // carries the bird to (90, 700).
  game::impl::set_mDeltaX(sling, 90.0);
  game::impl::set_mDeltaY(sling, 700.0);
  NN<api::glint_events::MouseEvent> move =
      f.construct<api::glint_events::MouseEvent>(f.str("mouseMove"_s), true, false, 90.0, 700.0);
  sling.birdMove(move);
  imports::trace(f, "aimed"_s, bird.x(), bird.y(), f.get(move, "stageX"_n));
  double dots[9][2];
  using Getter = game::utils::BitmapSprite (*)(NN<Sling>);
  const Getter getters[] = {game::impl::mDot0, game::impl::mDot1, game::impl::mDot2, game::impl::mDot3, game::impl::mDot4,
                            game::impl::mDot5, game::impl::mDot6, game::impl::mDot7, game::impl::mDot8};
  for (int k = 0; k < 9; ++k) {
    NN<game::utils::BitmapSprite> dot = f.deref(getters[k](sling));
    dots[k][0] = dot.x();
    dots[k][1] = dot.y();
  }
  const double bx = bird.x(), by = bird.y(), vx = (bx - 160) * -0.19, vy = (by - 650) * -0.19;
  // The carts parked out of the way; the bird alone in the air.
  physx.stopPhysics();
  const uint32_t slot = sling.createBird(bx / 30, by / 30, vx, vy);
  const game::physics::BodyRef flying = game::physics::bodyRefOf(f.toNumber(f.getIndex(pc::Value(sling.mBirds()), slot)));
  double worst = 0;
  int step = 0;
  for (int k = 0; k < 9; ++k) {
    for (; step < 20 + 10 * k; ++step) w.step(1.0 / 60);
    const b2Vec2 p = w.body(flying)->GetPosition();
    worst = std::fmax(worst, std::hypot(p.x * 30 - dots[k][0], p.y * 30 - dots[k][1]));
  }
  imports::trace(f, "preview"_s, worst < 0.5, std::round(dots[0][0]), std::round(dots[0][1]), std::round(dots[8][0]),
                 std::round(dots[8][1]));
  sling.reset();

  // Restarts: the same bodies, slots flat, no stage listener left.
  const size_t bodies = w.bodyCount(), slots = w.bodySlots();
  for (uint32_t i : f.loop(1000)) {
    (void)i;
    physx.startPhysics();
    sling.reloadBird();
    physx.stopPhysics();
  }
  pc::Value stage = f.get(self, "stage"_n);
  imports::trace(f, "restarts"_s, w.bodyCount() == bodies, w.bodySlots() == slots,
                 f.call(stage, "hasEventListener"_n, "mouseMove"_s), f.call(stage, "hasEventListener"_n, "mouseUp"_s),
                 f.call(physx, "hasEventListener"_n, "enterFrame"_s));
  // An answer after the game ended arms no bird.
  sling.reloadBird();
  imports::trace(f, "late answer"_s, bird.visible(), f.call(bird, "hasEventListener"_n, "mouseDown"_s));

  // The game itself, level 0.
  view.set_mCurrentGameLevel(0u);
  physx.startPhysics();
  auto act = f.newActivation<PlayDoc_ctor_Act>();
  act.set_doc(self);
  act.set_last(f.str(""_s));
  f.call(stage, "addEventListener"_n, "keyDown"_s, f.newClosure(kFn_PlayDoc_ctor_pressed, act));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_PlayDoc_ctor_framed, act));
  act.set_view(view);
  imports::trace(f, "started"_s, w.bodyCount() == bodies);
}

void PlayDoc_ctor_pressed(pc::Frame& f, pc::Value, api::glint_events::KeyboardEvent event) {
  NN<TracingGameView> view = f.deref(f.closureScope<PlayDoc_ctor_Act>().view());
  f.deref(worldOf(f, view).mSling()).reloadBird();
  imports::trace(f, "bird granted"_s);
}

void PlayDoc_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<PlayDoc_ctor_Act>();
  NN<TracingGameView> view = f.deref(act.view());
  pc::Value line = birdsLine(f, worldOf(f, view));
  if (f.strictEquals(line, pc::Value::of(act.last()))) return;
  act.set_last(f.coerceString(line));
  imports::trace(f, line);
}

void TracingGameView_stopGame(pc::FrameOf<TracingGameView>& f, NN<TracingGameView> self) {
  imports::trace(f, "stop game"_s);
  worldOf(f, self).stopPhysics();
}

// The screen's own panels: their 2000 ms timers start as the screen's
// showYouWonPanel and showYouLostPanel start them.
void TracingGameView_showYouWonPanel(pc::FrameOf<TracingGameView>& f, NN<TracingGameView> self) {
  imports::trace(f, "won panel"_s);
  f.call(pc::Value(game::impl::mYouWonTimer(self)), "reset"_n);
  f.call(pc::Value(game::impl::mYouWonTimer(self)), "start"_n);
}

void TracingGameView_showYouLostPanel(pc::FrameOf<TracingGameView>& f, NN<TracingGameView> self) {
  imports::trace(f, "lost panel"_s);
  f.call(pc::Value(game::impl::mYouLostTimer(self)), "reset"_n);
  f.call(pc::Value(game::impl::mYouLostTimer(self)), "start"_n);
}

void TracingGameView_showSplitBirdButton(pc::FrameOf<TracingGameView>& f, NN<TracingGameView> self) {
  imports::trace(f, "split button"_s);
}

void TracingGameView_hideSplitBirdButton(pc::FrameOf<TracingGameView>& f, NN<TracingGameView> self) {
  self.set_splitHides(self.splitHides() + 1);
}

void TracingGameView_autoEndTimeWarp(pc::FrameOf<TracingGameView>& f, NN<TracingGameView> self) {
  self.set_timeWarpEnds(self.timeWarpEnds() + 1);
}

void TracingGameView_showTask(pc::FrameOf<TracingGameView>& f, NN<TracingGameView> self, bool enablePainting) {
  imports::trace(f, "show task"_s, enablePainting);
}

void TracingGameView_enableAnswerInput(pc::FrameOf<TracingGameView>& f, NN<TracingGameView> self) {
  imports::trace(f, "answer input"_s);
}

namespace {

NN<api::glint_events::MouseEvent> moveAtOrigin(pc::Frame& f) {
  return f.construct<api::glint_events::MouseEvent>(f.str("mouseMove"_s), true, false, 0.0, 0.0);
}

pc::Value rounded(pc::Frame& f, double v) { return f.call(f.number(v), "toFixed"_n, int32_t(4)); }

// The body in bird slot `slot` (null when none).
const b2Body* birdBody(pc::Frame& f, NN<Physx> physx, uint32_t slot) {
  NN<Sling> sling = f.deref(physx.mSling());
  pc::Value birds = pc::Value(sling.mBirds());
  if (slot >= f.toUint32(f.get(birds, "length"_n))) return nullptr;
  return playPhysics(f, physx).body(game::physics::bodyRefOf(f.toNumber(f.getIndex(birds, slot))));
}

void runFrame(pc::Frame& f, NN<Physx> physx) {
  uint64_t a[2] = {pc::toBits(physx), pc::toBits(pc::Value::null())};
  pc::callDispatch(physx.p, pc::cellValue(game::utils_physics::link::utils_physics_Physx
                                              [game::utils_physics::link::utils_physics_Physx_at::L_updateWorld]),
                   1, a);
}

pc::Value slotsLine(pc::Frame& f, NN<Physx> physx) {
  NN<Sling> sling = f.deref(physx.mSling());
  pc::Value birds = pc::Value(sling.mBirds());
  NN<builtin::Array> parts = f.construct<builtin::Array>();
  const uint32_t n = f.toUint32(f.get(birds, "length"_n));
  for (uint32_t i = 0; i < n; ++i) f.call(parts, "push"_n, birdBody(f, physx, i) ? "o"_s : "-"_s);
  return f.call(parts, "join"_n, ""_s);
}

}  // namespace

void RulesDoc_ctor(pc::FrameOf<tq_gamedocs::RulesDoc>& f, NN<tq_gamedocs::RulesDoc> self) {
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  // Left as the hand-over to a level leaves it: hidden, taking no clicks.
  if (game::views::SelectionView selection = app.mSelectionView(); selection.p) {
    f.deref(selection).disableInteractivity();
    f.deref(selection).set_visible(false);
  }
  NN<TracingGameView> view = f.construct<TracingGameView>(game::Main(app));
  NN<Physx> physx = f.construct<Physx>(game::Main(app), game::views::GameView(view));
  view.set_world(physx);
  f.call(view, "addChild"_n, pc::Value(physx));
  f.call(app, "addChild"_n, pc::Value(view));
  NN<Sling> sling = f.deref(physx.mSling());
  sling.setupSling();
  physx.startPhysics();
  NN<game::utils::BitmapSprite> bird = f.deref(game::impl::mBirdInSling(sling));

  // Pulls: the finger at (x, y) (a move at the stage's origin carried by
  // the grab offset).
  struct Pull {
    double x, y;
  };
  for (const Pull& p : {Pull{140, 640}, Pull{170, 650}, Pull{300, 650}, Pull{0, 650}, Pull{160, 800}, Pull{60, 550}}) {
    game::impl::set_mDeltaX(sling, p.x);
    game::impl::set_mDeltaY(sling, p.y);
    sling.birdMove(moveAtOrigin(f));
    imports::trace(f, "pull"_s, p.x, p.y, rounded(f, bird.x()), rounded(f, bird.y()));
  }
  // The grab offset: the touch's place on the bird, negated.
  sling.reloadBird();
  uint64_t click[2] = {pc::toBits(sling), pc::toBits(f.construct<api::glint_events::MouseEvent>(
                                              f.str("mouseDown"_s), true, false, 5.0, -3.0))};
  pc::callDispatch(sling.p, pc::cellValue(game::utils_physics::link::utils_physics_Sling
                                              [game::utils_physics::link::utils_physics_Sling_at::L_birdClick]),
                   1, click);
  imports::trace(f, "grab"_s, game::impl::mDeltaX(sling), game::impl::mDeltaY(sling));
  // A release at the rest point.
  bird.set_x(150.0);
  bird.set_y(650.0);
  sling.birdRelease(moveAtOrigin(f));
  const b2Body* first = birdBody(f, physx, sling.mLastFiredBirdIndex());
  imports::trace(f, "release at rest"_s, sling.mLastFiredBirdIndex(), rounded(f, first->GetLinearVelocity().x),
                 rounded(f, first->GetLinearVelocity().y), sling.mBirdsLaunchedSinceSplit());

  // The split: a bird at (10, 10) m flying (3, 4) m/s.
  const uint32_t parent = sling.createBird(10, 10, 3, 4);
  sling.set_mLastFiredBirdIndex(parent);
  sling.cloneLastFiredBird();
  for (uint32_t slot : {parent, parent + 1, parent + 2}) {
    const b2Body* b = birdBody(f, physx, slot);
    imports::trace(f, "split"_s, slot, rounded(f, b->GetPosition().x), rounded(f, b->GetPosition().y),
                   rounded(f, b->GetLinearVelocity().x), rounded(f, b->GetLinearVelocity().y));
  }
  imports::trace(f, "slots"_s, slotsLine(f, physx));

  // The world's removals: the parent listed twice goes once, and as the
  // last fired bird it hides the split button; a split then makes nothing.
  const int32_t hides = view.splitHides();
  pc::Value removals = pc::Value(sling.mBirdsToRemove());
  f.call(removals, "push"_n, parent);
  f.call(removals, "push"_n, parent);
  f.call(removals, "push"_n, 0u);
  runFrame(f, physx);
  imports::trace(f, "removed"_s, slotsLine(f, physx), view.splitHides() - hides,
                 f.toUint32(f.get(pc::Value(sling.mBirdsToRemove()), "length"_n)));
  sling.cloneLastFiredBird();
  imports::trace(f, "split after removal"_s, slotsLine(f, physx));
  // The next birds take the lowest free slots; the list never shrinks.
  sling.createBird(5, 5, 0, 0);
  sling.createBird(5, 5, 0, 0);
  sling.createBird(5, 5, 0, 0);
  imports::trace(f, "reused"_s, slotsLine(f, physx));

  // The contact rules, each side, on fresh flags.
  NN<game::utils::AI> ai = f.deref(physx.mAI());
  NN<Sprite> birdImage = f.construct<Sprite>(), targetImage = f.construct<Sprite>();
  birdImage.set_x(11.0);
  birdImage.set_y(22.0);
  targetImage.set_x(33.0);
  targetImage.set_y(44.0);
  struct Contact {
    pc::StrLit what;
    int32_t a, b;
  };
  const Contact contacts[] = {{"bird target1"_s, 10, 11}, {"target2 bird"_s, 12, 10}, {"bird target3"_s, 10, 13},
                              {"bird flying"_s, 10, 14},  {"bird base"_s, 10, 15},    {"bird bird"_s, 10, 10},
                              {"wheel bird"_s, 5, 10},     {"flying base"_s, 14, 15},  {"floor flying"_s, 1, 14},
                              {"flying cart"_s, 14, 2}};
  for (const Contact& c : contacts) {
    ai.set_mTarget1Hit(false);
    ai.set_mTarget2Hit(false);
    ai.set_mTarget3Hit(false);
    ai.set_mFlyingTargetHit(false);
    ai.set_mFlyingTargetHitTheBase(false);
    physx.set_mCart1ExplosionX(pc::NaN);
    physx.set_mCart2ExplosionX(pc::NaN);
    physx.set_mCart3ExplosionX(pc::NaN);
    physx.set_mFlyingTargetExplosionX(pc::NaN);
    pc::Value listed = pc::Value(sling.mBirdsToRemove());
    f.set(listed, "length"_n, 0u);
    const int32_t children = physx.numChildren();
    sling.BeginContact(c.a, 7u, pc::Value(c.a == 10 ? birdImage : targetImage), c.b, 8u,
                       pc::Value(c.b == 10 ? birdImage : targetImage));
    // Where the hit was recorded (NaN: nowhere).
    double at = pc::NaN;
    for (double x : {physx.mCart1ExplosionX(), physx.mCart2ExplosionX(), physx.mCart3ExplosionX(),
                     physx.mFlyingTargetExplosionX()})
      if (x == x) at = x;
    imports::trace(f, "contact"_s, c.what, f.call(listed, "join"_n, ","_s), ai.mTarget1Hit(), ai.mTarget2Hit(),
                   ai.mTarget3Hit(), ai.mFlyingTargetHit(), ai.mFlyingTargetHitTheBase(), at,
                   physx.numChildren() - children);
  }

  // A game-over frame: the panels' calls, no checks, no slow-motion count.
  view.set_mTimeWarpActive(true);
  physx.set_mTimeWarpFrameCount(1199u);
  runFrame(f, physx);
  imports::trace(f, "warp frame"_s, physx.mTimeWarpFrameCount(), view.timeWarpEnds());
  runFrame(f, physx);
  imports::trace(f, "warp frame"_s, physx.mTimeWarpFrameCount(), view.timeWarpEnds());
  const uint32_t before = game::impl::mFramesLastCartEvent(ai);
  physx.set_mGameOverWon(true);
  runFrame(f, physx);
  imports::trace(f, "game over frame"_s, physx.mTimeWarpFrameCount(), game::impl::mFramesLastCartEvent(ai) == before,
                 physx.mGameOverWon(), f.call(physx, "hasEventListener"_n, "enterFrame"_s));

  // 100,000 frames of the world's own frame: a bird launched every 40
  // frames towards the carts, each game restarted as it ends. The bird
  // list and the body slots stay as small as the most alive at once.
  view.set_mTimeWarpActive(false);
  tq::game::physics::PhysicsWorld& w = playPhysics(f, physx);
  physx.startPhysics();
  uint32_t mostSlots = 0, mostBirds = 0, games = 0, launched = 0;
  for (uint32_t frame : f.loop(100000)) {
    if (!f.toBoolean(f.call(physx, "hasEventListener"_n, "enterFrame"_s))) {
      ++games;
      physx.startPhysics();
    }
    if (frame % 40 == 0) {
      const double lift = double(frame % 400) / 100;
      sling.set_mLastFiredBirdIndex(sling.createBird(5, 21, 12 + lift, -6 - lift));
      ++launched;
    }
    runFrame(f, physx);
    mostSlots = std::max(mostSlots, uint32_t(w.bodySlots()));
    mostBirds = std::max(mostBirds, f.toUint32(f.get(pc::Value(sling.mBirds()), "length"_n)));
  }
  imports::trace(f, "long play"_s, launched, games > 0, mostSlots < 40, mostBirds < 20, int32_t(w.bodyCount()) < 40);
  imports::trace(f, "done"_s);
}

namespace {

constexpr int kBenchRounds = 150;
constexpr int kBenchFramesARound = 120;

// The scene of a round: the carts on the lane with walls of level 2
// driving, nine birds rising from over the slingshot (none lands within a
// round).
void setBenchScene(pc::Frame& f, NN<Physx> physx) {
  NN<Sling> sling = f.deref(physx.mSling());
  sling.reset();
  const double xs[3] = {700, 880, 1060};
  game::utils_physics::PhysxCart carts[3] = {physx.mCart1(), physx.mCart2(), physx.mCart3()};
  for (int c = 0; c < 3; ++c) {
    NN<game::utils_physics::PhysxCart> cart = f.deref(carts[c]);
    cart.setXPosition(xs[c]);
    cart.setYPosition(773);
    cart.setAngle(0);
    cart.setMotorSpeed(-2);
  }
  for (int b = 0; b < 9; ++b) sling.createBird((200 + 60 * b) / 30.0, (300 - 20 * (b % 3)) / 30.0, 1.5, -6);
}

void benchFrames(pc::Frame& f, NN<game::Main> self, bool run) {
  NN<TracingGameView> view = f.construct<TracingGameView>(game::Main(self));
  self.set_mGameView(view);
  NN<Physx> physx = f.construct<Physx>(game::Main(self), game::views::GameView(view));
  view.set_world(physx);
  f.call(view, "addChild"_n, pc::Value(physx));
  f.call(self, "addChild"_n, pc::Value(view));
  f.deref(physx.mSling()).setupSling();
  physx.startPhysics();
  for (int c = 0; c < 3; ++c)
    f.deref(c == 0 ? physx.mCart1() : c == 1 ? physx.mCart2() : physx.mCart3()).setDefence(2);
  f.deref(physx.mFlyingTarget()).launch();
  int32_t frames = 0;
  for (int32_t round : f.loop(run ? kBenchRounds : 1)) {
    (void)round;
    setBenchScene(f, physx);
    if (!run) break;
    for (int32_t i : f.loop(kBenchFramesARound)) {
      (void)i;
      runFrame(f, physx);
      ++frames;
    }
  }
  imports::trace(f, "bench"_s, frames, int32_t(playPhysics(f, physx).bodyCount()));
}

}  // namespace

void PhysxFrameBenchDoc_ctor(pc::FrameOf<tq_gamedocs::PhysxFrameBenchDoc>& f, NN<tq_gamedocs::PhysxFrameBenchDoc> self) {
  f.superConstruct<game::Main>(self);
  benchFrames(f, self, true);
}

void PhysxFrameBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::PhysxFrameBenchSetupDoc>& f,
                                  NN<tq_gamedocs::PhysxFrameBenchSetupDoc> self) {
  f.superConstruct<game::Main>(self);
  benchFrames(f, self, false);
}

}  // namespace gamedocs::impl
