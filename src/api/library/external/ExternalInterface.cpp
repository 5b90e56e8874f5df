// ExternalInterface's script half: the outgoing call (container script
// text first, then an XML invoke request), the registration wrapper and the
// incoming call, and the value marshalling: JS text, the XML value format
// and back. The natives it leans on (quoting, property names, evaluation,
// requests, registration) are called straight on the class's native half.
//
// Marshalling recurses through arrays and objects; a graph that never
// ends (an object holding itself) stops at kMaxDepth with a TypeError
// instead of exhausting the thread's stack. A text that would pass the
// longest string there is (an array whose length is 2^32 - 1 with nothing
// in it) is the string length RangeError, raised before the buffer grows
// past that length, never a process out of memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/glint/external/ExternalInterface.h"
#include "bodies/ExternalInterface.bodies.h"
#include "external/external_interface_natives.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/date/date_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_external::ExternalInterface;
using Self = NN<ExternalInterface::Class>;

namespace {

constexpr int kMaxDepth = 256;

api::natives::ExternalInterfaceClass* nativeOf(const Self& self) {
  return static_cast<api::natives::ExternalInterfaceClass*>(static_cast<tq::ScriptObject*>(self.p));
}

// One level of marshalling recursion, counted on the class's native half
// (one per core).
struct Nest {
  Nest(pc::Frame& f, const Self& self) : depth(nativeOf(self)->marshallDepth) {
    if (depth >= kMaxDepth) f.toplevel()->throwTypeError(1129);
    ++depth;
  }
  ~Nest() { --depth; }
  int32_t& depth;
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;
};

// The longest string there is, in 16-bit units.
constexpr uint64_t kMaxUnits = 0x3FFFFFFF;

void fits(pc::Frame& f, uint64_t units) {
  if (units > kMaxUnits) f.core()->stringTooLong(int64_t(std::min<uint64_t>(units, INT64_MAX)));
}

// An array's text holds at least `least` units an element: one whose
// length alone passes the longest string is refused before the walk.
void elementsFit(pc::Frame& f, uint32_t n, uint64_t least) { fits(f, uint64_t(n) * least); }

void append(pc::Frame& f, std::u16string& out, String* s) {
  if (!s) {
    out += u"null";
    return;
  }
  // The units in one step: the marshalled texts are built of many short
  // pieces, and a unit at a time was a fifth of the JS form's time.
  const size_t n = size_t(s->length());
  fits(f, uint64_t(out.size()) + n);
  if (s->is8Bit()) {
    const uint8_t* c = s->chars8();
    out.insert(out.end(), c, c + n);
  } else {
    out.append(s->chars16(), n);
  }
}

void append(pc::Frame& f, std::u16string& out, const char* ascii) {
  fits(f, uint64_t(out.size()) + std::strlen(ascii));
  while (*ascii) out += char16_t(*ascii++);
}

String* stringOf(pc::Frame& f, const std::u16string& units) {
  fits(f, units.size());
  return f.core()->newStringUTF16(units.data(), int32_t(units.size()));
}

bool isNumber(pc::Value v) {
  const uintptr_t tag = v.word() & pc::Value::kTagMask;
  return tag == pc::Value::kIntegerTag || tag == pc::Value::kDoubleTag;
}

tq::DateObject* dateOf(pc::Value v) { return dynamic_cast<tq::DateObject*>(v.object()); }

bool typeofIs(pc::Frame& f, pc::Value v, const char* name) {
  String* t = f.core()->atomTypeOf(tq::Atom(v.word()));
  const size_t n = std::strlen(name);
  if (size_t(t->length()) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (t->charCodeAt(int32_t(i)) != uint8_t(name[i])) return false;
  return true;
}

String* dateTimeText(pc::Frame& f, tq::DateObject* d) { return f.toString(f.number(d->time())); }

// XML's whitespace setting changed for one parse and put back however the
// parse ends.
pc::Value parseXml(pc::Frame& f, String* text, bool keepWhitespace) {
  pc::Value xmlClass = f.getDefinition("XML"_n);
  pc::Value saved = f.get(xmlClass, "ignoreWhitespace"_n);
  if (keepWhitespace) f.set(xmlClass, "ignoreWhitespace"_n, pc::Value::of(false));
  return f.tryFinally([&] { return f.callValue(xmlClass, pc::Value::null(), pc::Value::of(text)); },
                      [&] { f.set(xmlClass, "ignoreWhitespace"_n, saved); });
}

String* attributeText(pc::Frame& f, pc::Value xml, String* name) {
  return f.toString(f.call(xml, "attribute"_n, name));
}

}  // namespace

// ---- outgoing and incoming calls ----

pc::Value ExternalInterface_static_call(pc::Frame& f, Self self, String* functionName, NN<builtin::Array> arguments) {
  api::natives::ExternalInterfaceClass* native = nativeOf(self);
  if (!native->get_available()) f.toplevel()->throwError(tq::builtin_classes::kError, 2067);
  native->_initJS();
  String* id = native->get_activeX() ? native->get_objectID() : nullptr;
  const bool withId = id && id->length() > 0;
  std::u16string text = u"try { ";
  if (withId) {
    append(f, text, "document.getElementById(\"");
    append(f, text, id);
    append(f, text, "\").SetReturnValue(");
  }
  append(f, text, "__glint__toXML(");
  append(f, text, functionName);
  append(f, text, "(");
  const uint32_t n = f.toUint32(f.get(arguments, "length"_n));
  elementsFit(f, n, 2);
  for (uint32_t i = 0; i < n; ++i) {
    if (i) text += u',';
    append(f, text, ExternalInterface_static__toJS(f, self, f.getIndex(arguments, i)));
  }
  append(f, text, ")) ");
  if (withId) append(f, text, ")");
  append(f, text, "; } catch (e) { ");
  const char* caught = self.marshallExceptions() ? "\"<exception>\" + e + \"</exception>\"" : "\"<undefined/>\"";
  if (withId) {
    append(f, text, "document.getElementById(\"");
    append(f, text, id);
    append(f, text, "\").SetReturnValue(");
    append(f, text, caught);
    append(f, text, ");");
  } else {
    append(f, text, caught);
    append(f, text, ";");
  }
  append(f, text, " }");
  String* result = native->_evalJS(stringOf(f, text));
  if (!result) {
    std::u16string request = u"<invoke name=\"";
    append(f, request, functionName);
    append(f, request, "\" returntype=\"xml\">");
    append(f, request, ExternalInterface_static__argumentsToXML(f, self, pc::handleOf<builtin::Array>(arguments.p)));
    append(f, request, "</invoke>");
    result = native->_callOut(stringOf(f, request));
  }
  if (!result) return pc::Value::null();
  // Whitespace is kept for players of version 10 and later.
  pc::Value capabilities = f.getDefinition("glint.system::Capabilities"_n);
  const std::string version = tq::utf8Text(f.toString(f.get(capabilities, "version"_n)));
  const size_t a = version.find_first_of(" ,");
  const size_t b = a == std::string::npos ? a : version.find_first_of(" ,", a + 1);
  const std::string second = a == std::string::npos ? "" : version.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  const bool keep = std::strtod(second.c_str(), nullptr) > 9;
  return ExternalInterface_static__toAS(f, self, parseXml(f, result, keep));
}

void ExternalInterface_static_addCallback(pc::Frame& f, Self self, String* functionName, pc::ObjectHandle closure) {
  api::natives::ExternalInterfaceClass* native = nativeOf(self);
  if (!native->get_available()) f.toplevel()->throwError(tq::builtin_classes::kError, 2067);
  native->_initJS();
  NN<ExternalInterface_static_addCallback_Act> act = f.newActivation<ExternalInterface_static_addCallback_Act>();
  act.set_hClosure(closure);
  pc::Value wrapper = f.newClosure(kFn_ExternalInterface_static_addCallback_wrapper, act);
  native->_addCallback(functionName, pc::ObjectHandle{f.derefObject(wrapper)}, closure.p == nullptr);
}

String* ExternalInterface_static_addCallback_wrapper(pc::Frame& f, pc::Value, String* request, builtin::Array args) {
  auto scope = f.closureScope<ExternalInterface_static_addCallback_Act>();
  NN<ExternalInterface::Class> cls = f.classOf<ExternalInterface>();
  pc::Value closure = scope.hClosure();
  pc::Value list = f.newArray(closure, pc::Value::of(request), args.p ? pc::Value::ofObject(args.p) : pc::Value::null());
  return ExternalInterface_static__callIn(f, cls, scope.hClosure(), request, args,
                                          f.deref<builtin::Array>(list));
}

String* ExternalInterface_static__callIn(pc::Frame& f, Self self, pc::ObjectHandle closure, String* request,
                                         builtin::Array args, NN<builtin::Array>) {
  const bool marshall = self.marshallExceptions();
  auto apply = [&](pc::Value list) {
    if (!closure.p) f.toplevel()->throwTypeError(1009);
    return f.call(pc::Value::ofObject(closure.p), "apply"_n, pc::Value::null(), list);
  };
  if (args.p) {
    bool threw = false;
    pc::Value thrown;
    pc::Value result = f.tryCatch([&] { return apply(pc::Value::ofObject(args.p)); }, pc::onAny([&](pc::Value v) -> pc::Value {
                                    if (!marshall) return f.throwValue(v);
                                    threw = true;
                                    thrown = v;
                                    return pc::Value::undefined();
                                  }));
    return ExternalInterface_static__toJS(f, self, threw ? thrown : result);
  }
  pc::Value xml = parseXml(f, request, true);
  builtin::Array values = ExternalInterface_static__argumentsToAS(f, self, f.get(xml, "arguments"_n));
  pc::Value result = f.tryCatch([&] { return apply(pc::Value::ofObject(values.p)); }, pc::onAny([&](pc::Value v) -> pc::Value {
                                  if (!marshall) return f.throwValue(v);
                                  return v;
                                }));
  if (f.stringEquals(attributeText(f, xml, f.str("returntype"_s)), f.str("javascript"_s)))
    return ExternalInterface_static__toJS(f, self, result);
  return ExternalInterface_static__toXML(f, self, result);
}

// ---- the JS value form ----

String* ExternalInterface_static__toJS(pc::Frame& f, Self self, pc::Value value) {
  api::natives::ExternalInterfaceClass* native = nativeOf(self);
  if (self.marshallExceptions() && f.is<builtin::Error>(value)) {
    std::u16string out = u"throw ";
    append(f, out, native->_quotedStringFromError(pc::handleOf<builtin::Error>(value.object())));
    return stringOf(f, out);
  }
  if (value.isString()) return native->_quotedStringFromString(value.string());
  if (value.isNull()) return f.str("null"_s);
  if (tq::DateObject* d = dateOf(value)) {
    std::u16string out = u"new Date (";
    append(f, out, dateTimeText(f, d));
    out += u')';
    return stringOf(f, out);
  }
  if (!value.isObject() || !typeofIs(f, value, "object")) return f.toString(value);
  if (f.is<builtin::Array>(value))
    return ExternalInterface_static__arrayToJS(f, self, pc::handleOf<builtin::Array>(value.object()));
  return ExternalInterface_static__objectToJS(f, self, value);
}

String* ExternalInterface_static__arrayToJS(pc::Frame& f, Self self, builtin::Array value) {
  if (!value.p) f.toplevel()->throwTypeError(1009);
  Nest nest(f, self);
  pc::Value array = pc::Value::ofObject(value.p);
  std::u16string out = u"[";
  const uint32_t n = f.toUint32(f.get(array, "length"_n));
  elementsFit(f, n, 2);  // a unit and its comma
  for (uint32_t i = 0; i < n; ++i) {
    if (i) out += u',';
    append(f, out, ExternalInterface_static__toJS(f, self, f.getIndex(array, i)));
  }
  out += u']';
  return stringOf(f, out);
}

String* ExternalInterface_static__objectToJS(pc::Frame& f, Self self, pc::Value value) {
  Nest nest(f, self);
  builtin::Array names = nativeOf(self)->_getPropNames(value);
  pc::Value list = pc::Value::ofObject(names.p);
  std::u16string out = u"({";
  const uint32_t n = f.toUint32(f.get(list, "length"_n));
  for (uint32_t i = 0; i < n; ++i) {
    if (i) out += u',';
    pc::Value name = f.getIndex(list, i);
    append(f, out, f.toString(name));
    out += u':';
    append(f, out, ExternalInterface_static__toJS(f, self, f.getByValue(value, name)));
  }
  append(f, out, "})");
  return stringOf(f, out);
}

// ---- the XML value form ----

String* ExternalInterface_static__toXML(pc::Frame& f, Self self, pc::Value value) {
  if (value.isString()) {
    std::u16string out = u"<string>";
    append(f, out, ExternalInterface_static__escapeXML(f, self, value.string()));
    append(f, out, "</string>");
    return stringOf(f, out);
  }
  if (value.isUndefined()) return f.str("<undefined/>"_s);
  if (isNumber(value)) {
    std::u16string out = u"<number>";
    append(f, out, f.toString(value));
    append(f, out, "</number>");
    return stringOf(f, out);
  }
  if (value.isNull()) return f.str("<null/>"_s);
  if (value.isBoolean()) return f.toBoolean(value) ? f.str("<true/>"_s) : f.str("<false/>"_s);
  if (f.toBoolean(f.call(value, "hasOwnProperty"_n, f.str("length"_s))))
    return ExternalInterface_static__arrayToXML(f, self, f.coerce<builtin::Array>(value));
  if (tq::DateObject* d = dateOf(value)) {
    std::u16string out = u"<date>";
    append(f, out, dateTimeText(f, d));
    append(f, out, "</date>");
    return stringOf(f, out);
  }
  if (self.marshallExceptions() && f.is<builtin::Error>(value)) {
    std::u16string out = u"<exception>";
    append(f, out, f.toString(value));
    append(f, out, "</exception>");
    return stringOf(f, out);
  }
  if (value.isObject() && typeofIs(f, value, "object")) return ExternalInterface_static__objectToXML(f, self, value);
  return f.str("<null/>"_s);
}

String* ExternalInterface_static__arrayToXML(pc::Frame& f, Self self, builtin::Array value) {
  if (!value.p) f.toplevel()->throwTypeError(1009);
  Nest nest(f, self);
  pc::Value array = pc::Value::ofObject(value.p);
  std::u16string out = u"<array>";
  const uint32_t n = f.toUint32(f.get(array, "length"_n));
  elementsFit(f, n, 35);  // <property id="0"><null/></property>
  for (uint32_t i = 0; i < n; ++i) {
    append(f, out, "<property id=\"");
    append(f, out, f.toString(pc::Value::of(i)));
    append(f, out, "\">");
    append(f, out, ExternalInterface_static__toXML(f, self, f.getIndex(array, i)));
    append(f, out, "</property>");
  }
  append(f, out, "</array>");
  return stringOf(f, out);
}

String* ExternalInterface_static__objectToXML(pc::Frame& f, Self self, pc::Value value) {
  Nest nest(f, self);
  std::u16string out = u"<object>";
  // The for-in order; a name seen is read again through the object, so a
  // getter or proxy answers as script would see it.
  if (tq::ScriptObject* o = value.object()) {
    for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
      tq::Atom name = o->nextName(i);
      if (tq::atomIsUndefined(name) || tq::atomIsNull(name)) continue;
      pc::Value key = pc::Value::fromWord(uintptr_t(name));
      append(f, out, "<property id=\"");
      append(f, out, f.toString(key));
      append(f, out, "\">");
      append(f, out, ExternalInterface_static__toXML(f, self, f.getByValue(value, key)));
      append(f, out, "</property>");
    }
  }
  append(f, out, "</object>");
  return stringOf(f, out);
}

