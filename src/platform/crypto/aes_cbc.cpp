/*
 * Encrypts or decrypts whole blocks through one libcrypto cipher context. Arguments are checked
 * first, then the context is set up without padding and fed in pieces; it carries the chaining
 * from one piece to the next.
 */
#include "platform/crypto/aes_cbc.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace tq {

bool isAesKeyLength(size_t length) { return length == 16 || length == 24 || length == 32; }

bool aesCbcTransform(bool encrypt, const uint8_t* key, size_t keyLength, const uint8_t iv[kAesBlockBytes],
                     const uint8_t* in, size_t length, uint8_t* out) {
  if (!key || !iv || !isAesKeyLength(keyLength) || length % kAesBlockBytes != 0) return false;
  // Comes before the check of the data pointers, so empty data may have null ones, but the key and
  // IV must still be valid.
  if (length == 0) return true;
  if (!in || !out) return false;
  const EVP_CIPHER* cipher =
      keyLength == 16 ? EVP_aes_128_cbc() : keyLength == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  // With padding on, encryption would write an extra block past the length bytes of out.
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
  // The update call takes an int length: long data goes in pieces.
  size_t done = 0;
  while (done < length) {
    size_t piece = length - done;
    // 2^30 fits an int and is a multiple of 16, so each piece is whole blocks and must come out in
    // full.
    if (piece > (size_t(1) << 30)) piece = size_t(1) << 30;
    int moved = 0;
    if (EVP_CipherUpdate(ctx.get(), out + done, &moved, in + done, static_cast<int>(piece)) != 1) return false;
    if (static_cast<size_t>(moved) != piece) return false;
    done += piece;
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + done, &tail) != 1 || tail != 0) return false;
  return true;
}

}  // namespace tq
