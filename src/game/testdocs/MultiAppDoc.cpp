// The information screen and the multi-app set's selection screen, traced
// as the tests read them: where each button stands, which face shows, what
// a tap stores, sounds and switches.
#include "bodies/MultiAppDoc.bodies.h"

#include "api/glint/display/SimpleButton.h"
#include "api/glint/net/SharedObject.h"
#include "game/AppConfig.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/views/InfoView.h"
#include "game/views/MainView.h"
#include "game/views/SelectionView.h"
#include "gamedocs/tq/gamedocs/AppRowsConfig.h"
#include "gamedocs/tq/gamedocs/InfoDoc.h"
#include "gamedocs/tq/gamedocs/MultiAppDoc.h"
#include "gamedocs/tq/gamedocs/MultiAppHostileDoc.h"
#include "gamedocs/tq/gamedocs/MultiAppMain.h"
#include "gamedocs/tq/gamedocs/MultiAppScrollBenchDoc.h"
#include "gamedocs/tq/gamedocs/MultiAppScrollBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/MultiAppSeedDoc.h"
#include "gamedocs/tq/gamedocs/MultiAppSwitchBenchDoc.h"
#include "gamedocs/tq/gamedocs/MultiAppSwitchBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/SwitchBenchConfig.h"
#include "gamedocs/tq/gamedocs/TrashTracingSoundManager.h"

namespace gamedocs::impl {

using game::AppSettings;
using game::GameEngine;
using game::views::SelectionView;

namespace {

pc::Value maStr(pc::Frame& f, pc::StrLit s) { return pc::Value::of(f.str(s)); }

// Puts the parts in an array and lets its join turn them into text with nothing between them, so a
// separator must be passed as a part of its own. An x of 10, a "," and a y of 20 give "10,20".
template <class... P>
pc::Value maJoin(pc::Frame& f, P... parts) {
  return f.call(f.newArray(parts...), "join"_n, ""_s);
}

pc::Value maChild(pc::Frame& f, pc::Value parent, int32_t i) { return f.call(parent, "getChildAt"_n, i); }
int32_t maCount(pc::Frame& f, pc::Value parent) { return f.toInt32(f.get(parent, "numChildren"_n)); }

pc::Value maPlace(pc::Frame& f, pc::Value o) { return maJoin(f, f.get(o, "x"_n), maStr(f, ","_s), f.get(o, "y"_n)); }
// Builds on maPlace and adds the size, so an object at 10,20 that is 208 wide and 65 high reads
// "10,20 208x65". The trace compares this text as a whole, so a changed separator changes the
// expected output.
pc::Value maBox(pc::Frame& f, pc::Value o) {
  return maJoin(f, maPlace(f, o), maStr(f, " "_s), f.get(o, "width"_n), maStr(f, "x"_s), f.get(o, "height"_n));
}

// Dispatches straight on the target and returns after its listeners have run, so the caller can
// trace the outcome on the next line. With no listener the call does nothing visible.
void maPress(pc::Frame& f, pc::Value target, pc::StrLit type) {
  f.call(target, "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::MouseEvent"_n), type));
}

// Sends the key through the application object, where the screens listen, and reports whether a
// listener consumed it. The event is made cancelable by the second true; without that, preventing
// its default would have no effect and the result would stay false.
bool maKey(pc::Frame& f, uint32_t code) {
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  pc::Value event = f.construct(f.getDefinition("glint.events::KeyboardEvent"_n), "keyDown"_s, true, true, 0u, code);
  f.call(application, "dispatchEvent"_n, event);
  return f.toBoolean(f.call(event, "isDefaultPrevented"_n));
}

// The sound manager is installed here, before a caller builds a view over the app, so sounds asked
// for later end up in the trace.
NN<tq_gamedocs::StandInMain> maApp(pc::Frame& f) {
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  app.set_mSoundManager(f.construct<tq_gamedocs::TrashTracingSoundManager>());
  return app;
}

// Adds the suffix from the settings to the name, so a test must spell a store's name without it.
// The callers set mCurrentAppConfig first, because the configuration takes part in naming the
// stores. The result is the live store object, so what the screens put in its data can be read
// without reopening it.
NN<api::glint_net::SharedObject> maStore(pc::Frame& f, pc::StrLit name) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  return f.deref(f.classOf<api::glint_net::SharedObject>().getLocal(f.concat(f.str(name), s.UNIQUE_SHARED_OBJECT_SUFFIX()),
                                                                     nullptr, false));
}

// Six ranges of four types of star totals, the first `first`.
pc::Value maTotals(pc::Frame& f, int32_t first) {
  pc::Value rows = f.newArray();
  for (int r = 0; r < 6; ++r) {
    pc::Value row = f.newArray();
    // Just the cell at row 0, column 0 gets `first`. For 2 the first row is 2,0,0,0 and the other
    // five rows are 0,0,0,0, so a total of 2 read anywhere else must come from that cell.
    for (int t = 0; t < 4; ++t) f.call(row, "push"_n, r == 0 && t == 0 ? first : 0);
    f.call(rows, "push"_n, row);
  }
  return rows;
}

