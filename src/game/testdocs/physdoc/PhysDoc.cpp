// The physics test movie: a Vora Ziza game at the invoked level, with the
// game screen's calls it needs traced. Private state of the attack logic
// and the flying target is read through the game's body headers.
#include "bodies/AI.bodies.h"
#include "bodies/FlyingTarget.bodies.h"
#include "bodies/Physx.bodies.h"
#include "bodies/PhysDoc.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/MouseEvent.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/physics/game_physics.h"
#include "game/utils/AI.h"
#include "game/utils/physics/ExplosionBase.h"
#include "game/utils/physics/ExplosionCart.h"
#include "game/utils/physics/FlyingTarget.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/Sling.h"
#include "game/utils/physics/UI/YouLost.h"
#include "game/utils/physics/UI/YouWon.h"
#include "physdoc/tq/physdoc/PhysDoc.h"
#include "physdoc/tq/physdoc/PhysGameView.h"
#include "player/script/player_script_core.h"

namespace physdoc::impl {

using api::glint_display::Sprite;
using game::utils_physics::Physx;
using game::utils_physics::Sling;
using tq_physdoc::PhysDoc;
using tq_physdoc::PhysGameView;

namespace {

constexpr uint32_t kHighestLevel = 14;
constexpr uint32_t kKeyCollect = 71, kKeyMemory = 77;  // G, M

tq::game::physics::PhysicsWorld& worldOf(pc::Frame& f, NN<Physx> physx) {
  return *game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core()))
              .world(game::impl::mWorldId(physx));
}

// The slingshot's bird slots and how many of them fly.
int32_t aliveBirds(pc::Frame& f, NN<Physx> physx, uint32_t* slots) {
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
  const int32_t alive = aliveBirds(f, physx, &slots);
  imports::trace(f, what, int32_t(slots), alive);
}

}  // namespace

