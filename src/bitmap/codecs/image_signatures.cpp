/*
 * Compares a buffer's leading bytes with fixed signatures. The length is tested before any byte is
 * read, so short input gives false, and a match says nothing about the bytes after the signature.
 */
#include "bitmap/codecs/image_signatures.h"

#include <cstring>

namespace tq {

bool isPngSignature(const uint8_t* data, size_t length) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return length >= 8 && std::memcmp(data, kSig, 8) == 0;
}

bool isGifSignature(const uint8_t* data, size_t length) {
  return length >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

bool isJpegXrSignature(const uint8_t* data, size_t length) {
  return length >= 4 && data[0] == 'I' && data[1] == 'I' && data[2] == 0xBC && data[3] == 0x01;
}

bool isKtfSignature(const uint8_t* data, size_t length) {
  return length >= 3 && std::memcmp(data, "KTF", 3) == 0;
}

}  // namespace tq
