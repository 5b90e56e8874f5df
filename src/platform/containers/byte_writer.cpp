#include "platform/containers/byte_writer.h"

#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq {

ByteWriter::ByteWriter() : data_(nullptr), capacity_(1024), length_(0) {
  data_ = static_cast<uint8_t*>(nativeAlloc(1024));
}

ByteWriter::~ByteWriter() {
  nativeFree(data_);
}

void ByteWriter::ensure(int32_t n) {
  if (n < 0) nativeAbortTooLarge();
  if (int64_t(length_) + n <= capacity_) return;
  int64_t grown = int64_t(length_) * 2 + n + 8192;
  if (grown > INT32_MAX) nativeAbortTooLarge();
  auto* fresh = static_cast<uint8_t*>(nativeAlloc(size_t(grown)));
  std::memcpy(fresh, data_, size_t(length_));
  nativeFree(data_);
  data_ = fresh;
  capacity_ = int32_t(grown);
}

void ByteWriter::writeU8(uint8_t v) {
  ensure(1);
  data_[length_++] = v;
}

void ByteWriter::writeU16(uint16_t v) {
  ensure(2);
  data_[length_++] = uint8_t(v);
  data_[length_++] = uint8_t(v >> 8);
}

void ByteWriter::writeU32(uint32_t v) {
  ensure(4);
  for (int i = 0; i < 4; ++i) data_[length_++] = uint8_t(v >> (8 * i));
}

void ByteWriter::writeU64(uint64_t v) {
  ensure(8);
  for (int i = 0; i < 8; ++i) data_[length_++] = uint8_t(v >> (8 * i));
}

void ByteWriter::writeBytes(const void* data, int32_t n) {
  if (n <= 0) return;
  ensure(n);
  std::memcpy(data_ + length_, data, size_t(n));
  length_ += n;
}

void ByteWriter::writeCString(const char* text) {
  if (!text) {
    writeU8(0);
    return;
  }
  size_t n = std::strlen(text);
  if (n >= size_t(INT32_MAX)) nativeAbortTooLarge();
  writeBytes(text, int32_t(n + 1));
}

void ByteWriter::writeUtf8(const char* text, int32_t n) {
  if (text && n > 0) writeBytes(text, n);
  writeU8(0);
}

void ByteWriter::consumeFront(int32_t n) {
  if (n <= 0) return;
  if (n >= length_) {
    length_ = 0;
    return;
  }
  std::memmove(data_, data_ + n, size_t(length_ - n));
  length_ -= n;
}

void ByteWriter::clear() {
  std::memset(data_, 0, size_t(capacity_));
  length_ = 0;
}

}  // namespace tq
