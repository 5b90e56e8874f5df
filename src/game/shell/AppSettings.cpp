// AppSettings: the static configuration's operations that set groups of
// fields (colours, the multi-app set, game type and mode, the seven game
// mode switches, the task type and range records, screenshots), the making
// of the embedded recognizer worker, and the drawing shared by the screens
// (option buttons, labels in the game font, pictures over a picture, the
// recolouring of a one-colour picture).
#include "bodies/AppSettings.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/system/Worker.h"
#include "api/glint/system/WorkerDomain.h"
#include "api/glint/text/TextFormat.h"
#include "game/AssetFactory.h"
#include "game/GameManagerLoader.h"
#include "game/IAppConfig.h"
#include "game/Main.h"

namespace game::impl {

using game::AppSettings;

namespace {

// One channel of a colour moved by an offset, then scaled, clamped to a byte.
uint32_t derivedChannel(uint32_t channel, double offset, double multiplier) {
  // The offset is added before scaling, the reverse of a ColorTransform. Channel 128 with offset
  // -28 and multiplier 1.5 gives 150 here; multiplying first would give 164.
  const double v = (double(channel) + offset) * multiplier;
  // The negated form is deliberate in effect: a comparison with NaN is false, so v < 0 would let
  // NaN through to the conversion below, which is undefined for NaN and for negative values.
  if (!(v >= 0)) return 0;  // below zero (or not a number)
  if (v > 255) return 255;
  // The fraction is dropped, not rounded: 149.9 becomes 149.
  return uint32_t(v);
}

// Takes the multipliers first and the offsets second, while derivedChannel takes its offset first,
// so watch the order when editing the calls. Because a channel is clamped to a byte before it is
// shifted back, an overflow can't spill into its neighbour.
uint32_t derivedColor(uint32_t base, double rm, double gm, double bm, double ro, double go, double bo) {
  return derivedChannel((base >> 16) & 0xFF, ro, rm) << 16 | derivedChannel((base >> 8) & 0xFF, go, gm) << 8 |
         derivedChannel(base & 0xFF, bo, bm);
}

// Each 8-bit channel to two thirds, truncated.
uint32_t darkened(uint32_t c) {
  // The multiplication comes before the integer division, since 2 / 3 alone would be 0. For
  // 0x0B8375 the channels 11, 131 and 117 become 7, 87 and 78, giving 0x07574E.
  return ((c >> 16 & 0xFF) * 2 / 3) << 16 | ((c >> 8 & 0xFF) * 2 / 3) << 8 | (c & 0xFF) * 2 / 3;
}

}  // namespace

void AppSettings_cinit_call(pc::Frame& f, NN<AppSettings::Class> self) {
  using api::glint_text::TextFormat;
  // This one format object is shared by the labels built further down, which change its size and
  // colour before use. They ask for embedded fonts, so the name has to be that of a font embedded
  // in the program.
  self.set_mTextFormat(f.construct<TextFormat>(f.str("MainAppFont"_s)));
  self.set_mTextFormatRu(f.construct<TextFormat>(f.str("MainAppFontRu"_s)));
}

// Three colours fan out to ten fields. Call it before anything that derives from the background or
// button colour, and before overriding one of the ten, because it replaces them unconditionally.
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
  // Derived from the background as it is at this moment; a later change of background does not
  // carry over. With background 0xFFF8EE, multipliers of 1 and offsets of -16 the result is
  // 0xEFE8DE.
  self.set_DESIGN_AUXILIARY_BUTTON_COLOR(
      derivedColor(self.DESIGN_MAIN_BG_COLOR(), redMult, greenMult, blueMult, redOffset, greenOffset, blueOffset));
}

void AppSettings_static_setAuxiliaryButtonDownColor(pc::Frame& f, NN<AppSettings::Class> self,
                                             double redMult, double greenMult, double blueMult, double redOffset,
                                             double greenOffset, double blueOffset) {
  // The base here is the normal button colour, not the page background used for the unpressed
  // auxiliary button, so the button colour must be set first.
  self.set_DESIGN_AUXILIARY_BUTTON_DOWN_COLOR(
      derivedColor(self.DESIGN_BUTTON_COLOR(), redMult, greenMult, blueMult, redOffset, greenOffset, blueOffset));
}

