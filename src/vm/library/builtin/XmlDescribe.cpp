// kestrel.describeType: the description tree of describeTypeJSON as XML
// (vm/builtins/xml builds the elements).
#include "bodies/XmlDescribe.bodies.h"
#include "builtin/XML.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_describe.h"
#include "vm/core/model/toplevel.h"

namespace builtin::impl {

namespace {
tq::XMLObject* xmlOf(builtin::XML x) { return static_cast<tq::XMLObject*>(static_cast<tq::ScriptObject*>(x.p)); }
}  // namespace

// The templates are script S22's constants, on the builtin global.
builtin::XML fn_describeType(pc::Frame& f, pc::Value, pc::Value value, uint32_t flags) {
  NN<builtin::Script_S22> s(f.toplevel()->builtinGlobal());
  tq::XMLObject* const templates[tq::kDescribeTemplateCount] = {
      xmlOf(s.typeXml()),      xmlOf(s.factoryXml()),     xmlOf(s.extendsXml()),   xmlOf(s.implementsXml()),
      xmlOf(s.constructorXml()), xmlOf(s.constantXml()),  xmlOf(s.variableXml()),  xmlOf(s.accessorXml()),
      xmlOf(s.methodXml()),    xmlOf(s.parameterXml()),   xmlOf(s.metadataXml()),  xmlOf(s.argXml())};
  return f.coerce<builtin::XML>(pc::Value::fromWord(tq::describeTypeXML(f.toplevel(), value.word(), flags, templates)));
}

}  // namespace builtin::impl
