// The selection screen and its game mode dialog, traced as the tests read
// them: where each button stands and what its faces show, what a click
// opens, sounds and hands over.
#include "bodies/SelectionDoc.bodies.h"

#include <vector>

#include "api/glint/display/SimpleButton.h"
#include "game/AppConfig.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/IAppConfig.h"
#include "game/Main.h"
#include "game/views/GameTypeSelectionDialog.h"
#include "game/views/MainView.h"
#include "game/views/SelectionView.h"
#include "gamedocs/tq/gamedocs/BareAppConfig.h"
#include "gamedocs/tq/gamedocs/ButtonTextsCaptureDoc.h"
#include "gamedocs/tq/gamedocs/ClickTracingSoundManager.h"
#include "gamedocs/tq/gamedocs/DescribedAppConfig.h"
#include "gamedocs/tq/gamedocs/DragAndDropTracingAppConfig.h"
#include "api/glint/net/SharedObject.h"
#include "gamedocs/tq/gamedocs/HostileStoreDoc.h"
#include "gamedocs/tq/gamedocs/LaunchTracingGameView.h"
#include "gamedocs/tq/gamedocs/ModeDialogDoc.h"
#include "gamedocs/tq/gamedocs/RoadDoc.h"
#include "gamedocs/tq/gamedocs/StarSeedDoc.h"
#include "gamedocs/tq/gamedocs/SelectionLayoutDoc.h"
#include "gamedocs/tq/gamedocs/SelectionScreenDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/TracingAppConfig.h"

namespace gamedocs::impl {

using game::AppSettings;
using game::GameEngine;
using game::views::SelectionView;

namespace {

// Wraps a literal as a value, so that it can stand in one parts list beside numbers and texts read
// from display objects.
pc::Value sdStr(pc::Frame& f, pc::StrLit s) { return pc::Value::of(f.str(s)); }

// The parts written one after the other.
template <class... P>
pc::Value sdJoin(pc::Frame& f, P... parts) {
  // The join with an empty separator turns each part into text: 10, "," and 20 become "10,20".
  return f.call(f.newArray(parts...), "join"_n, ""_s);
}

// Children are reached by index alone, so the traces depend on the order in which the screens add
// them. A child inserted earlier shifts what the helpers below read.
pc::Value sdChild(pc::Frame& f, pc::Value parent, int32_t i) { return f.call(parent, "getChildAt"_n, i); }

int32_t sdCount(pc::Frame& f, pc::Value parent) { return f.toInt32(f.get(parent, "numChildren"_n)); }

// Gives "x,y" in the coordinates of the object's own parent, not of the stage.
pc::Value sdPlace(pc::Frame& f, pc::Value o) {
  return sdJoin(f, f.get(o, "x"_n), sdStr(f, ","_s), f.get(o, "y"_n));
}

// Gives "x,y WxH": an object at 10,20 that is 300 wide and 80 high reads "10,20 300x80".
pc::Value sdBox(pc::Frame& f, pc::Value o) {
  return sdJoin(f, sdPlace(f, o), sdStr(f, " "_s), f.get(o, "width"_n), sdStr(f, "x"_s), f.get(o, "height"_n));
}

// Gives 'text'@x,y/size, with /font after it when asked. Size and font come from the field's
// defaultTextFormat, not from the format of single characters.
pc::Value sdText(pc::Frame& f, pc::Value t, bool font) {
  pc::Value format = f.get(t, "defaultTextFormat"_n);
  pc::Value text = sdJoin(f, sdStr(f, "'"_s), f.get(t, "text"_n), sdStr(f, "'@"_s), sdPlace(f, t),
                              sdStr(f, "/"_s), f.get(format, "size"_n));
  return font ? sdJoin(f, text, sdStr(f, "/"_s), f.get(format, "font"_n)) : text;
}

// A face of a game button: its title, star, count and sling.
pc::Value sdFace(pc::Frame& f, pc::Value face) {
  // Relies on the face's child order: 0 title, 1 star, 2 count. The parts are gathered in an array
  // because the fourth one, the sling, is not on every face.
  pc::Value parts = f.newArray();
  f.call(parts, "push"_n, sdText(f, sdChild(f, face, 0), true));
  f.call(parts, "push"_n, sdJoin(f, sdStr(f, "star@"_s), sdPlace(f, sdChild(f, face, 1))));
  f.call(parts, "push"_n, sdText(f, sdChild(f, face, 2), true));
  // A face without a sling has three children, so index 3 may be asked for only after this check.
  if (sdCount(f, face) > 3) {
    pc::Value sling = sdChild(f, face, 3);
    f.call(parts, "push"_n, sdJoin(f, sdStr(f, "sling "_s), f.get(sling, "width"_n), sdStr(f, "x"_s),
                                       f.get(sling, "height"_n), sdStr(f, "@"_s), sdPlace(f, sling)));
  }
  return f.call(parts, "join"_n, " "_s);
}

// The block that holds the game buttons is the view's first child; the overlay and the dialog are
// found from the other end of the list.
pc::Value sdBlock(pc::Frame& f, NN<SelectionView> view) { return sdChild(f, pc::Value(view), 0); }

// Every button of the block, in the order added.
pc::Value sdButtons(pc::Frame& f, NN<SelectionView> view) {
  // Prints one box per button, split by " | ". A double button adds two children and so fills two
  // places in the line.
  pc::Value block = sdBlock(f, view);
  pc::Value parts = f.newArray();
  for (int32_t i = 0; i < sdCount(f, block); ++i) f.call(parts, "push"_n, sdBox(f, sdChild(f, block, i)));
  return f.call(parts, "join"_n, " | "_s);
}

// Rows of the suffix table are numbered like the game buttons, from 1: row 3 belongs to button 3,
// which is child 2 of the block.
pc::Value sdRow(pc::Frame& f, NN<SelectionView> view, uint32_t n) {
  return f.call(f.getIndex(pc::Value(view.mButtonStorageSuffixes()), n), "join"_n, ","_s);
}

// Sends the click straight to the target, without a mouse position or hit test. Hidden and
// disabled buttons can be pressed this way too, which the tests use to show that such clicks have
// no effect.
void sdPress(pc::Frame& f, pc::Value target) {
  f.call(target, "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::MouseEvent"_n), "click"_s));
}

