// The Vora Ziza world's test document, traced as the test reads it. The
// physics is read (and stepped) in C++ through the core's worlds; the
// world's, carts' and attack logic's private fields through their body
// headers.
#include "bodies/AI.bodies.h"
#include "bodies/FlyingTarget.bodies.h"
#include "bodies/Physx.bodies.h"
#include "bodies/PhysxCart.bodies.h"
#include "bodies/WorldDoc.bodies.h"

#include <cmath>
#include <string>

#include "api/glint/display/Sprite.h"
#include "api/glint/utils/Timer.h"
#include "game/Main.h"
#include "game/physics/game_physics.h"
#include "game/utils/AI.h"
#include "game/utils/physics/ExplosionBase.h"
#include "game/utils/physics/ExplosionCart.h"
#include "game/utils/physics/FlyingTarget.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/PhysxCart.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/WorldDoc.h"
#include "player/script/player_script_core.h"

namespace gamedocs::impl {

using api::glint_display::Sprite;
using game::utils_physics::Physx;
using game::utils_physics::PhysxCart;
namespace gp = game::physics;

namespace {

gp::PhysicsWorld& worldOf(pc::Frame& f, NN<Physx> physx) {
  return *gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).world(game::impl::mWorldId(physx));
}

pc::Value className(pc::Frame& f, pc::Value o) {
  return f.call(f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(), o), "replace"_n,
                "AssetFactory_"_s, ""_s);
}

// A picture sprite by its bitmap's asset, a bitmap by its own.
pc::Value pictureName(pc::Frame& f, pc::Value child) {
  if (f.is<Sprite>(child) && f.toInt32(f.get(child, "numChildren"_n)) == 1)
    return className(f, f.call(child, "getChildAt"_n, int32_t(0)));
  return className(f, child);
}

// "<what> <bodies> <joints> <pictures> <object ids in body order>".
void traceWorld(pc::Frame& f, pc::StrLit what, NN<Physx> physx) {
  gp::PhysicsWorld& w = worldOf(f, physx);
  NN<builtin::Array> ids = f.construct<builtin::Array>();
  w.forEachBody([&](gp::BodyRef, const tq::game::physics::BodyRecord& r, const b2Body&) { f.call(ids, "push"_n, r.objectID); });
  imports::trace(f, what, int32_t(w.bodyCount()), int32_t(w.jointCount()), physx.numChildren(),
                 f.call(ids, "join"_n, " "_s));
}

void traceCart(pc::Frame& f, pc::StrLit what, NN<PhysxCart> cart) {
  imports::trace(f, what, cart.getXPosition(), cart.getYPosition(), cart.getAngle());
}

// The farthest any wheel of the three carts lies from its axle, in pixels.
double worstAxle(pc::Frame& f, NN<Physx> physx) {
  gp::PhysicsWorld& w = worldOf(f, physx);
  double worst = 0;
  for (PhysxCart c : {physx.mCart1(), physx.mCart2(), physx.mCart3()}) {
    NN<PhysxCart> cart = f.deref(c);
    const b2Body* body = w.body(gp::bodyRefOf(game::impl::mCartBody(cart)));
    const double sides[2][2] = {{game::impl::mRightWheel(cart), 40}, {game::impl::mLeftWheel(cart), -40}};
    for (const auto& side : sides) {
      const b2Vec2 axle = body->GetWorldPoint(b2Vec2(float(side[1] / 30), float(6.0 / 30)));
      const b2Vec2 wheel = w.body(gp::bodyRefOf(side[0]))->GetPosition();
      worst = std::fmax(worst, double((axle - wheel).Length()) * 30);
    }
  }
  return worst;
}

void traceTarget(pc::Frame& f, pc::StrLit what, NN<game::utils_physics::FlyingTarget> target) {
  gp::PhysicsWorld& w = worldOf(f, f.deref(game::impl::mPhysx(target)));
  const b2Body* b = w.body(gp::bodyRefOf(game::impl::mTarget(target)));
  imports::trace(f, what, game::impl::mLaunchType(target), std::round(b->GetPosition().x * 30),
                 std::round(b->GetPosition().y * 30), b->IsEnabled(), std::round(b->GetLinearVelocity().x * 100) / 100,
                 std::round(b->GetLinearVelocity().y * 100) / 100, std::round(b->GetGravityScale() * 10000) / 10000);
}

