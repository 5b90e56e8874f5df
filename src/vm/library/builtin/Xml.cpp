// XML, XMLList and QName's precompiled half: the settings functions, length,
// namespace, toJSON, valueOf and QName's toString (see Xml.decl).
#include "bodies/Xml.bodies.h"
#include "builtin/Object.h"
#include "builtin/QName.h"
#include "builtin/TypeError.h"
#include "builtin/XML.h"
#include "builtin/XMLList.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/strings/string.h"

namespace builtin::impl {

namespace {

pc::Value xmlSettingsObject(pc::Frame& f, pc::Value ignoreComments, pc::Value ignorePIs, pc::Value ignoreWhitespace,
                            pc::Value prettyPrinting, pc::Value prettyIndent) {
  pc::Value o = pc::Value::ofObject(f.construct<builtin::Object>().p);
  f.set(o, "ignoreComments"_n, ignoreComments);
  f.set(o, "ignoreProcessingInstructions"_n, ignorePIs);
  f.set(o, "ignoreWhitespace"_n, ignoreWhitespace);
  f.set(o, "prettyPrinting"_n, prettyPrinting);
  f.set(o, "prettyIndent"_n, prettyIndent);
  return o;
}


// The receiver of a prototype function coerced to the class (1034).
pc::Value xmlReceiver(pc::Frame& f, pc::Value self) {
  return pc::Value::ofObject(f.deref(f.coerce<builtin::XML>(self)).p);
}
pc::Value xmllistReceiver(pc::Frame& f, pc::Value self) {
  return pc::Value::ofObject(f.deref(f.coerce<builtin::XMLList>(self)).p);
}
bool isOwnPrototype(pc::Value self, uint32_t classNumber) {
  tq::ScriptObject* o = self.isObject() ? self.object() : nullptr;
  return o && o == o->toplevel()->builtinClass(classNumber)->prototype();
}

// valueOf from Object's prototype; XML's public settings functions come
// before it and the prototype functions after it, as steps of the
// initializer.
void cinitCommon(pc::Frame& f, pc::Value cls) {
  tq::ScriptObject* c = cls.object();
  pc::Value proto = pc::Value::ofObject(c->asClassClosure()->prototype());
  pc::Value objectProto = pc::Value::ofObject(c->toplevel()->objectClass()->prototype());
  f.set(proto, "valueOf"_n, f.get(objectProto, "valueOf"_n));
}

}  // namespace

pc::Value XML_static_settings(pc::Frame& f, NN<builtin::XML::Class> self) {
  pc::Value c = pc::Value::ofObject(self.p);
  return xmlSettingsObject(f, f.get(c, "ignoreComments"_n), f.get(c, "ignoreProcessingInstructions"_n),
                           f.get(c, "ignoreWhitespace"_n), f.get(c, "prettyPrinting"_n), f.get(c, "prettyIndent"_n));
}

pc::Value XML_static_defaultSettings(pc::Frame& f, NN<builtin::XML::Class>) {
  return xmlSettingsObject(f, pc::Value::of(true), pc::Value::of(true), pc::Value::of(true), pc::Value::of(true),
                           pc::Value::of(int32_t(2)));
}

// Values of the wrong type are ignored; names are tested with `in`, so
// inherited settings count.
void XML_static_setSettings(pc::Frame& f, NN<builtin::XML::Class> self, pc::Value o) {
  pc::Value c = pc::Value::ofObject(self.p);
  if (o.isNullOrUndefined()) {
    f.set(c, "ignoreComments"_n, true);
    f.set(c, "ignoreProcessingInstructions"_n, true);
    f.set(c, "ignoreWhitespace"_n, true);
    f.set(c, "prettyPrinting"_n, true);
    f.set(c, "prettyIndent"_n, int32_t(2));
    return;
  }
  if (f.hasProperty(o, pc::Value::of(f.str("ignoreComments"_s))) && f.get(o, "ignoreComments"_n).isBoolean())
    f.set(c, "ignoreComments"_n, f.get(o, "ignoreComments"_n));
  if (f.hasProperty(o, pc::Value::of(f.str("ignoreProcessingInstructions"_s))) &&
      f.get(o, "ignoreProcessingInstructions"_n).isBoolean())
    f.set(c, "ignoreProcessingInstructions"_n, f.get(o, "ignoreProcessingInstructions"_n));
  if (f.hasProperty(o, pc::Value::of(f.str("ignoreWhitespace"_s))) && f.get(o, "ignoreWhitespace"_n).isBoolean())
    f.set(c, "ignoreWhitespace"_n, f.get(o, "ignoreWhitespace"_n));
  if (f.hasProperty(o, pc::Value::of(f.str("prettyPrinting"_s))) && f.get(o, "prettyPrinting"_n).isBoolean())
    f.set(c, "prettyPrinting"_n, f.get(o, "prettyPrinting"_n));
  if (f.hasProperty(o, pc::Value::of(f.str("prettyIndent"_s)))) {
    pc::Value v = f.get(o, "prettyIndent"_n);
    if (f.is<builtin::Number>(v)) f.set(c, "prettyIndent"_n, f.toInt32(v));
  }
}

// The class object's own public settings functions (for untyped calls):
// each the K3 static of the same name; setSettings takes its argument as
// an Object, so undefined becomes null and restores the defaults.
pc::Value XML_class_settings(pc::Frame& f, pc::Value) { return XML_static_settings(f, f.classOf<builtin::XML>()); }
pc::Value XML_class_setSettings(pc::Frame& f, pc::Value, pc::Value o) {
  XML_static_setSettings(f, f.classOf<builtin::XML>(), o.isUndefined() ? pc::Value::null() : o);
  return pc::Value::undefined();
}
pc::Value XML_class_defaultSettings(pc::Frame& f, pc::Value) {
  return XML_static_defaultSettings(f, f.classOf<builtin::XML>());
}

int32_t XML_length(pc::FrameOf<builtin::XML>&, NN<builtin::XML>) { return 1; }

// The private native is called directly (a body cannot name a private
// method); the argument count tells an explicit prefix (undefined and null
// included) from none.
pc::Value XML_namespace(pc::FrameOf<builtin::XML>&, NN<builtin::XML> self, pc::Value prefix,
                        NN<builtin::Array> arguments) {
  auto* x = static_cast<tq::XMLObject*>(static_cast<tq::ScriptObject*>(self.p));
  return arguments.length() > 0 ? x->_namespace(prefix, 1) : x->_namespace(pc::Value::null(), 0);
}
pc::Value XMLList_namespace(pc::FrameOf<builtin::XMLList>&, NN<builtin::XMLList> self, pc::Value prefix,
                            NN<builtin::Array> arguments) {
  auto* x = static_cast<tq::XMLListObject*>(static_cast<tq::ScriptObject*>(self.p));
  return arguments.length() > 0 ? x->_namespace(prefix, 1) : x->_namespace(pc::Value::null(), 0);
}

pc::Value XML_toJSON(pc::FrameOf<builtin::XML>& f, NN<builtin::XML> self, String* k) {
  return f.call(pc::Value::ofObject(self.p), "toJSON"_n, k);
}
pc::Value XMLList_toJSON(pc::FrameOf<builtin::XMLList>& f, NN<builtin::XMLList> self, String* k) {
  return f.call(pc::Value::ofObject(self.p), "toJSON"_n, k);
}

pc::Value XML_valueOf(pc::FrameOf<builtin::XML>&, NN<builtin::XML> self) { return pc::Value::ofObject(self.p); }
pc::Value XMLList_valueOf(pc::FrameOf<builtin::XMLList>&, NN<builtin::XMLList> self) {
  return pc::Value::ofObject(self.p);
}
builtin::QName QName_valueOf(pc::FrameOf<builtin::QName>&, NN<builtin::QName> self) { return self; }

// "uri::localName"; a final character of the private-use range marks a
// versioned URI and is left out.
String* QName_toString(pc::FrameOf<builtin::QName>& f, NN<builtin::QName> self) {
  pc::Value q = pc::Value::ofObject(self.p);
  String* local = f.toString(f.get(q, "localName"_n));
  pc::Value u = f.get(q, "uri"_n);
  if (u.isNull()) return f.concat(f.str("*::"_s), local);
  String* uri = f.toString(u);
  if (uri->isEmpty()) return local;
  uint32_t last = uri->charCodeAt(uri->length() - 1);
  if (last >= 0xE000 && last <= 0xF8FF) {
    uri = f.toString(f.call(pc::Value::of(uri), "K3::substr"_n, int32_t(0), int32_t(uri->length() - 1)));
    if (uri->isEmpty()) return local;
  }
  return f.concat(f.concat(uri, f.str("::"_s)), local);
}

void XML_cinit_call(pc::Frame& f, NN<builtin::XML::Class> self) {
  cinitCommon(f, pc::Value::ofObject(self.p));
}

pc::Value XML_proto_hasOwnProperty(pc::Frame& f, pc::Value self, pc::Value p) {
  if (isOwnPrototype(self, 40)) return f.call(self, "K3::hasOwnProperty"_n, p);
  return f.call(xmlReceiver(f, self), "K3::hasOwnProperty"_n, p);
}
pc::Value XML_proto_propertyIsEnumerable(pc::Frame& f, pc::Value self, pc::Value p) {
  if (isOwnPrototype(self, 40)) return f.call(self, "K3::propertyIsEnumerable"_n, p);
  return f.call(xmlReceiver(f, self), "K3::propertyIsEnumerable"_n, p);
}
pc::Value XML_proto_toString(pc::Frame& f, pc::Value self) {
  if (isOwnPrototype(self, 40)) return pc::Value::of(f.str(""_s));
  return f.call(xmlReceiver(f, self), "K3::toString"_n);
}
pc::Value XML_proto_addNamespace(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::addNamespace"_n, arg);
}
pc::Value XML_proto_appendChild(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::appendChild"_n, arg);
}
pc::Value XML_proto_attribute(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::attribute"_n, arg);
}
pc::Value XML_proto_attributes(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::attributes"_n);
}
pc::Value XML_proto_child(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::child"_n, arg);
}
pc::Value XML_proto_childIndex(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::childIndex"_n);
}
pc::Value XML_proto_children(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::children"_n);
}
pc::Value XML_proto_comments(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::comments"_n);
}
pc::Value XML_proto_contains(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::contains"_n, arg);
}
pc::Value XML_proto_copy(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::copy"_n);
}
pc::Value XML_proto_descendants(pc::Frame& f, pc::Value self, pc::Value name) {
  return f.call(xmlReceiver(f, self), "K3::descendants"_n, name);
}
pc::Value XML_proto_elements(pc::Frame& f, pc::Value self, pc::Value name) {
  return f.call(xmlReceiver(f, self), "K3::elements"_n, name);
}
pc::Value XML_proto_hasComplexContent(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::hasComplexContent"_n);
}
pc::Value XML_proto_hasSimpleContent(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::hasSimpleContent"_n);
}
pc::Value XML_proto_inScopeNamespaces(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::inScopeNamespaces"_n);
}
pc::Value XML_proto_insertChildAfter(pc::Frame& f, pc::Value self, pc::Value child1, pc::Value child2) {
  return f.call(xmlReceiver(f, self), "K3::insertChildAfter"_n, child1, child2);
}
pc::Value XML_proto_insertChildBefore(pc::Frame& f, pc::Value self, pc::Value child1, pc::Value child2) {
  return f.call(xmlReceiver(f, self), "K3::insertChildBefore"_n, child1, child2);
}
pc::Value XML_proto_length(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::length"_n);
}
pc::Value XML_proto_localName(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::localName"_n);
}
pc::Value XML_proto_name(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::name"_n);
}
// Through apply with the function's own argument list: a missing prefix
// stays missing.
pc::Value XML_proto_namespace(pc::Frame& f, pc::Value self, pc::Value, NN<builtin::Array> arguments) {
  pc::Value x = xmlReceiver(f, self);
  return f.call(f.get(x, "K3::namespace"_n), "K3::apply"_n, x, arguments);
}
pc::Value XML_proto_namespaceDeclarations(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::namespaceDeclarations"_n);
}
pc::Value XML_proto_nodeKind(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::nodeKind"_n);
}
pc::Value XML_proto_normalize(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::normalize"_n);
}
pc::Value XML_proto_parent(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::parent"_n);
}
pc::Value XML_proto_processingInstructions(pc::Frame& f, pc::Value self, pc::Value name) {
  return f.call(xmlReceiver(f, self), "K3::processingInstructions"_n, name);
}
pc::Value XML_proto_prependChild(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::prependChild"_n, arg);
}
pc::Value XML_proto_removeNamespace(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::removeNamespace"_n, arg);
}
pc::Value XML_proto_replace(pc::Frame& f, pc::Value self, pc::Value propertyName, pc::Value value) {
  return f.call(xmlReceiver(f, self), "K3::replace"_n, propertyName, value);
}
pc::Value XML_proto_setChildren(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::setChildren"_n, arg);
}
pc::Value XML_proto_setLocalName(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::setLocalName"_n, arg);
}
pc::Value XML_proto_setName(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::setName"_n, arg);
}
pc::Value XML_proto_setNamespace(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmlReceiver(f, self), "K3::setNamespace"_n, arg);
}
pc::Value XML_proto_text(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::text"_n);
}
pc::Value XML_proto_toXMLString(pc::Frame& f, pc::Value self) {
  return f.call(xmlReceiver(f, self), "K3::toXMLString"_n);
}
pc::Value XML_proto_toJSON(pc::Frame& f, pc::Value, pc::Value) {
  return pc::Value::of(f.str("XML"_s));
}

