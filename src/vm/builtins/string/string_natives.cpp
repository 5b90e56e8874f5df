/*
 * Adapts script arguments to the String, RegExpObject and URI coder calls that do the work. The
 * Number forms first turn positions into bounded ints with clampPosition or fromEnd, so the range
 * helpers hand substring ordered bounds inside the text. A null String argument usually goes
 * through text() and is then read as a word, though the prefix and suffix tests answer false
 * instead. Replace and split test the pattern for a RegExp first and treat other patterns as plain
 * text searched in code units. No state is kept here between calls; compatibility bits are read
 * afresh where they matter.
 */
#include "vm/builtins/string/string_natives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/numeric/double_to_int_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/regexp/regexp_object.h"
#include "vm/builtins/string/uri_coding.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/values/text_to_number.h"
#include "vm/core/objects/atom_conversions.h"

namespace tq {

namespace {

constexpr uint32_t kURIErrorClass = 27;

ScriptCore* core() { return currentScriptCore(); }

// ToInteger: NaN 0, truncation toward zero, infinities kept.
double toInteger(double d) { return std::isnan(d) ? 0.0 : std::trunc(d); }
// A ToInteger value clamped to 0..length.
int32_t clampPosition(double d, int32_t length) {
  // The bounds are compared while the value is still a double, so infinities and huge values never
  // reach the int conversion. With length 5, NaN and -3 give 0, 2.9 gives 2 and Infinity gives 5.
  d = toInteger(d);
  if (d <= 0) return 0;
  if (d >= length) return length;
  return numeric::saturatingDoubleToInt32(d);
}
// slice's and substr's rule: negative counts from the end (at least 0),
// beyond the length is the length.
int32_t fromEnd(double d, int32_t length) {
  // The sum with the length is also made in double, so -Infinity stays below zero and ends at 0.
  // With length 5, -2 gives 3, -9 gives 0 and 7 gives 5.
  d = toInteger(d);
  if (d < 0) return d + length <= 0 ? 0 : numeric::saturatingDoubleToInt32(d + length);
  return d >= length ? length : numeric::saturatingDoubleToInt32(d);
}

// Gives callers a non-null string: searching for a null argument looks for the four letters of
// "null".
String* text(String* s) { return s ? s : core()->constant(kStrNull); }
// Reads through charCodeAt, which serves 8-bit and 16-bit storage alike; the URI coders only take
// UTF-16, so Latin-1 text is widened here.
std::u16string units(String* s) {
  s = text(s);
  std::u16string u(size_t(s->length()), u'\0');
  for (int32_t i = 0; i < s->length(); ++i) u[size_t(i)] = char16_t(s->charCodeAt(i));
  return u;
}
String* fromUnits(const std::u16string& u) { return core()->newStringUTF16(u.data(), int32_t(u.size())); }

// Code-unit order, shorter prefix first: negative, 0 or positive.
int32_t compareUnits(const String* a, const String* b) {
  // Only the common length is compared unit by unit; the lengths decide when that part is equal,
  // so "ab" against "abc" gives -1.
  int32_t n = std::min(a->length(), b->length());
  for (int32_t i = 0; i < n; ++i) {
    int32_t d = int32_t(a->charCodeAt(i)) - int32_t(b->charCodeAt(i));
    if (d) return d < 0 ? -1 : 1;
  }
  return a->length() == b->length() ? 0 : a->length() < b->length() ? -1 : 1;
}

bool isFunctionValue(pc::Value v) { return v.object() && ScriptObject::isFunction(v.object()); }

// String::indexOf, with the C library's search for two 8-bit strings (the
// common case of long subjects and short needles).
int32_t find(const String* s, const String* needle, int32_t start) {
  // The clamp must come first: the remaining size below is an unsigned subtraction and would wrap
  // if start passed the end.
  start = std::clamp(start, 0, s->length());
  // An empty needle has no first byte for memchr, so it is left to indexOf together with 16-bit
  // texts.
  if (!s->is8Bit() || !needle->is8Bit() || needle->isEmpty()) return s->indexOf(needle, start);
  std::string_view hay = s->latin1View(), pin = needle->latin1View();
  // The search begins at start, but the answer is measured from the beginning of the subject. For
  // "an" in "banana" from 2, the scan covers "nana" and returns 3.
  const void* at = pin.size() == 1 ? std::memchr(hay.data() + start, pin[0], hay.size() - size_t(start))
                                   : memmem(hay.data() + start, hay.size() - size_t(start), pin.data(), pin.size());
  return at ? int32_t(static_cast<const char*>(at) - hay.data()) : -1;
}

}  // namespace

int32_t stringLengthNative(String* self) { return self->length(); }

int32_t stringIndexOfIntNative(String* self, String* s, int32_t start) { return find(self, text(s), start); }
int32_t stringIndexOfNative(String* self, String* s, double start) {
  return find(self, text(s), clampPosition(start, self->length()));
}
int32_t stringLastIndexOfIntNative(String* self, String* s, int32_t start) {
  return self->lastIndexOf(text(s), start);
}
int32_t stringLastIndexOfNative(String* self, String* s, double start) {
  // Tested before any clamping, because clamping would turn -1 into 0 and could then report a
  // match at the beginning. A value such as -0.5 passes and truncates to 0.
  if (start <= -1) return -1;
  // NaN means the whole string here, whereas in stringIndexOfNative it becomes 0; clampPosition
  // alone would give 0.
  int32_t from = std::isnan(start) ? self->length() : clampPosition(start, self->length());
  return self->lastIndexOf(text(s), from);
}

String* stringCharAtNative(String* self, double position) {
  // Values between -1 and 0 truncate to 0 and name the first unit, hence the test against -1 and
  // not 0. NaN also reads position 0. Past this test the clamped position is at most length - 1,
  // so adding 1 for the end stays within the text.
  if (position <= -1 || toInteger(position) >= self->length()) return core()->emptyString();
  return self->substring(core(), clampPosition(position, self->length()), clampPosition(position, self->length()) + 1);
}
double stringCharCodeAtNative(String* self, double position) {
  // Being out of range is answered with NaN, which is why a code unit is returned as a double. The
  // range test is the same as in stringCharAtNative.
  if (position <= -1 || toInteger(position) >= self->length()) return std::nan("");
  return self->charCodeAt(clampPosition(position, self->length()));
}

int32_t stringLocaleCompareNative(String* self, pc::Value other) {
  ScriptCore* k = core();
  // With the flag, null and undefined are compared as the words they print as. Without it no text
  // is compared, and the answer depends only on whether self is empty.
  if (other.isNullOrUndefined()) {
    if (k->currentCompatibilityBits() & kCompatLocaleCompareNullText)
      return compareUnits(self, k->constant(other.isUndefined() ? kStrUndefined : kStrNull));
    return self->isEmpty() ? 1 : 0;
  }
  return compareUnits(self, k->atomToString(other.word()));
}

String* stringSliceIntNative(String* self, int32_t start, int32_t end) { return self->slice(core(), start, end); }
String* stringSliceNative(String* self, double start, double end) {
  int32_t len = self->length();
  // An end before the start is raised to the start, giving an empty string and no swap. On
  // "hello", (-3, -1) becomes 2..4 and gives "ll", while (3, 1) becomes 3..3.
  int32_t s = fromEnd(start, len), e = fromEnd(end, len);
  return self->substring(core(), s, e > s ? e : s);
}
String* stringSubstringIntNative(String* self, int32_t start, int32_t end) {
  int32_t len = self->length();
  start = std::clamp(start, 0, len);
  end = std::clamp(end, 0, len);
  // Unlike slice, reversed bounds are swapped and negative ones count as 0: on "hello", (4, 1)
  // gives 1..4, "ell".
  return self->substring(core(), std::min(start, end), std::max(start, end));
}
String* stringSubstringNative(String* self, double start, double end) {
  int32_t len = self->length();
  int32_t s = clampPosition(start, len), e = clampPosition(end, len);
  return self->substring(core(), std::min(s, e), std::max(s, e));
}
String* stringSubstrIntNative(String* self, int32_t start, int32_t count) {
  int64_t len = self->length();
  // The length is held in 64 bits, so a negative start is added to it without overflow; the result
  // lies in 0..length.
  int64_t s = start < 0 ? std::max<int64_t>(0, start + len) : std::min<int64_t>(start, len);
  int64_t e;
  if (count == 2147483647) {
    e = len;
  } else {
    // 64 bits: start + count may pass 2^31.
    e = s + count;
    // A negative count can push the end below zero, and it then counts from the end of the text.
    // On "hello", (1, -2) gives -1, then 4, so the result is "ell". With (3, -1) the end is 2, and
    // the max below makes the range empty.
    e = e < 0 ? std::max<int64_t>(0, e + len) : std::min(e, len);
  }
  return self->substring(core(), int32_t(s), int32_t(std::max(s, e)));
}
String* stringSubstrNative(String* self, double start, double count) {
  int32_t len = self->length();
  int32_t s = fromEnd(start, len);
  // The same rule as the int form, with fromEnd doing the wrap for an end below zero. A NaN count
  // is 0 and gives an empty string; an infinite one reaches the length.
  int32_t e = fromEnd(toInteger(count) + s, len);
  return self->substring(core(), s, std::max(s, e));
}

bool stringStartsWithNative(String* self, String* prefix) {
  // A null prefix is no match here; it is not read as the word "null".
  if (!prefix || prefix->length() > self->length()) return false;
  return self->indexOf(prefix, 0) == 0;
}
bool stringEndsWithNative(String* self, String* suffix) {
  if (!suffix || suffix->length() > self->length()) return false;
  // The only position where the suffix could reach the end. The length test above keeps it from
  // going negative, and searching backwards from it finds a match there first.
  int32_t at = self->length() - suffix->length();
  return self->lastIndexOf(suffix, at) == at;
}
String* stringToLowerCaseNative(String* self) { return self->toLowerCase(core()); }
String* stringToUpperCaseNative(String* self) { return self->toUpperCase(core()); }

// --- statics ------------------------------------------------------------------------

String* stringFromCharCodeNative(ScriptObject*, int32_t count, const uint64_t* codes) {
  // Units are gathered as UTF-16 while wide records whether any needs more than 8 bits, so the
  // storage is chosen once at the end. A count of 0 gives an empty Latin-1 string.
  ScriptCore* k = core();
  std::u16string u;
  bool wide = false;
  u.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    // Each code goes through a number and wraps modulo 2^32, so it can come out negative.
    int32_t v = numeric::modularDoubleToInt32(atomToNumber(Atom(codes[i])));
    if (v <= 255) {
      u += char16_t(v & 0xFF);  // negative values too: their low byte
    } else if (v <= 65535) {
      u += char16_t(v);
      wide = true;
    } else {
      // Adding 0xF0000 equals subtracting 0x10000 within the 20 bits that matter, and the masks
      // keep both halves in their surrogate ranges whatever the input. For 0x1F600 the sum is
      // 0x10F600, the high unit 0xD83D and the low unit 0xDE00.
      u += char16_t(0xD800 + (((uint32_t(v) + 0xF0000) >> 10) & 0x3FF));
      u += char16_t(0xDC00 + (uint32_t(v) & 0x3FF));
      wide = true;
    }
  }
  if (!wide) {
    // Narrowing loses nothing, since wide stays false only while the units are at most 255.
    std::string narrow(u.begin(), u.end());
    return k->newStringLatin1(narrow.data(), int32_t(narrow.size()));
  }
  return fromUnits(u);
}