// The code sent as the back key. The mode dialog test also sends 65, to compare how another key is
// treated.
constexpr uint32_t kSdBackKey = 16777238;

// Sends a key press to the application object, not to a screen, so whichever screens listen there
// hear it. The result tells whether a listener consumed the key by preventing its default.
bool sdKey(pc::Frame& f, uint32_t code) {
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  // The two true values make the event bubble and make it cancelable. Without the second,
  // preventDefault would have no effect and the function would return false for every key.
  pc::Value event = f.construct(f.getDefinition("glint.events::KeyboardEvent"_n), "keyDown"_s, true, true, 0u, code);
  f.call(application, "dispatchEvent"_n, event);
  return f.toBoolean(f.call(event, "isDefaultPrevented"_n));
}

// A stand-in document object with a click-tracing sound manager.
NN<tq_gamedocs::StandInMain> sdApp(pc::Frame& f) {
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  // Set before any screen is built on this object, so that the sounds of clicks show up in the
  // trace between the other lines.
  app.set_mSoundManager(f.construct<tq_gamedocs::ClickTracingSoundManager>());
  return app;
}

// Builds the screen on the given app and then registers it there, so that code going through the
// app reaches this same screen. The screen is not activated here; a test that needs live counts
// and clicks calls activate itself.
NN<SelectionView> sdScreen(pc::Frame& f, NN<tq_gamedocs::StandInMain> app) {
  NN<SelectionView> view = f.construct<SelectionView>(game::Main(app));
  app.set_mSelectionView(view);
  return view;
}

}  // namespace

// The argument serves twice: pasted into the handler's name and passed on as the traced number.
// TQ_SD_CONFIG(2) defines the handler for onBundleBtn2Click, which traces "config button" and 2.
#define TQ_SD_CONFIG(n)                                                                                      \
  void TracingAppConfig_onBundleBtn##n##Click(pc::FrameOf<tq_gamedocs::TracingAppConfig>& f,                \
                                              NN<tq_gamedocs::TracingAppConfig> self) {                     \
    imports::trace(f, "config button"_s, n);                                                                 \
  }
TQ_SD_CONFIG(1)
TQ_SD_CONFIG(2)
TQ_SD_CONFIG(3)
#undef TQ_SD_CONFIG

bool DragAndDropTracingAppConfig_hasDragAndDropModes(pc::FrameOf<tq_gamedocs::DragAndDropTracingAppConfig>& f,
                                                     NN<tq_gamedocs::DragAndDropTracingAppConfig> self) {
  // A fixed answer that looks at no rows. The mode dialog test swaps this configuration with the
  // plain one to change just this answer.
  return true;
}

