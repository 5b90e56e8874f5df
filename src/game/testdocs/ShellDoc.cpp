// The shell's test documents: the static configuration's group operations
// traced field by field, in the order the test expects them.
#include "bodies/ShellDoc.bodies.h"

#include "api/glint/geom/ColorTransform.h"
#include "api/glint/text/TextFormat.h"
#include "game/AppSettings.h"
#include "api/glint/net/SharedObject.h"
#include "game/views/MainView.h"
#include "game/views/SelectionView.h"
#include "gamedocs/tq/gamedocs/SettingsDoc.h"
#include "gamedocs/tq/gamedocs/NotationDoc.h"
#include "gamedocs/tq/gamedocs/ShellDoc.h"
#include "gamedocs/tq/gamedocs/WorkerDoc.h"

namespace gamedocs::impl {

using game::AppSettings;
using tq_gamedocs::SettingsDoc;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class B>
void traced(pc::Frame& f, pc::StrLit what, B body) {
  // The error stops here, so the lines after the call still run. A body that raises nothing leaves
  // no line of its own.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// The seven mode flags and the background switch, as one line.
void traceModes(pc::Frame& f, pc::StrLit what, NN<AppSettings::Class> s) {
  // The order of the columns is fixed and the background switch comes last; the expected texts
  // depend on it.
  imports::trace(f, what, s.USE_MATH_SHOT(), s.USE_MATH_TRAINER(), s.USE_MATH_VIVAVOR(), s.USE_MATH_TRICK_SHOT(),
                 s.USE_MATH_DUV_SHOT(), s.USE_MATH_ATTACK(), s.USE_DRAG_N_DROP(), s.USE_GLOBAL_BACKGROUND());
}

}  // namespace

// One long run over shared settings, in which nothing is put back between steps. Many traces show
// what earlier calls left, so a call added or moved changes the lines after it.
void SettingsDoc_ctor(pc::FrameOf<SettingsDoc>& f, NN<SettingsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // The shared text formats name the embedded fonts.
  imports::trace(f, "fonts"_s, f.deref(s.mTextFormat()).font(), f.deref(s.mTextFormatRu()).font());

  // Colours derived channel by channel: offset first, then the factor, clamped.
  s.setAuxiliaryButtonColor(1.1, 1.1, 1.1, -20, -20, -20);
  imports::trace(f, "aux"_s, s.DESIGN_AUXILIARY_BUTTON_COLOR());
  // Reaches both clamps: an offset of -300 takes any blue value below 0, and a factor of 2 takes a
  // green value of 200 past 255. Red is simply halved.
  s.setAuxiliaryButtonDownColor(0.5, 2, 1, 0, 0, -300);
  imports::trace(f, "aux down"_s, s.DESIGN_AUXILIARY_BUTTON_DOWN_COLOR());
  // Title, font size, leading, x adjustment and scrolling are all given different values, so each
  // traced field can be matched to its argument.
  s.enableMultiAppBundle(f.str("Main"_s), 30, -10, 4, true);
  imports::trace(f, "bundle"_s, s.MULTI_APP_BUNDLE(), s.APP1_BUTTON_TITLE(), s.APP1_BUTTON_FONT_SIZE(),
                 s.APP1_BUTTON_FONT_LEADING(), s.APP1_BUTTON_TITLE_X_ADJUSTMENT(),
                 s.ENABLE_MULTI_APP_BUNDLE_SCROLLING(), s.MULTI_APP_BUTTON_MARGIN());
  imports::trace(f, "side borders"_s, s.DESIGN_SIDE_BUTTON_BORDER(), s.DESIGN_SIDE_BUTTON_ACTIVE_BORDER());
  // No two channels of the three colours are equal, so each of the fields traced next shows which
  // argument it came from.
  s.setBackgroundAndMainButtonColors(0x102030, 0x405060, 0x708090);
  imports::trace(f, "colours"_s, s.DESIGN_MAIN_BG_COLOR(), s.DESIGN_BUTTON_TEXT_COLOR(), s.DESIGN_BUTTON_COLOR(),
                 s.DESIGN_MULTIAPP_BUTTON_COLOR(), s.DESIGN_BUTTON_BORDER_COLOR(), s.DESIGN_NEW_SLING_COLOR(),
                 s.DESIGN_SPLIT_BUTTON_COLOR(), s.DESIGN_SPLIT_BUTTON_BORDER_COLOR(), s.DESIGN_BUTTON_DOWN_COLOR(),
                 s.DESIGN_BUTTON_DOWN_BORDER_COLOR());
  s.enableCustomAuxiliaryButtonBorderColor(0xABCDEF);
  imports::trace(f, "custom border"_s, s.DESIGN_AUXILIARY_BUTTON_ENABLE_CUSTOM_BORDER_COLOR(),
                 s.DESIGN_AUXILIARY_BUTTON_CUSTOM_BORDER_COLOR());
  // Three multipliers, then three offsets. No alpha is passed, so the two alpha fields traced
  // below show what it is left at.
  s.enableColorTranformOfSkyBackground(0.5, 0.25, 2, 10, -20, 30);
  NN<api::glint_geom::ColorTransform> sky = f.deref(s.DEISGN_SKY_BG_COLOR_TRANSFORM());
  imports::trace(f, "sky"_s, s.DESIGN_ENABLE_COLOR_TRANSFORM_OF_SKY_BG(), sky.redMultiplier(), sky.greenMultiplier(),
                 sky.blueMultiplier(), sky.alphaMultiplier(), sky.redOffset(), sky.greenOffset(), sky.blueOffset(),
                 sky.alphaOffset());
  // Takes no arguments; the red multiplier stands for the transform it sets by itself.
  s.enableColorTranformOfMainViewButtons();
  imports::trace(f, "main view"_s, s.DESIGN_ENABLE_COLOR_TRANSFORM_OF_MAIN_VIEW_BUTTONS(),
                 f.deref(s.DEISGN_MAIN_VIEW_COLOR_TRANSFORM()).redMultiplier());
  s.enablePromoImageMode();
  imports::trace(f, "promo"_s, s.PROMO_IMAGE_MODE(), s.PROMO_IMAGE_BG_COLOR());
  s.enableBundleMode();
  imports::trace(f, "bundle mode"_s, s.BUNDLE_MODE(), s.NUMBER_OF_STARS_TO_UNLOCK_STAR_BUTTON());

  // Apps 2 to 21 only.
  s.enableAdditionalApp(1, f.str("one"_s), 1, 1, 1);
  // 1 and 22 are the nearest numbers outside the accepted range. App 1 was titled "Main" at size
  // 30 above, so the next trace shows whether the refused call touched it.
  s.enableAdditionalApp(22, f.str("many"_s), 1, 1, 1);
  imports::trace(f, "app 1"_s, s.APP1_BUTTON_TITLE(), s.APP1_BUTTON_FONT_SIZE());
  // The upper end of the range. APP20_ENABLED is traced with it to show that the neighbouring app
  // stays as it was.
  s.enableAdditionalApp(21, f.str("last"_s), 20, -5, 3);
  imports::trace(f, "app 21"_s, s.APP21_ENABLED(), s.APP21_BUTTON_TITLE(), s.APP21_BUTTON_FONT_SIZE(),
                 s.APP21_BUTTON_FONT_LEADING(), s.APP21_BUTTON_TITLE_X_ADJUSTMENT(), s.APP21_BUTTON_TITLE_Y_ADJUSTMENT(),
                 s.APP20_ENABLED());

  // One flag differs from the other three, so a flag stored in the wrong field would show.
  s.activateGameType(18, 11, true, false, true, true);
  imports::trace(f, "game type"_s, s.ACTIVE_GAME_TYPE(), s.GAME_MODE(), s.SHOW_MATH_LOCALIZATION_ON_INFO_VIEW(),
                 s.SHOW_DIVISION_MATH_LOCALIZATION(), s.SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW(),
                 s.USE_MULTI_BOARD_INPUT());

  // One mode on at a time; only Vora Ziza hides the common background.
  traceModes(f, "start modes"_s, s);
  // Each call starts from the flags of the mode before it, so a mode that did not switch off its
  // predecessor would trace two flags as true.
  s.enableTrainer();
  traceModes(f, "trainer"_s, s);
  s.enableVoraZiza();
  traceModes(f, "vora ziza"_s, s);
  s.enableVivavorShot();
  traceModes(f, "vivavor"_s, s);
  s.enableTrickShot();
  traceModes(f, "trick shot"_s, s);
  s.enableVirAzid();
  traceModes(f, "vir azid"_s, s);
  s.enableMathAttack();
  traceModes(f, "attack"_s, s);
  s.enableDragAndDrop();
  traceModes(f, "drag and drop"_s, s);

  // The option records.
  s.setTypeButtonSize(0);
  imports::trace(f, "type width kept"_s, s.TYPE_BUTTON_WIDTH());
  // A size of 0 was ignored above; now a real width is set for the types and 0 is tried for the
  // ranges.
  s.setTypeButtonSize(250);
  s.setRangeButtonSize(0);
  imports::trace(f, "widths"_s, s.TYPE_BUTTON_WIDTH(), s.RANGE_BUTTON_WIDTH());
  // Clears the records so that the ranges and types added below fill the slots from number 1.
  s.initTaskTypesAndRanges();
  imports::trace(f, "cleared"_s, s.NUMBER_OF_RANGES(), s.NUMBER_OF_TASK_TYPES(), s.USE_RANGE_1(), s.USE_TASK_TYPE_1(),
                 s.HIDE_TASK_RANGE_BUTTONS(), s.HIDE_TASK_TYPE_BUTTONS(), s.RANGE_BUTTON_WIDTH(),
                 s.TYPE_BUTTON_WIDTH(), s.RANGE_BUTTON_AUTO_WIDTH(), s.TYPE_BUTTON_AUTO_WIDTH());
  // The value 10 belongs in the place of the % sign. The second title has two signs, to show
  // whether both are handled.
  s.addSimpleIntRange(f.str("up to %"_s), 30, 10);
  s.addSimpleIntRange(f.str("% and %"_s), 32, 20);
  imports::trace(f, "ranges"_s, s.NUMBER_OF_RANGES(), s.RANGE_1_TITLE(), s.RANGE_1_INT_VALUE(), s.RANGE_2_TITLE(),
                 s.RANGE_2_INT_VALUE(), s.RANGE_2_FONT_SIZE(), s.USE_RANGE_2(), s.USE_RANGE_3(),
                 s.HIDE_TASK_RANGE_BUTTONS(), s.RENDER_SIMPLE_RANGES());
  // The decimal range takes slot 3, so "plain" is fourth and "six" sixth. "seven" finds all six
  // slots used, and slot 6 is traced to show what it holds after that.
  s.addDecimalRange(f.str("0.1"_s), 28);
  s.addSimpleIntRange(f.str("plain"_s), 28, 40);
  s.addSimpleIntRange(f.str("five"_s), 28, 50);
  s.addSimpleIntRange(f.str("six"_s), 28, 60);
  s.addSimpleIntRange(f.str("seven"_s), 28, 70);
  imports::trace(f, "more ranges"_s, s.NUMBER_OF_RANGES(), s.RANGE_3_TITLE(), s.RANGE_3_INT_VALUE(), s.RANGE_4_TITLE(),
                 s.RANGE_6_TITLE(), s.RANGE_6_INT_VALUE());
  // Run through traced, so that an error for the null title becomes a line instead of ending the
  // document.
  traced(f, "null title"_s, [&] { s.addSimpleIntRange(nullptr, 28, 80); });
  // Five titles for four slots: slot 4 is traced to show whether it keeps "d" or takes "e".
  for (pc::StrLit t : {"a"_s, "b"_s, "c"_s, "d"_s, "e"_s}) s.addSimpleTaskType(f.str(t), 24);
  imports::trace(f, "types"_s, s.NUMBER_OF_TASK_TYPES(), s.TYPE_1_TITLE(), s.TYPE_4_TITLE(), s.TYPE_4_FONT_SIZE(),
                 s.USE_TASK_TYPE_4(), s.RENDER_SIMPLE_TYPES(), s.HIDE_TASK_TYPE_BUTTONS());
  // Switches on two types and three ranges, the figures to hold against the traced counts. Type 4
  // gets no argument, so its flag shows the default.
  s.setTaskTypes(true, false, true);
  s.setRanges(false, true, true, false, false, true);
  imports::trace(f, "flags"_s, s.NUMBER_OF_TASK_TYPES(), s.USE_TASK_TYPE_1(), s.USE_TASK_TYPE_2(), s.USE_TASK_TYPE_3(),
                 s.USE_TASK_TYPE_4(), s.NUMBER_OF_RANGES(), s.USE_RANGE_1(), s.USE_RANGE_6());

  // Screenshots: the app storage folder unless a folder is given.
  s.enableScreenShots();
  imports::trace(f, "screenshots"_s, s.ENABLE_SCREEN_SHOTS(), s.SCREEN_SHOT_PATH());
  s.enableScreenShots(f.str("/tmp/shots"_s));
  imports::trace(f, "screenshots given"_s, s.SCREEN_SHOT_PATH());

  // The embedded worker bytes are packed with lzma; COMPRESS_METHOD keeps
  // its start value "zlib" here (only the start-up's main screen sets
  // "lzma"), so unpacking fails and the failure reaches the caller.
  traced(f, "load worker"_s, [&] { s.loadVC(); });
  // Still reached after the worker error, because traced caught it.
  imports::trace(f, "done"_s);
}

// Calls no setter: the base constructor runs the real start-up, and the lines below read what it
// left in fields, screens and store.
void ShellDoc_ctor(pc::FrameOf<tq_gamedocs::ShellDoc>& f, NN<tq_gamedocs::ShellDoc> self) {
  f.superConstruct<game::Main>(self);
  imports::trace(f, "fit"_s, self.mScale(), self.mXOffset(), self.mYOffset(), self.x(), self.y());
  imports::trace(f, "notation"_s, self.mMathLocalization(), self.mDecimalLocalization());
  NN<game::views::SelectionView> selection = f.deref(self.mSelectionView());
  // Traces both screens' visibility beside the current view, to show that only the one named is on
  // display.
  imports::trace(f, "first screen"_s, self.mCurrentView(), selection.visible(),
                 f.deref(self.mMainView()).visible(), self.numChildren());
  // The store opened here has the name that NotationDoc writes to, so values put there by one
  // document can be read by another.
  pc::Value config = f.deref(f.classOf<api::glint_net::SharedObject>().getLocal(f.str("appConfig_30"_s), nullptr,
                                                                                 false))
                         .data();
  // The same two settings as in the notation line above, here from the store, so field and stored
  // value can be compared.
  imports::trace(f, "stored"_s, f.get(config, "selectedApp"_n), f.get(config, "mathLocalization"_n),
                 f.get(config, "decimalLocalization"_n));
  imports::trace(f, "layers"_s, self.mImgBgColor().p != nullptr, f.get(pc::Value(self.mImgBgColor()), "visible"_n),
                 f.get(pc::Value(self.mImgBgColor()), "width"_n), self.mImgBgSky().p != nullptr);
  imports::trace(f, "done"_s);
}

// Prepares the store for a later start-up: both notations are set to 2 by hand, without running
// the game.
void NotationDoc_ctor(pc::FrameOf<tq_gamedocs::NotationDoc>& f, NN<tq_gamedocs::NotationDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<api::glint_net::SharedObject> so =
      f.deref(f.classOf<api::glint_net::SharedObject>().getLocal(f.str("appConfig_30"_s), nullptr, false));
  so.setProperty(f.str("mathLocalization"_s), pc::Value::of(2));
  so.setProperty(f.str("decimalLocalization"_s), pc::Value::of(2));
  // Flushed at once, so the values are on disk before another document opens the store.
  imports::trace(f, "notation stored"_s, so.flush(0));
}

// Meant to run inside a worker. It looks up the two channels that the starting side shared under
// these names and answers on the one leading back.
void WorkerDoc_ctor(pc::FrameOf<tq_gamedocs::WorkerDoc>& f, NN<tq_gamedocs::WorkerDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value current = f.get(f.getDefinition("glint.system::Worker"_n), "current"_n);
  pc::Value toMain = f.call(current, "getSharedProperty"_n, "workerToMain"_s);
  pc::Value toWorker = f.call(current, "getSharedProperty"_n, "mainToWorker"_s);
  // A shared property that was never set is no object, so this line tells whether each channel
  // arrived.
  imports::trace(f, "worker channels"_s, toMain.isObject(), toWorker.isObject());
  NN<builtin::Array> reply = f.construct<builtin::Array>();
  f.call(reply, "push"_n, int32_t(7));
  // The answer is an array with the single number 7, sent only if the channel exists. Nothing is
  // received here; the other channel is only checked for being there.
  if (toMain.isObject()) f.call(toMain, "send"_n, pc::Value(reply));
}

}  // namespace gamedocs::impl
