// The signature tests by which embedded image files are recognised. Each is
// false when fewer bytes than the signature's length are available.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

bool isPngSignature(const uint8_t* data, size_t length);     // 0x89 "PNG" CR LF 0x1A LF
bool isGifSignature(const uint8_t* data, size_t length);     // "GIF87a" or "GIF89a"
bool isJpegXrSignature(const uint8_t* data, size_t length);  // "II" 0xBC 0x01
bool isKtfSignature(const uint8_t* data, size_t length);     // "KTF"

}  // namespace tq
