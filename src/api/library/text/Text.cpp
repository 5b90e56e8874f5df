// Text classes' precompiled bodies: TextFormat's constructor (each given
// argument through its setter), TextField's construction, and the members
// that move formats, line metrics and character boxes between the field's
// native half and new script objects.
#include "bodies/Text.bodies.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/StyleSheet.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "api/glint/text/TextLineMetrics.h"
#include "api/glint/text/TextRun.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "player/core/player/core_player.h"
#include "stage/list/display_node.h"
#include "api/library/display/display_node_binder.h"
#include "style_sheet_natives.h"
#include "text_field_natives.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"

#include <algorithm>
#include <string>

namespace api::impl {

using api::glint_geom::Rectangle;
using api::glint_text::TextField;
using api::glint_text::TextFormat;
using api::glint_text::TextLineMetrics;
using api::glint_text::TextRun;

namespace {

// The cast is unchecked. It holds because the handle's pointer is taken to be the field's native
// object, and `NN` marks a handle that is not null, so callers use the result without testing it.
api::natives::TextFieldObject* fieldOf(NN<TextField> self) {
  return static_cast<api::natives::TextFieldObject*>(self.p);
}

// Takes a plain handle, not an `NN` one: a null TextFormat comes out as a null pointer, and the
// native half receives that null from the two format setters below.
api::natives::TextFormatObject* formatOf(TextFormat format) {
  return static_cast<api::natives::TextFormatObject*>(format.p);
}

}  // namespace

// Only a null argument counts as not given, and its property then keeps what a new TextFormat
// starts with. Zero, false and the empty string are values like any other: a size of 0 reaches
// set_size and an empty url reaches set_url.
void TextFormat_ctor(pc::FrameOf<TextFormat>& f, NN<TextFormat> self, String* font, pc::Value size, pc::Value color,
                     pc::Value bold, pc::Value italic, pc::Value underline, String* url, String* target,
                     String* align, pc::Value leftMargin, pc::Value rightMargin, pc::Value indent,
                     pc::Value leading) {
  if (font) self.set_font(font);
  if (!size.isNull()) self.set_size(size);
  if (!color.isNull()) self.set_color(color);
  if (!bold.isNull()) self.set_bold(bold);
  if (!italic.isNull()) self.set_italic(italic);
  if (!underline.isNull()) self.set_underline(underline);
  if (url) self.set_url(url);
  if (target) self.set_target(target);
  if (align) self.set_align(align);
  if (!leftMargin.isNull()) self.set_leftMargin(leftMargin);
  if (!rightMargin.isNull()) self.set_rightMargin(rightMargin);
  if (!indent.isNull()) self.set_indent(indent);
  if (!leading.isNull()) self.set_leading(leading);
}

void TextField_ctor(pc::FrameOf<TextField>& f, NN<TextField> self) {
  // The base is constructed before the checks below, which may throw, so a throw leaves initField
  // uncalled.
  f.superConstruct<TextField::Base>(self);
  // No field is made in an aborted player; a core of another kind (a
  // symbol class over a character that is no edit text) aborts it.
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  if (core->player() && core->player()->isAborting()) tq::throwInvalidQpv(f, false);
  // A field with no node passes this test; only a node of a kind other than edit text is refused.
  if (tq::CoreDisplayObject* n = fieldOf(self)->node(); n && n->kind() != tq::DisplayCharacterDef::kEditText)
    tq::throwInvalidQpv(f, true);
  fieldOf(self)->initField();
}

TextFormat TextField_get_defaultTextFormat(pc::FrameOf<TextField>& f, NN<TextField> self) {
  // A new object for each read, filled by the native half. Script that keeps one read and makes
  // another holds two separate formats.
  NN<TextFormat> out = f.construct<TextFormat>();
  fieldOf(self)->defaultFormat(&formatOf(out)->record(), formatOf(out));
  return out;
}

void TextField_set_defaultTextFormat(pc::FrameOf<TextField>& f, NN<TextField> self, TextFormat format) {
  fieldOf(self)->setDefaultFormat(formatOf(format));
}

void TextField_setTextFormat(pc::FrameOf<TextField>& f, NN<TextField> self, TextFormat format, int32_t beginIndex,
                             int32_t endIndex) {
  fieldOf(self)->applyFormat(formatOf(format), beginIndex, endIndex);
}

// Same pattern as the default format: an empty TextFormat is made first and the native half fills
// it from the range. The indexes go on unchecked, so range rules are the native half's to keep.
TextFormat TextField_getTextFormat(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t beginIndex,
                                   int32_t endIndex) {
  NN<TextFormat> out = f.construct<TextFormat>();
  fieldOf(self)->formatOfRange(beginIndex, endIndex, formatOf(out));
  return out;
}

// The native half lists the ranges first, as plain index pairs, and the script objects are built
// from that finished list. Each run gets a TextFormat of its own, so changing one run's format in
// script does not touch its neighbours. getXMLText builds the clipboard form from this array.
builtin::Array TextField_getTextRuns(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t beginIndex,
                                    int32_t endIndex) {
  const std::vector<std::pair<int64_t, int64_t>> runs = fieldOf(self)->formatRunsOf(beginIndex, endIndex);
  NN<builtin::Array> out = f.construct<builtin::Array>();
  for (const auto& [begin, end] : runs) {
    NN<TextFormat> format = f.construct<TextFormat>();
    fieldOf(self)->formatOfRange(int32_t(begin), int32_t(end), formatOf(format));
    NN<TextRun> run = f.construct<TextRun>(int32_t(begin), int32_t(end), format);
    f.call(pc::Value::ofObject(out.p), "push"_n, pc::Value::ofObject(run.p));
  }
  return out;
}

String* TextField_get_selectedText(pc::FrameOf<TextField>& f, NN<TextField> self) {
  // With begin equal to end nothing is selected, and the result is an empty string, not null.
  String* text = self.text();
  return text->substring(f.core(), self.selectionBeginIndex(), self.selectionEndIndex());
}

TextLineMetrics TextField_getLineMetrics(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t lineIndex) {
  const api::natives::TextLineBox b = fieldOf(self)->lineBox(lineIndex);
  return f.construct<TextLineMetrics>(b.x, b.width, b.height, b.ascent, b.descent, b.leading);
}

Rectangle TextField_getCharBoundaries(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t charIndex) {
  double box[4];
  // When charBox reports false, `box` has never been filled, so it must not be read; script gets
  // null instead of a Rectangle. On success the four numbers go in the order of Rectangle's
  // constructor arguments.
  if (!fieldOf(self)->charBox(charIndex, box)) return Rectangle{};
  return f.construct<Rectangle>(box[0], box[1], box[2], box[3]);
}

// --- the rich-text clipboard form --------------------------------------------

namespace {

// The TextFormat properties the form carries, in attribute order.
constexpr const char* kRichTextFields[] = {"font",        "size",       "color",  "bold",        "italic",  "underline",
                                           "url",         "target",     "align",  "leftMargin",  "rightMargin",
                                           "indent",      "leading",    "blockIndent", "kerning", "letterSpacing",
                                           "display"};

// `text` escaped for an attribute value (`attribute`) or element text.
void appendEscaped(std::u16string& out, String* text, bool attribute) {
  // Works on UTF-16 units, so a character outside the basic plane passes through as its two
  // surrogates, unchanged.
  for (int32_t i = 0; i < text->length(); ++i) {
    const char16_t c = char16_t(text->charCodeAt(i));
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      // A quote would end an attribute value, as getXMLText writes those between double quotes; in
      // element text it is harmless and stays as it is.
      case u'"': out += attribute ? u"&quot;" : u"\""; break;
      // An XML parser turns a literal tab or line feed inside an attribute value into a space.
      // Written as a character reference it survives the round trip.
      case u'\t': out += attribute ? u"&#x9;" : u"\t"; break;
      case u'\n': out += attribute ? u"&#xA;" : u"\n"; break;
      // Escaped in both places: XML line-end handling turns a bare carriage return into a line
      // feed, which would change the text when it is pasted back.
      case u'\r': out += u"&#xD;"; break;
      default: out += c;
    }
  }
}

String* stringOf(pc::Frame& f, const std::u16string& s) {
  return f.core()->newStringUTF16(s.data(), int32_t(s.size()));
}

pc::Value xmlOf(pc::Frame& f, String* text) { return f.construct(f.getDefinition("XML"_n), text); }

// Sets the format's property `name` (an attribute's local name) to
// `value`; TextFormat is sealed, so a name it lacks is ReferenceError 1056.
void setFormatProperty(pc::Frame& f, pc::Value format, const std::string& name, pc::Value value) {
  // The `_n` names are literals, so a name known only at run time has to be matched against them
  // one by one. `bullet` and `tabStops` are accepted here although kRichTextFields does not list
  // them. A property added to that list needs a branch here too, or text copied with it set will
  // raise the error below when inserted.
  if (name == "font") f.set(format, "font"_n, value);
  else if (name == "size") f.set(format, "size"_n, value);
  else if (name == "color") f.set(format, "color"_n, value);
  else if (name == "bold") f.set(format, "bold"_n, value);
  else if (name == "italic") f.set(format, "italic"_n, value);
  else if (name == "underline") f.set(format, "underline"_n, value);
  else if (name == "url") f.set(format, "url"_n, value);
  else if (name == "target") f.set(format, "target"_n, value);
  else if (name == "align") f.set(format, "align"_n, value);
  else if (name == "leftMargin") f.set(format, "leftMargin"_n, value);
  else if (name == "rightMargin") f.set(format, "rightMargin"_n, value);
  else if (name == "indent") f.set(format, "indent"_n, value);
  else if (name == "leading") f.set(format, "leading"_n, value);
  else if (name == "blockIndent") f.set(format, "blockIndent"_n, value);
  else if (name == "kerning") f.set(format, "kerning"_n, value);
  else if (name == "letterSpacing") f.set(format, "letterSpacing"_n, value);
  else if (name == "display") f.set(format, "display"_n, value);
  else if (name == "bullet") f.set(format, "bullet"_n, value);
  else if (name == "tabStops") f.set(format, "tabStops"_n, value);
  else
    f.toplevel()->throwError(tq::builtin_classes::kReferenceError, 1056,
                             {f.core()->newStringUTF8(name.c_str()), f.str("glint.text.TextFormat"_s)});
}

}  // namespace