// Match and search always work through a RegExpObject made from the pattern; replace and split do
// so only when the pattern already is one.
pc::Value stringMatchNative(ScriptObject* cls, String* s, pc::Value pattern) {
  Toplevel* top = cls->toplevel();
  RegExpObject* re = RegExpObject::fromPattern(top, pattern);
  return pc::Value::fromWord(re->match(text(s)));
}

int32_t stringSearchNative(ScriptObject* cls, String* s, pc::Value pattern) {
  RegExpObject* re = RegExpObject::fromPattern(cls->toplevel(), pattern);
  return re->search(text(s));
}

String* stringReplaceNative(ScriptObject* cls, String* s, pc::Value pattern, pc::Value replacement) {
  return stringReplace(cls->toplevel(), s, pattern, replacement);
}

String* stringReplace(Toplevel* top, String* s, pc::Value pattern, pc::Value replacement) {
  ScriptCore* k = top->core();
  s = text(s);
  ScriptObject* fn = isFunctionValue(replacement) ? replacement.object() : nullptr;
  // Converted before the pattern is looked at, so the conversion takes place even if nothing
  // matches.
  String* with = fn ? nullptr : k->atomToString(replacement.word());
  if (RegExpObject* re = RegExpObject::asRegExp(pattern)) {
    return fn ? re->replaceWithFunction(s, fn) : re->replaceWithString(s, with);
  }
  String* needle = k->atomToString(pattern.word());
  // A plain text pattern replaces the first occurrence only.
  int32_t at = find(s, needle, 0);
  // Without a match the subject itself is returned and no new string is built.
  if (at < 0) return s;
  if (fn) {
    // The first slot is the receiver and is not counted, hence 3 for four atoms: the arguments are
    // the matched text, its index and the whole subject.
    Atom argv[4] = {kUndefinedAtom, needle->toAtom(), atomFromInt32(at), s->toAtom()};
    with = k->atomToString(fn->call(3, argv));
  }
  String* head = s->substring(k, 0, at);
  String* tail = s->substring(k, at + needle->length(), s->length());
  // The replacement goes in exactly as it is. Replacing "-" by "+" in "a-b-c" joins "a", "+" and
  // "b-c".
  return k->concatStrings(k->concatStrings(head, with), tail);
}

