// The typed stream primitives every readable or writable native stream
// shares (byte arrays, sockets, file and URL streams, object streams):
// `DataInput` (available, read) and `DataOutput` (write) over the virtual
// base `DataIOBase`, which holds the byte order and the object encoding.
// The readers and writers here carry the encoding rules, length limits and
// error numbers of the script interfaces IDataInput and IDataOutput.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "vm/core/values/atom.h"

namespace tq {

class ByteArray;
class ScriptObject;
class String;
class Toplevel;

// The code pages of multi-byte text belong to the player's toplevel (its
// charset table and converters over the platform's code-page services),
// installed once per process. Each call names the toplevel: a code page
// below 0 from `codePageForName` means that toplevel has none (the virtual
// machine's own), which reads nothing, gives the empty string and writes
// nothing; so does a process with no hooks.
struct CodePageHooks {
  // The code page of a charset name (0 for an unknown name).
  std::atomic<int32_t (*)(Toplevel* toplevel, String* charSet)> codePageForName{nullptr};
  // count bytes of text in the code page.
  std::atomic<String* (*)(Toplevel* toplevel, int32_t codePage, const uint8_t* bytes, uint32_t count)>
      decode{nullptr};
  // The text as bytes of the code page; false when the conversion fails.
  std::atomic<bool (*)(Toplevel* toplevel, int32_t codePage, String* text, std::string* out)> encode{
      nullptr};
};
CodePageHooks& codePageHooks();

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
  // count bytes (an even number of them in the UTF-16 code pages 1200 and
  // 1201) decoded in the charset's code page, the text ending at its first
  // zero character. Without the player's code pages: nothing is read, the
  // empty string.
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
  // The text in the charset's code page; when the conversion fails, the
  // text's UTF-16 code units. Without the player's code pages: nothing is
  // written.
  void writeMultiByte(String* s, String* charSet);
  void writeBytes(ByteArray& source, uint32_t offset, uint32_t count);
  void writeObject(Atom value);
};

// The decoding of a readUTFBytes block: a leading byte-order mark skipped,
// the text ending at the first zero byte.
String* utf8BlockToString(Toplevel* toplevel, const uint8_t* bytes, uint32_t count);

}  // namespace tq
