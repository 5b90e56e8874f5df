// Object and Function (101), member flags (1), native member installation
// (4), the conversion functions (3), the global functions (100), case
// conversion (102), Number (106), Boolean (107) and Math (200).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gc/fixed/system_malloc.h"
#include "platform/containers/native_memory.h"
#include "platform/numeric/double_to_int.h"
#include "platform/text/code_pages.h"
#include "platform/text/utf.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/numbers/number_text.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

namespace {

Script2Object* receiver(NativeCallRecord* r) { return toObject(*r->rt, r->self); }

// Owns a malloc'd text.
struct Text {
  char* p;
  explicit Text(char* t) : p(t) {}
  ~Text() { std::free(p); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
};

// The first argument's text after the object-to-string pre-conversion.
char* firstArgumentText(NativeCallRecord* r) {
  script2ConvertObjectToString(*r->rt, r->args[0]);
  return toCString(*r->rt, r->args[0]);
}

void popInto(Script2Runtime& rt, uint32_t base, Script2Value* out) {
  ValueStack& stack = rt.argumentStack();
  if (stack.length() > base) *out = stack.pop();
  if (stack.length() > base) stack.drop(stack.length() - base);
}

void callFunctionOn(Script2Runtime& rt, Script2Object* fn, Script2Object* self, uint32_t argc) {
  if (rt.host().callFunction(fn, self, argc)) rt.host().invalidateLookupCaches(true);
}

// A count script controls beyond the ceiling: nothing is built.
bool countTooLarge(Script2Runtime& rt, int64_t count, const char* what) {
  if (count <= kScriptLengthCeiling) return false;
  std::string text = std::string("The length given to ") + what +
                     " is above 16777216; nothing is done.\n";
  rt.host().reportWarning(text.c_str());
  return true;
}

void callOrApply(NativeCallRecord* r, Script2Object* fn, bool apply) {
  Script2Runtime& rt = *r->rt;
  if (!fn->isFunction()) return;
  Script2Object* self = r->argc > 0 ? toObject(rt, r->args[0]) : nullptr;
  if (!self) self = rt.host().globalObject(true);
  if (!self) return;
  Script2Value holdSelf = Script2Value::fromObject(rt, self);
  if (rt.accessChecked() && !rt.host().canAccessObject(self)) return;
  ValueStack& stack = rt.argumentStack();
  uint32_t base = stack.length();
  uint32_t count = 0;
  if (!apply) {
    for (int32_t i = r->argc - 1; i >= 1; --i) stack.push(r->args[i]);
    count = r->argc > 1 ? uint32_t(r->argc - 1) : 0;
  } else if (r->argc >= 2) {
    Script2Object* list = toObject(rt, r->args[1]);
    if (list) {
      Script2Value holdList = Script2Value::fromObject(rt, list);
      int32_t length = list->getLength();
      if (length < 0) length = 0;
      if (countTooLarge(rt, length, "apply")) return;
      if (!stack.reserve(uint32_t(length))) return;
      for (int32_t i = length - 1; i >= 0; --i) {
        Script2Value e;
        list->getElement(i, &e);
        stack.push(e);
      }
      count = uint32_t(length);
    }
  }
  callFunctionOn(rt, fn, self, count);
  Script2Value result;
  popInto(rt, base, &result);
  r->result = result;
}

// One listener of a broadcast: its handler for the event, if it has one,
// called with the broadcast's arguments after the event name.
[[gnu::always_inline]] inline void callListener(Script2Runtime& rt, NativeCallRecord* r,
                                                const Script2Value& event, Script2Object* listener,
                                                uint32_t argc) {
  // A plain own member's function needs no counted copy: the handler may
  // delete the member, but the call holds the function it runs (the player
  // pins what its thread's stack and registers point to). Any other answer
  // is held through its call in a value of its own.
  Script2Value method;
  uintptr_t mw;
  if (!ownPlainMemberWord(rt, listener, event, &mw) || (mw & 7) != kTagObject) {
    if (!lookupMember(rt, listener, event, &method, 0, nullptr)) return;
    mw = method.word();
  }
  // A plain object word is read in line; anything else (a bound cell)
  // through object().
  Script2Object* fn =
      (mw & 7) == kTagObject ? static_cast<Script2Object*>(wordPointer(mw)) : method.object();
  if (!fn) return;
  ValueStack& stack = rt.argumentStack();
  const uint32_t base = stack.length();
  for (int32_t k = r->argc - 1; k >= 1; --k) stack.push(r->args[k]);
  callFunctionOn(rt, fn, listener, argc);
  // The handler's result (and anything else it left) goes: the one result
  // a call leaves is popped in line.
  if (stack.length() == base + 1) {
    Script2Value dropped = stack.pop();
  } else if (stack.length() > base) {
    stack.drop(stack.length() - base);
  }
}

void broadcastMessage(NativeCallRecord* r, Script2Object* o) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 1) return;
  stringifyObjectInPlace(rt, r->args[0]);
  Script2Value event = r->args[0];
  if (event.kind() != kKindName) return;
  Script2Value listenersValue;
  Script2Value listenersName = Script2Value::fromName(rt.intern("_listeners"));
  if (!lookupMember(rt, o, listenersName, &listenersValue, 0, nullptr)) return;
  Script2Object* listeners = listenersValue.object();
  if (!listeners) return;
  int32_t count = listeners->getLength();
  if (count < 0) count = 0;
  if (countTooLarge(rt, count, "broadcastMessage")) return;
  int32_t passed = r->argc - 1;
  bool copy = rt.host().governingVersion() >= 7;
  // Version 7: the listeners as they were when the broadcast began, held in
  // a new array so that listeners that add or remove others change nothing.
  Script2Value snapshot;
  if (copy && count > 0 && !rt.debuggerAttached) {
    // Kept as pending values, as a slice is: element stores one by one
    // made the copy most of a broadcast's cost.
    Script2Value pending = Script2Value::fromObject(rt, newArrayObject(rt, 0));
    pending.object()->setLength(count, true);
    if (pending.object()->copyElementsPending(listeners, 0, uint32_t(count), arrayRecordCapacity(uint32_t(count))))
      snapshot = pending;
  }
  if (copy && snapshot.isUndefined()) {
    snapshot = Script2Value::fromObject(rt, newArrayObject(rt, uint32_t(count)));
    for (int32_t i = 0; i < count; ++i) {
      Script2Value e;
      listeners->getElement(i, &e);
      snapshot.object()->setElement(i, e);
    }
  }
  Script2Object* source = copy ? snapshot.object() : listeners;
  const uint32_t argc = uint32_t(passed > 0 ? passed : 0);
  // Any listener object reached, handler or not, makes the answer true;
  // it is set once the walk ends (a throw out of a handler leaves it).
  bool reached = false;
  for (int32_t i = 0; i < count && !rt.abortFlag; ++i) {
    // The copy is this walk's own: its length is the count and it holds
    // its listeners to the end, so an object in it is read with no length
    // look-up, no count of its own and no value made of it.
    uintptr_t w;
    if (copy && source->pendingWordAt(i, &w) && kindOfWord(w) == kKindObject) {
      if (Script2Object* listener = static_cast<Script2Object*>(wordPointer(w))) {
        reached = true;
        callListener(rt, r, event, listener, argc);
      }
      continue;
    }
    Script2Value e;
    source->getElement(i, &e);
    Script2Object* listener = toObject(rt, e);
    if (!listener) continue;
    reached = true;
    // The copy holds its listeners for the whole broadcast; the live list
    // may lose one to its own handler.
    Script2Value holdListener;
    if (!copy) holdListener = Script2Value::fromObject(rt, listener);
    callListener(rt, r, event, listener, argc);
  }
  if (reached) r->result = Script2Value::fromBoolean(true);
}