// Runs for the class, not for an instance, and fills the static array that getXMLText reads back
// on each call. The order of kRichTextFields becomes the order of attributes in the form.
void TextField_cinit_call(pc::Frame& f, NN<TextField::Class> self) {
  NN<builtin::Array> names = f.construct<builtin::Array>();
  for (const char* name : kRichTextFields) f.call(pc::Value::ofObject(names.p), "push"_n, f.core()->newStringUTF8(name));
  self.set_richTextFields(names);
}

bool TextField_static_isFontCompatible(pc::Frame& f, NN<TextField::Class> self, String* fontName, String* fontStyle) {
  // A null or empty font name is answered with false before any movie is looked up.
  if (!fontName || fontName->length() == 0) return false;
  const std::string style = fontStyle && fontStyle->length() ? tq::utf8Text(fontStyle) : "normal";
  // Bit 1 is bold and bit 2 italic, so "boldItalic" is 3. The match is exact: any other style
  // text, such as "Bold", gives 0 and is looked up like "normal".
  const uint8_t bits = style == "bold" ? 1 : style == "italic" ? 2 : style == "boldItalic" ? 3 : 0;
  const std::string name = tq::utf8Text(fontName);
  if (name.empty()) return false;
  // The answer depends on who asks: the fonts searched are those of the movie whose code is
  // running. With no such movie the result is false.
  tq::TimelineThread* running = tq::currentCodeContextMovie(f.toplevel());
  tq::LoadedMovie* movie = running ? running->movie() : nullptr;
  // The classic table only: a CFF font is one the font engine opens itself.
  return movie && tq::findFont(*movie, name, bits, false, false);
}

