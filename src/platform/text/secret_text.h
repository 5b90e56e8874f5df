// SecretText: owned secret bytes (a user name or password of a login).
//
// The memory is wiped before it is freed or replaced, so a secret does not
// linger in freed heap blocks, and there is no printing or hashing support:
// a secret reaches only the code that hands it to the transport, through
// `view`. Copies are owned and wiped the same way.
#pragma once

#include <string.h>

#include <cstddef>
#include <string_view>

#include "platform/containers/native_memory.h"

namespace tq {

// Clears `n` bytes in a way the compiler may not drop as a dead store.
inline void wipeMemory(void* p, size_t n) {
  if (p && n) ::explicit_bzero(p, n);
}

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { assign(text); }
  SecretText(const SecretText& other) { assign(other.view()); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  SecretText(SecretText&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      clear();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  ~SecretText() { clear(); }

  void assign(std::string_view text) {
    clear();
    if (text.empty()) return;
    data_ = static_cast<char*>(nativeAlloc(text.size() + 1));
    memcpy(data_, text.data(), text.size());
    data_[text.size()] = 0;
    size_ = text.size();
  }
  // Wipes, then frees.
  void clear() {
    if (!data_) return;
    wipeMemory(data_, size_ + 1);
    nativeFree(data_);
    data_ = nullptr;
    size_ = 0;
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  std::string_view view() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }
  // NUL-terminated; "" when empty.
  const char* c_str() const { return data_ ? data_ : ""; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tq
