// The dual-mode serializers: script-2 values (AmfSerializer) in which
// script-3 values are embedded as wrappers (kind 39). A wrapped value is
// written in AMF0 (Amf0ValueWriter) when its owner's object encoding is
// below 3, else after the marker 0x11 in AMF3; reading, 0x11 is one AMF3
// value, given back as a new wrapper. The three parts keep separate
// reference tables; resetReferences clears only the script-2 one, so the
// AMF3 and script-3 AMF0 tables last for the whole message.
//
// A script error while a wrapped value is encoded (a throwing getter, a
// name of 65,536 bytes or more, nesting too deep) sets the stream's error:
// the caller drops the whole message (a flush writes nothing and fails),
// so no value is ever stored or sent cut short or as a silent undefined.
// While reading, a script error (EOFError, RangeError, a constructor's
// error) also sets the error; the value concerned is undefined.
//
// A serializer and its handle hold collected pointers (the owner, the
// encoders' tables): they live on the machine stack, for one message.
#pragma once

#include <cstdint>
#include <optional>

#include "net/amf/amf0_values.h"
#include "net/amf/amf_serializer.h"
#include "vm/builtins/amf/amf3.h"

namespace tq {
class ScriptObject;
class Toplevel;
}  // namespace tq

namespace tq::amf {

// The AMF3 encoder of a dual writer: clips are undefined (they cannot
// travel), and while the root movie is of version 9 or older (which knew
// no dictionary marker) a Dictionary goes as an object; everything else is
// the encoder's own.
class AmfDualAmf3Output final : public Amf3ObjectOutput {
 public:
  AmfDualAmf3Output(Toplevel* toplevel, DataOutput& out) : Amf3ObjectOutput(toplevel, out), top_(toplevel) {}

 protected:
  bool writeSpecial(Atom value) override;

 private:
  Toplevel* top_;
};

// The AMF3 decoder of a dual reader: while the root movie is of version 9
// or older the vector and dictionary markers are RangeError 2006, as that
// content's readers had them.
class AmfDualAmf3Input final : public Amf3ObjectInput {
 public:
  AmfDualAmf3Input(Toplevel* toplevel, DataInput& in) : Amf3ObjectInput(toplevel, in), top_(toplevel) {}

 protected:
  bool readSpecial(uint32_t marker, Atom* value) override;

 private:
  Toplevel* top_;
};

class AmfDualWriter final : public AmfSerializer {
 public:
  AmfDualWriter(script2::Script2Runtime& rt, AmfHost& host, Toplevel* toplevel, ScriptObject* owner,
                int32_t objectEncoding, bool allowStrictArrays);
  ~AmfDualWriter() override;

  int32_t objectEncoding() const { return encoding_; }
  Amf0ValueWriter& amf0() { return amf0_; }
  // Writes a script-3 value as this owner's encoding writes it (0x11 and
  // AMF3, or AMF0); script errors set the stream's error.
  void writeScript3Value(Atom value);
  // The name as AMF0 member names go (u16 UTF-8 length); the error is set
  // from 65,536 bytes.
  void writeScript3Name(String* name);

 protected:
  void transferWrappedValue(script2::Script2Value& value) override;

 private:
  Toplevel* top_;
  ScriptObject* owner_;
  int32_t encoding_;
  AmfStreamOutput sink_;
  Amf0ValueWriter amf0_;
  std::optional<AmfDualAmf3Output> amf3_;
};

class AmfDualReader final : public AmfSerializer {
 public:
  AmfDualReader(const uint8_t* bytes, uint32_t length, script2::Script2Runtime& rt, AmfHost& host,
                Toplevel* toplevel, ScriptObject* owner, bool allowStrictArrays);
  ~AmfDualReader() override;

  // One script-3 value: 0x11 and AMF3, or an AMF0 value. Script errors set
  // the stream's error and give undefined.
  Atom readScript3Value();

 protected:
  void transferWrappedValue(script2::Script2Value& value) override;
  // Typed objects (0x10) and XML documents (0x0F) are read as script-3
  // values (the class registered under the alias) and given back wrapped.
  void readTypedObject(script2::Script2Value& value) override;
  void transferXml(script2::Script2Value& value) override;

 private:
  Toplevel* top_;
  ScriptObject* owner_;
  AmfStreamInput source_;
  AmfDualAmf3Input amf3_;
  Amf0ValueReader amf0_;
};

// 0 or 3: the object encoding of a NetConnection, NetStream or
// SharedObject owner (its public "objectEncoding"), else 3.
int32_t ownerObjectEncoding(Toplevel* toplevel, ScriptObject* owner);

// The serializer a caller wants: a dual one with an owner, a plain script-2
// one without. Holds it in place (no allocation); lives on the stack.
class AmfSerializerHandle {
 public:
  // Writing.
  AmfSerializerHandle(script2::Script2Runtime& rt, AmfHost& host, Toplevel* toplevel, ScriptObject* owner,
                      bool allowStrictArrays);
  // Reading the caller's bytes.
  AmfSerializerHandle(const uint8_t* bytes, uint32_t length, script2::Script2Runtime& rt, AmfHost& host,
                      Toplevel* toplevel, ScriptObject* owner, bool allowStrictArrays);
  AmfSerializerHandle(const AmfSerializerHandle&) = delete;
  AmfSerializerHandle& operator=(const AmfSerializerHandle&) = delete;

  AmfSerializer* serializer();
  AmfDualWriter* dualWriter() { return writer_ ? &*writer_ : nullptr; }
  AmfDualReader* dualReader() { return reader_ ? &*reader_ : nullptr; }

 private:
  std::optional<AmfSerializer> plain_;
  std::optional<AmfDualWriter> writer_;
  std::optional<AmfDualReader> reader_;
};

}  // namespace tq::amf
