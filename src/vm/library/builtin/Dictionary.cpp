// Dictionary's script half: the constructor hands the weak flag to the
// instance's table, and the prototype's toJSON answers the class name
// whatever its receiver, so that JSON writes a dictionary as that text.
#include "bodies/Dictionary.bodies.h"
#include "builtin/glint/utils/Dictionary.h"
#include "vm/builtins/dictionary/dictionary.h"

namespace builtin::impl {

void Dictionary_ctor(pc::FrameOf<builtin::glint_utils::Dictionary>& f, NN<builtin::glint_utils::Dictionary> self,
                     bool weak) {
  f.superConstruct<builtin::Object>(self);
  static_cast<tq::DictionaryObject*>(self.p)->init(weak);
}

pc::Value Dictionary_proto_toJSON(pc::Frame& f, pc::Value, pc::Value) { return pc::Value::of(f.str("Dictionary"_s)); }

}  // namespace builtin::impl
