/*
 * Converts tagged script values to numbers, integers, booleans, text, objects and names. Most
 * conversions unwrap the value's word and switch on its kind, with the movie version, the running
 * script's version and its old-syntax flag choosing between rules. Objects are converted by
 * calling their valueOf or toString, which runs script: the result comes back on the runtime's
 * argument stack, whose length is noted before the call and restored after it. The parameter
 * variants warn and give a default where the general ones would coerce. Text passes between these
 * functions as malloc allocations that the receiver frees.
 */
#include "script2/objects/convert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gc/heap/page_heap.h"
#include "platform/numeric/double_to_int.h"
#include "script2/numbers/number_text.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"

namespace tq::script2 {

namespace {

// Uses malloc so that constant texts can be released with std::free like the formatted ones. The n
// + 1 bytes include the terminator.
char* copyText(const char* t) {
  size_t n = std::strlen(t);
  char* r = static_cast<char*>(std::malloc(n + 1));
  if (!r) heapOutOfMemory();
  std::memcpy(r, t, n + 1);
  return r;
}

// The number of a string's text. Code below version 6 reads decimal text
// only (leniently when the default is 0, as old-syntax code does); from
// version 6, and with no script running, a text that starts with 0x is
// hexadecimal and one that is "0" and octal digits up to its end is octal.
// The prefix must be the text's first two characters: a blank or a sign
// before it gives NaN.
double textToNumber(const Script2Context* ctx, Script2String* s, double fallback) {
  // The text is owned here, so every return after this point has to free it.
  char* text = s->toUtf8();
  if (!text) return fallback;
  double d = fallback;
  // The default also picks the parse mode: with NaN "12abc" fails and gives NaN, with 0 it is read
  // leniently as 12.
  bool strict = std::isnan(fallback);
  if (ctx && ctx->version < 6) {
    if (!decimalTextToNumber(text, &d, strict)) d = fallback;
    std::free(text);
    return d;
  }
  bool negative;
  // The blanks and sign are skipped merely to recognise the prefix; the digits are still read from
  // text + 2. For "-0x10" that is "x10", which the strict parse rejects, so the result is NaN
  // instead of falling through to the decimal parser.
  const char* p = readSign(skipWhitespace(text), &negative);
  int32_t n;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    // The value passes through int32_t, so "0xFFFFFFFF" wraps to -1.
    d = parseIntWithRadix(text + 2, &n, 16, true) ? double(n) : std::nan("");
  } else if (text[0] == '0' && std::strspn(text, "01234567") == std::strlen(text)) {
    // "010" gives 8 here. "089" has digits outside 0-7, fails the test above and is read as
    // decimal 89.
    d = parseIntWithRadix(text, &n, 8, true) ? double(n) : std::nan("");
  } else if (!decimalTextToNumber(text, &d, strict)) {
    d = fallback;
  }
  std::free(text);
  return d;
}

// The method a conversion calls, found along the prototype chain (an
// ordinary member of the object or of one of its prototypes).
Script2Object* findMethod(Script2Runtime& rt, Script2Object* o, Script2String* methodName) {
  Script2Value name = Script2Value::fromName(methodName);
  // The depth limit ends the walk when prototypes form a cycle.
  int depth = 0;
  for (Script2Object* p = o; p && depth < 256; p = p->getProto(), ++depth) {
    // The first member with the name settles the search. If its value is not an object the answer
    // is null, even when a prototype further up has a callable one.
    if (Script2Member* m = p->findMemberCurrent(name)) {
      uintptr_t w = unwrapWord(m->value.word());
      return (w & 7) == kTagObject ? static_cast<Script2Object*>(wordPointer(w)) : nullptr;
    }
  }
  return nullptr;
}

Script2Object* findToString(Script2Runtime& rt, Script2Object* o) {
  return findMethod(rt, o, rt.nameToString());
}

// Tries the cheapest source first: no object gives empty text, a String wrapper gives its string
// without running script, and anything else has its toString called. A missing method or a result
// that is not a string ends in the "[type ...]" text.
char* objectText(Script2Runtime& rt, Script2Object* o) {
  if (!o) return copyText("");
  if (o->kind() == kObjectString && o->extras() && o->extras()->nativePeer) {
    // A String wrapper keeps its string as its collected peer.
    auto* s = reinterpret_cast<Script2String*>(o->extras()->nativePeer);
    char* t = s->toCodePageOrUtf8();
    return t ? t : copyText("");
  }
  // Keeps a reference to the object in this frame during the call, since the script may drop the
  // others.
  Script2Value hold = Script2Value::fromWord(o->toAtom());
  ValueStack& stack = rt.argumentStack();
  uint32_t base = stack.length();
  if (Script2Object* fn = findToString(rt, o)) {
    if (rt.host().callFunction(fn, o, 0)) rt.host().invalidateLookupCaches(true);
  }
  Script2Value result;
  // A function that pushed nothing leaves the result undefined. If it pushed more, the top value
  // is the result and the rest goes: with base 4 and length 6, pop leaves 5 and drop(1) returns to
  // 4.
  if (stack.length() > base) {
    result = stack.pop();
    if (stack.length() > base) stack.drop(stack.length() - base);
  }
  if (Script2String* s = result.string()) {
    char* t = s->toCodePageOrUtf8();
    return t ? t : copyText("");
  }
  return copyText(o->isFunction() ? "[type Function]" : "[type Object]");
}

}  // namespace

