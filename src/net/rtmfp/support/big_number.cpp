/*
 * Performs big-integer arithmetic on libcrypto BIGNUMs behind small result codes, and builds a
 * Diffie-Hellman key agreement on it. The agreement keeps its inputs as big-endian bytes in
 * buffers, with one bit of state_ per item that is present; a setter raises its own bit and drops
 * the bits of the results that followed from the old input. Both results come from the same step,
 * the private-key power modulo the prime: publicKey raises the generator, computeSharedSecret
 * raises the peer's key once it has passed its checks. Prime and private key must be set before
 * either result, and the generator before publicKey.
 */
#include "net/rtmfp/support/big_number.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>

#include "net/rtmfp/support/random_source.h"
#include "platform/containers/native_memory.h"

namespace tq::rtmfp {

namespace {

// The MODP primes of the Internet key exchange groups (the tests check them
// against their defining formula, 2^n - 2^(n-64) - 1 + 2^64 ([2^(n-130) pi] + k)).
constexpr uint8_t kModp2[128] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc9, 0x0f, 0xda, 0xa2,
    0x21, 0x68, 0xc2, 0x34, 0xc4, 0xc6, 0x62, 0x8b, 0x80, 0xdc, 0x1c, 0xd1,
    0x29, 0x02, 0x4e, 0x08, 0x8a, 0x67, 0xcc, 0x74, 0x02, 0x0b, 0xbe, 0xa6,
    0x3b, 0x13, 0x9b, 0x22, 0x51, 0x4a, 0x08, 0x79, 0x8e, 0x34, 0x04, 0xdd,
    0xef, 0x95, 0x19, 0xb3, 0xcd, 0x3a, 0x43, 0x1b, 0x30, 0x2b, 0x0a, 0x6d,
    0xf2, 0x5f, 0x14, 0x37, 0x4f, 0xe1, 0x35, 0x6d, 0x6d, 0x51, 0xc2, 0x45,
    0xe4, 0x85, 0xb5, 0x76, 0x62, 0x5e, 0x7e, 0xc6, 0xf4, 0x4c, 0x42, 0xe9,
    0xa6, 0x37, 0xed, 0x6b, 0x0b, 0xff, 0x5c, 0xb6, 0xf4, 0x06, 0xb7, 0xed,
    0xee, 0x38, 0x6b, 0xfb, 0x5a, 0x89, 0x9f, 0xa5, 0xae, 0x9f, 0x24, 0x11,
    0x7c, 0x4b, 0x1f, 0xe6, 0x49, 0x28, 0x66, 0x51, 0xec, 0xe6, 0x53, 0x81,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
};

constexpr uint8_t kModp5[192] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc9, 0x0f, 0xda, 0xa2,
    0x21, 0x68, 0xc2, 0x34, 0xc4, 0xc6, 0x62, 0x8b, 0x80, 0xdc, 0x1c, 0xd1,
    0x29, 0x02, 0x4e, 0x08, 0x8a, 0x67, 0xcc, 0x74, 0x02, 0x0b, 0xbe, 0xa6,
    0x3b, 0x13, 0x9b, 0x22, 0x51, 0x4a, 0x08, 0x79, 0x8e, 0x34, 0x04, 0xdd,
    0xef, 0x95, 0x19, 0xb3, 0xcd, 0x3a, 0x43, 0x1b, 0x30, 0x2b, 0x0a, 0x6d,
    0xf2, 0x5f, 0x14, 0x37, 0x4f, 0xe1, 0x35, 0x6d, 0x6d, 0x51, 0xc2, 0x45,
    0xe4, 0x85, 0xb5, 0x76, 0x62, 0x5e, 0x7e, 0xc6, 0xf4, 0x4c, 0x42, 0xe9,
    0xa6, 0x37, 0xed, 0x6b, 0x0b, 0xff, 0x5c, 0xb6, 0xf4, 0x06, 0xb7, 0xed,
    0xee, 0x38, 0x6b, 0xfb, 0x5a, 0x89, 0x9f, 0xa5, 0xae, 0x9f, 0x24, 0x11,
    0x7c, 0x4b, 0x1f, 0xe6, 0x49, 0x28, 0x66, 0x51, 0xec, 0xe4, 0x5b, 0x3d,
    0xc2, 0x00, 0x7c, 0xb8, 0xa1, 0x63, 0xbf, 0x05, 0x98, 0xda, 0x48, 0x36,
    0x1c, 0x55, 0xd3, 0x9a, 0x69, 0x16, 0x3f, 0xa8, 0xfd, 0x24, 0xcf, 0x5f,
    0x83, 0x65, 0x5d, 0x23, 0xdc, 0xa3, 0xad, 0x96, 0x1c, 0x62, 0xf3, 0x56,
    0x20, 0x85, 0x52, 0xbb, 0x9e, 0xd5, 0x29, 0x07, 0x70, 0x96, 0x96, 0x6d,
    0x67, 0x0c, 0x35, 0x4e, 0x4a, 0xbc, 0x98, 0x04, 0xf1, 0x74, 0x6c, 0x08,
    0xca, 0x23, 0x73, 0x27, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
};

