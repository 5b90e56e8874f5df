// AppSettings: the static configuration's operations that set groups of
// fields (colours, the multi-app set, game type and mode, the seven game
// mode switches, the task type and range records, screenshots) and the
// making of the embedded recognizer worker. The drawing operations are not
// built yet (they stay pending).
#include "bodies/AppSettings.bodies.h"

#include "api/glint/geom/ColorTransform.h"
#include "api/glint/system/Worker.h"
#include "api/glint/system/WorkerDomain.h"
#include "api/glint/text/TextFormat.h"
#include "game/AssetFactory.h"
#include "game/GameManagerLoader.h"
#include "game/Main.h"

namespace game::impl {

using game::AppSettings;

namespace {

// One channel of a colour moved by an offset, then scaled, clamped to a byte.
uint32_t derivedChannel(uint32_t channel, double offset, double multiplier) {
  const double v = (double(channel) + offset) * multiplier;
  if (!(v >= 0)) return 0;  // below zero (or not a number)
  if (v > 255) return 255;
  return uint32_t(v);
}

uint32_t derivedColor(uint32_t base, double rm, double gm, double bm, double ro, double go, double bo) {
  return derivedChannel((base >> 16) & 0xFF, ro, rm) << 16 | derivedChannel((base >> 8) & 0xFF, go, gm) << 8 |
         derivedChannel(base & 0xFF, bo, bm);
}

// Each 8-bit channel to two thirds, truncated.
uint32_t darkened(uint32_t c) {
  return ((c >> 16 & 0xFF) * 2 / 3) << 16 | ((c >> 8 & 0xFF) * 2 / 3) << 8 | (c & 0xFF) * 2 / 3;
}

}  // namespace

void AppSettings_cinit_call(pc::Frame& f, NN<AppSettings::Class> self) {
  using api::glint_text::TextFormat;
  self.set_mTextFormat(f.construct<TextFormat>(f.str("MainAppFont"_s)));
  self.set_mTextFormatRu(f.construct<TextFormat>(f.str("MainAppFontRu"_s)));
}

void AppSettings_static_setBackgroundAndMainButtonColors(pc::Frame& f, NN<AppSettings::Class> self,
                                                  uint32_t bg, uint32_t button, uint32_t buttonDown) {
  self.set_DESIGN_MAIN_BG_COLOR(bg);
  self.set_DESIGN_BUTTON_TEXT_COLOR(bg);
  self.set_DESIGN_BUTTON_COLOR(button);
  self.set_DESIGN_MULTIAPP_BUTTON_COLOR(button);
  self.set_DESIGN_BUTTON_BORDER_COLOR(button);
  self.set_DESIGN_NEW_SLING_COLOR(button);
  self.set_DESIGN_SPLIT_BUTTON_COLOR(button);
  self.set_DESIGN_SPLIT_BUTTON_BORDER_COLOR(button);
  self.set_DESIGN_BUTTON_DOWN_COLOR(buttonDown);
  self.set_DESIGN_BUTTON_DOWN_BORDER_COLOR(buttonDown);
}

void AppSettings_static_setAuxiliaryButtonColor(pc::Frame& f, NN<AppSettings::Class> self,
                                         double redMult, double greenMult, double blueMult, double redOffset,
                                         double greenOffset, double blueOffset) {
  self.set_DESIGN_AUXILIARY_BUTTON_COLOR(
      derivedColor(self.DESIGN_MAIN_BG_COLOR(), redMult, greenMult, blueMult, redOffset, greenOffset, blueOffset));
}

void AppSettings_static_setAuxiliaryButtonDownColor(pc::Frame& f, NN<AppSettings::Class> self,
                                             double redMult, double greenMult, double blueMult, double redOffset,
                                             double greenOffset, double blueOffset) {
  self.set_DESIGN_AUXILIARY_BUTTON_DOWN_COLOR(
      derivedColor(self.DESIGN_BUTTON_COLOR(), redMult, greenMult, blueMult, redOffset, greenOffset, blueOffset));
}

void AppSettings_static_enableCustomAuxiliaryButtonBorderColor(pc::Frame& f,
                                                        NN<AppSettings::Class> self, uint32_t newColor) {
  self.set_DESIGN_AUXILIARY_BUTTON_ENABLE_CUSTOM_BORDER_COLOR(true);
  self.set_DESIGN_AUXILIARY_BUTTON_CUSTOM_BORDER_COLOR(newColor);
}

void AppSettings_static_enableColorTranformOfSkyBackground(pc::Frame& f, NN<AppSettings::Class> self,
                                                    double redMult, double greenMult, double blueMult,
                                                    double redOffset, double greenOffset, double blueOffset) {
  self.set_DESIGN_ENABLE_COLOR_TRANSFORM_OF_SKY_BG(true);
  self.set_DEISGN_SKY_BG_COLOR_TRANSFORM(f.construct<api::glint_geom::ColorTransform>(
      redMult, greenMult, blueMult, 1.0, redOffset, greenOffset, blueOffset, 0.0));
}

void AppSettings_static_enableColorTranformOfMainViewButtons(pc::Frame& f,
                                                      NN<AppSettings::Class> self, double redMult, double greenMult,
                                                      double blueMult, double redOffset, double greenOffset,
                                                      double blueOffset) {
  self.set_DESIGN_ENABLE_COLOR_TRANSFORM_OF_MAIN_VIEW_BUTTONS(true);
  self.set_DEISGN_MAIN_VIEW_COLOR_TRANSFORM(f.construct<api::glint_geom::ColorTransform>(
      redMult, greenMult, blueMult, 1.0, redOffset, greenOffset, blueOffset, 0.0));
}

void AppSettings_static_activateCustomBitmapBackground(pc::Frame& f, NN<AppSettings::Class> self,
                                                api::glint_display::Bitmap bg) {
  self.set_DESIGN_USE_CUTOM_BITMAP_BACKGROUND(true);
  self.set_DESIGN_CUSTOM_BITMAP_BACKGROUND(bg);
}

void AppSettings_static_enablePromoImageMode(pc::Frame& f, NN<AppSettings::Class> self) {
  self.set_PROMO_IMAGE_MODE(true);
  self.set_PROMO_IMAGE_BG_COLOR(self.DESIGN_PROMO_IMAGE_BG_COLOR());
}

void AppSettings_static_enableMultiAppBundle(pc::Frame& f, NN<AppSettings::Class> self,
                                      String* mainAppButtonTitle, double fontSize, double fontLeading,
                                      double titleXAdjustment, bool enableScrolling) {
  self.set_MULTI_APP_BUNDLE(true);
  self.set_APP1_BUTTON_TITLE(mainAppButtonTitle);
  self.set_APP1_BUTTON_FONT_SIZE(fontSize);
  self.set_APP1_BUTTON_FONT_LEADING(fontLeading);
  self.set_APP1_BUTTON_TITLE_X_ADJUSTMENT(titleXAdjustment);
  self.set_ENABLE_MULTI_APP_BUNDLE_SCROLLING(enableScrolling);
  if (enableScrolling) self.set_MULTI_APP_BUTTON_MARGIN(-2.0);
  self.set_DESIGN_SIDE_BUTTON_BORDER(darkened(self.DESIGN_BUTTON_COLOR()));
  self.set_DESIGN_SIDE_BUTTON_ACTIVE_BORDER(darkened(self.DESIGN_BUTTON_DOWN_COLOR()));
}

void AppSettings_static_enableAdditionalApp(pc::Frame& f, NN<AppSettings::Class> self,
                                     int32_t appNumber, String* buttonTitle, double fontSize, double fontLeading,
                                     double titleXAdjustment) {
  switch (appNumber) {
#define TQ_APP(n)                                             \
  case n:                                                     \
    self.set_APP##n##_ENABLED(true);                          \
    self.set_APP##n##_BUTTON_TITLE(buttonTitle);              \
    self.set_APP##n##_BUTTON_FONT_SIZE(fontSize);             \
    self.set_APP##n##_BUTTON_FONT_LEADING(fontLeading);       \
    self.set_APP##n##_BUTTON_TITLE_X_ADJUSTMENT(titleXAdjustment); \
    break;
    TQ_APP(2) TQ_APP(3) TQ_APP(4) TQ_APP(5) TQ_APP(6) TQ_APP(7) TQ_APP(8) TQ_APP(9) TQ_APP(10) TQ_APP(11)
    TQ_APP(12) TQ_APP(13) TQ_APP(14) TQ_APP(15) TQ_APP(16) TQ_APP(17) TQ_APP(18) TQ_APP(19) TQ_APP(20) TQ_APP(21)
#undef TQ_APP
    default:
      break;  // app 1 is the main app; numbers past the set change nothing
  }
}

void AppSettings_static_enableBundleMode(pc::Frame& f, NN<AppSettings::Class> self) {
  self.set_BUNDLE_MODE(true);
  self.set_NUMBER_OF_STARS_TO_UNLOCK_STAR_BUTTON(32);
}

namespace {

void activate(NN<AppSettings::Class> self, int32_t type, int32_t mode, bool showMath, bool division,
              bool showDecimal, bool multiBoard) {
  self.set_ACTIVE_GAME_TYPE(type);
  self.set_GAME_MODE(mode);
  self.set_SHOW_MATH_LOCALIZATION_ON_INFO_VIEW(showMath);
  self.set_SHOW_DIVISION_MATH_LOCALIZATION(division);
  self.set_SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW(showDecimal);
  self.set_USE_MULTI_BOARD_INPUT(multiBoard);
}

// The seven game modes, one on at a time.
enum class Mode { kShot, kTrainer, kVivavor, kTrickShot, kDuvShot, kAttack, kDragAndDrop };

void useMode(NN<AppSettings::Class> self, Mode m) {
  self.set_USE_MATH_SHOT(m == Mode::kShot);
  self.set_USE_MATH_TRAINER(m == Mode::kTrainer);
  self.set_USE_MATH_VIVAVOR(m == Mode::kVivavor);
  self.set_USE_MATH_TRICK_SHOT(m == Mode::kTrickShot);
  self.set_USE_MATH_DUV_SHOT(m == Mode::kDuvShot);
  self.set_USE_MATH_ATTACK(m == Mode::kAttack);
  self.set_USE_DRAG_N_DROP(m == Mode::kDragAndDrop);
  // The slingshot game Vora Ziza draws its own sky.
  self.set_USE_GLOBAL_BACKGROUND(m != Mode::kShot);
}

}  // namespace

void AppSettings_static_activateGameType(pc::Frame& f, NN<AppSettings::Class> self, int32_t type,
                                  int32_t mode, bool showMathLocalization, bool useDivisionMathLocalization,
                                  bool showDecimalLocalization, bool useMultiBoardInput) {
  activate(self, type, mode, showMathLocalization, useDivisionMathLocalization, showDecimalLocalization,
           useMultiBoardInput);
}

void AppSettings_static_activateGameTypeBundle(pc::Frame& f, NN<AppSettings::Class> self,
                                        int32_t gameType, int32_t mode, bool showMathLocalization,
                                        bool useDivisionMathLocalization, bool showDecimalLocalization,
                                        bool useMultiBoardInput) {
  activate(self, gameType, mode, showMathLocalization, useDivisionMathLocalization, showDecimalLocalization,
           useMultiBoardInput);
  f.classOf<game::GameManagerLoader>().load();
}

void AppSettings_static_enableVoraZiza(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kShot);
}
void AppSettings_static_enableTrainer(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kTrainer);
}
void AppSettings_static_enableVivavorShot(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kVivavor);
}
void AppSettings_static_enableTrickShot(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kTrickShot);
}
void AppSettings_static_enableVirAzid(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kDuvShot);
}
void AppSettings_static_enableMathAttack(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kAttack);
}
void AppSettings_static_enableDragAndDrop(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kDragAndDrop);
}