void AppSettings_static_enableCustomAuxiliaryButtonBorderColor(pc::Frame& f,
                                                        NN<AppSettings::Class> self, uint32_t newColor) {
  // The flag and the colour are set together, so a reader that sees the flag on finds a colour
  // chosen by the caller.
  self.set_DESIGN_AUXILIARY_BUTTON_ENABLE_CUSTOM_BORDER_COLOR(true);
  self.set_DESIGN_AUXILIARY_BUTTON_CUSTOM_BORDER_COLOR(newColor);
}

void AppSettings_static_enableColorTranformOfSkyBackground(pc::Frame& f, NN<AppSettings::Class> self,
                                                    double redMult, double greenMult, double blueMult,
                                                    double redOffset, double greenOffset, double blueOffset) {
  self.set_DESIGN_ENABLE_COLOR_TRANSFORM_OF_SKY_BG(true);
  // The constructor takes four multipliers and then four offsets, so the fixed 1.0 and 0.0 in the
  // alpha places leave transparency unchanged. Multiplication comes first: red 150 with multiplier
  // 1.4 and offset -40 becomes 170.
  self.set_DEISGN_SKY_BG_COLOR_TRANSFORM(f.construct<api::glint_geom::ColorTransform>(
      redMult, greenMult, blueMult, 1.0, redOffset, greenOffset, blueOffset, 0.0));
}

void AppSettings_static_enableColorTranformOfMainViewButtons(pc::Frame& f,
                                                      NN<AppSettings::Class> self, double redMult, double greenMult,
                                                      double blueMult, double redOffset, double greenOffset,
                                                      double blueOffset) {
  self.set_DESIGN_ENABLE_COLOR_TRANSFORM_OF_MAIN_VIEW_BUTTONS(true);
  // Same argument layout as for the sky, stored in a separate field, so the two recolourings can
  // be set independently.
  self.set_DEISGN_MAIN_VIEW_COLOR_TRANSFORM(f.construct<api::glint_geom::ColorTransform>(
      redMult, greenMult, blueMult, 1.0, redOffset, greenOffset, blueOffset, 0.0));
}

void AppSettings_static_activateCustomBitmapBackground(pc::Frame& f, NN<AppSettings::Class> self,
                                                api::glint_display::Bitmap bg) {
  // The bitmap is stored as given, with no copy of its pixels made here, so recolouring its pixel
  // data later would show in the background as well.
  self.set_DESIGN_USE_CUTOM_BITMAP_BACKGROUND(true);
  self.set_DESIGN_CUSTOM_BITMAP_BACKGROUND(bg);
}

void AppSettings_static_enablePromoImageMode(pc::Frame& f, NN<AppSettings::Class> self) {
  self.set_PROMO_IMAGE_MODE(true);
  // Copied once, at the time of the call: choose the design's promo colour before turning this
  // mode on.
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
  // Applied just when scrolling is requested. Otherwise the margin keeps whatever value it had,
  // including one left by an earlier call.
  if (enableScrolling) self.set_MULTI_APP_BUTTON_MARGIN(-2.0);
  // Both side borders are darker versions of the current button colours, so the palette must
  // already be in place. A pressed colour of 0xFF6F3C, for example, gives the active border
  // 0xAA4A28.
  self.set_DESIGN_SIDE_BUTTON_BORDER(darkened(self.DESIGN_BUTTON_COLOR()));
  self.set_DESIGN_SIDE_BUTTON_ACTIVE_BORDER(darkened(self.DESIGN_BUTTON_DOWN_COLOR()));
}

