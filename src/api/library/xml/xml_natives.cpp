// The tokenizer's script face: each getNext reads one token of the virtual
// machine's XML tokenizer, read with the documents' rules, into an XMLTag.

#include <string>

#include "Xml.native.h"
#include "netbase/markup/xml_tag_scanner16.h"
#include "player/script/native_checks.h"
#include "vm/builtins/xml/xml_parser.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace api::natives {

using namespace tq;

namespace {

String* named(ScriptCore* core, const char* s) { return core->newStringUTF8(s, -1); }

}  // namespace

// A null value is escaped as the text "null". When nothing needs escaping the argument itself is
// returned, not a copy; "a<b" comes back as a new string, "a&lt;b".
String* XMLNodeClass::escapeXML(String* value) {
  ScriptCore* core = this->core();
  if (!value) value = named(core, "null");
  // The escaper takes one flat array of UTF-16 units, so the string is copied out unit by unit; a
  // surrogate pair stays two units.
  std::u16string units(size_t(value->length()), u'\0');
  for (int32_t i = 0; i < value->length(); ++i) units[size_t(i)] = char16_t(value->charCodeAt(i));
  bool changed = false;
  std::u16string out = tq::net::escapeXmlText16(units.data(), units.size(), &changed);
  if (!changed) return value;
  return core->newStringUTF16(out.data(), int32_t(out.size()));
}

bool XMLTagObject::gcTrace(Collector* c, size_t cursor) {
  // Both references are traced on every call, whatever the cursor, which is only passed on to the
  // base class.
  value_.trace(c);
  attrs_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

pc::Value XMLTagObject::get_attrs() {
  ScriptObject* o = attrs_.get();
  return o ? pc::Value::ofObject(o) : pc::Value::null();
}

// Only an object is kept; any other value reads back as null.
void XMLTagObject::set_attrs(pc::Value value) { attrs_ = value.object(); }

bool XMLParserObject::gcTrace(Collector* c, size_t cursor) {
  source_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

// Restarts the scan at offset 0, so one parser can go through several sources in turn.
void XMLParserObject::startParse(String* source, bool ignoreWhite) {
  checkArgumentNotNull(this, source, "source");
  source_ = source;
  position_ = 0;
  ignoreWhite_ = ignoreWhite;
}

int32_t XMLParserObject::getNext(api::glint_xml::XMLTag tag) {
  ScriptCore* core = this->core();
  checkArgumentNotNull(this, tag.p, "tag");
  String* source = source_.get();
  // The source is still null if startParse has not run, and that is reported under the name
  // "parser".
  checkArgumentNotNull(this, source, "parser");
  XMLDocumentToken token(core->collector());
  int32_t r = readXMLDocumentToken(core, source, &position_, ignoreWhite_, &token);
  // A nonzero result goes straight to the caller, and the tag keeps the fields of its previous
  // token.
  if (r != 0) return r;
  auto* out = static_cast<XMLTagObject*>(tag.p);
  out->set_type(uint32_t(token.kind));
  out->set_value(token.text);
  out->set_empty(token.emptyElement);
  ScriptObject* attrs = nullptr;
  // The list is flat, name then value: four entries give pairs at i = 0 and i = 2.
  if (!token.attributes.isEmpty()) {
    attrs = toplevel()->objectClass()->constructNoArgsChecked();
    for (uint32_t i = 0; i + 1 < token.attributes.length(); i += 2)
      attrs->setAtomProperty(core->internString(token.attributes.get(i))->toAtom(),
                             token.attributes.get(i + 1)->toAtom());
  }
  // Null is stored too, so a reused tag does not keep an earlier token's attributes.
  out->set_attrs(attrs ? pc::Value::ofObject(attrs) : pc::Value::null());
  return 0;
}

}  // namespace api::natives
