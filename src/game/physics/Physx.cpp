// Physx: the Vora Ziza world. Its construction is in the order that is
// also the stacking order on screen (floor and base, the three carts with
// their wheels and targets, the flying target, the attack logic, the
// slingshot's back picture, the nine preview dots, its front picture).
// While a game is in play one "enterFrame" listener runs the frame: the
// birds listed for removal go, the physics steps once by `mTimeStep` (no
// accumulator), the contacts begun in the step are replayed in order to
// the slingshot's rules (the pictures still at their places before the
// step), the pictures follow their bodies, then the game-over flags or the
// attack logic's checks and the slow-motion count.
//
// The Box2D world lives in the core's GamePhysics; this object keeps its
// id and the Array of its bodies' pictures, a slot per body record, so
// neither Box2D nor the records hold a collected pointer.
#include "bodies/Physx.bodies.h"
#include "bodies/PhysxTrickShot.bodies.h"
#include "bodies/PhysxVivavor.bodies.h"
#include "bodies/PhysxMathAttack.bodies.h"
#include "bodies/PhysxVirAzid.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "game/SoundManager.h"
#include "game/physics/core/physics_debug_draw.h"
#include "game/views/GameView.h"
#include "game/utils/AI.h"
#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/physics/world_bodies.h"
#include "game/utils/physics/FlyingTarget.h"
#include "game/utils/physics/PhysxCart.h"
#include "game/utils/physics/PhysxFloor.h"
#include "game/utils/physics/Sling.h"

namespace game::impl {

using api::glint_display::Bitmap;
using game::utils_physics::Physx;

namespace {

constexpr double kGravity = 9.81;
constexpr double kSlingX = 122, kSlingY = 632, kSlingFrontY = 636;
constexpr double kCart1X = 400, kCart2X = 550, kCart3X = 700;
constexpr double kCartLift = 7;  // the cart line above the floor's top
constexpr uint32_t kLongestTimeWarp = 1201;  // frames of slow motion at most

}  // namespace

void Physx_ctor(pc::FrameOf<Physx>& f, NN<Physx> self, game::Main app, game::views::GameView gameView) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  NN<Bitmap> sling = f.deref(f.coerce<Bitmap>(f.construct(a.ImgSling())));
  NN<Bitmap> front = f.deref(f.coerce<Bitmap>(f.construct(a.ImgSlingFront())));
  set_mImgSling(self, sling);
  set_mImgSlingFront(self, front);
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  set_mGameView(self, gameView);
  self.set_mBodyImages(f.construct<builtin::Array>());
  Physx_createWorld(f, self);
  NN<game::Main> main = f.deref(app);
  const int32_t world = mWorldId(self);

  NN<game::utils_physics::PhysxFloor> floor = f.construct<game::utils_physics::PhysxFloor>(world, app, self);
  set_mFloor(self, floor);
  floor.create();

  using game::utils_physics::PhysxCart;
  NN<PhysxCart> cart1 = f.construct<PhysxCart>(world, app, self), cart2 = f.construct<PhysxCart>(world, app, self),
                cart3 = f.construct<PhysxCart>(world, app, self);
  self.set_mCart1(cart1);
  self.set_mCart2(cart2);
  self.set_mCart3(cart3);
  const double cartY = main.GAME_HEIGHT() - self.mFloorHeight() - kCartLift;
  cart1.create(2, kCart1X, cartY, 11);
  cart2.create(3, kCart2X, cartY, 12);
  cart3.create(4, kCart3X, cartY, 13);

  NN<game::utils_physics::FlyingTarget> target = f.construct<game::utils_physics::FlyingTarget>(world, self, 14);
  self.set_mFlyingTarget(target);
  NN<game::utils::AI> ai = f.construct<game::utils::AI>(app, cart1, cart2, cart3, target, self, cartY);
  self.set_mAI(ai);

  sling.set_smoothing(true);
  sling.set_x(kSlingX);
  sling.set_y(kSlingY);
  f.call(self, "addChild"_n, pc::Value(sling));
  self.set_mSling(f.construct<game::utils_physics::Sling>(world, app, self, ai, gameView));
  front.set_smoothing(true);
  front.set_x(kSlingX);
  front.set_y(kSlingFrontY);
  f.call(self, "addChild"_n, pc::Value(front));
  // The slingshot hears the contacts through the world's log, replayed
  // after each step (the log is always kept; there is no listener to set).
  auto act = f.newActivation<Physx_ctor_Act>();
  act.set_owner(self);
  set_mFrameListener(self, pc::ObjectHandle{f.newClosure(kFn_Physx_ctor_framed, act).object()});
}

void Physx_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  NN<Physx> self = f.deref(f.closureScope<Physx_ctor_Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::utils_physics::link::utils_physics_Physx[game::utils_physics::link::utils_physics_Physx_at::L_updateWorld]), 1, a);
}