void AppSettings_static_initTaskTypesAndRanges(pc::Frame& f, NN<AppSettings::Class> self) {
  self.set_RENDER_SIMPLE_RANGES(false);
  self.set_RENDER_SIMPLE_TYPES(false);
  self.set_NUMBER_OF_RANGES(0);
  self.set_NUMBER_OF_TASK_TYPES(0);
  self.set_USE_RANGE_1(false);
  self.set_USE_RANGE_2(false);
  self.set_USE_RANGE_3(false);
  self.set_USE_RANGE_4(false);
  self.set_USE_RANGE_5(false);
  self.set_USE_RANGE_6(false);
  self.set_USE_TASK_TYPE_1(false);
  self.set_USE_TASK_TYPE_2(false);
  self.set_USE_TASK_TYPE_3(false);
  self.set_USE_TASK_TYPE_4(false);
  self.set_HIDE_TASK_RANGE_BUTTONS(true);
  self.set_HIDE_TASK_TYPE_BUTTONS(true);
  self.set_RANGE_BUTTON_X_GAP(30.0);
  self.set_RANGE_BUTTON_WIDTH(138.0);
  self.set_RANGE_BUTTON_HEIGHT(80.0);
  self.set_RANGE_BUTTON_LEFT_RIGHT_PADDING(20.0);
  self.set_RANGE_BUTTON_AUTO_WIDTH(false);
  self.set_TYPE_BUTTON_X_GAP(30.0);
  self.set_TYPE_BUTTON_WIDTH(172.0);
  self.set_TYPE_BUTTON_HEIGHT(80.0);
  self.set_TYPE_BUTTON_LEFT_RIGHT_PADDING(20.0);
  self.set_TYPE_BUTTON_AUTO_WIDTH(false);
}

