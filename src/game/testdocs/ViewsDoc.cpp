// The screens' bookkeeping as the start-up and the loader meet it.
#include "bodies/ViewsDoc.bodies.h"

#include "game/AppConfig.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/views/DragAndDropTaskView.h"
#include "game/views/GameView.h"
#include "game/views/InfoView.h"
#include "game/views/MainView.h"
#include "game/views/SelectionView.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/ViewsDoc.h"

namespace gamedocs::impl {

using game::AppSettings;
using tq_gamedocs::ViewsDoc;

// Everything runs during construction, and each trace reports the state left by the steps above
// it. The screens share one app, so moving an activation changes what later lines read.
void ViewsDoc_ctor(pc::FrameOf<ViewsDoc>& f, NN<ViewsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AppConfig> config = f.construct<game::AppConfig>();
  // Set before the app and the screens are built, so code that reads the current config during
  // their construction finds this one.
  s.set_mCurrentAppConfig(config);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  // The same object under its base type: the screens take `main`, while the traces read the
  // current view back through `app`.
  game::Main main = app;
  NN<game::views::SelectionView> selection = f.construct<game::views::SelectionView>(main);
  imports::trace(f, "selection"_s, selection.visible(), f.call(selection.mButtonStorageSuffixes(), "join"_n, " "_s));
  selection.activate();
  imports::trace(f, "selection active"_s, selection.visible(), app.mCurrentView());
  NN<game::views::InfoView> info = f.construct<game::views::InfoView>(main);
  info.updateOffset();
  imports::trace(f, "info"_s, info.visible());
  info.activate();
  imports::trace(f, "info active"_s, info.visible(), app.mCurrentView());
  info.deactivate();
  // The level and game screens are the app's own, unlike the selection, info and drag screens
  // constructed here.
  NN<game::views::MainView> levels = f.deref(app.mMainView());
  levels.addStats();
  imports::trace(f, "levels"_s, levels.visible(), s.COMPRESS_METHOD());
  levels.activate();
  imports::trace(f, "levels active"_s, levels.visible(), app.mCurrentView());
  levels.updateGameButtons();
  NN<game::views::GameView> game = f.deref(app.mGameView());
  imports::trace(f, "game"_s, game.visible(), game.numChildren());
  // Not activated here, so the trace shows its visibility after construction and an offset update
  // alone.
  NN<game::views::DragAndDropTaskView> drag = f.construct<game::views::DragAndDropTaskView>(main);
  drag.updateOffset();
  imports::trace(f, "drag and drop"_s, drag.visible());
  // The result is dropped; reaching the last trace shows that the constructor returned.
  f.construct<game::SoundManager>();
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