void PhysDoc_ctor(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self) {
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  NN<PhysGameView> view = f.construct<PhysGameView>(game::Main(app));
  app.set_mGameView(view);
  self.set_view(view);
  NN<Physx> physx = f.construct<Physx>(game::Main(app), game::views::GameView(view));
  view.set_world(physx);
  f.call(view, "addChild"_n, pc::Value(physx));
  view.set_visible(true);
  f.call(app, "addChild"_n, pc::Value(view));
  f.deref(physx.mSling()).setupSling();
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  f.call(application, "addEventListener"_n, "invoke"_s, f.get(self, "onInvoke"_n));
  f.call(f.get(self, "stage"_n), "addEventListener"_n, "keyDown"_s, f.get(self, "onKey"_n));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

// The first invoke naming a level starts the game; later ones (another
// launch of the running application) change nothing.
void PhysDoc_onInvoke(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, api::glint_events::Event event) {
  if (self.started()) return;
  pc::Value arguments = f.get(event, "arguments"_n);
  uint32_t level = 0;
  if (f.toUint32(f.get(arguments, "length"_n)) > 0) {
    // One or two decimal digits naming 0..14; "", "1.5", "-1", "15",
    // "0x3", " 5" and "x" are refused and start nothing.
    pc::Value text = pc::Value::of(f.toString(f.getIndex(arguments, 0u)));
    const uint32_t n = f.toUint32(f.get(text, "length"_n));
    uint32_t value = 0;
    bool whole = n >= 1 && n <= 2;
    for (uint32_t i = 0; whole && i < n; ++i) {
      const uint32_t c = f.toUint32(f.call(text, "charCodeAt"_n, i));
      whole = c >= '0' && c <= '9';
      value = value * 10 + (c - '0');
    }
    if (!whole || value > kHighestLevel) {
      imports::trace(f, "level refused"_s, text);
      return;
    }
    level = value;
  }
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
  if (code == kKeyCollect || code == kKeyMemory) {
    pc::Value system = f.getDefinition("glint.system::System"_n);
    if (code == kKeyCollect) f.call(system, "gc"_n);
    else
      imports::trace(f, "memory kib"_s, std::round(f.toNumber(f.get(system, "totalMemoryNumber"_n)) / 1024),
                     std::round(f.toNumber(f.get(system, "privateMemory"_n)) / 1024));
    return;
  }
  if (!self.started()) return;
  f.deref(f.deref(f.deref(self.view()).world()).mSling()).reloadBird();
  imports::trace(f, "bird granted"_s);
}

void PhysDoc_onFrame(pc::FrameOf<PhysDoc>& f, NN<PhysDoc> self, api::glint_events::Event event) {
  if (!self.started() || self.view().isNull()) return;
  NN<Physx> physx = f.deref(f.deref(self.view()).world());
  NN<game::utils::AI> ai = f.deref(physx.mAI());
  const int32_t destroyed = game::impl::mCartsDestroyed(ai);
  if (destroyed != self.destroyed()) {
    self.set_destroyed(destroyed);
    imports::trace(f, "carts destroyed"_s, destroyed);
  }
  const int32_t alive = aliveBirds(f, physx, nullptr);
  if (alive > self.alive()) imports::trace(f, "birds alive"_s, alive);
  self.set_alive(alive);
  const bool flying = game::impl::mLaunched(f.deref(physx.mFlyingTarget()));
  if (flying != self.flying()) {
    self.set_flying(flying);
    imports::trace(f, flying ? "flying target launched"_s : "flying target parked"_s);
  }
  // Each blast once, where it shows: a child not yet marked.
  for (int32_t i : f.loop(physx.numChildren())) {
    pc::Value child = f.call(physx, "getChildAt"_n, i);
    const bool cart = f.is<game::utils_physics::ExplosionCart>(child);
    if (!cart && !f.is<game::utils_physics::ExplosionBase>(child)) continue;
    if (f.strictEquals(f.get(child, "name"_n), pc::Value::of(f.str("seen"_s)))) continue;
    f.set(child, "name"_n, f.str("seen"_s));
    imports::trace(f, cart ? "cart explosion"_s : "base explosion"_s, std::round(f.toNumber(f.get(child, "x"_n))),
                   std::round(f.toNumber(f.get(child, "y"_n))));
  }
}

void PhysGameView_ctor(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self, game::Main app) {
  f.superConstruct<game::views::GameView>(self, app);
  NN<Sprite> button = f.construct<Sprite>();
  f.call(button, "addChild"_n, f.construct(f.getDefinition("AssetFactory_ImgBtnSplitTop"_n)));
  button.set_x(1150);
  button.set_y(30);
  button.set_visible(false);
  f.call(button, "addEventListener"_n, "mouseDown"_s, f.get(self, "onSplitPress"_n));
  self.set_splitButton(button);
  f.call(self, "addChild"_n, pc::Value(button));
}

void PhysGameView_onSplitPress(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self, api::glint_events::MouseEvent event) {
  NN<Physx> physx = f.deref(self.world());
  physx.onSplitBirdButtonClick();
  traceBirds(f, "split"_s, physx);
}

void PhysGameView_stopGame(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  imports::trace(f, "stop game"_s);
  f.deref(self.world()).stopPhysics();
}

// A panel's restart button (the panel hid itself): the same level again on
// the same world, as the game screen's restart starts its mode.
void PhysGameView_restart(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  f.deref(self.world()).startPhysics();
  imports::trace(f, "restart"_s);
}

void PhysGameView_showYouWonPanel(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  NN<game::GameEngine> engine = f.deref(f.deref(f.coerce<game::Main>(pc::Value(self.parent()))).mGameEngine());
  if (self.wonPanel().isNull()) {
    NN<game::utils_physics_UI::YouWon> won =
        f.construct<game::utils_physics_UI::YouWon>(game::views::GameView(self), game::GameEngine(engine));
    won.set_y(200);
    won.set_x(1280 / 2.0 - won.width() / 2);
    self.set_wonPanel(won);
    f.call(self, "addChild"_n, pc::Value(won));
  }
  engine.levelCompleted(self.mCurrentGameLevel());
  NN<game::utils_physics_UI::YouWon> won = f.deref(f.coerce<game::utils_physics_UI::YouWon>(pc::Value(self.wonPanel())));
  won.displayLevelCompletedStars();
  won.set_visible(true);
  imports::trace(f, "won stars"_s, engine.getLevelNumberOfStars(self.mCurrentGameLevel()));
}

void PhysGameView_showYouLostPanel(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  if (self.lostPanel().isNull()) {
    NN<game::utils_physics_UI::YouLost> lost = f.construct<game::utils_physics_UI::YouLost>(game::views::GameView(self));
    lost.set_y(200);
    lost.set_x(1280 / 2.0 - lost.width() / 2);
    self.set_lostPanel(lost);
    f.call(self, "addChild"_n, pc::Value(lost));
  }
  f.deref(self.lostPanel()).set_visible(true);
  imports::trace(f, "lost"_s);
}

void PhysGameView_showSplitBirdButton(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  f.deref(self.splitButton()).set_visible(true);
  imports::trace(f, "split button"_s);
}

void PhysGameView_hideSplitBirdButton(pc::FrameOf<PhysGameView>& f, NN<PhysGameView> self) {
  f.deref(self.splitButton()).set_visible(false);
}

}  // namespace physdoc::impl
