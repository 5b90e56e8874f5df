// The physics test movie: a Vora Ziza, Vivavor, Varer Arad, Vozo Zovova or Vir Azid game at the invoked
// level, with the game screen's calls it needs traced. Private state of
// the attack logic, the flying target and the progress bar is read
// through the game's body headers.
#include "bodies/AI.bodies.h"
#include "bodies/FlyingTarget.bodies.h"
#include "bodies/GameView.bodies.h"
#include "bodies/MathAttackAI.bodies.h"
#include "bodies/MathAttackFlyingTarget.bodies.h"
#include "bodies/PhysxMathAttack.bodies.h"
#include "bodies/Physx.bodies.h"
#include "bodies/PhysxTrickShot.bodies.h"
#include "bodies/PhysxVivavor.bodies.h"
#include "bodies/PhysDoc.bodies.h"
#include "bodies/PhysxVirAzid.bodies.h"
#include "bodies/VirAzidFlyingTarget.bodies.h"
#include "bodies/ProgressBar.bodies.h"
#include "bodies/SlingTrickShot.bodies.h"
#include "bodies/SlingVivavor.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "game/utils/BitmapSprite.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/MouseEvent.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/physics/game_physics.h"
#include "game/AppSettings.h"
#include "game/utils/AI.h"
#include "game/utils/physics/math_attack/ExplosionBaseMathAttack.h"
#include "game/utils/physics/math_attack/ExplosionMathAttack.h"
#include "game/utils/physics/math_attack/MathAttackAI.h"
#include "game/utils/physics/math_attack/MathAttackFlyingTarget.h"
#include "game/utils/physics/math_attack/PhysxMathAttack.h"
#include "game/utils/physics/math_attack/SlingMathAttack.h"
#include "game/utils/physics/ExplosionPff.h"
#include "game/utils/physics/duv_shot/ExplosionTargetVirAzid.h"
#include "game/utils/physics/duv_shot/PhysxVirAzid.h"
#include "game/utils/physics/duv_shot/SlingVirAzid.h"
#include "game/utils/physics/duv_shot/VirAzidFlyingTarget.h"
#include "game/views/GameView.h"
#include "game/utils/physics/ExplosionBase.h"
#include "game/utils/physics/ExplosionCart.h"
#include "game/utils/physics/ExplosionPffVivavor.h"
#include "game/utils/physics/ExplosionTargetTrickShot.h"
#include "game/utils/physics/ExplosionTargetVivavor.h"
#include "game/ProgressBar.h"
#include "game/utils/physics/FlyingTarget.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/PhysxTrickShot.h"
#include "game/utils/physics/PhysxVivavor.h"
#include "game/utils/physics/Sling.h"
#include "game/utils/physics/SlingTrickShot.h"
#include "game/utils/physics/SlingVivavor.h"
#include "game/utils/physics/UI/YouLost.h"
#include "game/utils/physics/UI/YouWon.h"
#include "physdoc/tq/physdoc/PhysDoc.h"
#include "physdoc/tq/physdoc/PhysGameView.h"
#include "player/script/player_script_core.h"

