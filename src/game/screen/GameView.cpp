// GameView, the game screen: only its making is built here, as the loader
// and the task displays need it: a hidden screen whose bottom child keeps
// index 0, so displays insert their widgets at index 1. Its boards,
// buttons, level flow and worker channels are pending: the game screen's
// work builds them and replaces this body.
#include "bodies/GameView.bodies.h"

#include "game/Main.h"

namespace game::impl {

using game::views::GameView;

void GameView_ctor(pc::FrameOf<GameView>& f, NN<GameView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  self.addChild(f.construct<api::glint_display::Sprite>());
  self.set_visible(false);
}

}  // namespace game::impl