pc::Value stringSplitNative(ScriptObject* cls, String* s, pc::Value delimiter, uint32_t limit) {
  return stringSplit(cls->toplevel(), s, delimiter, limit);
}

pc::Value stringSplit(Toplevel* top, String* s, pc::Value delimiter, uint32_t limit) {
  ScriptCore* k = top->core();
  s = text(s);
  if (limit == 0) return pc::Value::ofObject(newArrayOf(top));
  // Decided before the delimiter is examined, so an empty subject gives one empty piece even for
  // an empty delimiter or a RegExp.
  if (s->isEmpty()) {
    ArrayObject* out = newArrayOf(top);
    out->setUintProperty(0, k->emptyString()->toAtom());
    return pc::Value::ofObject(out);
  }
  if (RegExpObject* re = RegExpObject::asRegExp(delimiter)) return pc::Value::fromWord(re->split(s, limit));
  String* d = k->atomToString(delimiter.word());
  int32_t len = s->length();
  if (d->isEmpty()) {
    ArrayObject* out = newArrayOf(top);
    // One piece per code unit, so a surrogate pair is split into two pieces. The largest limit
    // simply loses to the length.
    uint32_t n = std::min<uint32_t>(limit, uint32_t(len));
    for (uint32_t i = 0; i < n; ++i)
      out->setUintProperty(i, s->substring(k, int32_t(i), int32_t(i) + 1)->toAtom());
    return pc::Value::ofObject(out);
  }
  // Compared signed here: a limit above 2^31 - 1 other than "none" stores
  // nothing.
  bool unlimited = limit == 0xFFFFFFFFu;
  int32_t signedLimit = int32_t(limit);
  if (!unlimited && signedLimit <= 0) return pc::Value::ofObject(newArrayOf(top));
  // Two 8-bit texts are searched through views taken once (the collector
  // moves no characters): each search is then a memchr for a one-unit
  // delimiter, else memmem, from the last match on.
  const bool narrow = s->is8Bit() && d->is8Bit();
  std::string_view hay, pin;
  if (narrow) {
    hay = s->latin1View();
    pin = d->latin1View();
  }
  // Takes a position from 0 to the length. After a match at the very end nothing remains, the
  // search fails and the last piece is empty: "a," gives "a" and "".
  auto next = [&](int32_t from) -> int32_t {
    if (!narrow) return find(s, d, from);
    const size_t rest = hay.size() - size_t(from);
    const void* at = pin.size() == 1 ? std::memchr(hay.data() + from, pin[0], rest)
                                     : memmem(hay.data() + from, rest, pin.data(), pin.size());
    return at ? int32_t(static_cast<const char*>(at) - hay.data()) : -1;
  };
  // The array is made at its final size: the pieces are counted first (a
  // quick scan), then appended a run at a time.
  const uint32_t most = unlimited ? 0xFFFFFFFEu : limit - 1;
  uint32_t found = 0;
  for (int32_t at = next(0); at >= 0 && found < most; at = next(at + d->length())) ++found;
  ArrayObject* out = newArrayOf(top, found + 1);
  int32_t position = 0;
  uint32_t count = 0;
  // The pieces wait on the machine stack, where a reap sees them, until a
  // run is full.
  constexpr int32_t kRun = 64;
  Atom run[kRun];
  int32_t inRun = 0;
  while (true) {
    int32_t at = next(position);
    int32_t end = at < 0 ? len : at;
    run[inRun++] = s->substring(k, position, end)->toAtom();
    ++count;
    if (inRun == kRun) {
      out->push(inRun, run);
      inRun = 0;
    }
    if (at < 0) break;
    position = at + d->length();
    // Text beyond the limit is dropped, not joined to the last piece: "a,b,c" with limit 2 gives
    // "a" and "b". This test follows the append, so it counts the piece just taken.
    if (!unlimited && int32_t(count) >= signedLimit) break;
  }
  // Hands over the partly filled run; with exactly 64 pieces the loop has already emptied it and
  // the count is 0.
  out->push(inRun, run);
  return pc::Value::ofObject(out);
}