// --- the information screen ----------------------------------------------------

// Which face of a switch shows ("L" or "R"), its y, and its visibility.
pc::Value maSwitch(pc::Frame& f, pc::Value sw) {
  // Child 0 is the left face. Its visibility alone decides the letter, so "R" means that the left
  // face is hidden; the right face itself is not looked at. A shown switch at y 300 with its left
  // face up reads "true@300/L".
  pc::Value left = maChild(f, sw, 0);
  return maJoin(f, f.get(sw, "visible"_n), maStr(f, "@"_s), f.get(sw, "y"_n), maStr(f, "/"_s),
                f.toBoolean(f.get(left, "visible"_n)) ? maStr(f, "L"_s) : maStr(f, "R"_s));
}

// The texts drawn on a switch face, joined.
pc::Value maFaceTexts(pc::Frame& f, pc::Value face) {
  pc::Value parts = f.newArray();
  // Starts at child 2 because the first two children of a face are not its texts. A face with two
  // children or fewer gives an empty string.
  for (int32_t i = 2; i < maCount(f, face); ++i) f.call(parts, "push"_n, f.get(maChild(f, face, i), "text"_n));
  return f.call(parts, "join"_n, "|"_s);
}

}  // namespace

// The sound leaves a line in the trace at the moment it is asked for, so its order against the
// other traced steps shows too.
void TrashTracingSoundManager_playTrash(pc::FrameOf<tq_gamedocs::TrashTracingSoundManager>& f,
                                        NN<tq_gamedocs::TrashTracingSoundManager> self) {
  imports::trace(f, "trash"_s);
}

