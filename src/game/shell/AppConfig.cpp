// AppConfig: the addition practice app of the multi-app set (game type 30,
// "Adding 1" to "Adding 10"): its design and feature settings, its
// selection buttons in the system's language and what each button chooses.
#include "bodies/AppConfig.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/system/Capabilities.h"
#include "game/AppSettings.h"
#include "game/games/RangeAndTypeButtonRenderer.h"
#include "game/views/SelectionView.h"

namespace game::impl {

using game::AppConfig;
using game::AppSettings;

// Sets the shared program up as a practice app with ten buttons, by writing to the static
// AppSettings class and filling a selection view. The constructor lays down the base colours first
// and then derives further colours from them, so its calls can't be reordered freely. config adds
// the debugger aids and turns bundle mode on, while addBundleButtons sizes the view and titles
// buttons 1 to 10. A press handler with number n goes through choose to the parent class with game
// type 30 and mode 107 + n, so button 4 asks for mode 111.
void AppConfig_ctor(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {
  f.superConstruct<game::games::RangeAndTypeButtonRenderer>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_IS_IOS(true);
  s.set_ENABLE_RUSSIAN_TRANSLATION(true);
  // The background picture is an embedded asset; until the asset build
  // gives the constant its class there is none to show.
  pc::Value background = f.classOf<AppConfig>().CustomBackground();
  // With no class to construct, the activation is skipped, so the flag that selects a custom
  // bitmap is not turned on here.
  if (!background.isNullOrUndefined())
    s.activateCustomBitmapBackground(f.coerce<api::glint_display::Bitmap>(f.construct(background)));
  s.set_UNIQUE_SHARED_OBJECT_SUFFIX(f.str("_30"_s));
  // This call writes the background, text, button, border and pressed colours in one go. It has to
  // come before the lines below that read them, and before single overrides, which it would
  // overwrite.
  s.setBackgroundAndMainButtonColors(0xFFF8EE, 0x0B8375, 0xFF6F3C);
  // The first three numbers are multipliers for red, green and blue, the last three are offsets
  // added afterwards. A channel trio of 200, 200, 200 becomes 135, 185, 113.
  s.enableColorTranformOfMainViewButtons(1.1, 1.1, 1.1, -85, -35, -107);
  s.enableColorTranformOfSkyBackground(1.4, 1.4, 1.3, -40, -10, -20);
  s.set_DESIGN_AUXILIARY_BUTTON_TEXT_COLOR(0x939393u);
  s.set_DESIGN_AUXILIARY_BUTTON_COLOR(0xFFDFD3u);
  // The border colour is passed by value, so the auxiliary border keeps 0x0B8375 even if the main
  // border colour is changed later.
  s.enableCustomAuxiliaryButtonBorderColor(s.DESIGN_BUTTON_BORDER_COLOR());
  s.set_DESIGN_MULTIAPP_BUTTON_USE_REGULAR_BUTTON_BORDER_SETTINGS(false);
  s.set_DESIGN_AUXILIARY_BUTTON_DOWN_COLOR(0xEDFFDAu);
  s.set_DESIGN_REVERT_BACK_BUTTON_COLORS_IN_NOTEPAD(true);
  // Copies of the values current now: the order matters.
  s.set_DESIGN_BUTTON_BORDER_COLOR(s.DESIGN_BUTTON_COLOR());
  s.set_DESIGN_BUTTON_DOWN_BORDER_COLOR(s.DESIGN_BUTTON_DOWN_COLOR());
  // The split button's border is read from the border field that was overwritten just above, so
  // fill and border both end as 0x0B8375.
  s.set_DESIGN_SPLIT_BUTTON_COLOR(s.DESIGN_BUTTON_COLOR());
  s.set_DESIGN_SPLIT_BUTTON_BORDER_COLOR(s.DESIGN_BUTTON_BORDER_COLOR());
  s.set_DESIGN_INFO_VIEW_COPYRIGHT_TEXT_COLOR(0x939393u);
  s.set_DESIGN_INFO_VIEW_USE_BUTTON_BORDER(false);
  s.set_DESIGN_INFO_VIEW_BORDER_THICKNESS(8.0);
  s.set_DESIGN_RAM_PAINT_COLOR(0x07574Eu);
  s.set_DESIGN_BUTTON_TEXT_COLOR(s.DESIGN_MAIN_BG_COLOR());
  s.set_DESIGN_MULTIAPP_BUTTON_COLOR(s.DESIGN_BUTTON_COLOR());
  s.set_DESIGN_NEW_SLING_COLOR(s.DESIGN_BUTTON_COLOR());
  s.set_DESIGN_ENABLE_MAIN_VIEW_BUTTONS_BG(false);
  s.set_DESIGN_ENABLE_MAIN_VIEW_BUTTONS_BG_COLOR(0xFFFFFFu);
  s.set_DESIGN_ERROR_AND_WARNING_COLOR(0xC43034u);
}

void AppConfig_config(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // Development aids only where a debugger runs the program.
  if (f.classOf<api::glint_system::Capabilities>().isDebugger()) {
    s.set_INCREMENT_PROGRESS_ON_RETURN_TO_MAIN(true);
    s.enableScreenShots(f.str(""_s));
    s.set_GENERATE_RANDOM_PROGRESS(true);
  }
  // Outside the debugger test, so it applies to ordinary runs too.
  s.enableBundleMode();
}

void AppConfig_addBundleButtons(pc::FrameOf<AppConfig>& f, NN<AppConfig> self, game::views::SelectionView view) {
  NN<game::views::SelectionView> v = f.deref(view);
  v.setButtonVSpace(5);
  v.setButtonHeight(65);
  v.setMainButtonWidth(700);
  v.setSideButtonWidth(200);
  v.setTitleFontSize(40);
  v.setStarCountFontSize(35);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  String* language = f.classOf<api::glint_system::Capabilities>().language();
  // The comparison is for the exact code: "de" matches, while a longer form such as "de-AT" would
  // fall through to English.
  auto is = [&](pc::StrLit code) { return f.strictEquals(pc::Value::of(language), pc::Value::of(f.str(code))); };
  enum { kEnglish, kGerman, kRussian } titles = kEnglish;
  // German is tested first, so a forced German wins even when the system language is Russian. The
  // ENABLE flags matter just for a matching system language; the FORCE flags bypass that test.
  if ((is("de"_s) && s.ENABLE_GERMAN_TRANSLATION()) || s.FORCE_GERMAN_TRANSLATION()) titles = kGerman;
  else if ((is("ru"_s) && s.ENABLE_RUSSIAN_TRANSLATION()) || s.FORCE_RUSSIAN_TRANSLATION()) titles = kRussian;
  // Button n: "<n> addieren", "Сложение числа <n>" or "Adding <n>"; the
  // suffixes 2n - 1, 2n, 2n + 19 and 2n + 20 keep each button's and game
  // mode's progress apart.
  for (int32_t n = 1; n <= 10; ++n) {
    String* number = f.toString(n);
    String* title = titles == kGerman    ? f.concat(number, f.str(" addieren"_s))
                    : titles == kRussian ? f.concat(f.str("Сложение числа "_s), number)
                                         : f.concat(f.str("Adding "_s), number);
    // For n = 1 the four suffixes are 1, 2, 21 and 22, and for n = 10 they are 19, 20, 39 and 40.
    // Together the ten buttons use 1 to 40 without a repeat, which a change to the formulas must
    // preserve.
    v.addDialogButtonNextLine(title, 2 * n - 1, 2 * n, 2 * n + 19, 2 * n + 20, 0);
  }
}

namespace {

// Game type 30, mode 107 + n (Adding n), no options.
void choose(pc::Frame& f, NN<AppConfig> self, int32_t n) {
  // Calls the parent's implementation directly. Modes run from 108 for n = 1 to 117 for n = 10.
  f.super_<game::games::RangeAndTypeButtonRenderer>(self).onButtonClick(30, 107 + n, false, false, false, false);
}

}  // namespace

// The number passed must stay in step with the handler's name and with n in the button's title:
// handler 3 passes 3 and so asks for mode 110.
void AppConfig_onBundleBtn1Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 1); }
void AppConfig_onBundleBtn2Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 2); }
void AppConfig_onBundleBtn3Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 3); }
void AppConfig_onBundleBtn4Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 4); }
void AppConfig_onBundleBtn5Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 5); }
void AppConfig_onBundleBtn6Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 6); }
void AppConfig_onBundleBtn7Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 7); }
void AppConfig_onBundleBtn8Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 8); }
void AppConfig_onBundleBtn9Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 9); }
void AppConfig_onBundleBtn10Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { choose(f, self, 10); }
// This app has ten buttons.
void AppConfig_onBundleBtn11Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
// An empty body also means the call is not forwarded to the parent class, so a press with one of
// these numbers chooses nothing.
void AppConfig_onBundleBtn12Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
void AppConfig_onBundleBtn13Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
void AppConfig_onBundleBtn14Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
void AppConfig_onBundleBtn15Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
void AppConfig_onBundleBtn16Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
void AppConfig_onBundleBtn17Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
void AppConfig_onBundleBtn18Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
void AppConfig_onBundleBtn19Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}
void AppConfig_onBundleBtn20Click(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) {}

// Its buttons choose modes 108 to 117 only.
bool AppConfig_hasDragAndDropModes(pc::FrameOf<AppConfig>& f, NN<AppConfig> self) { return false; }

}  // namespace game::impl
