// ByteArray's precompiled half: the compression entry points forward to the
// private natives, toString to _toString, and the prototype's toJSON answers
// the class name whatever its receiver.
#include "bodies/ByteArray.bodies.h"
#include "builtin/glint/utils/ByteArray.h"
#include "vm/builtins/bytearray/byte_array_object.h"

namespace builtin::impl {

namespace {
using BA = builtin::glint_utils::ByteArray;

tq::ByteArrayObject* byteArrayNativeOf(NN<BA> self) { return static_cast<tq::ByteArrayObject*>(self.p); }
}  // namespace

void ByteArray_compress(pc::FrameOf<BA>& f, NN<BA> self, String* algorithm) { byteArrayNativeOf(self)->_compress(algorithm); }
void ByteArray_uncompress(pc::FrameOf<BA>& f, NN<BA> self, String* algorithm) {
  byteArrayNativeOf(self)->_uncompress(algorithm);
}
void ByteArray_deflate(pc::FrameOf<BA>& f, NN<BA> self) { byteArrayNativeOf(self)->_compress(f.str("deflate"_s)); }
void ByteArray_inflate(pc::FrameOf<BA>& f, NN<BA> self) { byteArrayNativeOf(self)->_uncompress(f.str("deflate"_s)); }
String* ByteArray_toString(pc::FrameOf<BA>& f, NN<BA> self) { return byteArrayNativeOf(self)->_toString(); }
pc::Value ByteArray_proto_toJSON(pc::Frame& f, pc::Value self, pc::Value k) { return pc::Value::of(f.str("ByteArray"_s)); }

}  // namespace builtin::impl