// Takes one information screen through all its states. The settings, the stores and the engine are
// shared by the steps, so each step starts from what the one before left; moving a step changes
// the lines that follow it.
void InfoDoc_ctor(pc::FrameOf<tq_gamedocs::InfoDoc>& f, NN<tq_gamedocs::InfoDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // Set before the app and the stores are made, since store names depend on the current
  // configuration.
  s.set_mCurrentAppConfig(f.construct<game::AppConfig>());
  NN<tq_gamedocs::StandInMain> app = maApp(f);
  game::Main main = app;
  NN<game::views::InfoView> info = f.construct<game::views::InfoView>(main);
  app.set_mInfoView(info);
  pc::Value v = pc::Value(info);
  // The three handles are fetched once and used to the end, which relies on the view keeping the
  // same reset button and switches through its activations. The indexes 2, 3 and 4 follow the
  // order in which the view holds its children.
  pc::Value reset = maChild(f, v, 2), math = maChild(f, v, 3), decimal = maChild(f, v, 4);
  imports::trace(f, "made"_s, info.visible(), maCount(f, v), maPlace(f, maChild(f, v, 0)), maBox(f, maChild(f, v, 1)),
                 maBox(f, reset), f.get(math, "x"_n), f.get(maChild(f, v, 5), "y"_n));
  NN<GameEngine> engine = f.deref(app.mGameEngine());

  // The switches by flag: none, decimal only, sign only, both.
  struct Flags {
    bool math, decimal;
  };
  for (Flags c : {Flags{false, false}, Flags{false, true}, Flags{true, false}, Flags{true, true}}) {
    s.set_SHOW_MATH_LOCALIZATION_ON_INFO_VIEW(c.math);
    s.set_SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW(c.decimal);
    // The flags are set before activate, as opening the screen is what applies them. The
    // deactivate after the trace closes the screen again, so each of the four combinations is seen
    // on a fresh opening.
    info.activate();
    imports::trace(f, "flags"_s, c.math, c.decimal, app.mCurrentView(), maSwitch(f, math), maSwitch(f, decimal),
                   f.get(reset, "visible"_n));
    info.deactivate();
  }

  // The reset button: hidden on a fresh store, shown once level 1 has a
  // star; a tap erases, hides it and refreshes the level buttons; the next
  // opening keeps it hidden.
  engine.levelCompleted(0);
  info.activate();
  imports::trace(f, "played"_s, f.get(reset, "visible"_n), engine.hasGameProgress());
  maPress(f, reset, "click"_s);
  imports::trace(f, "reset"_s, f.get(reset, "visible"_n), engine.hasGameProgress());
  // Closing and opening again makes activate decide the button's visibility anew from the
  // progress, so this line does not just repeat what the tap did.
  info.deactivate();
  info.activate();
  imports::trace(f, "reopened"_s, f.get(reset, "visible"_n));

  // Two taps on the sign switch restore its value; each is stored.
  NN<api::glint_net::SharedObject> config = maStore(f, "appConfig"_s);
  // Reads config.data() at each call instead of keeping a copy, so the traced value is the one in
  // the store after the latest tap. Beside it the app's own value is traced, which shows whether
  // the two agree.
  auto stored = [&](pc::NameLit k) { return f.get(config.data(), k); };
  maPress(f, math, "mouseDown"_s);
  imports::trace(f, "math tap"_s, app.mMathLocalization(), stored("mathLocalization"_n), maSwitch(f, math));
  maPress(f, math, "mouseDown"_s);
  imports::trace(f, "math tap again"_s, app.mMathLocalization(), stored("mathLocalization"_n), maSwitch(f, math));
  maPress(f, decimal, "mouseDown"_s);
  imports::trace(f, "decimal tap"_s, app.mDecimalLocalization(), stored("decimalLocalization"_n),
                 maSwitch(f, decimal));
  // A value no tap stores shows the right half; a tap sets 1.
  for (int32_t odd : {0, 7}) {
    // The value goes into the app directly, not by a tap, so the screen has to be closed and
    // opened for the switch to show it. The tap after that starts from this value.
    app.set_mMathLocalization(odd);
    info.deactivate();
    info.activate();
    imports::trace(f, "odd"_s, odd, maSwitch(f, math));
    maPress(f, math, "mouseDown"_s);
    imports::trace(f, "odd tapped"_s, app.mMathLocalization(), maSwitch(f, math));
  }
  imports::trace(f, "faces"_s, maFaceTexts(f, maChild(f, math, 0)), maFaceTexts(f, maChild(f, decimal, 1)));
  // The division setting is applied by the next activation, hence the closing and opening. The
  // face is looked up by index again afterwards, so the read holds even if the face was built
  // anew. The flag is put back at the end, so later steps run without it.
  s.set_SHOW_DIVISION_MATH_LOCALIZATION(true);
  info.deactivate();
  info.activate();
  imports::trace(f, "division"_s, maFaceTexts(f, maChild(f, math, 0)));
  s.set_SHOW_DIVISION_MATH_LOCALIZATION(false);

  // The back key: consumed, the level selection screen shown; another key
  // is not; once left, the key is no longer heard.
  const bool other = maKey(f, 65);
  imports::trace(f, "other key"_s, other, app.mCurrentView(), info.visible());
  // The key's result is kept in a variable before the trace. C++ does not fix the order in which
  // arguments are evaluated, so a call to maKey inside the trace could run after mCurrentView had
  // been read and show the old screen.
  const bool back = maKey(f, 16777238);
  imports::trace(f, "back key"_s, back, app.mCurrentView(), info.visible());
  const bool again = maKey(f, 16777238);
  imports::trace(f, "back key again"_s, again, app.mCurrentView());

  // A reset whose store cannot be written: the folder of the stores is
  // replaced by a file, so the flush fails. The progress stays, in the model
  // and in the store's data, and so does the button.
  engine.levelCompleted(0);
  info.activate();
  // This step has to stay last among those that use stores: it deletes the folder with everything
  // in it, and no store in that folder can be saved afterwards. The stream is opened on the
  // folder's own path, which leaves a plain file there, and is closed before the tap.
  pc::Value fileClass = f.getDefinition("glint.filesystem::File"_n);
  pc::Value folder = f.call(f.get(fileClass, "applicationStorageDirectory"_n), "resolvePath"_n,
                            "#SharedObjects/game.qpv"_s);
  f.call(folder, "deleteDirectory"_n, true);
  pc::Value stream = f.construct(f.getDefinition("glint.filesystem::FileStream"_n));
  f.call(stream, "open"_n, folder, "write"_s);
  f.call(stream, "writeUTFBytes"_n, "not a folder"_s);
  f.call(stream, "close"_n);
  maPress(f, reset, "click"_s);
  NN<api::glint_net::SharedObject> progress = maStore(f, "appData"_s);
  // The table is taken from the store's data and compared with the engine's by identity, so true
  // means that both still hold the very same object, not merely equal contents.
  pc::Value table = f.get(progress.data(), "gameProgress"_n);
  imports::trace(f, "unwritable"_s, f.get(reset, "visible"_n), engine.hasGameProgress(),
                 f.strictEquals(table, pc::Value(engine.mGameProgress())),
                 f.get(f.getIndex(f.getIndex(f.getIndex(table, 0), 0), 0), "2"_n));
  info.deactivate();
  imports::trace(f, "done"_s);
}

// --- the multi-app set ---------------------------------------------------------

void AppRowsConfig_ctor(pc::FrameOf<tq_gamedocs::AppRowsConfig>& f, NN<tq_gamedocs::AppRowsConfig> self,
                        int32_t appNumber) {
  f.superConstruct<game::AppConfig>(self);
  self.set_mAppNumber(appNumber);
}

