// Font: its description from a font definition, the glyph test against
// the definition's code table, the enumeration and the registrations.
#include "font_natives.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "player/core/player/core_player.h"
#include "player/core/security/context_privileges.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "text/antialias/opentype_glyphs.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/device/device_fonts.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"
#include "vm/core/values/atom.h"

namespace api::natives {

namespace {

using tq::CharacterDef;

// Looked up through apiClass in two places: newFont constructs this class, and registerFont tests
// a new instance against it.
constexpr uint32_t kFontClassNumber = 677;
constexpr int kFontKind = tq::kCharFont;
// Indexed by the low two bits of fontFlags, so the order matters: 1 is bold, 2 italic and 3 both.
// The name also ends the lookup key.
const char* const kStyleNames[4] = {"regular", "bold", "italic", "boldItalic"};

tq::PlayerScriptCore* playerCore(tq::ScriptObject* o) { return static_cast<tq::PlayerScriptCore*>(o->core()); }

// Decides more than the type string: the two sorts of definition keep their flags in different
// bits and find glyphs in different ways.
bool isCff(const CharacterDef* d) { return d->tagCode == 91; }

FontObject* newFont(tq::Toplevel* top) {
  // The single slot is the receiver, not an argument; construct is told there are 0 arguments.
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  tq::Atom made = static_cast<tq::PlayerScriptCore*>(top->core())->apiClass(top, kFontClassNumber)->construct(0, argv);
  return static_cast<FontObject*>(tq::atomPointer(made));
}

// The running movie's classic (false) or CFF (true) font table.
void appendTable(tq::Toplevel* top, tq::ArrayObject* out, const tq::LoadedMovie& movie, bool cff) {
  tq::ScriptCore* core = top->core();
  for (const auto& [key, def] : movie.fontTable(cff)) {
    FontObject* font = newFont(top);
    font->initFromDefinition(def);
    // A definition that yields no name is left out of the list.
    if (!font->fontName()) continue;
    // Replaces the key built from name and style by the table's own, so that definition can find
    // this very entry again. The nulls keep the style and type just set.
    font->describe(core->internStringUTF8(key.c_str(), int32_t(key.size())), font->fontName(), nullptr, nullptr);
    out->setUintProperty(out->getLength(), font->toAtom());
  }
}

// The movie's two tables, then the same for each movie it imports from, in
// the order they were bound, and theirs in turn. A source met again (a loop
// of imports, or two movies sharing a source) is listed once: the walk
// would never end on a loop.
void appendMovieFonts(tq::Toplevel* top, tq::ArrayObject* out, const tq::LoadedMovie& movie,
                      std::vector<const tq::LoadedMovie*>& seen) {
  if (std::find(seen.begin(), seen.end(), &movie) != seen.end()) return;
  seen.push_back(&movie);
  appendTable(top, out, movie, false);
  appendTable(top, out, movie, true);
  tq::TimelineHost* host = movie.host();
  // Without a host the movie's own tables are still listed; only its imports are passed over.
  if (!host) return;
  for (const std::string& key : movie.importSources())
    if (const tq::LoadedMovie* source = host->importSourceMovie(key); source && !source->destroyed())
      appendMovieFonts(top, out, *source, seen);
}

struct DeviceNames : tq::fonts::FamilyNameSink {
  std::vector<std::string> names;
};

}  // namespace

// --- FontObject --------------------------------------------------------------

bool FontObject::gcTrace(tq::Collector* c, size_t cursor) {
  // Each collected member of the class needs its line here, or the collector would not learn of
  // the reference.
  key_.trace(c);
  name_.trace(c);
  type_.trace(c);
  style_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

// The key is always overwritten, even by null, while a null name, style or type leaves the present
// value alone.
void FontObject::describe(tq::String* key, tq::String* name, tq::String* style, tq::String* type) {
  key_ = key;
  if (name) name_ = name;
  if (style) style_ = style;
  if (type) type_ = type;
}

// Each early return leaves the fields as they were, so a caller sees a missing name rather than an
// error.
void FontObject::initFromDefinition(const CharacterDef* d) {
  if (!d || d->kind != kFontKind) return;
  tq::ScriptCore* core = this->core();
  if (isCff(d)) {
    if (!(d->fontFlags & 0x04)) return;
    name_ = core->internStringUTF8(d->fontName.empty() ? "Builtin-Notdef" : d->fontName.c_str());
  } else {
    if (!(d->fontFlags & 0x80)) return;
    // Names are at most 255 bytes, cut at the first zero.
    std::string name = d->fontName.substr(0, 255);
    // With no zero in the name, find gives npos and substr keeps the whole string.
    name = name.substr(0, name.find('\0'));
    // Under another tag the name stays unset and no key is built, though style and type are still
    // filled in.
    if (d->tagCode == 10 || d->tagCode == 48 || d->tagCode == 75) name_ = core->internStringUTF8(name.c_str());
  }
  style_ = core->internStringUTF8(kStyleNames[d->fontFlags & 3]);
  if (name_.get()) {
    // Name, one space, style: "Sans" with flag bits 1 gives "Sans bold". The text must match the
    // keys of the movie's font table, where definition looks it up.
    const std::string key = tq::utf8Text(name_.get()) + " " + tq::utf8Text(style_.get());
    key_ = core->internStringUTF8(key.c_str(), int32_t(key.size()));
  }
  type_ = core->internStringUTF8(isCff(d) ? "embeddedCFF" : "embedded");
}

// The character linked to the object's class wins. Only with byKey is the table of the movie whose
// code is running searched, so the same font object may find nothing when another movie's code
// asks.
const CharacterDef* FontObject::definition(bool byKey) {
  tq::PlayerScriptCore* core = playerCore(this);
  if (const CharacterDef* d = core->findLinkedCharacterForClass(toplevel(), traits(), kFontKind)) return d;
  if (!byKey || !key_.get()) return nullptr;
  tq::TimelineThread* t = tq::currentCodeContextMovie(toplevel());
  tq::LoadedMovie* movie = t ? t->movie() : nullptr;
  if (!movie) return nullptr;
  // An unset type picks the classic table.
  const bool cff = type_.get() && tq::utf8Text(type_.get()) == "embeddedCFF";
  const auto& table = movie->fontTable(cff);
  const auto e = table.find(tq::utf8Text(key_.get()));
  return e == table.end() ? nullptr : e->second;
}

tq::String* FontObject::described(tq::GCMemberRC<tq::String>& field) {
  // Passes false because the key is itself made by initFromDefinition. The call fills the member
  // that field refers to, so it is read again below; if it stays null, the next call tries once
  // more.
  if (!field.get()) initFromDefinition(definition(false));
  return field.get();
}

tq::String* FontObject::get_fontName() { return described(name_); }
tq::String* FontObject::get_fontStyle() { return described(style_); }
tq::String* FontObject::get_fontType() { return described(type_); }

// An empty string has no unit to fail, so it gives true once the definition itself is found
// usable.
bool FontObject::hasGlyphs(tq::String* str) {
  if (!str) tq::check_raise::nullArgument(toplevel(), "string");
  const CharacterDef* d = definition(true);
  if (!d || d->kind != kFontKind) return false;
  // Every code unit must have a glyph: a CFF definition's through a font
  // opened once over its data (data that opens as no font has none), a
  // shape font's through its code table.
  if (isCff(d)) {
    tq::text::OpenTypeGlyphSource font(*d);
    if (!font.open()) return false;
    for (int32_t i = 0; i < str->length(); ++i)
      if (tq::text::fontGlyphIndexForCode(*d, 0, str->charCodeAt(i), &font) < 0) return false;
    return true;
  }
  if (!d->glyphCount) return false;
  const uint32_t codes = tq::fontCodeTableOffset(*d);
  // A code table that does not lie wholly in the data is none.
  const int64_t width = (d->fontFlags & 0x04) ? 2 : 1;
  // Codes take one or two bytes: 50 glyphs of width 2 at offset 100 need 200 bytes of data. The
  // sum is made in 64 bits so that a large offset can't wrap and pass.
  if (codes == 0xffffffffu || !d->data || int64_t(codes) + int64_t(d->glyphCount) * width > d->dataLength) return false;
  for (int32_t i = 0; i < str->length(); ++i)
    if (tq::text::fontGlyphIndexForCode(*d, codes, str->charCodeAt(i)) < 0) return false;
  return true;
}

// --- FontClass ---------------------------------------------------------------

bool FontClass::gcTrace(tq::Collector* c, size_t cursor) {
  registered_[0].trace(c);
  registered_[1].trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

// Collects embedded fonts first, then registered ones, then device families. The sort is stable,
// so fonts of equal name come out in that order.
builtin::Array FontClass::enumerateFonts(bool enumerateDeviceFonts) {
  tq::Toplevel* top = toplevel();
  tq::ArrayObject* all = tq::newArrayOf(top);
  tq::TimelineThread* t = tq::currentCodeContextMovie(top);
  tq::PlayerScriptCore* core = playerCore(this);
  tq::CorePlayer* player = core->player();
  if (tq::LoadedMovie* movie = t ? t->movie() : nullptr) {
    std::vector<const tq::LoadedMovie*> seen;
    appendMovieFonts(top, all, *movie, seen);
  }
  for (auto& table : registered_)
    if (tq::ArrayObject* r = table.get())
      for (uint32_t i = 0; i < r->getLength(); ++i) all->setUintProperty(all->getLength(), r->getUintProperty(i));
  // The configuration may keep the platform's families from content that
  // is neither the application's nor privileged.
  void* code = core->currentCodeContext();
  const tq::ContextPrivileges privileges(code ? core->securityContextOfCode(code) : nullptr);
  if (enumerateDeviceFonts && !(player && player->isDeviceFontEnumerationDisabled(privileges.query()))) {
    DeviceNames sink;
    // The callback gets the sink itself as its first argument, and the cast holds because the sink
    // passed below is a DeviceNames. Each name is copied into a string, so the pointer isn't kept
    // past the call.
    sink.append = [](tq::fonts::FamilyNameSink* self, const char* name) {
      static_cast<DeviceNames*>(self)->names.emplace_back(name);
    };
    tq::fonts::listDeviceFontFamilies(&sink);
    for (const std::string& name : sink.names) {
      FontObject* font = newFont(top);
      // A device font has no key, so definition has no table entry to look for.
      font->describe(nullptr, core->internStringUTF8(name.c_str(), int32_t(name.size())),
                     core->internStringUTF8("regular"), core->internStringUTF8("device"));
      all->setUintProperty(all->getLength(), font->toAtom());
    }
  }
  // By name, ignoring case (a stable order among equal names).
  std::vector<std::pair<std::string, uint32_t>> order;
  for (uint32_t i = 0; i < all->getLength(); ++i) {
    auto* font = static_cast<FontObject*>(tq::atomPointer(all->getUintProperty(i)));
    // A font without a name sorts as the empty string, ahead of the others.
    std::string name = font->get_fontName() ? tq::utf8Text(font->get_fontName()) : std::string();
    // Takes unsigned char because tolower is undefined for negative values, which bytes of UTF-8
    // text beyond ASCII can be.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Keeps the index beside the name: the pairs are sorted, all stays as it is, and out is filled
    // through the indices.
    order.emplace_back(std::move(name), i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  tq::ArrayObject* out = tq::newArrayOf(top, uint32_t(order.size()));
  for (uint32_t i = 0; i < order.size(); ++i) out->setUintProperty(i, all->getUintProperty(order[i].second));
  return tq::pc::handleOf<builtin::Array>(out);
}

// Takes a font class, not an instance, and makes one instance of it to keep. The definition is
// looked up first, so a class linked to no font fails before its constructor runs.
void FontClass::registerFont(tq::pc::ObjectHandle font) {
  tq::Toplevel* top = toplevel();
  tq::ClassClosure* cls = font.p ? font.p->asClassClosure() : nullptr;
  if (!cls) tq::check_raise::nullArgument(top, "font");
  tq::PlayerScriptCore* core = playerCore(this);
  const CharacterDef* d = core->findLinkedCharacterForClass(top, cls->traits()->instanceTraits(), -1);
  if (!d || d->kind != kFontKind) top->throwArgumentError(1508, {core->internStringUTF8("font")});
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  tq::Atom made = cls->construct(0, argv);
  tq::ScriptObject* o = tq::atomIsObject(made) ? static_cast<tq::ScriptObject*>(tq::atomPointer(made)) : nullptr;
  tq::ClassClosure* fontClass = core->apiClass(top, kFontClassNumber);
  // The constructor's result is checked before the cast to FontObject below, which checks nothing
  // itself.
  if (!o || !o->traits() || !o->traits()->subtypeOf(fontClass->traits()->instanceTraits()))
    top->throwTypeError(1034, {core->internStringUTF8("the instance"), core->internStringUTF8("glint.text.Font")});
  auto* f = static_cast<FontObject*>(o);
  f->initFromDefinition(d);
  // The comparison serves as the index: 1 for embeddedCFF, 0 for anything else, a missing type
  // included.
  tq::GCMemberRC<tq::ArrayObject>& table = registered_[f->fontType() && tq::utf8Text(f->fontType()) == "embeddedCFF"];
  if (!table.get()) table = tq::newArrayOf(top);
  tq::ArrayObject* r = table.get();
  // The same name and style registered again replaces the earlier font.
  tq::ArrayObject* kept = tq::newArrayOf(top);
  for (uint32_t i = 0; i < r->getLength(); ++i) {
    auto* old = static_cast<FontObject*>(tq::atomPointer(r->getUintProperty(i)));
    // Only the table of the same type is searched, so a classic and a CFF font with one key both
    // stay.
    if (old->lookupKey() != f->lookupKey()) kept->setUintProperty(kept->getLength(), old->toAtom());
  }
  // The new font goes to the end, not to the place of the one it replaces.
  kept->setUintProperty(kept->getLength(), f->toAtom());
  table = kept;
}

// Takes no font: each call raises error 2014, whatever the argument.
void FontClass::registerFontFromByteArray(tq::pc::Value) { toplevel()->throwIllegalOperationError(2014); }

}  // namespace api::natives