constexpr uint8_t kModp14[256] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc9, 0x0f, 0xda, 0xa2,
    0x21, 0x68, 0xc2, 0x34, 0xc4, 0xc6, 0x62, 0x8b, 0x80, 0xdc, 0x1c, 0xd1,
    0x29, 0x02, 0x4e, 0x08, 0x8a, 0x67, 0xcc, 0x74, 0x02, 0x0b, 0xbe, 0xa6,
    0x3b, 0x13, 0x9b, 0x22, 0x51, 0x4a, 0x08, 0x79, 0x8e, 0x34, 0x04, 0xdd,
    0xef, 0x95, 0x19, 0xb3, 0xcd, 0x3a, 0x43, 0x1b, 0x30, 0x2b, 0x0a, 0x6d,
    0xf2, 0x5f, 0x14, 0x37, 0x4f, 0xe1, 0x35, 0x6d, 0x6d, 0x51, 0xc2, 0x45,
    0xe4, 0x85, 0xb5, 0x76, 0x62, 0x5e, 0x7e, 0xc6, 0xf4, 0x4c, 0x42, 0xe9,
    0xa6, 0x37, 0xed, 0x6b, 0x0b, 0xff, 0x5c, 0xb6, 0xf4, 0x06, 0xb7, 0xed,
    0xee, 0x38, 0x6b, 0xfb, 0x5a, 0x89, 0x9f, 0xa5, 0xae, 0x9f, 0x24, 0x11,
    0x7c, 0x4b, 0x1f, 0xe6, 0x49, 0x28, 0x66, 0x51, 0xec, 0xe4, 0x5b, 0x3d,
    0xc2, 0x00, 0x7c, 0xb8, 0xa1, 0x63, 0xbf, 0x05, 0x98, 0xda, 0x48, 0x36,
    0x1c, 0x55, 0xd3, 0x9a, 0x69, 0x16, 0x3f, 0xa8, 0xfd, 0x24, 0xcf, 0x5f,
    0x83, 0x65, 0x5d, 0x23, 0xdc, 0xa3, 0xad, 0x96, 0x1c, 0x62, 0xf3, 0x56,
    0x20, 0x85, 0x52, 0xbb, 0x9e, 0xd5, 0x29, 0x07, 0x70, 0x96, 0x96, 0x6d,
    0x67, 0x0c, 0x35, 0x4e, 0x4a, 0xbc, 0x98, 0x04, 0xf1, 0x74, 0x6c, 0x08,
    0xca, 0x18, 0x21, 0x7c, 0x32, 0x90, 0x5e, 0x46, 0x2e, 0x36, 0xce, 0x3b,
    0xe3, 0x9e, 0x77, 0x2c, 0x18, 0x0e, 0x86, 0x03, 0x9b, 0x27, 0x83, 0xa2,
    0xec, 0x07, 0xa2, 0x8f, 0xb5, 0xc5, 0x5d, 0xf0, 0x6f, 0x4c, 0x52, 0xc9,
    0xde, 0x2b, 0xcb, 0xf6, 0x95, 0x58, 0x17, 0x18, 0x39, 0x95, 0x49, 0x7c,
    0xea, 0x95, 0x6a, 0xe5, 0x15, 0xd2, 0x26, 0x18, 0x98, 0xfa, 0x05, 0x10,
    0x15, 0x72, 0x8e, 0x5a, 0x8a, 0xac, 0xaa, 0x68, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff,
};

// Temporaries of one operation, wiped when it ends.
struct SecureContext {
  // The allocation can fail, leaving ctx null, and the constructor does not report it, so each
  // user tests context.ctx before going on. BN_CTX_free accepts null.
  SecureContext() : ctx(BN_CTX_secure_new()) {}
  ~SecureContext() { BN_CTX_free(ctx); }
  BN_CTX* ctx;
};