// Traces the app number at each call, so the output shows when an app's rows are laid out and for
// which app. Spacing, height and width are set before the buttons are added, so they are in place
// for both.
void AppRowsConfig_addBundleButtons(pc::FrameOf<tq_gamedocs::AppRowsConfig>& f,
                                    NN<tq_gamedocs::AppRowsConfig> self, SelectionView view) {
  NN<SelectionView> v = f.deref(view);
  imports::trace(f, "layout app"_s, self.mAppNumber());
  v.setButtonVSpace(5);
  v.setButtonHeight(65);
  v.setMainButtonWidth(700);
  for (int32_t k = 1; k <= 2; ++k) {
    String* title = f.toString(maJoin(f, maStr(f, "App "_s), self.mAppNumber(), maStr(f, " set "_s), k));
    // The four numbers differ between the two buttons: k = 1 gives 1, 2, 21, 22 and k = 2 gives 3,
    // 4, 23, 24. The title carries the app number, as in "App 3 set 1", so a button left over from
    // another app can be told apart.
    v.addDialogButtonNextLine(title, 2 * k - 1, 2 * k, 2 * k + 19, 2 * k + 20, 0);
  }
}

namespace {

// The strip: each bundle button's box and which face shows ("A" active,
// "n" normal).
pc::Value maStrip(pc::Frame& f, pc::Value strip) {
  pc::Value parts = f.newArray();
  for (int32_t i = 0; i < maCount(f, strip); ++i) {
    pc::Value b = maChild(f, strip, i);
    // Child 0 of a bundle button is its active face, and its visibility alone picks the letter.
    // With app 3 chosen out of four, the second entry ends in "A" and the others in "n".
    const bool active = f.toBoolean(f.get(maChild(f, b, 0), "visible"_n));
    f.call(parts, "push"_n, maJoin(f, maBox(f, b), active ? maStr(f, " A"_s) : maStr(f, " n"_s)));
  }
  return f.call(parts, "join"_n, " | "_s);
}

// Reads the up face of the block's first button and takes the texts of its children 0 and 2,
// skipping child 1. After a switch this shows whether the block was filled again for the new app.
// The block must hold at least one button.
pc::Value maFirstGameButton(pc::Frame& f, pc::Value block) {
  pc::Value face = f.get(maChild(f, block, 0), "upState"_n);
  return maJoin(f, f.get(maChild(f, face, 0), "text"_n), maStr(f, " "_s), f.get(maChild(f, face, 2), "text"_n));
}

// The set: apps 1, 3, 7 and 21, each with its rows.
void maConfigureSet(pc::Frame& f, bool scrolling) {
  // App 1 gets no configuration here; MultiAppDoc_ctor sets it before calling. The others each get
  // one that knows its own number, for the layout trace. The numbers have gaps, so a button's
  // index in the strip is not its app number: index 1 is app 3 and index 3 is app 21.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.enableMultiAppBundle(f.str("Main"_s), 30, -20, 0, scrolling);
  s.enableAdditionalApp(3, f.str("Three"_s), 30, -20, 0);
  s.enableAdditionalApp(7, f.str("Seven"_s), 30, -20, 0);
  s.enableAdditionalApp(21, f.str("Last"_s), 30, -20, 0);
  s.set_mAppConfig3(f.construct<tq_gamedocs::AppRowsConfig>(3));
  s.set_mAppConfig7(f.construct<tq_gamedocs::AppRowsConfig>(7));
  s.set_mAppConfig21(f.construct<tq_gamedocs::AppRowsConfig>(21));
}

// Dispatches the timer's event directly, so the listeners run at once and no real time passes. The
// number of steps is then exact, whether or not the timer is running.
void maTick(pc::Frame& f, pc::Value timer, int n) {
  for (int i = 0; i < n; ++i)
    f.call(timer, "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::TimerEvent"_n), "timer"_s));
}

}  // namespace

