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
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/values/number_to_text.h"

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

void fits(pc::Frame& f, uint64_t units) {
  if (units > api::natives::kLongestStringUnits)
    f.core()->stringTooLong(int64_t(std::min<uint64_t>(units, INT64_MAX)));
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

// What `write` puts onto a fresh buffer, as a String.
template <class Write>
String* written(pc::Frame& f, Write write) {
  std::u16string out;
  write(out);
  return stringOf(f, out);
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

void writeJS(pc::Frame& f, const Self& self, std::u16string& out, pc::Value value);
void writeArgumentsXML(pc::Frame& f, const Self& self, std::u16string& out, builtin::Array args);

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
    writeJS(f, self, text, f.getIndex(arguments, i));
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
    writeArgumentsXML(f, self, request, pc::handleOf<builtin::Array>(arguments.p));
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

namespace {

// A number's text, as its string conversion gives it, without a String.
void appendNumber(pc::Frame& f, std::u16string& out, pc::Value value) {
  tq::NumberTextBuffer buffer;
  const std::string_view text = tq::shortestNumberText(buffer, f.toNumber(value));
  fits(f, uint64_t(out.size()) + text.size());
  out.insert(out.end(), text.begin(), text.end());
}

void writeArrayJS(pc::Frame& f, const Self& self, std::u16string& out, pc::Value array) {
  Nest nest(f, self);
  const uint32_t n = f.toUint32(f.get(array, "length"_n));
  elementsFit(f, n, 2);  // a unit and its comma
  out += u'[';
  for (uint32_t i = 0; i < n; ++i) {
    if (i) out += u',';
    writeJS(f, self, out, f.getIndex(array, i));
  }
  out += u']';
}

void writeObjectJS(pc::Frame& f, const Self& self, std::u16string& out, pc::Value value) {
  Nest nest(f, self);
  builtin::Array names = nativeOf(self)->_getPropNames(value);
  auto* list = static_cast<tq::ArrayObject*>(names.p);
  append(f, out, "({");
  const uint32_t n = list->getLength();
  for (uint32_t i = 0; i < n; ++i) {
    if (i) out += u',';
    pc::Value name = pc::Value::fromWord(uintptr_t(list->getUintProperty(i)));
    append(f, out, name.string());
    out += u':';
    writeJS(f, self, out, f.getByValue(value, name));
  }
  append(f, out, "})");
}

// The JS form written onto one buffer: nested arrays and objects, quoted
// strings and numbers add their text where it lands, not each through a
// String of its own.
void writeJS(pc::Frame& f, const Self& self, std::u16string& out, pc::Value value) {
  api::natives::ExternalInterfaceClass* native = nativeOf(self);
  if (self.marshallExceptions() && f.is<builtin::Error>(value)) {
    append(f, out, "throw ");
    append(f, out, native->_quotedStringFromError(pc::handleOf<builtin::Error>(value.object())));
    return;
  }
  if (value.isString()) {
    fits(f, uint64_t(out.size()) + uint64_t(value.string()->length()) + 2);
    if (!native->quoteOnto(out, value.string(), api::natives::kLongestStringUnits))
      f.core()->stringTooLong(int64_t(out.size()));
    return;
  }
  if (value.isNull()) return append(f, out, "null");
  if (tq::DateObject* d = dateOf(value)) {
    append(f, out, "new Date (");
    appendNumber(f, out, f.number(d->time()));
    out += u')';
    return;
  }
  if (isNumber(value)) return appendNumber(f, out, value);
  if (!value.isObject() || !typeofIs(f, value, "object")) return append(f, out, f.toString(value));
  if (f.is<builtin::Array>(value)) return writeArrayJS(f, self, out, value);
  writeObjectJS(f, self, out, value);
}

}  // namespace

String* ExternalInterface_static__toJS(pc::Frame& f, Self self, pc::Value value) {
  return written(f, [&](std::u16string& out) { writeJS(f, self, out, value); });
}

String* ExternalInterface_static__arrayToJS(pc::Frame& f, Self self, builtin::Array value) {
  if (!value.p) f.toplevel()->throwTypeError(1009);
  return written(f, [&](std::u16string& out) { writeArrayJS(f, self, out, pc::Value::ofObject(value.p)); });
}

String* ExternalInterface_static__objectToJS(pc::Frame& f, Self self, pc::Value value) {
  return written(f, [&](std::u16string& out) { writeObjectJS(f, self, out, value); });
}

// ---- the XML value form ----

namespace {

void writeXML(pc::Frame& f, const Self& self, std::u16string& out, pc::Value value);

template <class Unit>
void escapeUnits(pc::Frame& f, std::u16string& out, const Unit* units, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    switch (char16_t u = char16_t(units[i])) {
      case u'&': append(f, out, "&amp;"); break;
      case u'<': append(f, out, "&lt;"); break;
      case u'>': append(f, out, "&gt;"); break;
      case u'"': append(f, out, "&quot;"); break;
      case u'\'': append(f, out, "&apos;"); break;
      default: out += u;
    }
  }
}

void escapeOnto(pc::Frame& f, std::u16string& out, String* text) {
  if (!text) f.toplevel()->throwTypeError(1009);
  const size_t n = size_t(text->length());
  fits(f, uint64_t(out.size()) + n);
  if (text->is8Bit()) escapeUnits(f, out, text->chars8(), n);
  else escapeUnits(f, out, text->chars16(), n);
  fits(f, out.size());
}

void writeArrayXML(pc::Frame& f, const Self& self, std::u16string& out, pc::Value array) {
  Nest nest(f, self);
  const uint32_t n = f.toUint32(f.get(array, "length"_n));
  elementsFit(f, n, 35);  // <property id="0"><null/></property>
  append(f, out, "<array>");
  for (uint32_t i = 0; i < n; ++i) {
    append(f, out, "<property id=\"");
    appendNumber(f, out, pc::Value::of(i));
    append(f, out, "\">");
    writeXML(f, self, out, f.getIndex(array, i));
    append(f, out, "</property>");
  }
  append(f, out, "</array>");
}

void writeObjectXML(pc::Frame& f, const Self& self, std::u16string& out, pc::Value value) {
  Nest nest(f, self);
  append(f, out, "<object>");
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
      writeXML(f, self, out, f.getByValue(value, key));
      append(f, out, "</property>");
    }
  }
  append(f, out, "</object>");
}