// The libcrypto calls passed in here return 1 on success. Every other return becomes kNoMemory, so
// that code stands for a general library failure, and cases with a code of their own must be
// tested before the call.
int bnResult(int ok) { return ok == 1 ? BigNumber::kOk : BigNumber::kNoMemory; }

// The Montgomery form of a well-known group prime, built once per process:
// its set-up (a division by the prime) is a few per cent of each exponent-
// iation otherwise. The primes are public, so sharing the form leaks nothing;
// it is only read after the (thread-safe) first use. Null for other primes.
BN_MONT_CTX* knownGroupMontgomery(const uint8_t* prime, size_t n) {
  struct Slot {
    // A failure at any step leaves form null, which modularExponentiation takes as a request to
    // build the form itself: the result is the same, only slower. Slot has no destructor, so a
    // form lives until the process ends.
    explicit Slot(int group) {
      size_t size = 0;
      const uint8_t* bytes = modpGroupPrime(group, &size);
      BIGNUM* p = BN_bin2bn(bytes, int(size), nullptr);
      BN_CTX* ctx = BN_CTX_new();
      form = BN_MONT_CTX_new();
      // BN_MONT_CTX_set keeps its own copy of the modulus, so p can be freed below while the form
      // stays in use.
      if (!p || !ctx || !form || BN_MONT_CTX_set(form, p, ctx) != 1) {
        BN_MONT_CTX_free(form);
        form = nullptr;
      }
      BN_CTX_free(ctx);
      BN_free(p);
    }
    BN_MONT_CTX* form = nullptr;
  };
  // Leading zero bytes do not change the number, so a padded prime still matches: 129 bytes
  // starting with 00 are compared as the 128 bytes of group 2.
  while (n > 0 && *prime == 0) {
    ++prime;
    --n;
  }
  static const int kGroups[] = {2, 5, 14};
  for (int group : kGroups) {
    size_t size = 0;
    const uint8_t* bytes = modpGroupPrime(group, &size);
    // The length test comes first so that memcmp never reads past either array. An empty or
    // all-zero prime arrives here with n = 0, matches no size and ends in null.
    if (size != n || std::memcmp(bytes, prime, n) != 0) continue;
    // These statics are reached only after a match, so a process that uses other primes never pays
    // for them. The first match builds all three forms.
    static Slot slot2(2), slot5(5), slot14(14);
    return group == 2 ? slot2.form : group == 5 ? slot5.form : slot14.form;
  }
  return nullptr;
}

}  // namespace

// The result points into a constant table: it stays valid for the whole run and must not be freed.
// size may be null.
const uint8_t* modpGroupPrime(int group, size_t* size) {
  const uint8_t* p = nullptr;
  size_t n = 0;
  switch (group) {
    case 2: p = kModp2; n = sizeof kModp2; break;
    case 5: p = kModp5; n = sizeof kModp5; break;
    case 14: p = kModp14; n = sizeof kModp14; break;
    default: break;
  }
  if (size) *size = n;
  return p;
}

// The other methods use value_ without a null test, so a failed allocation is dealt with here,
// where no result code can be returned.
BigNumber::BigNumber() : value_(BN_secure_new()) {
  if (!value_) nativeOutOfMemory();
}

BigNumber::~BigNumber() { BN_clear_free(value_); }

void BigNumber::clear() { BN_clear(value_); }

int BigNumber::setInt(int64_t v) {
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude 2^63 does
  // not fit in the signed type. For v = -5 the cast gives 2^64 - 5, and subtracting that from 0
  // wraps to 5.
  const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  if (BN_set_word(value_, magnitude) != 1) return kNoMemory;
  // The sign has to follow BN_set_word, which makes the number non-negative.
  BN_set_negative(value_, v < 0);
  return kOk;
}

int BigNumber::fromBytes(const void* bytes, size_t n) {
  if (!bytes && n > 0) return kNoMemory;
  // The cap of 2^24 bytes keeps the int cast below in range. Oversized input, like null bytes with
  // a length, is reported as kNoMemory.
  if (n > (size_t(1) << 24)) return kNoMemory;
  // Empty input means zero, and bytes may be null here, so it is not handed to the library.
  if (n == 0) {
    BN_zero(value_);
    return kOk;
  }
  return BN_bin2bn(static_cast<const uint8_t*>(bytes), int(n), value_) ? kOk : kNoMemory;
}

