// InfoView, the information screen: only what the start-up calls is built
// here (a hidden screen that keeps the view bookkeeping and moves its back
// button, once it has one, to the true screen corner). Its buttons and
// notation switches are pending for the menu screens' work.
#include "bodies/InfoView.bodies.h"

#include "api/glint/display/SimpleButton.h"
#include "game/Main.h"

namespace game::impl {

using game::views::InfoView;

void InfoView_ctor(pc::FrameOf<InfoView>& f, NN<InfoView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  self.set_visible(false);
}

void InfoView_activate(pc::FrameOf<InfoView>& f, NN<InfoView> self) {
  NN<game::Main> app = f.deref(mApp(self));
  app.set_mCurrentView(app.VIEW_INFO());
  self.set_visible(true);
}

void InfoView_deactivate(pc::FrameOf<InfoView>& f, NN<InfoView> self) { self.set_visible(false); }

void InfoView_updateOffset(pc::FrameOf<InfoView>& f, NN<InfoView> self) {
  NN<game::Main> app = f.deref(mApp(self));
  if (api::glint_display::SimpleButton back = mBtnBack(self); back.p) {
    NN<api::glint_display::SimpleButton> b = f.deref(back);
    b.set_x(5 - app.mXOffset() / app.mScale());
    b.set_y(5 - app.mYOffset() / app.mScale());
  }
}

}  // namespace game::impl