String* ExternalInterface_static__argumentsToXML(pc::Frame& f, Self self, builtin::Array args) {
  if (!args.p) f.toplevel()->throwTypeError(1009);
  pc::Value array = pc::Value::ofObject(args.p);
  std::u16string out = u"<arguments>";
  const uint32_t n = f.toUint32(f.get(array, "length"_n));
  elementsFit(f, n, 7);  // <null/>
  for (uint32_t i = 0; i < n; ++i) append(f, out, ExternalInterface_static__toXML(f, self, f.getIndex(array, i)));
  append(f, out, "</arguments>");
  return stringOf(f, out);
}

String* ExternalInterface_static__escapeXML(pc::Frame& f, Self, String* text) {
  if (!text) f.toplevel()->throwTypeError(1009);
  std::u16string out;
  out.reserve(size_t(text->length()));
  for (int32_t i = 0; i < text->length(); ++i) {
    const char16_t u = char16_t(text->charCodeAt(i));
    switch (u) {
      case u'&': append(f, out, "&amp;"); break;
      case u'<': append(f, out, "&lt;"); break;
      case u'>': append(f, out, "&gt;"); break;
      case u'"': append(f, out, "&quot;"); break;
      case u'\'': append(f, out, "&apos;"); break;
      default: out += u;
    }
  }
  return stringOf(f, out);
}