void AppSettings_static_enableAdditionalApp(pc::Frame& f, NN<AppSettings::Class> self,
                                     int32_t appNumber, String* buttonTitle, double fontSize, double fontLeading,
                                     double titleXAdjustment) {
  // The apps are stored in separately named fields rather than an array, so a number has to be
  // turned into field names at compile time. The bundle itself is switched on by
  // enableMultiAppBundle, not here.
  switch (appNumber) {
// The ## operator pastes the number into the field names, so TQ_APP(2) writes APP2_ENABLED,
// APP2_BUTTON_TITLE and so on. The break inside the macro keeps one app's case from running into
// the next.
#define TQ_APP(n)                                             \
  case n:                                                     \
    self.set_APP##n##_ENABLED(true);                          \
    self.set_APP##n##_BUTTON_TITLE(buttonTitle);              \
    self.set_APP##n##_BUTTON_FONT_SIZE(fontSize);             \
    self.set_APP##n##_BUTTON_FONT_LEADING(fontLeading);       \
    self.set_APP##n##_BUTTON_TITLE_X_ADJUSTMENT(titleXAdjustment); \
    break;
    // Adding another app needs both its set of fields and an entry here.
    TQ_APP(2) TQ_APP(3) TQ_APP(4) TQ_APP(5) TQ_APP(6) TQ_APP(7) TQ_APP(8) TQ_APP(9) TQ_APP(10) TQ_APP(11)
    TQ_APP(12) TQ_APP(13) TQ_APP(14) TQ_APP(15) TQ_APP(16) TQ_APP(17) TQ_APP(18) TQ_APP(19) TQ_APP(20) TQ_APP(21)
#undef TQ_APP
    default:
      break;  // app 1 is the main app; numbers past the set change nothing
  }
}

void AppSettings_static_enableBundleMode(pc::Frame& f, NN<AppSettings::Class> self) {
  self.set_BUNDLE_MODE(true);
  // Overwrites any threshold set before, so an app that wants another number must set it after
  // enabling bundle mode.
  self.set_NUMBER_OF_STARS_TO_UNLOCK_STAR_BUTTON(32);
}

namespace {

// Common to both public activation methods, so they record identical state. Four neighbouring
// bools are easy to swap without a compiler complaint; showDecimal is the one processTitle later
// consults.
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

// Each switch is assigned the result of a comparison, so choosing a mode also clears the previous
// one. A new mode needs an enumerator above and a line here, or it would leave all the switches
// off.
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
  // Records the choice without loading anything, in contrast to the bundle variant below.
  activate(self, type, mode, showMathLocalization, useDivisionMathLocalization, showDecimalLocalization,
           useMultiBoardInput);
}

void AppSettings_static_activateGameTypeBundle(pc::Frame& f, NN<AppSettings::Class> self,
                                        int32_t gameType, int32_t mode, bool showMathLocalization,
                                        bool useDivisionMathLocalization, bool showDecimalLocalization,
                                        bool useMultiBoardInput) {
  activate(self, gameType, mode, showMathLocalization, useDivisionMathLocalization, showDecimalLocalization,
           useMultiBoardInput);
  // Comes after the settings are written, so anything the loader reads from them is already the
  // new game's.
  f.classOf<game::GameManagerLoader>().load();
}

// Turns on USE_MATH_SHOT, and is the one mode that turns the global background off.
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
// The switch behind this name is USE_MATH_DUV_SHOT.
void AppSettings_static_enableVirAzid(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kDuvShot);
}
void AppSettings_static_enableMathAttack(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kAttack);
}
void AppSettings_static_enableDragAndDrop(pc::Frame& f, NN<AppSettings::Class> self) {
  useMode(self, Mode::kDragAndDrop);
}

