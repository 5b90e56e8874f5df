#include "net/rtmfp/support/random_source.h"

#include "platform/crypto/secure_random.h"

namespace tq::rtmfp {

DeviceRandom::DeviceRandom() : source_(createSecureRandomSource()) {}

DeviceRandom::DeviceRandom(SecureRandomSource* source) : source_(source) {}

DeviceRandom::~DeviceRandom() {
  if (source_) source_->release();
}

bool DeviceRandom::fill(void* bytes, size_t n) {
  if (!source_ || (!bytes && n > 0)) return false;
  if (n == 0) return true;
  return source_->fill(bytes, n) == SecureRandomSource::kOk;
}

ParkMillerRandom::ParkMillerRandom() : state_(reinterpret_cast<uintptr_t>(this)) {}

uint32_t ParkMillerRandom::next() {
  const uint64_t lo = state_ & 0xffff;
  const uint64_t hi = state_ >> 16;
  const uint64_t hiProduct = hi * 16807u;
  uint64_t r = lo * 16807u + ((hiProduct & 0x7fff) << 16) + (hiProduct >> 15);
  if (r >> 31) r -= 2147483647u;
  state_ = r;
  return uint32_t(r);
}

bool FallbackRandom::fill(void* bytes, size_t n) {
  if (!bytes && n > 0) return false;
  auto* out = static_cast<uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(generator_.next());
  return true;
}

SecureRandom::SecureRandom() : source_(new DeviceRandom()) {}

SecureRandom::~SecureRandom() { releaseIfAny(source_); }

bool SecureRandom::fill(void* bytes, size_t n) { return source_ && source_->fill(bytes, n); }

}  // namespace tq::rtmfp
