#include "text/fields/c_text.h"

namespace tq::text {

size_t decodeUtf8Lenient(const uint8_t* in, size_t count, char16_t* out) {
  size_t n = 0;
  size_t i = 0;
  while (i < count) {
    uint8_t b = in[i];
    if (b < 0x80) {
      out[n++] = b;
      ++i;
      continue;
    }
    int need;
    uint32_t value;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      value = b & 0x0F;
      if (b == 0xE0) low = 0xA0;  // no overlong forms; ED A0..BF (surrogates) stay allowed
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      value = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      out[n++] = 0xFFFD;  // a stray continuation byte or a lead that never starts a sequence
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      uint8_t lo = k == 0 ? low : 0x80;
      uint8_t hi = k == 0 ? high : 0xBF;
      if (j >= count || in[j] < lo || in[j] > hi) {
        ok = false;
        break;
      }
      value = (value << 6) | (in[j] & 0x3F);
    }
    if (!ok) {
      // The maximal valid prefix is one ill-formed sequence.
      out[n++] = 0xFFFD;
      i = j;
      continue;
    }
    if (value >= 0x10000) {
      value -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (value >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(value);
    }
    i = j;
  }
  return n;
}

}  // namespace tq::text
