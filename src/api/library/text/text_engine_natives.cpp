// The text engine's value classes (text_engine_natives.h).
#include "text_engine_natives.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "api/library/display/bitmap_data_natives.h"
#include "player/display/events/event_dispatcher.h"
#include "player/movie/timeline/font_tags.h"
#include "stage/render/display_geometry.h"
#include "gc/collector/rooted_vector.h"
#include "render/drawing/drawing_calls.h"
#include "render/drawing/drawing_list.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/vector/vector_class.h"
#include "api/library/text/node_images.h"
#include "text/engine/engine_values.h"
#include "text/engine/line_batches.h"
#include "text/fields/device_text_renderer.h"
#include "text/fields/text_engine_state.h"
#include "text/fonts/device/device_fonts.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/errors/exception.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

namespace en = tq::text::engine;
using tq::String;

namespace {

// Backs the script classes of the text engine: formats and font descriptions, the tree of content
// elements, the block that breaks its content into lines, and the lines with their mirror regions.
// Setters check script values and store them in plain cores; contentChanged climbs from an edited
// element to the root's block and invalidates its lines. Line making runs in two calls:
// fitNextLine measures and keeps a pending fit, then placeFittedLine turns that fit into a linked,
// drawn line. Script errors raised while fitting are reported, not passed on to the caller.
constexpr int32_t kElementFormatLocked = 2184;
constexpr int32_t kFontDescriptionLocked = 2185;
constexpr int32_t kInvalidEngineParameter = 2004;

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
  self->toplevel()->throwError(tq::builtin_classes::kArgumentError, kInvalidEngineParameter);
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
  // Weight fills bit 0 and posture bit 1, so values 1 and 1 give 3, and 0 and 1 give 2.
  return uint8_t(bold | italic << 1);
}

}  // namespace

// --- FontDescription ---------------------------------------------------------------

bool FontDescriptionClass::isFontCompatible(String* fontName, String* fontWeight, String* fontPosture) {
  // A missing or empty name answers false before weight and posture are looked at, so bad style
  // names raise errors only together with a real name.
  if (!fontName || fontName->length() == 0) return false;
  const uint8_t style = styleArgument(this, fontWeight, fontPosture);
  const std::string name = tq::utf8Text(fontName);
  tq::LoadedMovie* movie = callingMovie(toplevel());
  if (name.empty() || !movie) return false;
  // Exactly that style: no fallback to another.
  const tq::CharacterDef* d = tq::findFont(*movie, name, style, true, false);
  // The engine is held from here until the opened font has been let go: the temporary that
  // openEmbeddedFont returns dies at the end of the next statement, before this hold does.
  tq::text::TextEngineState::EngineUse use(tq::text::TextEngineState::shared());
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
  tq::text::TextEngineState::EngineUse use(tq::text::TextEngineState::shared());
  // Compatibility is tested by making a table source for the name. A null answer counts as not
  // compatible, and the engine's error code is left unread; a source that was made is only a probe
  // and is destroyed at once.
  tq::fonts::CGFontTableSource* source =
      tq::fonts::CGFontTableSource::create(en::engineFontServices().allocator, &error, request);
  if (!source) return false;
  source->destroy();
  return true;
}

// Registers a font under a name and style for the calling movie. Null arguments raise 2007 and a
// pair already taken raises ArgumentError 1508; no movie, data that is no ByteArray, or bytes that
// defineHeldFont does not accept give false.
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