void XMLList_cinit_call(pc::Frame& f, NN<builtin::XMLList::Class> self) {
  cinitCommon(f, pc::Value::ofObject(self.p));
}

pc::Value XMLList_proto_hasOwnProperty(pc::Frame& f, pc::Value self, pc::Value p) {
  if (isOwnPrototype(self, 41)) return f.call(self, "K3::hasOwnProperty"_n, p);
  return f.call(xmllistReceiver(f, self), "K3::hasOwnProperty"_n, p);
}
pc::Value XMLList_proto_propertyIsEnumerable(pc::Frame& f, pc::Value self, pc::Value p) {
  if (isOwnPrototype(self, 41)) return f.call(self, "K3::propertyIsEnumerable"_n, p);
  return f.call(xmllistReceiver(f, self), "K3::propertyIsEnumerable"_n, p);
}
pc::Value XMLList_proto_toString(pc::Frame& f, pc::Value self) {
  if (isOwnPrototype(self, 41)) return pc::Value::of(f.str(""_s));
  return f.call(xmllistReceiver(f, self), "K3::toString"_n);
}
pc::Value XMLList_proto_addNamespace(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::addNamespace"_n, arg);
}
pc::Value XMLList_proto_appendChild(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::appendChild"_n, arg);
}
pc::Value XMLList_proto_attribute(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::attribute"_n, arg);
}
pc::Value XMLList_proto_attributes(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::attributes"_n);
}
pc::Value XMLList_proto_child(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::child"_n, arg);
}
pc::Value XMLList_proto_childIndex(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::childIndex"_n);
}
pc::Value XMLList_proto_children(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::children"_n);
}
pc::Value XMLList_proto_comments(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::comments"_n);
}
pc::Value XMLList_proto_contains(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::contains"_n, arg);
}
pc::Value XMLList_proto_copy(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::copy"_n);
}
pc::Value XMLList_proto_descendants(pc::Frame& f, pc::Value self, pc::Value name) {
  return f.call(xmllistReceiver(f, self), "K3::descendants"_n, name);
}
pc::Value XMLList_proto_elements(pc::Frame& f, pc::Value self, pc::Value name) {
  return f.call(xmllistReceiver(f, self), "K3::elements"_n, name);
}
pc::Value XMLList_proto_hasComplexContent(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::hasComplexContent"_n);
}
pc::Value XMLList_proto_hasSimpleContent(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::hasSimpleContent"_n);
}
pc::Value XMLList_proto_inScopeNamespaces(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::inScopeNamespaces"_n);
}
pc::Value XMLList_proto_insertChildAfter(pc::Frame& f, pc::Value self, pc::Value child1, pc::Value child2) {
  return f.call(xmllistReceiver(f, self), "K3::insertChildAfter"_n, child1, child2);
}
pc::Value XMLList_proto_insertChildBefore(pc::Frame& f, pc::Value self, pc::Value child1, pc::Value child2) {
  return f.call(xmllistReceiver(f, self), "K3::insertChildBefore"_n, child1, child2);
}
pc::Value XMLList_proto_length(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::length"_n);
}
pc::Value XMLList_proto_localName(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::localName"_n);
}
pc::Value XMLList_proto_name(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::name"_n);
}
// Through apply with the function's own argument list: a missing prefix
// stays missing.
pc::Value XMLList_proto_namespace(pc::Frame& f, pc::Value self, pc::Value, NN<builtin::Array> arguments) {
  pc::Value x = xmllistReceiver(f, self);
  return f.call(f.get(x, "K3::namespace"_n), "K3::apply"_n, x, arguments);
}
pc::Value XMLList_proto_namespaceDeclarations(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::namespaceDeclarations"_n);
}
pc::Value XMLList_proto_nodeKind(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::nodeKind"_n);
}
pc::Value XMLList_proto_normalize(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::normalize"_n);
}
pc::Value XMLList_proto_parent(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::parent"_n);
}
pc::Value XMLList_proto_processingInstructions(pc::Frame& f, pc::Value self, pc::Value name) {
  return f.call(xmllistReceiver(f, self), "K3::processingInstructions"_n, name);
}
pc::Value XMLList_proto_prependChild(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::prependChild"_n, arg);
}
pc::Value XMLList_proto_removeNamespace(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::removeNamespace"_n, arg);
}
pc::Value XMLList_proto_replace(pc::Frame& f, pc::Value self, pc::Value propertyName, pc::Value value) {
  return f.call(xmllistReceiver(f, self), "K3::replace"_n, propertyName, value);
}
pc::Value XMLList_proto_setChildren(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::setChildren"_n, arg);
}
pc::Value XMLList_proto_setLocalName(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::setLocalName"_n, arg);
}
pc::Value XMLList_proto_setName(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::setName"_n, arg);
}
pc::Value XMLList_proto_setNamespace(pc::Frame& f, pc::Value self, pc::Value arg) {
  return f.call(xmllistReceiver(f, self), "K3::setNamespace"_n, arg);
}
pc::Value XMLList_proto_text(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::text"_n);
}
pc::Value XMLList_proto_toXMLString(pc::Frame& f, pc::Value self) {
  return f.call(xmllistReceiver(f, self), "K3::toXMLString"_n);
}
pc::Value XMLList_proto_toJSON(pc::Frame& f, pc::Value, pc::Value) {
  return pc::Value::of(f.str("XMLList"_s));
}

pc::Value QName_proto_toString(pc::Frame& f, pc::Value self) {
  if (isOwnPrototype(self, 42)) return pc::Value::of(f.str(""_s));
  if (!f.is<builtin::QName>(self))
    f.throwError(f.classOf<builtin::TypeError>(), 1004, "QName.prototype.toString"_s);
  return f.call(self, "K3::toString"_n);
}

}  // namespace builtin::impl