namespace physdoc::impl {

using api::glint_display::Sprite;
using game::utils_physics::Physx;
using game::utils_physics::PhysxTrickShot;
using game::utils_physics::PhysxVivavor;
using game::utils_physics::Sling;
using tq_physdoc::PhysDoc;
using tq_physdoc::PhysGameView;

namespace {

// Runs one physics game at a time from the command line and traces what happens in it, so that a
// run can be followed as text. The constructor builds the movie, its view and the default world,
// then listens for invoke, key and frame events. An accepted invoke picks the game by storing its
// world in the view's attack, virAzid, vivavor or trickShot field, or by leaving all four null for
// the default world. Key, frame and stop handling branch on those fields. The frame handler polls
// the game and compares it with values kept on the document from the frame before, so most lines
// appear when something changes. The view's methods stand in for the game screen's calls such as
// panels, tasks and restart.
constexpr uint32_t kHighestLevel = 14, kMostTasks = 99;
constexpr uint32_t kKeyCollect = 71, kKeyMemory = 77, kKeyRestart = 82;  // G, M, R

// One or two decimal digits naming 0..`most`; "", "1.5", "-1", "0x3",
// " 5", "007" and "x" are not.
bool wholeUpTo(pc::Frame& f, pc::Value text, uint32_t most, uint32_t* value) {
  // The length is tested before a character is read, so empty text and three-digit text fail
  // without entering the loop. Text "14" builds v as 1 and then 14, which passes a limit of 14,
  // while "15" is well formed but over it.
  const uint32_t n = f.toUint32(f.get(text, "length"_n));
  uint32_t v = 0;
  bool whole = n >= 1 && n <= 2;
  for (uint32_t i = 0; whole && i < n; ++i) {
    // A non-digit clears `whole`, which ends the loop. The v computed from it in the same pass is
    // meaningless, but the result is then false.
    const uint32_t c = f.toUint32(f.call(text, "charCodeAt"_n, i));
    whole = c >= '0' && c <= '9';
    v = v * 10 + (c - '0');
  }
  *value = v;
  return whole && v <= most;
}

// The level and tasks of the invoke's arguments after the world's name:
// [level [tasks]]; false (refused) when one is not a whole number in range.
// The progress bar gets the tasks and the Vora Ziza worlds go out of sight.
bool startNamed(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, pc::Value arguments, uint32_t& level, uint32_t& tasks) {
  // Argument 0 is the game's name, so the level is argument 1 and the tasks argument 2, and later
  // arguments are not read. Callers pass level as 0, which stands when no level is given.
  const uint32_t count = f.toUint32(f.get(arguments, "length"_n));
  for (uint32_t i = 1; i < count && i < 3; ++i) {
    pc::Value text = pc::Value::of(f.toString(f.getIndex(arguments, i)));
    uint32_t v = 0;
    // Level 0 is accepted but 0 tasks is refused, so an explicit task count lies between 1 and 99.
    if (!wholeUpTo(f, text, i == 1 ? kHighestLevel : kMostTasks, &v) || (i == 2 && v == 0)) {
      imports::trace(f, "level refused"_s, text);
      return false;
    }
    (i == 1 ? level : tasks) = v;
  }
  // Without an explicit task count the level sets it: no level gives 10 tasks, and "vivavor 3"
  // gives 13.
  if (count < 3) tasks = level + 10;
  // Nothing in the view changes before this point, so refused arguments leave it as it was and a
  // later invoke can still start a game.
  NN<PhysGameView> view = f.deref(self.view());
  view.set_mCurrentGameLevel(level);
  f.deref(view.mProgressBar()).initialize(int32_t(tasks));
  // The Vora Ziza worlds (the movie's and the game screen's own) out of sight.
  for (int32_t i : f.loop(view.numChildren())) {
    pc::Value child = f.call(view, "getChildAt"_n, i);
    if (f.is<Physx>(child)) f.set(child, "visible"_n, false);
  }
  return true;
}

bool startVivavor(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, pc::Value arguments) {
  uint32_t level = 0, tasks = 0;
  // A refusal returns before any world is built. The caller then leaves the document unstarted.
  if (!startNamed(f, self, arguments, level, tasks)) return false;
  NN<PhysGameView> view = f.deref(self.view());
  NN<game::Main> app = self;
  NN<PhysxVivavor> world = f.construct<PhysxVivavor>(game::Main(app), game::views::GameView(view));
  // Storing the world here is what makes the key, frame, task and stop handlers treat the run as
  // this game, since they test this field for null.
  view.set_vivavor(world);
  // Index 0 puts the world beneath the view's other children, so the split button, and panels
  // added later, are drawn over it.
  f.call(view, "addChildAt"_n, pc::Value(world), 0);
  // The slingshot is set up before the first level is created, the same order as in
  // startTrickShot. The planet count traced below is read after createFirstLevel so that it
  // describes the level just made.
  f.deref(world.mSlingVivavor()).setupSling();
  world.createFirstLevel();
  imports::trace(f, "vivavor level"_s, level, "tasks"_s, tasks, "planets"_s,
                 f.toUint32(f.get(pc::Value(world.mPlanets()), "length"_n)));
  return true;
}

using game::utils_physics_math_attack::PhysxMathAttack;

// Wheel button i of the game screen, 0 north, clockwise.
game::utils::BitmapSprite wheelButton(NN<game::views::GameView> view, int i) {
  using namespace game::impl;
  // The index must keep the order of the handler table in PhysGameView_onWheelPress, which uses
  // the same number to find the handler. Index 7 falls to the default, as would any number outside
  // 0 to 7.
  switch (i) {
    case 0: return mBtnSplitBirdN(view);
    case 1: return mBtnSplitBirdNO(view);
    case 2: return mBtnSplitBirdO(view);
    case 3: return mBtnSplitBirdSO(view);
    case 4: return mBtnSplitBirdS(view);
    case 5: return mBtnSplitBirdSW(view);
    case 6: return mBtnSplitBirdW(view);
    default: return mBtnSplitBirdNW(view);
  }
}

// The Vozo Zovova game of the invoke's arguments after its name: [level];
// false (refused) when it is not a whole number in range. The mode is
// switched to it, so the game screen's wheel and world interface serve it.
bool startAttack(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, pc::Value arguments) {
  uint32_t level = 0;
  // The level is optional and stays 0 without it. This game takes no task count, so further
  // arguments are not read and the progress bar is not initialized here.
  if (f.toUint32(f.get(arguments, "length"_n)) > 1) {
    pc::Value text = pc::Value::of(f.toString(f.getIndex(arguments, 1u)));
    if (!wholeUpTo(f, text, kHighestLevel, &level)) {
      imports::trace(f, "level refused"_s, text);
      return false;
    }
  }
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  // The mode switches come after the level has been accepted, so a refused invoke does not leave
  // the settings changed.
  s.set_USE_MATH_SHOT(false);
  s.set_USE_MATH_ATTACK(true);
  NN<PhysGameView> view = f.deref(self.view());
  view.set_mCurrentGameLevel(level);
  for (int32_t i : f.loop(view.numChildren())) {
    pc::Value child = f.call(view, "getChildAt"_n, i);
    if (f.is<Physx>(child)) f.set(child, "visible"_n, false);
  }
  // The world is the one the game screen already holds, not a new one, so it is neither
  // constructed nor added to the display list here.
  NN<PhysxMathAttack> world = f.deref(game::impl::mPhysxMathAttack(view));
  view.set_attack(world);
  // This has to follow the loop above, which hides the view's Physx children and would otherwise
  // have the last word on a world that counts as one.
  world.set_visible(true);
  // The eight buttons share one listener, which finds out from the event which of them was
  // pressed.
  for (int i = 0; i < 8; ++i)
    f.call(pc::Value(wheelButton(view, i)), "addEventListener"_n, "mouseDown"_s, f.get(view, "onWheelPress"_n));
  // The world starts after the level and the mode are set. The number of waves is read from its AI
  // after the start, so the trace shows the count for this run.
  world.startPhysics();
  imports::trace(f, "attack level"_s, level, "waves"_s, f.deref(world.mAI()).mNumberOfAttacksToComplete());
  return true;
}

using game::utils_physics_duv_shot::PhysxVirAzid;

// The Vir Azid game of the invoke's arguments after its name: [level
// [tasks]], on the game screen's own world with the mode switched to it.
bool startVirAzid(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, pc::Value arguments) {
  uint32_t level = 0, tasks = 0;
  // Besides reading the arguments this sets the level and the progress bar and hides the Physx
  // children, so it has to run before the world is made visible and started.
  if (!startNamed(f, self, arguments, level, tasks)) return false;
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  s.set_USE_MATH_SHOT(false);
  s.set_USE_MATH_DUV_SHOT(true);
  NN<PhysGameView> view = f.deref(self.view());
  NN<PhysxVirAzid> world = f.deref(game::impl::mPhysxVirAzid(view));
  // From here on the view's virAzid field is not null, which routes keys, frames, stopping and
  // restarting to this world.
  view.set_virAzid(world);
  world.set_visible(true);
  for (int i = 0; i < 8; ++i)
    f.call(pc::Value(wheelButton(view, i)), "addEventListener"_n, "mouseDown"_s, f.get(view, "onWheelPress"_n));
  world.startPhysics();
  imports::trace(f, "virazid level"_s, level, "tasks"_s, tasks);
  return true;
}

// The bars of the standing Varer Arad level.
uint32_t barCount(pc::Frame& f, NN<PhysxTrickShot> world) {
  // The bars are counted by walking the bodies of the physics world and comparing their object ID,
  // so the number reflects what stands at the moment of the call and not what the level once
  // created.
  uint32_t n = 0;
  tq::game::physics::PhysicsWorld& w = *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
                                             .world(game::impl::mWorldId(world));
  // The comparison adds 1 for a match and 0 otherwise.
  w.forEachBody([&](game::physics::BodyRef, const tq::game::physics::BodyRecord& r, const b2Body&) {
    n += r.objectID == 7;
  });
  return n;
}

bool startTrickShot(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, pc::Value arguments) {
  uint32_t level = 0, tasks = 0;
  // Level and tasks are settled and the default worlds hidden before the new world is constructed,
  // so a refused invoke builds nothing.
  if (!startNamed(f, self, arguments, level, tasks)) return false;
  NN<PhysGameView> view = f.deref(self.view());
  NN<game::Main> app = self;
  NN<PhysxTrickShot> world = f.construct<PhysxTrickShot>(game::Main(app), game::views::GameView(view));
  view.set_trickShot(world);
  // Index 0 keeps the world below the view's existing children, among them the hint image and the
  // split button.
  f.call(view, "addChildAt"_n, pc::Value(world), 0);
  f.deref(world.mSlingTrickShot()).setupSling();
  world.createFirstLevel();
  NN<api::glint_display::Bitmap> hint = f.deref(view.mImgHint());
  // The hint's place after the level's creation is the starting point for traceTrickShot, which
  // traces a "hint" line when the position differs from the stored one. Without this the first
  // frame could report a move that did not happen.
  self.set_hintX(hint.x());
  self.set_hintY(hint.y());
  imports::trace(f, "trickshot level"_s, level, "tasks"_s, tasks, "bars"_s, barCount(f, world));
  return true;
}

// Each effect of the two kinds once, where it shows: a child of `world`
// not yet marked, traced "<what> <x> <y>".
template <class First, class Second>
void traceNewEffects(pc::Frame& f, pc::Value world, pc::StrLit first, pc::StrLit second) {
  // The mark is the child's own name, set to "seen", so no list of known effects has to be kept or
  // cleaned up. An effect object that is put back while still bearing that name is not traced
  // again.
  const int32_t n = f.toInt32(f.get(world, "numChildren"_n));
  for (int32_t i : f.loop(n)) {
    pc::Value child = f.call(world, "getChildAt"_n, i);
    const bool isFirst = f.is<First>(child);
    // Children of neither kind are passed over before their name is read, so slingshots, birds and
    // other sprites keep theirs.
    if (!isFirst && !f.is<Second>(child)) continue;
    if (f.strictEquals(f.get(child, "name"_n), pc::Value::of(f.str("seen"_s)))) continue;
    f.set(child, "name"_n, f.str("seen"_s));
    imports::trace(f, isFirst ? first : second, std::round(f.toNumber(f.get(child, "x"_n))),
                   std::round(f.toNumber(f.get(child, "y"_n))));
  }
}

// The preview against the flight: the dots start at the slingshot's
// centre, which a launched bird crosses after 25 steps, so dot k of step
// count 8 (k + 1) is where the bird is 25 steps after that (in a flight no
// planet bends). The steps so far follow from the distance flown from the
// release place at the bird's speed.
void comparePreview(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, NN<PhysxVivavor> world, const b2Body* b) {
  // Uses the dots recorded at launch, so traceVivavor must have stored them and reset the counters
  // before this is called. previewSeen is both the number of dots compared and the index of the
  // next one, and 9 means that the comparison is complete.
  NN<game::utils_physics::SlingVivavor> sling = f.deref(world.mSlingVivavor());
  NN<game::utils::BitmapSprite> waiting = f.deref(game::impl::mBirdInSling(sling));
  pc::Value dots = pc::Value(self.previewDots());
  if (self.previewSeen() >= 9 || dots.isNull()) return;
  // Positions are turned into pixels at 30 to the metre, so that they can be compared with the
  // dots and the waiting bird.
  const double x = double(b->GetPosition().x) * 30, y = double(b->GetPosition().y) * 30;
  // Pixels flown in one step of 1/60 s. A speed of 10 m/s gives 10 * 30 / 60 = 5 pixels.
  const double perStep = double(b->GetLinearVelocity().Length()) * 30 / 60;
  // Rounding absorbs the small error in the distance. At 5 pixels a step, a bird 165 pixels from
  // the release place has made 33 steps.
  const int32_t steps = int32_t(std::lround(std::hypot(x - waiting.x(), y - waiting.y()) / perStep));
  const int32_t k = self.previewSeen();
  // A dot is compared in the frame that matches its step count exactly: 33 for dot 0, 41 for dot 1
  // and so on up to 97 for dot 8. In other frames nothing is done.
  if (steps != 8 * (k + 1) + 25) return;
  // The dots lie flat in the array as x, y pairs, so dot k is at 2k and 2k + 1.
  const double dx = x - f.toNumber(f.getIndex(dots, uint32_t(2 * k))), dy = y - f.toNumber(f.getIndex(dots, uint32_t(2 * k + 1)));
  self.set_previewWorst(std::fmax(self.previewWorst(), std::hypot(dx, dy)));
  self.set_previewSeen(k + 1);
  // One line sums up the nine dots: whether the largest error stayed under half a pixel, then that
  // error to a thousandth.
  if (k + 1 == 9) imports::trace(f, "preview"_s, self.previewWorst() < 0.5, std::round(self.previewWorst() * 1000) / 1000);
}

// Vivavor's frame: launches, effects as they show, misses and progress.
void traceVivavor(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, NN<PhysxVivavor> world) {
  tq::game::physics::PhysicsWorld& w = *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
                                            .world(game::impl::mWorldId(world));
  // Whether the bird's body is alive is the test for a flight. Compared with the value stored in
  // the previous frame it marks the launch, so that line appears once per flight.
  const bool flying = w.alive(game::physics::bodyRefOf(world.mBird()));
  if (flying && !self.birdFlying()) {
    imports::trace(f, "bird launched"_s);
    // The dots stay where the release left them (hidden): their centres.
    NN<game::utils_physics::SlingVivavor> sling = f.deref(world.mSlingVivavor());
    using Dot = api::glint_display::Bitmap (*)(NN<game::utils_physics::SlingVivavor>);
    // The accessors stand in the order of the dots, since their place in this table becomes the
    // index k in comparePreview.
    const Dot dots[] = {game::impl::mDot0, game::impl::mDot1, game::impl::mDot2, game::impl::mDot3, game::impl::mDot4,
                        game::impl::mDot5, game::impl::mDot6, game::impl::mDot7, game::impl::mDot8};
    NN<builtin::Array> at = f.construct<builtin::Array>();
    for (Dot dot : dots) {
      NN<api::glint_display::Bitmap> d = f.deref(dot(sling));
      // Half a dot is added to the corner position to reach its centre.
      f.call(at, "push"_n, d.x() + 2);
      f.call(at, "push"_n, d.y() + 2);
    }
    // The positions are copied as numbers, so later moves of the dots do not affect the
    // comparison. The counter and the worst error go back to zero with them, otherwise a second
    // flight would carry on from the first.
    self.set_previewDots(at);
    self.set_previewSeen(0);
    self.set_previewWorst(0.0);
  }
  // Runs in the launch frame too, which is why the dots are stored just above. A body is asked for
  // only when the bird is alive.
  if (flying) comparePreview(f, self, world, w.body(game::physics::bodyRefOf(world.mBird())));
  // Stored after the launch test has used the old value. Setting it earlier would hide the launch.
  self.set_birdFlying(flying);
  traceNewEffects<game::utils_physics::ExplosionPffVivavor, game::utils_physics::ExplosionTargetVivavor>(
      f, pc::Value(world), "poof"_s, "target explosion"_s);
  // A return to 0 is remembered but not traced. If the count goes 2, 0, 1, the last step still
  // gives "misses 1" because the 0 was stored.
  const int32_t misses = world.mNumberOfMissesSinceLevelCreated();
  if (misses != self.misses()) {
    self.set_misses(misses);
    if (misses > 0) imports::trace(f, "misses"_s, misses);
  }
  // The bar is polled and its value traced on a change in either direction, so progress that is
  // lost shows up as well.
  const int32_t progress = game::impl::mProgress(f.deref(f.deref(self.view()).mProgressBar()));
  if (progress != self.progress()) {
    self.set_progress(progress);
    imports::trace(f, "progress"_s, progress);
  }
}

// A split-wheel world's frame: the fired bird's launch, births of birds,
// the wheel shown or hidden.
template <class World>
void traceSplitBirds(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, NN<World> world,
                     const tq::game::physics::PhysicsWorld& w) {
  // A slot of the array holds a body reference packed into a number, and the slot can outlive its
  // body. Each use therefore asks the physics world whether the body still exists.
  pc::Value birds = pc::Value(world.mBirds());
  const int32_t fired = world.mLastFiredBirdIndex();
  // The index of the last fired bird can be negative or lie past the array's end, and the array is
  // not read then.
  if (fired >= 0 && uint32_t(fired) < f.toUint32(f.get(birds, "length"_n))) {
    const double packed = f.toNumber(f.getIndex(birds, uint32_t(fired)));
    const b2Body* b = w.body(game::physics::bodyRefOf(packed));
    // The packed reference of the last traced launch is kept, so a bird that stays in the air over
    // many frames gives one "launch" line. The velocity is the one found in the first frame that
    // sees the bird.
    if (b && !(packed == self.lastFired())) {
      self.set_lastFired(packed);
      imports::trace(f, "launch"_s, std::round(double(b->GetLinearVelocity().x) * 1000) / 1000,
                     std::round(double(b->GetLinearVelocity().y) * 1000) / 1000);
    }
  }
  int32_t alive = 0;
  for (uint32_t i : f.loop(f.toUint32(f.get(birds, "length"_n))))
    if (w.alive(game::physics::bodyRefOf(f.toNumber(f.getIndex(birds, i))))) ++alive;
  // Only a rise is traced, but the count is stored on a fall too. Going 1, 3, 2, 3 gives a line at
  // both rises to 3 and none at the drop.
  if (alive > self.alive()) imports::trace(f, "birds alive"_s, alive);
  self.set_alive(alive);
  bool shown = false;
  // The wheel counts as shown as soon as one of its eight buttons is visible, so changes among the
  // buttons give no line until the last one goes or the first one comes.
  for (int i = 0; i < 8; ++i) shown = shown || f.deref(wheelButton(f.deref(self.view()), i)).visible();
  if (shown != self.wheelShown()) {
    self.set_wheelShown(shown);
    imports::trace(f, shown ? "wheel shown"_s : "wheel hidden"_s);
  }
}

// Vozo Zovova's frame: waves as they launch, births of birds, the wheel,
// the effects as they show.
void traceAttack(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, NN<PhysxMathAttack> world) {
  tq::game::physics::PhysicsWorld& w = *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
                                            .world(game::impl::mWorldId(world));
  NN<game::utils_physics_math_attack::MathAttackFlyingTarget> first = f.deref(world.mFlyingTarget1());
  // The blocker body of the first flying target stands for the whole wave. A living blocker with a
  // reference other than the last traced one means that a new wave is on its way.
  const double blocker = game::impl::mBlocker(first);
  const game::physics::BodyRef ref = game::physics::bodyRefOf(blocker);
  if (w.alive(ref) && !(blocker == self.lastBlocker())) {
    // Remembered so that the same wave is not traced again in the next frame.
    self.set_lastBlocker(blocker);
    const b2Body* b = w.body(ref);
    imports::trace(f, "wave"_s, f.deref(world.mAI()).mCurrentAttackNumber() + 1, "x0"_s, std::round(double(b->GetPosition().x) * 30),
                   "speed"_s, std::round(double(b->GetLinearVelocity().y) * 1000) / 1000);
  }
  // Shared with Vir Azid: the helper needs only the world's bird array and the index of the last
  // fired bird, which both worlds offer.
  traceSplitBirds(f, self, world, w);
  traceNewEffects<game::utils_physics_math_attack::ExplosionMathAttack,
                  game::utils_physics_math_attack::ExplosionBaseMathAttack>(f, pc::Value(world), "target explosion"_s,
                                                                            "base explosion"_s);
}

// Vir Azid's frame: each flight as it begins and its parking, the birds
// and the wheel, the effects as they show, the bar.
void traceVirAzid(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, NN<PhysxVirAzid> world) {
  tq::game::physics::PhysicsWorld& w = *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
                                            .world(game::impl::mWorldId(world));
  NN<game::utils_physics_duv_shot::VirAzidFlyingTarget> target = f.deref(world.mFlyingTarget());
  // The target's launched flag is compared with the copy from the previous frame, so a line is
  // written on the change and not in every frame of the flight.
  if (target.mLaunched() != self.targetFlying()) {
    self.set_targetFlying(target.mLaunched());
    // The body is read before the flag is acted on, because its height, speed and spin go into the
    // launch line.
    const b2Body* b = w.body(game::physics::bodyRefOf(game::impl::mTarget(target)));
    if (target.mLaunched() && b)
      imports::trace(f, "target launched y"_s, std::round(double(b->GetPosition().y) * 30), "speed"_s,
                     std::round(double(b->GetLinearVelocity().x) * 1000) / 1000, "spin"_s,
                     std::round(double(b->GetAngularVelocity()) * 1000) / 1000);
    else
      imports::trace(f, "target parked"_s);
  }
  traceSplitBirds(f, self, world, w);
  traceNewEffects<game::utils_physics_duv_shot::ExplosionTargetVirAzid, game::utils_physics::ExplosionPff>(
      f, pc::Value(world), "target explosion"_s, "poof"_s);
  // Polled like the bar in the other games, with the last value kept on the document.
  const int32_t progress = game::impl::mProgress(f.deref(f.deref(self.view()).mProgressBar()));
  if (progress != self.progress()) {
    self.set_progress(progress);
    imports::trace(f, "progress"_s, progress);
  }
}

// The distance from (x, y) to the path flown so far (its segments).
double fromPath(pc::Frame& f, pc::Value path, double x, double y) {
  // The path is a flat array of x, y pairs, so half its length is the number of points. With fewer
  // than two points there is no segment and the result is infinity.
  const uint32_t n = f.toUint32(f.get(path, "length"_n)) / 2;
  double best = INFINITY;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const double ax = f.toNumber(f.getIndex(path, 2 * i)), ay = f.toNumber(f.getIndex(path, 2 * i + 1));
    const double bx = f.toNumber(f.getIndex(path, 2 * i + 2)), by = f.toNumber(f.getIndex(path, 2 * i + 3));
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    // The point is projected on the segment and held between its ends. For the segment (0, 0) to
    // (10, 0) and the point (13, 4) the projection 1.3 becomes 1, and the distance is that from
    // (3, 4) to the origin, 5. A segment of no length takes t = 0, which avoids a division by zero
    // and measures to its start.
    const double t = len2 > 0 ? std::fmin(1.0, std::fmax(0.0, ((x - ax) * dx + (y - ay) * dy) / len2)) : 0;
    best = std::fmin(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
  }
  return best;
}

// Varer Arad's frame: launches, the preview against the flown path, the
// hint's moves, turns ended, explosions, misses and progress.
void traceTrickShot(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, NN<PhysxTrickShot> world) {
  tq::game::physics::PhysicsWorld& w = *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
                                             .world(game::impl::mWorldId(world));
  // A null body means that no bird is flying, and this pointer serves as the flight test
  // throughout the function.
  const b2Body* b = w.body(game::physics::bodyRefOf(world.mBird()));
  NN<game::utils_physics::SlingTrickShot> sling = f.deref(world.mSlingTrickShot());
  if (b && !self.birdFlying()) {
    imports::trace(f, "bird launched"_s);
    using Dot = api::glint_display::Bitmap (*)(NN<game::utils_physics::SlingTrickShot>);
    const Dot dots[] = {game::impl::mDot0, game::impl::mDot1, game::impl::mDot2, game::impl::mDot3, game::impl::mDot4,
                        game::impl::mDot5, game::impl::mDot6, game::impl::mDot7, game::impl::mDot8};
    NN<builtin::Array> at = f.construct<builtin::Array>();
    for (Dot dot : dots) {
      NN<api::glint_display::Bitmap> d = f.deref(dot(sling));
      f.call(at, "push"_n, d.x() + 2);
      f.call(at, "push"_n, d.y() + 2);
    }
    // Storing the new dots and setting previewSeen to 0 opens the comparison for this flight. Here
    // previewSeen is used as a switch: below 9 the path is being recorded, and 9 means finished or
    // given up.
    self.set_previewDots(at);
    self.set_previewSeen(0);
    NN<builtin::Array> path = f.construct<builtin::Array>();
    NN<game::utils::BitmapSprite> waiting = f.deref(sling.mBirdInSling());
    // The path begins at the bird waiting in the slingshot, so its first segment runs from the
    // release place to the first recorded position.
    f.call(path, "push"_n, waiting.x());
    f.call(path, "push"_n, waiting.y());
    self.set_flightPath(path);
  }
  if (b && self.previewSeen() < 9) {
    // Until the bird first meets anything, the path is a free flight: a
    // bounce (its sideways speed changed, or its fall other than gravity
    // makes it) before the ninth dot ends the comparison without a line.
    pc::Value path = pc::Value(self.flightPath());
    const double x = double(b->GetPosition().x) * 30, y = double(b->GetPosition().y) * 30;
    const uint32_t n = f.toUint32(f.get(path, "length"_n));
    // Six numbers are three points: the release place and two flown ones. Waiting for them keeps
    // the release place out of the step differences, so two steps actually flown are compared.
    if (n >= 6) {
      const double x1 = f.toNumber(f.getIndex(path, n - 4)), y1 = f.toNumber(f.getIndex(path, n - 3));
      const double x2 = f.toNumber(f.getIndex(path, n - 2)), y2 = f.toNumber(f.getIndex(path, n - 1));
      // This comes to about 0.036 pixels, well below the tolerance of 0.1 used next.
      const double fall = 9.81 * 30 / (90.0 * 90.0);  // a free step's change of the fall
      // In free flight the sideways step stays the same and the downward step grows by `fall`. A
      // bird that moved 5 pixels right and then 3 left differs by 8 and ends the comparison.
      if (std::abs((x - x2) - (x2 - x1)) > 0.1 || std::abs((y - y2) - (y2 - y1) - fall) > 0.1) self.set_previewSeen(9);
    }
  }
  // The flag is read again because the block above may just have set it to 9. In that case the
  // position after the bounce is not added to the path.
  if (b && self.previewSeen() < 9) {
    pc::Value path = pc::Value(self.flightPath());
    const double x = double(b->GetPosition().x) * 30, y = double(b->GetPosition().y) * 30;
    f.call(path, "push"_n, x);
    f.call(path, "push"_n, y);
    pc::Value dots = pc::Value(self.previewDots());
    // The first point is the start and not a step, hence the 1 taken off.
    const uint32_t steps = f.toUint32(f.get(path, "length"_n)) / 2 - 1;
    // Dot k (step count 20 + 5k of 1/60 s) is passed after 1.5 times as
    // many world steps of 1/90 s.
    if (steps * 2 >= uint32_t(3 * (20 + 5 * 8)) + 2) {
      double worst = 0;
      // The dots are measured against the path's segments and not its points, since a dot may fall
      // between two world steps.
      for (uint32_t k = 0; k < 9; ++k)
        worst = std::fmax(worst, fromPath(f, path, f.toNumber(f.getIndex(dots, 2 * k)), f.toNumber(f.getIndex(dots, 2 * k + 1))));
      self.set_previewSeen(9);
      // The dots are placed for steps of 1/60 s while the world steps
      // 1/90 s, which lifts the flown path by g t (1/60 - 1/90) / 2: about
      // 0.8 pixels at the ninth dot, so the bound is a pixel (half a dot).
      imports::trace(f, "preview"_s, worst < 1, std::round(worst * 1000) / 1000);
    }
  }
  // Updated after the launch test above, which needs the value of the previous frame.
  self.set_birdFlying(b != nullptr);
  NN<api::glint_display::Bitmap> hint = f.deref(f.deref(self.view()).mImgHint());
  // The exact position is compared and the rounded one traced, so two lines in a row can show the
  // same numbers after a very small move.
  if (hint.x() != self.hintX() || hint.y() != self.hintY()) {
    self.set_hintX(hint.x());
    self.set_hintY(hint.y());
    imports::trace(f, "hint"_s, std::round(hint.x() * 100) / 100, std::round(hint.y() * 100) / 100);
  }
  // The selected body is NaN while none is being turned. The line is written when it goes from a
  // number back to NaN, that is when a turn ends, and not when one begins.
  const bool turning = !std::isnan(game::impl::mSelectedBody(world));
  if (self.turning() && !turning) imports::trace(f, "shadow"_s, world.mHintAngleSet());
  self.set_turning(turning);
  // This game has one kind of effect to trace, so the same class and label fill both places of the
  // template.
  traceNewEffects<game::utils_physics::ExplosionTargetTrickShot, game::utils_physics::ExplosionTargetTrickShot>(
      f, pc::Value(world), "target explosion"_s, "target explosion"_s);
  const int32_t misses = world.mNumberOfMissesSinceLevelCreated();
  if (misses != self.misses()) {
    self.set_misses(misses);
    // As in traceVivavor, a count going back to 0 is stored without a line.
    if (misses > 0) imports::trace(f, "misses"_s, misses);
  }
  const int32_t progress = game::impl::mProgress(f.deref(f.deref(self.view()).mProgressBar()));
  if (progress != self.progress()) {
    self.set_progress(progress);
    imports::trace(f, "progress"_s, progress);
  }
}

tq::game::physics::PhysicsWorld& worldOf(pc::Frame& f, NN<Physx> physx) {
  // The world is looked up by its ID at each call and no reference is kept between frames.
  return *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
              .world(game::impl::mWorldId(physx));
}

// The slingshot's bird slots and how many of them fly.
int32_t aliveBirds(pc::Frame& f, NN<Physx> physx, uint32_t* slots) {
  // Slots whose body is gone still count as slots, so `slots` is at least as large as the number
  // alive. The pointer may be null, as it is in the frame handler, which needs just the birds in
  // flight.
  pc::Value birds = pc::Value(f.deref(physx.mSling()).mBirds());
  const uint32_t n = f.toUint32(f.get(birds, "length"_n));
  int32_t alive = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (worldOf(f, physx).alive(game::physics::bodyRefOf(f.toNumber(f.getIndex(birds, i))))) ++alive;
  if (slots) *slots = n;
  return alive;
}

// "<what> <slots> <alive>".
void traceBirds(pc::Frame& f, pc::StrLit what, NN<Physx> physx) {
  uint32_t slots = 0;
  // The slots are filled in by this call, so it has to come before the trace.
  const int32_t alive = aliveBirds(f, physx, &slots);
  imports::trace(f, what, int32_t(slots), alive);
}

}  // namespace

void PhysDoc_ctor(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self) {
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  // The view comes first because the world's constructor takes both the application and the view.
  NN<PhysGameView> view = f.construct<PhysGameView>(game::Main(app));
  app.set_mGameView(view);
  self.set_view(view);
  NN<Physx> physx = f.construct<Physx>(game::Main(app), game::views::GameView(view));
  view.set_world(physx);
  f.call(view, "addChild"_n, pc::Value(physx));
  view.set_visible(true);
  f.call(app, "addChild"_n, pc::Value(view));
  // The slingshot is set up once the world is in the view and the view in the application.
  f.deref(physx.mSling()).setupSling();
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  // The listeners are added last, when the view and the world that the handlers use are in place.
  // Until an invoke is accepted, the frame handler returns at once.
  f.call(application, "addEventListener"_n, "invoke"_s, f.get(self, "onInvoke"_n));
  f.call(f.get(self, "stage"_n), "addEventListener"_n, "keyDown"_s, f.get(self, "onKey"_n));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

// The first invoke naming a level starts the game; later ones (another
// launch of the running application) change nothing.
void PhysDoc_onInvoke(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, api::glint_events::Event event) {
  // The flag is set only after a successful start, so an invoke refused for a bad level leaves the
  // way open for another.
  if (self.started()) return;
  pc::Value arguments = f.get(event, "arguments"_n);
  uint32_t level = 0;
  // An invoke without arguments is not refused: it starts the default game at level 0.
  if (f.toUint32(f.get(arguments, "length"_n)) > 0) {
    pc::Value text = pc::Value::of(f.toString(f.getIndex(arguments, 0u)));
    // The names are tried before the number. A named game has its level in argument 1, while the
    // default game has it here in argument 0, so "3" alone means level 3 of the default game.
    if (f.strictEquals(text, pc::Value::of(f.str("vivavor"_s)))) {
      if (startVivavor(f, self, arguments)) self.set_started(true);
      return;
    }
    if (f.strictEquals(text, pc::Value::of(f.str("attack"_s)))) {
      if (startAttack(f, self, arguments)) self.set_started(true);
      return;
    }
    if (f.strictEquals(text, pc::Value::of(f.str("virazid"_s)))) {
      if (startVirAzid(f, self, arguments)) self.set_started(true);
      return;
    }
    if (f.strictEquals(text, pc::Value::of(f.str("trickshot"_s)))) {
      if (startTrickShot(f, self, arguments)) self.set_started(true);
      return;
    }
    if (!wholeUpTo(f, text, kHighestLevel, &level)) {
      imports::trace(f, "level refused"_s, text);
      return;
    }
  }
  // Reached with no argument or with a valid level. The four game fields of the view stay null,
  // which is how the other handlers recognize the default game.
  self.set_started(true);
  NN<PhysGameView> view = f.deref(self.view());
  NN<Physx> physx = f.deref(view.world());
  view.set_mCurrentGameLevel(level);
  physx.startPhysics();
  imports::trace(f, "level"_s, level, "carts"_s, game::impl::mConfigNumberOfAttackingCarts(f.deref(physx.mAI())));
}

void PhysDoc_onKey(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, api::glint_events::KeyboardEvent event) {
  // "G" asks for a collection and "M" traces the collector's pages in use:
  // what a long run samples to see its memory flat.
  const uint32_t code = f.toUint32(f.get(pc::Value(event), "keyCode"_n));
  // These two keys are handled before the test for a started game, so memory can also be sampled
  // while no game runs. They never grant a bird.
  if (code == kKeyCollect || code == kKeyMemory) {
    pc::Value system = f.getDefinition("glint.system::System"_n);
    if (code == kKeyCollect) f.call(system, "gc"_n);
    else
      imports::trace(f, "memory kib"_s, std::round(f.toNumber(f.get(system, "totalMemoryNumber"_n)) / 1024),
                     std::round(f.toNumber(f.get(system, "privateMemory"_n)) / 1024));
    return;
  }
  // From here on a key acts on the game. Apart from R in the two games tested first, whatever key
  // is pressed grants a bird.
  if (!self.started()) return;
  if (pc::Value v = pc::Value(f.deref(self.view()).attack()); !v.isNull()) {
    if (code == kKeyRestart) {
      // The game screen's way out and in again: the game stopped, the
      // level started over at once.
      NN<PhysGameView> view = f.deref(self.view());
      // Both calls go through the view, which sends them to the same world. The stop must come
      // first: it also traces the bodies and joints that remain, and after a restart that count
      // would describe the new level.
      view.stopGame();
      view.restart();
      return;
    }
    // The game screen's reward of a right answer in Vozo Zovova.
    f.deref(f.deref(f.coerce<PhysxMathAttack>(v)).mSling()).reloadBird();
    imports::trace(f, "bird granted"_s);
    return;
  }
  if (pc::Value v = pc::Value(f.deref(self.view()).virAzid()); !v.isNull()) {
    // R is tested before the bird is granted, so a restart does not also reload the slingshot.
    if (code == kKeyRestart) {
      NN<PhysGameView> view = f.deref(self.view());
      view.stopGame();
      view.restart();
      return;
    }
    // The game screen's reward of a right answer in Vir Azid.
    f.deref(f.deref(f.coerce<PhysxVirAzid>(v)).mSling()).reloadBird();
    imports::trace(f, "bird granted"_s);
    return;
  }
  if (pc::Value v = pc::Value(f.deref(self.view()).vivavor()); !v.isNull()) {
    // The game screen's reward of a right answer in Vivavor.
    NN<PhysxVivavor> world = f.deref(f.coerce<PhysxVivavor>(v));
    // Read before createLevel so that the call's effect can be told afterwards. The "level
    // planets" line appears only if no level stood before and one stands now.
    const bool standing = world.mLevelCreated();
    world.createLevel();
    f.deref(world.mSlingVivavor()).reloadBird();
    // Undoes the dimming to 0.3 that PhysGameView_showTask applies while a task is up.
    world.set_alpha(1.0);
    imports::trace(f, "bird granted"_s);
    if (!standing && world.mLevelCreated())
      imports::trace(f, "level planets"_s, f.toUint32(f.get(pc::Value(world.mPlanets()), "length"_n)));
    return;
  }
  if (pc::Value v = pc::Value(f.deref(self.view()).trickShot()); !v.isNull()) {
    // The game screen's reward of a right answer in Varer Arad.
    NN<PhysxTrickShot> world = f.deref(f.coerce<PhysxTrickShot>(v));
    // The same test as for the planets: the bars are counted and traced only when this key press
    // brought a new level into being.
    const bool standing = world.mLevelCreated();
    world.createLevel();
    f.deref(world.mSlingTrickShot()).reloadBird();
    world.set_alpha(1.0);
    imports::trace(f, "bird granted"_s);
    if (!standing && world.mLevelCreated()) imports::trace(f, "level bars"_s, barCount(f, world));
    return;
  }
  // Without one of the four special worlds the bird goes to the default world's slingshot.
  f.deref(f.deref(f.deref(self.view()).world()).mSling()).reloadBird();
  imports::trace(f, "bird granted"_s);
}

void PhysDoc_onFrame(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, api::glint_events::Event event) {
  // The start functions set at most one of the four fields, since a successful start blocks later
  // invokes. The order of the tests below therefore does not decide between games.
  if (!self.started() || self.view().isNull()) return;
  if (pc::Value v = pc::Value(f.deref(self.view()).attack()); !v.isNull()) {
    traceAttack(f, self, f.deref(f.coerce<PhysxMathAttack>(v)));
    return;
  }
  if (pc::Value v = pc::Value(f.deref(self.view()).virAzid()); !v.isNull()) {
    traceVirAzid(f, self, f.deref(f.coerce<PhysxVirAzid>(v)));
    return;
  }
  if (pc::Value v = pc::Value(f.deref(self.view()).vivavor()); !v.isNull()) {
    traceVivavor(f, self, f.deref(f.coerce<PhysxVivavor>(v)));
    return;
  }
  if (pc::Value v = pc::Value(f.deref(self.view()).trickShot()); !v.isNull()) {
    traceTrickShot(f, self, f.deref(f.coerce<PhysxTrickShot>(v)));
    return;
  }
  NN<Physx> physx = f.deref(f.deref(self.view()).world());
  NN<game::utils::AI> ai = f.deref(physx.mAI());
  const int32_t destroyed = game::impl::mCartsDestroyed(ai);
  // The stored count turns a value polled in each frame into one line per change.
  if (destroyed != self.destroyed()) {
    self.set_destroyed(destroyed);
    imports::trace(f, "carts destroyed"_s, destroyed);
  }
  const int32_t alive = aliveBirds(f, physx, nullptr);
  // Births are traced and losses are not, but the lower number is stored so that the next birth is
  // noticed.
  if (alive > self.alive()) imports::trace(f, "birds alive"_s, alive);
  self.set_alive(alive);
  // A change of the launched flag gives one line for the launch and one for the parking.
  const bool flying = game::impl::mLaunched(f.deref(physx.mFlyingTarget()));
  if (flying != self.flying()) {
    self.set_flying(flying);
    imports::trace(f, flying ? "flying target launched"_s : "flying target parked"_s);
  }
  traceNewEffects<game::utils_physics::ExplosionCart, game::utils_physics::ExplosionBase>(
      f, pc::Value(physx), "cart explosion"_s, "base explosion"_s);
}

void PhysGameView_ctor(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self, game::Main app) {
  f.superConstruct<game::views::GameView>(self, app);
  NN<Sprite> button = f.construct<Sprite>();
  // The picture's class is looked up by name and its instance placed inside a sprite, which is
  // what moves, hides and receives the mouse.
  f.call(button, "addChild"_n, f.construct(f.getDefinition("AssetFactory_ImgBtnSplitTop"_n)));
  button.set_x(1150);
  button.set_y(30);
  // Hidden until showSplitBirdButton is called. The listener can be attached now because the same
  // button is kept and only its visibility changes.
  button.set_visible(false);
  f.call(button, "addEventListener"_n, "mouseDown"_s, f.get(self, "onSplitPress"_n));
  self.set_splitButton(button);
  f.call(self, "addChild"_n, pc::Value(button));
}

void PhysGameView_onSplitPress(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self, api::glint_events::MouseEvent event) {
  // The button belongs to the default world; the two wheel games use PhysGameView_onWheelPress
  // instead. The birds are counted after the click has been handled, so the line includes the
  // result of the split.
  NN<Physx> physx = f.deref(self.world());
  physx.onSplitBirdButtonClick();
  traceBirds(f, "split"_s, physx);
}

void PhysGameView_onWheelPress(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self,
                               api::glint_events::MouseEvent event) {
  namespace V = game::views::link;
  // Entry i must be the handler of button i in wheelButton. Changing the order of one without the
  // other would split the bird in the wrong direction.
  constexpr uint32_t handlers[8] = {
      V::views_GameView_at::L_onSplitWheelNButtonClick,  V::views_GameView_at::L_onSplitWheelNOButtonClick,
      V::views_GameView_at::L_onSplitWheelOButtonClick,  V::views_GameView_at::L_onSplitWheelSOButtonClick,
      V::views_GameView_at::L_onSplitWheelSButtonClick,  V::views_GameView_at::L_onSplitWheelSWButtonClick,
      V::views_GameView_at::L_onSplitWheelWButtonClick,  V::views_GameView_at::L_onSplitWheelNWButtonClick};
  // currentTarget is the object the listener was added to, so a press on something inside a button
  // still yields the button itself.
  pc::Value pressed = f.get(event, "currentTarget"_n);
  for (int i = 0; i < 8; ++i) {
    if (!f.strictEquals(pc::Value(wheelButton(self, i)), pressed)) continue;
    uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
    // The press is passed to the game screen's own handler for that direction, with this view as
    // the receiver, so the split follows the game's own path.
    pc::callDispatch(self.p, pc::cellValue(V::views_GameView[handlers[i]]), 1, a);
    return;
  }
}

void PhysGameView_stopGame(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  if (!self.attack().isNull()) {
    NN<PhysxMathAttack> world = f.deref(self.attack());
    // The physics is stopped before the counts are taken, so the line tells how many bodies and
    // joints remain after the stop.
    world.stopPhysics();
    const tq::game::physics::PhysicsWorld& w =
        *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).world(game::impl::mWorldId(world));
    imports::trace(f, "stop game bodies"_s, int32_t(w.bodyCount()), "joints"_s, int32_t(w.jointCount()));
    return;
  }
  if (!self.virAzid().isNull()) {
    NN<PhysxVirAzid> world = f.deref(self.virAzid());
    // As for the attack world, the counts are read after the stop.
    world.stopPhysics();
    const tq::game::physics::PhysicsWorld& w =
        *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).world(game::impl::mWorldId(world));
    imports::trace(f, "stop game bodies"_s, int32_t(w.bodyCount()), "joints"_s, int32_t(w.jointCount()));
    return;
  }
  // In these games the line comes before the stop, so anything traced while stopping follows it.
  imports::trace(f, "stop game"_s);
  if (!self.vivavor().isNull()) f.deref(self.vivavor()).stopPhysics();
  else if (!self.trickShot().isNull()) f.deref(self.trickShot()).stopPhysics();
  else f.deref(self.world()).stopPhysics();
}

