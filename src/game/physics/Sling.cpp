// Sling: the Vora Ziza slingshot. The bird waiting in the slingshot is a
// picture on the game screen (armed per correct answer, pulled by touch
// within 100 pixels of the anchor and never right of x 150, the nine dots
// previewing its flight); released, it becomes a bird body in the first
// free slot of `mBirds`. From the second launch on a bird can be split into
// two more. The contact rules turn the world's replayed contacts into
// removals, hits for the attack logic and puffs; bodies are destroyed only
// by the world's next frame.
//
// A bird is armed only while the world is in play: an answer recognised
// after the game ended (before the panel shows) would otherwise arm a bird
// whose release makes a body no frame steps, left frozen into the next game.
#include "bodies/Sling.bodies.h"

#include <cmath>

#include "api/glint/display/Stage.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/physics/world_bodies.h"
#include "game/utils/AI.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/ExplosionPff.h"
#include "game/utils/physics/Physx.h"
#include "game/views/GameView.h"

namespace game::impl {

using game::utils::BitmapSprite;
using game::utils_physics::Sling;
namespace gp = game::physics;

namespace {

constexpr int32_t kBirdId = 10, kBaseId = 15, kFloorId = 1, kFlyingTargetId = 14;
constexpr double kPull = 0.38 * -0.5;  // launch velocity per pixel of pull

NN<BitmapSprite> sprite(pc::Frame& f, pc::Value cls, bool smoothing) {
  return f.construct<BitmapSprite>(f.coerce<api::glint_display::Bitmap>(f.construct(cls)), true, 0.0, smoothing);
}

using Getter = BitmapSprite (*)(NN<Sling>);
constexpr Getter kDots[] = {mDot0, mDot1, mDot2, mDot3, mDot4, mDot5, mDot6, mDot7, mDot8};

NN<game::utils_physics::Physx> world(pc::Frame& f, NN<Sling> self) { return f.deref(mPhysx(self)); }
gp::PhysicsWorld& physics(pc::Frame& f, NN<Sling> self) { return gp::worldOf(f, mWorldId(self)); }
pc::Value images(pc::Frame& f, NN<Sling> self) { return pc::Value(world(f, self).mBodyImages()); }
pc::Value stageOf(pc::Frame& f, NN<Sling> self) { return pc::Value(f.deref(mApp(self)).stage()); }
pc::Value birds(NN<Sling> self) { return pc::Value(self.mBirds()); }

template <uint32_t At>
void runHandler(pc::Frame& f, api::glint_events::MouseEvent e) {
  NN<Sling> self = f.deref(f.closureScope<Sling_ctor_Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(e)};
  pc::callDispatch(self.p, pc::cellValue(game::utils_physics::link::utils_physics_Sling[At]), 1, a);
}

void removeStageListeners(pc::Frame& f, NN<Sling> self) {
  pc::Value stage = stageOf(f, self);
  if (stage.isNull()) return;
  f.call(stage, "removeEventListener"_n, "mouseMove"_s, pc::Value(mOnBirdMove(self)));
  f.call(stage, "removeEventListener"_n, "mouseUp"_s, pc::Value(mOnBirdRelease(self)));
}

void restBird(pc::Frame& f, NN<Sling> self) {
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_visible(false);
  bird.set_x(mBirdMaxX(self));
  bird.set_y(self.mSlingY());
}

// The bird at `slot` as the world holds it (null when none or gone).
gp::BodyRef birdAt(pc::Frame& f, NN<Sling> self, uint32_t slot) {
  pc::Value list = birds(self);
  if (slot >= f.toUint32(f.get(list, "length"_n))) return gp::BodyRef{};
  return gp::bodyRefOf(f.toNumber(f.getIndex(list, slot)));
}

// The effect of one side of a contact: the bird `birdIndex` met `other`.
void birdMet(pc::Frame& f, NN<Sling> self, uint32_t birdIndex, pc::Value birdImage, int32_t other,
             pc::Value otherImage) {
  f.call(pc::Value(self.mBirdsToRemove()), "push"_n, birdIndex);
  NN<game::utils::AI> ai = f.deref(mAI(self));
  NN<game::utils_physics::Physx> physx = world(f, self);
  auto place = [&](pc::Value image, double* x, double* y) {
    *x = f.toNumber(f.get(image, "x"_n));
    *y = f.toNumber(f.get(image, "y"_n));
  };
  double x = 0, y = 0;
  switch (other) {
    case 11:
      ai.set_mTarget1Hit(true);
      place(otherImage, &x, &y);
      physx.set_mCart1ExplosionX(x);
      physx.set_mCart1ExplosionY(y);
      break;
    case 12:
      ai.set_mTarget2Hit(true);
      place(otherImage, &x, &y);
      physx.set_mCart2ExplosionX(x);
      physx.set_mCart2ExplosionY(y);
      break;
    case 13:
      ai.set_mTarget3Hit(true);
      place(otherImage, &x, &y);
      physx.set_mCart3ExplosionX(x);
      physx.set_mCart3ExplosionY(y);
      break;
    case kFlyingTargetId:
      ai.set_mFlyingTargetHit(true);
      place(otherImage, &x, &y);
      physx.set_mFlyingTargetExplosionX(x);
      physx.set_mFlyingTargetExplosionY(y);
      break;
    default: {
      f.deref(f.deref(mApp(self)).mSoundManager()).playBirdPoof();
      place(birdImage, &x, &y);
      f.call(physx, "addChild"_n,
             pc::Value(f.construct<game::utils_physics::ExplosionPff>(api::glint_display::Sprite(physx), x, y)));
    }
  }
}

void targetMet(pc::Frame& f, NN<Sling> self, pc::Value targetImage, int32_t other) {
  if (other != kBaseId && other != kFloorId) return;
  NN<game::utils::AI> ai = f.deref(mAI(self));
  if (other == kBaseId) ai.set_mFlyingTargetHitTheBase(true);
  if (other == kFloorId) ai.set_mFlyingTargetHit(true);
  NN<game::utils_physics::Physx> physx = world(f, self);
  physx.set_mFlyingTargetExplosionX(f.toNumber(f.get(targetImage, "x"_n)));
  physx.set_mFlyingTargetExplosionY(f.toNumber(f.get(targetImage, "y"_n)));
}

}  // namespace

void Sling_ctor(pc::FrameOf<Sling>& f, NN<Sling> self, int32_t worldId, game::Main app,
                game::utils_physics::Physx physx, game::utils::AI aI, game::views::GameView gameView) {
  pc::Value vector = f.getDefinition("__K3__.vec::Vector"_n);
  self.set_mBirds(pc::ObjectHandle{gp::newVector(f, vector, f.getDefinition("Number"_n)).object()});
  self.set_mBirdsToRemove(pc::ObjectHandle{gp::newVector(f, vector, f.getDefinition("uint"_n)).object()});
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  set_mBirdInSling(self, sprite(f, a.BirdInSling(), true));
  f.superConstruct<builtin::Object>(self);
  set_mWorldId(self, worldId);
  set_mApp(self, app);
  set_mPhysx(self, physx);
  set_mAI(self, aI);
  set_mGameView(self, gameView);
  using Setter = void (*)(NN<Sling>, BitmapSprite);
  const Setter dots[] = {set_mDot0, set_mDot1, set_mDot2, set_mDot3, set_mDot4,
                         set_mDot5, set_mDot6, set_mDot7, set_mDot8};
  NN<game::utils_physics::Physx> owner = f.deref(physx);
  for (Setter set : dots) {
    NN<BitmapSprite> dot = sprite(f, a.BirdTrjectory(), false);
    dot.set_visible(false);
    set(self, dot);
    f.call(owner, "addChild"_n, pc::Value(dot));
  }
  auto act = f.newActivation<Sling_ctor_Act>();
  act.set_owner(self);
  set_mOnBirdClick(self, pc::ObjectHandle{f.newClosure(kFn_Sling_ctor_clicked, act).object()});
  set_mOnBirdMove(self, pc::ObjectHandle{f.newClosure(kFn_Sling_ctor_moved, act).object()});
  set_mOnBirdRelease(self, pc::ObjectHandle{f.newClosure(kFn_Sling_ctor_released, act).object()});
}

void Sling_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<game::utils_physics::link::utils_physics_Sling_at::L_birdClick>(f, e);
}
void Sling_ctor_moved(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<game::utils_physics::link::utils_physics_Sling_at::L_birdMove>(f, e);
}
void Sling_ctor_released(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<game::utils_physics::link::utils_physics_Sling_at::L_birdRelease>(f, e);
}