// Runs one layout case after another, each in its own braces with its own app and screen, so
// positions and button counts start again. The settings class is shared by all cases, so whatever
// a case sets there must be put back before the next one.
void SelectionLayoutDoc_ctor(pc::FrameOf<tq_gamedocs::SelectionLayoutDoc>& f,
                             NN<tq_gamedocs::SelectionLayoutDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Settings are held by the class, not by an instance. The configuration has to be set before a
  // screen is constructed, because the screen already has its buttons when the constructor
  // returns.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();

  // The shipped layout, centred on the frame.
  s.set_mCurrentAppConfig(f.construct<tq_gamedocs::TracingAppConfig>());
  {
    NN<SelectionView> view = sdScreen(f, sdApp(f));
    pc::Value block = sdBlock(f, view);
    imports::trace(f, "shipped block"_s, sdBox(f, block));
    imports::trace(f, "shipped"_s, sdButtons(f, view));
    pc::Value first = sdChild(f, block, 0);
    // The up and down states are separate display objects with their own texts, so each is traced;
    // a change made to one does not show on the other.
    imports::trace(f, "shipped up"_s, sdFace(f, f.get(first, "upState"_n)));
    imports::trace(f, "shipped down"_s, sdFace(f, f.get(first, "downState"_n)));
    // Row 0 belongs to no button, as buttons count from 1. It is traced with the rows of buttons
    // 1, 2, 10 and 11 and the table's length, to pin down both ends of the table.
    imports::trace(f, "shipped rows"_s, sdRow(f, view, 0), sdRow(f, view, 1), sdRow(f, view, 2), sdRow(f, view, 10),
                   sdRow(f, view, 11), f.get(pc::Value(view.mButtonStorageSuffixes()), "length"_n));
  }

  s.set_mCurrentAppConfig(f.construct<tq_gamedocs::BareAppConfig>());
  // Each call makes a new app and a new screen from the configuration set just above, one that
  // adds no buttons of its own. In the cases below, child 0 of the block is therefore the first
  // button the case adds.
  auto fresh = [&] { return sdScreen(f, sdApp(f)); };
  {
    NN<SelectionView> view = fresh();
    // The edge case of a button placed to the right when the block is still empty and there is
    // nothing to stand beside.
    view.addButtonRight(f.str("R"_s), false, false, 7, 0);
    imports::trace(f, "right first"_s, sdButtons(f, view));
  }
  {
    NN<SelectionView> view = fresh();
    // A height holds for the buttons added after it. The first row gets one button of 100 and one
    // of 50, so the place of "next" tells whether a new line clears the taller button or just the
    // last one added.
    view.setButtonHeight(100);
    view.addButtonNextLine(f.str("tall"_s), false, 0);
    view.setButtonHeight(50);
    view.addButtonRight(f.str("short"_s), false, false, 0, 0);
    view.addButtonNextLine(f.str("next"_s), false, 0);
    imports::trace(f, "tall short"_s, sdButtons(f, view));
  }
  {
    NN<SelectionView> view = fresh();
    view.setButtonHeight(65);
    view.setButtonVSpace(5);
    // Each call adds a main and a side button. The first pair is children 0 and 1, the second 2
    // and 3, so child 3 below is the side button of "again".
    view.addDoubleButtonNextLine(f.str("double"_s), 12);
    view.addDoubleButtonNextLine(f.str("again"_s), 0);
    imports::trace(f, "double"_s, sdButtons(f, view));
    pc::Value block = sdBlock(f, view);
    imports::trace(f, "double main"_s, sdFace(f, f.get(sdChild(f, block, 0), "upState"_n)));
    imports::trace(f, "double side"_s, sdFace(f, f.get(sdChild(f, block, 1), "upState"_n)));
    imports::trace(f, "double side down"_s, sdFace(f, f.get(sdChild(f, block, 3), "downState"_n)));
  }
  {
    NN<SelectionView> view = fresh();
    view.setButtonHeight(220);
    // The one addButtonNextLine call here that passes true. sdFace prints a sling part only if the
    // face has a fourth child, so the trace shows whether the sling is there at this height.
    view.addButtonNextLine(f.str("big"_s), true, 0);
    imports::trace(f, "sling kept"_s, sdFace(f, f.get(sdChild(f, sdBlock(f, view), 0), "upState"_n)));
  }
  {
    NN<SelectionView> view = fresh();
    // The four numbers after the title are storage suffixes for the button's row: "a" fills row 1
    // and "b" row 2. The third button is added without suffixes, and its row 3 is traced beside
    // them.
    view.addDialogButtonNextLine(f.str("a"_s), 1, 2, 21, 22, 0);
    view.addDialogButtonRight(f.str("b"_s), 3, 4, 23, 24, 0);
    // Takes its place and size from the arguments instead of following the row before it. "below"
    // comes next, to show where the line layout goes on after such a button.
    view.addButton(f.str("e"_s), 300, 80, 50, 600, 30, 20, false, 5);
    view.addButtonNextLine(f.str("below"_s), false, 0);
    imports::trace(f, "dialog right"_s, sdButtons(f, view));
    imports::trace(f, "dialog rows"_s, sdRow(f, view, 1), sdRow(f, view, 2), sdRow(f, view, 3));
    imports::trace(f, "explicit"_s, sdFace(f, f.get(sdChild(f, sdBlock(f, view), 2), "upState"_n)));
  }
  {
    // The twenty-first button is refused, and a refused dialog button
    // writes no row.
    NN<SelectionView> view = fresh();
    // Nineteen plain buttons and "twenty" fill the block. The three calls after that try each
    // remaining way of adding: a dialog button, a double button and an explicitly placed one.
    view.setButtonHeight(10);
    for (int i = 0; i < 19; ++i) view.addButtonNextLine(f.str("n"_s), false, 0);
    view.addDialogButtonNextLine(f.str("twenty"_s), 5, 6, 7, 8, 0);
    view.addDialogButtonNextLine(f.str("twenty-one"_s), 9, 9, 9, 9, 0);
    view.addDoubleButtonNextLine(f.str("twenty-two"_s), 0);
    view.addButton(f.str("twenty-three"_s), 10, 10, 0, 0, 10, 10, false, 0);
    // Row 20 should still hold the suffixes of "twenty", 5 to 8. A refused button that wrote its
    // row would show as nines there or as a longer table.
    imports::trace(f, "full"_s, sdCount(f, sdBlock(f, view)), sdRow(f, view, 20),
                   f.get(pc::Value(view.mButtonStorageSuffixes()), "length"_n));
  }
  {
    s.set_FORCE_RUSSIAN_TRANSLATION(true);
    NN<SelectionView> view = fresh();
    // The flag is on for this button and off for the next one on the same screen, so the two faces
    // show that the font is chosen as each button is made, not once per screen.
    view.addButtonNextLine(f.str("ru"_s), false, 0);
    s.set_FORCE_RUSSIAN_TRANSLATION(false);
    view.addButtonNextLine(f.str("en"_s), false, 0);
    pc::Value block = sdBlock(f, view);
    imports::trace(f, "forced russian"_s, sdFace(f, f.get(sdChild(f, block, 0), "upState"_n)));
    imports::trace(f, "latin"_s, sdFace(f, f.get(sdChild(f, block, 1), "upState"_n)));
  }
  // Reached only if nothing above raised an error, so this line marks a complete run.
  imports::trace(f, "done"_s);
}