// Vivavor's and Varer Arad's task over the dimmed world (Vora Ziza's task is not traced).
void PhysGameView_showTask(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self, bool enablePainting) {
  // The world stays dimmed until the next key that grants a bird sets its alpha back to 1. In
  // games other than these two the method returns without a line.
  if (!self.trickShot().isNull()) f.deref(self.trickShot()).set_alpha(0.3);
  else if (self.vivavor().isNull()) return;
  else f.deref(self.vivavor()).set_alpha(0.3);
  imports::trace(f, "show task"_s);
}

// A panel's restart button (the panel hid itself): the same level again on
// the same world, as the game screen's restart starts its mode.
void PhysGameView_restart(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  if (!self.attack().isNull()) f.deref(self.attack()).startPhysics();
  else if (!self.virAzid().isNull()) f.deref(self.virAzid()).startPhysics();
  else f.deref(self.world()).startPhysics();
  imports::trace(f, "restart"_s);
}

void PhysGameView_showYouWonPanel(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  // The engine is reached through the view's parent, so the view has to be a child of the
  // application when this is called.
  NN<game::GameEngine> engine = f.deref(f.deref(f.coerce<game::Main>(pc::Value(self.parent()))).mGameEngine());
  // The panel is built at the first win and kept. Later wins reuse it, so it is not added to the
  // view twice.
  if (self.wonPanel().isNull()) {
    NN<game::utils_physics_UI::YouWon> won =
        f.construct<game::utils_physics_UI::YouWon>(game::views::GameView(self), game::GameEngine(engine));
    won.set_y(200);
    // Centred on a width of 1280 using the panel's own width, which is why it must exist first: a
    // panel 400 wide goes to 640 - 200 = 440.
    won.set_x(1280 / 2.0 - won.width() / 2);
    self.set_wonPanel(won);
    f.call(self, "addChild"_n, pc::Value(won));
  }
  // The engine is told of the completed level before the stars are displayed and traced, so both
  // come after this win has been reported.
  engine.levelCompleted(self.mCurrentGameLevel());
  NN<game::utils_physics_UI::YouWon> won = f.deref(f.coerce<game::utils_physics_UI::YouWon>(pc::Value(self.wonPanel())));
  won.displayLevelCompletedStars();
  won.set_visible(true);
  imports::trace(f, "won stars"_s, engine.getLevelNumberOfStars(self.mCurrentGameLevel()));
}

void PhysGameView_showYouLostPanel(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  // Built at the first loss and then reused, like the panel for a win.
  if (self.lostPanel().isNull()) {
    NN<game::utils_physics_UI::YouLost> lost = f.construct<game::utils_physics_UI::YouLost>(game::views::GameView(self));
    lost.set_y(200);
    lost.set_x(1280 / 2.0 - lost.width() / 2);
    self.set_lostPanel(lost);
    f.call(self, "addChild"_n, pc::Value(lost));
  }
  // Set outside the branch, because a reused panel may have been hidden since it was last shown.
  f.deref(self.lostPanel()).set_visible(true);
  imports::trace(f, "lost"_s);
}

void PhysGameView_showSplitBirdButton(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  // The button exists from the constructor on, so showing it is a matter of visibility. This is
  // traced, while hiding it below is silent.
  f.deref(self.splitButton()).set_visible(true);
  imports::trace(f, "split button"_s);
}

void PhysGameView_hideSplitBirdButton(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  f.deref(self.splitButton()).set_visible(false);
}

}  // namespace physdoc::impl
