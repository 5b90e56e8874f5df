// Little-endian byte writer that builds binary messages.
#pragma once

#include <cstdint>

namespace tq {

class ByteWriter {
 public:
  ByteWriter();
  virtual ~ByteWriter();
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  // Makes room for n more bytes: the buffer grows to length * 2 + n + 8192.
  void ensure(int32_t n);

  void writeU8(uint8_t v);
  void writeU16(uint16_t v);
  void writeU32(uint32_t v);
  void writeU64(uint64_t v);
  void writeBytes(const void* data, int32_t n);
  // The text and its NUL; a null text writes a single NUL.
  void writeCString(const char* text);
  // A UTF-8 text of n bytes and a NUL (n = 0 writes a single NUL). The VM
  // string overload (and the script-2 value overload) are added by the layers
  // that own those types: they convert to UTF-8 and call this.
  void writeUtf8(const char* text, int32_t n);

  // Drops the first n bytes and moves the rest to the front.
  void consumeFront(int32_t n);
  // Zero-fills the whole capacity and sets the length to 0.
  void clear();

  const uint8_t* data() const { return data_; }
  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }

 private:
  uint8_t* data_;
  int32_t capacity_;
  int32_t length_;
};

}  // namespace tq
