// The typed stream primitives every readable or writable native stream
// shares (byte arrays, sockets, file and URL streams, object streams):
// `DataInput` (available, read) and `DataOutput` (write) over the virtual
// base `DataIOBase`, which holds the byte order and the object encoding.
// The readers and writers here carry the encoding rules, length limits and
// error numbers of the script interfaces IDataInput and IDataOutput.
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class ByteArray;
class ScriptObject;
class String;
class Toplevel;

class DataIOBase {
 public:
  static constexpr uint32_t kLittleEndian = 1;
  static constexpr uint32_t kBigEndian = 0;

  virtual ~DataIOBase() = default;
  // Errors are raised, objects and strings made, through this toplevel.
  virtual Toplevel* toplevel() const = 0;
  // The script object of the stream (readObject and writeObject hand it to
  // the object codec); null for a stream without one.
  virtual ScriptObject* streamObject() const { return nullptr; }

  [[noreturn]] void throwEOFError() const;
  [[noreturn]] void throwMemoryError() const;
  [[noreturn]] void throwRangeError() const;

  bool littleEndian() const { return endian == kLittleEndian; }

  uint32_t objectEncoding = 3;
  uint32_t endian = kBigEndian;
};

class DataInput : public virtual DataIOBase {
 public:
  // Bytes that can be read now without waiting.
  virtual uint32_t available() = 0;
  // Copies exactly count bytes and advances, or raises.
  virtual void read(void* buffer, uint32_t count) = 0;

  void checkAvailable(uint32_t count) {
    if (available() < count) throwEOFError();
  }
  bool readBoolean();
  uint32_t readUnsignedByte();
  uint32_t readUnsignedShort();
  uint32_t readUnsignedInt();
  float readFloat();
  double readDouble();
  String* readUTFBytes(uint32_t count);
  String* readUTF();
  // Without the player's code pages: nothing is read, the empty string.
  String* readMultiByte(uint32_t count, String* charSet);
  void readBytes(ByteArray& target, uint32_t offset, uint32_t count);
  Atom readObject();
};

class DataOutput : public virtual DataIOBase {
 public:
  // Writes exactly count bytes at the stream's place and advances, or raises.
  virtual void write(const void* buffer, uint32_t count) = 0;

  void writeBoolean(bool v);
  void writeByte(int32_t v);
  void writeShort(int32_t v);
  void writeInt(uint32_t v);
  void writeFloat(float v);
  void writeDouble(double v);
  // RangeError 2006, nothing written, for a UTF-8 form above 65535 bytes.
  void writeUTF(String* s);
  void writeUTFBytes(String* s);
  // Without the player's code pages: nothing is written.
  void writeMultiByte(String* s, String* charSet);
  void writeBytes(ByteArray& source, uint32_t offset, uint32_t count);
  void writeObject(Atom value);
};

// The decoding of a readUTFBytes block: a leading byte-order mark skipped,
// the text ending at the first zero byte.
String* utf8BlockToString(Toplevel* toplevel, const uint8_t* bytes, uint32_t count);

}  // namespace tq
