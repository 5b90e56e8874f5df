// The won and lost panels' test document, traced as the test reads them.
#include "bodies/PanelsDoc.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/MouseEvent.h"
#include "game/GameEngine.h"
#include "game/utils/physics/UI/YouLost.h"
#include "game/utils/physics/UI/YouWon.h"
#include "gamedocs/tq/gamedocs/PanelsDoc.h"
#include "gamedocs/tq/gamedocs/RestartTracingGameView.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"

namespace gamedocs::impl {

using api::glint_display::Sprite;
using game::GameEngine;
using game::utils_physics_UI::YouLost;
using game::utils_physics_UI::YouWon;
using tq_gamedocs::RestartTracingGameView;

namespace {

pc::Value panelShown(pc::Frame& f, pc::Value o) {
  return pc::Value::of(f.toBoolean(f.get(o, "visible"_n)) ? f.str("v"_s) : f.str("h"_s));
}

// "<what> <child>@<x>,<y>:<v|h> ..." with pictures named by their asset
// constant, the background by "bg<w>x<h>" and the button by "button".
void tracePanelChildren(pc::Frame& f, pc::StrLit what, NN<Sprite> panel) {
  NN<builtin::Array> parts = f.construct<builtin::Array>();
  for (int32_t i = 0; i < panel.numChildren(); ++i) {
    pc::Value child = f.call(panel, "getChildAt"_n, i);
    pc::Value name = f.call(f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(), child),
                            "replace"_n, "AssetFactory_"_s, ""_s);
    // The class name is replaced for a button, and the test for child 0 comes afterwards, so the
    // background's size label wins whatever class that child has.
    if (f.is<api::glint_display::SimpleButton>(child)) name = pc::Value::of(f.str("button"_s));
    if (i == 0)
      name = f.add(f.add(f.add(pc::Value::of(f.str("bg"_s)), f.get(child, "width"_n)), pc::Value::of(f.str("x"_s))),
                   f.get(child, "height"_n));
    // The name is already a string, so each add concatenates and the coordinates are never summed:
    // a visible 600 by 400 background at 0,0 ends up as "bg600x400@0,0:v".
    pc::Value entry = f.add(f.add(f.add(f.add(name, pc::Value::of(f.str("@"_s))), f.get(child, "x"_n)),
                                  pc::Value::of(f.str(","_s))),
                            f.get(child, "y"_n));
    f.call(parts, "push"_n, f.add(f.add(entry, pc::Value::of(f.str(":"_s))), panelShown(f, child)));
  }
  imports::trace(f, what, f.call(parts, "join"_n, " "_s));
}

void tracePanelStars(pc::Frame& f, pc::StrLit what, NN<YouWon> won) {
  // The four star pictures follow the background in their order.
  imports::trace(f, "stars"_s, what, panelShown(f, f.call(won, "getChildAt"_n, 1)), panelShown(f, f.call(won, "getChildAt"_n, 2)),
                 panelShown(f, f.call(won, "getChildAt"_n, 3)), panelShown(f, f.call(won, "getChildAt"_n, 4)));
}

void clickRestart(pc::Frame& f, NN<Sprite> panel) {
  // Relies on the restart button being the panel's last child; a picture added after it would
  // receive the click instead.
  pc::Value button = f.call(panel, "getChildAt"_n, panel.numChildren() - 1);
  f.call(button, "dispatchEvent"_n, f.construct<api::glint_events::MouseEvent>(f.str("click"_s)));
}

// The level's record in the running range and type: [type, unlocked, stars, ...].
pc::Value panelLevelRecord(pc::Frame& f, NN<GameEngine> e, uint32_t level) {
  // Progress is indexed by range, then type, then level. The constructor edits the record returned
  // here in place, so it must stay the engine's own array and not a copy.
  pc::Value types = f.getIndex(pc::Value(e.mGameProgress()), uint32_t(e.getGameTaskRange()));
  return f.getIndex(f.getIndex(types, uint32_t(e.getGameTaskType())), level);
}

}  // namespace