// The XML value form written onto one buffer, as the JS form is.
void writeXML(pc::Frame& f, const Self& self, std::u16string& out, pc::Value value) {
  if (value.isString()) {
    append(f, out, "<string>");
    escapeOnto(f, out, value.string());
    return append(f, out, "</string>");
  }
  if (value.isUndefined()) return append(f, out, "<undefined/>");
  if (isNumber(value)) {
    append(f, out, "<number>");
    appendNumber(f, out, value);
    return append(f, out, "</number>");
  }
  if (value.isNull()) return append(f, out, "<null/>");
  if (value.isBoolean()) return append(f, out, f.toBoolean(value) ? "<true/>" : "<false/>");
  if (f.toBoolean(f.call(value, "hasOwnProperty"_n, f.str("length"_s))))
    return writeArrayXML(f, self, out, pc::Value::ofObject(f.coerce<builtin::Array>(value).p));
  if (tq::DateObject* d = dateOf(value)) {
    append(f, out, "<date>");
    appendNumber(f, out, f.number(d->time()));
    return append(f, out, "</date>");
  }
  if (self.marshallExceptions() && f.is<builtin::Error>(value)) {
    append(f, out, "<exception>");
    append(f, out, f.toString(value));
    return append(f, out, "</exception>");
  }
  if (value.isObject() && typeofIs(f, value, "object")) return writeObjectXML(f, self, out, value);
  append(f, out, "<null/>");
}

void writeArgumentsXML(pc::Frame& f, const Self& self, std::u16string& out, builtin::Array args) {
  if (!args.p) f.toplevel()->throwTypeError(1009);
  pc::Value array = pc::Value::ofObject(args.p);
  const uint32_t n = f.toUint32(f.get(array, "length"_n));
  elementsFit(f, n, 7);  // <null/>
  append(f, out, "<arguments>");
  for (uint32_t i = 0; i < n; ++i) writeXML(f, self, out, f.getIndex(array, i));
  append(f, out, "</arguments>");
}

}  // namespace

String* ExternalInterface_static__toXML(pc::Frame& f, Self self, pc::Value value) {
  return written(f, [&](std::u16string& out) { writeXML(f, self, out, value); });
}

String* ExternalInterface_static__arrayToXML(pc::Frame& f, Self self, builtin::Array value) {
  if (!value.p) f.toplevel()->throwTypeError(1009);
  return written(f, [&](std::u16string& out) { writeArrayXML(f, self, out, pc::Value::ofObject(value.p)); });
}

String* ExternalInterface_static__objectToXML(pc::Frame& f, Self self, pc::Value value) {
  return written(f, [&](std::u16string& out) { writeObjectXML(f, self, out, value); });
}

String* ExternalInterface_static__argumentsToXML(pc::Frame& f, Self self, builtin::Array args) {
  return written(f, [&](std::u16string& out) { writeArgumentsXML(f, self, out, args); });
}

String* ExternalInterface_static__escapeXML(pc::Frame& f, Self, String* text) {
  return written(f, [&](std::u16string& out) { escapeOnto(f, out, text); });
}

// ---- from the XML value format ----
//
// The answer is read from its nodes wherever it has the shapes the format
// gives (unqualified elements, text-only values, property elements with an
// unqualified "id" and one element as value); anything else (text where an
// element belongs, a value of two elements, a namespaced name or
// attribute, "class" and "exception") is read through the XML methods the
// walk names, which also answer its errors. Both read the same values.

