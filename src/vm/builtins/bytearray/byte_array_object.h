// ByteArray's script object and class object (class 57), the natives the
// declared class binds, byte indexing, domain-memory subscribers and the
// transfer record that carries an array to another worker.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/value.h"
#include "vm/exec/workers/channel_item.h"

namespace tq {

class ByteArraySubscribers;

class ByteArrayObject : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 57;

  ByteArrayObject(DispatchTable* table, ScriptObject* delegate);
  ~ByteArrayObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  size_t bytesUsed() const override;

  ByteArray& bytes() { return bytes_; }
  const ByteArray& bytes() const { return bytes_; }
  // The value as a byte array, else null.
  static ByteArrayObject* asByteArray(Atom v);

  // --- byte indexing ---------------------------------------------------------
  Atom getAtomProperty(Atom name) override;
  void setAtomProperty(Atom name, Atom value) override;
  bool hasAtomProperty(Atom name) override;
  Atom getMultinameProperty(const Multiname& m) override;
  void setMultinameProperty(const Multiname& m, Atom value) override;
  bool hasMultinameProperty(const Multiname& m) override;
  Atom getUintProperty(uint32_t index) override;
  void setUintProperty(uint32_t index, Atom value) override;
  bool hasUintProperty(uint32_t index) override { return index < bytes_.length(); }

  // --- copy-on-write owner and domain memory ---------------------------------
  void setOwner(ScriptObject* owner);
  void clearOwner() { setOwner(nullptr); }
  ScriptObject* owner() const { return owner_; }
  bool addSubscriber(DomainEnv* env);
  bool removeSubscriber(DomainEnv* env);
  bool hasSubscribers() const;
  void notifySubscribers(uint8_t* data, uint32_t length);
  // Tells the subscribers of the record's current block and length when
  // another worker changed the shared record since they last heard.
  void refreshFromRecord();

  // --- natives ---------------------------------------------------------------
  uint32_t get_length() { return bytes_.length(); }
  void set_length(uint32_t n) { bytes_.setLength(n); }
  uint32_t get_position() { return bytes_.position(); }
  void set_position(uint32_t p) { bytes_.setPosition(p); }
  uint32_t get_bytesAvailable() { return bytes_.bytesAvailable(); }
  uint32_t get_objectEncoding() { return bytes_.objectEncoding; }
  void set_objectEncoding(uint32_t e);
  String* get_endian();
  void set_endian(String* e);
  bool readBoolean() { return bytes_.readValue<uint8_t>() != 0; }
  int32_t readByte() { return int8_t(bytes_.readValue<uint8_t>()); }
  uint32_t readUnsignedByte() { return bytes_.readValue<uint8_t>(); }
  int32_t readShort() { return int16_t(bytes_.readValue<uint16_t>()); }
  uint32_t readUnsignedShort() { return bytes_.readValue<uint16_t>(); }
  int32_t readInt() { return int32_t(bytes_.readValue<uint32_t>()); }
  uint32_t readUnsignedInt() { return bytes_.readValue<uint32_t>(); }
  double readFloat() { return double(bytes_.readValue<float>()); }
  double readDouble() { return bytes_.readValue<double>(); }
  void writeBoolean(bool v) { bytes_.writeValue<uint8_t>(v ? 1 : 0); }
  void writeByte(int32_t v) { bytes_.writeValue<uint8_t>(uint8_t(v)); }
  void writeShort(int32_t v) { bytes_.writeValue<uint16_t>(uint16_t(v)); }
  void writeInt(int32_t v) { bytes_.writeValue<uint32_t>(uint32_t(v)); }
  void writeUnsignedInt(uint32_t v) { bytes_.writeValue<uint32_t>(v); }
  void writeFloat(double v) { bytes_.writeValue<float>(float(v)); }
  void writeDouble(double v) { bytes_.writeValue<double>(v); }
  void readBytes(pc::Value target, uint32_t offset, uint32_t length);
  void writeBytes(pc::Value source, uint32_t offset, uint32_t length);
  String* readUTF() { return bytes_.readUTFBytesDirect(bytes_.readValue<uint16_t>()); }
  String* readUTFBytes(uint32_t length) { return bytes_.readUTFBytesDirect(length); }
  String* readMultiByte(uint32_t length, String* charSet);
  void writeUTF(String* value);
  void writeUTFBytes(String* value);
  void writeMultiByte(String* value, String* charSet);
  pc::Value readObject();
  void writeObject(pc::Value value);
  void clear();
  bool get_shareable() { return bytes_.shareable(); }
  void set_shareable(bool v) { bytes_.setShareable(v); }
  int32_t atomicCompareAndSwapIntAt(int32_t byteIndex, int32_t expected, int32_t newValue) {
    return bytes_.atomicCompareAndSwapIntAt(byteIndex, expected, newValue);
  }
  int32_t atomicCompareAndSwapLength(int32_t expected, int32_t newLength) {
    return bytes_.atomicCompareAndSwapLength(expected, newLength);
  }
  void writeRandomBytes() { bytes_.writeRandomBytes(); }
  void _compress(String* algorithm);
  void _uncompress(String* algorithm);
  String* _toString();
  String* toBase64();
  String* toHexString();
  uint32_t writeBase64(String* text);
  uint32_t writeHexString(String* text);