// Brings the range and type records back to an empty state and must run before a fresh set is
// added. Titles, font sizes and range values are not cleared; the USE flags and counts decide
// which records are in use.
void AppSettings_static_initTaskTypesAndRanges(pc::Frame& f, NN<AppSettings::Class> self) {
  self.set_RENDER_SIMPLE_RANGES(false);
  self.set_RENDER_SIMPLE_TYPES(false);
  // The add methods use these counts as the index of the next record, so zero makes the next
  // addition fill record 1.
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
  // The buttons stay hidden until a set or add method below supplies something to show.
  self.set_HIDE_TASK_RANGE_BUTTONS(true);
  self.set_HIDE_TASK_TYPE_BUTTONS(true);
  self.set_RANGE_BUTTON_X_GAP(30.0);
  self.set_RANGE_BUTTON_WIDTH(138.0);
  self.set_RANGE_BUTTON_HEIGHT(80.0);
  self.set_RANGE_BUTTON_LEFT_RIGHT_PADDING(20.0);
  // With auto width off the fixed widths above apply. When it is on, the render methods replace
  // the width with one measured from the title.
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
  // The bools add up as 0 or 1, so types 1 and 3 alone give a count of 2. The count is not the
  // highest record number, which matters to addSimpleTaskType: it expects records filled from 1
  // without gaps.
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
  // Counts the chosen ranges in the same way. The titles are untouched, and so is
  // RENDER_SIMPLE_RANGES, which decides who draws the text on the buttons.
  self.set_NUMBER_OF_RANGES(int32_t(range1) + range2 + range3 + range4 + range5 + range6);
  self.set_HIDE_TASK_RANGE_BUTTONS(false);
}

