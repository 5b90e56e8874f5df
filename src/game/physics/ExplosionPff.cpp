// The Vora Ziza effects: the puff where a bird vanishes (ExplosionPff, any
// sprite as its owner) and the fire, spark and smoke explosion of a cart
// or the base (ExplosionCart, ExplosionBase, owned by the world). Each
// ticks on its own 17 ms timer, as many ticks as the timer repeats: the
// last tick removes it from its owner, so the timer runs out with it.
// The creator plays the sound and adds the effect to the owner. The three
// Vora Ziza effects tell no one they have finished; the Vivavor puff then
// counts the miss (the slingshot's onBirdMissTheTarget), the Vivavor and
// Varer Arad and Vir Azid targets' explosions call their world's targetHit
// and the Vozo Zovova base explosion the world's onGameLost, each only while the game
// it began in still runs (the world's game generation is unchanged): an
// end call reaching a stopped or restarted game is dropped, the removal
// still happens. A Vozo Zovova target's explosion tells no one.
//
// The fire, spark and smoke rules are one template over the two classes,
// so the stages of a cart's and the base's explosion cannot drift apart.
#include "bodies/ExplosionBase.bodies.h"
#include "bodies/ExplosionCart.bodies.h"
#include "bodies/ExplosionPff.bodies.h"
#include "bodies/ExplosionPffVivavor.bodies.h"
#include "bodies/ExplosionTargetTrickShot.bodies.h"
#include "bodies/ExplosionTargetVivavor.bodies.h"
#include "bodies/ExplosionBaseMathAttack.bodies.h"
#include "bodies/ExplosionMathAttack.bodies.h"
#include "bodies/ExplosionTargetVirAzid.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/utils/Timer.h"
#include "game/AssetFactory.h"
#include "game/utils/physics/PhysxTrickShot.h"
#include "game/utils/physics/PhysxVivavor.h"
#include "game/utils/physics/SlingVivavor.h"
#include "game/utils/physics/duv_shot/PhysxVirAzid.h"
#include "game/utils/physics/math_attack/PhysxMathAttack.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::Sprite;
using game::utils_physics::ExplosionBase;
using game::utils_physics::ExplosionCart;
using game::utils_physics::ExplosionPff;
using game::utils_physics::ExplosionPffVivavor;
using game::utils_physics::ExplosionTargetTrickShot;
using game::utils_physics::ExplosionTargetVivavor;
using game::utils_physics::PhysxTrickShot;
using game::utils_physics::PhysxVivavor;