// Each collected reference held by an object has to be traced here and then in the base class; a
// field left out could be freed while the object still points at it.
bool FontDescriptionObject::gcTrace(tq::Collector* c, size_t cursor) {
  fontName_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

// Runs first in each setter below, before the value is looked at, so a locked description raises
// 2185 even for a bad value.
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
// Locking is one way: once locked is set, checkUnlocked raises here as well, for false and for a
// second true.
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

// Turns the core's answer to a setter into a script error: 2184 for a locked format, 2004 for a
// bad value. kStored passes through silently.
void ElementFormatObject::checked(en::SetResult r) {
  if (r == en::SetResult::kLocked) checkUnlocked();
  if (r == en::SetResult::kInvalid) invalidParameter(this);
}

// prop serves as accessor name, core_ field and the parameter named in errors, so a property can
// be added only if its field in core_ has the same spelling. The lock is tested before the value.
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
  // The description is locked on use, so its setters can no longer change what this format stands
  // for. The call is lock() because set_locked would raise 2185 when another format has locked the
  // description already.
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

// Resolves the font anew for each call in the context of the calling movie, so the same format can
// measure differently when movies hold different embedded fonts.
en::FontMetricsValues ElementFormatObject::fontMetrics() {
  en::FontDescriptionCore description;
  std::string names;
  if (FontDescriptionObject* fd = fontDescription_.get()) {
    description = fd->values();
    if (fd->fontName()) names = tq::utf8Text(fd->fontName());
  }
  tq::text::TextEngineState::EngineUse use(tq::text::TextEngineState::shared());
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
  // A locale needs two units or more: "en" passes, "e" and an empty string raise 2004.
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
  // The policy is built on the first call and kept in core_, so the locale text and the error code
  // are needed only then.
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

// --- content elements ----------------------------------------------------------------

namespace api::natives {

namespace {

constexpr int32_t kIndexOutOfBounds = 2006;
constexpr uint32_t kContentElementClassNumber = 125;

[[noreturn]] void outOfBounds(tq::ScriptObject* self) {
  self->toplevel()->throwError(tq::builtin_classes::kRangeError, kIndexOutOfBounds);
}

// A fresh stamp for one walk (never 0, the stamp of an element no walk met).
uint32_t nextWalkStamp() {
  static std::atomic<uint32_t> stamp{0};
  uint32_t s = stamp.fetch_add(1, std::memory_order_relaxed) + 1;
  // Adding 1 to 0xFFFFFFFF gives 0, which is skipped by drawing again.
  if (s == 0) s = stamp.fetch_add(1, std::memory_order_relaxed) + 1;
  return s;
}

ContentElementObject* elementOfAtom(tq::Atom a) {
  if (!tq::atomIsObject(a)) return nullptr;
  return dynamic_cast<ContentElementObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(a)));
}

// Visits the subtree of `root` in document order without recursion: each
// element met keeps where the walk came from and its next child; one met
// before in the same walk (a list naming it twice, a cycle through lists
// a group kept after ungrouping) is passed over. `enter` answers false to
// end the walk.
template <class Enter>
void walkSubtree(ContentElementObject* root, Enter enter) {
  // The walk state lives in the elements themselves, so only one walk can be under way over a
  // subtree: an enter callback that started another walk over the same elements would overwrite
  // walkFrom and walkNext and send this one astray. walkFrom is set before enter runs, which
  // buildMirrorRegions relies on.
  const uint32_t stamp = nextWalkStamp();
  root->walkStamp = stamp;
  root->walkFrom = nullptr;
  root->walkNext = 0;
  if (!enter(root)) return;
  ContentElementObject* at = root;
  while (at) {
    if (at->kind() == ContentElementObject::kGroup) {
      auto* g = static_cast<GroupElementObject*>(at);
      // walkNext is advanced before the child is visited, so coming back up continues with the
      // following sibling. For a group of three it goes 0, 1, 2, and at 3 the walk climbs.
      if (at->walkNext < g->childCount()) {
        ContentElementObject* c = g->childAt(at->walkNext++);
        if (!c || c->walkStamp == stamp) continue;
        c->walkStamp = stamp;
        c->walkFrom = at;
        c->walkNext = 0;
        if (!enter(c)) return;
        at = c;
        continue;
      }
    }
    if (at == root) return;
    at = at->walkFrom;
  }
}

void appendUnits(std::u16string& out, const String* s) {
  if (!s) return;
  const int32_t n = s->length();
  for (int32_t i = 0; i < n; ++i) out.push_back(char16_t(s->charCodeAt(i)));
}

}  // namespace

bool ContentElementObject::gcTrace(tq::Collector* c, size_t cursor) {
  format_.trace(c);
  mirror_.trace(c);
  parent_.trace(c);
  text_.trace(c);
  graphic_.trace(c);
  holder_.trace(c);
  elements_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

api::glint_text_engine::ElementFormat ContentElementObject::get_elementFormat() {
  return tq::pc::handleOf<api::glint_text_engine::ElementFormat>(format_.get());
}

void ContentElementObject::set_elementFormat(api::glint_text_engine::ElementFormat value) {
  auto* format = static_cast<ElementFormatObject*>(value.p);
  // Null is accepted here; buildParagraph raises for a graphic or a non-empty text without a
  // format, but only when lines are made.
  format_ = format;
  // An element's format may no longer change under it.
  if (format) format->lock();
  contentChanged();
}

api::glint_events::EventDispatcher ContentElementObject::get_eventMirror() {
  return tq::pc::handleOf<api::glint_events::EventDispatcher>(mirror_.get());
}

void ContentElementObject::set_eventMirror(api::glint_events::EventDispatcher value) { mirror_ = value.p; }

api::glint_text_engine::GroupElement ContentElementObject::get_groupElement() {
  return tq::pc::handleOf<api::glint_text_engine::GroupElement>(parent_.get());
}

// Counts the units the block sees: each text's length and 1 for each graphic, so "abc", a graphic
// and "de" make 6. The sum is 64 bits wide because many children can add up past an int32_t.
int64_t ContentElementObject::textLength() {
  int64_t n = 0;
  walkSubtree(this, [&](ContentElementObject* e) {
    if (e->kind() == kText) {
      if (String* t = static_cast<TextElementObject*>(e)->textValue()) n += t->length();
    } else if (e->kind() == kGraphic) {
      n += 1;
    }
    return true;
  });
  return n;
}

// raw keeps indexes aligned with textLength: a graphic becomes the one unit U+FDEF. Without raw it
// contributes nothing, so the text can be shorter than the block's indexes suggest. A group
// without a list answers null, one with an empty list an empty string.
String* ContentElementObject::subtreeText(bool raw) {
  if (kind_ == kText) return static_cast<TextElementObject*>(this)->textValue();
  if (kind_ == kGraphic) return raw ? core()->newStringUTF16(u"\uFDEF", 1) : core()->internConstantString("");
  if (kind_ != kGroup || !static_cast<GroupElementObject*>(this)->children()) return nullptr;
  std::u16string out;
  walkSubtree(this, [&](ContentElementObject* e) {
    if (e->kind() == kText) appendUnits(out, static_cast<TextElementObject*>(e)->textValue());
    else if (e->kind() == kGraphic && raw) out.push_back(u'\uFDEF');
    return true;
  });
  return core()->newStringUTF16(out.data(), int32_t(out.size()));
}

String* ContentElementObject::get_rawText() { return subtreeText(true); }
String* ContentElementObject::get_text() { return subtreeText(false); }

bool ContentElementObject::hasRotatedText() {
  bool rotated = false;
  walkSubtree(this, [&](ContentElementObject* e) {
    rotated = e->kind() == kText && e->rotation() != 0;
    return !rotated;
  });
  return rotated;
}

// Starts with this element itself and climbs to the root. The stamp ends the climb if the parent
// links should loop.
bool ContentElementObject::rotatedFromAbove() {
  const uint32_t stamp = nextWalkStamp();
  for (ContentElementObject* e = this; e && e->walkStamp != stamp; e = e->parent()) {
    if (e->rotation() != 0) return true;
    e->walkStamp = stamp;
  }
  return false;
}

int32_t ContentElementObject::get_textBlockBeginIndex() {
  // -1 outside a block; else the text units of the root's subtree before
  // this element, in tree order.
  TextBlockObject* b = rootBlock();
  if (!b) return -1;
  int64_t at = 0;
  bool found = false;
  walkSubtree(b->contentElement(), [&](ContentElementObject* e) {
    // Sets found and answers false, which ends the walk. This comes before anything of the element
    // is counted, so a group starts where its first child starts. In "abc", graphic, "de" the last
    // text begins at 4.
    if (e == this) return !(found = true);
    if (e->kind() == kText) {
      if (String* t = static_cast<TextElementObject*>(e)->textValue()) at += t->length();
    } else if (e->kind() == kGraphic) {
      at += 1;
    }
    return true;
  });
  return found ? int32_t(std::min<int64_t>(at, INT32_MAX)) : -1;
}

// The block is read from the root of the tree alone, so it is found by climbing; a child's own
// block_ is not looked at.
TextBlockObject* ContentElementObject::rootBlock() {
  ContentElementObject* root = this;
  const uint32_t stamp = nextWalkStamp();
  while (root->parent() && root->walkStamp != stamp) {
    root->walkStamp = stamp;
    root = root->parent();
  }
  return root->block_.get();
}

api::glint_text_engine::TextBlock ContentElementObject::get_textBlock() {
  return tq::pc::handleOf<api::glint_text_engine::TextBlock>(rootBlock());
}

void ContentElementObject::setTextBlock(TextBlockObject* b) { block_ = b; }

void ContentElementObject::contentChanged() {
  if (TextBlockObject* b = rootBlock()) b->invalidateAll(true);
}

String* ContentElementObject::get_textRotation() { return enumName(this, en::kElementRotationValues, rotation_); }

void ContentElementObject::set_textRotation(String* value) {
  tq::throwIfNull(this, value, "textRotation");
  // No rotation inside a rotated element, nor above a rotated one.
  bool below = false;
  // below is true when an ancestor is rotated, above when some descendant is. Both tests run
  // before the name is parsed, so in such a tree any value but null is refused with 2004 and
  // rotation_ stays as it was.
  if (parent()) below = parent()->rotatedFromAbove();
  bool above = false;
  if (kind_ == kGroup) {
    walkSubtree(this, [&](ContentElementObject* e) {
      above = e != this && e->rotation() != 0;
      return !above;
    });
  }
  if (below || above) invalidParameter(this);
  rotation_ = enumValue(this, en::kElementRotationValues, "textRotation", value);
  contentChanged();
}

// Replaces the units from begin up to, not including, end: "hello" with 1, 3 and "XY" becomes
// "hXYlo". begin equal to end inserts. The string is built new because script strings do not
// change.
void TextElementObject::replaceText(int32_t begin, int32_t end, String* replacement) {
  String* text = text_.get();
  if (!text) {
    // Without text only the empty range 0, 0 exists, and the replacement, even null, becomes the
    // text itself.
    if (begin != 0 || end != 0) outOfBounds(this);
    text_ = replacement;
    contentChanged();
    return;
  }
  // This comes before the range test, so an empty edit at a bad index passes without an error.
  if (begin == end && (!replacement || replacement->length() == 0)) return;
  const int32_t n = text->length();
  if (begin < 0 || begin > n || end < 0 || end > n || begin > end) outOfBounds(this);
  std::u16string out;
  out.reserve(size_t(n - (end - begin)) + size_t(replacement ? replacement->length() : 0));
  for (int32_t i = 0; i < begin; ++i) out.push_back(char16_t(text->charCodeAt(i)));
  appendUnits(out, replacement);
  for (int32_t i = end; i < n; ++i) out.push_back(char16_t(text->charCodeAt(i)));
  text_ = core()->newStringUTF16(out.data(), int32_t(out.size()));
  contentChanged();
}

uint32_t GroupElementObject::childCount() const { return elements_.get() ? elements_.get()->length() : 0; }

// Expects an index below childCount(). A group without a list counts 0 children, so that test also
// keeps this from touching a null list.
ContentElementObject* GroupElementObject::childAt(uint32_t i) const {
  return elementOfAtom(elements_.get()->elementAtom(i));
}

tq::VectorInstanceBase* GroupElementObject::newElementVector(uint32_t length) {
  tq::ClassClosure* cls =
      static_cast<tq::PlayerScriptCore*>(core())->apiClass(toplevel(), kContentElementClassNumber);
  return tq::newVectorOf(toplevel(), cls, length);
}

int32_t GroupElementObject::get_elementCount() { return int32_t(childCount()); }

api::glint_text_engine::ContentElement GroupElementObject::getElementAt(int32_t index) {
  if (index < 0 || uint32_t(index) >= childCount()) outOfBounds(this);
  return tq::pc::handleOf<api::glint_text_engine::ContentElement>(childAt(uint32_t(index)));
}

// Checks the whole list before anything is changed, so a refused list leaves the tree as it was.
// An entry has to be a concrete element, not kBase, with no parent, named once, and neither this
// group nor one of its ancestors. Null and empty lists pass.
void GroupElementObject::checkElementList(tq::VectorInstanceBase* list) {
  if (!list || list->length() == 0) return;
  // Asked before the stamping below, because rotatedFromAbove marks the same elements with a stamp
  // of its own.
  const bool rotatedHere = rotatedFromAbove();
  // This group and its ancestors: naming one would make the tree a cycle.
  const uint32_t ancestors = nextWalkStamp();
  for (ContentElementObject* e = this; e && e->walkStamp != ancestors; e = e->parent()) e->walkStamp = ancestors;
  const uint32_t n = list->length();
  // The entries: each must be new to the list (the stamp marks them).
  const uint32_t seen = nextWalkStamp();
  for (uint32_t i = 0; i < n; ++i) {
    ContentElementObject* e = elementOfAtom(list->elementAtom(i));
    if (!e || e->kind() == kBase || e->walkStamp == ancestors || e->walkStamp == seen || e->parent())
      invalidParameter(this);
    e->walkStamp = seen;
  }
  if (!rotatedHere) return;
  // A second pass, since hasRotatedText walks and restamps the entries; inside the first loop it
  // would wipe the seen marks and let a repeated entry through.
  for (uint32_t i = 0; i < n; ++i) {
    ContentElementObject* e = elementOfAtom(list->elementAtom(i));
    if (e->kind() != kGraphic && e->hasRotatedText()) invalidParameter(this);
  }
}

void GroupElementObject::setElements(tq::pc::ObjectHandle value) {
  auto* list = value.p ? tq::asVector(value.p->toAtom()) : nullptr;
  checkElementList(list);
  if (!list) {
    elements_ = nullptr;
    return;
  }
  // An empty list clears the children (the old ones keep their links).
  tq::VectorInstanceBase* mine = newElementVector(0);
  // The children are copied into a vector of the group's own, so later changes to the script's
  // list do not reach the tree.
  for (uint32_t i = 0; i < list->length(); ++i) {
    ContentElementObject* e = elementOfAtom(list->elementAtom(i));
    e->setParent(this);
    mine->appendValue(e->toAtom());
  }
  elements_ = mine;
  contentChanged();
}

// Shared by the calls that edit children. Takes out begin up to, not including, end, puts added in
// its place and answers the removed children, or null when there was no list or nothing to do.
// added has to have passed checkElementList or, as in ungroupElements, come from a group that is
// being dissolved.
tq::VectorInstanceBase* GroupElementObject::replaceRange(int32_t begin, int32_t end, tq::VectorInstanceBase* added,
                                                         bool detach) {
  const uint32_t addedCount = added ? added->length() : 0;
  if (!elements_.get()) {
    if (begin != 0 || end != 0) outOfBounds(this);
    if (added) setElements(tq::pc::handleOf<tq::pc::ObjectHandle>(added));
    return nullptr;
  }
  if (begin == end && addedCount == 0) return nullptr;
  const uint32_t n = childCount();
  if (begin < 0 || end < 0 || uint32_t(begin) > n || uint32_t(end) > n || begin > end) outOfBounds(this);
  tq::VectorInstanceBase* removed = newElementVector(0);
  for (int32_t i = begin; i < end; ++i) {
    ContentElementObject* e = childAt(uint32_t(i));
    removed->appendValue(e->toAtom());
    if (detach) e->setParent(nullptr);
  }
  // The spliced list is made whole, then replaces the old one: a wide
  // group costs one pass, not one shift per child.
  tq::VectorInstanceBase* spliced = newElementVector(0);
  for (int32_t i = 0; i < begin; ++i) spliced->appendValue(elements_.get()->elementAtom(uint32_t(i)));
  for (uint32_t i = 0; i < addedCount; ++i) {
    ContentElementObject* e = elementOfAtom(added->elementAtom(i));
    e->setParent(this);
    spliced->appendValue(e->toAtom());
  }
  for (uint32_t i = uint32_t(end); i < n; ++i) spliced->appendValue(elements_.get()->elementAtom(i));
  elements_ = spliced;
  contentChanged();
  return removed;
}

tq::pc::ObjectHandle GroupElementObject::replaceElements(int32_t begin, int32_t end, tq::pc::ObjectHandle value) {
  auto* list = value.p ? tq::asVector(value.p->toAtom()) : nullptr;
  checkElementList(list);
  return tq::pc::handleOf<tq::pc::ObjectHandle>(replaceRange(begin, end, list, true));
}

// Stricter than the range of replaceRange: begin has to name an existing child, so with 3 children
// 2, 3 passes and 3, 3 raises 2006. begin equal to end is allowed.
void GroupElementObject::checkGroupRange(int32_t begin, int32_t end) {
  const uint32_t n = childCount();
  if (end < begin || !elements_.get() || begin < 0 || uint32_t(begin) >= n || end < 0 || uint32_t(end) > n)
    outOfBounds(this);
}

tq::VectorInstanceBase* GroupElementObject::takeChildren(int32_t begin, int32_t end) {
  tq::VectorInstanceBase* moved = newElementVector(0);
  for (int32_t i = begin; i < end; ++i) {
    ContentElementObject* e = childAt(uint32_t(i));
    e->setParent(nullptr);
    moved->appendValue(e->toAtom());
  }
  return moved;
}

void GroupElementObject::ungroupElements(int32_t index) {
  if (!elements_.get() || index < 0 || uint32_t(index) >= childCount()) outOfBounds(this);
  ContentElementObject* child = childAt(uint32_t(index));
  if (child->kind() != kGroup) invalidParameter(this);
  auto* group = static_cast<GroupElementObject*>(child);
  if (group->childCount() == 0) return;
  // The children go into a new vector, which replaceRange splices in where the group stood:
  // children A, [B, C], D with index 1 become A, B, C, D.
  tq::VectorInstanceBase* children = newElementVector(0);
  for (uint32_t i = 0; i < group->childCount(); ++i) children->appendValue(group->elements_.get()->elementAtom(i));
  replaceRange(index, index + 1, children, true);
}

api::glint_text_engine::TextElement GroupElementObject::mergeTextElements(int32_t begin, int32_t end) {
  const uint32_t n = childCount();
  if (!elements_.get() || begin < 0 || uint32_t(begin) >= n || end < 0 || uint32_t(end) > n || begin > end)
    outOfBounds(this);
  if (begin == end) {
    ContentElementObject* e = childAt(uint32_t(begin));
    if (e->kind() != kText) invalidParameter(this);
    return tq::pc::handleOf<api::glint_text_engine::TextElement>(e);
  }
  std::u16string merged;
  // All kinds are checked before the tree is touched, so a graphic in the range raises 2004 with
  // nothing merged.
  for (int32_t i = begin; i < end; ++i) {
    ContentElementObject* e = childAt(uint32_t(i));
    if (e->kind() != kText) invalidParameter(this);
  }
  for (int32_t i = begin; i < end; ++i) appendUnits(merged, static_cast<TextElementObject*>(childAt(uint32_t(i)))->textValue());
  auto* first = static_cast<TextElementObject*>(childAt(uint32_t(begin)));
  // The first text stays and takes the joined string; the others are taken out. With 1 and 4,
  // children 2 and 3 go and child 1 holds all three texts, so the merged text has the first one's
  // format.
  replaceRange(begin + 1, end, nullptr, true);
  first->set_text(core()->newStringUTF16(merged.data(), int32_t(merged.size())));
  return tq::pc::handleOf<api::glint_text_engine::TextElement>(first);
}

// splitIndex runs from 0 to length - 1: a split at the very end is out of bounds, and so is any
// split of a text element without text.
TextElementObject* GroupElementObject::checkSplit(int32_t elementIndex, int32_t splitIndex) {
  if (!elements_.get() || elementIndex < 0 || uint32_t(elementIndex) >= childCount()) outOfBounds(this);
  ContentElementObject* e = childAt(uint32_t(elementIndex));
  if (e->kind() != kText) invalidParameter(this);
  auto* t = static_cast<TextElementObject*>(e);
  if (!t->textValue() || splitIndex < 0 || splitIndex >= t->textValue()->length()) outOfBounds(this);
  return t;
}

api::glint_text_engine::ContentElement GroupElementObject::getElementAtCharIndex(int32_t charIndex) {
  if (charIndex < 0 || !elements_.get()) outOfBounds(this);
  int64_t sum = 0;
  for (uint32_t i = 0; i < childCount(); ++i) {
    ContentElementObject* e = childAt(i);
    sum += e->textLength();
    // The first child whose running total passes the index holds it. With lengths 3, 0 and 2,
    // index 3 gives the third child: the totals are 3, 3 and 5, so a child without units is never
    // answered.
    if (sum > charIndex) return tq::pc::handleOf<api::glint_text_engine::ContentElement>(e);
  }
  outOfBounds(this);
}


// --- TextBlock ---------------------------------------------------------------------

namespace {

// The numbers have to match TextLineObject's Validity values, as set_validity casts the table's
// value straight to that type. The null name ends the table.
const en::ValueName kValidityValues[] = {{"valid", 0}, {"possiblyInvalid", 1}, {"invalid", 2}, {"static", 3},
                                         {nullptr, 0}};

TextLineObject* lineOf(api::glint_text_engine::TextLine h) { return static_cast<TextLineObject*>(h.p); }

std::u16string unitsOf(const String* s) {
  std::u16string out;
  appendUnits(out, s);
  return out;
}

}  // namespace

bool TextBlockObject::gcTrace(tq::Collector* c, size_t cursor) {
  pendingPrevious_.trace(c);
  content_.trace(c);
  justifier_.trace(c);
  baselineFont_.trace(c);
  tabStops_.trace(c);
  graphics_.trace(c);
  firstLine_.trace(c);
  lastLine_.trace(c);
  firstInvalid_.trace(c);
  result_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

api::glint_text_engine::FontDescription TextBlockObject::get_baselineFontDescription() {
  return tq::pc::handleOf<api::glint_text_engine::FontDescription>(baselineFont_.get());
}
void TextBlockObject::set_baselineFontDescription(api::glint_text_engine::FontDescription value) {
  // Read by placeFittedLine when a line is made; lines already placed keep the baseline they were
  // made with.
  baselineFont_ = static_cast<FontDescriptionObject*>(value.p);
}
void TextBlockObject::set_baselineFontSize(double value) {
  if (value < 0) invalidParameter(this);
  baselineFontSize_ = value;
}
String* TextBlockObject::get_baselineZero() { return enumName(this, en::kDominantBaselineValues, baselineZero_); }
void TextBlockObject::set_baselineZero(String* value) {
  baselineZero_ = enumValue(this, en::kDominantBaselineValues, "baselineZero", value);
}

api::glint_text_engine::ContentElement TextBlockObject::get_content() {
  return tq::pc::handleOf<api::glint_text_engine::ContentElement>(content_.get());
}

void TextBlockObject::set_content(api::glint_text_engine::ContentElement value) {
  auto* e = static_cast<ContentElementObject*>(value.p);
  if (e && (e->kind() == ContentElementObject::kBase || e->parent())) invalidParameter(this);
  // An element is the content of one block at a time.
  if (e && e->rootBlock() && e->rootBlock() != this) {
    TextBlockObject* other = e->rootBlock();
    other->content_ = nullptr;
    other->invalidateAll(true);
  }
  // The old content is released before the new one is linked. When both are the same element this
  // order leaves it linked to this block.
  if (ContentElementObject* old = content_.get()) old->setTextBlock(nullptr);
  content_ = e;
  if (e) e->setTextBlock(this);
  invalidateAll(true);
}

void TextBlockObject::set_bidiLevel(int32_t value) {
  if (value < 0) invalidParameter(this);
  bidiLevel_ = value;
  invalidateAll(true);
}

String* TextBlockObject::get_lineRotation() { return enumName(this, en::kElementRotationValues, lineRotation_); }
void TextBlockObject::set_lineRotation(String* value) {
  lineRotation_ = enumValue(this, en::kElementRotationValues, "lineRotation", value);
  invalidateAll(true);
}

api::glint_text_engine::TextLine TextBlockObject::get_firstInvalidLine() {
  // The search result is cached, null included, until markFirstInvalidStale is called, so code
  // that changes validity or links has to mark it stale.
  if (firstInvalidStale_) {
    firstInvalidStale_ = false;
    firstInvalid_ = nullptr;
    for (TextLineObject* l = firstLine_.get(); l; l = l->st().next_.get()) {
      if (l->validity() != TextLineObject::kValid) {
        firstInvalid_ = l;
        break;
      }
    }
  }
  return tq::pc::handleOf<api::glint_text_engine::TextLine>(firstInvalid_.get());
}
api::glint_text_engine::TextLine TextBlockObject::get_firstLine() {
  return tq::pc::handleOf<api::glint_text_engine::TextLine>(firstLine_.get());
}
api::glint_text_engine::TextLine TextBlockObject::get_lastLine() {
  return tq::pc::handleOf<api::glint_text_engine::TextLine>(lastLine_.get());
}

api::glint_text_engine::TextJustifier TextBlockObject::getTextJustifier() {
  return tq::pc::handleOf<api::glint_text_engine::TextJustifier>(justifier_.get());
}

void TextBlockObject::setTextJustifier(api::glint_text_engine::TextJustifier value) {
  auto* j = static_cast<TextJustifierObject*>(value.p);
  tq::throwIfNull(this, j, "textJustifier");
  // A justifier of the base kind is refused with 2004 and null with 2007, so a block's justifier
  // can be replaced but not removed through here.
  if (j->values().kind() == en::JustifierCore::kBase) invalidParameter(this);
  justifier_ = j;
  invalidateAll(true);
}

tq::pc::ObjectHandle TextBlockObject::getTabStops() { return tq::pc::handleOf<tq::pc::ObjectHandle>(tabStops_.get()); }

void TextBlockObject::setTabStops(tq::pc::ObjectHandle value) {
  auto* list = value.p ? tq::asVector(value.p->toAtom()) : nullptr;
  std::vector<en::TabStopValue> stops;
  if (list) {
    // The whole list is checked before a member is stored, so a refused list leaves the old stops.
    // Positions 0, 40, 40, 80 pass; 40, 20 raises 2004. A null list removes all stops.
    double last = 0;
    for (uint32_t i = 0; i < list->length(); ++i) {
      tq::Atom a = list->elementAtom(i);
      if (!tq::atomIsObject(a) || tq::atomIsNull(a)) invalidParameter(this);
      auto* stop = static_cast<TabStopObject*>(tq::atomPointer(a));
      const double at = stop->values().position;
      // Positions from 0, never decreasing (a NaN fails both tests).
      if (!(at >= 0) || !(at >= last)) invalidParameter(this);
      last = at;
      // stopValues_ is a plain copy for the fitter: changing a TabStop later has no effect on the
      // block until the list is set again.
      stops.push_back({stop->values().alignment, at, unitsOf(stop->get_decimalAlignmentToken())});
    }
  }
  tabStops_ = list;
  stopValues_ = std::move(stops);
  invalidateAll(true);
}

void TextBlockObject::setResult(const char* name) {
  result_ = name ? core()->internConstantString(name) : nullptr;
}

void TextBlockObject::resetCreation() {
  core_.releaseCreationData();
  result_ = nullptr;
}

void TextBlockObject::releaseLineCreationData() { core_.releaseCreationData(); }

void TextBlockObject::invalidateLines(TextLineObject* from, TextLineObject* to, bool reset) {
  if (from && to) {
    TextLineObject* at = from;
    if (reset && from->st().previous_.get()) at = from->st().previous_.get();
    bool past = false;
    for (; at; at = at->st().next_.get()) {
      if (!past) {
        at->setValidity(TextLineObject::kInvalid, false);
      } else if (reset || at->validity() == TextLineObject::kInvalid) {
        at->setValidity(TextLineObject::kInvalid, false);
      } else {
        at->setValidity(TextLineObject::kPossiblyInvalid, false);
      }
      if (at == to) past = true;
    }
    markFirstInvalidStale();
  }
  if (reset) resetCreation();
}

// Finds a line by adding up raw line lengths from the first line, not by the lines' own begin
// indexes. lenient answers null for an index outside the content or past the last line; otherwise
// the first raises 2006 and the second gives the last line.
TextLineObject* TextBlockObject::lineAt(int32_t index, bool lenient) {
  ContentElementObject* c = content_.get();
  if (!c) return nullptr;
  const int64_t n = c->textLength();
  if (index < 0 || index >= n) {
    if (lenient) return nullptr;
    outOfBounds(this);
  }
  int64_t sum = 0;
  for (TextLineObject* l = firstLine_.get(); l; l = l->st().next_.get()) {
    sum += l->get_rawTextLength();
    if (sum > index) return l;
  }
  return lenient ? nullptr : lastLine_.get();
}

api::glint_text_engine::TextLine TextBlockObject::getTextLineAtCharIndex(int32_t index) {
  return tq::pc::handleOf<api::glint_text_engine::TextLine>(lineAt(index, false));
}

// Ordinals count the graphics in document order as buildParagraph collected them. An ordinal
// without an entry gives null.
tq::ScriptObject* TextBlockObject::graphicElementAt(int32_t ordinal) const {
  tq::VectorInstanceBase* g = graphics_.get();
  if (!g || ordinal < 0 || uint32_t(ordinal) >= g->length()) return nullptr;
  tq::Atom a = g->elementAtom(uint32_t(ordinal));
  return tq::atomIsObject(a) && !tq::atomIsNull(a) ? static_cast<tq::ScriptObject*>(tq::atomPointer(a)) : nullptr;
}

// Flattens the content tree into core_: walks it once, appends the units of each text and graphic
// with its format and font, and keeps two side products, rawText_ for tab stops and graphics_ for
// finding placed graphics by ordinal. Failures inside the walk are noted in failure and raised
// after it, when the data built so far has been released.
void TextBlockObject::buildParagraph() {
  // Caller holds the font engine state. The paragraph is the block's,
  // swept with it, perhaps after the state went: owned-object memory.
  tq::fonts::EngineErrorCode error = 0;
  if (core_.beginBuild(en::ownedObjectAllocator(), bidiLevel_, &error) != 0) engineError(this, error);
  graphics_ = nullptr;
  rawText_.clear();
  mirrored_ = false;
  ContentElementObject* root = content_.get();
  if (!root) {
    if (core_.finishBuild(nullptr, &error) != 0) engineError(this, error);
    return;
  }
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(core())->apiClass(toplevel(), kContentElementClassNumber);
  tq::VectorInstanceBase* graphics = tq::newVectorOf(toplevel(), cls, 0);
  graphics_ = graphics;
  tq::LoadedMovie* movie = callingMovie(toplevel());
  const ElementFormatObject* previous = nullptr;
  int32_t textIndex = 0;
  int32_t failure = 0;
  // Fonts are resolved once per format object in a row of equal formats.
  const ElementFormatObject* lastFormat = nullptr;
  tq::fonts::SfntFont* lastFont = nullptr;
  auto fontFor = [&](const ElementFormatObject* f) -> tq::fonts::SfntFont* {
    // Helps only a run of neighbours: formats A, A, B, A resolve three times. The raw pointer
    // stays good because keepFont hands the font to core_.
    if (f == lastFormat) return lastFont;
    en::FontDescriptionCore d;
    std::string names;
    if (FontDescriptionObject* fd = f->fontDescription()) {
      d = fd->values();
      if (fd->fontName()) names = tq::utf8Text(fd->fontName());
    } else {
      names = "_serif";
    }
    en::ResolvedFont font = en::resolveFontDescription(d, names, movie);
    lastFormat = f;
    lastFont = font.get();
    core_.keepFont(std::move(font));
    return lastFont;
  };
  walkSubtree(root, [&](ContentElementObject* e) {
    if (e->mirror()) mirrored_ = true;
    if (e->kind() == ContentElementObject::kText) {
      String* t = static_cast<TextElementObject*>(e)->textValue();
      if (!t || t->length() == 0) return true;
      const ElementFormatObject* f = e->format();
      // The assignment stores the error and, as the code is not 0, answers false, which ends the
      // walk. The same form is used for each failure below.
      if (!f) return !(failure = en::kErrorNullFormat);
      const std::u16string units = unitsOf(t);
      rawText_ += units;
      const int32_t r = core_.appendText(reinterpret_cast<const uint16_t*>(units.data()), int32_t(units.size()),
                                         textIndex, &f->values(), fontFor(f), previous ? &previous->values() : nullptr,
                                         &error);
      if (r != 0) return !(failure = r);
      textIndex += int32_t(units.size());
      previous = f;
    } else if (e->kind() == ContentElementObject::kGraphic) {
      auto* g = static_cast<GraphicElementObject*>(e);
      const ElementFormatObject* f = e->format();
      if (!f) return !(failure = en::kErrorNullFormat);
      rawText_ += u'\uFDEF';
      const int32_t r = core_.appendGraphic(textIndex, g->get_elementWidth(), g->get_elementHeight(), e->rotation(),
                                            &f->values(), fontFor(f), previous ? &previous->values() : nullptr,
                                            &error);
      if (r != 0) return !(failure = r);
      graphics->appendValue(g->toAtom());
      textIndex += 1;
      previous = f;
    }
    return true;
  });
  if (failure == en::kErrorNullFormat) {
    core_.releaseCreationData();
    toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, failure);
  }
  if (failure == en::kErrorUnpairedSurrogate) {
    core_.releaseCreationData();
    toplevel()->throwError(tq::builtin_classes::kError, failure);
  }
  // The paragraph's end takes the root group's own format when it has one, else that of the last
  // text or graphic; null when nothing was appended.
  const ElementFormatObject* endFormat =
      root->kind() == ContentElementObject::kGroup && root->format() ? root->format() : previous;
  if (failure != 0 || core_.finishBuild(endFormat ? &endFormat->values() : nullptr, &error) != 0) {
    core_.releaseCreationData();
    engineError(this, error);
  }
}

void TextBlockObject::ensureBuilt() {
  if (core_.creationState() == 0) buildParagraph();
}

// Answers a character or word boundary near index from the built paragraph. index has to lie
// inside the content, and a line found for it has to be valid, else 2160; a block without content
// has no index that passes.
int32_t TextBlockObject::boundaryQuery(int32_t index, bool next, bool words) {
  ContentElementObject* c = content_.get();
  const int64_t n = c ? c->textLength() : 0;
  if (index < 0 || index >= n) outOfBounds(this);
  if (TextLineObject* l = lineAt(index, false); l && l->validity() != TextLineObject::kValid)
    toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, 2160);
  tq::text::TextEngineState::EngineUse use(tq::text::TextEngineState::shared());
  // The query is also allowed before a line was made, so the paragraph may have to be built here.
  // An error in that build is reported as uncaught and does not reach the caller, who gets the
  // 2006 below.
  if (core_.creationState() == 0) {
    tq::TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(tq::TryFrame::kCatchAllHost);
    try {
      buildParagraph();
      frame.endTry();
    } catch (const tq::ScriptException&) {
      frame.beginCatch();
      // The exception is taken over and cleared before the frame is closed; reporting comes last,
      // outside the frame, so this frame does not handle anything it raises.
      tq::Exception* e = core()->currentException();
      core()->setCurrentException(nullptr);
      frame.endTry();
      static_cast<tq::PlayerScriptCore*>(core())->reportScriptError(e, toplevel());
    }
  }
  // A block whose buffer could not be built answers as an empty one.
  const int32_t r = core_.creationState() == 0 ? -1 : core_.boundary(index, next, words);
  if (r < 0) toplevel()->throwError(tq::builtin_classes::kArgumentError, 2006);
  return r;
}

// First half of making a line: measures from the end of previous and, when something fits, stores
// the pending values that placeFittedLine turns into a line. Answers false, with the reason in
// result_, when the paragraph is complete or the width too small, and also when a script error was
// reported.
bool TextBlockObject::fitNextLine(api::glint_text_engine::TextLine previousHandle, double width, double lineOffset,
                                  bool fit, api::glint_text_engine::TextLine reuseHandle) {
  TextLineObject* previous = lineOf(previousHandle);
  TextLineObject* reuse = lineOf(reuseHandle);
  // A line to be reused leaves its old block first, so it is not linked in two places. With script
  // false, releaseRange leaves a line it cannot find alone.
  if (reuse && reuse->block()) reuse->block()->releaseRange(reuse, reuse, false);
  pendingPrevious_ = nullptr;
  tq::text::TextEngineState::EngineUse use(tq::text::TextEngineState::shared());
  tq::TryFrame frame;
  frame.beginTry(core());
  frame.setCatchAction(tq::TryFrame::kCatchAllHost);
  try {
    ensureBuilt();
    tq::text::JustifierPolicy* policy = justifier_.get() ? justifier_.get()->policy() : nullptr;
    tq::fonts::EngineErrorCode error = 0;
    // State 1 is a built paragraph that still has to be prepared with the justifier, the line
    // rotation and the fallback source before a line can be fitted. placeFittedLine accepts
    // nothing but state 2.
    if (core_.creationState() == 1) {
      tq::text::TextEngineState& state = tq::text::TextEngineState::shared();
      if (core_.prepare(policy, lineRotation_, state.fallback() ? &state.fallback()->source : nullptr, &error) < 0)
        engineError(this, error);
    }
    bool answer = false;
    // The break continues at engineEnd of the previous line, so fitting after an earlier line
    // starts there again even if later lines exist; null starts at 0.
    const int32_t start = previous ? previous->geometry().engineEnd : 0;
    // A reused line that gets no text is emptied but stays tied to this block, unlinked and
    // invalid.
    if (reuse && ((width == 0 && !fit) || !content_.get())) {
      reuse->st().geometry_ = en::LineGeometry{};
      reuse->st().record_.reset();
      reuse->st().block_ = this;
      reuse->st().next_ = nullptr;
      reuse->st().previous_ = nullptr;
      reuse->setValidity(TextLineObject::kInvalid, false);
      if (width == 0) setResult("insufficientWidth");
    } else if (start >= core_.paragraphEnd()) {
      setResult("complete");
    } else {
      en::BlockTabStops tabs(&stopValues_, lineOffset, &rawText_);
      tq::text::LineFitResult r{};
      if (!core_.fit(start, width, fit, policy, &tabs, &r)) engineError(this, core_.buffer()->error);
      // A result that does not move past start counts as too narrow; accepting it would let a
      // caller's loop make empty lines forever.
      if (r.lineEnd <= start) {
        setResult("insufficientWidth");
      } else {
        pendingFit_ = r;
        pendingStart_ = start;
        pendingWidth_ = width;
        pendingForceFit_ = fit;
        // Held through a traced member, because a collection may come between the two calls.
        pendingPrevious_ = previous;
        answer = true;
      }
    }
    frame.endTry();
    return answer;
  } catch (const tq::ScriptException&) {
    frame.beginCatch();
    tq::Exception* e = core()->currentException();
    core()->setCurrentException(nullptr);
    frame.endTry();
    static_cast<tq::PlayerScriptCore*>(core())->reportScriptError(e, toplevel());
    return false;
  }
}

// Second half: needs the pending values of a fitNextLine that answered true, with no edit in
// between. When the creation state is no longer 2 the answer is null and the chain of lines stays
// as it was.
api::glint_text_engine::TextLine TextBlockObject::placeFittedLine(api::glint_text_engine::TextLine handle) {
  TextLineObject* line = lineOf(handle);
  TextLineObject* previous = pendingPrevious_.get();
  pendingPrevious_ = nullptr;
  if (!line || core_.creationState() != 2) return tq::pc::handleOf<api::glint_text_engine::TextLine>(nullptr);
  tq::text::TextEngineState::EngineUse use(tq::text::TextEngineState::shared());
  en::LineGeometry geometry;
  en::LineRecordHolder record;
  tq::fonts::EngineErrorCode error = 0;
  en::ResolvedFont baselineFont;
  if (FontDescriptionObject* fd = baselineFont_.get()) {
    baselineFont = en::resolveFontDescription(fd->values(), fd->fontName() ? tq::utf8Text(fd->fontName()) : "",
                                              callingMovie(toplevel()));
  }
  if (!core_.makeLine(pendingStart_, pendingFit_, pendingWidth_, lineRotation_, baselineZero_, baselineFont.get(),
                      baselineFontSize_, &geometry, &record, &error)) {
    static_cast<tq::PlayerScriptCore*>(core())->reportScriptError(nullptr, toplevel());
    return tq::pc::handleOf<api::glint_text_engine::TextLine>(nullptr);
  }
  // Example for the relinking below: old lines of 10 units each start at 0, 10 and 20, and the
  // second is made again. If it ends at 20, next is the third line; if it ends at 17, next is the
  // old second line, which still holds unit 17.
  const int32_t N = geometry.beginIndex, P = geometry.endIndex;
  // The line that now follows: the one holding P (its start moves to P).
  TextLineObject* next = lineAt(P, true);
  if (next == line) next = nullptr;
  int64_t before = 0;
  for (TextLineObject* l = firstLine_.get(); l && l != next; l = l->st().next_.get()) before += l->get_rawTextLength();
  if (!next) before = 0;
  // The lines this one replaces: from the previous one's successor to next.
  if (P > N) {
    TextLineObject* first = lineAt(N, true);
    TextLineObject* last = P - 1 >= N ? lineAt(P - 1, true) : first;
    if (first && !last) last = lastLine_.get();
    if (first && last) invalidateLines(first, last, false);
  }
  if (previous) {
    // Old neighbours are cut loose first, else a replaced line at the edge would go on pointing
    // into the chain it is no longer part of.
    if (TextLineObject* old = previous->st().next_.get(); old && old != line) old->st().previous_ = nullptr;
  }
  if (next) {
    if (TextLineObject* old = next->st().previous_.get(); old && old != line) old->st().next_ = nullptr;
  }
  line->st().geometry_ = std::move(geometry);
  line->st().record_.take(record);
  line->st().cache_ = en::AtomInfo{};
  line->st().block_ = this;
  line->st().validity_ = TextLineObject::kValid;
  line->st().previous_ = previous;
  line->st().next_ = next;
  line->st().graphics_ = graphics_.get();
  if (previous) previous->st().next_ = line;
  else firstLine_ = line;
  if (next) next->st().previous_ = line;
  else lastLine_ = line;
  if (next) {
    // Back to the example: ending at 17 gives upTo 17 against before 10, so next gets the begin
    // index 17. Ending at 20 gives 20 on both sides, and if the lines up to here are valid the
    // ones marked possibly invalid above are valid again.
    int64_t upTo = 0;
    bool allValid = true;
    for (TextLineObject* l = firstLine_.get(); l; l = l->st().next_.get()) {
      upTo += l->get_rawTextLength();
      allValid = allValid && l->validity() == TextLineObject::kValid;
      if (l == line) break;
    }
    if (upTo != before) {
      next->st().geometry_.beginIndex = P;
    } else if (allValid) {
      for (TextLineObject* l = next; l && l->validity() == TextLineObject::kPossiblyInvalid; l = l->st().next_.get())
        l->st().validity_ = TextLineObject::kValid;
    }
  }
  line->drawGlyphs();
  line->buildMirrorRegions(previous);
  // The inline graphics' holders move to the line, at their places.
  for (const en::LineGeometry::Graphic& placed : line->st().geometry_.graphics) {
    auto* g = static_cast<GraphicElementObject*>(graphicElementAt(placed.ordinal));
    auto* holder = g ? asDisplayObject(g->holder()) : nullptr;
    if (!holder) continue;
    holder->set_x(placed.x);
    holder->set_y(placed.y);
    holder->set_alpha(placed.alpha);
    line->addChild(tq::pc::handleOf<api::glint_display::DisplayObject>(holder));
  }
  markFirstInvalidStale();
  setResult(line->st().geometry_.emergency ? "emergency" : "success");
  return tq::pc::handleOf<api::glint_text_engine::TextLine>(line);
}

void TextBlockObject::releaseLines(api::glint_text_engine::TextLine first, api::glint_text_engine::TextLine last) {
  releaseRange(lineOf(first), lineOf(last), true);
}

// Takes a run of lines out of the block. The two ends may come in either order and may be the same
// line; script says whether a bad range raises an error or is silently left alone.
void TextBlockObject::releaseRange(TextLineObject* first, TextLineObject* last, bool script) {
  if (!first || !last) {
    if (!script) return;
    tq::throwIfNull(this, first, "firstLine");
    tq::throwIfNull(this, last, "lastLine");
  }
  TextLineObject* start = nullptr;
  TextLineObject* end = nullptr;
  for (TextLineObject* l = firstLine_.get(); l; l = l->st().next_.get()) {
    if (l == first || l == last) {
      if (!start) start = l;
      if (l == (start == first ? last : first)) {
        end = l;
        break;
      }
    }
  }
  if (!start || !end) {
    if (script) invalidParameter(this);
    return;
  }
  TextLineObject* before = start->st().previous_.get();
  TextLineObject* after = end->st().next_.get();
  for (TextLineObject* l = start; l;) {
    TextLineObject* n = l->st().next_.get();
    l->setValidity(TextLineObject::kInvalid, false);
    l = n;
  }
  for (TextLineObject* l = start; l;) {
    TextLineObject* n = l == end ? nullptr : l->st().next_.get();
    l->st().block_ = nullptr;
    l->st().next_ = nullptr;
    l->st().previous_ = nullptr;
    l = n;
  }
  if (before) before->st().next_ = after;
  else firstLine_ = after;
  if (after) after->st().previous_ = before;
  else lastLine_ = before;
  markFirstInvalidStale();
}

// --- TextLine ----------------------------------------------------------------------


TextLineObject::LineState& TextLineObject::st() const {
  // The line's own state hangs in the loader state slot of the display object and is made on first
  // use, even through a const method. The cast is unchecked, so nothing else may store into that
  // slot for a line.
  if (auto* s = static_cast<LineState*>(loaderState())) return *s;
  auto* self = const_cast<TextLineObject*>(this);
  tq::Collector* c = self->core()->collector();
  auto* made = new (c, tq::kGCTracedObjectFlags) LineState();
  self->setLoaderState(c, made);
  return *made;
}



api::glint_text_engine::TextBlock TextLineObject::get_textBlock() {
  return tq::pc::handleOf<api::glint_text_engine::TextBlock>(st().block_.get());
}
api::glint_text_engine::TextLine TextLineObject::get_nextLine() {
  return tq::pc::handleOf<api::glint_text_engine::TextLine>(st().next_.get());
}
api::glint_text_engine::TextLine TextLineObject::get_previousLine() {
  return tq::pc::handleOf<api::glint_text_engine::TextLine>(st().previous_.get());
}

// Layout units are 2048 to a pixel and the larger value wins: a baseline entry of 20480 with
// graphicsTop 24576 gives 12.0.
double TextLineObject::get_totalAscent() {
  return std::max(st().geometry_.baselines[6], st().geometry_.graphicsTop) / 2048.0;
}
double TextLineObject::get_totalDescent() {
  return std::max(-st().geometry_.baselines[7], -st().geometry_.graphicsBottom) / 2048.0;
}

String* TextLineObject::get_validity() { return enumName(this, kValidityValues, st().validity_); }

// A static line drops its block, so get_textBlock answers null from then on. Loops over many lines
// pass notify as false and mark the block stale once at the end.
void TextLineObject::setValidity(Validity v, bool notify) {
  st().validity_ = v;
  if (v == kStatic) st().block_ = nullptr;
  if (notify && st().block_.get()) st().block_.get()->markFirstInvalidStale();
}

void TextLineObject::set_validity(String* value) {
  const int32_t v = enumValue(this, kValidityValues, "validity", value);
  if (v == st().validity_) return;
  // Script can only move a line away from valid: valid or possibly invalid to invalid or static,
  // invalid to static. Static is final, and setting the value a line has already does nothing.
  const bool accepted = ((st().validity_ == kValid || st().validity_ == kPossiblyInvalid) && (v == kInvalid || v == kStatic)) ||
                        (st().validity_ == kInvalid && v == kStatic);
  if (!accepted) tq::throwNotAcceptedValue(toplevel(), "validity");
  setValidity(Validity(v), true);
}

// The last atom found is kept, so the four parts of one atom's box cost one search. The reference
// answered is the cache itself and changes with the next lookup, so copy what has to outlast it.
const en::AtomInfo& TextLineObject::atom(int32_t index) {
  if (index < 0 || index >= st().geometry_.atomCount) outOfBounds(this);
  if (st().cache_.index != index) {
    en::AtomInfo a;
    if (st().record_.findAtom(st().geometry_, index, 0, false, 0, 0, &a)) st().cache_ = a;
  }
  return st().cache_;
}

int32_t TextLineObject::getAtomIndexAtCharIndex(int32_t index) {
  en::AtomInfo a;
  if (!st().record_.findAtom(st().geometry_, -1, index, true, 0, 0, &a)) return -1;
  st().cache_ = a;
  return a.index;
}

int32_t TextLineObject::getAtomIndexAtPoint(double stageX, double stageY) {
  // The point in the line's own coordinates: the conversion from the
  // stage is not made yet (a line at the stage origin answers right).
  const double x = std::isnan(stageX) ? 0 : stageX, y = std::isnan(stageY) ? 0 : stageY;
  en::AtomInfo a;
  if (!st().record_.findAtom(st().geometry_, -1, 0, false, en::layoutUnits(x), en::layoutUnits(y), &a)) return -1;
  st().cache_ = a;
  return a.index;
}

double TextLineObject::atomBox(int32_t index, int32_t part) {
  const en::AtomInfo& a = atom(index);
  switch (part) {
    case 0: return a.left / 2048.0;
    case 1: return a.top / 2048.0;
    case 2: return (a.right - a.left) / 2048.0;
    default: return (a.bottom - a.top) / 2048.0;
  }
}

String* TextLineObject::getAtomTextRotation(int32_t index) {
  return enumName(this, en::kElementRotationValues, atom(index).rotation);
}

api::glint_display::DisplayObject TextLineObject::getAtomGraphic(int32_t index) {
  // The graphic placed inside the atom's box along the line.
  const en::AtomInfo& a = atom(index);
  int32_t ordinal = a.graphic;
  for (const en::LineGeometry::Graphic& g : st().geometry_.graphics) {
    // The box is half open, so a graphic on the edge of two atoms belongs to the right-hand one.
    const int32_t x = en::layoutUnits(g.x);
    if (x >= a.left && x < a.right) ordinal = g.ordinal;
  }
  tq::ScriptObject* g = nullptr;
  if (ordinal >= 0 && st().graphics_.get() && uint32_t(ordinal) < st().graphics_.get()->length()) {
    tq::Atom e = st().graphics_.get()->elementAtom(uint32_t(ordinal));
    if (tq::atomIsObject(e) && !tq::atomIsNull(e))
      g = static_cast<GraphicElementObject*>(tq::atomPointer(e))->graphic();
  }
  return tq::pc::handleOf<api::glint_display::DisplayObject>(g);
}

double TextLineObject::getBaselinePosition(String* baseline) {
  const int32_t code = enumValue(this, en::kDominantBaselineValues, "baseline", baseline);
  // The baseline code is used directly as index into baselines, so the table's values and that
  // array have to agree. The sign turns because the geometry counts up and script counts down: a
  // stored 4096 answers -2.0.
  return -st().geometry_.baselines[code] / 2048.0;
}


namespace {

// A line's glyph outlines into its node's drawing, in twips.
class DrawingGlyphSink final : public en::GlyphPathSink {
 public:
  explicit DrawingGlyphSink(tq::DrawingList& d) : d_(d) {}
  // The colour carries its alpha in the top byte: 0x80000000 fills black at 128 / 255, about 0.5.
  void beginFill(uint32_t argb) override { tq::appendFill(d_, argb & 0xFFFFFF, double(argb >> 24) / 255); }
  void moveTo(double x, double y) override { d_.moveTo(tq::twipsOf(x), tq::twipsOf(y)); }
  void lineTo(double x, double y) override { d_.lineTo(tq::twipsOf(x), tq::twipsOf(y)); }
  void quadTo(double cx, double cy, double x, double y) override {
    d_.curveTo(tq::twipsOf(cx), tq::twipsOf(cy), tq::twipsOf(x), tq::twipsOf(y));
  }
  void endFill() override { d_.endFill(); }

 private:
  tq::DrawingList& d_;
};

// A line's device-font glyph runs as the replay hands them over, kept so
// that the image they are drawn into is sized first; bounds in pixels from
// the line's origin, y down, each glyph given a square of 1.5 em around
// its origin (whatever its turn).
class DeviceGlyphRuns final : public en::GlyphBatchTarget {
 public:
  struct Run {
    en::GlyphBatchKey key;
    size_t first, count;
  };
  std::vector<Run> runs;
  std::vector<tq::text::DeviceTextRenderer::GlyphRunEntry> entries;
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;

  void drawBatch(const en::GlyphBatchKey& key, const en::GlyphBatchEntry* e, int32_t count) override {
    // Batches without size, glyphs or visible colour are not kept, so an invisible line ends up
    // with no runs and no image is made.
    if (key.size <= 0 || count <= 0 || !(key.colour >> 24)) return;
    // entries may grow and move, so a run stores the index of its first glyph, not a pointer.
    runs.push_back({key, entries.size(), size_t(count)});
    // Sizes are in 2048ths of a pixel as well: a 12 pixel font reaches 12 * 1.5 + 2 = 20 pixels to
    // each side of an origin.
    const double reach = double(key.size) / 2048 * 1.5 + 2;
    for (int32_t i = 0; i < count; ++i) {
      entries.push_back({e[i].x, e[i].y, e[i].glyph});
      const double x = double(e[i].x) / 2048, y = -double(e[i].y) / 2048;
      left = std::min(left, x - reach), right = std::max(right, x + reach);
      top = std::min(top, y - reach), bottom = std::max(bottom, y + reach);
    }
  }
};

// Takes the batches of one pass and draws nothing (the pass drawn already).
class SkippedGlyphs final : public en::GlyphBatchTarget {
 public:
  void drawBatch(const en::GlyphBatchKey&, const en::GlyphBatchEntry*, int32_t) override {}
};

// The largest image of a line's device glyphs (pixels a side, and in all):
// a line past it draws them as outlines instead.
constexpr int64_t kMaxDeviceImageSide = 4096;
// 8 << 20 is 8388608 pixels, so an image of 4096 by 2048 just passes and one of 4096 by 4096 is
// drawn as outlines.
constexpr int64_t kMaxDeviceImagePixels = int64_t{8} << 20;

// Draws the runs as the platform draws device text (each glyph's coverage
// from the font's scaler, on whole pixels) into the node's image, laid on
// the line at one image pixel per twenty twips. False when no image can
// be had for them (too large, out of memory): nothing is appended.
bool drawDeviceGlyphImage(tq::CoreDisplayObject* n, const DeviceGlyphRuns& device, tq::fonts::EngineAllocator* allocator,
                          tq::DrawingList& d) {
  const double x0 = std::floor(device.left), y0 = std::floor(device.top);
  const double x1 = std::ceil(device.right), y1 = std::ceil(device.bottom);
  // Written so that a NaN or empty box fails as well; the origin limit keeps the twips below
  // within an int32_t, as 1e6 pixels are 2e7 twips.
  if (!(x1 > x0) || !(y1 > y0) || x1 - x0 > kMaxDeviceImageSide || y1 - y0 > kMaxDeviceImageSide ||
      (x1 - x0) * (y1 - y0) > double(kMaxDeviceImagePixels) || std::fabs(x0) > 1e6 || std::fabs(y0) > 1e6)
    return false;
  const int64_t w = int64_t(x1 - x0), h = int64_t(y1 - y0);
  tq::CoverageCanvas canvas;
  tq::BitmapImage* image = clearedFieldImage(n, w, h, canvas);
  if (!image) return false;
  // The line's runs are drawn once, when the line is placed: a painter of
  // this drawing alone keeps their scalers and glyph images.
  tq::text::DeviceTextRenderer painter(allocator, nullptr, nullptr);
  for (const DeviceGlyphRuns::Run& r : device.runs)
    painter.drawGlyphRun(r.key.font, r.key.size, r.key.colour, r.key.rotation(), device.entries.data() + r.first,
                         int32_t(r.count), -x0, -y0, canvas);
  // The picture covers only the inked pixels: the line is hit where its
  // glyphs are drawn, not over the image's margins.
  int64_t ix0 = w, iy0 = h, ix1 = 0, iy1 = 0;
  for (int64_t y = 0; y < h; ++y) {
    const uint32_t* row = canvas.pixels + y * canvas.rowWords;
    for (int64_t x = 0; x < w; ++x)
      if (row[x] >> 24) ix0 = std::min(ix0, x), ix1 = std::max(ix1, x + 1), iy0 = std::min(iy0, y), iy1 = y + 1;
  }
  // No inked pixel counts as done, not as a failure, so the outlines are not drawn in its place.
  if (ix1 <= ix0) return true;
  // A clear pixel around the ink keeps the rectangle's edges off it.
  ix0 = std::max<int64_t>(ix0 - 1, 0), iy0 = std::max<int64_t>(iy0 - 1, 0);
  ix1 = std::min(ix1 + 1, w), iy1 = std::min(iy1 + 1, h);
  // Twips are 20 to the pixel. With x0 = 3 and ink in columns 4 to 40 of the image, the widened
  // range is 3 to 42 and the rectangle runs from 120 to 900.
  imageRectangleAt(image, int32_t(x0 * 20), int32_t(y0 * 20), int32_t((x0 + double(ix0)) * 20),
                   int32_t((y0 + double(iy0)) * 20), int32_t((x0 + double(ix1)) * 20), int32_t((y0 + double(iy1)) * 20),
                   20, 20, d);
  return true;
}

}  // namespace

// Fills the node's drawing from scratch. Device glyphs are collected first and tried as one image;
// the outline pass follows, where a SkippedGlyphs target takes the device batches that the image
// covers, so they are not drawn twice. With no target, after a failed image, they are outlined
// too.
void TextLineObject::drawGlyphs() {
  tq::CoreDisplayObject* n = node();
  if (!n) return;
  tq::DrawingList& d = n->ensureDrawing();
  n->freeOwnRenderCache();
  d.clear();
  // Until lines have their own display node, their glyphs are drawn once
  // into the node's drawing (the caller holds the font engine): device-font
  // glyphs through the device text painter into the node's image, the
  // others as filled outlines.
  if (TextBlockObject* b = st().block_.get()) {
    DrawingGlyphSink sink(d);
    DeviceGlyphRuns device;
    en::drawGlyphBatches(st().record_.get(), en::BatchMode::kDeviceFonts, 0, 0, st().geometry_.lineRotation,
                         st().geometry_.deviceGlyphCount, &device);
    SkippedGlyphs drawn;
    const bool imaged = device.runs.empty() || drawDeviceGlyphImage(n, device, b->layout().allocator(), d);
    // An image from an earlier layout is dropped when this one draws none, so that it does not
    // stay behind.
    if (!imaged || device.runs.empty()) n->fieldImage().reset();
    en::drawLineGlyphs(st().record_.get(), st().geometry_, b->layout().allocator(), &sink,
                       imaged ? static_cast<en::GlyphBatchTarget*>(&drawn) : nullptr);
  }
  if (!d.memoryHost()) d.setMemoryHost(api::BitmapDataObject::hostFor(toplevel()));
  else d.accountMemory();
  n->drawingChanged();
}

}  // namespace api::natives