int BigNumber::toBytes(void* bytes, size_t* size) const {
  // The size counts the magnitude only and the sign is not written. For the value 0x1234, *size =
  // 1 sets *size to 2 and returns kTooSmall, while *size = 4 writes 00 00 12 34.
  const size_t need = size_t(BN_num_bytes(value_));
  if (!size) return kTooSmall;
  if (*size < need) {
    *size = need;
    return kTooSmall;
  }
  // Only the value zero gets here with no room, and there is nothing to write, so null bytes are
  // accepted too.
  if (*size == 0) return kOk;
  if (!bytes) return kTooSmall;
  return BN_bn2binpad(value_, static_cast<uint8_t*>(bytes), int(*size)) == int(*size) ? kOk
                                                                                      : kNoMemory;
}

int BigNumber::bitLength() const { return BN_num_bits(value_); }

bool BigNumber::isNegative() const { return BN_is_negative(value_) != 0; }

int BigNumber::compareMagnitude(const BigNumber& a, const BigNumber& b) {
  // Signs are ignored: -7 against 5 gives 1 here and -1 in compareSigned. The library's result is
  // reduced to exactly -1, 0 or 1.
  const int c = BN_ucmp(a.value_, b.value_);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int BigNumber::compareSigned(const BigNumber& a, const BigNumber& b) {
  const int c = BN_cmp(a.value_, b.value_);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int BigNumber::copy(BigNumber& result, const BigNumber& a) {
  return BN_copy(result.value_, a.value_) ? kOk : kNoMemory;
}

int BigNumber::addMagnitudes(BigNumber& result, const BigNumber& a, const BigNumber& b) {
  return bnResult(BN_uadd(result.value_, a.value_, b.value_));
}

int BigNumber::subtractMagnitudes(BigNumber& result, const BigNumber& a, const BigNumber& b) {
  // BN_usub needs |a| >= |b|. Testing first gives the caller a distinct code and leaves result
  // untouched.
  if (BN_ucmp(a.value_, b.value_) < 0) return kNegativeResult;
  return bnResult(BN_usub(result.value_, a.value_, b.value_));
}

int BigNumber::add(BigNumber& result, const BigNumber& a, const BigNumber& b) {
  return bnResult(BN_add(result.value_, a.value_, b.value_));
}

int BigNumber::subtract(BigNumber& result, const BigNumber& a, const BigNumber& b) {
  return bnResult(BN_sub(result.value_, a.value_, b.value_));
}

int BigNumber::shiftLeft(int bits) {
  if (bits < 0) return shiftRight(-bits);
  return bnResult(BN_lshift(value_, value_, bits));
}

// The magnitude is shifted and the sign kept, so negative numbers round towards zero: -5 shifted
// right by 1 is -2, not -3.
int BigNumber::shiftRight(int bits) {
  if (bits < 0) return shiftLeft(-bits);
  return bnResult(BN_rshift(value_, value_, bits));
}

int BigNumber::multiplyByWord(BigNumber& result, const BigNumber& a, uint64_t w) {
  // BN_mul_word multiplies in place, so a is first copied into result, unless both are the same
  // object.
  if (&result != &a && !BN_copy(result.value_, a.value_)) return kNoMemory;
  return bnResult(BN_mul_word(result.value_, static_cast<BN_ULONG>(w)));
}

int BigNumber::remainder(BigNumber& result, const BigNumber& a, const BigNumber& m) {
  // Tested here because bnResult would turn the library's division error into kNoMemory.
  if (BN_is_zero(m.value_)) return kDivisionByZero;
  SecureContext context;
  if (!context.ctx) return kNoMemory;
  // BN_nnmod corrects a negative remainder: -7 mod 5 leaves -2 after truncating division, and
  // adding the modulus gives 3.
  return bnResult(BN_nnmod(result.value_, a.value_, m.value_, context.ctx));
}

int BigNumber::modularExponentiation(BigNumber& result, const BigNumber& base,
                                     const BigNumber& exponent, const BigNumber& modulus) {
  return modularExponentiation(result, base, exponent, modulus, nullptr);
}

int BigNumber::modularExponentiation(BigNumber& result, const BigNumber& base,
                                     const BigNumber& exponent, const BigNumber& modulus,
                                     bn_mont_ctx_st* form) {
  // Montgomery reduction works only for odd moduli. Zero counts as even, so this line refuses it
  // as well.
  if (BN_is_negative(modulus.value_) || !BN_is_odd(modulus.value_)) return kBadModulus;
  // Every number is 0 modulo 1, so no exponentiation is needed.
  if (BN_is_one(modulus.value_)) {
    BN_zero(result.value_);
    return kOk;
  }
  SecureContext context;
  if (!context.ctx) return kNoMemory;
  // The exponent is const and belongs to the caller, so the sign and flag changes below are made
  // on a copy. The copy is as secret as the original, hence the secure allocation and
  // BN_clear_free on both ways out.
  BIGNUM* e = BN_secure_new();
  if (!e || !BN_copy(e, exponent.value_)) {
    BN_clear_free(e);
    return kNoMemory;
  }
  BN_set_negative(e, 0);
  BN_set_flags(e, BN_FLG_CONSTTIME);
  const int ok =
      BN_mod_exp_mont_consttime(result.value_, base.value_, e, modulus.value_, context.ctx, form);
  BN_clear_free(e);
  return bnResult(ok);
}

// OPENSSL_cleanse is used because a plain memset of memory that is not read again may be optimised
// away. Only length() bytes are wiped, so this must run before a buffer is shortened.
void DhKeyAgreement::wipeBuffer(ByteBuffer& buffer) {
  if (buffer.data() && buffer.length()) OPENSSL_cleanse(buffer.data(), buffer.length());
}

DhKeyAgreement::~DhKeyAgreement() {
  // The buffers' blocks are zeroed by the allocator too; the private key and
  // the secret are wiped here already in case a buffer is a view.
  wipeBuffer(privateKey_);
  wipeBuffer(sharedSecret_);
}

bool DhKeyAgreement::setGenerator(int32_t g) {
  // Every power of 0 or 1 is trivial, whatever the private key, so such generators are refused and
  // the old one stays.
  if (g <= 1) return false;
  generator_ = g;
  // With everything present state_ is 31; setting kGenerator and clearing kPublic and kSecret (8 +
  // 16) leaves 7, so the next publicKey call computes afresh.
  state_ = uint8_t((state_ | kGenerator) & ~(kPublic | kSecret));
  return true;
}

bool DhKeyAgreement::storeInto(ByteBuffer& buffer, const void* bytes, size_t n) {
  if (n > UINT32_MAX) return false;
  // The wipe precedes setLength(0), after which the old length is gone and nothing would be
  // cleared. For the same reason bytes must not point into buffer.
  wipeBuffer(buffer);
  return buffer.setLength(0) && buffer.appendBytes(bytes, uint32_t(n));
}

bool DhKeyAgreement::setPrime(const void* bytes, size_t n) {
  if (n == 0 || !bytes) return false;
  // The bits are dropped before the copy, so a failed store leaves the object without a prime, not
  // with a half-written one marked as present.
  state_ = uint8_t(state_ & ~(kPrime | kPublic | kSecret));
  if (storeInto(prime_, bytes, n)) state_ |= kPrime;
  return state_ & kPrime;
}

bool DhKeyAgreement::setPrivateKey(const void* bytes, size_t n) {
  if (n == 0 || !bytes) return false;
  state_ = uint8_t(state_ & ~(kPrivate | kPublic | kSecret));
  if (storeInto(privateKey_, bytes, n)) state_ |= kPrivate;
  return state_ & kPrivate;
}

bool DhKeyAgreement::generatePrivateKey(size_t n, SecureRandom* random) {
  if (n == 0 || !random || n > UINT32_MAX) return false;
  state_ = uint8_t(state_ & ~(kPrivate | kPublic | kSecret));
  // The old key is wiped while its length is still known; setLength may shorten the buffer or move
  // it to another block.
  wipeBuffer(privateKey_);
  if (!privateKey_.setLength(uint32_t(n))) return false;
  if (random->fill(privateKey_.data(), n)) {
    state_ |= kPrivate;
    return true;
  }
  // A failing source may have written part of the key. kPrivate is already clear, so the remaining
  // buffer is not used as a key.
  wipeBuffer(privateKey_);
  return false;
}

// Computes base^privateKey_ mod prime_ into out. The callers check state_ beforehand and set the
// result's bit only when this returns true.
bool DhKeyAgreement::power(const BigNumber& base, ByteBuffer& out) {
  BigNumber prime, exponent, value;
  if (prime.fromBytes(prime_.data(), prime_.length()) != BigNumber::kOk ||
      exponent.fromBytes(privateKey_.data(), privateKey_.length()) != BigNumber::kOk ||
      BigNumber::modularExponentiation(value, base, exponent, prime,
                                       knownGroupMontgomery(prime_.data(), prime_.length())) !=
          BigNumber::kOk)
    return false;
  size_t size = 0;
  // Called with size 0 to learn the length: a non-zero value answers kTooSmall and sets size, zero
  // answers kOk and leaves it 0. The output has no leading zero bytes, so it can be shorter than
  // the prime.
  if (value.toBytes(nullptr, &size) != BigNumber::kTooSmall && size != 0) return false;
  wipeBuffer(out);
  if (!out.setLength(uint32_t(size))) return false;
  size_t written = out.length();
  return value.toBytes(out.data(), &written) == BigNumber::kOk && written == out.length();
}

const uint8_t* DhKeyAgreement::publicKey(size_t* size) {
  if ((state_ & (kGenerator | kPrime | kPrivate)) != (kGenerator | kPrime | kPrivate)) return nullptr;
  // The stored key is reused until a setter clears kPublic. The returned pointer leads into
  // publicKey_, so it should not be kept across a change of key material.
  if (!(state_ & kPublic)) {
    BigNumber g;
    if (g.setInt(generator_) != BigNumber::kOk || !power(g, publicKey_)) return nullptr;
    state_ |= kPublic;
  }
  if (size) *size = publicKey_.length();
  return publicKey_.data();
}

bool DhKeyAgreement::acceptablePeerKey(const uint8_t* key, size_t n) const {
  if (!key || n == 0 || !(state_ & kPrime)) return false;
  // Compare as unsigned big-endian numbers without any arithmetic library:
  // 2 <= y <= p - 2, that is 1 < y < p - 1.
  size_t skip = 0;
  while (skip < n && key[skip] == 0) ++skip;
  const uint8_t* y = key + skip;
  const size_t yn = n - skip;
  // After the zeros are skipped, an empty rest is the number 0 and a single 01 is the number 1.
  if (yn == 0 || (yn == 1 && y[0] == 1)) return false;
  const uint8_t* p = prime_.data();
  size_t pn = prime_.length();
  while (pn > 0 && *p == 0) {
    ++p;
    --pn;
  }
  if (pn == 0 || !(p[pn - 1] & 1)) return false;
  // p - 1 differs from p only in the last byte (p is odd).
  if (yn != pn) {
    // Neither number has leading zeros now, so the longer one is larger. A shorter y is below p -
    // 1 and needs no byte comparison.
    if (yn > pn) return false;
  } else {
    int c = std::memcmp(y, p, pn - 1);
    // Equal leading bytes leave the decision to the last one, taken against p - 1. For a one-byte
    // p of 23, y = 22 gives 0 and is refused, while y = 21 gives -1 and goes on.
    if (c == 0) c = int(y[pn - 1]) - int(p[pn - 1] - 1);
    if (c >= 0) return false;
  }
  // Enough ones and zeros among the significant bits.
  int ones = 0, zeros = 0;
  // Counting starts at the highest one bit, so padding does not pass for zeros: 0x05 is 101, two
  // ones and one zero.
  bool started = false;
  for (size_t i = 0; i < yn; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool set = (y[i] >> bit) & 1;
      if (!started && !set) continue;
      started = true;
      if (set)
        ++ones;
      else
        ++zeros;
    }
    // Tested after each whole byte, so a long key is usually accepted early. Both counts need 16,
    // so a key with fewer than 32 significant bits is refused.
    if (ones > 15 && zeros > 15) return true;
  }
  return false;
}

bool DhKeyAgreement::computeSharedSecret(const void* peerKey, size_t n) {
  if ((state_ & (kPrime | kPrivate)) != (kPrime | kPrivate) || !peerKey || n == 0) return false;
  // Cleared before the checks below, so after a refused key or a failed computation sharedSecret
  // returns null and not the secret of an earlier peer.
  state_ = uint8_t(state_ & ~kSecret);
  const auto* key = static_cast<const uint8_t*>(peerKey);
  // Must stay ahead of power, so that a refused key is never combined with the private key.
  if (!acceptablePeerKey(key, n)) return false;
  BigNumber y;
  if (y.fromBytes(key, n) != BigNumber::kOk || !power(y, sharedSecret_)) return false;
  state_ |= kSecret;
  return true;
}

const uint8_t* DhKeyAgreement::sharedSecret(size_t* size) const {
  // The bit decides, not the buffer, which may still hold bytes of an outdated secret.
  if (!(state_ & kSecret)) return nullptr;
  if (size) *size = sharedSecret_.length();
  return sharedSecret_.data();
}

}  // namespace tq::rtmfp