pc::ObjectHandle TextField_get_allowedDomains(pc::FrameOf<TextField>& f, NN<TextField> self) {
  // Made on first read and stored, so later reads return the same vector and whatever script
  // pushed into it is kept. Setting the property to null makes the next read start again with a
  // new empty vector.
  if (!_allowedDomains(self).p) {
    tq::Toplevel* toplevel = f.toplevel();
    set__allowedDomains(self, pc::handleOf<pc::ObjectHandle>(tq::vectorClassOf(toplevel)->newVector(
                                  toplevel->builtinClass(tq::builtin_classes::kString), 0)));
  }
  return _allowedDomains(self);
}

// Kept as given, unchecked.
void TextField_set_allowedDomains(pc::FrameOf<TextField>& f, NN<TextField> self, pc::ObjectHandle value) {
  set__allowedDomains(self, value);
}

// The form is written as text and parsed once: the same tree as appending
// each run's element with its attributes set, in the XML class's layout.
String* TextField_getXMLText(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t beginIndex, int32_t endIndex) {
  pc::Value runs = pc::Value::ofObject(f.deref(self.getTextRuns(beginIndex, endIndex)).p);
  String* text = self.getRawText();
  pc::Value fields = pc::Value::ofObject(f.deref(f.classOf<TextField>().richTextFields()).p);
  const uint32_t fieldCount = uint32_t(f.toNumber(f.get(fields, "length"_n)));
  // insertXMLText accepts only this version text, so the two must change together.
  std::u16string form = u"<glintrichtext version=\"1\">";
  const uint32_t count = uint32_t(f.toNumber(f.get(runs, "length"_n)));
  for (uint32_t i = 0; i < count; ++i) {
    NN<TextRun> run = f.deref<TextRun>(f.getIndex(runs, i));
    pc::Value format = pc::Value::ofObject(f.deref(run.textFormat()).p);
    form += u"<textformat";
    for (uint32_t k = 0; k < fieldCount; ++k) {
      String* name = f.toString(f.getIndex(fields, k));
      pc::Value value = f.getByValue(format, pc::Value::of(name));
      // A property without a value gets no attribute, so on insertion it stays unset in the new
      // TextFormat and does not come back as the text "null".
      if (value.isNullOrUndefined()) continue;
      form += u' ';
      for (int32_t j = 0; j < name->length(); ++j) form += char16_t(name->charCodeAt(j));
      form += u"=\"";
      appendEscaped(form, f.toString(value), true);
      form += u'"';
    }
    // The parentheses keep white space alive: by default the XML class drops text that is white
    // space only, so a run holding a single space would vanish. insertXMLText cuts the first and
    // last character off again, so "Hi" travels as "(Hi)".
    form += u">(";
    appendEscaped(form, text->substring(f.core(), run.beginIndex(), run.endIndex()), false);
    form += u")</textformat>";
  }
  form += u"</glintrichtext>";
  return f.call(xmlOf(f, stringOf(f, form)), "toXMLString"_n).string();
}

