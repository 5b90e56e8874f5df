// A growable, owned byte text for GLSL sources: appends and printf-style
// appends, no streams. Capacity doubles (at least 16 bytes, at least what is
// needed); the length is bounded by 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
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

  void append(std::string_view text);
  void append(const char* text) { append(std::string_view(text)); }
  void appendChar(char c) { append(std::string_view(&c, 1)); }
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void clear() { length_ = 0; }

  const char* data() const { return data_ ? data_ : ""; }
  size_t size() const { return length_; }
  std::string_view view() const { return {data(), length_}; }
  // NUL-terminated (the terminator is not counted).
  const char* c_str();

 private:
  void reserve(size_t needed);
  char* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tq::glsl
