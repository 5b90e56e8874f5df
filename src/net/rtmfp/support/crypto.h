#pragma once
// SHA-256, HMAC-SHA-256, AES-CBC and the packet checksum.
//
// The cores are libcrypto's (EVP SHA-256 and AES); these classes keep the
// library's own contract around them: a digest computed once and written
// again by a second `finish`, data fed after the digest corrupts the state,
// failures write nothing, HMAC's keyed inner and outer states are kept and
// copied per message, and the CBC chaining value is the caller's (one cipher
// serves several streams). Secret state is wiped when given back.
// Secrets (MAC trailers, cookies) are compared only with constantTimeEquals.

#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/ref_object.h"

struct evp_md_ctx_st;
struct evp_cipher_ctx_st;

namespace tq::rtmfp {

constexpr size_t kSha256Size = 32;

class Sha256 : public RefObject {
 public:
  Sha256();
  ~Sha256() override;
  void reset();
  // True for n = 0; false for null bytes with n > 0, or once the digest was
  // produced (which corrupts the state).
  bool update(const void* bytes, size_t n);
  // Writes the digest (the same one on every call); false without writing
  // when corrupted or out is null.
  bool finish(uint8_t out[kSha256Size]);
  // The state of another context (HMAC's primed pads).
  bool copyFrom(const Sha256& other);
  bool isComputed() const { return computed_; }
  bool isCorrupted() const { return corrupted_; }

 private:
  evp_md_ctx_st* context_;
  uint8_t digest_[kSha256Size];
  bool computed_ = false;
  bool corrupted_ = false;
  bool failed_ = false;
};

bool sha256(const void* bytes, size_t n, uint8_t out[kSha256Size]);

class HmacSha256 : public RefObject {
 public:
  bool setKey(const void* key, size_t n);
  bool update(const void* bytes, size_t n) { return working_.update(bytes, n); }
  bool finish(uint8_t out[kSha256Size]);
  // A new message under the same key.
  void reset();

 private:
  Sha256 inner_;
  Sha256 outer_;
  Sha256 working_;
  Sha256 outerWorking_;  // the outer pad's copy per message, kept to spare an allocation
  bool keyed_ = false;
};

bool hmacSha256(const void* key, size_t keyLength, const void* bytes, size_t n,
                uint8_t out[kSha256Size]);

class AesCipher : public RefObject {
 public:
  static constexpr size_t kBlock = 16;
  AesCipher();
  ~AesCipher() override;
  // True when no encryption key is set (also before any key).
  virtual bool isDecryptMode() const { return !encryptMode_; }
  // sizeCode 0, 1, 2: 128, 192, 256-bit keys.
  virtual bool setKey(const void* key, int sizeCode, bool decrypt);
  virtual bool encryptBlock(const uint8_t in[kBlock], uint8_t out[kBlock]);
  virtual bool decryptBlock(const uint8_t in[kBlock], uint8_t out[kBlock]);
  // `iv` is the caller's chaining value: it holds the last ciphertext block
  // afterwards, so consecutive calls chain. In and out may be the same.
  virtual bool encryptCbc(uint8_t iv[kBlock], const uint8_t* in, size_t blocks, uint8_t* out);
  virtual bool decryptCbc(uint8_t iv[kBlock], const uint8_t* in, size_t blocks, uint8_t* out);
  int rounds() const { return rounds_; }

 private:
  bool run(uint8_t iv[kBlock], const uint8_t* in, size_t blocks, uint8_t* out);
  evp_cipher_ctx_st* context_;
  int rounds_ = 0;
  bool encryptMode_ = false;
  bool keySet_ = false;
};

// The ones' complement sum of 16-bit big-endian words (an odd last byte
// counts as a low-order byte), complemented.
uint16_t internetChecksum(const void* bytes, size_t n);

// Compares secrets in time that depends only on n.
bool constantTimeEquals(const void* a, const void* b, size_t n);

// Overwrites key material so the compiler cannot drop the stores.
void wipeSecret(void* bytes, size_t n);

}  // namespace tq::rtmfp