String* TextField_copyRichText(pc::FrameOf<TextField>& f, NN<TextField> self) {
  return self.getXMLText(self.selectionBeginIndex(), self.selectionEndIndex());
}

void TextField_insertXMLText(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t beginIndex, int32_t endIndex,
                             String* richText, bool pasting) {
  pc::Value root = xmlOf(f, richText);
  // Tested before any edit, so a form with another version, or with none, raises error 2138 and
  // leaves the field's text as it was.
  if (!f.equals(pc::Value::of(f.toString(f.get(root, "@version"_n))), pc::Value::of(f.str("1"_s))))
    f.toplevel()->throwError(tq::builtin_classes::kError, 2138);
  // The two indexes may come in either order: 7 and 3 give the range 3 to 7.
  int32_t lo = std::min(beginIndex, endIndex), hi = std::max(beginIndex, endIndex);
  // Finds the elements at any depth below the root, in document order.
  pc::Value runs = f.call(root, "descendants"_n, f.str("textformat"_s));
  const uint32_t count = uint32_t(f.toNumber(f.call(runs, "length"_n)));
  // A valid form without runs still replaces the range, with nothing: the selected text is
  // deleted.
  if (count == 0) {
    self.replaceText(lo, hi, f.str(""_s));
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    pc::Value element = f.getIndex(runs, i);
    NN<TextFormat> format = f.construct<TextFormat>();
    pc::Value attributes = f.call(element, "attributes"_n);
    const uint32_t attributeCount = uint32_t(f.toNumber(f.call(attributes, "length"_n)));
    for (uint32_t k = 0; k < attributeCount; ++k) {
      pc::Value attribute = f.getIndex(attributes, k);
      // The local name leaves out any namespace. Attributes are applied in the order they are
      // written.
      const std::string name = tq::utf8Text(f.toString(f.get(f.call(attribute, "name"_n), "localName"_n)));
      String* value = f.toString(attribute);
      // kerning is written as true or false too: taken as a string, any
      // text but the empty one would read back as true.
      const bool flag = name == "bold" || name == "italic" || name == "underline" || name == "kerning";
      // For the four flags any text but "true" means false. The other values are handed over as
      // strings, numbers included, for the property to convert.
      setFormatProperty(f, pc::Value::ofObject(format.p), name,
                        flag ? pc::Value::of(tq::utf8Text(value) == "true") : pc::Value::of(value));
    }
    String* all = f.toString(f.call(element, "children"_n));
    // Takes off the enclosing parentheses: "(Hi)" has length 4, and characters 1 up to 3 are "Hi".
    // Content shorter than two characters cannot hold the pair and counts as empty.
    String* text = all->length() >= 2 ? all->substring(f.core(), 1, all->length() - 1) : f.str(""_s);
    // The limit applies to pasting only, and a maxChars of 0 means there is none. A call with
    // `pasting` false inserts the text whole.
    if (pasting && self.maxChars() > 0) {
      // The characters about to be replaced count as free. With maxChars 10, length 8 and the
      // range 2 to 5, room is 3 + 10 - 8 = 5. From the second run on the range is empty, so room
      // is simply maxChars less the current length. The sum is done in 64 bits so that a large
      // maxChars cannot overflow it.
      const int32_t room = int32_t(int64_t(hi) - lo + self.maxChars() - self.length());
      if (room < text->length()) {
        // No room left ends the paste, and later runs are not tried. A run that fits in part is
        // cut to its first `room` characters.
        if (room < 1) break;
        text = text->substring(f.core(), 0, room);
      }
    }
    // Only the first run replaces the caller's range; each later one is inserted where the last
    // ended. For the range 2 to 5 and the runs "ab" and "cde", "ab" replaces 2 to 5 and both
    // bounds become 4, then "cde" goes in at 4 and they become 7.
    self.replaceText(lo, hi, text);
    // Has to follow the replacement, as it formats the characters just put in, and has to come
    // before `lo` moves past them.
    self.setTextFormat(format, lo, lo + text->length());
    lo += text->length();
    if (pasting) self.setSelection(lo, lo);
    hi = lo;
  }
}

