// The text engine's value classes (text_engine_natives.h).
#include "text_engine_natives.h"

#include <string>

#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "text/engine/engine_values.h"
#include "text/fonts/device/device_fonts.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

namespace en = tq::text::engine;
using tq::String;

namespace {

constexpr int32_t kElementFormatLocked = 2184;
constexpr int32_t kFontDescriptionLocked = 2185;
constexpr int32_t kInvalidParameter = 2004;

bool matchesLatin1(const void* value, const char* name) {
  return static_cast<const String*>(value)->equalsLatin1(name);
}

// Null: TypeError 2007; a name outside the table: ArgumentError 2008; both
// naming the parameter.
int32_t enumValue(tq::ScriptObject* self, const en::ValueName* table, const char* name, String* value) {
  tq::throwIfNull(self, value, name);
  const int32_t v = en::valueOfName(table, matchesLatin1, value);
  if (v < 0) tq::throwNotAcceptedValue(self->toplevel(), name);
  return v;
}

String* enumName(tq::ScriptObject* self, const en::ValueName* table, int32_t value) {
  const char* name = en::nameOfValue(table, value);
  return name ? self->core()->internConstantString(name) : nullptr;
}

[[noreturn]] void invalidParameter(tq::ScriptObject* self) {
  self->toplevel()->throwError(tq::builtin_classes::kArgumentError, kInvalidParameter);
}

[[noreturn]] void engineError(tq::ScriptObject* self, tq::fonts::EngineErrorCode code) {
  self->toplevel()->throwError(tq::builtin_classes::kError, en::scriptErrorForEngineError(code));
}

// The movie of the calling code, where its embedded fonts are looked up.
tq::LoadedMovie* callingMovie(tq::Toplevel* toplevel) {
  tq::TimelineThread* t = tq::currentCodeContextMovie(toplevel);
  return t ? t->movie() : nullptr;
}

// fontWeight and fontPosture of the static font queries: null is 2007,
// other names 2008; answers the style bits.
uint8_t styleArgument(tq::ClassClosure* self, String* weight, String* posture) {
  tq::throwIfNull(self, weight, "fontWeight");
  tq::throwIfNull(self, posture, "fontPosture");
  const int32_t bold = en::valueOfName(en::kFontWeightValues, matchesLatin1, weight);
  if (bold < 0) tq::throwNotAcceptedValue(self->toplevel(), "fontWeight");
  const int32_t italic = en::valueOfName(en::kFontPostureValues, matchesLatin1, posture);
  if (italic < 0) tq::throwNotAcceptedValue(self->toplevel(), "fontPosture");
  return uint8_t(bold | italic << 1);
}

}  // namespace

// --- FontDescription ---------------------------------------------------------------

bool FontDescriptionClass::isFontCompatible(String* fontName, String* fontWeight, String* fontPosture) {
  if (!fontName || fontName->length() == 0) return false;
  const uint8_t style = styleArgument(this, fontWeight, fontPosture);
  const std::string name = tq::utf8Text(fontName);
  tq::LoadedMovie* movie = callingMovie(toplevel());
  if (name.empty() || !movie) return false;
  // Exactly that style: no fallback to another.
  const tq::CharacterDef* d = tq::findFont(*movie, name, style, true, false);
  return en::openEmbeddedFont(d).get() != nullptr;
}

bool FontDescriptionClass::isDeviceFontCompatible(String* fontName, String* fontWeight, String* fontPosture) {
  tq::throwIfNull(this, fontName, "fontName");
  styleArgument(this, fontWeight, fontPosture);
  std::u16string name;
  name.reserve(size_t(fontName->length()));
  for (int32_t i = 0; i < fontName->length(); ++i) name.push_back(char16_t(fontName->charCodeAt(i)));
  tq::fonts::DeviceFontRequest request{reinterpret_cast<const uint16_t*>(name.data()), int32_t(name.size()), 0, 0};
  tq::fonts::EngineErrorCode error = 0;
  tq::fonts::CGFontTableSource* source =
      tq::fonts::CGFontTableSource::create(en::engineFontServices().allocator, &error, request);
  if (!source) return false;
  source->destroy();
  return true;
}