  // --- workers ---------------------------------------------------------------
  // A new record for the channel layer (it owns it).
  class ByteArrayTransfer* makeTransfer();

 private:
  ByteArray bytes_;
  GCMemberRC<ScriptObject> owner_;
  GCMember<ByteArraySubscribers> subscribers_;
  uint64_t seenGeneration_ = 0;
};

class ByteArrayClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  ByteArrayClass(DispatchTable* classTable, ScriptObject* delegate);

  // A new empty array as `new ByteArray()` makes it.
  ByteArrayObject* constructNoArgs();

  uint32_t get_defaultObjectEncoding() { return defaultObjectEncoding_; }
  void set_defaultObjectEncoding(uint32_t e) { defaultObjectEncoding_ = e; }
  pc::Value createFromBase64(String* text);
  pc::Value createFromHexString(String* text);

  // The hook a player installs for classes bound to a movie's embedded
  // bytes: it answers the owner and the bytes to view (null: none).
  using EmbeddedDataHook = ScriptObject* (*)(ClassClosure* cls, const uint8_t** data, uint32_t* size);
  static void setEmbeddedDataHook(EmbeddedDataHook hook);
  // The running application's id as the player registered it (null: none);
  // LZMA compression writes the end-of-stream marker for one application.
  using ApplicationIdQuery = const char* (*)(Toplevel* toplevel);
  static void setApplicationIdQuery(ApplicationIdQuery query);
  static bool lzmaEndMarkerWanted(Toplevel* toplevel);

 private:
  static ScriptObject* createInstance(ClassClosure* cls);
  uint32_t defaultObjectEncoding_ = 3;
};

ByteArrayClass* byteArrayClassOf(Toplevel* toplevel);

// An array on its way to another worker: the same record for a shareable
// array, a copy of the bytes otherwise.
class ByteArrayTransfer final : public ChannelItem {
 public:
  ByteArrayTransfer(ByteArrayBuffer* buffer, bool shareable);
  ~ByteArrayTransfer() override;
  Atom materialize(Toplevel* toplevel) override;
  uint64_t id() const { return id_; }
  bool shareable() const { return shareable_; }
  // The next id: 1 up, wrapping back to 1 before 2^52.
  static uint64_t nextId();

 private:
  bool shareable_;
  uint64_t id_;
  ByteArrayBufferRef buffer_;
};

// Installs the global-memory hooks of the domain environments (once per
// process; the builtin library's loading calls it).
void installByteArrayGlobalMemory();

}  // namespace tq
