// The object encoding classes' precompiled half: the streams'
// ByteArray-typed members, which call the natives. (ObjectEncoding's writer
// accessors are natives.)
#include "bodies/Encoding.bodies.h"
#include "builtin/glint/utils/ByteArray.h"
#include "builtin/glint/utils/ObjectInput.h"
#include "builtin/glint/utils/ObjectOutput.h"
#include "vm/builtins/amf/object_streams.h"

namespace builtin::impl {

void ObjectInput_readBytes(pc::FrameOf<builtin::glint_utils::ObjectInput>& f, NN<builtin::glint_utils::ObjectInput> self,
                           builtin::glint_utils::ByteArray bytes, uint32_t offset, uint32_t length) {
  static_cast<tq::ObjectInputObject*>(self.p)->readBytes(pc::Value::ofObject(bytes.p), offset, length);
}
void ObjectOutput_writeBytes(pc::FrameOf<builtin::glint_utils::ObjectOutput>& f, NN<builtin::glint_utils::ObjectOutput> self,
                             builtin::glint_utils::ByteArray bytes, uint32_t offset, uint32_t length) {
  static_cast<tq::ObjectOutputObject*>(self.p)->writeBytes(pc::Value::ofObject(bytes.p), offset, length);
}

}  // namespace builtin::impl