// Follows one screen through its life: built, activated, counting stars, opening and closing its
// dialog, and handing over under the force flags. The steps build on each other, since stars
// earned early stay stored and settings stay set, so changing their order changes the later
// traces.
void SelectionScreenDoc_ctor(pc::FrameOf<tq_gamedocs::SelectionScreenDoc>& f,
                             NN<tq_gamedocs::SelectionScreenDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_mCurrentAppConfig(f.construct<tq_gamedocs::TracingAppConfig>());
  s.set_BUNDLE_MODE(true);
  NN<tq_gamedocs::StandInMain> app = sdApp(f);
  NN<SelectionView> view = sdScreen(f, app);
  NN<GameEngine> engine = f.deref(app.mGameEngine());
  pc::Value v = pc::Value(view);
  pc::Value block = sdBlock(f, view);
  // Both are found from the end of the child list, as the last two children. With five children
  // the overlay is child 3 and the dialog child 4; anything added on top of the dialog would break
  // this.
  pc::Value overlay = sdChild(f, v, sdCount(f, v) - 2), dialog = sdChild(f, v, sdCount(f, v) - 1);
  // Game buttons are numbered from 1 and children from 0, so button(7) is child 6.
  auto button = [&](int n) { return sdChild(f, block, n - 1); };
  // The count is child 2 of a face. Each state has its own text field, so a refresh has to write
  // both, and the tests read the up and the down one.
  auto count = [&](int n, bool down) {
    return f.get(sdChild(f, f.get(button(n), down ? "downState"_n : "upState"_n), 2), "text"_n);
  };
  auto state = [&](pc::StrLit what) {
    imports::trace(f, what, view.visible(), f.get(overlay, "visible"_n), f.get(dialog, "visible"_n),
                   f.get(button(1), "enabled"_n), f.get(button(10), "enabled"_n), app.mCurrentView());
  };

  // getPixel32 returns the alpha together with the colour, so one pixel shows both the overlay's
  // tint and how far it covers the screen.
  imports::trace(f, "children"_s, sdCount(f, v), sdBox(f, overlay),
                 f.call(f.get(overlay, "bitmapData"_n), "getPixel32"_n, 0, 0));
  // A click before the first activation; the state traced next shows whether the new screen
  // already reacts.
  sdPress(f, button(7));
  state("made"_s);
  imports::trace(f, "made counts"_s, count(1, false), count(10, true));

  view.activate();
  state("active"_s);
  imports::trace(f, "no stars"_s, count(1, false), count(1, true), count(10, false));
  // The count keeps its right edge 8 units left of the star.
  pc::Value upCount = sdChild(f, f.get(button(1), "upState"_n), 2);
  // The right edge is the x of this box plus its width. A wider number has to move x to the left
  // for that sum to stay the same.
  imports::trace(f, "count placed"_s, sdBox(f, upCount));

  // Stars under four of game button 1's seven suffixes and one of button
  // 2's; every suffix's total is read afresh on activation.
  for (int32_t suffix : {1, 21, 122, 222, 3}) {
    // The suffix names the store and has to be set before inializeForBundle, so that the levels
    // completed next count for that suffix.
    s.set_GAME_STORAGE_SUFFIX(suffix);
    engine.inializeForBundle();
    engine.levelCompleted(0);
    // Suffix 222 gets a second level, so its total differs from the others and a mix-up of
    // suffixes would show.
    if (suffix == 222) engine.levelCompleted(1);
  }
  // Asks the engine directly, without the screen. These totals are already new while the count
  // traced next is still the old one, because only activate refreshes the texts.
  imports::trace(f, "totals"_s, engine.getTotalNumberOfStarsBundle(1), engine.getTotalNumberOfStarsBundle(21),
                 engine.getTotalNumberOfStarsBundle(122), engine.getTotalNumberOfStarsBundle(222),
                 engine.getTotalNumberOfStarsBundle(3));
  imports::trace(f, "before activation"_s, count(1, false));
  view.activate();
  imports::trace(f, "stars"_s, count(1, false), count(1, true), count(2, false), count(3, false));
  // Resets one suffix alone, the one with two levels. The other suffixes of button 1 keep their
  // stars, so its count should drop by that part and not to zero.
  s.set_GAME_STORAGE_SUFFIX(222);
  engine.inializeForBundle();
  engine.resetGameProgress();
  view.activate();
  imports::trace(f, "after a reset"_s, count(1, false), count(1, true));

  // 100 clicks on one game button open the dialog once.
  for (int i = 0; i < 100; ++i) sdPress(f, button(7));
  // Clicks on a button go on arriving while the dialog is open. A second opening would show as
  // extra click lines in the trace, and this line shows overlay, dialog and button states after
  // all of them.
  state("dialog"_s);
  view.closeGameTypeSelectionDialog();
  state("closed"_s);

  // The force flags: Vivavor wins; game button 3 hands over with row 3's
  // column 2 without the dialog.
  s.set_FORCE_VIVAVOR_MATH_GAME_ONLY(true);
  // Both flags are on at once, to show which of them is asked first.
  s.set_FORCE_MATH_SHOT_GAME_ONLY(true);
  // A marker value: the trace after the hand-over tells whether choosing a game has written the
  // scale anew.
  s.set_REDUCED_RENDERING_SCALE(0.5);
  for (int i = 0; i < 100; ++i) sdPress(f, button(3));
  state("forced"_s);
  imports::trace(f, "forced to"_s, s.GAME_STORAGE_SUFFIX(), s.USE_MATH_VIVAVOR(), s.USE_MATH_SHOT(),
                 s.REDUCED_RENDERING_SCALE(), f.deref(app.mMainView()).visible());
  // The first app leaves its main view and the flags are cleared before a second app is made,
  // because the settings are shared between the two.
  f.deref(app.mMainView()).deactivate();
  s.set_FORCE_VIVAVOR_MATH_GAME_ONLY(false);
  s.set_FORCE_MATH_SHOT_GAME_ONLY(false);

  // A button whose storage row the layout never filled opens nothing, with
  // a force flag or without.
  s.set_mCurrentAppConfig(f.construct<tq_gamedocs::BareAppConfig>());
  NN<tq_gamedocs::StandInMain> other = sdApp(f);
  NN<SelectionView> plain = sdScreen(f, other);
  // addButtonNextLine takes no suffixes, so this button gets no storage row.
  plain.addButtonNextLine(f.str("plain"_s), false, 0);
  plain.activate();
  // Another marker: if the suffix is still 7 after both clicks, neither of them handed a game
  // over.
  s.set_GAME_STORAGE_SUFFIX(7);
  s.set_FORCE_MATH_TRICK_SHOT_GAME_ONLY(true);
  sdPress(f, sdChild(f, sdBlock(f, plain), 0));
  s.set_FORCE_MATH_TRICK_SHOT_GAME_ONLY(false);
  sdPress(f, sdChild(f, sdBlock(f, plain), 0));
  pc::Value pv = pc::Value(plain);
  // The last child is this screen's dialog, so the line covers both ways out: the dialog stays
  // hidden and the screen is not left.
  imports::trace(f, "no row"_s, plain.visible(), s.GAME_STORAGE_SUFFIX(), f.get(sdChild(f, pv, sdCount(f, pv) - 1),
                 "visible"_n), other.mCurrentView());
  imports::trace(f, "done"_s);
}