// --- mirror regions ------------------------------------------------------------------

namespace api::natives {

namespace {

constexpr uint32_t kTextLineMirrorRegionClassNumber = 130;
constexpr uint32_t kRectangleClassNumber = 92;
constexpr uint32_t kMouseEventClassNumber = 318;

TextLineMirrorRegionObject* regionAt(tq::VectorInstanceBase* v, uint32_t i) {
  tq::Atom a = v->elementAtom(i);
  return tq::atomIsObject(a) && !tq::atomIsNull(a) ? static_cast<TextLineMirrorRegionObject*>(tq::atomPointer(a))
                                                   : nullptr;
}

// The last region of `v` made for `element`, or null.
TextLineMirrorRegionObject* lastRegionOf(tq::VectorInstanceBase* v, ContentElementObject* element) {
  if (!v) return nullptr;
  for (uint32_t i = v->length(); i-- > 0;)
    if (TextLineMirrorRegionObject* r = regionAt(v, i); r && r->element_.get() == element) return r;
  return nullptr;
}

EventDispatcherObject* mirrorDispatcher(TextLineMirrorRegionObject* r) {
  return static_cast<EventDispatcherObject*>(r->mirror_.get());
}

// A mirror counts as listening only if its dispatcher has been made already; asking does not make
// one.
bool mirrorListens(TextLineMirrorRegionObject* r, const char* type) {
  EventDispatcherObject* m = mirrorDispatcher(r);
  return m && m->madeDispatcher() && m->madeDispatcher()->hasEventListener(type);
}

// Connects the event system to the lines. One shared object serves all lines because it holds no
// state and finds the line through the dispatcher's script peer. The cast is unchecked, so
// forwarding may be switched on for the dispatchers of lines alone.
class LineEventForwarder final : public tq::EventForwarder {
 public:
  bool forwardsType(tq::EventDispatcher* d, const char* type) override {
    auto* line = static_cast<TextLineObject*>(d->scriptPeer());
    return line && line->mirrorsEventType(type);
  }
  void forward(tq::EventDispatcher* d, tq::Event& event) override {
    if (auto* line = static_cast<TextLineObject*>(d->scriptPeer())) line->mirrorEvent(event);
  }
};
LineEventForwarder gLineForwarder;

}  // namespace

bool TextLineMirrorRegionObject::gcTrace(tq::Collector* c, size_t cursor) {
  line_.trace(c);
  next_.trace(c);
  previous_.trace(c);
  mirror_.trace(c);
  element_.trace(c);
  bounds_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

api::glint_text_engine::TextLine TextLineMirrorRegionObject::get_textLine() {
  return tq::pc::handleOf<api::glint_text_engine::TextLine>(line_.get());
}
api::glint_text_engine::TextLineMirrorRegion TextLineMirrorRegionObject::get_nextRegion() {
  return tq::pc::handleOf<api::glint_text_engine::TextLineMirrorRegion>(next_.get());
}
api::glint_text_engine::TextLineMirrorRegion TextLineMirrorRegionObject::get_previousRegion() {
  return tq::pc::handleOf<api::glint_text_engine::TextLineMirrorRegion>(previous_.get());
}
api::glint_events::EventDispatcher TextLineMirrorRegionObject::get_mirror() {
  return tq::pc::handleOf<api::glint_events::EventDispatcher>(mirror_.get());
}
api::glint_geom::Rectangle TextLineMirrorRegionObject::get_bounds() {
  return tq::pc::handleOf<api::glint_geom::Rectangle>(bounds_.get());
}
// The element is readable only while the line is valid, since the content may have changed after
// layout; otherwise 2160 is raised.
api::glint_text_engine::ContentElement TextLineMirrorRegionObject::get_element() {
  if (!line_.get() || line_.get()->validity() != TextLineObject::kValid)
    toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, 2160);
  return tq::pc::handleOf<api::glint_text_engine::ContentElement>(element_.get());
}

tq::pc::ObjectHandle TextLineObject::get_mirrorRegions() {
  return tq::pc::handleOf<tq::pc::ObjectHandle>(st().regions_.get());
}

api::glint_text_engine::TextLineMirrorRegion TextLineObject::getMirrorRegion(
    api::glint_events::EventDispatcher mirror) {
  tq::VectorInstanceBase* v = st().regions_.get();
  // A line without regions raises TypeError 1009, while a mirror that has no region on the line
  // answers null.
  if (!v) toplevel()->throwError(tq::builtin_classes::kTypeError, 1009);
  for (uint32_t i = 0; i < v->length(); ++i)
    if (TextLineMirrorRegionObject* r = regionAt(v, i); r && r->mirror_.get() == mirror.p)
      return tq::pc::handleOf<api::glint_text_engine::TextLineMirrorRegion>(r);
  return tq::pc::handleOf<api::glint_text_engine::TextLineMirrorRegion>(nullptr);
}

// Maps mirrored elements to boxes on this line. The block's content is walked with a running unit
// index, the atoms of each element that fall on the line are joined into boxes, and each box
// becomes one region for the element's own mirror and one for each mirrored group around it.
void TextLineObject::buildMirrorRegions(TextLineObject* previous) {
  st().regions_ = nullptr;
  TextBlockObject* b = block();
  ContentElementObject* root = b ? b->contentElement() : nullptr;
  if (!root || !b->hasMirrors()) return;
  const en::LineGeometry& g = st().geometry_;
  const int64_t L = g.beginIndex, R = g.endIndex;
  std::vector<en::AtomInfo> atoms;
  st().record_.atoms(g, &atoms);
  auto* core = static_cast<tq::PlayerScriptCore*>(this->core());
  tq::Collector* c = core->collector();
  tq::VectorInstanceBase* previousRegions = previous ? previous->st().regions_.get() : nullptr;
  // The mirrored groups around an element, outermost first (rooted: the
  // list lives outside collected memory).
  tq::RootedVector<ContentElementObject*> stack(c);
  auto makeRegion = [&](ContentElementObject* x, tq::ScriptObject* mirror, tq::ScriptObject* bounds, double left,
                        double top, double width, double height) {
    tq::VectorInstanceBase* mine = st().regions_.get();
    // Regions of one element form a chain through next_ and previous_: a new one follows the last
    // on this line, else the last on the previous line, and that only while its line is valid.
    TextLineMirrorRegionObject* before = lastRegionOf(mine, x);
    if (!before && previousRegions) {
      before = lastRegionOf(previousRegions, x);
      if (before && (!before->line_.get() || before->line_.get()->validity() != kValid)) before = nullptr;
    }
    tq::Atom none[1] = {tq::kNullObjectAtom};
    tq::Atom made = core->apiClass(toplevel(), kTextLineMirrorRegionClassNumber)->construct(0, none);
    auto* r = static_cast<TextLineMirrorRegionObject*>(tq::atomPointer(made));
    r->line_ = this;
    r->mirror_ = mirror;
    r->element_ = x;
    r->bounds_ = bounds;
    r->x_ = left, r->y_ = top, r->width_ = width, r->height_ = height;
    if (before) {
      r->previous_ = before;
      before->next_ = r;
    }
    st().regions_.get()->appendValue(r->toAtom());
  };
  auto flush = [&](ContentElementObject* e, double left, double top, double right, double bottom) {
    tq::Atom argv[5] = {tq::kNullObjectAtom, tq::atomFromDouble(c, left), tq::atomFromDouble(c, top),
                        tq::atomFromDouble(c, right - left), tq::atomFromDouble(c, bottom - top)};
    tq::Atom rect = core->apiClass(toplevel(), kRectangleClassNumber)->construct(4, argv);
    auto* bounds = static_cast<tq::ScriptObject*>(tq::atomPointer(rect));
    // The list is made with the first region, so a line without mirrored atoms keeps null and does
    // not switch on forwarding at the end.
    if (!st().regions_.get())
      st().regions_ = tq::newVectorOf(toplevel(), core->apiClass(toplevel(), kTextLineMirrorRegionClassNumber), 0);
    stack.clear();
    // walkMirrorUp leads from the innermost mirrored group outward; reading the stack from its end
    // gives the outermost first. Group A around group B around the element makes regions for A, B,
    // then the element.
    for (ContentElementObject* up = e->walkMirrorUp; up; up = up->walkMirrorUp) stack.push_back(up);
    for (size_t i = stack.size(); i-- > 0;)
      makeRegion(stack[i], stack[i]->mirror(), bounds, left, top, right - left, bottom - top);
    if (e->mirror()) makeRegion(e, e->mirror(), bounds, left, top, right - left, bottom - top);
  };
  int64_t index = 0;
  walkSubtree(root, [&](ContentElementObject* e) {
    ContentElementObject* up = e == root ? nullptr : e->walkFrom;
    // Each element remembers its nearest mirrored ancestor, which is the parent itself or what the
    // parent remembered. Parents are entered before children, so the value is ready. It is written
    // for each element met, since a value of an earlier walk may remain.
    e->walkMirrorUp = up ? (up->mirror() ? up : up->walkMirrorUp) : nullptr;
    const int64_t begin = index;
    int64_t length = 0;
    if (e->kind() == ContentElementObject::kText) {
      String* t = static_cast<TextElementObject*>(e)->textValue();
      length = t ? t->length() : 0;
    } else if (e->kind() == ContentElementObject::kGraphic) {
      length = 1;
    }
    index += length;
    // Document order makes this the end: nothing after an element that starts at or past the
    // line's end can be on the line.
    if (begin >= R) return false;
    if (e->kind() == ContentElementObject::kGroup) return true;  // its children follow with it above them
    const int64_t end = begin + length;
    if (end <= L) return true;
    if (!e->mirror() && !e->walkMirrorUp) return true;
    if (e->kind() == ContentElementObject::kGraphic) {
      if (!static_cast<GraphicElementObject*>(e)->graphic()) return true;
      for (const en::AtomInfo& a : atoms) {
        if (a.beginIndex != begin) continue;
        // Edges are cut to whole twips toward zero: 1000 units are 0.488 pixels, or 9.77 twips,
        // and become 9 / 20 = 0.45.
        auto cut = [](int32_t v) { return std::trunc(v / 2048.0 * 20) / 20; };
        flush(e, cut(a.left), cut(a.top), cut(a.right), cut(a.bottom));
        break;
      }
      return true;
    }
    // Only the part of the text on this line counts: text at units 5 to 25 on a line from 10 to 20
    // gives 10 to 20.
    const int64_t from = std::max(L, begin), to = std::min(R, end);
    bool pending = false;
    double l = 0, t = 0, r = 0, bt = 0;
    auto near = [](double a, double b) { return std::fabs(a - b) <= 0.1; };
    for (const en::AtomInfo& a : atoms) {
      // An atom outside the element closes the box, so pieces that are separated on the line, as
      // in mixed-direction text, get boxes of their own.
      if (a.beginIndex < from || a.beginIndex >= to) {
        if (pending) flush(e, l, t, r, bt);
        pending = false;
        continue;
      }
      const double al = a.left / 2048.0, ar = a.right / 2048.0, at = a.top / 2048.0, ab = a.bottom / 2048.0;
      // An atom that touches the open box on one of its four sides, within 0.1 pixel, extends it:
      // 0 to 10 and then 10.05 to 20 become 0 to 20. Opposite sides are both tested, as atoms may
      // run either way along the line. A gap closes the box and starts a new one.
      if (pending) {
        if (near(ar, l)) { l = al; continue; }
        if (near(al, r)) { r = ar; continue; }
        if (near(ab, t)) { t = at; continue; }
        if (near(at, bt)) { bt = ab; continue; }
        flush(e, l, t, r, bt);
      }
      l = al, r = ar, t = at, bt = ab;
      pending = true;
    }
    if (pending) flush(e, l, t, r, bt);
    return true;
  });
  if (st().regions_.get()) {
    // Forwarding is switched on but not off again here; mirrorsEventType answers false for a line
    // whose regions are gone.
    tq::setEventForwarder(&gLineForwarder);
    dispatcher()->setForwards(true);
  }
}

// type has to be an interned name, because it is compared by address. mouseMove and rollOut are
// taken even when no mirror listens to them, as mirrorEvent needs them to notice the pointer
// entering and leaving regions.
bool TextLineObject::mirrorsEventType(const char* type) {
  tq::VectorInstanceBase* v = st().regions_.get();
  if (!v || v->length() == 0) return false;
  if (type == tq::internEventType("mouseMove") || type == tq::internEventType("rollOut")) return true;
  for (uint32_t i = 0; i < v->length(); ++i)
    if (TextLineMirrorRegionObject* r = regionAt(v, i); r && mirrorListens(r, type)) return true;
  return false;
}

// Chooses the regions an event reaches, updates which of them the pointer is over, calls the
// mirrors' listeners, and last sends mouseOut and mouseOver for regions left and entered. Events
// that are not mouse events are meant for all regions, wherever the pointer is; a line that is not
// valid forwards nothing.
void TextLineObject::mirrorEvent(tq::Event& event) {
  tq::VectorInstanceBase* v = st().regions_.get();
  if (!v || v->length() == 0 || validity() != kValid) return;
  auto* core = static_cast<tq::PlayerScriptCore*>(this->core());
  tq::Collector* c = core->collector();
  tq::EventDispatcher* self = dispatcher();
  // The regions are taken first: a listener may change the line's list.
  tq::RootedVector<TextLineMirrorRegionObject*> all(c), receiving(c), entered(c), left(c);
  for (uint32_t i = 0; i < v->length(); ++i)
    if (TextLineMirrorRegionObject* r = regionAt(v, i)) all.push_back(r);
  const char* type = event.type();
  const bool mouse = event.scriptClass() == kMouseEventClassNumber;
  if (!mouse) {
    for (size_t i = 0; i < all.size(); ++i) receiving.push_back(all[i]);
  } else {
    // The point in the line's pixels: the target's local point, moved to
    // the line's coordinates through the stage when another object (an
    // inline graphic) is the target.
    double px = event.input().localX, py = event.input().localY;
    tq::EventDispatcher* target = event.target();
    if (target && target != self && target->node() && node()) {
      // Local pixels become twips, go from the target's space to the stage and back into the
      // line's: 12.5 pixels are 250 twips on the way.
      tq::MATRIX from = tq::concatenatedMatrix(target->node(), true), to = tq::concatenatedMatrix(node(), true), back;
      tq::MATRIX::invertFloat(to, back);
      const tq::SPOINT stage = from.transformPoint(tq::SPOINT{int32_t(std::lround(px * 20)), int32_t(std::lround(py * 20))});
      const tq::SPOINT here = back.transformPoint(stage);
      px = here.x / 20.0, py = here.y / 20.0;
    }
    auto hit = [&](TextLineMirrorRegionObject* r) {
      // Half open on the right and bottom, so a point on the border between two neighbouring boxes
      // hits only one.
      return r->x_ <= px && px < r->x_ + r->width_ && r->y_ <= py && py < r->y_ + r->height_;
    };
    const std::string_view name = type ? type : "";
    if (name == "mouseMove") {
      for (size_t i = 0; i < all.size(); ++i) {
        TextLineMirrorRegionObject* r = all[i];
        const bool h = hit(r);
        if (h) receiving.push_back(r);
        if (h && !r->over_) entered.push_back(r);
        if (!h && r->over_) left.push_back(r);
      }
    } else if (name == "rollOut") {
      // Only a rollOut of the line itself counts; one from an inline graphic inside it leaves the
      // regions as they are.
      if (event.target() == self)
        for (size_t i = 0; i < all.size(); ++i)
          if (all[i]->over_) left.push_back(all[i]);
    } else if (name != "mouseOver" && name != "mouseOut" && name != "rollOver") {
      // mouseOver, mouseOut and rollOver do not come this way: the mirrors get mouseOver and
      // mouseOut per region from tell() below.
      for (size_t i = 0; i < all.size(); ++i)
        if (hit(all[i])) receiving.push_back(all[i]);
    }
  }
  // The flags change before a listener runs, so an event that arrives from inside a listener
  // already sees the new state.
  for (size_t i = 0; i < entered.size(); ++i) entered[i]->over_ = true;
  for (size_t i = 0; i < left.size(); ++i) left[i]->over_ = false;
  tq::EventDispatcher* target = event.target();
  tq::EventDispatcher* current = event.currentTarget();
  const uint32_t phase = event.eventPhase();
  for (size_t i = 0; i < receiving.size(); ++i) {
    if (!mirrorListens(receiving[i], type)) continue;
    mirrorDispatcher(receiving[i])->dispatcher()->invokeInWalk(event, target, current, phase);
    // Stops the remaining regions only; the enter and leave events below are still sent.
    if (event.immediateStopped()) break;
  }
  // The mirrors hear the pointer leave and enter their regions as from the
  // line itself.
  auto tell = [&](TextLineMirrorRegionObject* r, const char* name) {
    const char* t = tq::internEventType(name);
    if (!mirrorListens(r, t)) return;
    // Made anew for each region, so stopping one does not affect the others; position and button
    // are copied from the event that caused it.
    tq::Event* e = new (c) tq::Event(t, false, false);
    e->setScriptClass(kMouseEventClassNumber);
    e->input().localX = event.input().localX;
    e->input().localY = event.input().localY;
    e->input().buttonDown = event.input().buttonDown;
    e->setRelated(c, self);
    mirrorDispatcher(r)->dispatcher()->invokeInWalk(*e, self, self, tq::Event::kAtTarget);
  };
  // Leaves go out before enters: crossing from region A to B tells A mouseOut first, then B
  // mouseOver.
  for (size_t i = 0; i < left.size(); ++i) tell(left[i], "mouseOut");
  for (size_t i = 0; i < entered.size(); ++i) tell(entered[i], "mouseOver");
}

}  // namespace api::natives

