// The option buttons of the level selection screen, traced as the test
// reads them: where each button stands, which face shows, what a click
// stores and sounds.
#include "bodies/OptionsDoc.bodies.h"

#include "api/glint/display/SimpleButton.h"
#include "game/AppConfig.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/StartGameButton.h"
#include "game/views/InfoView.h"
#include "game/views/MainView.h"
#include "game/views/SelectionView.h"
#include "gamedocs/tq/gamedocs/ButtonTextsDoc.h"
#include "gamedocs/tq/gamedocs/LevelScreenDoc.h"
#include "gamedocs/tq/gamedocs/ModesDoc.h"
#include "gamedocs/tq/gamedocs/TracingDragAndDropView.h"
#include "gamedocs/tq/gamedocs/LaunchTracingGameView.h"
#include "gamedocs/tq/gamedocs/TracingTaskManager.h"
#include "game/views/BitmapButton.h"
#include "game/views/ButtonLockManager.h"
#include "gamedocs/tq/gamedocs/OptionsDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/TracingMainView.h"
#include "gamedocs/tq/gamedocs/ClickTracingSoundManager.h"

namespace gamedocs::impl {

using game::AppSettings;
using game::GameEngine;
using game::views::ButtonLockManager;

namespace {

// One set of settings for the option buttons. Element 0 of `ranges` and `types` stands for range 1
// and type 1, and the label names the case in the trace.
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
  // `first` is the number of children before the manager's initialize. Of the ten, i = 0 to 5 are
  // the ranges and 6 to 9 the types, so with first = 3 type 4 is child 12. It holds as long as
  // nothing is inserted below the buttons.
  return f.call(view, "getChildAt"_n, first + i);
}

pc::Value join(pc::Frame& f, pc::Value parts) { return f.call(parts, "join"_n, " "_s); }

// "<x>,<y>,<width>" per shown button, "-" per hidden one; ranges | types.
pc::Value layoutText(pc::Frame& f, pc::Value view, int32_t first) {
  pc::Value parts = f.newArray();
  for (int32_t i = 0; i < 10; ++i) {
    // The bar goes in before the seventh button, so it stands even when the buttons around it are
    // hidden. A line has eleven entries in any case, and an entry's place tells which button it
    // is.
    if (i == 6) f.call(parts, "push"_n, "|"_s);
    pc::Value b = optionButton(f, view, first, i);
    if (!f.toBoolean(f.get(b, "visible"_n))) {
      f.call(parts, "push"_n, "-"_s);
      continue;
    }
    pc::Value t = f.add(f.get(b, "x"_n), pc::Value::of(f.str(","_s)));
    t = f.add(f.add(t, f.get(b, "y"_n)), pc::Value::of(f.str(","_s)));
    // The width is cut to two decimals, since a button as wide as its title may have a long
    // fraction.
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
    // Child 0 is the active face and child 1 the enabled one. "?" stands for both or neither being
    // visible, a state the other two letters would hide. With range 3 and type 1 chosen the result
    // is "eeAeee|Aeee".
    f.call(parts, "push"_n, active && !enabled ? "A"_s : (enabled && !active ? "e"_s : "?"_s));
  }
  return f.call(parts, "join"_n, ""_s);
}

void click(pc::Frame& f, pc::Value button) {
  pc::Value event = f.construct(f.getDefinition("glint.events::MouseEvent"_n), "click"_s);
  // On the shown face, so the click reaches the button as it bubbles.
  f.call(f.call(button, "getChildAt"_n, 1), "dispatchEvent"_n, event);
}

// Writes each field of the layout, the false ones too, because the settings are shared by the
// whole class and a flag left out would carry over from the previous layout. Buttons already on a
// screen do not follow until their manager updates them.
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

// One line per sound asked for, so the number of lines tells how many clicks were acted on.
void ClickTracingSoundManager_playClick(pc::FrameOf<tq_gamedocs::ClickTracingSoundManager>& f,
                                   NN<tq_gamedocs::ClickTracingSoundManager> self) {
  imports::trace(f, "click"_s);
}

// Stands in for the real refresh, which is not run. The line shows that a refresh was asked for
// and where it falls among the sounds and the marks.
void TracingMainView_updateGameButtons(pc::FrameOf<tq_gamedocs::TracingMainView>& f,
                                       NN<tq_gamedocs::TracingMainView> self) {
  imports::trace(f, "levels refreshed"_s);
}

// Works in two halves. The first gives each layout its own view and manager and traces the places
// before and after updateButtons. The second keeps one manager and follows its listening state,
// clicks and marks, so the order of its steps matters.
void OptionsDoc_ctor(pc::FrameOf<tq_gamedocs::OptionsDoc>& f, NN<tq_gamedocs::OptionsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  NN<GameEngine> engine = f.deref(app.mGameEngine());
  // Installed before a manager is made, so each click that is acted on can be traced.
  app.set_mSoundManager(f.construct<tq_gamedocs::ClickTracingSoundManager>());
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
    // Must be read before initialize, which adds the ten buttons; read later, it would point past
    // them.
    const int32_t first = view.numChildren();
    NN<ButtonLockManager> m = f.construct<ButtonLockManager>(game::Main(app), game::views::MainView(view));
    m.initialize();
    imports::trace(f, "plain"_s, c.label, layoutText(f, pc::Value(view), first));
    // The layout is traced on both sides of this call, so the output separates what initialize
    // places from what updateButtons moves or hides.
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
  // The difference in child counts shows how many objects initialize added; the indexes used below
  // count on ten.
  imports::trace(f, "made"_s, marks(f, v, first), view.numChildren() - first);
  m.updateOptionButtons(false);
  imports::trace(f, "marked"_s, marks(f, v, first));
  // Clicked before enableInteractivity, so the marks and the stored range should read as they did.
  // Index 2 is range 3.
  click(f, optionButton(f, v, first, 2));
  imports::trace(f, "not listening"_s, marks(f, v, first), engine.getGameTaskRange());
  m.enableInteractivity();
  // Enabled twice in a row. If the second call added another set of listeners, the next click
  // would leave two "click" lines instead of one.
  m.enableInteractivity();
  click(f, optionButton(f, v, first, 2));
  imports::trace(f, "range 3"_s, marks(f, v, first), engine.getGameTaskRange(), engine.getGameTaskType());
  for (uint32_t i : f.loop(100)) {
    (void)i;
    // Clicks the range that is already chosen, a hundred times, so the output tells whether a
    // repeated choice makes a sound or a refresh each time.
    click(f, optionButton(f, v, first, 2));
  }
  imports::trace(f, "range 3 again"_s, marks(f, v, first), engine.getGameTaskRange());
  // Index 9 is the last of the ten, type 4. The range is traced along with it to show that
  // choosing a type leaves the range alone.
  click(f, optionButton(f, v, first, 9));
  imports::trace(f, "type 4"_s, marks(f, v, first), engine.getGameTaskRange(), engine.getGameTaskType());
  m.updateButtons();
  imports::trace(f, "redrawn"_s, marks(f, v, first));
  // A single call after two enabling ones. The click on range 1 then shows whether a listener
  // remained.
  m.disableInteractivity();
  click(f, optionButton(f, v, first, 0));
  imports::trace(f, "disabled"_s, marks(f, v, first), engine.getGameTaskRange());
  // There are six ranges and four types, so 7 and -1 match no button. The values go into the
  // engine directly, since no click can produce them, and are set back to 0 before the end.
  engine.setGameTaskRange(7);
  engine.setGameTaskType(-1);
  m.updateOptionButtons(false);
  imports::trace(f, "out of bounds"_s, marks(f, v, first));
  engine.setGameTaskRange(0);
  engine.setGameTaskType(0);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl

namespace gamedocs::impl {

namespace {

// "<kind>@<x>,<y>" of each child of `view`, bottom to top.
pc::Value childrenText(pc::Frame& f, pc::Value view) {
  pc::Value parts = f.newArray();
  const int32_t n = f.toInt32(f.get(view, "numChildren"_n));
  for (int32_t i = 0; i < n; ++i) {
    pc::Value child = f.call(view, "getChildAt"_n, i);
    pc::Value cls = f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(), child);
    // The qualified name has the form "package::Name". Splitting at "::" and taking the last piece
    // leaves the bare class name, and it also works for a class without a package, where there is
    // one piece.
    pc::Value name = f.call(f.call(cls, "split"_n, "::"_s), "pop"_n);
    pc::Value t = f.add(f.add(name, pc::Value::of(f.str("@"_s))), f.get(child, "x"_n));
    t = f.add(f.add(t, pc::Value::of(f.str(","_s))), f.get(child, "y"_n));
    f.call(parts, "push"_n, t);
  }
  return f.call(parts, "join"_n, " "_s);
}

// The children of `view` that are level containers, bottom to top.
pc::Value containers(pc::Frame& f, pc::Value view) {
  // The result is numbered by container, not by child: element 1 is the second level container,
  // whatever other children lie between.
  pc::Value list = f.newArray();
  const int32_t n = f.toInt32(f.get(view, "numChildren"_n));
  for (int32_t i = 0; i < n; ++i) {
    pc::Value child = f.call(view, "getChildAt"_n, i);
    if (f.is<game::StartGameButton>(child)) f.call(list, "push"_n, child);
  }
  return list;
}

// The information button: the picture button at (1046, 693).
pc::Value infoButton(pc::Frame& f, pc::Value view) {
  const int32_t n = f.toInt32(f.get(view, "numChildren"_n));
  for (int32_t i = 0; i < n; ++i) {
    pc::Value child = f.call(view, "getChildAt"_n, i);
    // Told apart from the other picture buttons by its x alone; the y is not compared. If the
    // button is moved, this number has to move with it, or the search ends in null and the callers
    // have nothing to read or press.
    if (f.is<api::glint_display::SimpleButton>(child) && f.toNumber(f.get(child, "x"_n)) == 1046) return child;
  }
  return pc::Value::null();
}

// A container's level button.
pc::Value levelButton(pc::Frame& f, pc::Value container) {
  // Takes the lowest SimpleButton in the container and ends in null if there is none.
  const int32_t n = f.toInt32(f.get(container, "numChildren"_n));
  for (int32_t i = 0; i < n; ++i) {
    pc::Value child = f.call(container, "getChildAt"_n, i);
    if (f.is<api::glint_display::SimpleButton>(child)) return child;
  }
  return pc::Value::null();
}

// Unlike `click`, this dispatches on the target itself, as the picture buttons here have no face
// child to start from.
void press(pc::Frame& f, pc::Value target) {
  f.call(target, "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::MouseEvent"_n), "click"_s));
}

constexpr uint32_t kBackKeyCode = 16777238;

// A key pressed on the native application; whether its default was
// prevented.
bool key(pc::Frame& f, uint32_t code) {
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  pc::Value event =
      f.construct(f.getDefinition("glint.events::KeyboardEvent"_n), "keyDown"_s, true, true, 0u, code);
  f.call(application, "dispatchEvent"_n, event);
  return f.toBoolean(f.call(event, "isDefaultPrevented"_n));
}

}  // namespace

