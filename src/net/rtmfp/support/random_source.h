#pragma once
// Random sources of the library.
//
// Secrets (private keys, nonces, cookie secrets) come only from SecureRandom,
// whose source is the platform's kernel source (short reads retried). When
// that source fails, `fill` answers false and keying fails: there is no quiet
// fall back to a predictable generator. ParkMillerRandom is the small
// deterministic generator of the ordered sets' skip-list levels;
// FallbackRandom wraps it as a source for tests and non-secret uses and is
// never chosen for secrets.

#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/ref_object.h"

namespace tq {
class SecureRandomSource;
}

namespace tq::rtmfp {

class RandomSource : public RefObject {
 public:
  virtual bool fill(void* bytes, size_t n) = 0;
  virtual bool isOpen() const = 0;
};

// The platform's secure source; owns it. Not open (every fill false, nothing
// read) when created over null.
class DeviceRandom : public RandomSource {
 public:
  DeviceRandom();
  // Takes ownership of `source` (tests inject failing ones); null: not open.
  explicit DeviceRandom(SecureRandomSource* source);
  ~DeviceRandom() override;
  bool fill(void* bytes, size_t n) override;
  bool isOpen() const override { return source_ != nullptr; }

 private:
  SecureRandomSource* source_;
};

class ParkMillerRandom : public RefObject {
 public:
  static constexpr uint32_t kMaximum = 2147483647u;
  // Seeded from the object's own address (differs per object).
  ParkMillerRandom();
  explicit ParkMillerRandom(uint64_t state) : state_(state) {}
  // x' = 16807 x mod (2^31 - 1), division-free.
  uint32_t next();
  uint64_t state() const { return state_; }

 private:
  uint64_t state_;
};

class FallbackRandom : public RandomSource {
 public:
  FallbackRandom() = default;
  explicit FallbackRandom(uint64_t state) : generator_(state) {}
  bool fill(void* bytes, size_t n) override;
  bool isOpen() const override { return true; }

 private:
  ParkMillerRandom generator_;
};

class SecureRandom : public RefObject {
 public:
  // Over a DeviceRandom of the platform's source.
  SecureRandom();
  // Takes one reference of `source` (a null source fills nothing).
  explicit SecureRandom(RandomSource* source) : source_(source) {}
  ~SecureRandom() override;
  virtual bool fill(void* bytes, size_t n);

 private:
  RandomSource* source_;
};

}  // namespace tq::rtmfp