void PanelsDoc_ctor(pc::FrameOf<tq_gamedocs::PanelsDoc>& f, NN<tq_gamedocs::PanelsDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  NN<GameEngine> e = f.construct<GameEngine>(game::Main(app));
  // The app holds its engine before the view is constructed from that app.
  app.set_mGameEngine(e);
  NN<RestartTracingGameView> view = f.construct<RestartTracingGameView>(game::Main(app));
  NN<YouWon> won = f.construct<YouWon>(game::views::GameView(view), game::GameEngine(e));
  NN<YouLost> lost = f.construct<YouLost>(game::views::GameView(view));
  view.set_won(won);
  view.set_lost(lost);
  tracePanelChildren(f, "won"_s, won);
  tracePanelChildren(f, "lost"_s, lost);

  view.set_mCurrentGameLevel(0u);
  won.displayLevelCompletedStars();
  tracePanelStars(f, "level 0 none"_s, won);
  // Completes level 0 four times, refreshing the panel after each so that every trace shows the
  // stars for the progress so far.
  for (pc::StrLit what : {"level 0 first"_s, "level 0 second"_s, "level 0 third"_s, "level 0 fourth"_s}) {
    e.levelCompleted(0);
    won.displayLevelCompletedStars();
    tracePanelStars(f, what, won);
  }
  view.set_mCurrentGameLevel(14u);
  won.displayLevelCompletedStars();
  tracePanelStars(f, "star level none"_s, won);
  e.levelCompleted(14);
  won.displayLevelCompletedStars();
  tracePanelStars(f, "star level won"_s, won);
  // A level of an unknown type with two stars shows none.
  view.set_mCurrentGameLevel(5u);
  // Replaces one element at index 2, the stars, with 2; the next splice does the same at index 0,
  // the type. A record [t, u, s] becomes [2, u, 2], its length unchanged.
  f.call(panelLevelRecord(f, e, 5), "splice"_n, int32_t(2), int32_t(1), int32_t(2));
  f.call(panelLevelRecord(f, e, 5), "splice"_n, int32_t(0), int32_t(1), int32_t(2));
  won.displayLevelCompletedStars();
  tracePanelStars(f, "unknown type"_s, won);

  // Shown before the click, so the restart trace tells whether the panel is still visible when
  // restart is called.
  won.set_visible(true);
  clickRestart(f, won);
  lost.set_visible(true);
  clickRestart(f, lost);

  // On the stage as the game screen has them: y 200, centred on the
  // design width; the lost one showing.
  for (NN<Sprite> panel : {NN<Sprite>(won), NN<Sprite>(lost)}) {
    panel.set_y(200);
    // Centres by width, assuming the panel's content starts at its own x origin: a panel 600 wide
    // gets x 340.
    panel.set_x(1280 / 2.0 - panel.width() / 2);
    f.call(self, "addChild"_n, pc::Value(panel));
  }
  // Both panels were made visible for the clicks, so visibility is set again for the final
  // picture.
  won.set_visible(false);
  lost.set_visible(true);
  f.call(self, "addEventListener"_n, "mouseDown"_s, f.newClosure(kFn_PanelsDoc_ctor_pressed));
  imports::trace(f, "done"_s, won.x(), lost.x());
}

void PanelsDoc_ctor_pressed(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  // The listener sits on the document, so the target's class name is what identifies the object
  // pressed.
  pc::Value target = f.get(event, "target"_n);
  imports::trace(f, "pressed"_s, f.get(event, "stageX"_n), f.get(event, "stageY"_n),
                 f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(), target));
}

// Traces the won panel's visibility, then the lost one's, and starts no game, so the constructor
// can click both buttons in turn on the same objects.
void RestartTracingGameView_restart(pc::FrameOf<RestartTracingGameView>& f, NN<RestartTracingGameView> self) {
  imports::trace(f, "restart"_s, panelShown(f, pc::Value(self.won())), panelShown(f, pc::Value(self.lost())));
}

}  // namespace gamedocs::impl