// ---- from the XML value format ----

pc::Value ExternalInterface_static__toAS(pc::Frame& f, Self self, pc::Value xml) {
  Nest nest(f, self);
  const std::string name = tq::utf8Text(f.toString(f.call(xml, "name"_n)));
  if (name == "number") return f.number(f.toNumber(f.call(xml, "children"_n)));
  if (name == "string") return pc::Value::of(f.toString(f.call(xml, "children"_n)));
  if (name == "false") return pc::Value::of(false);
  if (name == "true") return pc::Value::of(true);
  if (name == "null") return pc::Value::null();
  if (name == "date")
    return f.construct(f.getDefinition("Date"_n), f.number(f.toNumber(f.call(xml, "children"_n))));
  if (name == "object") return ExternalInterface_static__objectToAS(f, self, xml);
  if (name == "array") return ExternalInterface_static__arrayToAS(f, self, xml);
  if (name == "class")
    return f.callValue(f.getDefinition("glint.utils::getDefinitionByName"_n), pc::Value::null(),
                       pc::Value::of(f.toString(f.call(xml, "children"_n))));
  if (name == "exception" && self.marshallExceptions())
    f.throwValue(pc::Value::ofObject(
        f.construct<builtin::Error>(f.toString(f.call(xml, "children"_n)), 0).p));
  return pc::Value::undefined();
}