// "<v|h><scale>" of each of an effect's three pictures (cloud, fire, spark).
pc::Value stages(pc::Frame& f, pc::Value effect) {
  NN<builtin::Array> parts = f.construct<builtin::Array>();
  if (f.get(effect, "parent"_n).isNull()) return pc::Value::of(f.str("gone"_s));
  for (int32_t i = 0; i < 3; ++i) {
    pc::Value b = f.call(effect, "getChildAt"_n, i);
    pc::Value scale = f.call(f.get(b, "scaleX"_n), "toFixed"_n, int32_t(1));
    f.call(parts, "push"_n, f.add(pc::Value::of(f.toBoolean(f.get(b, "visible"_n)) ? f.str("v"_s) : f.str("h"_s)), scale));
  }
  return f.call(parts, "join"_n, " "_s);
}

}  // namespace

void WorldDoc_ctor(pc::FrameOf<tq_gamedocs::WorldDoc>& f, NN<tq_gamedocs::WorldDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  // The stand-in leaves the start-up out: the design size as it sets it.
  app.set_GAME_WIDTH(1280.0);
  app.set_GAME_HEIGHT(800.0);
  NN<game::views::GameView> view = f.construct<game::views::GameView>(game::Main(app));
  NN<Physx> physx = f.construct<Physx>(game::Main(app), game::views::GameView(view));
  f.call(self, "addChild"_n, pc::Value(physx));

  NN<builtin::Array> names = f.construct<builtin::Array>();
  for (int32_t i = 0; i < physx.numChildren(); ++i) {
    pc::Value child = f.call(physx, "getChildAt"_n, i);
    f.call(names, "push"_n, f.add(f.add(f.add(pictureName(f, child), pc::Value::of(f.str("@"_s))), f.get(child, "x"_n)),
                                  f.add(pc::Value::of(f.str(","_s)), f.get(child, "y"_n))));
  }
  imports::trace(f, "pictures"_s, f.call(names, "join"_n, " "_s));
  traceWorld(f, "built"_s, physx);
  NN<PhysxCart> cart1 = f.deref(physx.mCart1()), cart2 = f.deref(physx.mCart2()), cart3 = f.deref(physx.mCart3());
  traceCart(f, "cart1"_s, cart1);
  traceCart(f, "cart2"_s, cart2);
  traceCart(f, "cart3"_s, cart3);

  // Defence walls: made, replaced at the same level, removed, at most 10,
  // levels that are no whole number from 0 to 10 taken as one.
  struct Case {
    pc::StrLit what;
    double level;
  };
  const Case cases[] = {{"defence 3"_s, 3},       {"defence 3 again"_s, 3}, {"defence 0"_s, 0},
                        {"defence 2.9"_s, 2.9},   {"defence 12.7"_s, 12.7}, {"defence -3"_s, -3},
                        {"defence NaN"_s, pc::NaN}, {"defence 8"_s, 8}};
  gp::PhysicsWorld& w = worldOf(f, physx);
  double lastWall = pc::NaN;
  for (const Case& c : cases) {
    cart1.setDefence(c.level);
    const double wall = game::impl::mDefence(cart1);
    traceWorld(f, c.what, physx);
    imports::trace(f, "level"_s, game::impl::mCurrentDefenceLevel(cart1), game::impl::mDefenceSet(cart1),
                   wall == wall && wall != lastWall, w.alive(gp::bodyRefOf(lastWall)));
    lastWall = wall;
  }
  cart1.removeDefence();
  cart1.removeDefence();  // without a wall: nothing
  traceWorld(f, "removed twice"_s, physx);
  for (int i = 0; i < 12; ++i) cart2.increaseDefence();
  imports::trace(f, "increased twelve times"_s, game::impl::mCurrentDefenceLevel(cart2));
  traceWorld(f, "cart2 at ten"_s, physx);
  cart2.removeDefence();

  // The carts settle on their wheels: the joints pull the wheels, made at
  // the axle offsets as world places, onto the carts.
  for (int i = 0; i < 300; ++i) w.step(1.0 / 60);
  imports::trace(f, "settled"_s, worstAxle(f, physx) < 0.5, std::round(cart1.getYPosition()));
  cart3.setMotorSpeed(-4);
  for (int i = 0; i < 120; ++i) w.step(1.0 / 60);
  imports::trace(f, "driven left"_s, cart3.getXPosition() < 700, worstAxle(f, physx) < 0.5);
  cart3.setMotorSpeed(0);
  cart3.setXPosition(5000);
  cart3.setYPosition(773);
  cart3.setAngle(0.25);
  traceCart(f, "cart3 parked"_s, cart3);
  cart3.resetWheelAngle();
  // Places that are no number are refused: the cart stays.
  cart3.setXPosition(pc::NaN);
  cart3.setYPosition(1.0 / 0.0);
  cart3.setAngle(pc::NaN);
  cart3.setMotorSpeed(pc::NaN);
  traceCart(f, "cart3 refused"_s, cart3);

  NN<game::utils_physics::FlyingTarget> target = f.deref(physx.mFlyingTarget());
  traceTarget(f, "target built"_s, target);
  target.initialize();
  traceTarget(f, "target parked"_s, target);
  for (int i = 0; i < 4; ++i) {
    target.launch();
    traceTarget(f, "target launched"_s, target);
    target.launch();  // while it flies: ignored
    traceTarget(f, "target again"_s, target);
    target.park();
  }

  // The start line: beyond the visible area's right edge, at most 1645.
  NN<game::utils::AI> ai = f.deref(physx.mAI());
  struct Screen {
    pc::StrLit what;
    double xOffset, scale;
  };
  const Screen screens[] = {{"design"_s, 0, 1},           {"wider"_s, 120, 2},
                            {"widest"_s, 900, 1},          {"infinite offset"_s, 1.0 / 0.0, 1},
                            {"offset no number"_s, pc::NaN, 1}};
  for (const Screen& s : screens) {
    app.set_mXOffset(s.xOffset);
    app.set_scaleX(s.scale);
    ai.updateStartPositions();
    imports::trace(f, "start"_s, s.what, game::impl::mCartStartPosition(ai));
  }
  cart2.setXPosition(game::impl::mCartStartPosition(ai));
  traceCart(f, "cart2 at no number"_s, cart2);
  app.set_mXOffset(0.0);
  app.set_scaleX(1.0);

  // The debug drawing (nothing in the game calls it): the library's shapes
  // and joints drawn into a new child, in pixels: its bounds hold the
  // floor's 20,000 pixels, down to the floor box's bottom.
  {
    const int32_t before = physx.numChildren();
    uint64_t a[1] = {pc::toBits(physx)};
    pc::callDispatch(physx.p, pc::cellValue(game::utils_physics::link::utils_physics_Physx
                                                [game::utils_physics::link::utils_physics_Physx_at::L_debugDraw]),
                     0, a);
    pc::Value canvas = f.call(physx, "getChildAt"_n, physx.numChildren() - 1);
    pc::Value bounds = f.call(canvas, "getBounds"_n, pc::Value(physx));
    imports::trace(f, "debug draw"_s, physx.numChildren() - before, std::round(f.toNumber(f.get(bounds, "width"_n))),
                   std::round(f.toNumber(f.get(bounds, "x"_n))), std::round(f.toNumber(f.get(bounds, "bottom"_n))));
    f.call(physx, "removeChild"_n, canvas);
  }

  // The explosions on the world, with this document's timer after theirs.
  NN<game::utils_physics::ExplosionCart> cartBlast = f.construct<game::utils_physics::ExplosionCart>(Physx(physx), 400.0, 700.0);
  f.call(physx, "addChild"_n, pc::Value(cartBlast));
  NN<game::utils_physics::ExplosionBase> baseBlast = f.construct<game::utils_physics::ExplosionBase>(Physx(physx), 210.0, 690.0);
  f.call(physx, "addChild"_n, pc::Value(baseBlast));
  imports::trace(f, "blast 0"_s, stages(f, pc::Value(cartBlast)), "|"_s, stages(f, pc::Value(baseBlast)), cartBlast.x(),
                 cartBlast.y(), baseBlast.x(), baseBlast.y());
  auto act = f.newActivation<WorldDoc_ctor_Act>();
  act.set_physx(physx);
  act.set_cart(cartBlast);
  act.set_base(baseBlast);
  act.set_ticks(0);
  NN<api::glint_utils::Timer> timer = f.construct<api::glint_utils::Timer>(17.0, int32_t(0));
  f.call(timer, "addEventListener"_n, "timer"_s, f.newClosure(kFn_WorldDoc_ctor_ticked, act));
  self.set_timer(timer);
  timer.start();
}

void WorldDoc_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  auto act = f.closureScope<WorldDoc_ctor_Act>();
  act.set_ticks(act.ticks() + 1);
  pc::Value cart = pc::Value(act.cart()), base = pc::Value(act.base());
  imports::trace(f, "blast"_s, act.ticks(), stages(f, cart), "|"_s, stages(f, base));
  if (f.get(cart, "parent"_n).isNull() && f.get(base, "parent"_n).isNull()) {
    f.call(f.get(event, "target"_n), "stop"_n);
    imports::trace(f, "done"_s, f.deref(act.physx()).numChildren());
  }
}

}  // namespace gamedocs::impl