void AppSettings_static_addSimpleTaskType(pc::Frame& f, NN<AppSettings::Class> self, String* title,
                                   double fontSize) {
  // The count before the addition is a zero-based index, while the record names start at 1: a
  // count of 2 fills record 3.
  const int32_t k = self.NUMBER_OF_TASK_TYPES();
  self.set_HIDE_TASK_TYPE_BUTTONS(false);
  // From now on the title stored here is drawn by renderTypeButton itself instead of being left to
  // the app's configuration object.
  self.set_RENDER_SIMPLE_TYPES(true);
  switch (k) {
#define TQ_TYPE(k, n)                   \
  case k:                               \
    self.set_USE_TASK_TYPE_##n(true);   \
    self.set_TYPE_##n##_TITLE(title);   \
    self.set_TYPE_##n##_FONT_SIZE(fontSize); \
    break;
    // The first argument is the current count, the second the record it fills.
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
  // As with task types, the old count selects the record, so count 0 fills range 1. It is read
  // once here and written back plus one at the end.
  const int32_t k = self.NUMBER_OF_RANGES();
  self.set_HIDE_TASK_RANGE_BUTTONS(false);
  self.set_RENDER_SIMPLE_RANGES(true);
  String* shown = title;
  // A pointer is used so that "no value" differs from the valid value 0. The title "0 - %" with 20
  // becomes "0 - 20"; with a string pattern just the first "%" is replaced.
  if (intValue) {
    // A null title is the configuration's mistake: replace() on null is 1009.
    shown = f.coerceString(f.call(pc::Value::of(title), "replace"_n, "%"_s, f.toString(pc::Value::of(*intValue))));
  }
  // A record added without a value keeps whatever its INT_VALUE field already held, since that
  // field is written just when intValue is given.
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
  // The address of the parameter is enough, because appendRange reads the value during the call
  // and does not keep the pointer.
  appendRange(f, self, title, fontSize, &intValue);
}

void AppSettings_static_addDecimalRange(pc::Frame& f, NN<AppSettings::Class> self, String* title,
                                 double fontSize) {
  // The null pointer says that there is no integer value, so a "%" in the title would stay as
  // written.
  appendRange(f, self, title, fontSize, nullptr);
}

void AppSettings_static_setTypeButtonSize(pc::Frame& f, NN<AppSettings::Class> self, double w) {
  // Zero means "keep the current width". The height is not affected, and with auto width on the
  // next titled button replaces this value.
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
  // The null test comes first, so the length is not read from a null string. A path that is given
  // is stored unchanged, with no separator added.
  const bool empty = savePath == nullptr || f.toInt32(f.get(pc::Value::of(savePath), "length"_n)) == 0;
  self.set_SCREEN_SHOT_PATH(empty ? f.str("app-storage:/App Screenshots/"_s) : savePath);
}

// The embedded worker bytes, uncompressed with COMPRESS_METHOD, made into a
// worker without extra privileges and kept by the document object. A
// missing asset or bytes that do not decompress end in the error they
// raise, and no worker is stored.
void AppSettings_static_loadVC(pc::Frame& f, NN<AppSettings::Class> self) {
  pc::Value asset = f.classOf<game::AssetFactory>().VectorCollector();
  // A new byte object is made on each call, so unpacking it does not touch bytes from an earlier
  // call.
  pc::Value bytes = f.construct(f.deref(asset));
  // Unpacks in place, which is why no result is kept and why it must come before the worker is
  // created from the same bytes.
  f.call(bytes, "uncompress"_n, self.COMPRESS_METHOD());
  NN<api::glint_system::WorkerDomain> domain = f.deref(f.classOf<api::glint_system::WorkerDomain>().current());
  pc::Value worker = f.call(domain, "createWorker"_n, bytes, false);
  // The worker is stored but not started here.
  f.deref(self.mApp()).set_mVCWorker(f.coerce<api::glint_system::Worker>(worker));
}

namespace {

// The label recipe: a text field sized to its text in the game font, the
// shared format's size (and colour, when given) set first.
pc::Value label(pc::Frame& f, String* text, double size, const uint32_t* color) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  pc::Value field = f.construct(f.getDefinition("glint.text::TextField"_n));
  // Left auto-sizing lets the field grow to fit its text, so its width and height can later be
  // read as the text's own measurements.
  f.set(field, "autoSize"_n, "left"_s);
  // This is the shared format, not a private one: the size set here remains for the next label. A
  // call without a colour leaves the colour of an earlier label in place, which does no harm when
  // the text is just measured.
  pc::Value format = pc::Value(s.mTextFormat());
  f.set(format, "size"_n, size);
  if (color) f.set(format, "color"_n, *color);
  // Must precede the text, because a default format applies to text set after it.
  f.set(field, "defaultTextFormat"_n, format);
  f.set(field, "antiAliasType"_n, "advanced"_s);
  f.set(field, "embedFonts"_n, true);
  f.set(field, "selectable"_n, false);
  f.set(field, "text"_n, pc::Value::of(text));
  return field;
}

// Fields made by label are untyped values, so their properties are looked up by name and converted
// to a number.
double number(pc::Frame& f, pc::Value o, pc::NameLit name) { return f.toNumber(f.get(o, name)); }

// A rounded button plate: fill and border in the normal or the active
// (state 2) colours, `w` x `h`, cached as a bitmap by the caller's choice.
NN<api::glint_display::Sprite> plate(pc::Frame& f, int32_t state, double w, double h) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<api::glint_display::Sprite> sprite = f.construct<api::glint_display::Sprite>();
  pc::Value g = f.get(sprite, "graphics"_n);
  // State 2 is the active look; any other number gives the normal one.
  const bool active = state == 2;
  f.call(g, "beginFill"_n, active ? s.DESIGN_BUTTON_DOWN_COLOR() : s.DESIGN_BUTTON_COLOR(), 1.0);
  // After the colour and opacity come no pixel hinting, normal scaling, default caps and joints,
  // and a mitre limit of 3.
  f.call(g, "lineStyle"_n, s.DESIGN_BUTTON_BORDER_THICKNESS(),
         active ? s.DESIGN_BUTTON_DOWN_BORDER_COLOR() : s.DESIGN_BUTTON_BORDER_COLOR(), 1.0, false, "normal"_s,
         pc::Value::of((String*)nullptr), pc::Value::of((String*)nullptr), 3.0);
  // One radius setting is used for both axes, so the corners curve evenly.
  f.call(g, "drawRoundRect"_n, 0.0, 0.0, w, h, s.DESIGN_BUTTON_BORDER_RADIUS(), s.DESIGN_BUTTON_BORDER_RADIUS());
  return sprite;
}

// Gives the title and, through the pointer, its font size. For a number outside 1 to 4 the result
// is null and the size is left alone, so callers initialise it and check the number before
// drawing.
String* typeTitle(NN<AppSettings::Class> s, int32_t type, double* size) {
  switch (type) {
    case 1: *size = s.TYPE_1_FONT_SIZE(); return s.TYPE_1_TITLE();
    case 2: *size = s.TYPE_2_FONT_SIZE(); return s.TYPE_2_TITLE();
    case 3: *size = s.TYPE_3_FONT_SIZE(); return s.TYPE_3_TITLE();
    case 4: *size = s.TYPE_4_FONT_SIZE(); return s.TYPE_4_TITLE();
    default: return nullptr;
  }
}