// Takes the place of opening a game and leaves the level in the trace.
// TracingDragAndDropView_activate words its line differently, so the output shows which of the two
// screens a level button led to.
void LaunchTracingGameView_activate(pc::FrameOf<tq_gamedocs::LaunchTracingGameView>& f, NN<tq_gamedocs::LaunchTracingGameView> self,
                              uint32_t gameLevel) {
  imports::trace(f, "game level"_s, gameLevel);
}

void TracingDragAndDropView_activate(pc::FrameOf<tq_gamedocs::TracingDragAndDropView>& f,
                                     NN<tq_gamedocs::TracingDragAndDropView> self, uint32_t gameLevel) {
  imports::trace(f, "drag and drop level"_s, gameLevel);
}

// Traces the mode and type that a start is given and starts nothing, so no task runs during the
// test.
void TracingTaskManager_step2Start(pc::FrameOf<tq_gamedocs::TracingTaskManager>& f,
                                   NN<tq_gamedocs::TracingTaskManager> self, int32_t taskMode, int32_t taskType) {
  imports::trace(f, "start"_s, taskMode, taskType);
}

// Turns down each answer without looking at it.
bool TracingTaskManager_step4ProcessAnswer(pc::FrameOf<tq_gamedocs::TracingTaskManager>& f,
                                           NN<tq_gamedocs::TracingTaskManager> self, builtin::Array result) {
  return false;
}

