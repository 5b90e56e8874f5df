// The older engine's TextFormat (native class 110): a plain object marked
// kind 18 whose native peer holds a TextFormatRecord, with the older
// engine's conversions (integers below version 8, rounded numbers from
// it) and getTextExtent.
#include "script2_text_format.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "api/library/text/text_field_natives.h"
#include "player/core/player/core_player.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"
#include "stage/list/display_node.h"
#include "text/fields/char_format.h"
#include "text/fields/field_core.h"
#include "text/fields/rich_edit.h"
#include "text/fields/set_text.h"
#include "text/fields/text_edit.h"

namespace api::natives {

// Gives a plain script object a text format and serves its property reads, property writes and
// text measuring through one dispatcher. Construction marks the object with its kind, registers a
// getter and a setter number for each property and hangs the native data on it as peer. Later
// calls find that data through dataOf, and the record's mask decides which properties count as
// set, so an unset one other than display reads as null. Writes convert their argument first,
// since that can run script, and only then look the data up and store. Native callers can borrow
// the record or build a new format object from one.
struct Script2TextFormatData {
  TextFormatRecord record;
  // The record holds only the mask bits for these two; the strings live here and count only while
  // their bit is set.
  std::string url, target;
};

// Named apart: the unity build joins this file with the folder's others.
namespace script2_text_format {
namespace {

using tq::CoreDisplayObject;
using tq::script2::NativeCallRecord;
using tq::script2::Script2Object;
using tq::script2::Script2Runtime;
using tq::script2::Script2String;
using tq::script2::Script2Value;

// The order is the numbering: it indexes kNames and kBits, and property k answers to methods 2k +
// 1 and 2k + 2. kKerning also marks where the properties that need version 8 begin, so these must
// stay last.
enum Property : int {
  kFont, kSize, kColor, kUrl, kTarget, kBold, kItalic, kUnderline, kAlign, kLeftMargin, kRightMargin,
  kIndent, kLeading, kBlockIndent, kTabStops, kBullet, kDisplay, kKerning, kLetterSpacing, kPropertyCount
};

constexpr const char* kNames[kPropertyCount] = {
    "font",   "size",       "color",       "url",    "target",  "bold",        "italic",
    "underline", "align",   "leftMargin",  "rightMargin", "indent", "leading", "blockIndent",
    "tabStops",  "bullet",  "display",     "kerning",     "letterSpacing"};

// display has no mask bit, so get and set must treat it apart from the mask test.
constexpr uint32_t kBits[kPropertyCount] = {
    kFmtFont,   kFmtSize,       kFmtColor,       kFmtUrl,    kFmtTarget,  kFmtBold,        kFmtItalic,
    kFmtUnderline, kFmtAlign,   kFmtLeftMargin,  kFmtRightMargin, kFmtIndent, kFmtLeading, kFmtBlockIndent,
    kFmtTabStops,  kFmtBullet,  0,               kFmtKerning,     kFmtLetterSpacing};

// A name's index is the number stored in the record's align, so alignOf and get must share this
// one order.
constexpr const char* kAlignNames[4] = {"left", "right", "center", "justify"};
// Must stay above 2 * kPropertyCount (38), or it would collide with a property's getter or setter
// number.
constexpr uintptr_t kTextExtent = 43;

void textFormatDispatch(NativeCallRecord* r);

// Besides freeing the data, this function's address is the mark by which dataOf knows the peer's
// type, so it must not be shared with another kind of peer.
void dataGone(Script2Object*, uintptr_t peer) { delete reinterpret_cast<Script2TextFormatData*>(peer); }

// The kind alone does not prove what the peer points to, so the destroy callback must match too
// before the cast. Null for any other object, and for one still under construction whose callback
// is not set yet.
Script2TextFormatData* dataOf(Script2Object* o) {
  if (!o || o->kind() != kScript2TextFormatKind || !o->extras() || o->extras()->destroyCallback != &dataGone)
    return nullptr;
  return reinterpret_cast<Script2TextFormatData*>(o->extras()->nativePeer);
}

bool isNullish(const Script2Value& v) { return v.isUndefined() || v.unwrapped() == tq::script2::kWordNull; }

int version(Script2Runtime& rt) { return rt.host().movieVersion(); }

// ToNumber rounded to the nearest integer, halves to even; NaN is 0.
int32_t rounded(double d) {
  if (std::isnan(d)) return 0;
  // The clamp keeps infinities and huge numbers inside the range where the cast to int32_t is
  // defined: 1e12 gives 2147483647.
  return int32_t(std::nearbyint(std::clamp(d, -2147483648.0, 2147483647.0)));
}

int32_t toInt(Script2Runtime& rt, const Script2Value& v) { return tq::script2::script2ToInt32(rt, v); }
double toNumber(Script2Runtime& rt, const Script2Value& v) { return tq::script2::script2ToNumber(rt, v); }

// Copies by length, so a zero unit inside the string does not cut it short; no string object gives
// an empty text.
std::u16string unitsOf(Script2Runtime& rt, const Script2Value& v) {
  Script2String* s = tq::script2::toStringObject(rt, v);
  if (!s) return {};
  return std::u16string(s->chars(), s->length());
}

Script2Value textValue(Script2Runtime& rt, const char* text) {
  return Script2Value::fromStringObject(Script2String::fromUtf8(rt, text, version(rt)));
}

// "left" 0, "right" 1, "center" 2, "justify" 3 in any ASCII case; -1 else.
int alignOf(const std::string& text) {
  for (int i = 0; i < 4; ++i) {
    const char* name = kAlignNames[i];
    size_t k = 0;
    while (k < text.size() && name[k] && (text[k] | 0x20) == name[k]) ++k;
    // Both must end together, so "cent" and "centered" are no match, and an empty text gives -1.
    if (k == text.size() && !name[k]) return i;
  }
  return -1;
}

// The object's own properties, for the movie's version.
void registerProperties(Script2Runtime& rt, Script2Object* o) {
  // Below version 8 the first 17 names, font to display, are registered; from version 8 kerning
  // and letterSpacing join them.
  const int count = version(rt) >= 8 ? kPropertyCount : kKerning;
  for (int k = 0; k < count; ++k) o->addNativeProperty(kNames[k], &textFormatDispatch, 2 * k + 1, 2 * k + 2, 0);
  Script2Value extent;
  tq::script2::makeNativeFunction(rt, kScript2TextFormatClass, kTextExtent, false, &extent);
  if (extent.isObject()) o->setMember(Script2Value::fromName(rt.intern("getTextExtent")), extent);
}

void setFlag(TextFormatRecord& rec, uint32_t bit, uint8_t* field, bool on) {
  *field = on ? 1 : 0;
  rec.setMask |= bit;
}

// Callers pass only the five flag properties; any other k would land on kerning.
uint8_t* flagField(TextFormatRecord& rec, int k) {
  switch (k) {
    case kBold: return &rec.bold;
    case kItalic: return &rec.italic;
    case kUnderline: return &rec.underline;
    case kBullet: return &rec.bullet;
    default: return &rec.kerning;
  }
}

// Only for the integer properties. letterSpacing is no int32_t here and must be handled before
// this is reached, or it would write blockIndent.
int32_t* numberField(TextFormatRecord& rec, int k) {
  switch (k) {
    case kSize: return &rec.size;
    case kColor: return &rec.color;
    case kLeftMargin: return &rec.leftMargin;
    case kRightMargin: return &rec.rightMargin;
    case kIndent: return &rec.indent;
    case kLeading: return &rec.leading;
    default: return &rec.blockIndent;
  }
}

// The argument conversion every call makes first (it may run script): an
// object becomes its text or its number, a tab stop list a copy of numbers.
enum class Wants { kNothing, kText, kNumber, kNumberList };

// Flags ask for nothing, because toBoolean takes the value as it is.
Wants setterWants(int k) {
  switch (k) {
    case kFont: case kUrl: case kTarget: case kAlign: case kDisplay: return Wants::kText;
    case kSize: case kColor: case kLeftMargin: case kRightMargin: case kIndent: case kLeading: case kBlockIndent:
    case kLetterSpacing: return Wants::kNumber;
    case kTabStops: return Wants::kNumberList;
    default: return Wants::kNothing;
  }
}

// Returns the tab stop copy's length (-1 when it could not be made).
int32_t convert(Script2Runtime& rt, Script2Value& v, Wants wants) {
  // Null and undefined stay unconverted so that set can still tell them from the text "null" or
  // the number 0.
  if (isNullish(v)) return 0;
  switch (wants) {
    case Wants::kText: tq::script2::script2ConvertObjectToString(rt, v); return 0;
    case Wants::kNumber: tq::script2::script2ConvertObjectToNumber(rt, v); return 0;
    case Wants::kNumberList: return tq::script2::copyNumberArray(rt, v, -1);
    default: return 0;
  }
}

// Stores one converted value and marks its bit. The cases that break reach the shared mask line at
// the end; those that return leave the mask alone or have dealt with it. listLength matters only
// for tab stops.
void set(Script2Runtime& rt, Script2TextFormatData& d, int k, const Script2Value& v, int32_t listLength) {
  TextFormatRecord& rec = d.record;
  const bool newer = version(rt) >= 8;
  // Null unsets a property by dropping its bit; the old value stays in the record but is no longer
  // read. Two exceptions: a null align changes nothing, and a null display becomes "block".
  if (isNullish(v) && k != kAlign && k != kDisplay) {
    rec.setMask &= ~kBits[k];
    if (k == kTabStops) rec.tabStops.clear();
    return;
  }
  switch (k) {
    // Returns before the shared mask line, so the font's bit is left to setFontName.
    case kFont: {
      const std::u16string units = unitsOf(rt, v);
      rec.setFontName(units.data(), int32_t(units.size()));
      return;
    }
    // 13.5 is stored as 14 from version 8 and as 13 below it.
    case kSize: *numberField(rec, k) = newer ? rounded(toNumber(rt, v)) : toInt(rt, v); break;
    case kColor: rec.color = toInt(rt, v); break;
    case kUrl: d.url = tq::script2::toText(rt, v); break;
    case kTarget: d.target = tq::script2::toText(rt, v); break;
    case kBold: case kItalic: case kUnderline: case kBullet: case kKerning:
      setFlag(rec, kBits[k], flagField(rec, k), tq::script2::toBoolean(rt, v));
      return;
    case kAlign: {
      if (isNullish(v)) return;
      const int a = alignOf(tq::script2::toText(rt, v));
      // An unknown name keeps the former alignment and its bit.
      if (a < 0) return;
      rec.align = a;
      break;
    }
    case kLeftMargin: case kRightMargin:
      *numberField(rec, k) = std::max(newer ? rounded(toNumber(rt, v)) : toInt(rt, v), 0);
      break;
    // A negative value survives from version 8 but becomes 0 below it: -7 stays -7 or turns into
    // 0. The margins above have the floor in both.
    case kIndent: case kLeading: case kBlockIndent:
      *numberField(rec, k) = newer ? rounded(toNumber(rt, v)) : std::max(toInt(rt, v), 0);
      break;
    case kTabStops: {
      // The list was copied as numbers first; one that could not be (its
      // length is past the ceiling) changes nothing.
      if (listLength < 0) return;
      // An empty list drops the stops but leaves the bit as it was, so a format that had stops now
      // reads as an empty array and one that had none still as null.
      if (listLength < 1) {
        rec.tabStops.clear();
        return;
      }
      Script2Object* list = v.object();
      if (!list) return;
      // The stops are gathered apart and moved in at the end, so the record never holds a
      // half-filled list.
      std::vector<int32_t> stops(size_t(listLength), 0);
      for (int32_t i = 0; i < listLength; ++i) {
        Script2Value e;
        list->getElement(i, &e);
        stops[size_t(i)] = newer ? rounded(toNumber(rt, e)) : toInt(rt, e);
      }
      rec.tabStops = std::move(stops);
      break;
    }
    case kDisplay: {
      const std::string text = isNullish(v) ? std::string() : tq::script2::toText(rt, v);
      // Any text but the two exact lower-case names means "block", stored as 0.
      rec.display = text == "inline" ? 1 : text == "none" ? 2 : 0;
      return;
    }
    case kLetterSpacing: rec.letterSpacing = toNumber(rt, v); break;
    default: return;
  }
  rec.setMask |= kBits[k];
}

Script2Value get(Script2Runtime& rt, Script2TextFormatData& d, int k) {
  TextFormatRecord& rec = d.record;
  // Must come before the mask test: display's bits are 0, so has could not tell whether it is set.
  if (k == kDisplay) return textValue(rt, rec.display == 1 ? "inline" : rec.display == 2 ? "none" : "block");
  if (!rec.has(kBits[k])) return Script2Value::null();
  switch (k) {
    case kFont: return textValue(rt, rec.font);
    case kUrl: return textValue(rt, d.url.c_str());
    case kTarget: return textValue(rt, d.target.c_str());
    case kBold: case kItalic: case kUnderline: case kBullet: case kKerning:
      return Script2Value::fromBoolean(*flagField(rec, k) != 0);
    // The range test guards the name table, since native code can write the record's align
    // directly.
    case kAlign: return rec.align >= 0 && rec.align <= 3 ? textValue(rt, kAlignNames[rec.align]) : Script2Value::null();
    case kTabStops: {
      // A new array for each read, so changing it in script does not touch the record until it is
      // assigned back.
      Script2Value list = Script2Value::newArray(rt);
      for (int32_t stop : rec.tabStops) list.object()->push(Script2Value::fromNumber(rt, stop));
      return list;
    }
    case kLetterSpacing: return Script2Value::fromNumber(rt, rec.letterSpacing);
    default: return Script2Value::fromNumber(rt, *numberField(rec, k));
  }
}

// Works in two passes: first every argument is converted, then the object is marked and filled.
// Script run by a conversion therefore never sees a half-made format.
void construct(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->self.object();
  // Only a construction call on a plain object goes on; anything else leaves the object as it is.
  if (!r->construct || !o || !tq::script2::isPlainObject(o)) return;
  // The arguments in the constructor's order, as properties.
  static constexpr int kOrder[15] = {kFont,      kSize,        kColor,  kBold,    kItalic,
                                     kUnderline, kUrl,         kTarget, kAlign,   kLeftMargin,
                                     kRightMargin, kIndent,    kLeading, kLetterSpacing, kKerning};
  Script2Value args[15];
  for (int i = 0; i < 15 && i < r->argc; ++i) {
    args[i] = r->args[i];
    convert(rt, args[i], setterWants(kOrder[i]));
  }
  // Going on here would register the properties twice and replace the peer that the inner
  // construction had set.
  if (o->kind() == kScript2TextFormatKind) return;  // a conversion made it one meanwhile
  o->setKind(kScript2TextFormatKind);
  registerProperties(rt, o);
  auto* d = new Script2TextFormatData();
  o->setNativePeer(reinterpret_cast<uintptr_t>(d));
  o->setNativeDestroyCallback(&dataGone);
  for (int i = 0; i < 15 && i < r->argc; ++i) {
    const int k = kOrder[i];
    // A skipped argument leaves its property unset, so it reads as null.
    if (isNullish(args[i])) continue;
    // The constructor takes integers as they are, with no rounding and no
    // floor at 0.
    if (setterWants(k) == Wants::kNumber && k != kLetterSpacing) {
      *numberField(d->record, k) = toInt(rt, args[i]);
      d->record.setMask |= kBits[k];
      continue;
    }
    set(rt, *d, k, args[i], 0);
  }
  tq::script2::notifyObjectCreated(rt, o);
}

// The measures of `text` laid out in the record's format, in pixels.
struct Extent {
  double width = 0, height = 0, ascent = 0, descent = 0;
};

// The field of a measure: "tempMetrics", placed for the time of the call at
// the reserved depth of the calling clip (whatever stood there goes); it
// shows the text in the root movie's font when that movie has it. Without
// a player stage (no clip tree) a field of its own, never on a display
// list, measures in device fonts. Null when the clip's movie holds
// character 65529 as another kind: every measure is then 0.
constexpr int32_t kMeasureDepth = 0x7EFFFFF0;

// Holds the field for one measure. With tree null the field stands alone and remove has nothing to
// take down.
struct MeasuringField {
  tq::text::FieldCore* field = nullptr;
  tq::StageClipTree* tree = nullptr;
  CoreDisplayObject* parent = nullptr;
  // Off the clip again (a measure that unwinds leaves it to the next one).
  void remove() {
    if (tree && parent) tree->stage().ops().removeObjectAtDepth(parent, kMeasureDepth);
    // Cleared so that a second call does nothing.
    tree = nullptr;
  }
};

// Leaves m->field null when the calling clip is absent or destroyed, or when the field could not
// be attached; the caller then reports zeros.
void placeMeasuringField(NativeCallRecord* r, const Script2TextFormatData& d, MeasuringField* m) {
  Script2Runtime& rt = *r->rt;
  auto* player = dynamic_cast<tq::CorePlayer*>(&rt.host());
  auto* tree = player ? dynamic_cast<tq::StageClipTree*>(player->clipTree()) : nullptr;
  if (!tree) {
    m->field = tq::text::FieldCore::make(rt.collector());
    return;
  }
  auto* clip = reinterpret_cast<tq::TimelineThread*>(r->timeline);
  auto* parent = clip && !clip->destroyed() ? static_cast<CoreDisplayObject*>(clip->displayObject()) : nullptr;
  if (!parent) return;
  auto* node = static_cast<CoreDisplayObject*>(tree->stage().ops().attachTextField(*clip, "tempMetrics", kMeasureDepth, 0, 0));
  if (!node) return;
  // Set before the field is looked at, so that remove knows which clip and depth to clear.
  m->tree = tree;
  m->parent = parent;
  m->field = tq::text::fieldCoreOf(node);
  tq::LoadedMovie* root = player->rootMovie();
  const tq::DisplayCharacterDef* def = node->character();
  if (m->field && root && def && def->characters && d.record.has(kFmtFont) && d.record.font[0]) {
    // Bit 1 is bold and bit 2 italic, so bold italic asks for style 3. A flag counts only if its
    // mask bit is set as well.
    const uint8_t style = uint8_t((d.record.has(kFmtBold) && d.record.bold ? 1 : 0) |
                                  (d.record.has(kFmtItalic) && d.record.italic ? 2 : 0));
    if (tq::findFont(*root, d.record.font, style, false, false)) m->field->useMovieFonts(true, def->characters);
  }
}

Extent measure(NativeCallRecord* r, Script2TextFormatData& d, const std::string& text, int32_t width,
               int movieVersion) {
  MeasuringField m;
  placeMeasuringField(r, d, &m);
  Extent x;
  if (!m.field) return x;
  tq::text::RichEdit& e = m.field->edit();
  // Measured only: an empty text is no line.
  e.flags |= tq::text::kEditReadOnly;
  // Below version 7 neither bounds, paragraph format nor word wrap is applied, and ascent and
  // descent stay 0.
  const bool measured = movieVersion >= 7;
  const char* url = d.record.has(kFmtUrl) ? d.url.c_str() : nullptr;
  const char* target = d.record.has(kFmtTarget) ? d.target.c_str() : nullptr;
  if (measured) {
    // The text area in layout units (pixels, or twips in movie fonts).
    const int32_t bounds[4] = {0, e.twipsToLayout(20 * (width > 0 ? width : 1), false), 0,
                               e.twipsToLayout(20 * 100, true)};
    tq::text::setBounds(e, bounds);
    applyRecordToCharFormat(d.record, url, target, e.movieVersion(), &e.format);
    applyRecordToParaFormat(d.record, &e.paraFormat);
    // Without a width the text is not wrapped; the 1 pixel box above is then only a placeholder.
    if (width > 0) e.flags |= tq::text::kEditWordWrap;
  } else {
    // Only the character properties, as a plain field would take them.
    applyRecordToCharFormat(d.record, url, target, e.movieVersion(), &e.format);
  }
  tq::text::setText(e, text.c_str(), false);
  // The formats set before setText are the field's defaults; this puts the record on the
  // characters themselves, which needs the text in place.
  if (measured && e.length() > 0) applyRecordToRange(e, d.record, url, target, 0, e.length());
  x.width = e.layoutToPixels(e.textWidth());
  x.height = e.layoutToPixels(e.textHeight());
  if (measured) {
    tq::text::ECharCell cell;
    // The first character's format gives the ascent and descent. With no cell there, as for an
    // empty text, the field's default format serves. A negative measure counts as not known and
    // leaves 0.
    const tq::text::ECharFormat* f = e.cellAt(0, &cell) ? e.charFormatAt(cell.charFormat) : &e.format;
    if (f && f->ascent >= 0) x.ascent = e.layoutToPixels(f->ascent);
    if (f && f->descent >= 0) x.descent = e.layoutToPixels(f->descent);
  }
  // Comes last, since e belongs to the placed field and is read up to here.
  m.remove();
  return x;
}

void textExtent(NativeCallRecord* r, Script2TextFormatData* d) {
  Script2Runtime& rt = *r->rt;
  // A missing, null or undefined text gives no result object at all.
  if (r->argc < 1 || isNullish(r->args[0])) return;
  Script2Value textArg = r->args[0];
  Script2Value widthArg = r->arg(1);
  convert(rt, textArg, Wants::kText);
  convert(rt, widthArg, Wants::kNumber);
  // The conversions may have run script: look the record up again.
  d = dataOf(r->self.object());
  if (!d) return;
  const std::string text = tq::script2::toText(rt, textArg);
  const int32_t width = r->argc >= 2 ? toInt(rt, widthArg) : 0;
  const int v = version(rt);
  Extent x = measure(r, *d, text, width, v);
  // Up to version 7 the measures are cut to whole pixels before the field sizes are derived from
  // them.
  if (v <= 7) {
    x.width = std::trunc(x.width);
    x.height = std::trunc(x.height);
    x.ascent = std::trunc(x.ascent);
    x.descent = std::trunc(x.descent);
  }
  Script2Value result = Script2Value::newObject(rt);
  Script2Object* o = result.object();
  auto member = [&](const char* name, double value) {
    o->setMember(Script2Value::fromName(rt.intern(name)), Script2Value::fromNumber(rt, value));
  };
  member("width", x.width);
  member("height", x.height);
  if (v >= 7) {
    // The given width if there is one, else the text's width plus 4: in version 7 a text 30.6 wide
    // gives 30 and then 34, or 100 when 100 was passed. A text of no width gives 0, not 4.
    member("textFieldWidth", x.width == 0 ? 0 : width != 0 ? double(width) : x.width + 4);
    member("textFieldHeight", x.height == 0 ? 0 : x.height + 4);
    member("ascent", x.ascent);
    member("descent", x.descent);
  }
  r->result = result;
}

// Method 0 constructs, an odd number reads and an even one writes. Numbers 17 and 18 both give k =
// 8, align.
void textFormatDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  if (m == 0) return construct(r);
  if (m == kTextExtent) return textExtent(r, dataOf(r->self.object()));
  // Keeps k below kPropertyCount, the size of the tables; the extent's number lies beyond this
  // limit and so is tested earlier.
  if (m > 2 * kPropertyCount) return;
  const int k = int((m - 1) / 2);
  if (m % 2 == 1) {
    Script2TextFormatData* d = dataOf(r->self.object());
    if (d) r->result = get(rt, *d, k);
    return;
  }
  if (r->argc < 1) return;
  Script2Value v = r->args[0];
  const int32_t listLength = convert(rt, v, setterWants(k));
  // Looked up after the conversion, which may have run script.
  Script2TextFormatData* d = dataOf(r->self.object());
  if (d) set(rt, *d, k, v, listLength);
}

}  // namespace
}  // namespace script2_text_format

