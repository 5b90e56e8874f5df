// Digest's script half: the written bytes are kept in `_data` through the
// byte array's own writing methods, so endian and object encoding behave as
// a byte array's do; the hashing is native.
#include "bodies/Security.bodies.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::zoa_security::Digest;

namespace {
pc::Value digestData(NN<Digest> self) { return _data(self); }
}  // namespace

void Digest_ctor(pc::FrameOf<Digest>& f, NN<Digest> self, String* algorithm) {
  set__data(self, f.construct(f.getDefinition("glint.utils::ByteArray"_n)));
  f.superConstruct<builtin::Object>(self);
  self.ctor(algorithm);
}

void Digest_writeBytes(pc::FrameOf<Digest>& f, NN<Digest> self, pc::ObjectHandle bytes, uint32_t offset,
                       uint32_t length) {
  f.call(digestData(self), "writeBytes"_n, pc::Value::ofObject(bytes.p), offset, length);
}
void Digest_writeBoolean(pc::FrameOf<Digest>& f, NN<Digest> self, bool value) {
  f.call(digestData(self), "writeBoolean"_n, value);
}
void Digest_writeByte(pc::FrameOf<Digest>& f, NN<Digest> self, int32_t value) {
  f.call(digestData(self), "writeByte"_n, value);
}
void Digest_writeShort(pc::FrameOf<Digest>& f, NN<Digest> self, int32_t value) {
  f.call(digestData(self), "writeShort"_n, value);
}
void Digest_writeInt(pc::FrameOf<Digest>& f, NN<Digest> self, int32_t value) {
  f.call(digestData(self), "writeInt"_n, value);
}
void Digest_writeUnsignedInt(pc::FrameOf<Digest>& f, NN<Digest> self, uint32_t value) {
  f.call(digestData(self), "writeUnsignedInt"_n, value);
}
void Digest_writeFloat(pc::FrameOf<Digest>& f, NN<Digest> self, double value) {
  f.call(digestData(self), "writeFloat"_n, value);
}
void Digest_writeDouble(pc::FrameOf<Digest>& f, NN<Digest> self, double value) {
  f.call(digestData(self), "writeDouble"_n, value);
}
void Digest_writeMultiByte(pc::FrameOf<Digest>& f, NN<Digest> self, String* value, String* charSet) {
  f.call(digestData(self), "writeMultiByte"_n, pc::Value::of(value), pc::Value::of(charSet));
}
void Digest_writeUTF(pc::FrameOf<Digest>& f, NN<Digest> self, String* value) {
  f.call(digestData(self), "writeUTF"_n, pc::Value::of(value));
}
void Digest_writeUTFBytes(pc::FrameOf<Digest>& f, NN<Digest> self, String* value) {
  f.call(digestData(self), "writeUTFBytes"_n, pc::Value::of(value));
}
void Digest_writeObject(pc::FrameOf<Digest>& f, NN<Digest> self, pc::Value object) {
  f.call(digestData(self), "writeObject"_n, object);
}
uint32_t Digest_get_objectEncoding(pc::FrameOf<Digest>& f, NN<Digest> self) {
  return f.toUint32(f.get(digestData(self), "objectEncoding"_n));
}
void Digest_set_objectEncoding(pc::FrameOf<Digest>& f, NN<Digest> self, uint32_t version) {
  f.set(digestData(self), "objectEncoding"_n, version);
}
String* Digest_get_endian(pc::FrameOf<Digest>& f, NN<Digest> self) {
  pc::Value v = f.get(digestData(self), "endian"_n);
  return v.isNullOrUndefined() ? nullptr : f.toString(v);
}
void Digest_set_endian(pc::FrameOf<Digest>& f, NN<Digest> self, String* type) {
  f.set(digestData(self), "endian"_n, pc::Value::of(type));
}
void Digest_reset(pc::FrameOf<Digest>& f, NN<Digest> self) { f.set(digestData(self), "length"_n, uint32_t(0)); }

pc::ObjectHandle Digest_digest(pc::FrameOf<Digest>& f, NN<Digest> self) {
  // `_data` is only ever the constructor's byte array; the native answers
  // null for anything else, null included.
  pc::Value d = digestData(self);
  pc::ObjectHandle bytes;
  if (!d.isNullOrUndefined()) bytes.p = f.derefObject(d);
  return self.digestOf(bytes);
}

pc::ObjectHandle Digest_static_hash(pc::Frame& f, NN<Digest::Class>, String* algorithm, pc::ObjectHandle bytes) {
  NN<Digest> d = f.construct<Digest>(algorithm);
  // The caller's bytes hashed where they lie give what a copy of all of
  // them would, without a second buffer the size of the data (a 64 MB hash
  // spent longer copying than hashing). Null still goes through writeBytes
  // for its error.
  if (bytes.p) return d.digestOf(bytes);
  d.writeBytes(bytes, 0, 0);
  return d.digest();
}

}  // namespace api::impl
