#include "platform/crypto/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace tq {

int SecureRandomSource::fill(void* buffer, size_t count) {
  if (!buffer) return kNullBuffer;
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    // Large requests come back in pieces; a signal may interrupt a read.
    const ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kSystemFailure;
    }
    p += n;
    count -= size_t(n);
  }
  return kOk;
}

SecureRandomSource* createSecureRandomSource() {
  return new SecureRandomSource();
}

}  // namespace tq
