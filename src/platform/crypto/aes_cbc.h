#pragma once
// AES in CBC mode without block padding, over the system's libcrypto, for
// the script Encryption class and the encrypted local store. Keys of 16, 24
// or 32 bytes select AES-128, -192 or -256; the initialization vector is 16
// bytes; the data a whole number of 16-byte blocks.
//
// Every libcrypto status is looked at: a call that fails answers false and
// the output must not be used (the caller reports the failure; it never
// hands out what the cipher left behind).

#include <cstddef>
#include <cstdint>

namespace tq {

constexpr size_t kAesBlockBytes = 16;

// True for 16, 24 and 32.
bool isAesKeyLength(size_t length);

// Transforms `length` bytes (a multiple of 16; 0 is allowed) from `in` to
// `out` (which may be `in`). False for a bad key, data length or a failed
// cipher call.
bool aesCbcTransform(bool encrypt, const uint8_t* key, size_t keyLength, const uint8_t iv[kAesBlockBytes],
                     const uint8_t* in, size_t length, uint8_t* out);

}  // namespace tq
