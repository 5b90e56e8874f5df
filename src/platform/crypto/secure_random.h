#pragma once
// Cryptographically strong random bytes from the kernel (getrandom).

#include <cstddef>

namespace tq {

class SecureRandomSource {
 public:
  enum Result { kOk = 0, kNullBuffer = 1, kSystemFailure = 2 };

  virtual ~SecureRandomSource() = default;
  // Deletes the source (null-safe through the free function below).
  void release() { delete this; }
  // Fills `count` bytes; nothing is drawn for a null buffer.
  virtual int fill(void* buffer, size_t count);
};

SecureRandomSource* createSecureRandomSource();

}  // namespace tq