// Goes through the same steps twice, first without and then with the bundle mode, each time with a
// new app and new views. Whatever a pass changes in the shared settings or the progress it has to
// undo, or the second pass would start from another state.
void LevelScreenDoc_ctor(pc::FrameOf<tq_gamedocs::LevelScreenDoc>& f, NN<tq_gamedocs::LevelScreenDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_mCurrentAppConfig(f.construct<game::AppConfig>());
  s.set_GAME_MODE(109);
  for (bool bundle : {false, true}) {
    pc::StrLit mode = bundle ? "bundle"_s : "plain"_s;
    s.set_BUNDLE_MODE(bundle);
    NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
    game::Main main = app;
    app.set_mSoundManager(f.construct<tq_gamedocs::ClickTracingSoundManager>());
    NN<tq_gamedocs::LaunchTracingGameView> game = f.construct<tq_gamedocs::LaunchTracingGameView>(main);
    // The task manager is exchanged before the app gets the game view, so each start goes to the
    // tracing one.
    game.set_mTaskManager(f.construct<tq_gamedocs::TracingTaskManager>());
    app.set_mGameView(game);
    // Just the bundle mode gets a selection screen. The plain pass runs without one, so the back
    // key is tried both with and without a screen to go back to.
    if (bundle) app.set_mSelectionView(f.construct<game::views::SelectionView>(main));
    app.set_mInfoView(f.construct<game::views::InfoView>(main));
    NN<GameEngine> engine = f.deref(app.mGameEngine());
    engine.setGameTaskType(2);
    NN<game::views::MainView> view = f.deref(app.mMainView());
    pc::Value v = pc::Value(view);
    imports::trace(f, mode, "made"_s, view.visible(), childrenText(f, v));
    pc::Value boxes = containers(f, v);
    const uint32_t count = f.toUint32(f.get(boxes, "length"_n));

    // Every level button, each from a fresh activation; the first of 100
    // clicks on the first leaves the screen, the rest find no listener.
    for (uint32_t i = 0; i < count; ++i) {
      // A press leaves the screen and ends its listening, so each button needs an activation of
      // its own.
      view.activate();
      imports::trace(f, mode, "container"_s, int32_t(i), app.mCurrentView(), view.visible());
      pc::Value b = levelButton(f, f.getIndex(boxes, i));
      // The first button gets 100 presses and the others one each. One launch in the output for
      // the first button means that the 99 later presses had no effect.
      for (int k = 0; k < (i == 0 ? 100 : 1); ++k) press(f, b);
      imports::trace(f, mode, "left"_s, view.visible());
    }

    view.activate();
    // Activated twice without leaving in between, so the key press below also shows how the screen
    // copes with a repeated activation.
    view.activate();
    imports::trace(f, mode, "info shown"_s, f.get(infoButton(f, v), "visible"_n));
    // Kept in a variable so that the key is handled before the current view is read; the order of
    // arguments in a call is not fixed.
    const bool backConsumed = key(f, kBackKeyCode);
    imports::trace(f, mode, "back key"_s, backConsumed, app.mCurrentView(), view.visible());
    view.activate();
    const bool otherConsumed = key(f, 65);
    imports::trace(f, mode, "other key"_s, otherConsumed, app.mCurrentView(), view.visible());
    press(f, infoButton(f, v));
    imports::trace(f, mode, "info pressed"_s, app.mCurrentView(), view.visible());
    // Closes the information screen before the next steps, so it does not go on listening beside
    // the level screen.
    f.deref(app.mInfoView()).deactivate();

    // The information button: a notation switch shown, or a star earned.
    s.set_SHOW_MATH_LOCALIZATION_ON_INFO_VIEW(true);
    // The setting is changed first because activate decides whether the information button shows.
    // It is switched off again before the star is earned, so the next line has the star as its one
    // reason.
    view.activate();
    imports::trace(f, mode, "math switch"_s, f.get(infoButton(f, v), "visible"_n));
    s.set_SHOW_MATH_LOCALIZATION_ON_INFO_VIEW(false);
    engine.levelCompleted(0);
    view.activate();
    // Element 1 is the second level's container, so this shows what completing the first level
    // does to the next one's button.
    imports::trace(f, mode, "a star"_s, f.get(infoButton(f, v), "visible"_n),
                   f.get(levelButton(f, f.getIndex(boxes, 1)), "visible"_n));
    // Resets the progress without a new activation, so updateGameButtons alone must bring the
    // buttons up to date. It also leaves no star behind for the second pass.
    engine.resetGameProgress();
    view.updateGameButtons();
    imports::trace(f, mode, "reset"_s, f.get(levelButton(f, f.getIndex(boxes, 1)), "visible"_n));

    // The drag-and-drop mode, without its screen and with it.
    s.set_USE_DRAG_N_DROP(true);
    // Pressed while the app has no drag-and-drop screen, then again once it has one. There is no
    // activation between the two, so the second press works just if the first left the level
    // screen listening.
    press(f, levelButton(f, f.getIndex(boxes, 0)));
    imports::trace(f, mode, "no drag and drop screen"_s, app.mCurrentView(), view.visible());
    app.set_mDragAndDropView(f.construct<tq_gamedocs::TracingDragAndDropView>(main));
    press(f, levelButton(f, f.getIndex(boxes, 0)));
    s.set_USE_DRAG_N_DROP(false);
    // An empty handle takes the screen away again, and the mode is already off, so neither stays
    // set after this pass.
    app.set_mDragAndDropView(game::views::DragAndDropTaskView());
    view.deactivate();
  }
  s.set_BUNDLE_MODE(true);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl

namespace gamedocs::impl {

namespace {

// The arguments of one onButtonClick call, with the four flags in the order they are passed. An
// empty {} leaves all four false.
struct ModeCase {
  int32_t type, mode;
  bool flags[4];
};

}  // namespace

void ModesDoc_ctor(pc::FrameOf<tq_gamedocs::ModesDoc>& f, NN<tq_gamedocs::ModesDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AppConfig> config = f.construct<game::AppConfig>();
  s.set_mCurrentAppConfig(config);
  f.construct<tq_gamedocs::StandInMain>();
  // Most cases share type 30 and vary the mode, with 999 and -1 as far-off values. Mode 108 comes
  // three times: plain, under type 17, and with flags, so the effect of each can be compared.
  const ModeCase cases[] = {
      {30, 0, {}},    {30, 2, {}},     {30, 3, {}},    {30, 11, {}},  {30, 58, {}},
      {30, 108, {}},  {30, 117, {}},   {30, 120, {}},  {30, 145, {}}, {30, 86, {}},
      {30, 4, {}},    {30, 999, {}},   {30, -1, {}},   {17, 108, {}}, {30, 108, {true, false, true, true}},
  };
  for (const ModeCase& c : cases) {
    // Ranges, types and scale are put back before each case, so what is traced for them comes from
    // this click and not from the case before.
    s.initTaskTypesAndRanges();
    s.set_REDUCED_RENDERING_SCALE(1.0);
    // An Error thrown by the click is traced by its number and the case goes on, so the settings
    // made up to that point are still written out.
    f.tryCatch([&] { config.onButtonClick(c.type, c.mode, c.flags[0], c.flags[1], c.flags[2], c.flags[3]); },
               pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "loading caught"_s, e.errorID()); }));
    pc::Value parts = f.newArray();
    auto push = [&](pc::Value v) { f.call(parts, "push"_n, v); };
    push(pc::Value::of(f.str("scale"_s)));
    push(f.number(s.REDUCED_RENDERING_SCALE()));
    push(pc::Value::of(f.str("ranges"_s)));
    push(f.number(s.RANGE_BUTTON_WIDTH()));
    // The values carry no labels of their own, so their order within "ranges", "types" and
    // "active" is part of the expected output; a new one in the middle shifts the rest.
    push(pc::Value::of(s.NUMBER_OF_RANGES()));
    push(pc::Value::of(s.RENDER_SIMPLE_RANGES()));
    push(pc::Value::of(s.HIDE_TASK_RANGE_BUTTONS()));
    // These four arrays run in step: index k belongs to range k + 1 in each of them.
    const bool ranges[] = {s.USE_RANGE_1(), s.USE_RANGE_2(), s.USE_RANGE_3(),
                           s.USE_RANGE_4(), s.USE_RANGE_5(), s.USE_RANGE_6()};
    String* rangeTitles[] = {s.RANGE_1_TITLE(), s.RANGE_2_TITLE(), s.RANGE_3_TITLE(),
                             s.RANGE_4_TITLE(), s.RANGE_5_TITLE(), s.RANGE_6_TITLE()};
    const double rangeSizes[] = {s.RANGE_1_FONT_SIZE(), s.RANGE_2_FONT_SIZE(), s.RANGE_3_FONT_SIZE(),
                                 s.RANGE_4_FONT_SIZE(), s.RANGE_5_FONT_SIZE(), s.RANGE_6_FONT_SIZE()};
    const int32_t rangeValues[] = {s.RANGE_1_INT_VALUE(), s.RANGE_2_INT_VALUE(), s.RANGE_3_INT_VALUE(),
                                   s.RANGE_4_INT_VALUE(), s.RANGE_5_INT_VALUE(), s.RANGE_6_INT_VALUE()};
    for (int k = 0; k < 6; ++k) {
      if (!ranges[k]) continue;
      // Adding a text to the number first makes this and the following additions join text instead
      // of summing. Range 3 titled "1-20" at size 30 with the value 20 reads "3:1-20@30=20".
      // Unused ranges are left out, so the leading number is needed to tell which they are.
      pc::Value t = f.add(pc::Value::of(k + 1), pc::Value::of(f.str(":"_s)));
      t = f.add(t, pc::Value::of(rangeTitles[k]));
      t = f.add(f.add(t, pc::Value::of(f.str("@"_s))), f.number(rangeSizes[k]));
      t = f.add(f.add(t, pc::Value::of(f.str("="_s))), pc::Value::of(rangeValues[k]));
      push(t);
    }
    push(pc::Value::of(f.str("types"_s)));
    push(f.number(s.TYPE_BUTTON_WIDTH()));
    push(pc::Value::of(s.NUMBER_OF_TASK_TYPES()));
    push(pc::Value::of(s.RENDER_SIMPLE_TYPES()));
    push(pc::Value::of(s.HIDE_TASK_TYPE_BUTTONS()));
    const bool types[] = {s.USE_TASK_TYPE_1(), s.USE_TASK_TYPE_2(), s.USE_TASK_TYPE_3(), s.USE_TASK_TYPE_4()};
    String* typeTitles[] = {s.TYPE_1_TITLE(), s.TYPE_2_TITLE(), s.TYPE_3_TITLE(), s.TYPE_4_TITLE()};
    const double typeSizes[] = {s.TYPE_1_FONT_SIZE(), s.TYPE_2_FONT_SIZE(), s.TYPE_3_FONT_SIZE(),
                                s.TYPE_4_FONT_SIZE()};
    for (int k = 0; k < 4; ++k) {
      if (!types[k]) continue;
      // The same form as for the ranges but without a value, so type 2 titled "1+?=3" at size 30
      // reads "2:1+?=3@30".
      pc::Value t = f.add(pc::Value::of(k + 1), pc::Value::of(f.str(":"_s)));
      t = f.add(t, pc::Value::of(typeTitles[k]));
      t = f.add(f.add(t, pc::Value::of(f.str("@"_s))), f.number(typeSizes[k]));
      push(t);
    }
    push(pc::Value::of(f.str("active"_s)));
    push(pc::Value::of(s.ACTIVE_GAME_TYPE()));
    push(pc::Value::of(s.GAME_MODE()));
    push(pc::Value::of(s.SHOW_MATH_LOCALIZATION_ON_INFO_VIEW()));
    push(pc::Value::of(s.SHOW_DIVISION_MATH_LOCALIZATION()));
    push(pc::Value::of(s.SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW()));
    push(pc::Value::of(s.USE_MULTI_BOARD_INPUT()));
    imports::trace(f, "mode"_s, c.type, c.mode, f.call(parts, "join"_n, " "_s));
  }
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl

namespace gamedocs::impl {

namespace {

// `range` picks which of the two text methods is called; `number` is the button's number, counted
// from 1.
struct TextCase {
  bool range;
  int32_t mode, number, notation;
};

}  // namespace

void ButtonTextsDoc_ctor(pc::FrameOf<tq_gamedocs::ButtonTextsDoc>& f, NN<tq_gamedocs::ButtonTextsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AppConfig> config = f.construct<game::AppConfig>();
  s.set_mCurrentAppConfig(config);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  // Mode 2 with type 1 is tried under the notations 0 to 3, where the taps in InfoDoc leave few of
  // them. Some numbers are past the last button: types 5 and 7 of four, and range 7 of six.
  const TextCase cases[] = {
      {false, 0, 2, 1},   {false, 2, 1, 2},   {false, 2, 1, 1},   {false, 2, 1, 0},   {false, 2, 1, 3},
      {false, 3, 1, 1},   {false, 125, 1, 1}, {false, 125, 1, 2}, {false, 176, 2, 2}, {false, 193, 2, 2},
      {false, 170, 1, 2}, {false, 191, 1, 2}, {false, 91, 7, 2},  {false, 0, 7, 1},   {false, 2, 5, 2},
      {false, 42, 3, 1},  {true, 2, 1, 1},    {true, 0, 6, 1},    {true, 0, 7, 1},    {true, 186, 4, 1},
      {true, 190, 3, 1},  {true, 170, 3, 1},  {true, 83, 5, 1},   {true, 42, 6, 1},
  };
  for (const TextCase& c : cases) {
    // The mode and the notation are set before the text is drawn, because they are not passed to
    // the drawing methods.
    s.set_GAME_MODE(c.mode);
    app.set_mMathLocalization(c.notation);
    NN<api::glint_display::Sprite> face = f.deref(s.renderDefaultRangeButton(1, 1));
    // A new face already has children of its own. Counting them first lets the loop below trace
    // just what the text method added.
    const int32_t before = face.numChildren();
    if (c.range) config.renderRangeButtonText(face, c.number);
    else config.renderTypeButtonText(face, c.number);
    pc::Value parts = f.newArray();
    for (int32_t i = before; i < face.numChildren(); ++i) {
      pc::Value t = f.call(face, "getChildAt"_n, i);
      // The text is quoted, so an empty one or one with spaces can still be seen. A "+" at x 10
      // and y 5 with size 30 and no scaling reads "'+'@10.0,5.0/30x1".
      pc::Value line = f.add(f.add(pc::Value::of(f.str("'"_s)), f.get(t, "text"_n)), pc::Value::of(f.str("'@"_s)));
      line = f.add(line, f.call(f.get(t, "x"_n), "toFixed"_n, 1));
      line = f.add(f.add(line, pc::Value::of(f.str(","_s))), f.call(f.get(t, "y"_n), "toFixed"_n, 1));
      line = f.add(f.add(line, pc::Value::of(f.str("/"_s))), f.get(f.get(t, "defaultTextFormat"_n), "size"_n));
      line = f.add(f.add(line, pc::Value::of(f.str("x"_s))), f.get(t, "scaleX"_n));
      f.call(parts, "push"_n, line);
    }
    // Without this a case that added no text would end in an empty line, easily taken for a
    // failure to trace.
    if (face.numChildren() == before) f.call(parts, "push"_n, "nothing"_s);
    imports::trace(f, c.range ? "r"_s : "t"_s, c.mode, c.number, c.notation, f.call(parts, "join"_n, " "_s));
  }
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