// The same contract as typeTitle, for ranges 1 to 6.
String* rangeTitle(NN<AppSettings::Class> s, int32_t range, double* size) {
  switch (range) {
    case 1: *size = s.RANGE_1_FONT_SIZE(); return s.RANGE_1_TITLE();
    case 2: *size = s.RANGE_2_FONT_SIZE(); return s.RANGE_2_TITLE();
    case 3: *size = s.RANGE_3_FONT_SIZE(); return s.RANGE_3_TITLE();
    case 4: *size = s.RANGE_4_FONT_SIZE(); return s.RANGE_4_TITLE();
    case 5: *size = s.RANGE_5_FONT_SIZE(); return s.RANGE_5_TITLE();
    case 6: *size = s.RANGE_6_FONT_SIZE(); return s.RANGE_6_TITLE();
    default: return nullptr;
  }
}

// The bitmaps sharing a picture's pixels, smoothed.
pc::Value sharing(pc::Frame& f, api::glint_display::Bitmap picture) {
  // A display object can have just one parent, so a new Bitmap is made and the original stays
  // where it is. The pixels are shared rather than copied, so recolouring one changes the other.
  pc::Value copy = f.construct(f.getDefinition("glint.display::Bitmap"_n), f.get(f.deref(picture), "bitmapData"_n),
                               "auto"_s, false);
  f.set(copy, "smoothing"_n, true);
  return copy;
}

}  // namespace

// The title of a button written with commas, in the player's decimal
// notation: with the point, at most the first two commas become points.
String* AppSettings_static_processTitle(pc::Frame& f, NN<AppSettings::Class> self, String* title) {
  // The application object is read just when decimal localization is shown, thanks to the short
  // circuit. Localization 1 is the notation with a point; in other cases the title is returned
  // untouched.
  if (!self.SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW() || f.deref(self.mApp()).mDecimalLocalization() != 1)
    return title;
  pc::Value t = pc::Value::of(title);
  // A string pattern replaces one occurrence, hence the two calls: "0,1 - 0,5" becomes "0.1 -
  // 0.5", while a third comma would stay.
  t = f.call(t, "replace"_n, ","_s, "."_s);
  t = f.call(t, "replace"_n, ","_s, "."_s);
  return f.coerceString(t);
}

double AppSettings_static_getTextWidth(pc::Frame& f, NN<AppSettings::Class> self, String* textToDraw,
                                       double textSize) {
  // Measures with a temporary field that is not added to any sprite, using the same recipe as the
  // drawn labels so that the two agree. The width is the one at scale 1.
  return number(f, label(f, textToDraw, textSize, nullptr), "width"_n);
}

void AppSettings_static_drawCenteredTextOnSprite(pc::Frame& f, NN<AppSettings::Class> self,
                                                 api::glint_display::Sprite sprite, String* textToDraw,
                                                 double textSize, double scaleX) {
  const uint32_t color = self.DESIGN_BUTTON_TEXT_COLOR();
  pc::Value field = label(f, textToDraw, textSize, &color);
  // Set before the width is read, because the width includes the scale. On a sprite 200 wide, text
  // 80 wide is placed at x = 60; at scale 0.5 it measures 40 and is placed at 80.
  f.set(field, "scaleX"_n, scaleX);
  NN<api::glint_display::Sprite> target = f.deref(sprite);
  f.set(field, "x"_n, (target.width() - number(f, field, "width"_n)) * 0.5);
  f.set(field, "y"_n, (target.height() - number(f, field, "height"_n)) * 0.5);
  // Added last, after the sprite's size was read, since a child counts towards its parent's width
  // and height.
  f.call(target, "addChild"_n, field);
}

void AppSettings_static_drawTextOnSprite(pc::Frame& f, NN<AppSettings::Class> self, api::glint_display::Sprite sprite,
                                         String* textToDraw, double x, double y, double textSize, double scaleX) {
  const uint32_t color = self.DESIGN_BUTTON_TEXT_COLOR();
  pc::Value field = label(f, textToDraw, textSize, &color);
  // Places the field's top left corner, in the sprite's own coordinates, with no centring.
  f.set(field, "x"_n, x);
  f.set(field, "y"_n, y);
  f.set(field, "scaleX"_n, scaleX);
  f.call(f.deref(sprite), "addChild"_n, field);
}