bool TextField_pasteRichText(pc::FrameOf<TextField>& f, NN<TextField> self, String* richText) {
  // Raised outside the tryCatch, so a null argument reaches the caller as an error and not as
  // false.
  if (!richText) tq::check_raise::nullArgument(f.toplevel(), "richText");
  // An Error raised during insertion, by a wrong version or an unknown attribute for instance,
  // becomes false. Runs inserted before it stay in the field, so false does not mean that the text
  // is unchanged.
  return f.tryCatch(
      [&] {
        self.insertXMLText(self.selectionBeginIndex(), self.selectionEndIndex(), richText, true);
        return true;
      },
      pc::on<builtin::Error>([&](NN<builtin::Error>) { return false; }));
}

api::glint_text::StyleSheet TextField_get_styleSheet(pc::FrameOf<TextField>& f, NN<TextField> self) {
  (void)f;
  return pc::handleOf<api::glint_text::StyleSheet>(fieldOf(self)->styleSheet());
}

void TextField_set_styleSheet(pc::FrameOf<TextField>& f, NN<TextField> self, api::glint_text::StyleSheet value) {
  (void)f;
  // A null handle passes on as a null pointer.
  fieldOf(self)->setStyleSheet(static_cast<tq::ScriptObject*>(value.p));
}

// --- StyleSheet ----------------------------------------------------------------

namespace {

using api::glint_text::StyleSheet;

api::natives::StyleSheetObject* sheetOf(NN<StyleSheet> self) {
  return static_cast<api::natives::StyleSheetObject*>(self.p);
}

pc::Value newPlainObject(pc::Frame& f) { return f.construct(f.getDefinition("Object"_n)); }

// Dynamic members of a plain object by a runtime name.
void putMember(pc::Frame& f, pc::Value object, String* name, pc::Value value) {
  // f.set takes literal names only, so a run-time name is interned and written straight onto the
  // object as an atom.
  f.derefObject(object)->setAtomProperty(f.core()->internString(name)->toAtom(), value.word());
}

// Calls `visit` with every enumerable name of `object`, in enumeration
// order (`object` itself must not change meanwhile).
template <class F>
void forEachName(pc::Frame& f, pc::Value object, F visit) {
  tq::ScriptObject* o = object.object();
  // Null and primitive values have no names to visit, so `visit` is not called for them.
  if (!o) return;
  // Index 0 asks for the first name, and a result of 0 ends the walk.
  for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i))
    visit(f.toString(pc::Value::fromWord(o->nextName(i))));
}

