// kestrel.describeType: the description tree of describeTypeJSON as XML
// (vm/builtins/xml builds the elements).
#include "bodies/XmlDescribe.bodies.h"
#include "builtin/XML.h"
#include "vm/builtins/xml/xml_describe.h"

namespace builtin::impl {

builtin::XML fn_describeType(pc::Frame& f, pc::Value, pc::Value value, uint32_t flags) {
  return f.coerce<builtin::XML>(pc::Value::fromWord(tq::describeTypeXML(f.toplevel(), value.word(), flags)));
}

}  // namespace builtin::impl
