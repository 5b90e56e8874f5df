#include "text/fields/double_byte.h"

#include <cstdlib>

#include "text/fields/field_memory.h"
#include "text/fields/wide_buffer.h"

namespace tq::text {

int32_t wideLength(const char16_t* units) {
  int32_t n = 0;
  if (units)
    while (units[n]) ++n;
  return n;
}

char16_t* doubleByteToWide(const uint8_t* bytes, int32_t start, int32_t n) {
  if (n < 0) n = 0;
  auto* out = static_cast<char16_t*>(fieldAlloc(size_t(n) + 1, sizeof(char16_t)));
  int32_t o = 0;
  const uint8_t* p = bytes ? bytes + start : nullptr;
  for (int32_t i = 0; i < n;) {
    uint8_t b = p[i];
    if (isLeadByte(b)) {
      if (i + 1 >= n) break;  // a lone lead byte at the end is dropped
      out[o++] = char16_t((b << 8) | p[i + 1]);
      i += 2;
    } else {
      out[o++] = b;
      ++i;
    }
    if (out[o - 1] == 0) break;
  }
  out[o] = 0;
  return out;
}

uint8_t* wideToDoubleByte(const char16_t* units, int32_t start, int32_t count) {
  if (count < 0) count = 0;
  if (count & 0x40000000) fieldOutOfMemory();
  auto* out = static_cast<uint8_t*>(std::malloc(size_t(count) * 2 + 1));
  if (!out) return nullptr;
  int32_t o = 0;
  for (int32_t i = 0; i < count; ++i) {
    char16_t u = units[start + i];
    if (u == 0) break;
    if (u < 256) {
      out[o++] = uint8_t(u);
    } else {
      out[o++] = uint8_t(u >> 8);
      out[o++] = uint8_t(u & 0xFF);
    }
  }
  out[o] = 0;
  return out;
}

}  // namespace tq::text