namespace {

constexpr double kTickMs = 17;
constexpr int32_t kPuffTicks = 10, kBlastTicks = 27;

NN<Bitmap> newPicture(pc::Frame& f, pc::Value cls) { return f.deref(f.coerce<Bitmap>(f.construct(cls))); }

void centre(NN<Bitmap> b) {
  b.set_x(-b.width() * 0.5);
  b.set_y(-b.height() * 0.5);
}

void grow(NN<Bitmap> b, double by) {
  b.set_scaleX(b.scaleX() + by);
  b.set_scaleY(b.scaleY() + by);
  centre(b);
}

// The effect's timer with `listener` for "timer", not yet started.
NN<api::glint_utils::Timer> newTimer(pc::Frame& f, int32_t repeats, pc::Value listener) {
  NN<api::glint_utils::Timer> t = f.construct<api::glint_utils::Timer>(kTickMs, repeats);
  f.call(t, "addEventListener"_n, "timer"_s, listener);
  return t;
}

// The private tick handler of `effect` (its dispatch cell), with the event.
template <class Effect>
void runTick(NN<Effect> effect, const pc::LinkCell& cell, api::glint_events::TimerEvent event) {
  uint64_t a[2] = {pc::toBits(effect), pc::toBits(event)};
  pc::callDispatch(effect.p, pc::cellValue(cell), 1, a);
}

// Fire, spark and smoke: the pictures of the three picture classes made
// (cloud, fire, spark in that order), the base constructor, the owner
// kept (`keepOwner`), then the stages set up and the timer started.
template <class Effect, class Act, class KeepOwner>
void buildBlast(pc::FrameOf<Effect>& f, NN<Effect> self, pc::Value cloudClass, pc::Value fireClass,
                pc::Value sparkClass, KeepOwner keepOwner, double x, double y, uint32_t tickedFn) {
  NN<Bitmap> cloud = newPicture(f, cloudClass), fire = newPicture(f, fireClass), spark = newPicture(f, sparkClass);
  set_mCloud(self, cloud);
  set_mFire(self, fire);
  set_mSpark(self, spark);
  f.template superConstruct<Sprite>(self);
  keepOwner();
  f.call(self, "addChild"_n, pc::Value(cloud));
  f.call(self, "addChild"_n, pc::Value(fire));
  f.call(self, "addChild"_n, pc::Value(spark));
  for (NN<Bitmap> b : {fire, spark, cloud}) {
    b.set_scaleX(0.4);
    b.set_scaleY(0.4);
    centre(b);
  }
  spark.set_visible(false);
  cloud.set_visible(false);
  auto act = f.template newActivation<Act>();
  act.set_owner(self);
  NN<api::glint_utils::Timer> timer = newTimer(f, kBlastTicks, f.newClosure(tickedFn, act));
  set_mExplosionTimer(self, timer);
  self.set_x(x);
  self.set_y(y);
  timer.start();
}

// One tick of fire, spark and smoke: fire grows over ticks 1-6 and shrinks
// over 7-12; sparks show from 7, grow to 12 and shrink over 13-18; smoke
// shows from 13, grows to 18 and shrinks over 19-26; tick 27 removes it
// from `owner` (true then).
template <class Effect>
bool blastTick(pc::FrameOf<Effect>& f, NN<Effect> self, pc::Value owner) {
  const int32_t c = mCounter(self);
  if (c > kBlastTicks - 2) {
    f.call(owner, "removeChild"_n, pc::Value(self));
    return true;
  }
  const int32_t n = c + 1;
  set_mCounter(self, n);
  NN<Bitmap> fire = f.deref(mFire(self)), spark = f.deref(mSpark(self)), cloud = f.deref(mCloud(self));
  if (n <= 6) {
    grow(fire, 0.1);
  } else if (n <= 12) {
    grow(fire, -0.1);
    spark.set_visible(true);
    grow(spark, 0.1);
  } else if (n <= 18) {
    fire.set_visible(false);
    grow(spark, -0.1);
    cloud.set_visible(true);
    grow(cloud, 0.1);
  } else {
    spark.set_visible(false);
    grow(cloud, -0.1);
  }
  return false;
}

// One puff tick: ticks 1-9 grow it by 0.05 from its half size; tick 10
// removes it from `owner` (true then).
template <class Effect>
bool puffTick(pc::FrameOf<Effect>& f, NN<Effect> self, pc::Value owner) {
  if (mCounter(self) > kPuffTicks - 2) {
    f.call(owner, "removeChild"_n, pc::Value(self));
    return true;
  }
  set_mCounter(self, mCounter(self) + 1);
  self.set_scaleX(self.scaleX() + 0.05);
  self.set_scaleY(self.scaleY() + 0.05);
  return false;
}

// The puff's construction after its picture is made and the base
// constructor has run.
template <class Effect, class Act>
void buildPuff(pc::FrameOf<Effect>& f, NN<Effect> self, NN<Bitmap> puff, double x, double y, uint32_t tickedFn) {
  f.call(self, "addChild"_n, pc::Value(puff));
  centre(puff);
  auto act = f.template newActivation<Act>();
  act.set_owner(self);
  NN<api::glint_utils::Timer> timer = newTimer(f, kPuffTicks, f.newClosure(tickedFn, act));
  set_mExplosionTimer(self, timer);
  self.set_x(x);
  self.set_y(y);
  self.set_scaleX(0.5);
  self.set_scaleY(0.5);
  timer.start();
}

}  // namespace