// --- global functions ----------------------------------------------------------------

namespace {

String* uriResult(ScriptObject* global, const std::optional<std::u16string>& r, const char* name) {
  Toplevel* top = global->toplevel();
  // Relies on throwError not returning, since the next line reads the optional's value. The name
  // becomes the argument of the error message.
  if (!r) top->throwError(kURIErrorClass, 1052, {top->core()->newStringLatin1(name)});
  return top->core()->newStringUTF16(r->data(), int32_t(r->size()));
}

}  // namespace

String* decodeURINative(ScriptObject* global, String* uri) {
  bool four = global->core()->currentCompatibilityBits() & kCompatDecodeFourByteUtf8;
  return uriResult(global, decodeUri(units(uri), false, four), "decodeURI");
}
String* decodeURIComponentNative(ScriptObject* global, String* uri) {
  bool four = global->core()->currentCompatibilityBits() & kCompatDecodeFourByteUtf8;
  return uriResult(global, decodeUri(units(uri), true, four), "decodeURIComponent");
}
String* encodeURINative(ScriptObject* global, String* uri) {
  return uriResult(global, encodeUri(units(uri), false), "encodeURI");
}
String* encodeURIComponentNative(ScriptObject* global, String* uri) {
  return uriResult(global, encodeUri(units(uri), true), "encodeURIComponent");
}
String* escapeNative(ScriptObject*, String* s) { return fromUnits(escapeText(units(s))); }
String* unescapeNative(ScriptObject*, String* s) { return fromUnits(unescapeText(units(s))); }
bool isNaNNative(ScriptObject*, double n) { return std::isnan(n); }
bool isFiniteNative(ScriptObject*, double n) { return std::isfinite(n); }
double parseIntNative(ScriptObject*, String* s, int32_t radix) {
  s = text(s);
  // Parses a view of the storage the string already has, so no widened copy is made.
  return s->is8Bit() ? parseInteger(s->latin1View(), radix, false) : parseInteger(s->utf16View(), radix, false);
}
double parseFloatNative(ScriptObject* global, String* s) {
  s = text(s);
  double value = 0;
  uint32_t flags = global->core()->currentCompatibilityBits();
  bool ok = s->is8Bit() ? parseDecimal(s->latin1View(), value, false, flags)
                        : parseDecimal(s->utf16View(), value, false, flags);
  // The parsed value counts only when parsing succeeded; text without a number gives NaN, not the
  // initial 0.
  return ok ? value : std::nan("");
}
bool isXMLNameNative(ScriptObject* global, pc::Value value) { return global->core()->isXMLName(value.word()); }

}  // namespace tq
