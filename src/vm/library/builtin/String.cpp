// String's precompiled methods: the K3 methods built from other methods or
// forwarding to the pattern statics, the prototype functions (the receiver
// converted to a String, no type test, except toString and valueOf) and the
// class initializer's public fromCharCode. The natives are vm/builtins/string's.
#include "bodies/String.bodies.h"
#include "vm/exec/pc/temp_values.h"
#include "builtin/Array.h"
#include "builtin/String.h"
#include "vm/builtins/string/string_natives.h"

namespace builtin::impl {

namespace {

// Lets the prototype functions work on any receiver: the number 123 is treated as "123", so
// charAt(1) on it gives "2". Converting an object may run script, so each function does it exactly
// once and works on the resulting text.
String* receiverText(pc::Frame& f, pc::Value self) { return f.toString(self); }

// The argument count is read once, and the arguments are converted and appended in index order.
// With no arguments s itself is returned.
String* concatAll(pc::Frame& f, String* s, NN<builtin::Array> args) {
  uint32_t n = f.toUint32(f.get(args, "length"_n));
  for (uint32_t i = 0; i < n; ++i) s = f.concat(s, f.toString(f.getIndex(args, i)));
  return s;
}

pc::Value splitOf(pc::Frame& f, String* s, pc::Value delim, pc::Value limit) {
  // 4294967295 is the largest uint32 and stands for no limit. Null counts as absent and does not
  // become 0. ToUint32 wraps, so a limit of -1 also gives 4294967295, while an explicit 0 stays 0.
  uint32_t n = limit.isNullOrUndefined() ? 4294967295u : f.toUint32(limit);
  return tq::stringSplit(f.toplevel(), s, delim, n);
}

bool isStringPrototype(pc::Frame& f, pc::Value self) {
  return f.strictEquals(self, f.classOf<builtin::K3_String>().prototype());
}

}  // namespace

// The public fromCharCode on the class object (enumerable, unlike the
// prototype's functions), whatever its receiver: String's K3::fromCharCode
// of all the codes at once, which appends each code in turn and so gives
// what one call per code concatenated gives ("" for none).
String* String_class_fromCharCode(pc::Frame& f, pc::Value, NN<builtin::Array> codes) {
  uint32_t n = codes.length();
  // The native takes a count and a pointer, so the codes are first copied from the Array into one
  // contiguous run of value words. They are copied unconverted.
  pc::TempValues words(f, n);
  for (uint32_t i = 0; i < n; ++i) words[i] = pc::Value::fromWord(codes.p->getUintProperty(i));
  // The cast relies on pc::Value being exactly one 64-bit word; a change to its layout would break
  // this call.
  return tq::stringFromCharCodeNative(f.classOf<builtin::K3_String>().p, int32_t(n),
                                      reinterpret_cast<const uint64_t*>(words.data()));
}

String* String_concat(pc::Frame& f, String* self, NN<builtin::Array> args) { return concatAll(f, self, args); }
// The natives for match and search take the class object as their first argument, so it is fetched
// here. The result comes back untyped and is coerced to the declared Array.
builtin::Array String_match(pc::Frame& f, String* self, pc::Value p) {
  return f.coerce<builtin::Array>(tq::stringMatchNative(f.classOf<builtin::K3_String>().p, self, p));
}
String* String_replace(pc::Frame& f, String* self, pc::Value p, pc::Value repl) {
  return tq::stringReplace(f.toplevel(), self, p, repl);
}
int32_t String_search(pc::Frame& f, String* self, pc::Value p) {
  return tq::stringSearchNative(f.classOf<builtin::K3_String>().p, self, p);
}
// The delimiter is passed on as it came, while the limit is turned into a uint32 by splitOf.
builtin::Array String_split(pc::Frame& f, String* self, pc::Value delim, pc::Value limit) {
  return f.coerce<builtin::Array>(splitOf(f, self, delim, limit));
}
// Both locale forms call the ordinary case natives with nothing but the text, so no locale is
// passed along.
String* String_toLocaleLowerCase(pc::Frame&, String* self) { return tq::stringToLowerCaseNative(self); }
String* String_toLocaleUpperCase(pc::Frame&, String* self) { return tq::stringToUpperCaseNative(self); }
String* String_toString(pc::Frame&, String* self) { return self; }
String* String_valueOf(pc::Frame&, String* self) { return self; }

// --- prototype functions ----------------------------------------------------------------

int32_t String_proto_indexOf(pc::Frame& f, pc::Value self, String* s, double i) {
  // s and i already have their declared types on entry, so only the receiver is converted here.
  return tq::stringIndexOfNative(receiverText(f, self), s, i);
}
int32_t String_proto_lastIndexOf(pc::Frame& f, pc::Value self, String* s, double i) {
  return tq::stringLastIndexOfNative(receiverText(f, self), s, i);
}
String* String_proto_charAt(pc::Frame& f, pc::Value self, double i) {
  return tq::stringCharAtNative(receiverText(f, self), i);
}
// The result is a double and not an integer, which leaves room for the NaN that charCodeAt gives
// for a position outside the text.
double String_proto_charCodeAt(pc::Frame& f, pc::Value self, double i) {
  return tq::stringCharCodeAtNative(receiverText(f, self), i);
}
String* String_proto_concat(pc::Frame& f, pc::Value self, NN<builtin::Array> args) {
  return concatAll(f, receiverText(f, self), args);
}
int32_t String_proto_localeCompare(pc::Frame& f, pc::Value self, pc::Value other) {
  return tq::stringLocaleCompareNative(receiverText(f, self), other);
}
builtin::Array String_proto_match(pc::Frame& f, pc::Value self, pc::Value p) {
  // Goes through the K3 method, so both ways of calling match share one path; replace, search and
  // split do the same.
  return String_match(f, receiverText(f, self), p);
}
String* String_proto_replace(pc::Frame& f, pc::Value self, pc::Value p, pc::Value repl) {
  return String_replace(f, receiverText(f, self), p, repl);
}
int32_t String_proto_search(pc::Frame& f, pc::Value self, pc::Value p) {
  return String_search(f, receiverText(f, self), p);
}
String* String_proto_slice(pc::Frame& f, pc::Value self, double start, double end) {
  return tq::stringSliceNative(receiverText(f, self), start, end);
}
builtin::Array String_proto_split(pc::Frame& f, pc::Value self, pc::Value delim, pc::Value limit) {
  // The receiver is converted to text before splitOf converts the limit, an order that script can
  // observe when both are objects.
  return String_split(f, receiverText(f, self), delim, limit);
}
String* String_proto_substring(pc::Frame& f, pc::Value self, double start, double end) {
  return tq::stringSubstringNative(receiverText(f, self), start, end);
}
String* String_proto_substr(pc::Frame& f, pc::Value self, double start, double len) {
  return tq::stringSubstrNative(receiverText(f, self), start, len);
}
bool String_proto_startsWith(pc::Frame& f, pc::Value self, String* s) {
  return tq::stringStartsWithNative(receiverText(f, self), s);
}
bool String_proto_endsWith(pc::Frame& f, pc::Value self, String* s) {
  return tq::stringEndsWithNative(receiverText(f, self), s);
}
String* String_proto_toLocaleLowerCase(pc::Frame& f, pc::Value self) {
  return tq::stringToLowerCaseNative(receiverText(f, self));
}
String* String_proto_toLocaleUpperCase(pc::Frame& f, pc::Value self) {
  return tq::stringToUpperCaseNative(receiverText(f, self));
}
String* String_proto_toString(pc::Frame& f, pc::Value self) {
  // The prototype stands for the empty text and is answered before the type test below can raise.
  if (isStringPrototype(f, self)) return f.str(""_s);
  if (!f.is<builtin::K3_String>(self)) f.raise<builtin::TypeError>(1004, "String.prototype.toString"_s);
  return f.coerceString(self);
}
pc::Value String_proto_valueOf(pc::Frame& f, pc::Value self) {
  if (isStringPrototype(f, self)) return pc::Value::of(f.str(""_s));
  if (!f.is<builtin::K3_String>(self)) f.raise<builtin::TypeError>(1004, "String.prototype.valueOf"_s);
  // Unlike the functions above, this hands back the receiver value itself and not a converted
  // text.
  return self;
}

}  // namespace builtin::impl