void ExplosionPff_ctor(pc::FrameOf<ExplosionPff>& f, NN<ExplosionPff> self, Sprite physx, double x, double y) {
  NN<Bitmap> puff = newPicture(f, f.classOf<AssetFactory>().ImgExplosionPff());
  set_mExplosion(self, puff);
  f.superConstruct<Sprite>(self);
  set_mPhysx(self, physx);
  buildPuff<ExplosionPff, ExplosionPff_ctor_Act>(f, self, puff, x, y, kFn_ExplosionPff_ctor_ticked);
}

void ExplosionPff_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  runTick(f.deref(f.closureScope<ExplosionPff_ctor_Act>().owner()),
          game::utils_physics::link::utils_physics_ExplosionPff[game::utils_physics::link::utils_physics_ExplosionPff_at::L_onExplosionTimer],
          event);
}

void ExplosionPff_onExplosionTimer(pc::FrameOf<ExplosionPff>& f, NN<ExplosionPff> self,
                                   api::glint_events::TimerEvent event) {
  puffTick(f, self, pc::Value(mPhysx(self)));
}

void ExplosionBase_ctor(pc::FrameOf<ExplosionBase>& f, NN<ExplosionBase> self, game::utils_physics::Physx physx, double x, double y) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  buildBlast<ExplosionBase, ExplosionBase_ctor_Act>(
      f, self, a.ImgExplosionBaseCloud(), a.ImgExplosionBaseFire(), a.ImgExplosionBaseSpark(),
      [&] {
        set_mPhysx(self, physx);
      },
      x, y, kFn_ExplosionBase_ctor_ticked);
}

void ExplosionBase_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  runTick(f.deref(f.closureScope<ExplosionBase_ctor_Act>().owner()),
          game::utils_physics::link::utils_physics_ExplosionBase[game::utils_physics::link::utils_physics_ExplosionBase_at::L_onExplosionTimer],
          event);
}

void ExplosionBase_onExplosionTimer(pc::FrameOf<ExplosionBase>& f, NN<ExplosionBase> self,
                                    api::glint_events::TimerEvent event) {
  blastTick(f, self, pc::Value(mPhysx(self)));
}

void ExplosionCart_ctor(pc::FrameOf<ExplosionCart>& f, NN<ExplosionCart> self, game::utils_physics::Physx physx, double x, double y) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  buildBlast<ExplosionCart, ExplosionCart_ctor_Act>(
      f, self, a.ImgExplosionCartCloud(), a.ImgExplosionCartFire(), a.ImgExplosionCartSpark(),
      [&] {
        set_mPhysx(self, physx);
      },
      x, y, kFn_ExplosionCart_ctor_ticked);
}

void ExplosionCart_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  runTick(f.deref(f.closureScope<ExplosionCart_ctor_Act>().owner()),
          game::utils_physics::link::utils_physics_ExplosionCart[game::utils_physics::link::utils_physics_ExplosionCart_at::L_onExplosionTimer],
          event);
}

void ExplosionCart_onExplosionTimer(pc::FrameOf<ExplosionCart>& f, NN<ExplosionCart> self,
                                    api::glint_events::TimerEvent event) {
  blastTick(f, self, pc::Value(mPhysx(self)));
}

void ExplosionPffVivavor_ctor(pc::FrameOf<ExplosionPffVivavor>& f, NN<ExplosionPffVivavor> self, PhysxVivavor physx,
                              double x, double y) {
  NN<Bitmap> puff = newPicture(f, f.classOf<AssetFactory>().ImgExplosionPff());
  set_mExplosion(self, puff);
  f.superConstruct<Sprite>(self);
  set_mPhysxVivavor(self, physx);
  set_mGeneration(self, f.deref(physx).mGameGeneration());
  buildPuff<ExplosionPffVivavor, ExplosionPffVivavor_ctor_Act>(f, self, puff, x, y, kFn_ExplosionPffVivavor_ctor_ticked);
}

void ExplosionPffVivavor_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  runTick(f.deref(f.closureScope<ExplosionPffVivavor_ctor_Act>().owner()),
          game::utils_physics::link::utils_physics_ExplosionPffVivavor[game::utils_physics::link::utils_physics_ExplosionPffVivavor_at::L_onExplosionTimer],
          event);
}