namespace {

// The mode buttons of a dialog, in the mode order: those shown with their
// place.
pc::Value sdModes(pc::Frame& f, pc::Value dialog) {
  // The names follow the dialog's child order. Child 0 is the panel, child 1 the close button, and
  // the modes start at 2, so "vivavor", at index 3, is child 5.
  const pc::StrLit names[] = {"dnd"_s, "trainer"_s, "voraziza"_s, "vivavor"_s,
                                     "trickshot"_s, "virazid"_s, "mathattack"_s};
  pc::Value parts = f.newArray();
  for (int m = 0; m < 7; ++m) {
    pc::Value b = sdChild(f, dialog, 2 + m);
    // Hidden modes are left out, so the places printed show how the remaining buttons close up.
    if (!f.toBoolean(f.get(b, "visible"_n))) continue;
    f.call(parts, "push"_n, sdJoin(f, sdStr(f, names[m]), sdStr(f, "@"_s), sdPlace(f, b)));
  }
  return f.call(parts, "join"_n, " "_s);
}

// Gives fourteen numbers, up and down state for each mode in turn. Unlike sdModes it includes
// hidden buttons. On a mode button the star count is child 1 of the face, not child 2 as on a game
// button.
pc::Value sdStars(pc::Frame& f, pc::Value dialog) {
  pc::Value parts = f.newArray();
  for (int m = 0; m < 7; ++m) {
    pc::Value b = sdChild(f, dialog, 2 + m);
    for (pc::NameLit face : {"upState"_n, "downState"_n})
      f.call(parts, "push"_n, f.get(sdChild(f, f.get(b, face), 1), "text"_n));
  }
  return f.call(parts, "join"_n, ","_s);
}

}  // namespace

