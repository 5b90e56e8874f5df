/*
 * Manages the storage behind ShaderText: release, moves, growth and the longer appends. data_
 * points either at the object's own small_ buffer or at a malloc block it owns, and comparing the
 * two decides what to free or copy. Appends reserve one byte beyond the text, which c_str needs
 * for its terminator.
 */
#include "shader3d/glsl/shader_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace tq::glsl {

ShaderText::~ShaderText() {
  if (data_ != small_) std::free(data_);
}

// Overwrites data_ without freeing it, so the caller must have released any heap block first.
void ShaderText::takeFrom(ShaderText& other) {
  if (other.data_ == other.small_) {
    data_ = small_;
    std::memcpy(small_, other.small_, other.length_);
    capacity_ = kInline;
  } else {
    data_ = other.data_;
    capacity_ = other.capacity_;
  }
  length_ = other.length_;
  other.data_ = other.small_;
  other.length_ = 0;
  other.capacity_ = kInline;
}

ShaderText::ShaderText(ShaderText&& other) noexcept { takeFrom(other); }

ShaderText& ShaderText::operator=(ShaderText&& other) noexcept {
  if (this != &other) {
    if (data_ != small_) std::free(data_);
    takeFrom(other);
  }
  return *this;
}

void ShaderText::grow(size_t needed) {
  if (needed <= capacity_) return;
  if (needed > UINT32_MAX - 1) throw std::bad_alloc();
  size_t grown = capacity_ * 2;
  if (grown < needed) grown = needed;
  if (grown > UINT32_MAX - 1) grown = UINT32_MAX - 1;
  char* p = static_cast<char*>(data_ == small_ ? std::malloc(grown) : std::realloc(data_, grown));
  if (!p) throw std::bad_alloc();
  // realloc carries the old bytes over, but a first move off the inline buffer must copy them.
  if (data_ == small_) std::memcpy(p, small_, length_);
  data_ = p;
  capacity_ = grown;
}

void ShaderText::appendLongNumber(int64_t n) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // Negating as unsigned gives even INT64_MIN its magnitude, 9223372036854775808.
  uint64_t v = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
  do {
    *--p = char('0' + v % 10);
    v /= 10;
  } while (v);
  if (n < 0) *--p = '-';
  append(std::string_view(p, size_t(end - p)));
}

void ShaderText::appendf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (size_t(n) < sizeof small) return append(std::string_view(small, size_t(n)));
  grow(length_ + size_t(n) + 1);
  // The first vsnprintf consumed args, so the list is started again.
  va_start(args, format);
  std::vsnprintf(data_ + length_, size_t(n) + 1, format, args);
  va_end(args);
  length_ += size_t(n);
}

}  // namespace tq::glsl
