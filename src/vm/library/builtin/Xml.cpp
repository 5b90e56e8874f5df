// XML, XMLList and QName's precompiled half: the settings functions, length,
// namespace, toJSON, valueOf and QName's toString (see Xml.decl).
#include "bodies/Xml.bodies.h"
#include "builtin/Object.h"
#include "builtin/QName.h"
#include "builtin/XML.h"
#include "builtin/XMLList.h"
#include "vm/builtins/xml/xml_classes.h"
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

int32_t XML_length(pc::FrameOf<builtin::XML>&, NN<builtin::XML>) { return 1; }

// The private native is called directly (a body cannot name a private
// method); it tells an explicit prefix from none.
pc::Value XML_namespace(pc::FrameOf<builtin::XML>&, NN<builtin::XML> self, pc::Value prefix) {
  auto* x = static_cast<tq::XMLObject*>(static_cast<tq::ScriptObject*>(self.p));
  return prefix.isUndefined() ? x->_namespace(pc::Value::null(), 0) : x->_namespace(prefix, 1);
}
pc::Value XMLList_namespace(pc::FrameOf<builtin::XMLList>&, NN<builtin::XMLList> self, pc::Value prefix) {
  auto* x = static_cast<tq::XMLListObject*>(static_cast<tq::ScriptObject*>(self.p));
  return prefix.isUndefined() ? x->_namespace(pc::Value::null(), 0) : x->_namespace(prefix, 1);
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

}  // namespace builtin::impl