// Tests the dialog on its own first, over grids of offered modes, then as a player meets it
// through the selection screen. The second half uses a screen built before the grids ran, so its
// dialog has to follow the settings as they stand when it opens, not as they stood when it was
// built.
void ModeDialogDoc_ctor(pc::FrameOf<tq_gamedocs::ModeDialogDoc>& f, NN<tq_gamedocs::ModeDialogDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  game::IAppConfig plainConfig = f.construct<tq_gamedocs::TracingAppConfig>();
  game::IAppConfig dndConfig = f.construct<tq_gamedocs::DragAndDropTracingAppConfig>();
  s.set_mCurrentAppConfig(plainConfig);
  s.set_BUNDLE_MODE(true);
  NN<tq_gamedocs::StandInMain> app = sdApp(f);
  NN<SelectionView> view = sdScreen(f, app);
  game::Main main = app;

  // The grids: the offer flags in the mode order, Drag and Drop offered
  // only with its screen and with an app configuration that has its modes.
  struct Grid {
    pc::StrLit label;
    // In the order that setOffers assigns and sdModes reads: index 0 is Drag and Drop, index 6
    // Math Attack.
    bool offered[7];
    bool dragAndDropScreen;
    bool dragAndDropModes;
  };
  // Drag and Drop needs its offer, its screen and the configuration's modes together; only "seven"
  // has all three. Later steps use grids[0] and grids[8] by index, so new entries must not move
  // those two.
  const Grid grids[] = {
      {"shipped"_s, {false, true, true, true, true, true, true}, false, false},
      {"no dnd screen"_s, {true, true, true, true, true, true, true}, false, true},
      {"no dnd modes"_s, {true, true, true, true, true, true, true}, true, false},
      {"one"_s, {false, false, false, true, false, false, false}, false, false},
      {"two"_s, {false, true, false, false, false, false, true}, false, false},
      {"three"_s, {false, true, true, true, false, false, false}, false, false},
      {"four"_s, {false, true, true, true, true, false, false}, false, false},
      {"five"_s, {false, true, true, true, true, true, false}, false, false},
      {"seven"_s, {true, true, true, true, true, true, true}, true, true},
  };
  auto setOffers = [&](const bool* o, bool screen) {
    // The settings carry other names than the trace does: index 2, traced as "voraziza", is the
    // MATH_SHOT flag, and index 5, "virazid", is DUV_SHOT.
    s.set_WITH_SELECTION_BUTTON_FOR_DRAG_N_DROP(o[0]);
    s.set_WITH_SELECTION_BUTTON_FOR_TRAINER(o[1]);
    s.set_WITH_SELECTION_BUTTON_FOR_MATH_SHOT(o[2]);
    s.set_WITH_SELECTION_BUTTON_FOR_VIVAVOR(o[3]);
    s.set_WITH_SELECTION_BUTTON_FOR_TRICK_SHOT(o[4]);
    s.set_WITH_SELECTION_BUTTON_FOR_DUV_SHOT(o[5]);
    s.set_WITH_SELECTION_BUTTON_FOR_MATH_ATTACK(o[6]);
    s.set_ENABLE_DRAG_N_DROP_MODE(screen);
  };
  for (const Grid& g : grids) {
    // Offers and configuration are set before the dialog is constructed, and each grid gets a
    // dialog of its own, so no layout carries over.
    setOffers(g.offered, g.dragAndDropScreen);
    s.set_mCurrentAppConfig(g.dragAndDropModes ? dndConfig : plainConfig);
    NN<game::views::GameTypeSelectionDialog> d = f.construct<game::views::GameTypeSelectionDialog>(main, view);
    pc::Value dv = pc::Value(d);
    // Only for the first grid, and before a button number is set: the star texts of a dialog that
    // was never filled.
    if (&g == &grids[0]) imports::trace(f, "fresh stars"_s, sdStars(f, dv));
    d.setButtonNumber(1);
    // Called twice on purpose: a layout that added to its earlier offsets would trace other places
    // than a single call gives.
    d.showButtons();
    d.showButtons();
    imports::trace(f, g.label, sdBox(f, dv), sdBox(f, sdChild(f, dv, 1)), sdModes(f, dv));
  }
  // An app switch under a built dialog: the next opening follows the new
  // app's answer, panel and place included, and back.
  {
    // The offers are still those of "seven", with the screen enabled, so from here the
    // configuration alone decides about Drag and Drop.
    s.set_mCurrentAppConfig(plainConfig);
    NN<game::views::GameTypeSelectionDialog> d = f.construct<game::views::GameTypeSelectionDialog>(main, view);
    pc::Value dv = pc::Value(d);
    d.showButtons();
    imports::trace(f, "switch plain"_s, d.y(), sdBox(f, sdChild(f, dv, 0)), sdModes(f, dv));
    s.set_mCurrentAppConfig(dndConfig);
    d.showButtons();
    imports::trace(f, "switch to dnd"_s, d.y(), sdBox(f, sdChild(f, dv, 0)), sdModes(f, dv));
    s.set_mCurrentAppConfig(plainConfig);
    d.showButtons();
    imports::trace(f, "switch back"_s, d.y(), sdBox(f, sdChild(f, dv, 0)), sdModes(f, dv));
  }
  // A described configuration's answer by the modes of its rows: none, the
  // modes either side of the drag-and-drop ones, one of them among others,
  // the last of them.
  {
    // 214 and 221 lie just outside the range and 215 and 220 are its two ends, so the sets pin
    // both limits. The second and third show that no mode, or a single one among others, settles
    // the answer.
    const std::vector<std::vector<int32_t>> modeSets = {{}, {214, 221}, {108, 215, 117}, {220}};
    pc::Value answers = f.newArray();
    for (const std::vector<int32_t>& modes : modeSets) {
      pc::Value rows = f.newArray();
      for (int32_t mode : modes) f.call(rows, "push"_n, f.newArray("row"_s, 30, mode, false, false, false, false));
      f.call(answers, "push"_n,
             f.construct<tq_gamedocs::DescribedAppConfig>(f.coerce<builtin::Array>(rows), 1).hasDragAndDropModes());
    }
    imports::trace(f, "described"_s, f.call(answers, "join"_n, ","_s));
  }
  s.set_mCurrentAppConfig(plainConfig);
  const Grid& shipped = grids[0];
  setOffers(shipped.offered, false);

  // Through the selection screen: the stars of button 2 by mode, then of
  // button 1; Trainer, Vivavor and Varer Arad of button 1 earned.
  NN<GameEngine> engine = f.deref(app.mGameEngine());
  // Each suffix gets one completed level, so a count above zero marks a mode whose suffix is in
  // this list.
  for (int32_t suffix : {1, 21, 22, 224}) {
    s.set_GAME_STORAGE_SUFFIX(suffix);
    engine.inializeForBundle();
    engine.levelCompleted(0);
  }
  pc::Value v = pc::Value(view);
  pc::Value block = sdBlock(f, view);
  pc::Value dialog = sdChild(f, v, sdCount(f, v) - 1);
  view.activate();
  // Child 1 is game button 2. It is opened before button 1, so the same dialog later has to
  // replace these stars with those of another button.
  sdPress(f, sdChild(f, block, 1));
  imports::trace(f, "button 2"_s, sdStars(f, dialog), sdModes(f, dialog));
  // The back key closes the open dialog, consumed, with one click; closed,
  // the dialog hears no key.
  const bool consumed = sdKey(f, kSdBackKey);
  // Besides the dialog being gone, the game buttons must be usable again after closing, which the
  // enabled flag shows.
  imports::trace(f, "back key"_s, consumed, f.get(dialog, "visible"_n), view.visible(),
                 f.get(sdChild(f, block, 0), "enabled"_n));
  const bool consumedClosed = sdKey(f, kSdBackKey);
  imports::trace(f, "back key closed"_s, consumedClosed);
  sdPress(f, sdChild(f, block, 0));
  imports::trace(f, "button 1"_s, sdStars(f, dialog));
  // Any key but the back key should pass through: not consumed, and the dialog still open.
  const bool otherConsumed = sdKey(f, 65);
  imports::trace(f, "other key"_s, otherConsumed, f.get(dialog, "visible"_n));
  sdPress(f, sdChild(f, dialog, 1));
  imports::trace(f, "closed"_s, f.get(dialog, "visible"_n), view.visible());

  // Trainer of button 1: column 0; 100 clicks hand over once, and the
  // dialog no longer listens.
  sdPress(f, sdChild(f, block, 0));
  s.set_REDUCED_RENDERING_SCALE(0.5);
  // Child 3 is Trainer: the modes start at child 2 and Trainer is second in the order.
  for (int i = 0; i < 100; ++i) sdPress(f, sdChild(f, dialog, 3));
  imports::trace(f, "trainer"_s, s.GAME_STORAGE_SUFFIX(), s.USE_MATH_TRAINER(), s.USE_GLOBAL_BACKGROUND(),
                 s.REDUCED_RENDERING_SCALE(), f.get(dialog, "visible"_n), view.visible(), app.mCurrentView());
  // Presses every mode and the close button of the dialog just left. The suffix and the current
  // view traced next must be the same as before.
  for (int m = 0; m < 7; ++m) sdPress(f, sdChild(f, dialog, 2 + m));
  sdPress(f, sdChild(f, dialog, 1));
  imports::trace(f, "after the choice"_s, s.GAME_STORAGE_SUFFIX(), app.mCurrentView());
  // The level selection screen's back button returns here.
  const bool backConsumed = sdKey(f, kSdBackKey);
  imports::trace(f, "back to selection"_s, backConsumed, app.mCurrentView(), view.visible());

  // Drag and Drop of button 2 with its screen: column 6.
  setOffers(grids[8].offered, true);
  // Set together with the offers and before the second app and its screen are built.
  s.set_mCurrentAppConfig(dndConfig);
  NN<tq_gamedocs::StandInMain> dndApp = sdApp(f);
  NN<SelectionView> dndView = sdScreen(f, dndApp);
  dndView.activate();
  pc::Value dv = pc::Value(dndView);
  pc::Value dndDialog = sdChild(f, dv, sdCount(f, dv) - 1);
  sdPress(f, sdChild(f, sdBlock(f, dndView), 1));
  imports::trace(f, "seven open"_s, sdModes(f, dndDialog));
  sdPress(f, sdChild(f, dndDialog, 2));
  // The Trainer flag is traced too because the earlier choice turned it on in the shared settings;
  // choosing Drag and Drop has to turn it off.
  imports::trace(f, "drag and drop"_s, s.GAME_STORAGE_SUFFIX(), s.USE_DRAG_N_DROP(), s.USE_MATH_TRAINER(),
                 dndApp.mCurrentView());
  // Puts offers, configuration and mode back, since the class-level settings outlive this
  // document.
  f.deref(dndApp.mMainView()).deactivate();
  setOffers(shipped.offered, false);
  s.set_mCurrentAppConfig(plainConfig);
  s.enableTrainer();
  imports::trace(f, "done"_s);
}