void AppSettings_static_setTaskTypes(pc::Frame& f, NN<AppSettings::Class> self, bool type1,
                              bool type2, bool type3, bool type4) {
  self.set_USE_TASK_TYPE_1(type1);
  self.set_USE_TASK_TYPE_2(type2);
  self.set_USE_TASK_TYPE_3(type3);
  self.set_USE_TASK_TYPE_4(type4);
  self.set_NUMBER_OF_TASK_TYPES(int32_t(type1) + type2 + type3 + type4);
  self.set_HIDE_TASK_TYPE_BUTTONS(false);
}

void AppSettings_static_setRanges(pc::Frame& f, NN<AppSettings::Class> self, bool range1,
                           bool range2, bool range3, bool range4, bool range5, bool range6) {
  self.set_USE_RANGE_1(range1);
  self.set_USE_RANGE_2(range2);
  self.set_USE_RANGE_3(range3);
  self.set_USE_RANGE_4(range4);
  self.set_USE_RANGE_5(range5);
  self.set_USE_RANGE_6(range6);
  self.set_NUMBER_OF_RANGES(int32_t(range1) + range2 + range3 + range4 + range5 + range6);
  self.set_HIDE_TASK_RANGE_BUTTONS(false);
}

void AppSettings_static_addSimpleTaskType(pc::Frame& f, NN<AppSettings::Class> self, String* title,
                                   double fontSize) {
  const int32_t k = self.NUMBER_OF_TASK_TYPES();
  self.set_HIDE_TASK_TYPE_BUTTONS(false);
  self.set_RENDER_SIMPLE_TYPES(true);
  switch (k) {
#define TQ_TYPE(k, n)                   \
  case k:                               \
    self.set_USE_TASK_TYPE_##n(true);   \
    self.set_TYPE_##n##_TITLE(title);   \
    self.set_TYPE_##n##_FONT_SIZE(fontSize); \
    break;
    TQ_TYPE(0, 1) TQ_TYPE(1, 2) TQ_TYPE(2, 3) TQ_TYPE(3, 4)
#undef TQ_TYPE
    default:
      break;  // past four records the count still grows
  }
  self.set_NUMBER_OF_TASK_TYPES(k + 1);
}