bool FontDescriptionClass::defineFontFromBytes(String* fontName, tq::pc::ObjectHandle fontData, String* fontWeight,
                                               String* fontPosture) {
  tq::throwIfNull(this, fontName, "fontName");
  tq::throwIfNull(this, fontData.p, "fontData");
  const uint8_t style = styleArgument(this, fontWeight, fontPosture);
  const std::string name = tq::utf8Text(fontName);
  tq::LoadedMovie* movie = callingMovie(toplevel());
  if (!movie) return false;
  if (tq::findFont(*movie, name, style, true, true))
    toplevel()->throwError(tq::builtin_classes::kArgumentError, 1508, {core()->internConstantString("fontName")});
  tq::ByteArrayObject* bytes = tq::ByteArrayObject::asByteArray(tq::pc::Value::ofObject(fontData.p).word());
  if (!bytes) return false;
  const tq::ByteArray& b = bytes->bytes();
  const uint32_t length = b.length();
  return tq::defineHeldFont(*movie, name, style, length ? b.readableData() : nullptr, length) != nullptr;
}

bool FontDescriptionObject::gcTrace(tq::Collector* c, size_t cursor) {
  fontName_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

void FontDescriptionObject::checkUnlocked() {
  if (core_.locked) toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, kFontDescriptionLocked);
}

String* FontDescriptionObject::get_renderingMode() { return enumName(this, en::kRenderingModeValues, core_.renderingMode); }
void FontDescriptionObject::set_renderingMode(String* value) {
  checkUnlocked();
  core_.renderingMode = enumValue(this, en::kRenderingModeValues, "renderingMode", value);
}
String* FontDescriptionObject::get_fontLookup() { return enumName(this, en::kFontLookupValues, core_.fontLookup); }
void FontDescriptionObject::set_fontLookup(String* value) {
  checkUnlocked();
  core_.fontLookup = uint8_t(enumValue(this, en::kFontLookupValues, "fontLookup", value));
}
String* FontDescriptionObject::get_fontName() {
  // Strings do not change: the stored one is the name's text.
  return fontName_.get();
}
void FontDescriptionObject::set_fontName(String* value) {
  checkUnlocked();
  tq::throwIfNull(this, value, "fontName");
  fontName_ = value;
}
String* FontDescriptionObject::get_fontPosture() { return enumName(this, en::kFontPostureValues, core_.italic); }
void FontDescriptionObject::set_fontPosture(String* value) {
  checkUnlocked();
  core_.italic = uint8_t(enumValue(this, en::kFontPostureValues, "fontPosture", value));
}
String* FontDescriptionObject::get_fontWeight() { return enumName(this, en::kFontWeightValues, core_.bold); }
void FontDescriptionObject::set_fontWeight(String* value) {
  checkUnlocked();
  core_.bold = uint8_t(enumValue(this, en::kFontWeightValues, "fontWeight", value));
}
String* FontDescriptionObject::get_cffHinting() { return enumName(this, en::kCffHintingValues, core_.cffHinting); }
void FontDescriptionObject::set_cffHinting(String* value) {
  checkUnlocked();
  core_.cffHinting = enumValue(this, en::kCffHintingValues, "cffHinting", value);
}
void FontDescriptionObject::set_locked(bool value) {
  checkUnlocked();
  core_.locked = value ? 1 : 0;
}

// --- ElementFormat -----------------------------------------------------------------

bool ElementFormatObject::gcTrace(tq::Collector* c, size_t cursor) {
  fontDescription_.trace(c);
  locale_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

void ElementFormatObject::checkUnlocked() {
  if (core_.locked) toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, kElementFormatLocked);
}

void ElementFormatObject::checked(en::SetResult r) {
  if (r == en::SetResult::kLocked) checkUnlocked();
  if (r == en::SetResult::kInvalid) invalidParameter(this);
}

#define TQ_FORMAT_ENUM(prop, table)                                             \
  String* ElementFormatObject::get_##prop() { return enumName(this, table, core_.prop); } \
  void ElementFormatObject::set_##prop(String* value) {                         \
    checkUnlocked();                                                            \
    core_.prop = enumValue(this, table, #prop, value);                          \
  }
TQ_FORMAT_ENUM(alignmentBaseline, en::kBaselineValues)
TQ_FORMAT_ENUM(breakOpportunity, en::kBreakOpportunityValues)
TQ_FORMAT_ENUM(digitCase, en::kDigitCaseValues)
TQ_FORMAT_ENUM(digitWidth, en::kDigitWidthValues)
TQ_FORMAT_ENUM(dominantBaseline, en::kDominantBaselineValues)
TQ_FORMAT_ENUM(kerning, en::kKerningValues)
TQ_FORMAT_ENUM(ligatureLevel, en::kLigatureLevelValues)
TQ_FORMAT_ENUM(textRotation, en::kFormatRotationValues)
TQ_FORMAT_ENUM(typographicCase, en::kTypographicCaseValues)
#undef TQ_FORMAT_ENUM

