// Physx: the Vora Ziza world. Built here: its construction, in the order
// that is also the stacking order on screen (floor and base, the three
// carts with their wheels and targets, the flying target, the attack
// logic, the slingshot's back picture, the nine preview dots, its front
// picture). Not built yet: starting, stopping and stepping a game, the
// slingshot pictures' showing and hiding, the split button and the debug
// drawing (each still raises 1001).
//
// The Box2D world lives in the core's GamePhysics; this object keeps its
// id and the Array of its bodies' pictures, a slot per body record, so
// neither Box2D nor the records hold a collected pointer.
#include "bodies/Physx.bodies.h"

#include "api/glint/display/Bitmap.h"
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
}

// Gravity down the screen; sleeping bodies allowed.
void Physx_createWorld(pc::FrameOf<Physx>& f, NN<Physx> self) {
  set_mWorldId(self, game::physics::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).create(0, kGravity));
}

}  // namespace game::impl
