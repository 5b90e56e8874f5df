// kestrel's type description functions: straight calls into
// vm/builtins/describe.
#include "bodies/Describe.bodies.h"
#include "vm/builtins/describe/describe_type.h"

namespace builtin::impl {

// Forwards type questions from script to the natives in tq, passing the toplevel and the value's
// raw word. The description returns as a raw word and is wrapped again, while names return as
// strings.
pc::Value fn_describeTypeJSON(pc::Frame& f, pc::Value, pc::Value o, uint32_t flags) {
  return pc::Value::fromWord(tq::describeTypeJSON(f.toplevel(), o.word(), flags));
}

String* fn_getQualifiedClassName(pc::Frame& f, pc::Value, pc::Value value) {
  return tq::getQualifiedClassName(f.toplevel(), value.word());
}

String* fn_getQualifiedSuperclassName(pc::Frame& f, pc::Value, pc::Value value) {
  return tq::getQualifiedSuperclassName(f.toplevel(), value.word());
}

}  // namespace builtin::impl