double toNumberSlow(Script2Runtime& rt, const Script2Value& v, uint32_t flags) {
  uintptr_t w = v.unwrapped();
  // Numbers need no fallback: the script context is asked only for others.
  if ((w & 7) == kTagInt || (w & 7) == kTagDouble) return v.doubleValue();
  const Script2Context* ctx = rt.host().scriptContext();
  // Any flag forces NaN, so kNumberKeepNaN also overrides the old-syntax default of 0.
  const double fallback = (ctx && ctx->oldSyntax && flags == 0) ? 0.0 : std::nan("");
  switch (kindOfWord(w)) {
    case kKindUndefined:
    case kKindNull:
      // The flag is tested before the movie version, which would otherwise turn undefined and null
      // into 0 in a case-insensitive movie.
      if (flags & kNumberKeepNaN) return fallback;
      return rt.caseSensitive() ? fallback : 0.0;
    case kKindBoolean:
      return w == kWordTrue ? 1.0 : 0.0;
    case kKindString:
    case kKindName:
      return textToNumber(ctx, v.string(), fallback);
    case kKindObject: {
      Script2Value primitive;
      // A valueOf that returns another object ends here with the default, so the call below gets a
      // primitive and cannot recurse through objects.
      if (!toPrimitive(rt, v, &primitive, kHintNumber)) return fallback;
      // Flags are passed as 0, so a valueOf that returns undefined follows the version rule even
      // if the caller asked for kNumberKeepNaN.
      return script2ToNumber(rt, primitive, 0);
    }
    default:
      return fallback;
  }
}

bool toPrimitive(Script2Runtime& rt, const Script2Value& v, Script2Value* out, int hint) {
  Script2Object* o = v.object();
  if (!o) {
    *out = v;
    // A value of object kind can still hold no object; that one reports false, while real
    // primitives report true.
    return v.kind() != kKindObject;
  }
  // The kind of the object matters for the default hint alone, where dates prefer toString.
  Script2String* method = hint == kHintString                             ? rt.nameToString()
                          : hint == kHintNumber || o->kind() != kObjectDate ? rt.nameValueOf()
                                                                            : rt.nameToString();
  // v is a reference, and the script called below may overwrite the slot behind it. The copy keeps
  // the object referenced until the call is over.
  Script2Value hold = v;
  ValueStack& stack = rt.argumentStack();
  uint32_t base = stack.length();
  if (Script2Object* fn = findMethod(rt, o, method)) {
    if (rt.host().callFunction(fn, o, 0)) rt.host().invalidateLookupCaches(true);
  }
  // Reached when no method was found as well as when the call pushed nothing. Both count as a
  // successful conversion to undefined.
  if (stack.length() <= base) {
    *out = Script2Value();
    return true;
  }
  *out = stack.pop();
  if (stack.length() > base) stack.drop(stack.length() - base);
  return out->kind() != kKindObject;
}

uint32_t toUint32(double x) { return numeric::modularDoubleToUint32(x); }