namespace {

pc::Value toASByMethods(pc::Frame& f, const Self& self, pc::Value xml);
bool fromNodes(pc::Frame& f, const Self& self, tq::XMLTreeNode* n, pc::Value& out);

bool unqualified(const tq::XMLTreeNode* n) {
  tq::Namespace* ns = n->recordedNamespace();
  return !ns || !ns->uri() || ns->uri()->length() == 0;
}

bool named(const String* s, const char* ascii) {
  const size_t n = std::strlen(ascii);
  if (!s || size_t(s->length()) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (s->charCodeAt(int32_t(i)) != uint8_t(ascii[i])) return false;
  return true;
}

// The node an XML value, or a list of one item, stands for.
tq::XMLTreeNode* soleNode(pc::Value xml) {
  const tq::Atom a = tq::Atom(xml.word());
  if (tq::XMLObject* x = tq::XMLObject::asXML(a)) return x->node();
  if (tq::XMLListObject* list = tq::XMLListObject::asXMLList(a)) return list->length() == 1 ? list->getNode(0) : nullptr;
  return nullptr;
}

pc::Value wrap(pc::Frame& f, tq::XMLTreeNode* n) { return pc::Value::ofObject(tq::XMLObject::create(f.toplevel(), n)); }

// What String() of an element's children gives when they are all text;
// false for any other content.
bool textOf(pc::Frame& f, const tq::XMLTreeNode* n, pc::Value& text) {
  std::u16string units;
  String* only = nullptr;
  uint32_t pieces = 0;
  for (uint32_t i = 0; i < n->numChildren(); ++i) {
    const tq::XMLTreeNode* c = n->childAt(i);
    if (!c) continue;
    if (!(c->kind() & tq::kXMLCharacterData) || !c->value()) return false;
    only = c->value();
    append(f, units, only);
    ++pieces;
  }
  text = pc::Value::of(pieces == 0 ? f.core()->emptyString() : pieces == 1 ? only : stringOf(f, units));
  return true;
}

// What String() of attribute("id") gives ("" with none); false when an
// attribute is namespaced.
bool idOf(pc::Frame& f, const tq::XMLTreeNode* n, pc::Value& id) {
  id = pc::Value::of(f.core()->emptyString());
  for (uint32_t i = 0; i < n->numAttributes(); ++i) {
    const tq::XMLTreeNode* a = n->attributeAt(i);
    if (!a || !unqualified(a)) return false;
    if (named(a->localName(), "id")) {
      if (!a->value()) return false;
      id = pc::Value::of(a->value());
    }
  }
  return true;
}

// `_toAS` of an element's children, as a property's value is read.
pc::Value childrenToAS(pc::Frame& f, const Self& self, tq::XMLTreeNode* p) {
  tq::XMLTreeNode* only = nullptr;
  uint32_t count = 0;
  for (uint32_t i = 0; i < p->numChildren(); ++i)
    if (tq::XMLTreeNode* c = p->childAt(i)) {
      only = c;
      ++count;
    }
  if (count == 1 && only->isElement()) {
    Nest nest(f, self);
    pc::Value out;
    if (fromNodes(f, self, only, out)) return out;
    return toASByMethods(f, self, wrap(f, only));
  }
  return ExternalInterface_static__toAS(f, self, f.call(wrap(f, p), "children"_n));
}

bool fromNodes(pc::Frame& f, const Self& self, tq::XMLTreeNode* n, pc::Value& out) {
  if (!n->isElement() || !unqualified(n)) return false;
  const String* name = n->localName();
  pc::Value text;
  if (named(name, "number") || named(name, "string") || named(name, "date")) {
    if (!textOf(f, n, text)) return false;
    if (named(name, "string")) out = text;
    else if (named(name, "number")) out = f.number(f.toNumber(text));
    else out = f.construct(f.getDefinition("Date"_n), f.number(f.toNumber(text)));
    return true;
  }
  if (named(name, "false") || named(name, "true")) {
    out = pc::Value::of(named(name, "true"));
    return true;
  }
  if (named(name, "null")) {
    out = pc::Value::null();
    return true;
  }
  const bool object = named(name, "object");
  if (object || named(name, "array")) {
    // An object reads its unqualified "property" elements; an array every
    // child, each of which must then be an element.
    pc::Value result = object ? f.construct(f.getDefinition("Object"_n)) : f.newArray();
    for (uint32_t i = 0; i < n->numChildren(); ++i) {
      tq::XMLTreeNode* c = n->childAt(i);
      if (!c) continue;
      if (object && !(c->isElement() && unqualified(c) && named(c->localName(), "property"))) continue;
      pc::Value id;
      if (!c->isElement() || !idOf(f, c, id)) return false;
      f.setByValue(result, id, childrenToAS(f, self, c));
    }
    out = result;
    return true;
  }
  if (named(name, "class") || named(name, "exception")) return false;
  out = pc::Value::undefined();
  return true;
}

pc::Value toASByMethods(pc::Frame& f, const Self& self, pc::Value xml) {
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

}  // namespace

pc::Value ExternalInterface_static__toAS(pc::Frame& f, Self self, pc::Value xml) {
  Nest nest(f, self);
  pc::Value out;
  if (tq::XMLTreeNode* n = soleNode(xml); n && fromNodes(f, self, n, out)) return out;
  return toASByMethods(f, self, xml);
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