api::glint_display::Sprite AppSettings_static_renderTypeButton(pc::Frame& f, NN<AppSettings::Class> self,
                                                               int32_t type, int32_t buttonState) {
  double size = 0;
  String* title = typeTitle(self, type, &size);
  // Stores the measured width in the shared setting, before the plate is drawn from it. A title
  // 100 wide with padding 20 gives 140, which later type buttons also use until the setting
  // changes. The number check keeps the null title of an unknown type from being measured.
  if (self.TYPE_BUTTON_AUTO_WIDTH() && self.RENDER_SIMPLE_TYPES() && type >= 1 && type <= 4)
    self.set_TYPE_BUTTON_WIDTH(self.getTextWidth(self.processTitle(title), size) +
                               2 * self.TYPE_BUTTON_LEFT_RIGHT_PADDING());
  NN<api::glint_display::Sprite> sprite = plate(f, buttonState, self.TYPE_BUTTON_WIDTH(), self.TYPE_BUTTON_HEIGHT());
  // Simple titles come from the records filled by addSimpleTaskType. Otherwise the current app's
  // configuration object draws on the plate, so it must be set before this runs.
  if (self.RENDER_SIMPLE_TYPES()) {
    if (type >= 1 && type <= 4) self.drawCenteredTextOnSprite(sprite, self.processTitle(title), size, 1.0);
  } else {
    f.deref(self.mCurrentAppConfig()).renderTypeButtonText(sprite, type);
  }
  // Switched on once the plate and its text are complete.
  sprite.set_cacheAsBitmap(true);
  return sprite;
}

api::glint_display::Sprite AppSettings_static_renderDefaultTypeButton(pc::Frame& f, NN<AppSettings::Class> self,
                                                                      int32_t type, int32_t buttonState) {
  // A plate with no text, in the current width: with auto width on, that is the width last
  // measured by renderTypeButton.
  NN<api::glint_display::Sprite> sprite = plate(f, buttonState, self.TYPE_BUTTON_WIDTH(), self.TYPE_BUTTON_HEIGHT());
  sprite.set_cacheAsBitmap(true);
  return sprite;
}

api::glint_display::Sprite AppSettings_static_renderRangeButton(pc::Frame& f, NN<AppSettings::Class> self,
                                                                int32_t range, int32_t buttonState) {
  double size = 0;
  String* title = rangeTitle(self, range, &size);
  // Works like the type button: the measured width goes into the shared range setting first and is
  // then used for the plate.
  if (self.RANGE_BUTTON_AUTO_WIDTH() && self.RENDER_SIMPLE_RANGES() && range >= 1 && range <= 6)
    self.set_RANGE_BUTTON_WIDTH(self.getTextWidth(self.processTitle(title), size) +
                                2 * self.RANGE_BUTTON_LEFT_RIGHT_PADDING());
  NN<api::glint_display::Sprite> sprite =
      plate(f, buttonState, self.RANGE_BUTTON_WIDTH(), self.RANGE_BUTTON_HEIGHT());
  // An unknown range number gets a plain plate in simple mode, while in the other mode the number
  // is passed on to the configuration object as it is.
  if (self.RENDER_SIMPLE_RANGES()) {
    if (range >= 1 && range <= 6) self.drawCenteredTextOnSprite(sprite, self.processTitle(title), size, 1.0);
  } else {
    f.deref(self.mCurrentAppConfig()).renderRangeButtonText(sprite, range);
  }
  sprite.set_cacheAsBitmap(true);
  return sprite;
}

api::glint_display::Sprite AppSettings_static_renderDefaultRangeButton(pc::Frame& f, NN<AppSettings::Class> self,
                                                                       int32_t range, int32_t buttonState) {
  // Drawn without text at the current range width, which an earlier renderRangeButton may have
  // set.
  NN<api::glint_display::Sprite> sprite =
      plate(f, buttonState, self.RANGE_BUTTON_WIDTH(), self.RANGE_BUTTON_HEIGHT());
  sprite.set_cacheAsBitmap(true);
  return sprite;
}

