// SlingMathAttack and SlingVirAzid: the slingshots of the two split-wheel
// worlds at the bottom centre, and the contact rules of each world. The bird waiting in the slingshot is a
// picture on the game screen, armed per correct answer and pulled by touch
// between 30 and 145 pixels from the rest point (whole pixels on either
// circle), the nine dots previewing its straight flight from the rest
// point; released, it becomes a bird body of the world and the split wheel
// shows. The contact rules turn the world's replayed contacts into bird
// removals, target and base hits; bodies are destroyed only by the world's
// next frame.
//
// Everything but the contact rules is written once over the slingshot's
// accessors as templates. Vir Azid's slingshot differs only in that a
// click does not show the next task (the world shows it when the shot is
// over), a release also counts a launch for the difficulty, and it tells
// no base point; its contact rules are its own (the strip hit once while
// the target flies, the floor, a bounce off the block).
//
// A bird is armed only while the world is in play: an answer recognised
// after the game ended would otherwise arm a bird whose release makes a
// body no frame steps.
#include "bodies/SlingMathAttack.bodies.h"
#include "bodies/SlingVirAzid.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Stage.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/physics/duv_shot/vir_azid_ids.h"
#include "game/physics/math_attack/attack_ids.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/ExplosionPff.h"
#include "game/utils/physics/duv_shot/ExplosionTargetVirAzid.h"
#include "game/utils/physics/duv_shot/PhysxVirAzid.h"
#include "game/utils/physics/duv_shot/SlingVirAzid.h"
#include "game/utils/physics/duv_shot/VirAzidAI.h"
#include "game/utils/physics/duv_shot/VirAzidFlyingTarget.h"
#include "game/utils/physics/math_attack/ExplosionBaseMathAttack.h"
#include "game/utils/physics/math_attack/ExplosionMathAttack.h"
#include "game/utils/physics/math_attack/MathAttackAI.h"
#include "game/utils/physics/math_attack/MathAttackFlyingTarget.h"
#include "game/utils/physics/math_attack/PhysxMathAttack.h"
#include "game/views/GameView.h"