void Sling_setupSling(pc::FrameOf<Sling>& f, NN<Sling> self) {
  set_mBirdWorldRadius(self, mBirdRadius(self) / world(f, self).mWorldScale());
  restBird(f, self);
  f.call(pc::Value(f.deref(mGameView(self))), "addChild"_n, pc::Value(mBirdInSling(self)));
}

void Sling_reloadBird(pc::FrameOf<Sling>& f, NN<Sling> self) {
  if (!f.toBoolean(f.call(world(f, self), "hasEventListener"_n, "enterFrame"_s))) return;
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_visible(true);
  f.call(bird, "addEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  if (!f.deref(f.deref(mApp(self)).mGameEngine()).mFirstBirdLaunched()) f.deref(mGameView(self)).showHint();
}

void Sling_deactivateSling(pc::FrameOf<Sling>& f, NN<Sling> self) {
  f.call(pc::Value(mBirdInSling(self)), "removeEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  removeStageListeners(f, self);
  restBird(f, self);
  self.hideDots();
}

void Sling_reset(pc::FrameOf<Sling>& f, NN<Sling> self) {
  self.set_mLastFiredBirdIndex(0u);
  self.set_mBirdsLaunchedSinceSplit(0);
  f.deref(mGameView(self)).hideSplitBirdButton();
  self.set_mBirdsToRemove(
      pc::ObjectHandle{gp::newVector(f, f.getDefinition("__K3__.vec::Vector"_n), f.getDefinition("uint"_n)).object()});
  gp::PhysicsWorld& w = physics(f, self);
  pc::Value list = birds(self), pictures = images(f, self);
  const uint32_t n = f.toUint32(f.get(list, "length"_n));
  for (uint32_t i : f.loop(n)) {
    const gp::BodyRef bird = gp::bodyRefOf(f.toNumber(f.getIndex(list, i)));
    if (w.alive(bird)) {
      pc::Value picture = gp::pictureOf(f, w, pictures, bird);
      if (!picture.isNull()) f.call(world(f, self), "removeChild"_n, picture);
      gp::destroyBody(f, w, pictures, bird);
    }
    f.setIndex(list, i, f.number(pc::NaN));
  }
}

void Sling_birdClick(pc::FrameOf<Sling>& f, NN<Sling> self, api::glint_events::MouseEvent e) {
  set_mDeltaX(self, -f.toNumber(f.get(e, "localX"_n)));
  set_mDeltaY(self, -f.toNumber(f.get(e, "localY"_n)));
  pc::Value stage = stageOf(f, self);
  f.call(stage, "addEventListener"_n, "mouseMove"_s, pc::Value(mOnBirdMove(self)));
  f.call(stage, "addEventListener"_n, "mouseUp"_s, pc::Value(mOnBirdRelease(self)));
  f.call(pc::Value(mBirdInSling(self)), "removeEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  f.deref(mGameView(self)).showTask(false);
  self.birdMove(e);
}

void Sling_birdMove(pc::FrameOf<Sling>& f, NN<Sling> self, api::glint_events::MouseEvent e) {
  NN<game::utils_physics::Physx> physx = world(f, self);
  const double slingX = mSlingX(self), slingY = self.mSlingY(), maxX = mBirdMaxX(self), reach = mSlingR(self);
  // The touch in the world's frame (the world's mouse position).
  pc::Value at = f.call(physx, "globalToLocal"_n,
                        f.construct(f.getDefinition("glint.geom::Point"_n), f.get(e, "stageX"_n), f.get(e, "stageY"_n)));
  double x = f.toNumber(f.get(at, "x"_n)) + mDeltaX(self), y = f.toNumber(f.get(at, "y"_n)) + mDeltaY(self);
  if (x > maxX) x = maxX;
  const double dx = x - slingX, dy = y - slingY;
  if (dx * dx + dy * dy > reach * reach) {
    const double a = std::atan2(dy, dx);
    x = slingX + reach * std::cos(a);
    if (x > maxX) x = maxX;
    y = slingY + reach * std::sin(a);
  }
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_x(x);
  bird.set_y(y);
  // Where the library's integrator (velocity, then position) puts the bird
  // after n steps of the fixed preview step, launched from here now.
  const double scale = physx.mWorldScale(), dt = mTimeStep(self);
  const double px = x / scale, py = y / scale, u = (x - slingX) * kPull * dt, w = (y - slingY) * kPull * dt;
  const double g = dt * dt * double(physics(f, self).gravity().y);
  for (int k = 0; k < 9; ++k) {
    const double n = 20 + 10 * k;
    NN<BitmapSprite> dot = f.deref(kDots[k](self));
    dot.set_visible(true);
    dot.set_x((px + n * u) * scale);
    dot.set_y((py + n * w + g * n * (n + 1) / 2) * scale);
  }
  NN<game::GameEngine> engine = f.deref(f.deref(mApp(self)).mGameEngine());
  if (!engine.mFirstBirdLaunched()) {
    engine.firstBirdLaunched();
    f.deref(mGameView(self)).hideHint();
  }
}

void Sling_birdRelease(pc::FrameOf<Sling>& f, NN<Sling> self, api::glint_events::MouseEvent e) {
  removeStageListeners(f, self);
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  const double x = bird.x(), y = bird.y(), scale = world(f, self).mWorldScale();
  self.set_mLastFiredBirdIndex(
      self.createBird(x / scale, y / scale, (x - mSlingX(self)) * kPull, (y - self.mSlingY()) * kPull));
  restBird(f, self);
  self.hideDots();
  NN<game::views::GameView> view = f.deref(mGameView(self));
  view.enableAnswerInput();
  self.set_mBirdsLaunchedSinceSplit(self.mBirdsLaunchedSinceSplit() + 1);
  if (self.mBirdsLaunchedSinceSplit() >= 2) view.showSplitBirdButton();
  f.deref(f.deref(mApp(self)).mSoundManager()).playWhoosh();
}

uint32_t Sling_createBird(pc::FrameOf<Sling>& f, NN<Sling> self, double x, double y, double velocityX,
                          double velocityY) {
  gp::PhysicsWorld& w = physics(f, self);
  const uint32_t slot = Sling_getNextFreeBirdIndex(f, self);
  gp::BodyRecord record = gp::recordWithId(kBirdId);
  record.birdIndex = slot;
  b2BodyDef def = gp::bodyDef(b2_dynamicBody, x, y);
  def.linearVelocity.Set(float(velocityX), float(velocityY));
  const gp::BodyRef bird = w.createBody(def, record);
  w.addCircle(bird, mBirdWorldRadius(self), gp::Material{0.01, 0.5, 0.5});
  if (w.alive(bird)) {
    pc::Value picture = pc::Value(sprite(f, f.classOf<AssetFactory>().Bird(), true));
    f.call(world(f, self), "addChild"_n, picture);
    gp::setPicture(f, w, images(f, self), bird, picture);
  }
  f.setIndex(birds(self), slot, f.number(gp::packRef(bird)));
  return slot;
}

void Sling_hideDots(pc::FrameOf<Sling>& f, NN<Sling> self) {
  for (Getter dot : kDots) f.deref(dot(self)).set_visible(false);
}

// The lowest free slot, else one past the last: slots of destroyed birds
// are reused lowest first, and the list never shrinks during a game.
uint32_t Sling_getNextFreeBirdIndex(pc::FrameOf<Sling>& f, NN<Sling> self) {
  pc::Value list = birds(self);
  const uint32_t n = f.toUint32(f.get(list, "length"_n));
  gp::PhysicsWorld& w = physics(f, self);
  for (uint32_t i : f.loop(n))
    if (!w.alive(gp::bodyRefOf(f.toNumber(f.getIndex(list, i))))) return i;
  return n;
}

void Sling_cloneLastFiredBird(pc::FrameOf<Sling>& f, NN<Sling> self) {
  gp::PhysicsWorld& w = physics(f, self);
  const b2Body* body = w.body(birdAt(f, self, self.mLastFiredBirdIndex()));
  if (!body) return;
  const b2Vec2 v = body->GetLinearVelocity(), p = body->GetPosition();
  const double heading = std::atan2(double(v.y), double(v.x)), spread = mPositionAngle(self), turn = mVelocityAngle(self);
  const double offset = 3 * mBirdWorldRadius(self);
  for (int side : {1, -1}) {
    // The library's rotation, as b2MulT of the matrix of the negated turn.
    b2Mat22 m;
    const float a = float(-side * turn);
    m.ex.Set(std::cos(a), std::sin(a));
    m.ey.Set(-std::sin(a), std::cos(a));
    const b2Vec2 turned = b2MulT(m, v);
    self.createBird(p.x + offset * std::cos(heading + side * spread), p.y + offset * std::sin(heading + side * spread),
                    turned.x, turned.y);
  }
}

// Four rules, applied in this order and not exclusive: the bird as either
// side (not against another bird or the base), the flying target as either
// side against the base or the floor. Fixture order is the library's.
void Sling_BeginContact(pc::FrameOf<Sling>& f, NN<Sling> self, int32_t objectIDA, uint32_t birdIndexA, pc::Value imageA,
                        int32_t objectIDB, uint32_t birdIndexB, pc::Value imageB) {
  if (objectIDA == kBirdId && objectIDB != kBirdId && objectIDB != kBaseId)
    birdMet(f, self, birdIndexA, imageA, objectIDB, imageB);
  if (objectIDB == kBirdId && objectIDA != kBirdId && objectIDA != kBaseId)
    birdMet(f, self, birdIndexB, imageB, objectIDA, imageA);
  if (objectIDA == kFlyingTargetId) targetMet(f, self, imageA, objectIDB);
  if (objectIDB == kFlyingTargetId) targetMet(f, self, imageB, objectIDA);
}

}  // namespace game::impl