void ExplosionPffVivavor_onExplosionTimer(pc::FrameOf<ExplosionPffVivavor>& f, NN<ExplosionPffVivavor> self,
                                          api::glint_events::TimerEvent event) {
  NN<PhysxVivavor> owner = f.deref(mPhysxVivavor(self));
  if (!puffTick(f, self, pc::Value(owner))) return;
  if (owner.mGameGeneration() == mGeneration(self)) f.deref(owner.mSlingVivavor()).onBirdMissTheTarget();
}

void ExplosionTargetVivavor_ctor(pc::FrameOf<ExplosionTargetVivavor>& f, NN<ExplosionTargetVivavor> self, PhysxVivavor physx, double x, double y) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  buildBlast<ExplosionTargetVivavor, ExplosionTargetVivavor_ctor_Act>(
      f, self, a.ImgExplosionCartCloud(), a.ImgExplosionCartFire(), a.ImgExplosionCartSpark(),
      [&] {
        set_mPhysxVivavor(self, physx);
        set_mGeneration(self, f.deref(physx).mGameGeneration());
      },
      x, y, kFn_ExplosionTargetVivavor_ctor_ticked);
}

void ExplosionTargetVivavor_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  runTick(f.deref(f.closureScope<ExplosionTargetVivavor_ctor_Act>().owner()),
          game::utils_physics::link::utils_physics_ExplosionTargetVivavor[game::utils_physics::link::utils_physics_ExplosionTargetVivavor_at::L_onExplosionTimer],
          event);
}

void ExplosionTargetVivavor_onExplosionTimer(pc::FrameOf<ExplosionTargetVivavor>& f, NN<ExplosionTargetVivavor> self,
                                             api::glint_events::TimerEvent event) {
  NN<PhysxVivavor> owner = f.deref(mPhysxVivavor(self));
  if (!blastTick(f, self, pc::Value(owner))) return;
  if (owner.mGameGeneration() == mGeneration(self)) owner.targetHit();
}

using game::utils_physics_math_attack::ExplosionBaseMathAttack;
using game::utils_physics_math_attack::ExplosionMathAttack;
using game::utils_physics_math_attack::PhysxMathAttack;

void ExplosionMathAttack_ctor(pc::FrameOf<ExplosionMathAttack>& f, NN<ExplosionMathAttack> self, PhysxMathAttack physx,
                              double x, double y) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  buildBlast<ExplosionMathAttack, ExplosionMathAttack_ctor_Act>(
      f, self, a.ImgExplosionCartCloud(), a.ImgExplosionCartFire(), a.ImgExplosionCartSpark(),
      [&] { set_mPhysx(self, physx); }, x, y, kFn_ExplosionMathAttack_ctor_ticked);
}

void ExplosionMathAttack_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  namespace L = game::utils_physics_math_attack::link;
  runTick(f.deref(f.closureScope<ExplosionMathAttack_ctor_Act>().owner()),
          L::utils_physics_math_attack_ExplosionMathAttack[L::utils_physics_math_attack_ExplosionMathAttack_at::L_onExplosionTimer],
          event);
}

void ExplosionMathAttack_onExplosionTimer(pc::FrameOf<ExplosionMathAttack>& f, NN<ExplosionMathAttack> self,
                                          api::glint_events::TimerEvent event) {
  blastTick(f, self, pc::Value(mPhysx(self)));
}

void ExplosionBaseMathAttack_ctor(pc::FrameOf<ExplosionBaseMathAttack>& f, NN<ExplosionBaseMathAttack> self,
                                  PhysxMathAttack physx, double x, double y) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  buildBlast<ExplosionBaseMathAttack, ExplosionBaseMathAttack_ctor_Act>(
      f, self, a.ImgExplosionCartCloud(), a.ImgExplosionCartFire(), a.ImgExplosionCartSpark(),
      [&] {
        set_mPhysx(self, physx);
        set_mGeneration(self, f.deref(physx).mGameGeneration());
      },
      x, y, kFn_ExplosionBaseMathAttack_ctor_ticked);
}