// --- the XML dump --------------------------------------------------------------------

namespace api::natives {

namespace {

// An inline graphic's place among the line's children, asked as script
// would (getChildIndex in a try frame: -1 for anything it refuses).
class LineChildren final : public en::DumpGraphics {
 public:
  explicit LineChildren(TextLineObject* line, TextBlockObject* block, tq::VectorInstanceBase* graphics)
      : line_(line), graphics_(graphics) {}
  int32_t childIndexOf(int32_t ordinal) override {
    if (!graphics_ || ordinal < 0 || uint32_t(ordinal) >= graphics_->length()) return -1;
    tq::Atom a = graphics_->elementAtom(uint32_t(ordinal));
    if (!tq::atomIsObject(a) || tq::atomIsNull(a)) return -1;
    auto* g = static_cast<GraphicElementObject*>(tq::atomPointer(a));
    DisplayObjectObject* holder = g->graphic() ? asDisplayObject(g->holder()) : nullptr;
    if (!holder || !holder->get_parent().p) return -1;
    int32_t index = -1;
    tq::TryFrame frame;
    frame.beginTry(line_->core());
    frame.setCatchAction(tq::TryFrame::kCatchAllHost);
    try {
      // A refusal by getChildIndex is cleared and not reported, so dumping a line leaves no script
      // error behind.
      index = line_->getChildIndex(tq::pc::handleOf<api::glint_display::DisplayObject>(holder));
      frame.endTry();
    } catch (const tq::ScriptException&) {
      frame.beginCatch();
      line_->core()->setCurrentException(nullptr);
      frame.endTry();
      index = -1;
    }
    return index;
  }

