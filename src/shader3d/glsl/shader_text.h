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
    const size_t n = text.size();
    if (n == 0) return;
    if (length_ + n + 1 > capacity_) grow(length_ + n + 1);
    copyShort(data_ + length_, text.data(), n);
    length_ += n;
  }
  void append(const char* text) { append(std::string_view(text)); }
  void appendChar(char c) {
    if (length_ + 2 > capacity_) grow(length_ + 2);
    data_[length_++] = c;
  }
  // The decimal digits of n, as "%u" / "%d" print them.
  void appendNumber(int64_t n) {
    if (n >= 0 && n < 10) return appendChar(char('0' + n));
    appendLongNumber(n);
  }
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
  // Most pieces are a few bytes: two overlapping word copies rather than a
  // library call (every byte read lies inside the source).
  static void copyShort(char* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
      uint64_t a, b;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(to, &a, 4);
      std::memcpy(to + n - 4, &b, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
  }
  void appendLongNumber(int64_t n);
  void grow(size_t needed);
  void takeFrom(ShaderText& other);
  char* data_ = small_;
  size_t length_ = 0;
  size_t capacity_ = kInline;
  char small_[kInline];
};

}  // namespace tq::glsl