double toNumberParameter(Script2Runtime& rt, const Script2Value& v, uint32_t flags) {
  // Non-objects keep the full conversion rules. Objects never reach valueOf from here, so this
  // path calls no script method.
  if (v.kind() != kKindObject) return toNumberSlow(rt, v, flags);
  Script2Object* o = v.object();
  if (o && o->kind() == kObjectNumber && o->extras() && o->extras()->nativePeer)
    return *reinterpret_cast<const double*>(o->extras()->nativePeer);
  rt.host().reportWarning(
      "Parameters of type Object are no longer coerced into the required primitive type - "
      "number.\n");
  return 0.0;
}

int32_t script2ToInt32(Script2Runtime& rt, const Script2Value& v) {
  uintptr_t w = v.unwrapped();
  // The integer sits above the three tag bits, and the signed shift keeps its sign. Taking it
  // directly avoids a trip through double.
  if ((w & 7) == kTagInt) return int32_t(intptr_t(w) >> 3);
  return numeric::modularDoubleToInt32(script2ToNumber(rt, v));
}

double script2ToNumberStrict(Script2Runtime& rt, const Script2Value& v) {
  uintptr_t w = v.unwrapped();
  if ((w & 7) == kTagInt || (w & 7) == kTagDouble) return v.doubleValue();
  return toNumberParameter(rt, v, 0);
}

int32_t script2ToInt32Strict(Script2Runtime& rt, const Script2Value& v) {
  uintptr_t w = v.unwrapped();
  // Same shortcut as in script2ToInt32; other kinds go through the parameter rules, so a plain
  // object warns and gives 0.
  if ((w & 7) == kTagInt) return int32_t(intptr_t(w) >> 3);
  return numeric::modularDoubleToInt32(script2ToNumberStrict(rt, v));
}

char* toCString(Script2Runtime& rt, const Script2Value& v) {
  uintptr_t w = v.unwrapped();
  switch (kindOfWord(w)) {
    case kKindInt: {
      char* t = formatIntWithRadix(v.intValue(), 10);
      return t;
    }
    case kKindDouble:
      return numberToText(v.doubleValue());
    case kKindUndefined:
      // Movies below version 7 show undefined as empty text.
      return copyText(rt.movieVersion() >= 7 ? "undefined" : "");
    case kKindNull:
      return copyText("null");
    case kKindBoolean: {
      const Script2Context* ctx = rt.host().scriptContext();
      bool b = w == kWordTrue;
      if (ctx && ctx->oldSyntax) return copyText(b ? "1" : "0");
      return copyText(b ? "true" : "false");
    }
    case kKindClip: {
      auto* h = static_cast<ClipHandle*>(wordPointer(w));
      // A handle whose clip no longer resolves gives empty text, as does a clip without a path.
      Script2Object* o = h ? h->resolve() : nullptr;
      char* path = o ? rt.host().targetPath(o) : nullptr;
      return path ? path : copyText("");
    }
    case kKindString:
    case kKindName: {
      char* t = v.copyStringText();
      if (t) return t;
      return copyText("");
    }
    case kKindObject:
      // This may run the object's toString, so callers must expect script side effects from a text
      // conversion.
      return objectText(rt, v.object());
    default:
      return copyText("");
  }
}

