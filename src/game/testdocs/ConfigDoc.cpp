// The app configuration's test document: the settings its constructor
// writes, config, the selection buttons it lays out and its handlers.
#include "bodies/ConfigDoc.bodies.h"

#include "api/glint/geom/ColorTransform.h"
#include "game/AppConfig.h"
#include "game/AppSettings.h"
#include "gamedocs/tq/gamedocs/ConfigDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/TracingSelectionView.h"

namespace gamedocs::impl {

using game::AppSettings;
using tq_gamedocs::ConfigDoc;
using tq_gamedocs::TracingSelectionView;

// The view keeps no value in the methods below: they turn each layout or button call into a trace
// line, so the order of the lines is the order in which the configuration made the calls.
void TracingSelectionView_ctor(pc::FrameOf<TracingSelectionView>& f, NN<TracingSelectionView> self) {}
void TracingSelectionView_setButtonVSpace(pc::FrameOf<TracingSelectionView>& f, NN<TracingSelectionView> self,
                                          double value) {
  imports::trace(f, "layout v space"_s, value);
}
void TracingSelectionView_setButtonHeight(pc::FrameOf<TracingSelectionView>& f, NN<TracingSelectionView> self,
                                          double value) {
  imports::trace(f, "layout height"_s, value);
}
void TracingSelectionView_setMainButtonWidth(pc::FrameOf<TracingSelectionView>& f, NN<TracingSelectionView> self,
                                             double value) {
  imports::trace(f, "layout main width"_s, value);
}
void TracingSelectionView_setSideButtonWidth(pc::FrameOf<TracingSelectionView>& f, NN<TracingSelectionView> self,
                                             double value) {
  imports::trace(f, "layout side width"_s, value);
}
void TracingSelectionView_setTitleFontSize(pc::FrameOf<TracingSelectionView>& f, NN<TracingSelectionView> self,
                                           double value) {
  imports::trace(f, "layout title size"_s, value);
}
void TracingSelectionView_setStarCountFontSize(pc::FrameOf<TracingSelectionView>& f, NN<TracingSelectionView> self,
                                               double value) {
  imports::trace(f, "layout star size"_s, value);
}
// Traces the arguments in the order received, one line for a button, so a changed title, suffix or
// adjustment shows up as a changed line.
void TracingSelectionView_addDialogButtonNextLine(pc::FrameOf<TracingSelectionView>& f,
                                                  NN<TracingSelectionView> self, String* btnTitle,
                                                  int32_t trainerSuffix, int32_t voraZizaSuffix,
                                                  int32_t vivavorSuffix, int32_t trickShotSuffix,
                                                  double titleXAdjustment) {
  imports::trace(f, "button"_s, btnTitle, trainerSuffix, voraZizaSuffix, vivavorSuffix, trickShotSuffix,
                 titleXAdjustment);
}

namespace {

// Runs one step and turns a thrown builtin::Error into a trace line under the given label, then
// returns normally, so the steps after it still run. When the body succeeds, nothing is traced
// here.
template <class B>
void tracedConfig(pc::Frame& f, pc::StrLit what, B body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace

void ConfigDoc_ctor(pc::FrameOf<ConfigDoc>& f, NN<ConfigDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // Constructing the object writes the settings. What is traced up to the call of config()
  // therefore shows the constructor's values; a setting read later may already carry what config()
  // wrote.
  NN<game::AppConfig> config = f.construct<game::AppConfig>();
  imports::trace(f, "switches"_s, s.IS_IOS(), s.ENABLE_RUSSIAN_TRANSLATION(), s.DESIGN_USE_CUTOM_BITMAP_BACKGROUND(),
                 s.UNIQUE_SHARED_OBJECT_SUFFIX());
  imports::trace(f, "colours"_s, s.DESIGN_MAIN_BG_COLOR(), s.DESIGN_BUTTON_COLOR(), s.DESIGN_BUTTON_DOWN_COLOR(),
                 s.DESIGN_BUTTON_BORDER_COLOR(), s.DESIGN_BUTTON_DOWN_BORDER_COLOR(), s.DESIGN_SPLIT_BUTTON_COLOR(),
                 s.DESIGN_SPLIT_BUTTON_BORDER_COLOR(), s.DESIGN_BUTTON_TEXT_COLOR(), s.DESIGN_MULTIAPP_BUTTON_COLOR(),
                 s.DESIGN_NEW_SLING_COLOR());
  imports::trace(f, "auxiliary"_s, s.DESIGN_AUXILIARY_BUTTON_TEXT_COLOR(), s.DESIGN_AUXILIARY_BUTTON_COLOR(),
                 s.DESIGN_AUXILIARY_BUTTON_DOWN_COLOR(), s.DESIGN_AUXILIARY_BUTTON_ENABLE_CUSTOM_BORDER_COLOR(),
                 s.DESIGN_AUXILIARY_BUTTON_CUSTOM_BORDER_COLOR());
  NN<api::glint_geom::ColorTransform> main = f.deref(s.DEISGN_MAIN_VIEW_COLOR_TRANSFORM());
  NN<api::glint_geom::ColorTransform> sky = f.deref(s.DEISGN_SKY_BG_COLOR_TRANSFORM());
  imports::trace(f, "transforms"_s, main.redMultiplier(), main.redOffset(), main.greenOffset(), main.blueOffset(),
                 sky.blueMultiplier(), sky.redOffset(), sky.greenOffset(), sky.blueOffset());
  imports::trace(f, "others"_s, s.DESIGN_REVERT_BACK_BUTTON_COLORS_IN_NOTEPAD(), s.DESIGN_INFO_VIEW_COPYRIGHT_TEXT_COLOR(),
                 s.DESIGN_INFO_VIEW_BORDER_THICKNESS(), s.DESIGN_RAM_PAINT_COLOR(),
                 s.DESIGN_ENABLE_MAIN_VIEW_BUTTONS_BG(), s.DESIGN_ERROR_AND_WARNING_COLOR());
  config.config();
  imports::trace(f, "config"_s, s.BUNDLE_MODE(), s.NUMBER_OF_STARS_TO_UNLOCK_STAR_BUTTON(),
                 s.INCREMENT_PROGRESS_ON_RETURN_TO_MAIN(), s.ENABLE_SCREEN_SHOTS(), s.GENERATE_RANDOM_PROGRESS());
  NN<TracingSelectionView> view = f.construct<TracingSelectionView>();
  // The same view takes the buttons three times: with the language flags as they stand, with
  // German and Russian both forced, and with Russian alone forced. The middle call shows which
  // titles result when both flags are on. The flags are static, so both are switched off again
  // before the click handlers run.
  config.addBundleButtons(view);
  s.set_FORCE_GERMAN_TRANSLATION(true);
  s.set_FORCE_RUSSIAN_TRANSLATION(true);
  config.addBundleButtons(view);
  s.set_FORCE_GERMAN_TRANSLATION(false);
  config.addBundleButtons(view);
  s.set_FORCE_RUSSIAN_TRANSLATION(false);
  // The game screen the chosen generator is installed on.
  f.construct<tq_gamedocs::StandInMain>();
  // This handler runs inside tracedConfig, so an error from it is reported and the choice traced
  // next is still shown. The later handlers run bare: an error there would leave the constructor
  // before "done" is traced.
  tracedConfig(f, "button 3"_s, [&] { config.onBundleBtn3Click(); });
  imports::trace(f, "chosen"_s, s.ACTIVE_GAME_TYPE(), s.GAME_MODE(), s.SHOW_MATH_LOCALIZATION_ON_INFO_VIEW());
  // Activates a fixed game type, so that the next two clicks start from it and not from the choice
  // of button 3. The trace comes after both clicks and so shows the state left by the second.
  s.activateGameType(1, 0);
  config.onBundleBtn11Click();
  config.onBundleBtn20Click();
  imports::trace(f, "buttons 11 and 20"_s, s.ACTIVE_GAME_TYPE(), s.GAME_MODE());
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