// A shallow copy of a value script's typeof calls "object" (null too);
// null for strings, numbers, Booleans, undefined, functions and XML.
pc::Value copyStyle(pc::Frame& f, pc::Value value) {
  // Undefined is sorted out before null, because the two part ways: undefined gives null, while
  // null goes on to give a new empty object.
  if (value.isUndefined()) return pc::Value::null();
  tq::ScriptObject* o = value.object();
  if (!value.isNull() && !o) return pc::Value::null();
  if (o && tq::ScriptObject::isFunction(o)) return pc::Value::null();
  if (o) {
    tq::ScriptObject* xml = f.getDefinition("XML"_n).object();
    tq::ClassClosure* xmlClass = xml ? xml->asClassClosure() : nullptr;
    if (xmlClass && xmlClass->isType(value.word())) return pc::Value::null();
  }
  pc::Value copy = newPlainObject(f);
  if (!o) return copy;
  // The copy holds the same values, so an object nested in a style is shared with the source.
  for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
    pc::Value name = pc::Value::fromWord(o->nextName(i));
    putMember(f, copy, f.toString(name), pc::Value::fromWord(o->nextValue(i)));
  }
  return copy;
}

// Calls script's own parsing functions, which stop at the first character that does not fit:
// "12px" gives 12, and text with no leading number gives NaN. Radix 0 lets parseInt choose, so
// "0x10" is read as 16. Any `fn` other than "parseFloat" means parseInt.
pc::Value parseNumber(pc::Frame& f, const char* fn, pc::Value text) {
  String* s = f.toString(text);
  if (std::string(fn) == "parseFloat") return f.callValue(f.getDefinition("parseFloat"_n), pc::Value::null(), s);
  return f.callValue(f.getDefinition("parseInt"_n), pc::Value::null(), s, int32_t(0));
}

TextFormat transformStyle(pc::Frame& f, NN<StyleSheet> self, pc::Value style) {
  // No style gives a null format, not an empty one; transformInto then stores that null under the
  // style's name.
  if (style.isNullOrUndefined()) return TextFormat{};
  NN<TextFormat> out = f.construct<TextFormat>();
  auto read = [&](pc::NameLit name) { return f.get(style, name); };
  // "Set" means true as a Boolean, so a missing property, an empty string and the number 0 are all
  // skipped. The string "0" is true: marginLeft "0" sets a margin of 0, while the number 0 leaves
  // it unset.
  auto set = [&](pc::Value v) { return f.toBoolean(v); };
  auto is = [&](pc::Value v, pc::StrLit text) { return f.equals(v, pc::Value::of(f.str(text))); };
  pc::Value v = read("textAlign"_n);
  if (set(v)) out.set_align(f.toString(v));
  v = read("fontSize"_n);
  if (set(v)) {
    pc::Value n = parseNumber(f, "parseInt", v);
    // Drops zero, negative sizes and NaN, as every comparison with NaN is false; the size then
    // stays unset.
    if (f.toNumber(n) > 0) out.set_size(n);
  }
  v = read("textDecoration"_n);
  // Two words are known here. Any other value leaves underline unset, which differs from false;
  // fontWeight and fontStyle below work the same way.
  if (is(v, "none"_s)) out.set_underline(pc::Value::of(false));
  else if (is(v, "underline"_s)) out.set_underline(pc::Value::of(true));
  v = read("marginLeft"_n);
  if (set(v)) out.set_leftMargin(parseNumber(f, "parseInt", v));
  v = read("marginRight"_n);
  if (set(v)) out.set_rightMargin(parseNumber(f, "parseInt", v));
  v = read("leading"_n);
  if (set(v)) out.set_leading(parseNumber(f, "parseInt", v));
  v = read("kerning"_n);
  // Assigned without a test for presence, unlike the other properties. The two words become 1 and
  // 0, and anything else goes through parseInt, so "1" gives 1.
  out.set_kerning(is(v, "true"_s)    ? pc::Value::of(int32_t(1))
                  : is(v, "false"_s) ? pc::Value::of(int32_t(0))
                                     : parseNumber(f, "parseInt", v));
  v = read("letterSpacing"_n);
  if (set(v)) out.set_letterSpacing(parseNumber(f, "parseFloat", v));
  v = read("fontFamily"_n);
  if (set(v)) out.set_font(sheetOf(self)->_parseCSSFontFamily(f.toString(v)));
  v = read("display"_n);
  if (set(v)) out.set_display(f.toString(v));
  v = read("fontWeight"_n);
  if (is(v, "bold"_s)) out.set_bold(pc::Value::of(true));
  else if (is(v, "normal"_s)) out.set_bold(pc::Value::of(false));
  v = read("fontStyle"_n);
  if (is(v, "italic"_s)) out.set_italic(pc::Value::of(true));
  else if (is(v, "normal"_s)) out.set_italic(pc::Value::of(false));
  v = read("textIndent"_n);
  if (set(v)) out.set_indent(parseNumber(f, "parseInt", v));
  v = read("color"_n);
  if (set(v)) out.set_color(f.number(double(sheetOf(self)->_parseColor(f.toString(v)))));
  return out;
}