namespace game::impl {

using api::glint_display::Bitmap;
using game::utils::BitmapSprite;
using game::utils_physics_math_attack::PhysxMathAttack;
using game::utils_physics_math_attack::SlingMathAttack;
using game::utils_physics_duv_shot::PhysxVirAzid;
using game::utils_physics_duv_shot::SlingVirAzid;
namespace gp = game::physics;
using namespace game::physics::attack;

namespace {

constexpr double kSlingTop = 645;  // the slingshot picture's y
constexpr int kDotCount = 9;

// Halves upwards, as the rest of the game rounds a pixel.
double wholePixel(double v) { return std::floor(v + 0.5); }

template <class Sling>
struct Dots {
  using Getter = api::glint_display::Bitmap (*)(NN<Sling>);
  static constexpr Getter all[kDotCount] = {mDot0, mDot1, mDot2, mDot3, mDot4, mDot5, mDot6, mDot7, mDot8};
};

template <class Sling>
pc::Value stageOf(pc::Frame& f, NN<Sling> self) {
  return pc::Value(f.deref(mApp(self)).stage());
}

template <class Sling>
void removeStageListeners(pc::Frame& f, NN<Sling> self) {
  pc::Value stage = stageOf(f, self);
  if (stage.isNull()) return;
  f.call(stage, "removeEventListener"_n, "mouseMove"_s, pc::Value(mOnBirdMove(self)));
  f.call(stage, "removeEventListener"_n, "mouseUp"_s, pc::Value(mOnBirdRelease(self)));
}

// The waiting bird hidden at its waiting point.
template <class Sling>
void restBird(pc::Frame& f, NN<Sling> self) {
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_visible(false);
  bird.set_x(mBirdInSlingStartX(self));
  bird.set_y(mBirdInSlingStartY(self));
}

template <class Sling>
void hideAllDots(pc::Frame& f, NN<Sling> self) {
  for (auto dot : Dots<Sling>::all) f.deref(dot(self)).set_visible(false);
}

// The touch moved: the bird under the finger, kept between the two circles
// about the rest point, and the dots along the flight it would take.
template <class Sling>
void moveBird(pc::Frame& f, NN<Sling> self, api::glint_events::MouseEvent e) {
  auto world = f.deref(mPhysx(self));
  pc::Value at = f.call(world, "globalToLocal"_n,
                        f.construct(f.getDefinition("glint.geom::Point"_n), f.get(e, "stageX"_n), f.get(e, "stageY"_n)));
  double x = f.toNumber(f.get(at, "x"_n)) + mDeltaX(self), y = f.toNumber(f.get(at, "y"_n)) + mDeltaY(self);
  const double slingX = self.mSlingX(), slingY = self.mSlingY(), reach = mSlingR(self), least = mSlingMinR(self);
  const double dx = x - slingX, dy = y - slingY, q = dx * dx + dy * dy;
  if (q > reach * reach) {
    const double a = std::atan2(dy, dx);
    x = wholePixel(slingX + reach * std::cos(a));
    y = wholePixel(slingY + reach * std::sin(a));
  }
  if (q < least * least) {
    const double a = std::atan2(dy, dx);
    x = wholePixel(slingX + least * std::cos(a));
    y = wholePixel(slingY + least * std::sin(a));
  }
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_x(x);
  bird.set_y(y);
  const double scale = mWorldScale(self), t = mTimeStep(self), pull = mSlingVelocity(self);
  const double g = double(gp::worldOf(f, mWorldId(self)).gravity().y);
  const double ux = (x - slingX) * pull * t, uy = (y - slingY) * pull * t;
  for (int k = 0; k < kDotCount; ++k) {
    const double n = 8.0 * (k + 1);
    NN<Bitmap> dot = f.deref(Dots<Sling>::all[k](self));
    dot.set_visible(true);
    dot.set_x((slingX / scale + ux * n) * scale - mDotHalfWidth(self));
    dot.set_y((slingY / scale + uy * n + t * t * g * n * (n + 1) / 2) * scale - mDotHalfHeight(self));
  }
}

// The release: the bird flies from where it was, away from the pull; the
// waiting bird goes back, the wheel shows.
template <class Sling>
void releaseBird(pc::Frame& f, NN<Sling> self) {
  removeStageListeners(f, self);
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  const double x = bird.x(), y = bird.y(), scale = mWorldScale(self), pull = mSlingVelocity(self);
  auto world = f.deref(mPhysx(self));
  world.set_mLastFiredBirdIndex(int32_t(
      world.createBird(x / scale, y / scale, (x - self.mSlingX()) * pull, (y - self.mSlingY()) * pull)));
  restBird(f, self);
  hideAllDots(f, self);
  NN<game::views::GameView> view = f.deref(mGameView(self));
  view.enableAnswerInput();
  view.showSplitBirdWheel();
  world.set_mSplitUseCount(0);
  f.deref(f.deref(mApp(self)).mSoundManager()).playWhoosh();
}

// The pictures, the slingshot's place and the listeners' closures; the
// picture recoloured, centred at the bottom and added to the world with the
// nine dots over it.
template <class Sling, class Act, class World, class SetPicture>
NN<Bitmap> buildSling(pc::FrameOf<Sling>& f, NN<Sling> self, int32_t worldId, game::Main app, World physx,
                      game::views::GameView gameView, SetPicture setPicture, uint32_t clickedFn, uint32_t movedFn,
                      uint32_t releasedFn) {
  NN<AssetFactory::Class> a = f.template classOf<AssetFactory>();
  NN<Bitmap> picture = f.deref(f.template coerce<Bitmap>(f.construct(a.ImgSlingNew())));
  setPicture(picture);
  set_mBirdInSling(self, f.template construct<BitmapSprite>(f.template coerce<Bitmap>(f.construct(a.BirdInSling())),
                                                            true, 0.0, true));
  using Setter = void (*)(NN<Sling>, Bitmap);
  const Setter dots[kDotCount] = {set_mDot0, set_mDot1, set_mDot2, set_mDot3, set_mDot4,
                                  set_mDot5, set_mDot6, set_mDot7, set_mDot8};
  for (Setter set : dots) {
    NN<Bitmap> dot = f.deref(f.template coerce<Bitmap>(f.construct(a.BirdTrjectory2())));
    dot.set_visible(false);
    dot.set_smoothing(true);
    set(self, dot);
  }
  f.template superConstruct<builtin::Object>(self);
  set_mWorldId(self, worldId);
  set_mApp(self, app);
  set_mPhysx(self, physx);
  set_mGameView(self, gameView);
  NN<AppSettings::Class> s = f.template classOf<AppSettings>();
  s.updateColor(Bitmap(picture), s.DESIGN_NEW_SLING_COLOR());
  picture.set_smoothing(true);
  picture.set_x((f.deref(app).GAME_WIDTH() - picture.width()) * 0.5);
  picture.set_y(kSlingTop);
  pc::Value owner = pc::Value(physx);
  f.call(owner, "addChild"_n, pc::Value(picture));
  for (auto dot : Dots<Sling>::all) f.call(owner, "addChild"_n, pc::Value(dot(self)));
  auto act = f.template newActivation<Act>();
  act.set_owner(self);
  set_mOnBirdClick(self, pc::ObjectHandle{f.newClosure(clickedFn, act).object()});
  set_mOnBirdMove(self, pc::ObjectHandle{f.newClosure(movedFn, act).object()});
  set_mOnBirdRelease(self, pc::ObjectHandle{f.newClosure(releasedFn, act).object()});
  return picture;
}

template <class Sling>
void setupBird(pc::Frame& f, NN<Sling> self) {
  set_mBirdInSlingStartX(self, self.mSlingX());
  set_mBirdInSlingStartY(self, self.mSlingY() + mSlingMinR(self));
  restBird(f, self);
  f.call(pc::Value(f.deref(mGameView(self))), "addChild"_n, pc::Value(mBirdInSling(self)));
}

// A second answer while a bird waits leaves that one bird armed (the same
// listener is added once).
template <class Sling>
void armBird(pc::Frame& f, NN<Sling> self) {
  if (!f.toBoolean(f.call(pc::Value(mPhysx(self)), "hasEventListener"_n, "enterFrame"_s))) return;
  NN<BitmapSprite> bird = f.deref(mBirdInSling(self));
  bird.set_visible(true);
  f.call(bird, "addEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
}

// The waiting bird taken: the stage follows the finger until the release.
template <class Sling>
void grabBird(pc::Frame& f, NN<Sling> self, api::glint_events::MouseEvent e, bool showTask) {
  set_mDeltaX(self, -f.toNumber(f.get(e, "localX"_n)));
  set_mDeltaY(self, -f.toNumber(f.get(e, "localY"_n)));
  pc::Value stage = stageOf(f, self);
  f.call(stage, "addEventListener"_n, "mouseMove"_s, pc::Value(mOnBirdMove(self)));
  f.call(stage, "addEventListener"_n, "mouseUp"_s, pc::Value(mOnBirdRelease(self)));
  f.call(pc::Value(mBirdInSling(self)), "removeEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  if (showTask) f.deref(mGameView(self)).showTask(true);
  self.birdMove(e);
}

template <class Sling>
void disarmSling(pc::Frame& f, NN<Sling> self) {
  f.call(pc::Value(mBirdInSling(self)), "removeEventListener"_n, "mouseDown"_s, pc::Value(mOnBirdClick(self)));
  removeStageListeners(f, self);
  restBird(f, self);
  hideAllDots(f, self);
}

// Every bird goes, with its picture; the wheel hides.
template <class Sling>
void clearBirds(pc::Frame& f, NN<Sling> self) {
  f.deref(mGameView(self)).hideSplitBirdWheel(false);
  auto w = f.deref(mPhysx(self));
  w.set_mBirdsToRemove(pc::ObjectHandle{
      gp::newVector(f, f.getDefinition("__K3__.vec::Vector"_n), f.getDefinition("uint"_n)).object()});
  gp::PhysicsWorld& physics = gp::worldOf(f, mWorldId(self));
  pc::Value list = pc::Value(w.mBirds()), pictures = pc::Value(w.mBodyImages());
  const uint32_t n = f.toUint32(f.get(list, "length"_n));
  for (uint32_t i : f.loop(n)) {
    const gp::BodyRef bird = gp::bodyRefOf(f.toNumber(f.getIndex(list, i)));
    if (!physics.alive(bird)) continue;
    pc::Value picture = gp::pictureOf(f, physics, pictures, bird);
    if (!picture.isNull()) f.call(w, "removeChild"_n, picture);
    gp::destroyBody(f, physics, pictures, bird);
    f.setIndex(list, i, f.number(pc::NaN));
  }
}

// A bird's puff where its picture is, in the world `owner`.
void puffAt(pc::Frame& f, game::Main app, pc::Value owner, pc::Value birdImage) {
  f.deref(f.deref(app).mSoundManager()).playBirdPoof();
  if (birdImage.isNull()) return;
  f.call(owner, "addChild"_n,
         pc::Value(f.construct<game::utils_physics::ExplosionPff>(f.coerce<api::glint_display::Sprite>(owner),
                                                                  f.toNumber(f.get(birdImage, "x"_n)),
                                                                  f.toNumber(f.get(birdImage, "y"_n)))));
}

template <class Sling, class Act, class Link>
void runHandler(pc::Frame& f, api::glint_events::MouseEvent e, const Link& cell) {
  NN<Sling> self = f.deref(f.closureScope<Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(e)};
  pc::callDispatch(self.p, pc::cellValue(cell), 1, a);
}

NN<PhysxMathAttack> world(pc::Frame& f, NN<SlingMathAttack> self) { return f.deref(mPhysx(self)); }

// Target number N of a record: 1, 2, anything else 3.
int numberOf(int32_t targetNumber) { return targetNumber == 1 ? 1 : targetNumber == 2 ? 2 : 3; }

bool removalAsked(NN<PhysxMathAttack> w, int n) {
  return n == 1 ? w.mRemoveTarget1() : n == 2 ? w.mRemoveTarget2() : w.mRemoveTarget3();
}
bool launched(NN<PhysxMathAttack> w, int n) {
  return n == 1 ? w.mTarget1Launched() : n == 2 ? w.mTarget2Launched() : w.mTarget3Launched();
}
void askRemoval(NN<PhysxMathAttack> w, int n) {
  if (n == 1) w.set_mRemoveTarget1(true);
  else if (n == 2) w.set_mRemoveTarget2(true);
  else w.set_mRemoveTarget3(true);
}

void removeBird(pc::Frame& f, NN<SlingMathAttack> self, uint32_t birdIndex) {
  f.call(pc::Value(world(f, self).mBirdsToRemove()), "push"_n, birdIndex);
}

void poof(pc::Frame& f, NN<SlingMathAttack> self, pc::Value birdImage) {
  puffAt(f, mApp(self), pc::Value(world(f, self)), birdImage);
}

// A bird touched target N's strip: the target goes at the next frame, once.
void targetHit(pc::Frame& f, NN<SlingMathAttack> self, int32_t targetNumber) {
  NN<PhysxMathAttack> w = world(f, self);
  const int n = numberOf(targetNumber);
  if (removalAsked(w, n) || !launched(w, n)) return;
  askRemoval(w, n);
  NN<game::utils_physics_math_attack::MathAttackFlyingTarget> t =
      f.deref(n == 1 ? w.mFlyingTarget1() : n == 2 ? w.mFlyingTarget2() : w.mFlyingTarget3());
  NN<BitmapSprite> picture = f.deref(t.mTargetImage());
  const double x = picture.x(), y = picture.y();
  f.deref(mAI(self)).updateCurrentDistance(x, y);
  f.deref(f.deref(mApp(self)).mSoundManager()).playExplosion();
  f.call(w, "addChild"_n, pc::Value(f.construct<game::utils_physics_math_attack::ExplosionMathAttack>(w, x, y)));
}

// A target reached the base: the game is lost once; every launched target
// is marked, so later base contacts change nothing.
void baseHit(pc::Frame& f, NN<SlingMathAttack> self, int32_t targetNumber) {
  NN<PhysxMathAttack> w = world(f, self);
  const int n = numberOf(targetNumber);
  if (removalAsked(w, n) || !launched(w, n)) return;
  w.set_mGameOverLost(true);
  w.hideSling();
  for (int k = 1; k <= 3; ++k)
    if (launched(w, k)) askRemoval(w, k);
  f.deref(f.deref(mApp(self)).mSoundManager()).playExplosion();
  NN<Bitmap> sling = f.deref(self.mImgSling());
  f.call(w, "addChild"_n,
         pc::Value(f.construct<game::utils_physics_math_attack::ExplosionBaseMathAttack>(
             w, sling.x() + sling.width() * 0.5, sling.y() + sling.height() * 0.5)));
}

}  // namespace

void SlingMathAttack_ctor(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self, int32_t worldId,
                          game::Main app, PhysxMathAttack physx, game::views::GameView gameView,
                          game::utils_physics_math_attack::MathAttackAI ai) {
  NN<Bitmap> picture = buildSling<SlingMathAttack, SlingMathAttack_ctor_Act>(
      f, self, worldId, app, physx, gameView, [&](NN<Bitmap> p) { self.set_mImgSling(p); },
      kFn_SlingMathAttack_ctor_clicked, kFn_SlingMathAttack_ctor_moved, kFn_SlingMathAttack_ctor_released);
  set_mAI(self, ai);
  f.deref(ai).setBaseCoordinates(picture.x() + picture.width() * 0.5, picture.y());
}

namespace {
namespace AL = game::utils_physics_math_attack::link;
namespace SlingAt = AL::utils_physics_math_attack_SlingMathAttack_at;
}  // namespace

void SlingMathAttack_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<SlingMathAttack, SlingMathAttack_ctor_Act>(f, e, AL::utils_physics_math_attack_SlingMathAttack[SlingAt::L_birdClick]);
}
void SlingMathAttack_ctor_moved(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<SlingMathAttack, SlingMathAttack_ctor_Act>(f, e, AL::utils_physics_math_attack_SlingMathAttack[SlingAt::L_birdMove]);
}
void SlingMathAttack_ctor_released(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<SlingMathAttack, SlingMathAttack_ctor_Act>(f, e, AL::utils_physics_math_attack_SlingMathAttack[SlingAt::L_birdRelease]);
}

void SlingMathAttack_setupSling(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self) { setupBird(f, self); }

void SlingMathAttack_reloadBird(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self) { armBird(f, self); }

void SlingMathAttack_birdClick(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self,
                               api::glint_events::MouseEvent e) {
  grabBird(f, self, e, true);
}

void SlingMathAttack_birdMove(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self,
                              api::glint_events::MouseEvent e) {
  moveBird(f, self, e);
}

void SlingMathAttack_birdRelease(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self,
                                 api::glint_events::MouseEvent e) {
  releaseBird(f, self);
}

void SlingMathAttack_hideDots(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self) { hideAllDots(f, self); }

void SlingMathAttack_deactivateSling(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self) {
  disarmSling(f, self);
}

void SlingMathAttack_reset(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self) { clearBirds(f, self); }

void SlingMathAttack_showSling(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self) {
  f.deref(self.mImgSling()).set_visible(true);
}

void SlingMathAttack_hideSling(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self) {
  f.deref(self.mImgSling()).set_visible(false);
}

// The first matching row decides: a bird as side A, then as side B, then
// a target's sensor against the base.
void SlingMathAttack_BeginContact(pc::FrameOf<SlingMathAttack>& f, NN<SlingMathAttack> self, int32_t objectIDA,
                                  uint32_t birdIndexA, int32_t targetNumberA, pc::Value imageA, int32_t objectIDB,
                                  uint32_t birdIndexB, int32_t targetNumberB, pc::Value imageB) {
  const bool sensorA = objectIDA == kTargetId || objectIDA == kBlockerCoreId;
  const bool sensorB = objectIDB == kTargetId || objectIDB == kBlockerCoreId;
  if (objectIDA == kBirdId) {
    if (objectIDB == kFloorId) {
      removeBird(f, self, birdIndexA);
      poof(f, self, imageA);
    } else if (objectIDB == kBlockerId) {
      f.deref(f.deref(mApp(self)).mSoundManager()).playPong();
    } else if (objectIDB == kTargetId) {
      removeBird(f, self, birdIndexA);
      targetHit(f, self, targetNumberB);
    }
  } else if (objectIDB == kBirdId) {
    if (objectIDA == kTargetId) {
      removeBird(f, self, birdIndexB);
      targetHit(f, self, targetNumberA);
    } else if (objectIDA == kBlockerId) {
      f.deref(f.deref(mApp(self)).mSoundManager()).playPong();
    } else if (objectIDA == kFloorId) {
      removeBird(f, self, birdIndexB);
      poof(f, self, imageB);
    }
  } else if (objectIDA == kBaseId && sensorB) {
    baseHit(f, self, targetNumberB);
  } else if (sensorA && objectIDB == kBaseId) {
    baseHit(f, self, targetNumberA);
  }
}

// Vir Azid.

namespace {

NN<PhysxVirAzid> virAzidWorld(pc::Frame& f, NN<SlingVirAzid> self) { return f.deref(mPhysx(self)); }

// A bird touched the strip: the bird goes; the first touch while the target
// flies parks it at the next frame, blows it up and counts the hit.
void virAzidTargetHit(pc::Frame& f, NN<SlingVirAzid> self, uint32_t birdIndex) {
  NN<PhysxVirAzid> w = virAzidWorld(f, self);
  f.call(pc::Value(w.mBirdsToRemove()), "push"_n, birdIndex);
  NN<game::utils_physics_duv_shot::VirAzidFlyingTarget> target = f.deref(w.mFlyingTarget());
  if (w.mRemoveTarget() || !target.mLaunched()) return;
  w.set_mRemoveTarget(true);
  f.deref(f.deref(mApp(self)).mSoundManager()).playExplosion();
  NN<BitmapSprite> picture = f.deref(target.mTargetImage());
  f.call(w, "addChild"_n,
         pc::Value(f.construct<game::utils_physics_duv_shot::ExplosionTargetVirAzid>(w, picture.x(), picture.y())));
  f.deref(mAI(self)).onTargetHit();
}

void virAzidFloor(pc::Frame& f, NN<SlingVirAzid> self, uint32_t birdIndex, pc::Value birdImage) {
  NN<PhysxVirAzid> w = virAzidWorld(f, self);
  f.call(pc::Value(w.mBirdsToRemove()), "push"_n, birdIndex);
  puffAt(f, mApp(self), pc::Value(w), birdImage);
}

namespace VL = game::utils_physics_duv_shot::link;
namespace VirAt = VL::utils_physics_duv_shot_SlingVirAzid_at;

}  // namespace

void SlingVirAzid_ctor(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self, int32_t worldId, game::Main app,
                       PhysxVirAzid physx, game::views::GameView gameView,
                       game::utils_physics_duv_shot::VirAzidAI ai) {
  buildSling<SlingVirAzid, SlingVirAzid_ctor_Act>(
      f, self, worldId, app, physx, gameView, [&](NN<Bitmap> p) { set_mImgSling(self, p); },
      kFn_SlingVirAzid_ctor_clicked, kFn_SlingVirAzid_ctor_moved, kFn_SlingVirAzid_ctor_released);
  set_mAI(self, ai);
}

void SlingVirAzid_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<SlingVirAzid, SlingVirAzid_ctor_Act>(f, e, VL::utils_physics_duv_shot_SlingVirAzid[VirAt::L_birdClick]);
}
void SlingVirAzid_ctor_moved(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<SlingVirAzid, SlingVirAzid_ctor_Act>(f, e, VL::utils_physics_duv_shot_SlingVirAzid[VirAt::L_birdMove]);
}
void SlingVirAzid_ctor_released(pc::Frame& f, pc::Value, api::glint_events::MouseEvent e) {
  runHandler<SlingVirAzid, SlingVirAzid_ctor_Act>(f, e, VL::utils_physics_duv_shot_SlingVirAzid[VirAt::L_birdRelease]);
}

void SlingVirAzid_setupSling(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self) { setupBird(f, self); }

void SlingVirAzid_reloadBird(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self) { armBird(f, self); }

// The next task is not shown here: the world shows it when the shot is over.
void SlingVirAzid_birdClick(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self, api::glint_events::MouseEvent e) {
  grabBird(f, self, e, false);
}

void SlingVirAzid_birdMove(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self, api::glint_events::MouseEvent e) {
  moveBird(f, self, e);
}

// The release, then the launch counted for the difficulty.
void SlingVirAzid_birdRelease(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self, api::glint_events::MouseEvent e) {
  releaseBird(f, self);
  f.deref(mAI(self)).onBirdLaunch();
}

void SlingVirAzid_hideDots(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self) { hideAllDots(f, self); }

void SlingVirAzid_deactivateSling(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self) { disarmSling(f, self); }

void SlingVirAzid_reset(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self) { clearBirds(f, self); }

void SlingVirAzid_showSling(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self) {
  f.deref(mImgSling(self)).set_visible(true);
}

void SlingVirAzid_hideSling(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self) {
  f.deref(mImgSling(self)).set_visible(false);
}

// The first matching row decides: a bird as side A, then as side B.
void SlingVirAzid_BeginContact(pc::FrameOf<SlingVirAzid>& f, NN<SlingVirAzid> self, int32_t objectIDA,
                               uint32_t birdIndexA, pc::Value imageA, int32_t objectIDB, uint32_t birdIndexB,
                               pc::Value imageB) {
  namespace duv = game::physics::duv;
  if (objectIDA == duv::kBirdId) {
    if (objectIDB == duv::kBlockerId) f.deref(f.deref(mApp(self)).mSoundManager()).playPong();
    else if (objectIDB == duv::kTargetId) virAzidTargetHit(f, self, birdIndexA);
    else if (objectIDB == duv::kFloorId) virAzidFloor(f, self, birdIndexA, imageA);
  } else if (objectIDB == duv::kBirdId) {
    if (objectIDA == duv::kBlockerId) f.deref(f.deref(mApp(self)).mSoundManager()).playPong();
    else if (objectIDA == duv::kTargetId) virAzidTargetHit(f, self, birdIndexB);
    else if (objectIDA == duv::kFloorId) virAzidFloor(f, self, birdIndexB, imageB);
  }
}

}  // namespace game::impl