std::string toText(Script2Runtime& rt, const Script2Value& v) {
  char* t = toCString(rt, v);
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

bool toBoolean(Script2Runtime& rt, const Script2Value& v) {
  uintptr_t w = v.unwrapped();
  switch (kindOfWord(w)) {
    case kKindClip:
    case kKindObject:
      // True without looking further: valueOf is not called, and a clip reference counts even if
      // it no longer resolves.
      return true;
    case kKindString:
    case kKindName: {
      // From version 7 a text is true when it is not empty, so "0" is true. Before that its number
      // decides: "0" is false, and so is "abc", which reads as NaN or 0.
      if (rt.movieVersion() >= 7) {
        Script2String* s = v.string();
        return s && s->length() > 0 && s->chars()[0] != 0;
      }
      double d = script2ToNumber(rt, v);
      return d != 0 && !std::isnan(d);
    }
    case kKindInt:
    case kKindDouble: {
      double d = v.doubleValue();
      // NaN differs from 0, so it needs its own test to come out false.
      return d != 0 && !std::isnan(d);
    }
    case kKindBoolean:
      return w == kWordTrue;
    default:
      return false;
  }
}

Script2Object* toObject(Script2Runtime& rt, const Script2Value& v) {
  uintptr_t w = v.unwrapped();
  switch (kindOfWord(w)) {
    case kKindObject:
      return v.object();
    case kKindClip: {
      auto* h = static_cast<ClipHandle*>(wordPointer(w));
      Script2Object* o = h ? h->resolve() : nullptr;
      if (!o) return nullptr;
      // A clip with a timeline is represented by its script object when there is one, else by the
      // resolved object itself.
      if (Script2Timeline* t = o->getTimeline())
        if (Script2Object* s = rt.host().scriptObjectOf(t)) return s;
      return o;
    }
    case kKindInt:
    case kKindDouble:
    case kKindString:
    case kKindName:
    case kKindBoolean:
      // The boxed object is owned by nobody; the caller's frame keeps it.
      return rt.host().boxPrimitive(v).object();
    default:
      return nullptr;
  }
}

Script2Object* toObjectParameter(Script2Runtime& rt, const Script2Value& v) {
  switch (v.kind()) {
    case kKindInt:
    case kKindDouble:
    case kKindString:
    case kKindName:
    case kKindBoolean:
      rt.host().reportWarning(
          "Parameters of primitive types are no longer coerced into the required type - "
          "Object.\n");
      return nullptr;
    // Undefined and null also arrive here and give null without a warning.
    default:
      return toObject(rt, v);
  }
}

char* toStringParameter(Script2Runtime& rt, const Script2Value& v) {
  if (v.kind() == kKindObject) {
    Script2Object* o = v.object();
    // String wrappers pass, because toCString reads their string directly when they hold one.
    // Other objects stop here without their toString being called.
    if (!o || o->kind() != kObjectString) {
      rt.host().reportWarning(
          "Parameters of type Object are no longer coerced into the required type - String.\n");
      return copyText("");
    }
  }
  return toCString(rt, v);
}

Script2String* valueToName(Script2Runtime& rt, const Script2Value& v) {
  uintptr_t w = v.unwrapped();
  Script2NameTable& names = rt.names();
  switch (kindOfWord(w)) {
    case kKindInt:
      return names.indexName(v.intValue());
    case kKindDouble:
      return names.numberName(v.doubleValue());
    case kKindUndefined:
      return rt.movieVersion() >= 7 ? rt.intern("undefined") : rt.emptyName();
    case kKindString:
      return names.internString(v.string());
    case kKindName:
      return v.string();
    case kKindNull:
      return rt.intern("null");
    case kKindBoolean:
      // Names use "true" and "false" in every version, unlike toCString, which gives "1" and "0"
      // to old-syntax code.
      return rt.intern(w == kWordTrue ? "true" : "false");
    default: {
      // Clips and objects have no direct name, so their text is made first and freed once the name
      // exists.
      char* t = toCString(rt, v);
      Script2String* s = names.newMovieString(t);
      std::free(t);
      return s;
    }
  }
}

Script2Value toNameString(Script2Runtime& rt, const Script2Value& v) {
  // A name is returned as it is, which spares a lookup.
  if (v.kind() == kKindName) return v;
  return Script2Value::fromName(valueToName(rt, v));
}

Script2Value script2ToStringValue(Script2Runtime& rt, const Script2Value& v) {
  return toNameString(rt, v);
}

void stringifyObjectInPlace(Script2Runtime& rt, Script2Value& v) {
  // Leaves an interned name in v. Every other kind, clip references included, stays as it was.
  if (v.kind() == kKindObject) v = script2ToStringValue(rt, v);
}

void script2ConvertObjectToString(Script2Runtime& rt, Script2Value& slot) {
  if (slot.kind() != kKindObject) return;
  char* t = toCString(rt, slot);
  // Unlike stringifyObjectInPlace this stores a string built for the movie's version, not a name.
  // The text is complete before the slot is overwritten, so the object is still there while its
  // toString runs.
  slot = Script2Value::fromCString(rt, t, rt.movieVersion());
  std::free(t);
}

void script2ConvertObjectToNumber(Script2Runtime& rt, Script2Value& slot) {
  if (slot.kind() != kKindObject) return;
  // The result follows script2ToNumber with flags 0, so an object that gives no primitive leaves
  // NaN, or 0 under old syntax.
  slot = Script2Value::fromNumber(rt, script2ToNumber(rt, slot));
}

}  // namespace tq::script2