// Built on the real game::Main, so the base constructor runs the whole start-up. The tracing sound
// manager and game view can only be put in afterwards, over what the start-up made.
void RoadDoc_ctor(pc::FrameOf<tq_gamedocs::RoadDoc>& f, NN<tq_gamedocs::RoadDoc> self) {
  f.superConstruct<game::Main>(self);
  self.set_mSoundManager(f.construct<tq_gamedocs::ClickTracingSoundManager>());
  // The game screen the start-up made stays, hidden; the level selection
  // screen hands its level to this one.
  self.set_mGameView(f.construct<tq_gamedocs::LaunchTracingGameView>(game::Main(self)));
  NN<SelectionView> selection = f.deref(self.mSelectionView());
  auto count = [&](int n) {
    return f.get(sdChild(f, f.get(sdChild(f, sdBlock(f, selection), n - 1), "upState"_n), 2), "text"_n);
  };
  imports::trace(f, "road"_s, self.mCurrentView(), selection.visible(), count(1), count(2));
}

// Writes star totals into the store by hand, bypassing the engine, so that a reader meets
// negative, text, incomplete and very large values.
void HostileStoreDoc_ctor(pc::FrameOf<tq_gamedocs::HostileStoreDoc>& f, NN<tq_gamedocs::HostileStoreDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // The app configuration names the store.
  s.set_mCurrentAppConfig(f.construct<game::AppConfig>());
  NN<api::glint_net::SharedObject> so = f.deref(f.classOf<api::glint_net::SharedObject>().getLocal(
      f.concat(s.SHARED_OBJECT_NAME(), s.UNIQUE_SHARED_OBJECT_SUFFIX()), nullptr, false));
  // Six ranges of four types, every cell `cell`, the first `first`.
  auto totals = [&](pc::Value cell, pc::Value first) {
    // Builds rows of cells in the nested shape of a stored total. totals(0, 2) sums to 2 over its
    // 24 cells, as only the first is set; totals(-5, -5) sums to -120.
    pc::Value rows = f.newArray();
    for (int r = 0; r < 6; ++r) {
      pc::Value row = f.newArray();
      for (int t = 0; t < 4; ++t) f.call(row, "push"_n, r == 0 && t == 0 ? first : cell);
      f.call(rows, "push"_n, row);
    }
    return rows;
  };
  auto put = [&](pc::StrLit k, pc::Value v) { so.setProperty(f.str(k), v); };
  put("totalNumberOfStars1"_s, totals(pc::Value::of(-5), pc::Value::of(-5)));
  put("totalNumberOfStars2"_s, totals(pc::Value::of(0), f.number(1e9)));
  // Digits stored as text: added as numbers the 24 cells give 72, joined as text they give a row
  // of 24 threes.
  put("totalNumberOfStars21"_s, totals(sdStr(f, "3"_s), sdStr(f, "3"_s)));
  // One range with two types, where a full total has six ranges of four; a reader that trusts the
  // full size runs past the end.
  put("totalNumberOfStars22"_s, f.newArray(f.newArray(1, 1)));
  put("totalNumberOfStars121"_s, totals(pc::Value::of(0), pc::Value::of(2)));
  // This total and the next each hold the largest signed 32-bit number. Their sum, 4294967294, no
  // longer fits that type.
  put("totalNumberOfStars3"_s, totals(pc::Value::of(0), pc::Value::of(int32_t(2147483647))));
  put("totalNumberOfStars4"_s, totals(pc::Value::of(0), pc::Value::of(int32_t(2147483647))));
  pc::Value data = so.data();
  // Fills the store with 100000 keys that belong to no total, so reading it also meets size and
  // unknown names.
  for (int i = 0; i < 100000; ++i)
    f.setByValue(data, pc::Value::of(f.concat(f.str("unknown"_s), f.toString(i))), pc::Value::of(i));
  // Writes the store out at once, and the status flush returns is traced as proof.
  imports::trace(f, "hostile store"_s, so.flush(0));
}