namespace {

// Appends a range record: `intValue` given, its decimal text replaces the
// title's first "%" and becomes the record's value; none, the title stays.
void appendRange(pc::Frame& f, NN<AppSettings::Class> self, String* title, double fontSize, const int32_t* intValue) {
  const int32_t k = self.NUMBER_OF_RANGES();
  self.set_HIDE_TASK_RANGE_BUTTONS(false);
  self.set_RENDER_SIMPLE_RANGES(true);
  String* shown = title;
  if (intValue) {
    // A null title is the configuration's mistake: replace() on null is 1009.
    shown = f.coerceString(f.call(pc::Value::of(title), "replace"_n, "%"_s, f.toString(pc::Value::of(*intValue))));
  }
  switch (k) {
#define TQ_RANGE(k, n)                                          \
  case k:                                                       \
    self.set_USE_RANGE_##n(true);                               \
    self.set_RANGE_##n##_TITLE(shown);                          \
    self.set_RANGE_##n##_FONT_SIZE(fontSize);                   \
    if (intValue) self.set_RANGE_##n##_INT_VALUE(*intValue);    \
    break;
    TQ_RANGE(0, 1) TQ_RANGE(1, 2) TQ_RANGE(2, 3) TQ_RANGE(3, 4) TQ_RANGE(4, 5) TQ_RANGE(5, 6)
#undef TQ_RANGE
    default:
      break;  // past six records the count still grows
  }
  self.set_NUMBER_OF_RANGES(k + 1);
}

}  // namespace

