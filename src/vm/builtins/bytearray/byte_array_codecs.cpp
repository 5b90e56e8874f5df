#include "vm/builtins/bytearray/byte_array_codecs.h"

#include <cstring>

#include "vm/builtins/bytearray/byte_array.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint8_t kInvalid = 0xFF, kPad = 0xFE;

struct Base64Table {
  uint8_t v[256];
  constexpr Base64Table() : v() {
    for (auto& e : v) e = kInvalid;
    for (int i = 0; i < 64; ++i) v[uint8_t(kBase64Digits[i])] = uint8_t(i);
    v[uint8_t('-')] = 62;
    v[uint8_t('_')] = 63;
    v[uint8_t('=')] = kPad;
  }
};
constexpr Base64Table kBase64Table;

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string base64Encode(const uint8_t* bytes, size_t count) {
  std::string out((count + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t w = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    *o++ = kBase64Digits[w >> 18];
    *o++ = kBase64Digits[(w >> 12) & 63];
    *o++ = kBase64Digits[(w >> 6) & 63];
    *o++ = kBase64Digits[w & 63];
  }
  if (size_t rest = count - i) {
    uint32_t w = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    o[0] = kBase64Digits[w >> 18];
    o[1] = kBase64Digits[(w >> 12) & 63];
    if (rest == 2) o[2] = kBase64Digits[(w >> 6) & 63];
  }
  return out;
}

bool base64Decode(const uint8_t* text, size_t n, std::vector<uint8_t>& out) {
  if (n % 4 == 1) return false;
  const size_t groups = n / 4;
  // "=" only in the third or fourth place of the last group of a padded
  // text (n mod 4 = 0); inside that group it counts as zero bits.
  size_t pads = 0;
  for (size_t k = 0; k < n; ++k) {
    uint8_t v = kBase64Table.v[text[k]];
    if (v == kInvalid) return false;
    if (v == kPad) {
      if (n % 4 != 0 || k + 2 < n) return false;
      ++pads;
    }
  }
  size_t size = groups * 3 - pads + (n % 4 == 2 ? 1 : n % 4 == 3 ? 2 : 0);
  const size_t base = out.size();
  out.resize(base + size);
  uint8_t* o = out.data() + base;
  auto val = [&](size_t k) -> uint32_t {
    uint8_t v = kBase64Table.v[text[k]];
    return v == kPad ? 0 : v;
  };
  for (size_t g = 0; g < groups; ++g) {
    const size_t k = g * 4;
    uint32_t w = val(k) << 18 | val(k + 1) << 12 | val(k + 2) << 6 | val(k + 3);
    size_t emit = 3;
    if (g + 1 == groups) emit -= (text[k + 2] == '=') + (text[k + 3] == '=');
    if (emit >= 1) *o++ = uint8_t(w >> 16);
    if (emit >= 2) *o++ = uint8_t(w >> 8);
    if (emit >= 3) *o++ = uint8_t(w);
  }
  const size_t rest = n % 4;
  if (rest >= 2) {
    const size_t k = groups * 4;
    uint32_t w = val(k) << 18 | val(k + 1) << 12 | (rest == 3 ? val(k + 2) << 6 : 0);
    *o++ = uint8_t(w >> 16);
    if (rest == 3) *o++ = uint8_t(w >> 8);
  }
  return true;
}

std::string hexEncode(const uint8_t* bytes, size_t count) {
  std::string out(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return out;
}

bool hexDecode(const uint8_t* text, size_t count, std::vector<uint8_t>& out) {
  if (count % 2) return false;
  const size_t base = out.size();
  out.resize(base + count / 2);
  for (size_t i = 0; i < count; i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      out.resize(base);
      return false;
    }
    out[base + i / 2] = uint8_t(hi << 4 | lo);
  }
  return true;
}

String* byteArrayToString(Toplevel* toplevel, const ByteArray& array) {
  ScriptCore* core = toplevel->core();
  const uint32_t len = array.length();
  const uint8_t* d = array.readableData();
  if (len >= 3 && d[0] == 0xFF && d[1] == 0xFE)
    return core->newStringUTF16Ordered(true, reinterpret_cast<const char16_t*>(d + 2), int32_t((len - 2) / 2));
  if (len >= 3 && d[0] == 0xFE && d[1] == 0xFF)
    return core->newStringUTF16Ordered(false, reinterpret_cast<const char16_t*>(d + 2), int32_t((len - 2) / 2));
  if (len >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF)
    return core->newStringUTF8(reinterpret_cast<const char*>(d + 3), int32_t(len - 3));
  if (len == 0) return core->newStringLatin1("", 0);
  return core->newStringUTF8(reinterpret_cast<const char*>(d), int32_t(len));
}

}  // namespace tq
