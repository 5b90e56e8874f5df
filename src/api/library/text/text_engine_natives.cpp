// The text engine's value classes (text_engine_natives.h).
#include "text_engine_natives.h"

#include <atomic>
#include <string>

#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/vector/vector_class.h"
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
  const uint32_t stamp = nextWalkStamp();
  root->walkStamp = stamp;
  root->walkFrom = nullptr;
  root->walkNext = 0;
  if (!enter(root)) return;
  ContentElementObject* at = root;
  while (at) {
    if (at->kind() == ContentElementObject::kGroup) {
      auto* g = static_cast<GroupElementObject*>(at);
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
  format_ = format;
  // An element's format may no longer change under it.
  if (format) format->lock();
}

api::glint_events::EventDispatcher ContentElementObject::get_eventMirror() {
  return tq::pc::handleOf<api::glint_events::EventDispatcher>(mirror_.get());
}

void ContentElementObject::set_eventMirror(api::glint_events::EventDispatcher value) { mirror_ = value.p; }

api::glint_text_engine::GroupElement ContentElementObject::get_groupElement() {
  return tq::pc::handleOf<api::glint_text_engine::GroupElement>(parent_.get());
}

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

bool ContentElementObject::rotatedFromAbove() {
  const uint32_t stamp = nextWalkStamp();
  for (ContentElementObject* e = this; e && e->walkStamp != stamp; e = e->parent()) {
    if (e->rotation() != 0) return true;
    e->walkStamp = stamp;
  }
  return false;
}

int32_t ContentElementObject::get_textBlockBeginIndex() {
  // No element is in a block yet (blocks are not declared), so every
  // element answers as one outside a block.
  return -1;
}

String* ContentElementObject::get_textRotation() { return enumName(this, en::kElementRotationValues, rotation_); }

void ContentElementObject::set_textRotation(String* value) {
  tq::throwIfNull(this, value, "textRotation");
  // No rotation inside a rotated element, nor above a rotated one.
  bool below = false;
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
}

void TextElementObject::replaceText(int32_t begin, int32_t end, String* replacement) {
  String* text = text_.get();
  if (!text) {
    if (begin != 0 || end != 0) outOfBounds(this);
    text_ = replacement;
    return;
  }
  if (begin == end && (!replacement || replacement->length() == 0)) return;
  const int32_t n = text->length();
  if (begin < 0 || begin > n || end < 0 || end > n || begin > end) outOfBounds(this);
  std::u16string out;
  out.reserve(size_t(n - (end - begin)) + size_t(replacement ? replacement->length() : 0));
  for (int32_t i = 0; i < begin; ++i) out.push_back(char16_t(text->charCodeAt(i)));
  appendUnits(out, replacement);
  for (int32_t i = end; i < n; ++i) out.push_back(char16_t(text->charCodeAt(i)));
  text_ = core()->newStringUTF16(out.data(), int32_t(out.size()));
}

uint32_t GroupElementObject::childCount() const { return elements_.get() ? elements_.get()->length() : 0; }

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

void GroupElementObject::checkElementList(tq::VectorInstanceBase* list) {
  if (!list || list->length() == 0) return;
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
  for (uint32_t i = 0; i < list->length(); ++i) {
    ContentElementObject* e = elementOfAtom(list->elementAtom(i));
    e->setParent(this);
    mine->appendValue(e->toAtom());
  }
  elements_ = mine;
}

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
  return removed;
}

tq::pc::ObjectHandle GroupElementObject::replaceElements(int32_t begin, int32_t end, tq::pc::ObjectHandle value) {
  auto* list = value.p ? tq::asVector(value.p->toAtom()) : nullptr;
  checkElementList(list);
  return tq::pc::handleOf<tq::pc::ObjectHandle>(replaceRange(begin, end, list, true));
}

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
  for (int32_t i = begin; i < end; ++i) {
    ContentElementObject* e = childAt(uint32_t(i));
    if (e->kind() != kText) invalidParameter(this);
  }
  for (int32_t i = begin; i < end; ++i) appendUnits(merged, static_cast<TextElementObject*>(childAt(uint32_t(i)))->textValue());
  auto* first = static_cast<TextElementObject*>(childAt(uint32_t(begin)));
  replaceRange(begin + 1, end, nullptr, true);
  first->set_text(core()->newStringUTF16(merged.data(), int32_t(merged.size())));
  return tq::pc::handleOf<api::glint_text_engine::TextElement>(first);
}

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
    if (sum > charIndex) return tq::pc::handleOf<api::glint_text_engine::ContentElement>(e);
  }
  outOfBounds(this);
}

}  // namespace api::natives
