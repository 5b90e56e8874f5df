/*
 * Keeps text in a heap block it owns: append and appendf make room through reserve before they
 * write, and c_str puts the terminator in only when asked. A move hands the block over and leaves
 * the source empty.
 */
#include "gpu3d/glsl/shader_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tq::glsl {

ShaderText::~ShaderText() { std::free(data_); }

ShaderText::ShaderText(ShaderText&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.length_ = other.capacity_ = 0;
}

ShaderText& ShaderText::operator=(ShaderText&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.length_ = other.capacity_ = 0;
  }
  return *this;
}

// Doubles the capacity, or takes what is needed if that is more: from 16, a need of 20 gives 32
// and a need of 40 gives 40. A failed realloc throws before a member changes, so the old text
// stays.
void ShaderText::reserve(size_t needed) {
  if (needed <= capacity_) return;
  if (needed > UINT32_MAX - 1) throw std::bad_alloc();
  size_t grown = capacity_ * 2;
  if (grown < needed) grown = needed;
  if (grown < 16) grown = 16;
  if (grown > UINT32_MAX - 1) grown = UINT32_MAX - 1;
  char* p = static_cast<char*>(std::realloc(data_, grown));
  if (!p) throw std::bad_alloc();
  data_ = p;
  capacity_ = grown;
}

void ShaderText::append(std::string_view text) {
  if (text.empty()) return;
  reserve(length_ + text.size() + 1);
  std::memcpy(data_ + length_, text.data(), text.size());
  length_ += text.size();
}

void ShaderText::appendf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (size_t(n) < sizeof small) return append(std::string_view(small, size_t(n)));
  reserve(length_ + size_t(n) + 1);
  // The first vsnprintf used up args, so the list is started again for the second pass.
  va_start(args, format);
  std::vsnprintf(data_ + length_, size_t(n) + 1, format, args);
  va_end(args);
  length_ += size_t(n);
}

const char* ShaderText::c_str() {
  reserve(length_ + 1);
  data_[length_] = 0;
  return data_;
}

}  // namespace tq::glsl