void ExplosionBaseMathAttack_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  namespace L = game::utils_physics_math_attack::link;
  runTick(f.deref(f.closureScope<ExplosionBaseMathAttack_ctor_Act>().owner()),
          L::utils_physics_math_attack_ExplosionBaseMathAttack[L::utils_physics_math_attack_ExplosionBaseMathAttack_at::L_onExplosionTimer],
          event);
}

void ExplosionBaseMathAttack_onExplosionTimer(pc::FrameOf<ExplosionBaseMathAttack>& f,
                                              NN<ExplosionBaseMathAttack> self, api::glint_events::TimerEvent event) {
  NN<PhysxMathAttack> owner = f.deref(mPhysx(self));
  if (!blastTick(f, self, pc::Value(owner))) return;
  if (owner.mGameGeneration() == mGeneration(self)) owner.onGameLost();
}

void ExplosionTargetTrickShot_ctor(pc::FrameOf<ExplosionTargetTrickShot>& f, NN<ExplosionTargetTrickShot> self,
                                   PhysxTrickShot physx, double x, double y) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  buildBlast<ExplosionTargetTrickShot, ExplosionTargetTrickShot_ctor_Act>(
      f, self, a.ImgExplosionCartCloud(), a.ImgExplosionCartFire(), a.ImgExplosionCartSpark(),
      [&] {
        set_mPhysxTrickShot(self, physx);
        set_mGeneration(self, f.deref(physx).mGameGeneration());
      },
      x, y, kFn_ExplosionTargetTrickShot_ctor_ticked);
}

void ExplosionTargetTrickShot_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  runTick(f.deref(f.closureScope<ExplosionTargetTrickShot_ctor_Act>().owner()),
          game::utils_physics::link::utils_physics_ExplosionTargetTrickShot[game::utils_physics::link::utils_physics_ExplosionTargetTrickShot_at::L_onExplosionTimer],
          event);
}

void ExplosionTargetTrickShot_onExplosionTimer(pc::FrameOf<ExplosionTargetTrickShot>& f,
                                               NN<ExplosionTargetTrickShot> self, api::glint_events::TimerEvent event) {
  NN<PhysxTrickShot> owner = f.deref(mPhysxTrickShot(self));
  if (!blastTick(f, self, pc::Value(owner))) return;
  if (owner.mGameGeneration() == mGeneration(self)) owner.targetHit();
}

using game::utils_physics_duv_shot::ExplosionTargetVirAzid;
using game::utils_physics_duv_shot::PhysxVirAzid;

void ExplosionTargetVirAzid_ctor(pc::FrameOf<ExplosionTargetVirAzid>& f, NN<ExplosionTargetVirAzid> self,
                                 PhysxVirAzid physx, double x, double y) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  buildBlast<ExplosionTargetVirAzid, ExplosionTargetVirAzid_ctor_Act>(
      f, self, a.ImgExplosionCartCloud(), a.ImgExplosionCartFire(), a.ImgExplosionCartSpark(),
      [&] {
        set_mPhysx(self, physx);
        set_mGeneration(self, f.deref(physx).mGameGeneration());
      },
      x, y, kFn_ExplosionTargetVirAzid_ctor_ticked);
}

void ExplosionTargetVirAzid_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  namespace L = game::utils_physics_duv_shot::link;
  runTick(f.deref(f.closureScope<ExplosionTargetVirAzid_ctor_Act>().owner()),
          L::utils_physics_duv_shot_ExplosionTargetVirAzid[L::utils_physics_duv_shot_ExplosionTargetVirAzid_at::L_onExplosionTimer],
          event);
}

void ExplosionTargetVirAzid_onExplosionTimer(pc::FrameOf<ExplosionTargetVirAzid>& f,
                                             NN<ExplosionTargetVirAzid> self, api::glint_events::TimerEvent event) {
  NN<PhysxVirAzid> owner = f.deref(mPhysx(self));
  if (!blastTick(f, self, pc::Value(owner))) return;
  if (owner.mGameGeneration() == mGeneration(self)) owner.targetHit();
}

}  // namespace game::impl