void MultiAppDoc_ctor(pc::FrameOf<tq_gamedocs::MultiAppDoc>& f, NN<tq_gamedocs::MultiAppDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<tq_gamedocs::AppRowsConfig> first = f.construct<tq_gamedocs::AppRowsConfig>(1);
  s.set_mAppConfig1(first);
  // App 1's configuration is also the current one, and it must be in place before maApp and the
  // stores, which are named with its help.
  s.set_mCurrentAppConfig(first);
  s.set_BUNDLE_MODE(true);
  maConfigureSet(f, false);
  NN<tq_gamedocs::StandInMain> app = maApp(f);
  NN<GameEngine> engine = f.deref(app.mGameEngine());

  // The strip and the block for each screen side, a margin of 6, and a
  // side outside 1 ... 4.
  s.set_MULTI_APP_BUTTON_MARGIN(6.0);
  for (int32_t position : {1, 2, 3, 4, 5}) {
    s.set_MULTI_APP_BUTTON_POSITION(position);
    // A new view for each position, because the settings take effect when the view is built. Child
    // 0 is the strip and child 1 the block as long as scrolling is off.
    NN<SelectionView> view = f.construct<SelectionView>(game::Main(app));
    pc::Value strip = maChild(f, pc::Value(view), 0), block = maChild(f, pc::Value(view), 1);
    imports::trace(f, "position"_s, position, maPlace(f, strip), maPlace(f, block), maStrip(f, strip));
  }
  // The default margin of -2: neighbours overlap, the higher app on top;
  // round corners, then circles of radius 60.
  s.set_MULTI_APP_BUTTON_POSITION(1);
  s.set_MULTI_APP_BUTTON_MARGIN(-2.0);
  s.set_MULTI_APP_BUTTON_ROUNDED_CORNERS(true);
  {
    NN<SelectionView> view = f.construct<SelectionView>(game::Main(app));
    imports::trace(f, "margin -2"_s, maStrip(f, maChild(f, pc::Value(view), 0)));
  }
  s.set_MULTI_APP_BUTTON_SHAPE(2);
  s.set_MULTI_APP_BUTTON_RADIUS(60.0);
  {
    NN<SelectionView> view = f.construct<SelectionView>(game::Main(app));
    imports::trace(f, "circles"_s, maStrip(f, maChild(f, pc::Value(view), 0)));
  }
  // Shape and corners are put back, while position 1 and the margin of -2 stay in force for all
  // the steps below.
  s.set_MULTI_APP_BUTTON_SHAPE(1);
  s.set_MULTI_APP_BUTTON_ROUNDED_CORNERS(false);

  // Stars under app 3's game button 1, then the switches 1 -> 3 -> 1.
  NN<api::glint_net::SharedObject> three = maStore(f, "appData3"_s);
  // Written and flushed before the first switch to app 3, so the stars are there when the screen
  // reads that app's store.
  three.setProperty(f.str("totalNumberOfStars1"_s), maTotals(f, 2));
  three.flush(0);
  NN<SelectionView> view = f.construct<SelectionView>(game::Main(app));
  // The app has to know the view before it switches or is tapped, and activate comes last, so the
  // first state is traced with the listeners in place.
  app.set_mSelectionView(view);
  view.switchToApp(engine.getSelectedApp());
  view.activate();
  pc::Value strip = maChild(f, pc::Value(view), 0), block = maChild(f, pc::Value(view), 1);
  auto state = [&](pc::StrLit what) {
    // Puts the shown app, the open store and the engine's stored choice in one line, so a switch
    // that changed just one of them stands out. The strip and block handles are kept from before,
    // which relies on a switch refilling the block instead of replacing it.
    imports::trace(f, what, s.MULTI_APP_CURRENT_APP(), s.SHARED_OBJECT_NAME(), engine.getSelectedApp(),
                   maFirstGameButton(f, block), maCount(f, block), maStrip(f, strip));
  };
  state("start"_s);
  maPress(f, maChild(f, strip, 1), "click"_s);
  state("to 3"_s);
  // Taps the button of the app already shown, so the two lines for app 3 can be compared.
  maPress(f, maChild(f, strip, 1), "click"_s);
  state("3 again"_s);
  maPress(f, maChild(f, strip, 0), "click"_s);
  state("to 1"_s);
  // Numbers the set has no app for, and an app shown without a
  // configuration: nothing changes.
  s.enableAdditionalApp(2, f.str("Two"_s), 30, -20, 0);
  // 0, 22 and -5 lie outside 1 to 21. 5 is in range but not enabled, and 2 was enabled just above
  // but has no configuration, so each reason for a refusal is tried.
  for (int32_t n : {0, 22, -5, 5, 2}) view.switchToApp(n);
  state("refused"_s);
  // A stored choice of no app, as a damaged store gives it: the next screen
  // starts on app 1 with no face active.
  s.set_APP2_ENABLED(false);
  for (int32_t stored : {0, 22, -5}) {
    // The engine takes the number without the screen's checks, which is how a bad stored choice
    // reaches the next view.
    engine.setSelectedApp(stored);
    NN<SelectionView> next = f.construct<SelectionView>(game::Main(app));
    next.switchToApp(engine.getSelectedApp());
    imports::trace(f, "stored"_s, stored, s.MULTI_APP_CURRENT_APP(), s.SHARED_OBJECT_NAME(),
                   maStrip(f, maChild(f, pc::Value(next), 0)));
  }
  // A valid choice is restored and the first view closed before the scrolling part, so neither the
  // last bad number nor the old listeners carry over.
  engine.setSelectedApp(1);
  view.deactivate(1);

  // Scrolling: the arrows' ticks move 8 units and stop at the limits.
  maConfigureSet(f, true);
  NN<SelectionView> scroller = f.construct<SelectionView>(game::Main(app));
  scroller.activate();
  pc::Value list = maChild(f, pc::Value(scroller), 0);
  imports::trace(f, "scrolling"_s, maPlace(f, list), f.get(list, "height"_n), maPlace(f, maChild(f, pc::Value(scroller), 1)),
                 maPlace(f, maChild(f, pc::Value(scroller), 2)), maStrip(f, list));
  pc::Value down = pc::Value(scroller.mScrollDownTimer()), up = pc::Value(scroller.mScrollUpTimer());
  // With steps of 8, one tick asks for 8 units and 101 ticks for 808, so the second line shows the
  // lower limit if the list stops earlier. In the same way 1001 ticks up ask for 8008 units.
  maTick(f, down, 1);
  imports::trace(f, "down 1"_s, f.get(list, "y"_n));
  maTick(f, down, 100);
  imports::trace(f, "down 101"_s, f.get(list, "y"_n));
  maTick(f, up, 1);
  imports::trace(f, "up 1"_s, f.get(list, "y"_n));
  maTick(f, up, 1000);
  imports::trace(f, "up 1001"_s, f.get(list, "y"_n));
  scroller.deactivate(1);

  // Twenty-one buttons with a margin of -2.
  for (int n = 2; n <= 21; ++n) s.enableAdditionalApp(n, f.str("n"_s), 30, -20, 0);
  NN<SelectionView> full = f.construct<SelectionView>(game::Main(app));
  full.activate();
  // One button for each app from 1 to 21, so the last has index 20. The 10000 ticks ask for 80000
  // units, and the traced y is where the list stopped.
  pc::Value longList = maChild(f, pc::Value(full), 0);
  imports::trace(f, "21 buttons"_s, maCount(f, longList), f.get(longList, "height"_n), maPlace(f, longList),
                 maBox(f, maChild(f, longList, 20)));
  maTick(f, pc::Value(full.mScrollUpTimer()), 10000);
  imports::trace(f, "21 up"_s, f.get(longList, "y"_n));
  full.deactivate(1);
  imports::trace(f, "done"_s);
}