// The pointers lead into the object's own data: they end with the object, and the texts also when
// url or target is set again. An unset url or target gives null, not an empty text. For an object
// that is no text format, the two outputs are left untouched.
TextFormatRecord* script2TextFormatRecord(tq::script2::Script2Object* o, const char** url, const char** target) {
  Script2TextFormatData* d = script2_text_format::dataOf(o);
  if (!d) return nullptr;
  if (url) *url = d->record.has(kFmtUrl) ? d->url.c_str() : nullptr;
  if (target) *target = d->record.has(kFmtTarget) ? d->target.c_str() : nullptr;
  return &d->record;
}

// Runs the script constructor's own path, so the object gets the same properties and peer, and
// then overwrites the fresh record as a whole, mask included. The creation notice inside construct
// goes out before the values are in.
tq::script2::Script2Value newScript2TextFormat(tq::script2::Script2Runtime& rt, const TextFormatRecord& record,
                                               const std::string& url, const std::string& target) {
  tq::script2::Script2Value v = tq::script2::Script2Value::newObject(rt);
  rt.host().setObjectClass(v.object(), "TextFormat");
  tq::script2::NativeCallRecord r;
  r.rt = &rt;
  r.construct = true;
  r.self = v;
  script2_text_format::construct(&r);
  if (Script2TextFormatData* d = script2_text_format::dataOf(v.object())) {
    d->record = record;
    d->url = url;
    d->target = target;
  }
  return v;
}

void installScript2TextFormat() {
  // One function serves the whole class, so each new method number must be handled in
  // textFormatDispatch.
  tq::script2::setFamilyDispatcher(kScript2TextFormatClass, &script2_text_format::textFormatDispatch);
}

}  // namespace api::natives