void objectConstructor(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  bool hasValue = r->argc > 0 && r->args[0].kind() != kKindUndefined &&
                  r->args[0].kind() != kKindNull;
  if (!r->construct) {
    Script2Object* o = hasValue ? rt.host().valueToObject(r->args[0]) : nullptr;
    r->result = o ? Script2Value::fromObject(rt, o) : Script2Value::newObject(rt);
    return;
  }
  Script2Object* self = r->self.object();
  if (self && isPlainObject(self) && hasValue) {
    Script2Object* o = rt.host().valueToObject(r->args[0]);
    if (o) r->self = Script2Value::fromObject(rt, o);
  }
}

}  // namespace

void objectNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  uintptr_t method = r->method;
  if (method == 9) return objectConstructor(r);
  Script2Object* o = receiver(r);
  if (!o || method > 12) return;
  Script2Value hold = Script2Value::fromObject(rt, o);
  bool cs = rt.caseSensitive();
  switch (method) {
    case 0: {  // watch
      if (r->argc < 2) return;
      stringifyObjectInPlace(rt, r->args[0]);
      ensureObjectValue(rt, r->args[1]);
      r->result = Script2Value::fromBoolean(o->watch(r->args[0], r->args[1], r->arg(2), cs));
      return;
    }
    case 1:
      if (r->argc < 1) return;
      stringifyObjectInPlace(rt, r->args[0]);
      r->result = Script2Value::fromBoolean(o->unwatch(r->args[0]));
      return;
    case 2: {
      if (r->argc < 3) return;
      stringifyObjectInPlace(rt, r->args[0]);
      ensureObjectValue(rt, r->args[1]);
      ensureObjectValue(rt, r->args[2]);
      bool ok = r->args[0].kind() == kKindName &&
                o->addProperty(r->args[0], r->args[1], r->args[2], 0);
      r->result = Script2Value::fromBoolean(ok);
      return;
    }
    case 3:
      r->result = hold;
      return;
    case 4:
      r->result = nativeText(rt, o->isFunction() ? "[type Function]" : "[object Object]");
      return;
    case 5:
    case 7: {
      if (r->argc < 1) return;
      script2ConvertObjectToString(rt, r->args[0]);
      Script2Value n = toNameString(rt, r->args[0]);
      Script2Member* m = o->findMember(n, cs);
      uint32_t bit = method == 5 ? kAttrDropOnStore : kAttrDontEnum;
      r->result = Script2Value::fromBoolean(m && !(m->attributes() & bit));
      return;
    }
    case 6: {
      if (r->argc < 1) return;
      ensureObjectValue(rt, r->args[0]);
      Script2Object* p = toObject(rt, r->args[0]);
      bool found = false;
      for (int depth = 0; p && depth < kLookupChainLimit && !found; ++depth) {
        p = p->getProto();
        found = p == o;
      }
      r->result = Script2Value::fromBoolean(found);
      return;
    }
    case 8: {
      if (r->argc < 2) return;
      Text symbol(firstArgumentText(r));
      int k = r->args[1].kind();
      bool ok = false;
      if (k == kKindUndefined || k == kKindNull ||
          (r->args[1].object() && r->args[1].object()->isFunction()))
        ok = rt.host().registerSymbolClass(symbol.p, r->args[1]);
      r->result = Script2Value::fromBoolean(ok);
      return;
    }
    case 10:
    case 11:
      return callOrApply(r, o, method == 11);
    case 12:
      return broadcastMessage(r, o);
    default:
      return;
  }
}

void memberFlagsNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 3) return;
  ensureObjectValue(rt, r->args[0]);
  stringifyObjectInPlace(rt, r->args[1]);
  script2ConvertObjectToNumber(rt, r->args[2]);
  if (r->argc > 3) script2ConvertObjectToNumber(rt, r->args[3]);
  Script2Object* o = toObject(rt, r->args[0]);
  if (!o) return;
  Script2Value hold = Script2Value::fromObject(rt, o);
  uint32_t set = uint32_t(script2ToInt32(rt, r->args[2])) & 0xFFFF;
  uint32_t clear =
      o->kind() == kObjectPlain ? uint32_t(script2ToInt32(rt, r->arg(3))) & 0xFFFF : 0;
  if (set == 0 && clear == 0) {
    o->setLength(0, true);
    return;
  }
  auto apply = [&](Script2Member* m) {
    o->clearAttributes(m, clear);
    o->addAttributes(m, set);
  };
  if (r->args[1].kind() == kKindNull) {
    for (uint32_t i = 0; i < o->used(); ++i) {
      Script2Member* m = o->memberAt(i);
      if (!m->isEmpty()) apply(m);
    }
    return;
  }
  Text names(toCString(rt, r->args[1]));
  for (char* piece = names.p; piece;) {
    char* comma = std::strchr(piece, ',');
    if (comma) *comma = 0;
    if (Script2Member* m = o->findMemberByCString(piece)) apply(m);
    piece = comma ? comma + 1 : nullptr;
  }
}

void nativeMemberInstallDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 3) return;
  uint32_t classId = uint32_t(script2ToInt32(rt, r->args[1]));
  Text names(toCString(rt, r->args[2]));
  // The method number in 64 bits: a first number near 2^31 stops the
  // installation instead of wrapping into negative numbers.
  int64_t number = r->argc > 3 ? script2ToInt32(rt, r->args[3]) : 0;
  int64_t step = r->method == 1 ? 2 : 1;
  if (r->method > 1) return;
  for (char* piece = names.p; piece;) {
    char* comma = std::strchr(piece, ',');
    if (comma) *comma = 0;
    char* next = comma ? comma + 1 : nullptr;
    uint32_t attributes = 0;
    switch (piece[0]) {
      case '6': attributes = 0x80; ++piece; break;
      case '7': attributes = 0x400; ++piece; break;
      case '8': attributes = 0x1000; ++piece; break;
      case '9': attributes = 0x2000; ++piece; break;
      case '1':
        if (piece[1] == '0') {
          attributes = 0x4000;
          piece += 2;
        } else {
          ++piece;
        }
        break;
      default: break;
    }
    Script2Object* o = toObject(rt, r->args[0]);
    if (!o || number < INT32_MIN || number + step - 1 > INT32_MAX) return;
    Script2Value hold = Script2Value::fromObject(rt, o);
    if (r->method == 0) {
      Script2Value fn;
      makeNativeFunction(rt, classId, uint32_t(number), false, &fn);
      o->setMemberByName(piece, fn, attributes);
    } else {
      Script2Value getter, setter;
      makeNativeFunction(rt, classId, uint32_t(number), false, &getter);
      makeNativeFunction(rt, classId, uint32_t(number + 1), false, &setter);
      o->addProperty(Script2Value::fromName(rt.names().newMovieString(piece)), getter, setter,
                     attributes);
    }
    number += step;
    piece = next;
  }
}

namespace {

Script2Value numberText(Script2Runtime& rt, double x, const Script2Value* radixArg) {
  int radix = 10;
  if (radixArg && radixArg->kind() != kKindUndefined)
    radix = script2ToInt32(rt, *radixArg);
  char* text = radix != 10 && radix >= 2 && radix <= 36
                   ? formatIntWithRadix(numeric::saturatingDoubleToInt32(x), radix)
                   : numberToText(x);
  Script2Value v = nativeText(rt, text);
  std::free(text);
  return v;
}

}  // namespace

void conversionNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->method == 4) {
    if (r->argc > 0) script2ConvertObjectToNumber(rt, r->args[0]);
    double x = script2ToNumber(rt, r->self);
    r->result = numberText(rt, x, r->argc > 0 ? &r->args[0] : nullptr);
    return;
  }
  if (r->argc != 1 || r->method > 3) return;
  switch (r->method) {
    case 0: {
      Text t(firstArgumentText(r));
      r->result = nativeText(rt, t.p);
      return;
    }
    case 1:
      script2ConvertObjectToNumber(rt, r->args[0]);
      r->result = Script2Value::fromNumber(rt, script2ToNumber(rt, r->args[0]));
      return;
    case 2:
      r->result = Script2Value::fromBoolean(toBoolean(rt, r->args[0]));
      return;
    default: {
      ensureObjectValue(rt, r->args[0]);
      Script2Object* o = rt.host().valueToObject(r->args[0]);
      if (o) r->result = Script2Value::fromObject(rt, o);
      return;
    }
  }
}

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string escapeText(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (isAsciiAlnum(*p)) {
      out += char(*p);
    } else {
      out += '%';
      out += kHex[*p >> 4];
      out += kHex[*p & 15];
    }
  }
  return out;
}

