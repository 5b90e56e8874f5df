// kestrel.describeType: the description tree of describeTypeJSON as XML,
// and the package-internal helpers it is made of (vm/builtins/xml builds
// the elements). describeType describes each side's traits through
// describeTraits; the element walks inside a traits object are the same
// code the describeParams, describeMetadata and finish bodies run.
#include "bodies/XmlDescribe.bodies.h"
#include "builtin/Array.h"
#include "builtin/XML.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_describe.h"
#include "vm/core/model/toplevel.h"

namespace builtin::impl {

namespace {

tq::XMLObject* xmlOf(builtin::XML x) { return static_cast<tq::XMLObject*>(static_cast<tq::ScriptObject*>(x.p)); }

// The templates are script S22's constants, on the builtin global.
struct Templates {
  explicit Templates(pc::Frame& f) {
    NN<builtin::Script_S22> s(f.toplevel()->builtinGlobal());
    tq::XMLObject* const all[tq::kDescribeTemplateCount] = {
        xmlOf(s.typeXml()),        xmlOf(s.factoryXml()),  xmlOf(s.extendsXml()),  xmlOf(s.implementsXml()),
        xmlOf(s.constructorXml()), xmlOf(s.constantXml()), xmlOf(s.variableXml()), xmlOf(s.accessorXml()),
        xmlOf(s.methodXml()),      xmlOf(s.parameterXml()), xmlOf(s.metadataXml()), xmlOf(s.argXml())};
    for (uint32_t i = 0; i < tq::kDescribeTemplateCount; ++i) t[i] = all[i];
  }
  tq::XMLObject* t[tq::kDescribeTemplateCount];
};

}  // namespace

builtin::XML fn_describeType(pc::Frame& f, pc::Value self, pc::Value value, uint32_t flags) {
  Templates templates(f);
  tq::Atom traits = tq::kNullObjectAtom;
  tq::XMLObject* x = tq::describeTypeHeadXML(f.toplevel(), value.word(), flags, templates.t, &traits);
  builtin::XML type = f.coerce<builtin::XML>(pc::Value::ofObject(x));
  fn_describeTraits(f, self, type, pc::Value::fromWord(traits));
  if (tq::XMLObject* factory = tq::describeFactoryXML(f.toplevel(), value.word(), flags, templates.t, &traits)) {
    fn_describeTraits(f, self, f.coerce<builtin::XML>(pc::Value::ofObject(factory)), pc::Value::fromWord(traits));
    tq::describeAppendXML(f.toplevel(), x, factory);
  }
  return type;
}

void fn_describeTraits(pc::Frame& f, pc::Value, builtin::XML x, pc::Value traits) {
  tq::describeTraitsXML(f.toplevel(), xmlOf(x), traits.word(), Templates(f).t);
}

void fn_describeParams(pc::Frame& f, pc::Value, builtin::XML x, pc::Value parameters) {
  tq::describeParamsXML(f.toplevel(), xmlOf(x), parameters.word(), Templates(f).t);
}

void fn_describeMetadata(pc::Frame& f, pc::Value, builtin::XML x, builtin::Array metadata) {
  tq::describeMetadataXML(f.toplevel(), xmlOf(x), pc::Value::ofObject(static_cast<tq::ScriptObject*>(metadata.p)).word(), Templates(f).t);
}

void fn_finish(pc::Frame& f, pc::Value, builtin::XML e, pc::Value member) {
  tq::describeFinishXML(f.toplevel(), xmlOf(e), member.word(), Templates(f).t);
}

}  // namespace builtin::impl
