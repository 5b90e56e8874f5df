// Sling: the Vora Ziza slingshot. Built here: its making (no birds yet, the
// waiting bird's picture, the nine preview dots added to the world hidden).
// Not built yet: arming, aiming, the launch, the birds in flight, the split
// and the contact rules (each still raises 1001).
#include "bodies/Sling.bodies.h"

#include "game/AssetFactory.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/Physx.h"

namespace game::impl {

using game::utils::BitmapSprite;
using game::utils_physics::Sling;

namespace {

NN<BitmapSprite> sprite(pc::Frame& f, pc::Value cls, bool smoothing) {
  return f.construct<BitmapSprite>(f.coerce<api::glint_display::Bitmap>(f.construct(cls)), true, 0.0, smoothing);
}

}  // namespace

void Sling_ctor(pc::FrameOf<Sling>& f, NN<Sling> self, int32_t worldId, game::Main app,
                game::utils_physics::Physx physx, game::utils::AI aI, game::views::GameView gameView) {
  pc::Value vector = f.getDefinition("__K3__.vec::Vector"_n);
  self.set_mBirds(pc::ObjectHandle{game::physics::newVector(f, vector, f.getDefinition("Number"_n)).object()});
  self.set_mBirdsToRemove(pc::ObjectHandle{game::physics::newVector(f, vector, f.getDefinition("uint"_n)).object()});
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
}

}  // namespace game::impl