pc::Value ExternalInterface_static__arrayToAS(pc::Frame& f, Self self, pc::Value xml) {
  pc::Value result = f.newArray();
  pc::Value children = f.call(xml, "children"_n);
  const uint32_t n = f.toUint32(f.call(children, "length"_n));
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value child = f.getIndex(children, i);
    pc::Value id = f.call(child, "attribute"_n, f.str("id"_s));
    f.setByValue(result, pc::Value::of(f.toString(id)),
                 ExternalInterface_static__toAS(f, self, f.call(child, "children"_n)));
  }
  return result;
}

pc::Value ExternalInterface_static__objectToAS(pc::Frame& f, Self self, pc::Value xml) {
  pc::Value result = f.construct(f.getDefinition("Object"_n));
  pc::Value properties = f.get(xml, "property"_n);
  const uint32_t n = f.toUint32(f.call(properties, "length"_n));
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value property = f.getIndex(properties, i);
    pc::Value id = f.call(property, "attribute"_n, f.str("id"_s));
    f.setByValue(result, pc::Value::of(f.toString(id)),
                 ExternalInterface_static__toAS(f, self, f.call(property, "children"_n)));
  }
  return result;
}

builtin::Array ExternalInterface_static__argumentsToAS(pc::Frame& f, Self self, pc::Value xml) {
  pc::Value result = f.newArray();
  pc::Value children = f.call(xml, "children"_n);
  const uint32_t n = f.toUint32(f.call(children, "length"_n));
  for (uint32_t i = 0; i < n; ++i)
    f.call(result, "push"_n, ExternalInterface_static__toAS(f, self, f.getIndex(children, i)));
  return pc::handleOf<builtin::Array>(result.object());
}

}  // namespace api::impl