void Physx_startPhysics(pc::FrameOf<Physx>& f, NN<Physx> self) {
  NN<game::utils::AI> ai = f.deref(self.mAI());
  ai.setAIParams();
  self.set_mGameOverLost(false);
  self.set_mGameOverWon(false);
  self.set_mTimeStep(1.0 / 60);
  ai.prepare();
  ai.startAttack();
  self.showSling();
  f.call(self, "addEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
}

void Physx_stopPhysics(pc::FrameOf<Physx>& f, NN<Physx> self) {
  f.call(self, "removeEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
  NN<game::utils_physics::Sling> sling = f.deref(self.mSling());
  sling.deactivateSling();
  f.deref(self.mAI()).stopAI();
  sling.reset();
}

void Physx_showSling(pc::FrameOf<Physx>& f, NN<Physx> self) {
  f.deref(mImgSling(self)).set_visible(true);
  f.deref(mImgSlingFront(self)).set_visible(true);
}

void Physx_hideSling(pc::FrameOf<Physx>& f, NN<Physx> self) {
  f.deref(mImgSling(self)).set_visible(false);
  f.deref(mImgSlingFront(self)).set_visible(false);
}

void Physx_onSplitBirdButtonClick(pc::FrameOf<Physx>& f, NN<Physx> self) {
  f.deref(f.deref(mApp(self)).mSoundManager()).playSplit();
  NN<game::utils_physics::Sling> sling = f.deref(self.mSling());
  sling.cloneLastFiredBird();
  f.deref(mGameView(self)).hideSplitBirdButton();
  sling.set_mBirdsLaunchedSinceSplit(0);
}

void Physx_updateWorld(pc::FrameOf<Physx>& f, NN<Physx> self, api::glint_events::Event event) {
  namespace gp = game::physics;
  gp::PhysicsWorld& w = gp::worldOf(f, mWorldId(self));
  pc::Value images = pc::Value(self.mBodyImages());
  NN<game::utils_physics::Sling> sling = f.deref(self.mSling());
  NN<game::views::GameView> view = f.deref(mGameView(self));

  // Birds listed by the last frame's contacts; a bird listed twice goes once.
  pc::Value removals = pc::Value(sling.mBirdsToRemove());
  const uint32_t listed = f.toUint32(f.get(removals, "length"_n));
  if (listed > 0) {
    pc::Value birds = pc::Value(sling.mBirds());
    const uint32_t slots = f.toUint32(f.get(birds, "length"_n));
    for (uint32_t i : f.loop(listed)) {
      const uint32_t slot = f.toUint32(f.getIndex(removals, i));
      if (slot >= slots) continue;
      const gp::BodyRef bird = gp::bodyRefOf(f.toNumber(f.getIndex(birds, slot)));
      if (!w.alive(bird)) continue;
      pc::Value picture = gp::pictureOf(f, w, images, bird);
      if (!picture.isNull()) f.call(self, "removeChild"_n, picture);
      gp::destroyBody(f, w, images, bird);
      f.setIndex(birds, slot, f.number(pc::NaN));
      if (slot == sling.mLastFiredBirdIndex()) view.hideSplitBirdButton();
    }
    sling.set_mBirdsToRemove(pc::ObjectHandle{
        gp::newVector(f, f.getDefinition("__K3__.vec::Vector"_n), f.getDefinition("uint"_n)).object()});
  }

  w.step(self.mTimeStep());

  // The contacts in order; a rule's error unwinds here, outside the library.
  const tq::game::physics::ContactLog& log = w.contacts();
  for (size_t i = 0; i < log.size(); ++i) {
    const tq::game::physics::ContactEntry e = log[i];
    auto picture = [&](const gp::BodyRecord& r) {
      return r.picture < 0 ? pc::Value::null() : f.getIndex(images, uint32_t(r.picture));
    };
    sling.BeginContact(e.recordA.objectID, e.recordA.birdIndex, picture(e.recordA), e.recordB.objectID,
                       e.recordB.birdIndex, picture(e.recordB));
  }
  w.clearContacts();

  const double scale = self.mWorldScale(), toDegrees = mRadToDeg(self);
  w.forEachBody([&](gp::BodyRef, const gp::BodyRecord& r, const b2Body& b) {
    if (r.picture < 0) return;
    pc::Value picture = f.getIndex(images, uint32_t(r.picture));
    if (picture.isNull()) return;
    NN<api::glint_display::DisplayObject> o = f.deref(f.coerce<api::glint_display::DisplayObject>(picture));
    o.set_x(double(b.GetPosition().x) * scale);
    o.set_y(double(b.GetPosition().y) * scale);
    o.set_rotation(double(b.GetAngle()) * toDegrees);
  });

  if (self.mGameOverLost()) {
    self.set_mGameOverLost(false);
    self.hideSling();
    view.stopGame();
    view.showYouLostPanel();
  } else if (self.mGameOverWon()) {
    self.set_mGameOverWon(false);
    view.stopGame();
    view.showYouWonPanel();
  } else {
    f.deref(self.mAI()).runChecks();
    if (view.mTimeWarpActive()) {
      self.set_mTimeWarpFrameCount(self.mTimeWarpFrameCount() + 1);
      if (self.mTimeWarpFrameCount() >= kLongestTimeWarp) view.autoEndTimeWarp();
    }
  }
}

namespace {

// The library's shapes and joints of `w` drawn into a new child sprite of
// `owner`, scaled to pixels, the fills at half alpha: the debug drawing of
// both worlds that have one here.
void drawDebugInto(pc::Frame& f, game::physics::PhysicsWorld& w, pc::Value owner, double s) {
  tq::game::physics::PhysicsDebugDraw draw;
  w.drawDebug(draw);
  NN<api::glint_display::Sprite> canvas = f.construct<api::glint_display::Sprite>();
  f.call(owner, "addChild"_n, pc::Value(canvas));
  pc::Value g = f.get(canvas, "graphics"_n);
  auto rgb = [](const b2Color& c) {
    auto ch = [](float v) { return uint32_t(v <= 0 ? 0 : v >= 1 ? 255 : v * 255); };
    return (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
  };
  using Kind = tq::game::physics::DebugCommand::Kind;
  for (const tq::game::physics::DebugCommand& c : draw.commands()) {
    const uint32_t color = rgb(c.color);
    f.call(g, "lineStyle"_n, 1.0, color, 1.0);
    switch (c.kind) {
      case Kind::Polygon:
      case Kind::SolidPolygon:
        if (c.kind == Kind::SolidPolygon) f.call(g, "beginFill"_n, color, 0.5);
        f.call(g, "moveTo"_n, c.points.back().x * s, c.points.back().y * s);
        for (const b2Vec2& p : c.points) f.call(g, "lineTo"_n, p.x * s, p.y * s);
        if (c.kind == Kind::SolidPolygon) f.call(g, "endFill"_n);
        break;
      case Kind::Circle:
      case Kind::SolidCircle:
        if (c.kind == Kind::SolidCircle) f.call(g, "beginFill"_n, color, 0.5);
        f.call(g, "drawCircle"_n, c.points[0].x * s, c.points[0].y * s, c.radius * s);
        if (c.kind == Kind::SolidCircle) f.call(g, "endFill"_n);
        break;
      case Kind::Segment:
        f.call(g, "moveTo"_n, c.points[0].x * s, c.points[0].y * s);
        f.call(g, "lineTo"_n, c.points[1].x * s, c.points[1].y * s);
        break;
      case Kind::Transform:
      case Kind::Point:
        break;
    }
  }
}

}  // namespace

void Physx_debugDraw(pc::FrameOf<Physx>& f, NN<Physx> self) {
  drawDebugInto(f, game::physics::worldOf(f, mWorldId(self)), pc::Value(self), self.mWorldScale());
}

void PhysxVivavor_debugDraw(pc::FrameOf<game::utils_physics::PhysxVivavor>& f,
                            NN<game::utils_physics::PhysxVivavor> self) {
  drawDebugInto(f, game::physics::worldOf(f, mWorldId(self)), pc::Value(self), self.mWorldScale());
}

void PhysxMathAttack_debugDraw(pc::FrameOf<game::utils_physics_math_attack::PhysxMathAttack>& f,
                               NN<game::utils_physics_math_attack::PhysxMathAttack> self) {
  drawDebugInto(f, game::physics::worldOf(f, mWorldId(self)), pc::Value(self), self.mWorldScale());
}

void PhysxVirAzid_debugDraw(pc::FrameOf<game::utils_physics_duv_shot::PhysxVirAzid>& f,
                            NN<game::utils_physics_duv_shot::PhysxVirAzid> self) {
  drawDebugInto(f, game::physics::worldOf(f, mWorldId(self)), pc::Value(self), self.mWorldScale());
}

void PhysxTrickShot_debugDraw(pc::FrameOf<game::utils_physics::PhysxTrickShot>& f,
                              NN<game::utils_physics::PhysxTrickShot> self) {
  drawDebugInto(f, game::physics::worldOf(f, mWorldId(self)), pc::Value(self), self.mWorldScale());
}

// Gravity down the screen; sleeping bodies allowed.
void Physx_createWorld(pc::FrameOf<Physx>& f, NN<Physx> self) {
  set_mWorldId(self, game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).create(0, kGravity));
}

}  // namespace game::impl