// _styles[name] = transform(_css[name]), through the instance's own
// `transform`: a subclass's override maps the properties it adds.
void transformInto(pc::Frame& f, NN<StyleSheet> self, String* name) {
  // Reads the stored style, so callers must write `_css` before calling this.
  pc::Value style = f.getByValue(_css(self), pc::Value::of(name));
  pc::Value format = f.call(pc::Value::ofObject(self.p), "transform"_n, style);
  // An override that returns undefined is stored as null, so `_styles` still gets an entry for the
  // name.
  putMember(f, sheetOf(self)->get__styles(), name, format.isUndefined() ? pc::Value::null() : format);
}

String* lowerName(pc::Frame& f, String* name) {
  return f.call(pc::Value::of(name), "toLowerCase"_n).string();
}

}  // namespace

void StyleSheet_ctor(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self) {
  // `_css` is in place before the base constructor runs; `_styles` is set only after it.
  set__css(self, newPlainObject(f));
  f.superConstruct<StyleSheet::Base>(self);
  sheetOf(self)->set__styles(newPlainObject(f));
}

pc::Value StyleSheet_getStyle(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self, String* styleName) {
  // setStyle stores under the lower-case name too, so ".Title" and ".title" are one style.
  String* key = lowerName(f, styleName);
  // A missing style reads as null first: its copy is a new empty object.
  pc::Value style = f.getByValue(_css(self), pc::Value::of(key));
  // Script gets a copy, so editing it leaves the sheet alone until it is passed to setStyle.
  return copyStyle(f, style.isUndefined() ? pc::Value::null() : style);
}

void StyleSheet_setStyle(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self, String* styleName, pc::Value styleObject) {
  String* key = lowerName(f, styleName);
  // Stores a copy, so later changes to the caller's object have no effect. A string or number is
  // stored as null; the name still exists and styleNames still lists it. The order matters: the
  // transform reads this entry, and _update comes once both tables hold the new style.
  putMember(f, _css(self), key, copyStyle(f, styleObject));
  transformInto(f, self, key);
  sheetOf(self)->_update();
}

void StyleSheet_clear(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self) {
  // Both tables are replaced together, as each name in `_css` has its transformed format in
  // `_styles`. Objects handed out earlier are not emptied.
  set__css(self, newPlainObject(f));
  sheetOf(self)->set__styles(newPlainObject(f));
  sheetOf(self)->_update();
}

builtin::Array StyleSheet_get_styleNames(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self) {
  NN<builtin::Array> out = f.construct<builtin::Array>();
  forEachName(f, _css(self), [&](String* name) { f.call(pc::Value::ofObject(out.p), "push"_n, name); });
  return out;
}

void StyleSheet_parseCSS(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self, String* CSSText) {
  pc::Value parsed = sheetOf(self)->_parseCSSInternal(CSSText);
  // A parse that yields no object adds nothing, but _update below is still called.
  if (parsed.object()) {
    forEachName(f, parsed, [&](String* name) {
      // Merges into the sheet: a name already there is replaced and the others stay. The writes go
      // to `_css` and `_styles`, never to `parsed`, which is being enumerated and must not change.
      // _update waits until all names are in.
      putMember(f, _css(self), name, copyStyle(f, f.getByValue(parsed, pc::Value::of(name))));
      transformInto(f, self, name);
    });
  }
  sheetOf(self)->_update();
}

// The default that transformInto reaches by name when a subclass has no override of its own.
TextFormat StyleSheet_transform(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self, pc::Value formatObject) {
  return transformStyle(f, self, formatObject);
}

// Refreshes the one entry in `_styles` without calling _update.
void StyleSheet_doTransform(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self, String* n) { transformInto(f, self, n); }

pc::Value StyleSheet__copy(pc::FrameOf<StyleSheet>& f, NN<StyleSheet> self, pc::Value o) { return copyStyle(f, o); }

}  // namespace api::impl