// The orderly counterpart of the hostile store: stars are earned through the engine, under the
// same kind of configuration, and no screen is built.
void StarSeedDoc_ctor(pc::FrameOf<tq_gamedocs::StarSeedDoc>& f, NN<tq_gamedocs::StarSeedDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_mCurrentAppConfig(f.construct<game::AppConfig>());
  NN<GameEngine> engine = f.deref(sdApp(f).mGameEngine());
  for (int32_t suffix : {1, 21}) {
    s.set_GAME_STORAGE_SUFFIX(suffix);
    engine.inializeForBundle();
    engine.levelCompleted(0);
    // Gives suffix 1 two levels and suffix 21 one, so the two totals can be told apart.
    if (suffix == 1) engine.levelCompleted(1);
  }
  imports::trace(f, "seeded"_s, engine.getTotalNumberOfStarsBundle(1), engine.getTotalNumberOfStarsBundle(21));
}

namespace {

struct SdTextCase {
  // True draws the case with renderRangeButton, false with renderTypeButton.
  bool range;
  int32_t mode, number, notation;
};

}  // namespace

void ButtonTextsCaptureDoc_ctor(pc::FrameOf<tq_gamedocs::ButtonTextsCaptureDoc>& f,
                                NN<tq_gamedocs::ButtonTextsCaptureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AppConfig> config = f.construct<game::AppConfig>();
  s.set_mCurrentAppConfig(config);
  // Made directly and not through sdApp: nothing is clicked here, so no sounds need tracing.
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  // Each face as the level selection screen draws it for the mode: type
  // texts of the plain modes in every notation (0 and 3 draw as 2),
  // the word fallbacks, a number past the texts, the division signs, the
  // fraction ranges with and without the whole part.
  const SdTextCase cases[] = {
      {false, 0, 2, 1},  {false, 2, 1, 0},   {false, 2, 1, 3},   {false, 2, 1, 2},
      {false, 2, 1, 1},  {false, 42, 3, 1},  {false, 91, 7, 2},  {false, 125, 1, 1},
      {false, 125, 1, 2}, {false, 170, 1, 2}, {true, 2, 1, 1},   {true, 42, 6, 1},
      {true, 186, 4, 1}, {true, 190, 3, 1},  {true, 190, 3, 0},  {true, 0, 6, 3},
  };
  int i = 0;
  for (const SdTextCase& c : cases) {
    // The mode's own button sizes, as a game choice leaves them; a mode
    // whose generator is not built raises after the settings are written.
    s.initTaskTypesAndRanges();
    // Full scale, so that a reduced scale left in the shared settings cannot shrink the faces.
    s.set_REDUCED_RENDERING_SCALE(1.0);
    // The click is made only for the settings it writes, such as the button sizes. An error is
    // dropped on purpose, because those settings are in place by the time it is raised.
    f.tryCatch([&] { config.onButtonClick(30, c.mode, false, false, false, false); },
               pc::on<builtin::Error>([&](NN<builtin::Error> e) {}));
    // Mode and notation are written after the click, so they hold for the drawing whatever the
    // click left behind.
    s.set_GAME_MODE(c.mode);
    app.set_mMathLocalization(c.notation);
    NN<api::glint_display::Sprite> face =
        f.deref(c.range ? s.renderRangeButton(c.number, 1) : s.renderTypeButton(c.number, 1));
    // Four faces to a row: case 5 stands in column 1 of row 1, at x 340 and y 240.
    face.set_x(40 + 300 * (i % 4));
    face.set_y(60 + 180 * (i / 4));
    self.addChild(face);
    ++i;
  }
  imports::trace(f, "faces"_s, self.numChildren());
}

}  // namespace gamedocs::impl
