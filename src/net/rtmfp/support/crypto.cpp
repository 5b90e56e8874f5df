/*
 * Wraps libcrypto's digest and cipher contexts and reports misuse and library failures as false. A
 * Sha256 takes in data, computes its digest once into its own buffer and answers later calls from
 * there. HmacSha256 is built from four of them: setKey primes an inner and an outer state, and
 * each message works on copies, so the key is processed only once. An AesCipher needs a key and a
 * direction first; its block and CBC calls then share one routine that loads the given chaining
 * value on each call.
 */
#include "net/rtmfp/support/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq::rtmfp {

namespace {

// Fetched once per process: handing libcrypto its built-in method object
// makes every context set-up look the implementation up again in the
// provider store (most of a one-shot HMAC's cost). Magic statics make the
// first use thread-safe; the objects live as long as the process.
const EVP_MD* sha256Method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return method;
}

// The first call fetches all three key sizes. The index is used as it comes, so callers must pass
// 0 to 2, which setKey checks.
const EVP_CIPHER* aesCbcMethod(int sizeCode) {
  static const EVP_CIPHER* const methods[3] = {
      [] {
        const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
        return c ? c : EVP_aes_128_cbc();
      }(),
      [] {
        const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr);
        return c ? c : EVP_aes_192_cbc();
      }(),
      [] {
        const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        return c ? c : EVP_aes_256_cbc();
      }(),
  };
  return methods[sizeCode];
}

}  // namespace

void wipeSecret(void* bytes, size_t n) {
  if (bytes && n) OPENSSL_cleanse(bytes, n);
}

bool constantTimeEquals(const void* a, const void* b, size_t n) {
  if (n == 0) return true;
  if (!a || !b) return false;
  return CRYPTO_memcmp(a, b, n) == 0;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) nativeOutOfMemory();
  reset();
}

Sha256::~Sha256() {
  wipeSecret(digest_, sizeof digest_);
  EVP_MD_CTX_free(context_);  // cleanses the block state
}

// A failed init is only recorded here and shows up as false from the next update with data or the
// next finish.
void Sha256::reset() {
  std::memset(digest_, 0, sizeof digest_);
  computed_ = false;
  corrupted_ = false;
  failed_ = EVP_DigestInit_ex(context_, sha256Method(), nullptr) != 1;
}

bool Sha256::update(const void* bytes, size_t n) {
  if (n == 0) return true;
  if (!bytes || corrupted_ || failed_) return false;
  // The libcrypto context is already finalised, so it cannot take more data. Marking the state
  // corrupted makes later finish calls fail too, instead of answering with a digest that lacks the
  // new bytes.
  if (computed_) {
    corrupted_ = true;
    return false;
  }
  return EVP_DigestUpdate(context_, bytes, n) == 1;
}

bool Sha256::finish(uint8_t out[kSha256Size]) {
  if (!out || corrupted_ || failed_) return false;
  if (!computed_) {
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_, digest_, &size) != 1 || size != kSha256Size) {
      failed_ = true;
      return false;
    }
    computed_ = true;
  }
  std::memcpy(out, digest_, kSha256Size);
  return true;
}

bool Sha256::copyFrom(const Sha256& other) {
  if (EVP_MD_CTX_copy_ex(context_, other.context_) != 1) return false;
  std::memcpy(digest_, other.digest_, sizeof digest_);
  computed_ = other.computed_;
  corrupted_ = other.corrupted_;
  failed_ = other.failed_;
  return true;
}

bool sha256(const void* bytes, size_t n, uint8_t out[kSha256Size]) {
  if (!out || (!bytes && n > 0)) return false;
  unsigned int size = 0;
  // An empty message may come as null, so libcrypto gets the address of an empty string instead.
  return EVP_Digest(bytes ? bytes : "", n, out, &size, sha256Method(), nullptr) == 1 &&
         size == kSha256Size;
}