void MultiAppMain_ctor(pc::FrameOf<tq_gamedocs::MultiAppMain>& f, NN<tq_gamedocs::MultiAppMain> self) {
  // Runs before the base constructor, so that game::Main finds the multi-app settings when it
  // builds its screens. The sound manager is set after it, so the base constructor cannot
  // overwrite it.
  maConfigureSet(f, true);
  f.superConstruct<game::Main>(self);
  self.set_mSoundManager(f.construct<tq_gamedocs::TrashTracingSoundManager>());
  // The listener is a plain function, so the object it works on travels in the activation record
  // that its closure holds. The last false of addEventListener asks for a strong reference;
  // nothing else here keeps the closure alive.
  auto act = f.newActivation<MultiAppMain_ctor_Act>();
  act.set_owner(self);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_MultiAppMain_ctor_framed, act), false, 0,
         false);
}

// Runs on each frame, builds a line from the screen's state and traces it just when it differs
// from the last one. An idle screen thus adds no output, while a moving strip adds a line per new
// y. On the first frame mLastState is null, so the line is traced.
void MultiAppMain_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event) {
  NN<tq_gamedocs::MultiAppMain> self = f.deref(f.closureScope<MultiAppMain_ctor_Act>().owner());
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<SelectionView> view = f.deref(self.mSelectionView());
  // The block is child 3 here and child 1 in MultiAppDoc_ctor's first views: with scrolling on,
  // two more children stand between the strip and the block.
  pc::Value strip = maChild(f, pc::Value(view), 0), block = maChild(f, pc::Value(view), 3);
  pc::Value line = maJoin(f, s.MULTI_APP_CURRENT_APP(), maStr(f, " "_s), s.SHARED_OBJECT_NAME(), maStr(f, " "_s),
                          f.deref(self.mGameEngine()).getSelectedApp(), maStr(f, " strip "_s), f.get(strip, "y"_n),
                          maStr(f, " "_s), maFirstGameButton(f, block));
  String* text = f.toString(line);
  if (self.mLastState() && f.strictEquals(pc::Value::of(text), pc::Value::of(self.mLastState()))) return;
  self.set_mLastState(text);
  imports::trace(f, "state"_s, text);
}