api::glint_text_engine::FontDescription ElementFormatObject::get_fontDescription() {
  return tq::pc::handleOf<api::glint_text_engine::FontDescription>(fontDescription_.get());
}

void ElementFormatObject::set_fontDescription(api::glint_text_engine::FontDescription value) {
  checkUnlocked();
  tq::throwIfNull(this, value.p, "fontDescription");
  auto* fd = static_cast<FontDescriptionObject*>(value.p);
  fontDescription_ = fd;
  fd->lock();
}

void ElementFormatObject::set_locale(String* value) {
  checkUnlocked();
  tq::throwIfNull(this, value, "locale");
  locale_ = value;
}

void ElementFormatObject::set_locked(bool value) {
  checkUnlocked();
  core_.locked = value ? 1 : 0;
}

en::FontMetricsValues ElementFormatObject::fontMetrics() {
  en::FontDescriptionCore description;
  std::string names;
  if (FontDescriptionObject* fd = fontDescription_.get()) {
    description = fd->values();
    if (fd->fontName()) names = tq::utf8Text(fd->fontName());
  }
  en::ResolvedFont font = en::resolveFontDescription(description, names, callingMovie(toplevel()));
  en::FontMetricsValues m{};
  tq::fonts::EngineErrorCode error = 0;
  if (!en::fontMetrics(font.get(), core_.fontSize, &m, &error)) {
    font.reset();
    engineError(this, error);
  }
  return m;
}

// --- TabStop -----------------------------------------------------------------------

bool TabStopObject::gcTrace(tq::Collector* c, size_t cursor) {
  token_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

String* TabStopObject::get_alignment() { return enumName(this, en::kTabAlignmentValues, core_.alignment); }
void TabStopObject::set_alignment(String* value) {
  core_.alignment = enumValue(this, en::kTabAlignmentValues, "alignment", value);
}
void TabStopObject::set_position(double value) {
  if (core_.setPosition(value) != en::SetResult::kStored) invalidParameter(this);
}
void TabStopObject::set_decimalAlignmentToken(String* value) {
  tq::throwIfNull(this, value, "decimalAlignmentToken");
  token_ = core()->internString(value);
}

// --- justifiers --------------------------------------------------------------------

bool TextJustifierObject::gcTrace(tq::Collector* c, size_t cursor) {
  locale_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

void TextJustifierObject::setLocale(String* value) {
  tq::throwIfNull(this, value, "locale");
  if (value->length() < 2) invalidParameter(this);
  locale_ = core()->internString(value);
}

String* TextJustifierObject::get_lineJustification() {
  return enumName(this, en::kLineJustificationValues, core_.lineJustification);
}
void TextJustifierObject::set_lineJustification(String* value) {
  core_.lineJustification = enumValue(this, en::kLineJustificationValues, "lineJustification", value);
}

tq::text::JustifierPolicy* TextJustifierObject::policy() {
  if (core_.hasPolicy()) return core_.policy(nullptr, nullptr);
  const std::string locale = locale_.get() ? tq::utf8Text(locale_.get()) : std::string();
  tq::fonts::EngineErrorCode error = 0;
  tq::text::JustifierPolicy* p = core_.policy(locale.c_str(), &error);
  if (error) engineError(this, error);
  return p;
}

void SpaceJustifierObject::set_minimumSpacing(double value) {
  if (core_.setMinimumSpacing(value) != en::SetResult::kStored) invalidParameter(this);
}
void SpaceJustifierObject::set_optimumSpacing(double value) {
  if (core_.setOptimumSpacing(value) != en::SetResult::kStored) invalidParameter(this);
}
void SpaceJustifierObject::set_maximumSpacing(double value) {
  if (core_.setMaximumSpacing(value) != en::SetResult::kStored) invalidParameter(this);
}
void SpaceJustifierObject::cloneSpacing(api::glint_text_engine::SpaceJustifier source) {
  tq::throwIfNull(this, source.p, "source");
  core_.cloneSpacing(static_cast<SpaceJustifierObject*>(source.p)->values());
}

String* EastAsianJustifierObject::get_justificationStyle() {
  return enumName(this, en::kJustificationStyleValues, core_.justificationStyle);
}
void EastAsianJustifierObject::set_justificationStyle(String* value) {
  core_.justificationStyle = enumValue(this, en::kJustificationStyleValues, "justificationStyle", value);
}

}  // namespace api::natives
