// The older engine's TextField (native class 104): properties and methods
// of a kind-2 object whose collected peer is the field's display node,
// over the node's RichEdit with the older engine's conversions.
#include "script2_text_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "api/library/text/script2_text_format.h"
#include "api/library/text/text_field_natives.h"
#include "api/library/text/text_renderer_natives.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/security/context_privileges.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/clip_operations.h"
#include "player/script2/render_property_handlers.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/lookup.h"
#include "text/fonts/device/device_fonts.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"
#include "stage/list/display_node.h"
#include "text/fields/field_core.h"
#include "text/fields/rich_edit.h"
#include "text/fields/set_text.h"
#include "text/fields/text_edit.h"

namespace api::natives {

// Named apart: the unity build joins this file with the folder's others.
namespace script2_text_field {
namespace {

using tq::CoreDisplayObject;
using tq::script2::NativeCallRecord;
using tq::script2::Script2Object;
using tq::script2::Script2Runtime;
using tq::script2::Script2String;
using tq::script2::Script2Value;
using tq::text::RichEdit;

// Script's reads, writes and calls on a text field arrive here as method numbers and become work
// on the node's RichEdit. construct gives each property name a getter and a setter number, and
// textFieldDispatch turns the number back into a Property, so the enumerators, kNames and the
// numbering must keep one order. The dispatcher converts object arguments, finds the live node,
// syncs it with its variable and only then calls get, set, method or renderSetting; font listing
// and field creation branch off earlier, as they need no field as receiver. The settings live in
// the node's FieldCore and RichEdit, not in the script object. Where the picture must follow an
// edit, changed fits an auto-sized box and asks for the redraw.
enum Property : int {
  kScroll, kMaxScroll, kBorderColor, kBackgroundColor, kTextColor, kTabIndex, kAutoSize, kText, kType, kHtmlText,
  kVariable, kHScroll, kMaxHScroll, kMaxChars, kEmbedFonts, kHtml, kBorder, kBackground, kWordWrap, kPassword,
  kMultiline, kSelectable, kLength, kBottomScroll, kTextWidth, kTextHeight, kRestrict, kCondenseWhite,
  kMouseWheelEnabled, kStyleSheet, kPropertyCount
};

// The names stand in the order of Property, each ended by a zero byte. The literal's own
// terminator after the last one makes an empty name, which stops the loop in construct. A name
// added here without its enumerator at the same place would shift the numbers of those after it.
constexpr const char kNames[] =
    "scroll\0maxscroll\0borderColor\0backgroundColor\0textColor\0tabIndex\0autoSize\0text\0type\0htmlText\0"
    "variable\0hscroll\0maxhscroll\0maxChars\0embedFonts\0html\0border\0background\0wordWrap\0password\0"
    "multiline\0selectable\0length\0bottomScroll\0textWidth\0textHeight\0restrict\0condenseWhite\0"
    "mouseWheelEnabled\0styleSheet\0";

// The index is the value kept in RichEdit's autoSize. The names must stay in lower case, because
// set folds the script's text before it compares.
constexpr const char* kAutoSizeNames[4] = {"none", "left", "center", "right"};

// The flag each Boolean property sets (0 for the others).
uint32_t flagOf(int k) {
  switch (k) {
    case kEmbedFonts: return tq::text::kEditUseOutlines;
    case kHtml: return tq::text::kEditHtml;
    case kBorder: return tq::text::kEditBorder;
    case kBackground: return tq::text::kEditBackground;
    case kWordWrap: return tq::text::kEditWordWrap;
    case kPassword: return tq::text::kEditPassword;
    case kMultiline: return tq::text::kEditMultiline;
    // The one inverted flag: it is on when selectable is false, so get negates it and set flips
    // the converted Boolean.
    case kSelectable: return tq::text::kEditNoSelect;
    default: return 0;
  }
}

// Declared ahead because construct registers this function as getter and setter of the properties.
void textFieldDispatch(NativeCallRecord* r);

// The setters of tabIndex, variable, maxChars and restrict take such a value as a request to clear
// the setting.
bool isNullish(const Script2Value& v) { return v.isUndefined() || v.unwrapped() == tq::script2::kWordNull; }

Script2Value textValue(Script2Runtime& rt, const std::string& text) {
  return Script2Value::fromStringObject(Script2String::fromUtf8(rt, text.c_str(), rt.host().movieVersion()));
}

// The length is passed along, so the text does not end at a zero unit inside it.
Script2Value unitsValue(Script2Runtime& rt, const std::u16string& units) {
  return Script2Value::fromStringObject(
      Script2String::fromUtf16WithLength(rt, units.data(), uint32_t(units.size()), rt.host().movieVersion()));
}

std::u16string unitsOf(Script2Runtime& rt, const Script2Value& v) {
  // A value that yields no string object counts as empty text, so callers need no check of their
  // own.
  Script2String* s = tq::script2::toStringObject(rt, v);
  return s ? std::u16string(s->chars(), s->length()) : std::u16string();
}

// The field node a kind-2 object stands for while the node lives.
CoreDisplayObject* nodeOf(Script2Object* o) {
  // The kind is checked before the peer is cast, since only this kind is known to keep a display
  // node there. A node already torn down counts as none, and the dispatcher then drops the call
  // with its result untouched.
  if (!o || o->kind() != kScript2TextFieldKind || !o->extras()) return nullptr;
  auto* n = reinterpret_cast<CoreDisplayObject*>(o->extras()->nativePeer);
  if (!n || n->tornDown() || n->kind() != tq::DisplayCharacterDef::kEditText) return nullptr;
  return n;
}

// Drawn again from the rich text (an auto-sized box follows its text).
void changed(CoreDisplayObject* n, RichEdit& e) {
  // The box is fitted first, so that the redraw asked for next already has its final size.
  tq::text::autoSizeField(e);
  n->ownPictureChanged();
}

void construct(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->self.object();
  if (!r->construct || !o || !tq::script2::isPlainObject(o)) return;
  // Property k gets getter 2k + 1 and setter 2k + 2: scroll has 1 and 2, maxscroll 3 and 4, and
  // styleSheet, the thirtieth, 59 and 60. textFieldDispatch undoes this arithmetic, so the two
  // must change together.
  int32_t index = 1;
  for (const char* p = kNames; *p; p += std::strlen(p) + 1, index += 2)
    o->addNativeProperty(p, &textFieldDispatch, index, index + 1, 0);
  o->setKind(kScript2TextFieldKind);
  // The field is the first entry of its own listener array, so a broadcast that walks `_listeners`
  // reaches the field too.
  Script2Value listeners = Script2Value::newArray(rt);
  listeners.object()->push(r->self);
  o->setMember(Script2Value::fromName(rt.intern("_listeners")), listeners);
  tq::script2::notifyObjectCreated(rt, o);
}

// The argument conversion of a setter, before the field is looked at.
void convertSetterArgument(Script2Runtime& rt, int k, Script2Value& v) {
  // Null and undefined stay as they are, so set can still tell them from real values; converted
  // here, a null restrict would arrive as ordinary text instead of clearing the filter.
  if (isNullish(v)) return;
  switch (k) {
    case kScroll: case kMaxScroll: case kBorderColor: case kBackgroundColor: case kTextColor: case kTabIndex:
    case kHScroll: case kMaxChars:
      tq::script2::script2ConvertObjectToNumber(rt, v);
      return;
    case kAutoSize: case kText: case kType: case kHtmlText: case kVariable: case kRestrict:
      tq::script2::script2ConvertObjectToString(rt, v);
      return;
    // The Boolean properties are left to toBoolean in set, and styleSheet needs the object itself.
    default: return;
  }
}

Script2Value get(Script2Runtime& rt, CoreDisplayObject* n, tq::text::FieldCore& f, int k) {
  RichEdit& e = f.edit();
  auto number = [&](double d) { return Script2Value::fromNumber(rt, d); };
  switch (k) {
    // RichEdit counts lines from 0 and script from 1: a scrollV of 0 reads as 1. The setter takes
    // the 1 off again.
    case kScroll: return number(e.scrollV + 1);
    case kMaxScroll: return number(e.maxScrollV() + 1);
    // The setters store an opaque alpha byte above the colour; the mask hides it, so 0xFFFF0000
    // reads as 0xFF0000.
    case kBorderColor: return number(e.borderColor & 0xFFFFFF);
    case kBackgroundColor: return number(e.backgroundColor & 0xFFFFFF);
    case kTextColor: return number(e.format.color & 0xFFFFFF);
    // -1 is the stored form of "no index", and script sees it as undefined.
    case kTabIndex: return n->extras().tabIndex == -1 ? Script2Value() : number(n->extras().tabIndex);
    case kAutoSize: return textValue(rt, kAutoSizeNames[e.autoSize >= 1 && e.autoSize <= 3 ? e.autoSize : 0]);
    case kText: return unitsValue(rt, tq::text::utf16Text(e, 0, e.length(), u'\r'));
    case kType: return textValue(rt, (e.flags & tq::text::kEditReadOnly) ? "dynamic" : "input");
    case kHtmlText: return textValue(rt, tq::text::htmlText(e));
    case kVariable: return f.binding.variable.empty() ? Script2Value::null() : textValue(rt, f.binding.variable);
    // Movies before version 9 read the stored offset as it is; later ones get it in pixels, cut to
    // a whole number. maxhscroll makes the same split, so the two stay comparable.
    case kHScroll: return number(e.movieVersion() < 9 ? e.scrollH : std::trunc(e.layoutToPixels(e.scrollH)));
    case kMaxHScroll: {
      const int32_t most = std::max(e.maxScrollH(), 0);
      return number(e.movieVersion() < 9 ? most : std::trunc(e.layoutToPixels(most)));
    }
    // A stored 0 means no limit and reads as null, which is also what the setter turns into 0.
    case kMaxChars: return e.maxChars == 0 ? Script2Value::null() : number(e.maxChars);
    case kSelectable: return Script2Value::fromBoolean(!(e.flags & tq::text::kEditNoSelect));
    case kEmbedFonts: case kHtml: case kBorder: case kBackground: case kWordWrap: case kPassword: case kMultiline:
      return Script2Value::fromBoolean((e.flags & flagOf(k)) != 0);
    case kLength: return number(e.length());
    case kBottomScroll: return number(e.scrollV + std::max(e.visibleLineCount(), 1));
    case kTextWidth: return number(std::trunc(e.layoutToPixels(e.textWidth())));
    case kTextHeight: return number(std::trunc(e.layoutToPixels(e.textHeight())));
    case kRestrict: return e.hasRestrict ? textValue(rt, e.restrict.text() ? e.restrict.text() : "") : Script2Value::null();
    case kCondenseWhite: return Script2Value::fromBoolean(e.condenseWhite != 0);
    case kStyleSheet: {
      // The same slot can hold a sheet of either engine, so the flag is tested before the cast; a
      // newer-engine sheet reads as undefined.
      auto* sheet = static_cast<Script2Object*>(e.styleSheetOfScript2 ? e.styleSheet.get() : nullptr);
      return sheet ? Script2Value::fromObject(rt, sheet) : Script2Value();
    }
    default: return Script2Value();  // mouseWheelEnabled
  }
}

void set(Script2Runtime& rt, CoreDisplayObject* n, tq::text::FieldCore& f, int k, const Script2Value& v) {
  RichEdit& e = f.edit();
  // The low 24 bits are kept and the alpha is forced to opaque: 0x12345678 is stored as
  // 0xFF345678.
  auto colour = [&] { return 0xFF000000u | (uint32_t(tq::script2::script2ToInt32(rt, v)) & 0xFFFFFF); };
  switch (k) {
    case kScroll:
      // Back to lines counted from 0; script's 0 and 1 both mean the top line.
      tq::text::setScrollV(e, std::max(tq::script2::script2ToInt32(rt, v) - 1, 0));
      break;
    case kBorderColor: e.borderColor = colour(); break;
    case kBackgroundColor: e.backgroundColor = colour(); break;
    case kTextColor: setFieldTextColor(e, colour()); break;
    case kTabIndex: {
      const int32_t index = isNullish(v) ? -1 : tq::script2::script2ToInt32(rt, v);
      // The extras are made only when the index really changes, so writing the value already in
      // force allocates nothing.
      if (n->extras().tabIndex != index) n->ensureExtras().data.tabIndex = index;
      return;
    }
    case kAutoSize: {
      // True means "left" and false "none". Other values are matched by name without regard to
      // case, and a name not in the table also gives "none", since the mode starts at 0.
      int32_t mode = 0;
      if (v.unwrapped() == tq::script2::kWordTrue) mode = 1;
      else if (v.unwrapped() != tq::script2::kWordFalse) {
        std::string name = tq::script2::toText(rt, v);
        for (char& c : name) c = char(c | 0x20);
        for (int32_t i = 1; i < 4; ++i)
          if (name == kAutoSizeNames[i]) mode = i;
      }
      e.autoSize = mode;
      // The earlier measurements belong to the previous mode. They are dropped before the layout
      // runs again, because the box that changed fits afterwards depends on the new ones.
      e.autoSizeDone = 0;
      e.invalidateAllMetrics();
      e.textWidthCache = -1;
      e.relayoutFrom(0, 0);
      break;
    }
    case kText: {
      // The last argument parts this case from kHtmlText, which passes true to have the string
      // read as markup. In both cases a false answer from setText ends the call without a redraw.
      if (!tq::text::setText(e, tq::script2::toText(rt, v).c_str(), false)) return;
      changed(n, e);
      pushFieldEdit(n);
      return;
    }
    case kType: {
      // An unknown name leaves the type as it was, unlike autoSize, where it resets the mode.
      std::string name = tq::script2::toText(rt, v);
      for (char& c : name) c = char(c | 0x20);
      if (name == "dynamic") e.flags |= tq::text::kEditReadOnly;
      else if (name == "input") e.flags &= ~uint32_t(tq::text::kEditReadOnly);
      return;
    }
    case kHtmlText:
      if (!tq::text::setText(e, tq::script2::toText(rt, v).c_str(), true)) return;
      break;
    // An empty name stands for no variable; get reads it back as null.
    case kVariable: setFieldVariable(n, isNullish(v) ? std::string() : tq::script2::toText(rt, v)); return;
    case kHScroll:
      e.flags |= tq::text::kEditScrollHSet;
      tq::text::setScrollH(e, tq::script2::script2ToInt32(rt, v));
      break;
    case kMaxChars: {
      // The number and the flag move together: 20 sets the flag, while null, 0 or a negative
      // number clears it.
      e.maxChars = isNullish(v) ? 0 : tq::script2::script2ToInt32(rt, v);
      if (e.maxChars > 0) e.flags |= tq::text::kEditHasMaxLength;
      else e.flags &= ~uint32_t(tq::text::kEditHasMaxLength);
      return;
    }
    case kEmbedFonts: case kHtml: case kBorder: case kBackground: case kWordWrap: case kPassword: case kMultiline:
    case kSelectable: {
      // The comparison flips the value for selectable alone: selectable = true gives false here
      // and clears kEditNoSelect, while border = true gives true and sets kEditBorder.
      const bool on = tq::script2::toBoolean(rt, v) != (k == kSelectable);
      const uint32_t bit = flagOf(k);
      const bool was = (e.flags & bit) != 0;
      e.flags = on ? (e.flags | bit) : (e.flags & ~bit);
      // The font source is switched only on a real change. The movie's characters are passed just
      // when embedding is turned on and the node has a definition to take them from.
      if (k == kEmbedFonts && was != on) {
        const tq::DisplayCharacterDef* d = n->character();
        f.useMovieFonts(on, on && d ? d->characters : nullptr);
      }
      // Wrapping decides where lines break, so the whole text is laid out again; a border or
      // background needs no more than the redraw below.
      if (k == kWordWrap && was != on) {
        e.invalidateAllMetrics();
        e.textWidthCache = -1;
        e.relayoutFrom(0, 0);
      }
      break;
    }
    case kRestrict:
      // Null removes the filter, whereas an empty string is kept as one: hasRestrict stays 1 and
      // the property reads back as "" rather than null.
      if (isNullish(v)) {
        e.restrict.clear();
        e.hasRestrict = 0;
      } else {
        e.restrict.assignCString(tq::script2::toText(rt, v).c_str());
        e.hasRestrict = 1;
      }
      return;
    case kCondenseWhite: e.condenseWhite = tq::script2::toBoolean(rt, v) ? 1 : 0; return;
    case kStyleSheet: {
      // An object is attached (a newer-engine sheet a field held goes);
      // anything else detaches. The text is laid out again either way.
      Script2Object* sheet = v.isObject() ? v.object() : nullptr;
      // When detaching, the hover state is cleared while the old sheet is still attached, before
      // the next line lets go of it.
      if (!sheet) tq::text::clearLinkHover(e);
      // The pointer and the flag must be written together, because get relies on the flag to know
      // which engine's object the slot holds.
      e.styleSheet = sheet;
      e.styleSheetOfScript2 = sheet != nullptr;
      if (!tq::text::reapplyStyleSheet(e)) return;
      break;
    }
    default: return;  // maxscroll, maxhscroll, length, bottomScroll, the measures: read only
  }
  changed(n, e);
}

// [begin, end) of the text from the arguments before `format` (clamped).
bool rangeOf(Script2Runtime& rt, NativeCallRecord* r, int32_t count, int32_t length, int32_t* begin, int32_t* end) {
  *begin = 0;
  *end = length;
  // `count` is how many range arguments there are: none means the whole text, one a single
  // character, two a begin and an end. In a text of 10 units, (4) gives [4, 5) and (8, 20) is
  // clamped to [8, 10).
  if (count >= 1) {
    *begin = tq::script2::script2ToInt32(rt, r->args[0]);
    *end = count >= 2 ? tq::script2::script2ToInt32(rt, r->args[1]) : *begin + 1;
  }
  *begin = std::clamp(*begin, 0, length);
  *end = std::clamp(*end, 0, length);
  // An empty or reversed range, such as (5, 3), is no range: getTextFormat then falls back to the
  // default format and setTextFormat does nothing.
  return *begin < *end;
}

void method(NativeCallRecord* r, CoreDisplayObject* n, tq::text::FieldCore& f, uintptr_t m) {
  Script2Runtime& rt = *r->rt;
  RichEdit& e = f.edit();
  // While a sheet of either engine is attached, the four methods that edit text or formats return
  // at once; the ones that read still answer.
  const bool sheet = e.styleSheet.get() != nullptr;
  switch (m) {
    case 100: {  // replaceSel
      if (r->argc < 1 || sheet) return;
      const std::u16string units = unitsOf(rt, r->args[0]);
      tq::text::insertText(e, units.data(), int64_t(units.size()), false, true);
      e.textWidthCache = -1;
      changed(n, e);
      return;
    }
    case 101: {  // getTextFormat
      TextFormatRecord record;
      std::string url, target;
      int32_t begin = 0, end = 0;
      // Only the first two arguments count as a range; further ones are ignored.
      if (rangeOf(rt, r, std::min(r->argc, 2), e.length(), &begin, &end))
        mergeRangeIntoRecord(e, begin, end, &record, &url, &target);
      else
        defaultFormatRecord(e, &record, &url, &target);
      r->result = newScript2TextFormat(rt, record, url, target);
      return;
    }
    case 102: {  // setTextFormat
      if (r->argc < 1 || sheet) return;
      // The format follows the range arguments, so its place depends on the count: with one
      // argument it is args[0], with two args[1], and with three or more args[2].
      const int32_t count = std::min(r->argc - 1, 2);
      const char* url = nullptr;
      const char* target = nullptr;
      const TextFormatRecord* record = script2TextFormatRecord(r->args[count].object(), &url, &target);
      int32_t begin = 0, end = 0;
      // The record is null when that argument is no TextFormat; the range is not even read then.
      if (!record || !rangeOf(rt, r, count, e.length(), &begin, &end)) return;
      applyRecordToRange(e, *record, url, target, begin, end);
      changed(n, e);
      return;
    }
    case 104: {  // getNewTextFormat
      TextFormatRecord record;
      std::string url, target;
      defaultFormatRecord(e, &record, &url, &target);
      r->result = newScript2TextFormat(rt, record, url, target);
      return;
    }
    case 105: {  // setNewTextFormat
      const char* url = nullptr;
      const char* target = nullptr;
      const TextFormatRecord* record = r->argc >= 1 ? script2TextFormatRecord(r->args[0].object(), &url, &target) : nullptr;
      if (!record || sheet) return;
      // These are the field's own formats, the ones textColor reads its colour from. No range of
      // the present text is touched, so nothing is laid out or redrawn.
      applyRecordToCharFormat(*record, url, target, e.movieVersion(), &e.format);
      applyRecordToParaFormat(*record, &e.paraFormat);
      return;
    }
    case 103: {  // removeTextField: only fields script depths hold
      auto* player = dynamic_cast<tq::CorePlayer*>(&rt.host());
      // The upper bound on removable depths follows the root movie's version, not the version of
      // the movie the field belongs to.
      const int32_t top = player && player->getRootMovieVersion() < 9 ? 0x104000 : 0x7EFFFFF0;
      CoreDisplayObject* parent = n->parent();
      auto* tree = player ? dynamic_cast<tq::StageClipTree*>(player->clipTree()) : nullptr;
      if (!parent || !tree || n->depth() < tq::kScriptDepthOffset || n->depth() >= top) return;
      // The removal may end the node's life, so neither `n` nor `e` is used after it.
      tree->stage().ops().removeObjectAtDepth(parent, n->depth());
      return;
    }
    // Script counts depths from kScriptDepthOffset, so a field placed below that offset reads a
    // negative depth.
    case 106: r->result = Script2Value::fromNumber(rt, double(n->depth()) - tq::kScriptDepthOffset); return;
    case 107: {  // replaceText
      if (r->argc < 3 || sheet) return;
      const int32_t begin = tq::script2::script2ToInt32(rt, r->args[0]);
      const int32_t end = tq::script2::script2ToInt32(rt, r->args[1]);
      // Unlike rangeOf, a negative begin or a reversed range refuses the call instead of being
      // clamped. Equal ends pass and select nothing, so the text is inserted at that point.
      if (begin < 0 || end < begin) return;
      const std::u16string units = unitsOf(rt, r->args[2]);
      // The insertion works on the selection, so the user's own is put aside and restored. Its
      // positions are passed back as they were, not moved by the change in length: 10 to 12 is
      // asked for again even if five units replaced two before it.
      const int64_t savedStart = e.selectionStart, savedEnd = e.selectionEnd;
      tq::text::setSelection(e, begin, end, true, false);
      tq::text::insertText(e, units.data(), int64_t(units.size()), false, true);
      tq::text::setSelection(e, savedStart, savedEnd, true, false);
      e.textWidthCache = -1;
      changed(n, e);
      return;
    }
    default: return;
  }
}

// The glyph settings (300 .. 307): the effective value read, a new one
// stored when it differs.
void renderSetting(NativeCallRecord* r, CoreDisplayObject* n, tq::text::FieldCore& f, uintptr_t m) {
  Script2Runtime& rt = *r->rt;
  RichEdit& e = f.edit();
  // Even numbers read a setting and the odd number after each writes it.
  const bool getter = m % 2 == 0;
  // Grid fitting and anti-aliasing go through this full layout; thickness and sharpness only ask
  // for the redraw.
  auto relayout = [&] {
    e.invalidateAllMetrics();
    e.relayoutFrom(0, 0);
    changed(n, e);
  };
  switch (m) {
    case 300: case 301: {
      // A stored 7 acts as "pixel". Writing "pixel" over it finds the effective value unchanged
      // and leaves the 7 in place.
      const int32_t effective = f.gridFitType == 7 ? 1 : f.gridFitType;
      static constexpr const char* kGridFit[3] = {"none", "pixel", "subpixel"};
      if (getter) {
        r->result = textValue(rt, kGridFit[std::clamp(effective, 0, 2)]);
        return;
      }
      if (r->argc < 1) return;
      const std::string name = tq::script2::toText(rt, r->args[0]);
      // The names are compared exactly, without folding case, and an unknown one changes nothing.
      for (int32_t i = 0; i < 3; ++i)
        if (name == kGridFit[i] && i != effective) {
          f.gridFitType = i;
          relayout();
        }
      return;
    }
    case 302: case 303: {
      auto* player = dynamic_cast<tq::CorePlayer*>(&rt.host());
      // The movie-wide switch wins unless it is 999, which leaves the choice to the field. A field
      // value of 3 is then settled by version: with 999 and 3, a version 8 movie reads "advanced"
      // and a version 7 movie "normal".
      int32_t effective = movieAntiAliasSwitch(player);
      if (effective == 999) effective = f.antiAliasType;
      if (effective == 3) effective = e.movieVersion() >= 8 ? 1 : 0;
      if (getter) {
        r->result = textValue(rt, effective == 1 ? "advanced" : "normal");
        return;
      }
      if (r->argc < 1) return;
      const std::string name = tq::script2::toText(rt, r->args[0]);
      const int32_t type = name == "advanced" ? 1 : name == "normal" ? 0 : -1;
      // The comparison is with the effective type, not the stored one, so "advanced" on a field
      // whose 3 already resolves to it keeps the 3.
      if (type >= 0 && type != effective) {
        f.antiAliasType = type;
        relayout();
      }
      return;
    }
    default: {  // 304 .. 307
      // Bound by reference so that one reader and one writer serve both values: 304 and 305 reach
      // thickness, 306 and 307 sharpness.
      float& value = m <= 305 ? f.thickness : f.sharpness;
      if (getter) {
        r->result = Script2Value::fromNumber(rt, value);
        return;
      }
      if (r->argc < 1) return;
      const double d = tq::script2::script2ToNumber(rt, r->args[0]);
      const double limit = m <= 305 ? 200 : 400;
      // Limits apply from version 9 on: a thickness of 500 becomes 200 there but is stored as 500
      // in a version 8 movie. NaN skips the clamp and is stored as it is.
      value = e.movieVersion() >= 9 && !std::isnan(d) ? float(std::clamp(d, -limit, limit)) : float(d);
      changed(n, e);
      return;
    }
  }
}

// The clip a receiver names (a clip reference or a clip object) while its
// timeline lives.
tq::script2::Script2Timeline* receiverTimeline(const Script2Value& self) {
  Script2Object* o = nullptr;
  if (self.kind() == tq::script2::kKindClip) o = static_cast<tq::script2::ClipHandle*>(self.untaggedPointer())->resolve();
  else o = self.object();
  return o ? o->getTimeline() : nullptr;
}

// createTextField on a clip (name, depth, x, y, width, height): a dynamic
// field of the clip's movie with the box given in pixels.
void createTextField(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  // The name must be a string by now. The dispatcher has converted a plain object, but a number is
  // refused rather than turned into text.
  if (r->argc < 6 || !r->args[0].string()) return;
  auto* player = dynamic_cast<tq::CorePlayer*>(&rt.host());
  auto* tree = player ? dynamic_cast<tq::StageClipTree*>(player->clipTree()) : nullptr;
  tq::script2::Script2Timeline* d = tree ? receiverTimeline(r->self) : nullptr;
  if (!d) return;
  auto* parent = reinterpret_cast<tq::TimelineThread*>(d);
  const std::string name = tq::script2::toText(rt, r->args[0]);
  // The factor 20 is applied before the cut to an integer, so fractions of a pixel survive: 10.25
  // gives 205 twips, not 200.
  auto twips = [&](int i) { return tq::script2::script2ToInt32(rt, Script2Value::fromNumber(rt, 20 * tq::script2::script2ToNumber(rt, r->args[i]))); };
  int32_t depth = 0;
  // A depth the conversion refuses ends the call before anything is attached to the clip.
  if (!tq::scriptToInternalDepth(int64_t(tq::script2::script2ToInt32(rt, r->args[1])), true, &depth)) return;
  const int32_t x = twips(2), y = twips(3), width = twips(4), height = twips(5);
  auto* node = static_cast<CoreDisplayObject*>(tree->stage().ops().attachTextField(*parent, name, depth, x, y));
  tq::text::FieldCore* f = node ? tq::text::fieldCoreOf(node) : nullptr;
  if (!f) return;
  RichEdit& e = f->edit();
  // This flag is what the type property reads back as "dynamic".
  e.flags |= tq::text::kEditReadOnly;
  // The box in twips (script sized it, even to nothing); the text area
  // lies inside it by the gutter.
  e.definedBounds[0] = 0;
  // The order is left, right, top, bottom. The position went to attachTextField, so the box itself
  // starts at 0, 0.
  e.definedBounds[1] = width;
  e.definedBounds[2] = 0;
  e.definedBounds[3] = height;
  e.boxSet = 1;
  // The text area has to be derived before the layout below, which breaks lines to its width.
  tq::text::setTextAreaFromDefinedBounds(e);
  e.invalidateAllMetrics();
  e.textWidthCache = -1;
  e.relayoutFrom(0, 0);
  changed(node, e);
  // The field exists in every case, but only movies of version 8 and later get it as the return
  // value; for older ones the result is left untouched.
  if (tree->nodeMovieVersion(tq::StageClipTree::opaque(node)) >= 8)
    if (Script2Object* o = tree->textFieldObjectOf(node)) r->result = Script2Value::fromObject(rt, o);
}

// The device font list: the platform's family names (unless the
// configuration keeps them from the running code), then the array's own
// sortOn("fontName").
void deviceFontList(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2Value list = Script2Value::newArray(rt);
  // The array becomes the result before it is filled, so each later exit still answers with an
  // array, empty when the names are withheld.
  r->result = list;
  auto* player = dynamic_cast<tq::CorePlayer*>(&rt.host());
  tq::SecurityContextTable* table = player ? player->securityContexts() : nullptr;
  const tq::ContextPrivileges caller(table ? table->currentContext() : nullptr);
  if (player && !player->isDeviceFontEnumerationDisabled(caller.query())) {
    // The listing calls back with the sink's base type; the callback casts it to this struct to
    // reach the vector, so the sink passed in must be this very object.
    struct Names : tq::fonts::FamilyNameSink {
      std::vector<std::string> names;
    } sink;
    sink.append = [](tq::fonts::FamilyNameSink* self, const char* name) {
      static_cast<Names*>(self)->names.emplace_back(name);
    };
    tq::fonts::listDeviceFontFamilies(&sink);
    for (const std::string& name : sink.names) list.object()->push(textValue(rt, name));
  }
  tq::script2::ValueStack& stack = rt.argumentStack();
  // The depth is noted so that whatever the call leaves above it can be dropped, and the caller
  // finds the stack as it was. If no room can be reserved, the list stays unsorted.
  const uint32_t base = stack.length();
  if (!stack.reserve(1)) return;
  stack.push(textValue(rt, "fontName"));
  tq::script2::callMethodByName(rt, list.object(), "sortOn", 1);
  if (stack.length() > base) stack.drop(stack.length() - base);
}

void textFieldDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  if (m == 0) return construct(r);
  const bool property = m >= 1 && m <= 2 * kPropertyCount;
  // Answered ahead of the filter below, which does not list 201, and without looking at the
  // receiver.
  if (m == 201) return deviceFontList(r);
  // Numbers outside the known groups stop here, before any conversion can run script for them.
  if (!property && !(m >= 100 && m <= 107) && m != 200 && !(m >= 300 && m <= 309)) return;
  // The arguments are converted first (a conversion may run script that
  // removes the field), then the field is looked up.
  Script2Value value = r->argc >= 1 ? r->args[0] : Script2Value();
  // Setter 2k + 2 belongs to property k: number 8 gives 3, backgroundColor. The conversion works
  // on the copy in `value`, which set receives.
  if (property && m % 2 == 0 && r->argc >= 1) convertSetterArgument(rt, int((m - 2) / 2), value);
  if (!property && m != 308 && m != 309) {
    for (int32_t i = 0; i < r->argc; ++i) {
      Script2Value& a = r->args[i];
      // Only plain objects (kind 0) are converted, in place. A TextFormat has to reach
      // setTextFormat and setNewTextFormat as the object it is.
      if (!a.isObject() || script2TextFormatRecord(a.object()) || a.object()->kind() != 0) continue;
      // The arguments that are text: the string of replaceSel and of replaceText, the name in
      // createTextField, and the names of the grid fit and anti-alias settings. The others become
      // numbers.
      const bool text = (m == 100 && i == 0) || (m == 107 && i == 2) || (m == 200 && i == 0) || (m >= 300 && m <= 303);
      if (text) tq::script2::script2ConvertObjectToString(rt, a);
      else tq::script2::script2ConvertObjectToNumber(rt, a);
    }
  }
  // The receiver here is a clip, so the field lookup below would turn the call away.
  if (m == 200) return createTextField(r);
  CoreDisplayObject* n = nodeOf(r->self.object());
  tq::text::FieldCore* f = n ? tq::text::fieldCoreOf(n) : nullptr;
  if (!f) return;
  // Done ahead of every read and write, so a getter answers with the variable's value taken in and
  // a setter is not overrun by a later sync in this call.
  syncFieldFromVariable(n);
  if (property) {
    // Integer division maps both numbers of a pair to one property: 7 and 8 each give 3. A setter
    // called without an argument does nothing.
    const int k = int((m - 1) / 2);
    if (m % 2 == 1) r->result = get(rt, n, *f, k);
    else if (r->argc >= 1) set(rt, n, *f, k, value);
    return;
  }
  if (m == 308 || m == 309) {
    auto* player = dynamic_cast<tq::CorePlayer*>(&rt.host());
    auto* tree = player ? dynamic_cast<tq::StageClipTree*>(player->clipTree()) : nullptr;
    if (!tree) return;
    if (m == 308) tq::script2GetFilters(*tree, tq::StageClipTree::opaque(n), r->argc, r->args, &r->result);
    else if (r->argc >= 1) tq::script2SetFilters(*tree, tq::StageClipTree::opaque(n), r->argc, r->args, &r->result);
    return;
  }
  // 308 and 309 have returned above, so renderSetting sees 300 to 307 only, which its default case
  // depends on.
  if (m >= 300) return renderSetting(r, n, *f, m);
  method(r, n, *f, m);
}

}  // namespace
}  // namespace script2_text_field

void installScript2TextField() {
  // The class's method numbers arrive at the same function that construct registers for the
  // properties, so both share one numbering and must not overlap.
  tq::script2::setFamilyDispatcher(kScript2TextFieldClass, &script2_text_field::textFieldDispatch);
}

}  // namespace api::natives
