// The script faces of the AMF3 codec while it calls back into script:
// ObjectOutput (class 58) handed to writeExternal, ObjectInput (53) to
// readExternal, DynamicPropertyOutput (59) to the dynamic property writer,
// and ObjectEncoding's class object (50), which keeps that writer.
//
// An object is attached to the running encoder or decoder only while the
// callback runs (a plain pointer: the codec lives on the machine stack for
// the call); outside it every member of ObjectInput and ObjectOutput raises
// TypeError 2007 naming the missing stream, and DynamicPropertyOutput's one
// member does nothing.
#pragma once

#include <cstdint>

#include "vm/builtins/amf/amf3.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/value.h"

namespace tq {

class ByteArrayObject;

class ObjectOutputObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 58;
  static ScriptObject* createInstance(ClassClosure* cls);
  ObjectOutputObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}

  void attach(Amf3ObjectOutput* out) { out_ = out; }

  // --- natives ---------------------------------------------------------------
  // ByteArray-typed: the library's bodies pass the array as a value.
  void writeBytes(pc::Value bytes, uint32_t offset, uint32_t length);
  void writeBoolean(bool v) { out().writeBoolean(v); }
  void writeByte(int32_t v) { out().writeByte(v); }
  void writeShort(int32_t v) { out().writeShort(v); }
  void writeInt(int32_t v) { out().writeInt(uint32_t(v)); }
  void writeUnsignedInt(uint32_t v) { out().writeInt(v); }
  void writeFloat(double v) { out().writeFloat(float(v)); }
  void writeDouble(double v) { out().writeDouble(v); }
  void writeMultiByte(String* value, String* charSet);
  void writeUTF(String* value);
  void writeUTFBytes(String* value);
  void writeObject(pc::Value value) { out().amfWriteValue(Atom(value.word())); }
  uint32_t get_objectEncoding() { return out().objectEncoding; }
  void set_objectEncoding(uint32_t e);
  String* get_endian();
  void set_endian(String* e);

 private:
  // The attached encoder; TypeError 2007 "[INTERNAL ERROR m_out]" when none.
  Amf3ObjectOutput& out();
  Amf3ObjectOutput* out_ = nullptr;
};

class ObjectInputObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 53;
  static ScriptObject* createInstance(ClassClosure* cls);
  ObjectInputObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}

  void attach(Amf3ObjectInput* in) { in_ = in; }

  // --- natives ---------------------------------------------------------------
  void readBytes(pc::Value bytes, uint32_t offset, uint32_t length);
  bool readBoolean() { return in().readBoolean(); }
  int32_t readByte() { return int8_t(in().readUnsignedByte()); }
  uint32_t readUnsignedByte() { return in().readUnsignedByte(); }
  int32_t readShort() { return int16_t(in().readUnsignedShort()); }
  uint32_t readUnsignedShort() { return in().readUnsignedShort(); }
  int32_t readInt() { return int32_t(in().readUnsignedInt()); }
  uint32_t readUnsignedInt() { return in().readUnsignedInt(); }
  double readFloat() { return double(in().readFloat()); }
  double readDouble() { return in().readDouble(); }
  String* readMultiByte(uint32_t length, String* charSet);
  String* readUTF() { return in().readUTF(); }
  String* readUTFBytes(uint32_t length) { return in().readUTFBytes(length); }
  uint32_t get_bytesAvailable() { return in().available(); }
  pc::Value readObject() { return pc::Value::fromWord(in().amfReadValue()); }
  uint32_t get_objectEncoding() { return in().objectEncoding; }
  void set_objectEncoding(uint32_t e);
  String* get_endian();
  void set_endian(String* e);

 private:
  Amf3ObjectInput& in();
  Amf3ObjectInput* in_ = nullptr;
};

class DynamicPropertyOutputObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 59;
  static ScriptObject* createInstance(ClassClosure* cls);
  DynamicPropertyOutputObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}

  void attach(DynamicPropertySink* out) { out_ = out; }
  void writeDynamicProperty(String* name, pc::Value value);

 private:
  DynamicPropertySink* out_ = nullptr;
};

class ObjectOutputClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  using ClassClosure::ClassClosure;
};

class ObjectInputClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  using ClassClosure::ClassClosure;
};

class DynamicPropertyOutputClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  using ClassClosure::ClassClosure;
};

// ObjectEncoding's class object: the dynamic property writer the encoder
// asks for dynamic members. Not constructible (2012).
class ObjectEncodingClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 50;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  ObjectEncodingClass(DispatchTable* classTable, ScriptObject* delegate);
  ~ObjectEncodingClass() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  pc::Value get_dynamicPropertyWriter();
  void set_dynamicPropertyWriter(pc::Value writer);
  ScriptObject* dynamicPropertyWriter() const { return writer_; }

 private:
  GCMemberRC<ScriptObject> writer_;
};

// The dynamic property writer set on the toplevel's ObjectEncoding, or null.
ScriptObject* dynamicPropertyWriterOf(Toplevel* toplevel);

// Asks `writer` (as dynamicPropertyWriterOf gave it) for o's dynamic
// members: its "writeDynamicProperties", when that is an object, is called
// with o and a DynamicPropertyOutput attached to `sink` for the call only
// (also when it throws; what it throws goes on). A property that is no
// object writes nothing.
void callDynamicPropertyWriter(Toplevel* toplevel, ScriptObject* writer, ScriptObject* o, DynamicPropertySink* sink);

// ByteArray's class object with the object codec installed: the library
// binds ByteArray through this creator, so every toplevel whose byte arrays
// can read and write objects has the codec.
ClassClosure* createByteArrayClassWithObjectCodec(DispatchTable* classTable, ScriptObject* delegate);

}  // namespace tq