// '+' is a blank and "%hh" a byte; a '%' without two hexadecimal digits
// after it (at the end of the text too) stays as it is: the walk never
// reads past the terminator. From version 6, unless the text goes through
// the code page, a UTF-8 multi-byte character is copied whole (a '+' or
// '%' inside one is not decoded); a sequence cut off by the end stops there.
std::string unescapeText(const char* text, bool wholeCharacters) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    auto lead = static_cast<unsigned char>(*p);
    if (wholeCharacters && lead >= 0xC0) {
      int n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      out += *p;
      for (int i = 1; i < n && p[1]; ++i) out += *++p;
    } else if (*p == '+') {
      out += ' ';
    } else if (*p == '%' && p[1] && p[2] && hexDigitValue(p[1]) >= 0 && hexDigitValue(p[2]) >= 0) {
      out += char(hexDigitValue(p[1]) * 16 + hexDigitValue(p[2]));
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

// The encoding of the system code page for escape and unescape: the native
// one when it is multi-byte, else Windows-1252 by table.
int systemTextEncoding() { return isMultiByteSystemCodePage() ? 6 : 3; }

// A new text owned here (nativeAlloc'd by the platform's converters).
struct NativeText {
  explicit NativeText(char* t) : p(t) {}
  ~NativeText() { nativeFree(p); }
  NativeText(const NativeText&) = delete;
  NativeText& operator=(const NativeText&) = delete;
  char* p;
};

double parseIntText(const char* text, bool hasRadix, int32_t radixArg) {
  const char* afterSign = text;
  bool negative = false;
  if (*afterSign == '+' || *afterSign == '-') negative = *afterSign++ == '-';
  if (hasHexPrefix(text)) {
    // The sign before the prefix applies (-0x1F is -31).
    double v = parseRadixInteger(afterSign + 2, hasRadix ? radixArg : 16);
    return negative ? -v : v;
  }
  if (hasRadix) return parseRadixInteger(text, radixArg);
  return parseRadixInteger(text, isOctalLiteral(text) ? 8 : 10);
}

Script2Value xmlEscape(Script2Runtime& rt, const Script2Value& v) {
  Script2String* s = toStringObject(rt, v);
  const char16_t* c = s->chars();
  uint32_t n = s->length();
  bool any = false;
  for (uint32_t i = 0; i < n && !any; ++i)
    any = c[i] == u'"' || c[i] == u'&' || c[i] == u'\'' || c[i] == u'<' || c[i] == u'>';
  if (!any) return Script2Value::fromStringObject(s);
  // Grows as it goes: a text of '&' alone needs five times its length.
  std::u16string out;
  out.reserve(size_t(n) + n / 2);
  for (uint32_t i = 0; i < n; ++i) {
    switch (c[i]) {
      case u'"': out += u"&quot;"; break;
      case u'&': out += u"&amp;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out += c[i];
    }
  }
  if (out.size() > 0x3fffffff) return Script2Value::fromStringObject(rt.emptyString());
  return Script2Value::fromStringObject(
      Script2String::make(rt, out.data(), uint32_t(out.size()), s->legacy()));
}

}  // namespace

std::string urlUnescapedText(Script2Runtime& rt, const char* text) {
  const int version = rt.host().governingVersion();
  const bool codePage = version > 5 && rt.host().useCodePage();
  std::string decoded = unescapeText(text, version >= 6 && !codePage);
  if (!codePage) return decoded;
  NativeText utf8(convertTextToUtf8(decoded.c_str(), systemTextEncoding(), false));
  return utf8.p ? utf8.p : "";
}

void globalFunctionNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 1) return;
  if (r->method == 5) {
    script2ConvertObjectToString(rt, r->args[0]);
    r->result = xmlEscape(rt, r->args[0]);
    return;
  }
  if (r->method == 2 && r->argc > 1) script2ConvertObjectToNumber(rt, r->args[1]);
  Text text(firstArgumentText(r));
  switch (r->method) {
    case 0: {
      // Movies above 5 with the code-page setting escape the bytes of the
      // system code page, not of UTF-8.
      if (rt.host().governingVersion() > 5 && rt.host().useCodePage()) {
        NativeText bytes(utf8ToCodePageBytes(text.p, systemTextEncoding(), false));
        r->result = nativeText(rt, escapeText(bytes.p ? bytes.p : "").c_str());
      } else {
        r->result = nativeText(rt, escapeText(text.p).c_str());
      }
      return;
    }
    case 1:
      r->result = nativeText(rt, urlUnescapedText(rt, text.p).c_str());
      return;
    case 2: {
      bool hasRadix = r->argc > 1;
      int32_t radix = hasRadix ? script2ToInt32(rt, r->args[1]) : 10;
      r->result = Script2Value::fromNumber(rt, parseIntText(text.p, hasRadix, radix));
      return;
    }
    case 3: {
      double d;
      if (!decimalTextToNumber(text.p, &d, false)) d = std::nan("");
      r->result = Script2Value::fromNumber(rt, d);
      return;
    }
    case 4:
      rt.host().debugTrace(text.p);
      return;
    default:
      return;
  }
}

namespace {

// Case conversion of ASCII letters only. Below version 6 a lead byte of the
// system code page skips itself and its trail byte; from 6 a UTF-8 lead
// byte skips its sequence. Either skip stops at the terminator, so a lead
// byte at the end of the text never reads past it.
void changeAsciiCase(char* text, bool upper, bool legacyText) {
  unsigned char* p = reinterpret_cast<unsigned char*>(text);
  while (*p) {
    unsigned char c = *p;
    int skip = 1;
    if (legacyText) {
      if (isSystemCodePageLeadByte(c)) skip = 2;
    } else if (c >= 0xF0) {
      skip = 4;
    } else if (c >= 0xE0) {
      skip = 3;
    } else if (c >= 0xC0) {
      skip = 2;
    }
    if (skip == 1) {
      if (upper && c >= 'a' && c <= 'z') *p = c - 32;
      if (!upper && c >= 'A' && c <= 'Z') *p = c + 32;
    }
    for (int i = 0; i < skip && *p; ++i) ++p;
  }
}

}  // namespace

void caseNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->method > 1) return;
  Text text(toCString(rt, r->self));
  changeAsciiCase(text.p, r->method == 0, rt.host().governingVersion() < 6);
  r->result = nativeText(rt, text.p);
}

void numberNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->method == 2) {
    double x = r->argc > 0 ? script2ToNumberStrict(rt, r->args[0]) : 0.0;
    if (!r->construct) {
      r->result = Script2Value::fromNumber(rt, x);
      return;
    }
    Script2Object* self = r->self.object();
    if (!self || !isPlainObject(self)) return;
    auto* d = static_cast<double*>(systemMallocRetry(sizeof(double), 0));
    *d = x;
    self->setNativePeer(reinterpret_cast<uintptr_t>(d));
    self->setKind(kObjectNumber);
    self->setNativeDestroyCallback(
        [](Script2Object*, uintptr_t peer) { systemFree(reinterpret_cast<void*>(peer)); });
    notifyObjectChanged(rt, self);
    return;
  }
  Script2Object* o = receiver(r);
  if (!o || o->kind() != kObjectNumber || !o->extras() || !o->extras()->nativePeer) return;
  double x = *reinterpret_cast<const double*>(o->extras()->nativePeer);
  if (r->method == 0) {
    r->result = Script2Value::fromNumber(rt, x);
  } else if (r->method == 1) {
    if (r->argc > 0) script2ConvertObjectToNumber(rt, r->args[0]);
    r->result = numberText(rt, x, r->argc > 0 ? &r->args[0] : nullptr);
  }
}

void booleanNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->method == 2) {
    if (!r->construct) {
      if (r->argc > 0) r->result = Script2Value::fromBoolean(toBoolean(rt, r->args[0]));
      return;
    }
    Script2Object* self = r->self.object();
    if (!self || !isPlainObject(self)) return;
    self->setNativePeer(r->argc > 0 && toBoolean(rt, r->args[0]) ? 1 : 0);
    self->setKind(kObjectBoolean);
    notifyObjectChanged(rt, self);
    return;
  }
  Script2Object* o = receiver(r);
  if (!o || o->kind() != kObjectBoolean) return;
  bool b = o->extras() && o->extras()->nativePeer;
  if (r->method == 0) r->result = Script2Value::fromBoolean(b);
  if (r->method == 1) r->result = nativeText(rt, b ? "true" : "false");
}

void mathNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  double x = r->argc > 0 ? script2ToNumber(rt, r->args[0]) : std::nan("");
  double y = r->argc > 1 ? script2ToNumber(rt, r->args[1]) : std::nan("");
  double v;
  switch (r->method) {
    case 0: v = std::fabs(x); break;
    case 1:
      v = r->argc == 0 ? INFINITY : (std::isnan(x) || std::isnan(y)) ? std::nan("") : (x < y ? x : y);
      break;
    case 2:
      v = r->argc == 0 ? -INFINITY : (std::isnan(x) || std::isnan(y)) ? std::nan("") : (x > y ? x : y);
      break;
    case 3: v = std::sin(x); break;
    case 4: v = std::cos(x); break;
    case 5: v = std::atan2(x, y); break;
    case 6: v = std::tan(x); break;
    case 7: v = std::exp(x); break;
    case 8: v = std::log(x); break;
    case 9: v = std::sqrt(x); break;
    case 10: v = std::floor(x + 0.5); break;
    case 11: v = double(rt.host().randomNext() & 0x7fffffffu) * (1.0 / 2147483648.0); break;
    case 12: v = std::floor(x); break;
    case 13: v = std::ceil(x); break;
    case 14: v = std::atan(x); break;
    case 15: v = std::asin(x); break;
    case 16: v = std::acos(x); break;
    case 17:
      // NaN exponents, and 1 or -1 to an infinite power, are NaN (the C
      // library answers 1).
      v = std::isnan(y) || (std::fabs(x) == 1 && std::isinf(y)) ? std::nan("") : std::pow(x, y);
      break;
    case 18:
      r->result = Script2Value::fromBoolean(std::isnan(x));
      return;
    case 19:
      r->result = Script2Value::fromBoolean(std::isfinite(x));
      return;
    default:
      return;
  }
  r->result = Script2Value::fromNumber(rt, v);
}

}  // namespace tq::script2