void AppSettings_static_addSimpleIntRange(pc::Frame& f, NN<AppSettings::Class> self, String* title,
                                   double fontSize, int32_t intValue) {
  appendRange(f, self, title, fontSize, &intValue);
}

void AppSettings_static_addDecimalRange(pc::Frame& f, NN<AppSettings::Class> self, String* title,
                                 double fontSize) {
  appendRange(f, self, title, fontSize, nullptr);
}

void AppSettings_static_setTypeButtonSize(pc::Frame& f, NN<AppSettings::Class> self, double w) {
  if (w != 0) self.set_TYPE_BUTTON_WIDTH(w);
}

void AppSettings_static_setRangeButtonSize(pc::Frame& f, NN<AppSettings::Class> self, double w) {
  if (w != 0) self.set_RANGE_BUTTON_WIDTH(w);
}

// Without a folder the pictures go to "App Screenshots" in the app's own
// storage folder: a fixed drive path of another system means nothing here.
void AppSettings_static_enableScreenShots(pc::Frame& f, NN<AppSettings::Class> self,
                                   String* savePath) {
  self.set_ENABLE_SCREEN_SHOTS(true);
  const bool empty = savePath == nullptr || f.toInt32(f.get(pc::Value::of(savePath), "length"_n)) == 0;
  self.set_SCREEN_SHOT_PATH(empty ? f.str("app-storage:/App Screenshots/"_s) : savePath);
}

// The embedded worker bytes, uncompressed with COMPRESS_METHOD, made into a
// worker without extra privileges and kept by the document object. A
// missing asset or bytes that do not decompress end in the error they
// raise, and no worker is stored.
void AppSettings_static_loadVC(pc::Frame& f, NN<AppSettings::Class> self) {
  pc::Value asset = f.classOf<game::AssetFactory>().VectorCollector();
  pc::Value bytes = f.construct(f.deref(asset));
  f.call(bytes, "uncompress"_n, self.COMPRESS_METHOD());
  NN<api::glint_system::WorkerDomain> domain = f.deref(f.classOf<api::glint_system::WorkerDomain>().current());
  pc::Value worker = f.call(domain, "createWorker"_n, bytes, false);
  f.deref(self.mApp()).set_mVCWorker(f.coerce<api::glint_system::Worker>(worker));
}

}  // namespace game::impl