void MultiAppSeedDoc_ctor(pc::FrameOf<tq_gamedocs::MultiAppSeedDoc>& f, NN<tq_gamedocs::MultiAppSeedDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The app configuration names the stores.
  f.classOf<AppSettings>().set_mCurrentAppConfig(f.construct<game::AppConfig>());
  NN<api::glint_net::SharedObject> three = maStore(f, "appData3"_s);
  // The two records start with different totals, 2 and 3, so whoever shows the number also shows
  // which record it was read from. The flush saves both, as this document makes no screen of its
  // own.
  three.setProperty(f.str("totalNumberOfStars1"_s), maTotals(f, 2));
  // The test configurations' app 3 keeps its first button's Trainer record
  // under suffix 201.
  three.setProperty(f.str("totalNumberOfStars201"_s), maTotals(f, 3));
  three.flush(0);
  imports::trace(f, "seeded"_s);
}

// Fills the stores with values of the wrong kind and saves them. The chosen app 22 is past the
// last possible one, the progress is text, one total is a bare number, and another is a flat list,
// whose element 0 is the number 1 where maTotals would put a row.
void MultiAppHostileDoc_ctor(pc::FrameOf<tq_gamedocs::MultiAppHostileDoc>& f,
                             NN<tq_gamedocs::MultiAppHostileDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The app configuration names the stores.
  f.classOf<AppSettings>().set_mCurrentAppConfig(f.construct<game::AppConfig>());
  NN<api::glint_net::SharedObject> config = maStore(f, "appConfig"_s);
  config.setProperty(f.str("selectedApp"_s), pc::Value::of(22));
  config.flush(0);
  NN<api::glint_net::SharedObject> three = maStore(f, "appData3"_s);
  three.setProperty(f.str("gameProgress"_s), maStr(f, "not a table"_s));
  three.setProperty(f.str("totalNumberOfStars"_s), pc::Value::of(5));
  three.setProperty(f.str("totalNumberOfStars1"_s), f.newArray(1, 2));
  three.flush(0);
  imports::trace(f, "hostile"_s);
}

// --- the switch bench ----------------------------------------------------------

void SwitchBenchConfig_ctor(pc::FrameOf<tq_gamedocs::SwitchBenchConfig>& f, NN<tq_gamedocs::SwitchBenchConfig> self) {
  f.superConstruct<game::AppConfig>(self);
}

void SwitchBenchConfig_addBundleButtons(pc::FrameOf<tq_gamedocs::SwitchBenchConfig>& f,
                                        NN<tq_gamedocs::SwitchBenchConfig> self, SelectionView view) {
  NN<SelectionView> v = f.deref(view);
  v.setButtonVSpace(5);
  v.setButtonHeight(30);
  v.setMainButtonWidth(700);
  // The numbers run without overlap: k = 1 gives 1, 21, 41, 61 and k = 20 gives 20, 40, 60, 80.
  // Unlike AppRowsConfig_addBundleButtons this traces nothing, so repeated switches add no lines
  // from here.
  for (int32_t k = 1; k <= 20; ++k) v.addDialogButtonNextLine(f.str("Set"_s), k, k + 20, k + 40, k + 60, 0);
}

namespace {

constexpr int32_t kBenchSwitches = 2000;

// Apps 1, 3 and 7 with twenty buttons each, apps 3 and 7 holding 2 and 5
// stars under button 1, the screen made on app 1.
NN<SelectionView> maBenchSet(pc::Frame& f) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_BUNDLE_MODE(true);
  s.enableMultiAppBundle(f.str("Main"_s), 30, -20, 0, false);
  s.enableAdditionalApp(3, f.str("Three"_s), 30, -20, 0);
  s.enableAdditionalApp(7, f.str("Seven"_s), 30, -20, 0);
  NN<tq_gamedocs::SwitchBenchConfig> first = f.construct<tq_gamedocs::SwitchBenchConfig>();
  s.set_mAppConfig1(first);
  s.set_mCurrentAppConfig(first);
  s.set_mAppConfig3(f.construct<tq_gamedocs::SwitchBenchConfig>());
  s.set_mAppConfig7(f.construct<tq_gamedocs::SwitchBenchConfig>());
  // The stores are filled after the current configuration is set, which names them, and before the
  // screen exists, which reads them.
  for (auto [name, stars] : {std::pair{"appData3"_s, 2}, std::pair{"appData7"_s, 5}}) {
    NN<api::glint_net::SharedObject> store = maStore(f, name);
    store.setProperty(f.str("totalNumberOfStars1"_s), maTotals(f, stars));
    store.flush(0);
  }
  NN<tq_gamedocs::StandInMain> app = maApp(f);
  NN<SelectionView> view = f.construct<SelectionView>(game::Main(app));
  app.set_mSelectionView(view);
  // Starts on app 1, so the bench's first switch, to app 3, is a real change.
  view.switchToApp(1);
  return view;
}

}  // namespace

