// The option buttons of the level selection screen, traced as the test
// reads them: where each button stands, which face shows, what a click
// stores and sounds.
#include "bodies/OptionsDoc.bodies.h"

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/views/BitmapButton.h"
#include "game/views/ButtonLockManager.h"
#include "gamedocs/tq/gamedocs/OptionsDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/TracingMainView.h"
#include "gamedocs/tq/gamedocs/TracingSoundManager.h"

namespace gamedocs::impl {

using game::AppSettings;
using game::GameEngine;
using game::views::ButtonLockManager;

namespace {

struct Layout {
  pc::StrLit label;
  bool ranges[6];
  bool types[4];
  bool hideRanges, hideTypes;
  double column1X;
};

// The option buttons in manager order: the view's children after the ones
// it had before the manager added its ten.
pc::Value optionButton(pc::Frame& f, pc::Value view, int32_t first, int32_t i) {
  return f.call(view, "getChildAt"_n, first + i);
}

pc::Value join(pc::Frame& f, pc::Value parts) { return f.call(parts, "join"_n, " "_s); }

// "<x>,<y>,<width>" per shown button, "-" per hidden one; ranges | types.
pc::Value layoutText(pc::Frame& f, pc::Value view, int32_t first) {
  pc::Value parts = f.newArray();
  for (int32_t i = 0; i < 10; ++i) {
    if (i == 6) f.call(parts, "push"_n, "|"_s);
    pc::Value b = optionButton(f, view, first, i);
    if (!f.toBoolean(f.get(b, "visible"_n))) {
      f.call(parts, "push"_n, "-"_s);
      continue;
    }
    pc::Value t = f.add(f.get(b, "x"_n), pc::Value::of(f.str(","_s)));
    t = f.add(f.add(t, f.get(b, "y"_n)), pc::Value::of(f.str(","_s)));
    t = f.add(t, f.call(f.get(b, "width"_n), "toFixed"_n, 2));
    f.call(parts, "push"_n, t);
  }
  return join(f, parts);
}

// "A" where only the active face shows, "e" where only the enabled one.
pc::Value marks(pc::Frame& f, pc::Value view, int32_t first) {
  pc::Value parts = f.newArray();
  for (int32_t i = 0; i < 10; ++i) {
    if (i == 6) f.call(parts, "push"_n, "|"_s);
    pc::Value b = optionButton(f, view, first, i);
    const bool active = f.toBoolean(f.get(f.call(b, "getChildAt"_n, 0), "visible"_n));
    const bool enabled = f.toBoolean(f.get(f.call(b, "getChildAt"_n, 1), "visible"_n));
    f.call(parts, "push"_n, active && !enabled ? "A"_s : (enabled && !active ? "e"_s : "?"_s));
  }
  return f.call(parts, "join"_n, ""_s);
}

void click(pc::Frame& f, pc::Value button) {
  pc::Value event = f.construct(f.getDefinition("glint.events::MouseEvent"_n), "click"_s);
  // On the shown face, so the click reaches the button as it bubbles.
  f.call(f.call(button, "getChildAt"_n, 1), "dispatchEvent"_n, event);
}

void set(NN<AppSettings::Class> s, const Layout& c) {
  s.set_USE_RANGE_1(c.ranges[0]);
  s.set_USE_RANGE_2(c.ranges[1]);
  s.set_USE_RANGE_3(c.ranges[2]);
  s.set_USE_RANGE_4(c.ranges[3]);
  s.set_USE_RANGE_5(c.ranges[4]);
  s.set_USE_RANGE_6(c.ranges[5]);
  s.set_USE_TASK_TYPE_1(c.types[0]);
  s.set_USE_TASK_TYPE_2(c.types[1]);
  s.set_USE_TASK_TYPE_3(c.types[2]);
  s.set_USE_TASK_TYPE_4(c.types[3]);
  s.set_HIDE_TASK_RANGE_BUTTONS(c.hideRanges);
  s.set_HIDE_TASK_TYPE_BUTTONS(c.hideTypes);
  s.set_column1X(c.column1X);
}

}  // namespace

void TracingSoundManager_playClick(pc::FrameOf<tq_gamedocs::TracingSoundManager>& f,
                                   NN<tq_gamedocs::TracingSoundManager> self) {
  imports::trace(f, "click"_s);
}

void TracingMainView_updateGameButtons(pc::FrameOf<tq_gamedocs::TracingMainView>& f,
                                       NN<tq_gamedocs::TracingMainView> self) {
  imports::trace(f, "levels refreshed"_s);
}

void OptionsDoc_ctor(pc::FrameOf<tq_gamedocs::OptionsDoc>& f, NN<tq_gamedocs::OptionsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  NN<GameEngine> engine = f.construct<GameEngine>(game::Main(app));
  app.set_mGameEngine(engine);
  app.set_mSoundManager(f.construct<tq_gamedocs::TracingSoundManager>());
  // Plain titles, so the faces need no app configuration's texts: the
  // ranges at a set width, the types as wide as their titles.
  s.set_RENDER_SIMPLE_RANGES(true);
  s.set_RENDER_SIMPLE_TYPES(true);
  s.set_RANGE_BUTTON_AUTO_WIDTH(false);
  s.set_TYPE_BUTTON_AUTO_WIDTH(true);
  s.set_RANGE_1_TITLE(f.str("1-5"_s));
  s.set_RANGE_2_TITLE(f.str("1-10"_s));
  s.set_RANGE_3_TITLE(f.str("1-20"_s));
  s.set_RANGE_4_TITLE(f.str("1-50"_s));
  s.set_RANGE_5_TITLE(f.str("1-100"_s));
  s.set_RANGE_6_TITLE(f.str("1-1000"_s));
  s.set_TYPE_1_TITLE(f.str("1+2=?"_s));
  s.set_TYPE_2_TITLE(f.str("1+?=3"_s));
  s.set_TYPE_3_TITLE(f.str("?+2=3"_s));
  s.set_TYPE_4_TITLE(f.str("mixed up"_s));
  s.set_RANGE_1_FONT_SIZE(30.0);
  s.set_RANGE_2_FONT_SIZE(30.0);
  s.set_RANGE_3_FONT_SIZE(30.0);
  s.set_RANGE_4_FONT_SIZE(30.0);
  s.set_RANGE_5_FONT_SIZE(30.0);
  s.set_RANGE_6_FONT_SIZE(30.0);
  s.set_TYPE_1_FONT_SIZE(30.0);
  s.set_TYPE_2_FONT_SIZE(30.0);
  s.set_TYPE_3_FONT_SIZE(30.0);
  s.set_TYPE_4_FONT_SIZE(30.0);

  // The layouts, each on a fresh manager over a fresh screen.
  const Layout kLayouts[] = {
      {"all"_s, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}, false, false, 140},
      {"no first range"_s, {0, 1, 1, 1, 1, 1}, {1, 1, 1, 1}, false, false, 140},
      {"ranges hidden"_s, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}, true, false, 140},
      {"no second type"_s, {1, 1, 1, 0, 0, 0}, {1, 0, 1, 1}, false, false, 140},
      {"types hidden"_s, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1}, false, true, 140},
      {"column 200"_s, {1, 1, 0, 0, 0, 0}, {1, 1, 0, 0}, false, false, 200},
  };
  for (const Layout& c : kLayouts) {
    set(s, c);
    NN<tq_gamedocs::TracingMainView> view = f.construct<tq_gamedocs::TracingMainView>(game::Main(app));
    const int32_t first = view.numChildren();
    NN<ButtonLockManager> m = f.construct<ButtonLockManager>(game::Main(app), game::views::MainView(view));
    m.initialize();
    imports::trace(f, "plain"_s, c.label, layoutText(f, pc::Value(view), first));
    m.updateButtons();
    imports::trace(f, "layout"_s, c.label, layoutText(f, pc::Value(view), first));
  }

  // One manager through its choices.
  set(s, kLayouts[0]);
  NN<tq_gamedocs::TracingMainView> view = f.construct<tq_gamedocs::TracingMainView>(game::Main(app));
  const int32_t first = view.numChildren();
  NN<ButtonLockManager> m = f.construct<ButtonLockManager>(game::Main(app), game::views::MainView(view));
  m.initialize();
  pc::Value v = pc::Value(view);
  imports::trace(f, "made"_s, marks(f, v, first), view.numChildren() - first);
  m.updateOptionButtons(false);
  imports::trace(f, "marked"_s, marks(f, v, first));
  click(f, optionButton(f, v, first, 2));
  imports::trace(f, "not listening"_s, marks(f, v, first), engine.getGameTaskRange());
  m.enableInteractivity();
  m.enableInteractivity();
  click(f, optionButton(f, v, first, 2));
  imports::trace(f, "range 3"_s, marks(f, v, first), engine.getGameTaskRange(), engine.getGameTaskType());
  for (uint32_t i : f.loop(100)) {
    (void)i;
    click(f, optionButton(f, v, first, 2));
  }
  imports::trace(f, "range 3 again"_s, marks(f, v, first), engine.getGameTaskRange());
  click(f, optionButton(f, v, first, 9));
  imports::trace(f, "type 4"_s, marks(f, v, first), engine.getGameTaskRange(), engine.getGameTaskType());
  m.updateButtons();
  imports::trace(f, "redrawn"_s, marks(f, v, first));
  m.disableInteractivity();
  click(f, optionButton(f, v, first, 0));
  imports::trace(f, "disabled"_s, marks(f, v, first), engine.getGameTaskRange());
  engine.setGameTaskRange(7);
  engine.setGameTaskType(-1);
  m.updateOptionButtons(false);
  imports::trace(f, "out of bounds"_s, marks(f, v, first));
  engine.setGameTaskRange(0);
  engine.setGameTaskType(0);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