bool HmacSha256::setKey(const void* key, size_t n) {
  if (!key && n > 0) return false;
  // The key is brought to one 64-byte hash block: up to 64 bytes are copied and zero-padded, while
  // a longer key becomes its 32-byte digest followed by 32 zero bytes.
  uint8_t block[64] = {};
  if (n > 64) {
    if (!sha256(key, n, block)) return false;
  } else if (n) {
    std::memcpy(block, key, n);
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  inner_.reset();
  bool ok = inner_.update(pad, 64);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  outer_.reset();
  ok = outer_.update(pad, 64) && ok;
  wipeSecret(pad, sizeof pad);
  wipeSecret(block, sizeof block);
  keyed_ = ok && working_.copyFrom(inner_);
  return keyed_;
}

// A second call gives the same MAC, because working_ repeats its stored digest and the outer state
// is copied afresh. Before the next message reset must run, since data fed after finish corrupts
// working_.
bool HmacSha256::finish(uint8_t out[kSha256Size]) {
  if (!out || !keyed_ || outer_.isCorrupted()) return false;
  uint8_t innerDigest[kSha256Size];
  if (!working_.finish(innerDigest)) return false;
  bool ok = outerWorking_.copyFrom(outer_) && outerWorking_.update(innerDigest, sizeof innerDigest);
  uint8_t mac[kSha256Size];
  ok = ok && outerWorking_.finish(mac);
  if (ok) std::memcpy(out, mac, kSha256Size);
  wipeSecret(mac, sizeof mac);
  wipeSecret(innerDigest, sizeof innerDigest);
  return ok;
}

void HmacSha256::reset() {
  if (!keyed_ || inner_.isCorrupted()) return;
  working_.copyFrom(inner_);
}

bool hmacSha256(const void* key, size_t keyLength, const void* bytes, size_t n,
                uint8_t out[kSha256Size]) {
  HmacSha256 mac;
  return mac.setKey(key, keyLength) && mac.update(bytes, n) && mac.finish(out);
}

AesCipher::AesCipher() : context_(EVP_CIPHER_CTX_new()) {
  if (!context_) nativeOutOfMemory();
}

AesCipher::~AesCipher() { EVP_CIPHER_CTX_free(context_); }  // cleanses the round keys

bool AesCipher::setKey(const void* key, int sizeCode, bool decrypt) {
  // Cleared first, so that a failed call leaves the cipher without a usable key rather than on its
  // old one.
  keySet_ = false;
  if (!key || sizeCode < 0 || sizeCode > 2) return false;
  encryptMode_ = !decrypt;
  static const uint8_t kZeroIv[kBlock] = {};
  if (EVP_CipherInit_ex(context_, aesCbcMethod(sizeCode), nullptr, static_cast<const uint8_t*>(key),
                        kZeroIv, decrypt ? 0 : 1) != 1)
    return false;
  // Callers pass whole blocks. With padding on, decryption would hold back the last block and the
  // size check in run would fail.
  EVP_CIPHER_CTX_set_padding(context_, 0);
  rounds_ = 10 + 2 * sizeCode;
  keySet_ = true;
  return true;
}

bool AesCipher::run(uint8_t iv[kBlock], const uint8_t* in, size_t blocks, uint8_t* out) {
  // Null cipher and key and a direction of -1 keep what setKey chose; only the IV is loaded.
  if (EVP_CipherInit_ex(context_, nullptr, nullptr, nullptr, iv, -1) != 1) return false;
  size_t done = 0;
  const size_t total = blocks * kBlock;
  // EVP takes int lengths: feed large runs in pieces.
  while (done < total) {
    // A piece of 2^30 bytes fits an int and is a multiple of 16, so each piece ends on a block
    // boundary and the context carries the chaining over to the next.
    const size_t piece = total - done > (size_t(1) << 30) ? (size_t(1) << 30) : total - done;
    int written = 0;
    if (EVP_CipherUpdate(context_, out + done, &written, in + done, int(piece)) != 1 ||
        size_t(written) != piece)
      return false;
    done += piece;
  }
  return true;
}

// One CBC block under a zero IV is the bare block cipher, since XOR with zeros changes nothing.
bool AesCipher::encryptBlock(const uint8_t in[kBlock], uint8_t out[kBlock]) {
  if (!keySet_ || !encryptMode_ || !in || !out) return false;
  uint8_t iv[kBlock] = {};
  return run(iv, in, 1, out);
}

bool AesCipher::decryptBlock(const uint8_t in[kBlock], uint8_t out[kBlock]) {
  if (!keySet_ || encryptMode_ || !in || !out) return false;
  uint8_t iv[kBlock] = {};
  return run(iv, in, 1, out);
}

bool AesCipher::encryptCbc(uint8_t iv[kBlock], const uint8_t* in, size_t blocks, uint8_t* out) {
  if (!keySet_ || !encryptMode_ || !iv || !in || !out) return false;
  if (blocks == 0) return true;
  if (blocks > SIZE_MAX / kBlock) return false;
  if (!run(iv, in, blocks, out)) return false;
  std::memcpy(iv, out + (blocks - 1) * kBlock, kBlock);
  return true;
}

bool AesCipher::decryptCbc(uint8_t iv[kBlock], const uint8_t* in, size_t blocks, uint8_t* out) {
  if (!keySet_ || encryptMode_ || !iv || !in || !out) return false;
  if (blocks == 0) return true;
  if (blocks > SIZE_MAX / kBlock) return false;
  // Saved before decrypting: when in and out are the same buffer the ciphertext is overwritten,
  // and its last block is the next call's chaining value.
  uint8_t last[kBlock];
  std::memcpy(last, in + (blocks - 1) * kBlock, kBlock);
  if (!run(iv, in, blocks, out)) return false;
  std::memcpy(iv, last, kBlock);
  return true;
}

// The bytes 01 02 03 sum to 0x0102 + 0x03 = 0x0105, which gives 0xfefa. Carries gather in the
// upper bits of the 64-bit sum and are folded back until none are left.
uint16_t internetChecksum(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
  if (i < n) sum += p[i];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return uint16_t(~sum);
}

}  // namespace tq::rtmfp