void MultiAppSwitchBenchDoc_ctor(pc::FrameOf<tq_gamedocs::MultiAppSwitchBenchDoc>& f,
                                 NN<tq_gamedocs::MultiAppSwitchBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SelectionView> view = maBenchSet(f);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  int64_t checksum = 0;
  for (int32_t i = 0; i < kBenchSwitches; ++i) {
    // Even rounds go to app 3 and odd ones to app 7, so each round changes the app. Over 2000
    // rounds the stars add up to 1000 * 2 + 1000 * 5 = 7000; a switch that left the wrong store
    // open would change that sum.
    view.switchToApp(i % 2 ? 7 : 3);
    // The store just opened is live: getLocal hands out the same object.
    NN<api::glint_net::SharedObject> store =
        f.deref(f.classOf<api::glint_net::SharedObject>().getLocal(
            f.concat(s.SHARED_OBJECT_NAME(), s.UNIQUE_SHARED_OBJECT_SUFFIX()), nullptr, false));
    checksum += f.toInt32(f.getIndex(f.getIndex(f.get(store.data(), "totalNumberOfStars1"_n), 0), 0));
  }
  imports::trace(f, "bench"_s, kBenchSwitches, double(checksum));
}

void MultiAppSwitchBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::MultiAppSwitchBenchSetupDoc>& f,
                                      NN<tq_gamedocs::MultiAppSwitchBenchSetupDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The same preparation without the switches, so the difference in time between the two documents
  // belongs to the switches.
  maBenchSet(f);
  imports::trace(f, "bench"_s, 0, 0);
}

// --- the scroll bench ----------------------------------------------------------

namespace {

// 2000 ticks in sweeps of 250 make eight sweeps, and each asks for 250 * 8 = 2000 units of travel.
constexpr int32_t kScrollTicks = 2000, kScrollSweep = 250;

// Apps 1 to 21 titled by their numbers, scrolling, the screen activated on
// app 1.
NN<SelectionView> maScrollSet(pc::Frame& f) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_BUNDLE_MODE(true);
  s.enableMultiAppBundle(f.str("1"_s), 30, -20, 0, true);
  // Apps 2 to 21 get a button but no configuration. That is enough here because the bench scrolls
  // and does not switch.
  for (int32_t n = 2; n <= 21; ++n) s.enableAdditionalApp(n, f.toString(pc::Value::of(n)), 30, -20, 0);
  NN<tq_gamedocs::SwitchBenchConfig> first = f.construct<tq_gamedocs::SwitchBenchConfig>();
  s.set_mAppConfig1(first);
  s.set_mCurrentAppConfig(first);
  NN<tq_gamedocs::StandInMain> app = maApp(f);
  NN<SelectionView> view = f.construct<SelectionView>(game::Main(app));
  app.set_mSelectionView(view);
  view.activate();
  return view;
}

}  // namespace

void MultiAppScrollBenchDoc_ctor(pc::FrameOf<tq_gamedocs::MultiAppScrollBenchDoc>& f,
                                 NN<tq_gamedocs::MultiAppScrollBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SelectionView> view = maScrollSet(f);
  pc::Value strip = maChild(f, pc::Value(view), 0);
  pc::Value picture = f.construct(f.getDefinition("glint.display::BitmapData"_n), 208, 800, false, 0xFFFFFFu);
  pc::Value place = f.construct(f.getDefinition("glint.geom::Matrix"_n));
  pc::Value down = pc::Value(view.mScrollDownTimer()), up = pc::Value(view.mScrollUpTimer());
  double checksum = 0;
  for (int32_t i = 0; i < kScrollTicks; ++i) {
    // Rounds 0 to 249 go up, 250 to 499 down, and so on in turn. The integer division gives the
    // number of the sweep, and its parity the direction.
    maTick(f, (i / kScrollSweep) % 2 ? down : up, 1);
    const double y = f.toNumber(f.get(strip, "y"_n));
    checksum += y;
    // The picture is cleared each time, since drawing goes on top of what is there. The strip is
    // drawn from its own origin, so its y has to be passed in the matrix; without that each
    // picture would show the same part.
    f.call(picture, "fillRect"_n, f.get(picture, "rect"_n), 0xFFFFFFu);
    f.set(place, "ty"_n, y);
    f.call(picture, "draw"_n, strip, place);
  }
  imports::trace(f, "bench"_s, kScrollTicks, checksum);
}

void MultiAppScrollBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::MultiAppScrollBenchSetupDoc>& f,
                                      NN<tq_gamedocs::MultiAppScrollBenchSetupDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SelectionView> view = maScrollSet(f);
  pc::Value strip = maChild(f, pc::Value(view), 0);
  // Made but not drawn on, so its cost is counted in the preparation just as in the bench.
  f.construct(f.getDefinition("glint.display::BitmapData"_n), 208, 800, false, 0xFFFFFFu);
  imports::trace(f, "bench"_s, 0, 0, f.get(strip, "y"_n), f.get(strip, "height"_n));
}

}  // namespace gamedocs::impl
