// A growable, owned byte text for GLSL sources: appends, decimal numbers and
// printf-style appends, no streams. Short texts (an operand, a swizzle) live
// in a small buffer inside the object; longer ones on the heap, the capacity
// doubling (at least what is needed). The length is bounded by 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tq::glsl {

class ShaderText {
 public:
  ShaderText() = default;
  ~ShaderText();
  ShaderText(const ShaderText&) = delete;
  ShaderText& operator=(const ShaderText&) = delete;
  ShaderText(ShaderText&& other) noexcept;
  ShaderText& operator=(ShaderText&& other) noexcept;

  void append(std::string_view text) {
    if (text.empty()) return;
    if (length_ + text.size() + 1 > capacity_) grow(length_ + text.size() + 1);
    std::memcpy(data_ + length_, text.data(), text.size());
    length_ += text.size();
  }
  void append(const char* text) { append(std::string_view(text)); }
  void appendChar(char c) {
    if (length_ + 2 > capacity_) grow(length_ + 2);
    data_[length_++] = c;
  }
  // The decimal digits of n, as "%u" / "%d" print them.
  void appendNumber(int64_t n);
  // prefix then n: register names ("t3", "vc12").
  void appendName(std::string_view prefix, int64_t n) {
    append(prefix);
    appendNumber(n);
  }
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void clear() { length_ = 0; }

  const char* data() const { return data_; }
  size_t size() const { return length_; }
  std::string_view view() const { return {data_, length_}; }
  // NUL-terminated (the terminator is not counted).
  const char* c_str() {
    data_[length_] = 0;  // capacity always exceeds the length
    return data_;
  }

 private:
  static constexpr size_t kInline = 48;
  void grow(size_t needed);
  void takeFrom(ShaderText& other);
  char* data_ = small_;
  size_t length_ = 0;
  size_t capacity_ = kInline;
  char small_[kInline];
};

}  // namespace tq::glsl
