// MainView, the level selection screen: only what the start-up and the
// progress model call is built here (a hidden screen that keeps the view
// bookkeeping, the statistics overlay switch, the redraw of whatever level
// containers it holds). Its buttons, layout and handlers are pending: the
// menu screens' work builds them and replaces these bodies.
#include "bodies/MainView.bodies.h"

#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/MyStats.h"
#include "game/StartGameButton.h"

namespace game::impl {

using game::views::MainView;

void MainView_ctor(pc::FrameOf<MainView>& f, NN<MainView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  self.set_visible(false);
}

void MainView_addStats(pc::FrameOf<MainView>& f, NN<MainView> self) {
  NN<game::AppSettings::Class> settings = f.classOf<game::AppSettings>();
  if (settings.SHOW_DEBUG_STATS()) {
    NN<game::MyStats> stats = f.construct<game::MyStats>();
    stats.set_x(1000);
    stats.set_y(0);
    f.deref(mApp(self)).addChild(stats);
  }
  settings.set_COMPRESS_METHOD(f.str("lzma"_s));
}

void MainView_activate(pc::FrameOf<MainView>& f, NN<MainView> self) {
  NN<game::Main> app = f.deref(mApp(self));
  app.set_mCurrentView(app.VIEW_MAIN());
  self.set_visible(true);
}

void MainView_deactivate(pc::FrameOf<MainView>& f, NN<MainView> self) { self.set_visible(false); }

// Level containers 1 to 14, then the star level's, each that was made.
void MainView_updateGameButtons(pc::FrameOf<MainView>& f, NN<MainView> self) {
  for (game::StartGameButton b :
       {mBtn_1_Container(self), mBtn_2_Container(self), mBtn_3_Container(self), mBtn_4_Container(self),
        mBtn_5_Container(self), mBtn_6_Container(self), mBtn_7_Container(self), mBtn_8_Container(self),
        mBtn_9_Container(self), mBtn_10_Container(self), mBtn_11_Container(self), mBtn_12_Container(self),
        mBtn_13_Container(self), mBtn_14_Container(self), mBtn_Star_1_Container(self)})
    if (b.p) f.deref(b).update();
}

}  // namespace game::impl