 private:
  TextLineObject* line_;
  tq::VectorInstanceBase* graphics_;
};

String* utf8String(tq::ScriptObject* self, const std::string& text) {
  return self->core()->newStringUTF8(text.data(), int32_t(text.size()));
}

}  // namespace

void TextLineObject::dumpInto(en::LineDumpWriter& w, int32_t depth) {
  w.line(st().record_.get(), st().geometry_, depth);
}

// Answers null for a line that is not valid, as its record may no longer match the content.
String* TextLineObject::dump() {
  if (validity() != kValid) return nullptr;
  LineChildren children(this, block(), st().graphics_.get());
  en::LineDumpWriter w(&children);
  w.declaration();
  {
    // Font names come from the fonts' tables.
    tq::text::TextEngineState::EngineUse use(tq::text::TextEngineState::shared());
    dumpInto(w, 0);
  }
  return utf8String(this, w.text());
}

String* TextBlockObject::dump() {
  std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n<block>\n";
  // Stops at the first line that is not valid, so the dump covers the leading run of valid lines;
  // a block without any gives an empty block element.
  for (TextLineObject* l = firstLine_.get(); l && l->validity() == TextLineObject::kValid; l = l->st().next_.get()) {
    LineChildren children(l, this, l->st().graphics_.get());
    en::LineDumpWriter w(&children);
    {
      tq::text::TextEngineState::EngineUse use(tq::text::TextEngineState::shared());
      l->dumpInto(w, 1);
    }
    text += w.text();
  }
  text += "</block>\n";
  return utf8String(this, text);
}

}  // namespace api::natives
