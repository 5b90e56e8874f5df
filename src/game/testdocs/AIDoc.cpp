// The attack logic's test document, traced as the test reads it. The
// physics is stepped in C++ through the core's world (the world's own
// frame is not built yet); the attack logic's private fields are read and
// written through its body header, its private adjusters called by
// dispatch.
#include "bodies/AI.bodies.h"
#include "bodies/AIDoc.bodies.h"
#include "bodies/Physx.bodies.h"

#include <cmath>
#include <cstdint>

#include "api/glint/display/Sprite.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/physics/game_physics.h"
#include "game/utils/AI.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/PhysxCart.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/AIDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "player/script/player_script_core.h"

namespace gamedocs::impl {

using api::glint_display::Sprite;
using game::utils::AI;
using game::utils_physics::Physx;
using game::utils_physics::PhysxCart;

namespace {

// Finds the physics world by the id the Physx object holds, through the player core behind the
// frame. The cast needs a frame whose core is a PlayerScriptCore, and the lookup's result is
// dereferenced at once, so the Physx must already have its world.
tq::game::physics::PhysicsWorld& aiPhysicsOf(pc::Frame& f, NN<Physx> physx) {
  return *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
              .world(game::impl::mWorldId(physx));
}

// Calls one of the attack logic's adjusters by its index in the link table. The argument array
// holds the receiver alone and the result bits are read as a bool, so this fits just methods that
// take no parameters and return a Boolean.
bool adjustOnce(NN<AI> ai, uint32_t at) {
  uint64_t a[1] = {pc::toBits(ai)};
  return pc::fromBits<bool>(pc::callDispatch(ai.p, pc::cellValue(game::utils::link::utils_AI[at]), 0, a));
}

// Walks the progress table by task range, task type and level, then replaces element 2 of that
// level's record: splice(2, 1, stars) removes one element and puts the stars in its place.
void setLevelStars(pc::Frame& f, NN<game::GameEngine> e, uint32_t level, int32_t stars) {
  pc::Value types = f.getIndex(pc::Value(e.mGameProgress()), uint32_t(e.getGameTaskRange()));
  f.call(f.getIndex(f.getIndex(types, uint32_t(e.getGameTaskType())), level), "splice"_n, int32_t(2), int32_t(1), stars);
}

// Lists the indices below 40 whose entry is true, so flags at 3 and 7 give "3,7" and no flags give
// an empty text.
pc::Value tracedLaunchPoints(pc::Frame& f, NN<AI> ai) {
  NN<builtin::Array> at = f.construct<builtin::Array>();
  pc::Value points = pc::Value(game::impl::mFlyingTargetLauchPoints(ai));
  for (uint32_t i = 0; i < 40; ++i)
    if (f.toBoolean(f.getIndex(points, i))) f.call(at, "push"_n, int32_t(i));
  return f.call(at, "join"_n, ","_s);
}

// A small deterministic draw of the stand-in child, apart from the game's.
struct ChildDraws {
  // The fixed seed makes each run draw the same sequence, which keeps the long run's trace
  // repeatable.
  uint64_t state = 12345;
  double next() {
    // A linear congruential step; the unsigned product wraps modulo 2^64 by definition, so no
    // overflow check is needed.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Dropping 11 bits leaves 53, as many as a double holds exactly; divided by 2^53 they give a
    // value from 0 to just under 1.
    return double(state >> 11) / 9007199254740992.0;
  }
};

}  // namespace

// Builds a small game by hand: the app gets its engine, sound manager and view before the Physx is
// constructed from app and view. The attack logic is then taken from the Physx, and the cases
// below share this one set of objects, so what one case leaves behind reaches the next.
void AIDoc_ctor(pc::FrameOf<tq_gamedocs::AIDoc>& f, NN<tq_gamedocs::AIDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  app.set_GAME_WIDTH(1280.0);
  app.set_GAME_HEIGHT(800.0);
  NN<game::GameEngine> engine = f.construct<game::GameEngine>(game::Main(app));
  app.set_mGameEngine(engine);
  app.set_mSoundManager(f.construct<game::SoundManager>());
  NN<game::views::GameView> view = f.construct<game::views::GameView>(game::Main(app));
  app.set_mGameView(view);
  NN<Physx> physx = f.construct<Physx>(game::Main(app), game::views::GameView(view));
  f.call(self, "addChild"_n, pc::Value(physx));
  NN<AI> ai = f.deref(physx.mAI());
  tq::game::physics::PhysicsWorld& world = aiPhysicsOf(f, physx);

  struct Level {
    uint32_t level;
    int32_t stars;
  };
  // Level and stars are both in place before setAIParams runs, so each traced row shows the
  // settings that follow from that pair.
  for (const Level& l : {Level{0, 0}, Level{13, 3}, Level{14, 0}, Level{5, 1}, Level{7, 2}, Level{10, 5}}) {
    view.set_mCurrentGameLevel(l.level);
    setLevelStars(f, engine, l.level, l.stars);
    ai.setAIParams();
    imports::trace(f, "params"_s, l.level, l.stars, game::impl::mConfigNumberOfAttackingCarts(ai),
                   game::impl::mMinimunCartSpeed(ai), game::impl::mConfigCartMaxSpeed(ai),
                   game::impl::mMinimunCartDefence(ai), game::impl::mConfigCartMaxDefence(ai),
                   game::impl::mConfigAgressionLevel(ai), tracedLaunchPoints(f, ai));
  }

  using namespace game::utils::link::utils_AI_at;
  // Speeds are negative because the carts drive toward smaller x. The two tries lie 0.4 and 0.5
  // beyond the minimum of -2, and the trace shows which gap lets the cart slow down.
  game::impl::set_mMinimunCartSpeed(ai, -2.0);
  game::impl::set_mCurrentCartSpeed(ai, -2.4);
  const bool slowerAt24 = adjustOnce(ai, L_decreaseSpeed);
  game::impl::set_mCurrentCartSpeed(ai, -2.5);
  const bool slowerAt25 = adjustOnce(ai, L_decreaseSpeed);
  imports::trace(f, "decrease speed"_s, slowerAt24, slowerAt25, game::impl::mCurrentCartSpeed(ai));
  game::impl::set_mConfigCartMaxSpeed(ai, -5.0);
  game::impl::set_mCurrentCartSpeed(ai, -5.0);
  const bool fasterAt5 = adjustOnce(ai, L_increaseSpeed);
  // Current, largest and smallest defence are all 5, so the raise and the lowering are both tried
  // at their limit.
  game::impl::set_mCurrentDefence(ai, 5);
  game::impl::set_mConfigCartMaxDefence(ai, 5);
  game::impl::set_mMinimunCartDefence(ai, 5);
  imports::trace(f, "bounds"_s, fasterAt5, adjustOnce(ai, L_increaseDefence), adjustOnce(ai, L_decreaseDefence));

  // Level 0: two targets hit in one frame count twice, with two blasts.
  view.set_mCurrentGameLevel(0u);
  setLevelStars(f, engine, 0, 0);
  ai.setAIParams();
  ai.prepare();
  ai.startAttack();
  game::impl::set_mEvaluationCompleted(ai, true);
  physx.set_mCart1ExplosionX(500.0);
  physx.set_mCart1ExplosionY(740.0);
  physx.set_mCart2ExplosionX(600.0);
  physx.set_mCart2ExplosionY(740.0);
  // Counted before runChecks, so the traced difference is the children that call added.
  const int32_t children = physx.numChildren();
  ai.set_mTarget1Hit(true);
  ai.set_mTarget2Hit(true);
  ai.runChecks();
  imports::trace(f, "two hits"_s, game::impl::mCartsDestroyed(ai), physx.numChildren() - children,
                 ai.mTarget1Hit(), ai.mTarget2Hit());
  // The last needed cart destroyed while another is past the losing line: won.
  game::impl::set_mCartsDestroyed(ai, game::impl::mConfigNumberOfAttackingCarts(ai) - 1);
  // 200 is below the losing line at 235, so one runChecks meets the winning and the losing
  // condition together.
  f.deref(physx.mCart2()).setXPosition(200);
  ai.set_mTarget3Hit(true);
  ai.runChecks();
  imports::trace(f, "won past the line"_s, physx.mGameOverWon(), physx.mGameOverLost());
  physx.set_mGameOverWon(false);
  // The flying target at the base: lost, its blast where the target was.
  ai.prepare();
  ai.startAttack();
  physx.set_mFlyingTargetExplosionX(150.0);
  physx.set_mFlyingTargetExplosionY(650.0);
  ai.set_mFlyingTargetHitTheBase(true);
  // Taken after prepare and startAttack, so children they may add are not counted as blasts.
  const int32_t before = physx.numChildren();
  ai.runChecks();
  pc::Value blast = f.call(physx, "getChildAt"_n, physx.numChildren() - 1);
  imports::trace(f, "target at the base"_s, physx.mGameOverLost(), physx.numChildren() - before, f.get(blast, "x"_n),
                 f.get(blast, "y"_n));
  physx.set_mGameOverLost(false);
  // A cart past x 235: lost, with the base's blast over the slingshot.
  ai.prepare();
  ai.startAttack();
  f.deref(physx.mCart1()).setXPosition(230);
  ai.runChecks();
  blast = f.call(physx, "getChildAt"_n, physx.numChildren() - 1);
  imports::trace(f, "cart past the line"_s, physx.mGameOverLost(), f.get(blast, "x"_n), f.get(blast, "y"_n));
  physx.set_mGameOverLost(false);

  // Seeded play: each running cart is destroyed when it passes a place
  // drawn between x 700 and the start line.
  ChildDraws draws;
  ai.prepare();
  ai.startAttack();
  int32_t won = 0, lost = 0, mostRunning = 0, overLaunched = 0;
  double least = 1e9, most = -1e9;
  double line[3] = {0, 0, 0};
  // Places run from 700 to just under 1380; a draw of 0.5 gives 1040.
  for (double& l : line) l = 700 + draws.next() * 680;
  // Fetched once for the whole run, so the loop relies on prepare and startAttack keeping the same
  // three cart objects.
  NN<PhysxCart> carts[3] = {f.deref(physx.mCart1()), f.deref(physx.mCart2()), f.deref(physx.mCart3())};
  // 60000 steps of a sixtieth of a second are 1000 seconds of play.
  for (uint32_t frame : f.loop(60000)) {
    (void)frame;
    world.step(1.0 / 60);
    // The step's contacts are dropped unread; hits in this run come from the cart places below.
    world.clearContacts();
    const bool running[3] = {game::impl::mCart1Running(ai), game::impl::mCart2Running(ai), game::impl::mCart3Running(ai)};
    int32_t count = 0;
    for (int i = 0; i < 3; ++i) {
      if (!running[i]) continue;
      ++count;
      const double x = carts[i].getXPosition();
      if (x < line[i]) {
        if (i == 0) ai.set_mTarget1Hit(true);
        if (i == 1) ai.set_mTarget2Hit(true);
        if (i == 2) ai.set_mTarget3Hit(true);
        // A new place is drawn at once for the cart's next run. Draws are shared by the three
        // carts, so changing the order of this loop changes the whole sequence.
        line[i] = 700 + draws.next() * 680;
      }
    }
    if (count > mostRunning) mostRunning = count;
    ai.runChecks();
    // Counts frames in which too many carts are out, not launches.
    if (game::impl::mCartsLaunched(ai) > game::impl::mConfigNumberOfAttackingCarts(ai)) ++overLaunched;
    if (game::impl::mEvaluationCompleted(ai)) {
      least = std::fmin(least, game::impl::mCartDistance(ai));
      most = std::fmax(most, game::impl::mCartDistance(ai));
    }
    if (physx.mGameOverWon() || physx.mGameOverLost()) {
      won += physx.mGameOverWon();
      lost += physx.mGameOverLost();
      // The flags are cleared by hand, or the next frame would count the same game again.
      physx.set_mGameOverWon(false);
      physx.set_mGameOverLost(false);
      // The effects of the game are left to their timers; a new game.
      ai.setAIParams();
      ai.prepare();
      ai.startAttack();
    }
  }
  // The distances are traced as bounds, not as raw doubles; the body count and slots show whether
  // bodies pile up over many restarted games.
  imports::trace(f, "long run"_s, won, lost, least >= 140 && most <= 810, least >= 150, mostRunning, overLaunched,
                 world.bodyCount() <= 18, int32_t(world.bodySlots()));
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
