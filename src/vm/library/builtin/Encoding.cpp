// The object encoding classes' precompiled half: ObjectEncoding's writer
// accessors and the ByteArray-typed stream members, which call the natives.
#include "bodies/Encoding.bodies.h"
#include "builtin/glint/net/IDynamicPropertyWriter.h"
#include "builtin/glint/net/ObjectEncoding.h"
#include "builtin/glint/utils/ByteArray.h"
#include "builtin/glint/utils/ObjectInput.h"
#include "builtin/glint/utils/ObjectOutput.h"
#include "vm/builtins/amf/object_streams.h"

namespace builtin::impl {

using Writer = builtin::glint_net::IDynamicPropertyWriter;

Writer ObjectEncoding_static_get_dynamicPropertyWriter(pc::Frame& f, NN<builtin::glint_net::ObjectEncoding::Class> self) {
  return f.coerce<Writer>(static_cast<tq::ObjectEncodingClass*>(self.p)->get_dynamicPropertyWriter());
}
void ObjectEncoding_static_set_dynamicPropertyWriter(pc::Frame& f, NN<builtin::glint_net::ObjectEncoding::Class> self,
                                                     Writer value) {
  static_cast<tq::ObjectEncodingClass*>(self.p)->set_dynamicPropertyWriter(pc::Value::ofObject(value.p));
}
void ObjectInput_readBytes(pc::FrameOf<builtin::glint_utils::ObjectInput>& f, NN<builtin::glint_utils::ObjectInput> self,
                           builtin::glint_utils::ByteArray bytes, uint32_t offset, uint32_t length) {
  static_cast<tq::ObjectInputObject*>(self.p)->readBytes(pc::Value::ofObject(bytes.p), offset, length);
}
void ObjectOutput_writeBytes(pc::FrameOf<builtin::glint_utils::ObjectOutput>& f, NN<builtin::glint_utils::ObjectOutput> self,
                             builtin::glint_utils::ByteArray bytes, uint32_t offset, uint32_t length) {
  static_cast<tq::ObjectOutputObject*>(self.p)->writeBytes(pc::Value::ofObject(bytes.p), offset, length);
}

}  // namespace builtin::impl
