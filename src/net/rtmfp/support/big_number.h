#pragma once
// Multi-precision numbers for Diffie-Hellman, and the key agreement object.
//
// BigNumber keeps the library's operations and result codes over libcrypto's
// BIGNUM (no caller sees limbs). Numbers are wiped when given back
// (BN_clear_free), temporaries come from a secure BN_CTX, and modular
// exponentiation is the constant-time Montgomery ladder of libcrypto with the
// exponent flagged constant-time: its run time does not follow the secret
// exponent's bits (the whole stored limbs are processed, leading zero bits
// included). The Montgomery form of the well-known group primes is made once
// per process and shared (read-only) by every key agreement over them.
//
// DhKeyAgreement refuses a peer key outside [2, p - 2] or with fewer than 16
// one bits or 16 zero bits before doing any arithmetic.

#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/ref_object.h"

struct bignum_st;
struct bn_mont_ctx_st;

namespace tq::rtmfp {

class SecureRandom;

class BigNumber {
 public:
  enum Result {
    kOk = 0,
    kNoMemory = 1,
    kBadModulus = 4,
    kTooSmall = 6,
    kNegativeResult = 8,
    kDivisionByZero = 10,
  };

  BigNumber();
  ~BigNumber();
  BigNumber(const BigNumber&) = delete;
  BigNumber& operator=(const BigNumber&) = delete;

  int setInt(int64_t v);
  int fromBytes(const void* bytes, size_t n);
  // Right-aligned big-endian into `size` bytes; code 6 and the size needed
  // when *size is too small. Zero needs 0 bytes.
  int toBytes(void* bytes, size_t* size) const;
  int bitLength() const;
  bool isNegative() const;
  // Wipes the value (the storage is kept wiped until freed).
  void clear();

  static int compareMagnitude(const BigNumber& a, const BigNumber& b);
  static int compareSigned(const BigNumber& a, const BigNumber& b);
  static int copy(BigNumber& result, const BigNumber& a);
  static int addMagnitudes(BigNumber& result, const BigNumber& a, const BigNumber& b);
  // Code 8 when |a| < |b|.
  static int subtractMagnitudes(BigNumber& result, const BigNumber& a, const BigNumber& b);
  static int add(BigNumber& result, const BigNumber& a, const BigNumber& b);
  static int subtract(BigNumber& result, const BigNumber& a, const BigNumber& b);
  int shiftLeft(int bits);
  int shiftRight(int bits);
  static int multiplyByWord(BigNumber& result, const BigNumber& a, uint64_t w);
  // a mod m in [0, m); code 10 for m = 0.
  static int remainder(BigNumber& result, const BigNumber& a, const BigNumber& m);
  // base^exponent mod modulus; code 4 for a modulus that is not positive and
  // odd; modulus 1 gives 0.
  static int modularExponentiation(BigNumber& result, const BigNumber& base,
                                   const BigNumber& exponent, const BigNumber& modulus);
  // The same with the modulus's Montgomery form made beforehand (null: made
  // here); the form must belong to `modulus`.
  static int modularExponentiation(BigNumber& result, const BigNumber& base,
                                   const BigNumber& exponent, const BigNumber& modulus,
                                   bn_mont_ctx_st* form);

  bignum_st* raw() const { return value_; }

 private:
  bignum_st* value_;
};

// The MODP group primes (2: 1024 bits, 5: 1536 bits, 14: 2048 bits), big-
// endian; null and size 0 for other groups.
const uint8_t* modpGroupPrime(int group, size_t* size);

class DhKeyAgreement : public RefObject {
 public:
  DhKeyAgreement() = default;
  ~DhKeyAgreement() override;
  bool setGenerator(int32_t g);
  bool setPrime(const void* bytes, size_t n);
  bool setPrivateKey(const void* bytes, size_t n);
  // n bytes from the source; false (and no key) when the source fails.
  bool generatePrivateKey(size_t n, SecureRandom* random);
  // Computed once per key; null unless generator, prime and private key are set.
  const uint8_t* publicKey(size_t* size);
  bool computeSharedSecret(const void* peerKey, size_t n);
  const uint8_t* sharedSecret(size_t* size) const;

  // The peer key checks, before any arithmetic (public for the fuzz target).
  bool acceptablePeerKey(const uint8_t* key, size_t n) const;

 private:
  enum : uint8_t {
    kGenerator = 1,
    kPrime = 2,
    kPrivate = 4,
    kPublic = 8,
    kSecret = 16,
  };
  static void wipeBuffer(ByteBuffer& buffer);
  bool storeInto(ByteBuffer& buffer, const void* bytes, size_t n);
  bool power(const BigNumber& base, ByteBuffer& out);
  int32_t generator_ = 0;
  ByteBuffer prime_;
  ByteBuffer privateKey_;
  ByteBuffer publicKey_;
  ByteBuffer sharedSecret_;
  uint8_t state_ = 0;
};

}  // namespace tq::rtmfp