api::glint_display::Sprite AppSettings_static_drawOneBitmapOverAnotherSprite(pc::Frame& f,
                                                                             NN<AppSettings::Class> self,
                                                                             api::glint_display::Bitmap imageBottom,
                                                                             api::glint_display::Bitmap imageTop,
                                                                             double offsetX, double offsetY) {
  // The empty Bitmap stands for "no second picture", so the two offsets of 0 that follow are not
  // used.
  return self.drawTwoBitmapsOverAnotherSprite(imageBottom, imageTop, api::glint_display::Bitmap{}, offsetX, offsetY,
                                              0, 0);
}

api::glint_display::Sprite AppSettings_static_drawTwoBitmapsOverAnotherSprite(
    pc::Frame& f, NN<AppSettings::Class> self, api::glint_display::Bitmap imageBottom,
    api::glint_display::Bitmap imageTop1, api::glint_display::Bitmap imageTop2, double offsetX1, double offsetY1,
    double offsetX2, double offsetY2) {
  NN<api::glint_display::Sprite> sprite = f.construct<api::glint_display::Sprite>();
  NN<api::glint_display::Bitmap> bottom = f.deref(imageBottom);
  // Sizes are cut to whole units before the centring arithmetic.
  const double bw = std::trunc(bottom.width()), bh = std::trunc(bottom.height());
  pc::Value under = sharing(f, imageBottom);
  // Added first so that it lies beneath the others; children added later are drawn on top.
  f.call(sprite, "addChild"_n, under);
  // Each top picture centred over the bottom one, moved by its offsets.
  auto over = [&](api::glint_display::Bitmap top, double dx, double dy) {
    NN<api::glint_display::Bitmap> t = f.deref(top);
    const double tw = std::trunc(t.width()), th = std::trunc(t.height());
    pc::Value copy = sharing(f, top);
    // Truncated again to land on a whole unit: a bottom 101 wide, a top 50 wide and an offset of 3
    // give 28.5, so x is 28. A top wider than the bottom gives a negative position, cut towards
    // zero.
    f.set(copy, "x"_n, std::trunc((bw - tw) * 0.5 + dx));
    f.set(copy, "y"_n, std::trunc((bh - th) * 0.5 + dy));
    f.call(sprite, "addChild"_n, copy);
  };
  // The first top picture is required, the second is optional. If both are given, the second
  // covers the first where they overlap.
  over(imageTop1, offsetX1, offsetY1);
  if (imageTop2.p) over(imageTop2, offsetX2, offsetY2);
  return sprite;
}

// Every pixel takes `color` and keeps its alpha, in the picture's own
// pixel data (so every bitmap sharing it changes too). One colour
// transform over the whole picture (red, green and blue multiplied by 0
// and offset to the colour, alpha kept) sets exactly what a walk of
// getPixel32 and setPixel32 over every column and row would, in one call.
void AppSettings_static_updateColor(pc::Frame& f, NN<AppSettings::Class> self, api::glint_display::Bitmap image,
                                    uint32_t color) {
  pc::Value data = f.get(f.deref(image), "bitmapData"_n);
  // Holds back the redrawing of bitmaps that show this data until the matching unlock below.
  f.call(data, "lock"_n);
  // For the colour 0x0B8375 the offsets are 11, 131 and 117. The upper byte of color is ignored,
  // so an alpha value passed there has no effect.
  pc::Value recolour = f.construct(f.getDefinition("glint.geom::ColorTransform"_n), 0.0, 0.0, 0.0, 1.0,
                                   double((color >> 16) & 0xFF), double((color >> 8) & 0xFF), double(color & 0xFF), 0.0);
  // The rectangle is the data's own full area, so the whole picture is recoloured, including fully
  // transparent pixels, which stay transparent.
  f.call(data, "colorTransform"_n, f.get(data, "rect"_n), recolour);
  f.call(data, "unlock"_n);
}

}  // namespace game::impl
