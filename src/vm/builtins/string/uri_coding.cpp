/*
 * Translates between UTF-16 units and percent escapes in two schemes that share the hex helpers.
 * The URI pair works in code points: encodeUri joins surrogate pairs and escapes their UTF-8
 * bytes, and decodeUri rebuilds the units. Both give up with nullopt at the first bad input, so no
 * partial text gets out. The escape pair works unit by unit without UTF-8, and unescapeText copies
 * what it cannot read instead of failing.
 */
#include "vm/builtins/string/uri_coding.h"

#include <cstdint>

#include "platform/text/utf.h"

namespace tq {

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

bool isUnreserved(char16_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::u16string_view(u"-_.!~*'()").find(c) != std::u16string_view::npos;
}
bool isReserved(char16_t c) { return std::u16string_view(u";/?:@&=+$,#").find(c) != std::u16string_view::npos; }

int hexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendByte(std::u16string& out, uint32_t b) {
  out += u'%';
  out += kHex[(b >> 4) & 15];
  out += kHex[b & 15];
}

// The byte of "%XX" at i, or -1.
int escapedByte(std::u16string_view text, size_t i) {
  // The bound also covers a position past the end, which decodeUri can pass when a sequence is cut
  // short.
  if (i + 2 >= text.size() || text[i] != '%') return -1;
  int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::optional<std::u16string> encodeUri(std::u16string_view text, bool component) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // The percent sign is in neither set, so it is itself escaped, as %25.
    if (c < 128 && (isUnreserved(c) || (!component && isReserved(c)))) {
      out += c;
      continue;
    }
    uint32_t cp = c;
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600; the extra step of i
      // skips the low half.
      cp = 0x10000 + (uint32_t(c) - 0xD800) * 0x400 + (uint32_t(text[i + 1]) - 0xDC00);
      ++i;
    }
    char bytes[4];
    const int n = writeUtf8CodePoint(cp, bytes);
    for (int k = 0; k < n; ++k) appendByte(out, uint8_t(bytes[k]));
  }
  return out;
}

std::optional<std::u16string> decodeUri(std::u16string_view text, bool component, bool allowFourBytes) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    int b = escapedByte(text, i);
    if (b < 0) return std::nullopt;
    if (b < 0x80) {
      // Decoding "%2F" to "/" would turn data into a separator, so the whole-URI form copies the
      // three units unchanged.
      if (!component && isReserved(char16_t(b)))
        out.append(text.substr(i, 3));
      else
        out += char16_t(b);
      i += 2;
      continue;
    }
    // Counts the leading one bits, which give the sequence length. A count of 1 is a continuation
    // byte with no lead.
    int n = 0;
    while (n < 8 && (b & (0x80 >> n))) ++n;
    if (n == 1 || n > 4) return std::nullopt;
    // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3, the mask 0x0F leaves 2, and
    // the two continuation bytes build 0x82 and then 0x20AC.
    uint32_t cp = uint32_t(b) & (0xFFu >> (n + 1));
    size_t at = i + 3;
    for (int k = 1; k < n; ++k, at += 3) {
      int cb = escapedByte(text, at);
      if (cb < 0 || (cb & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | uint32_t(cb & 0x3F);
    }
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n]) return std::nullopt;  // overlong
    if (n == 4 && !allowFourBytes) return std::nullopt;
    if (cp > 0x10FFFF) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      // Encoded surrogates decode to themselves (a lone surrogate).
      out += char16_t(cp);
    }
    // The loop's own increment then lands just after the last escape read.
    i = at - 1;
  }
  return out;
}

std::u16string escapeText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c > 255) {
      out += u"%u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else if (c >= 128 || !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             std::u16string_view(u"@*_+-./").find(c) != std::u16string_view::npos)) {
      appendByte(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string unescapeText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    size_t digits = 2, from = i + 1;
    // The long form needs six units from i. If fewer remain, the two-digit form is tried and fails
    // on the "u".
    if (i + 5 < text.size() && text[i + 1] == 'u') {
      digits = 4;
      from = i + 2;
    }
    uint32_t value = 0;
    bool ok = from + digits <= text.size();
    for (size_t k = 0; ok && k < digits; ++k) {
      int h = hexValue(text[from + k]);
      if (h < 0) ok = false;
      value = value * 16 + uint32_t(h);
    }
    if (!ok) {
      // Only the percent sign is copied; the units after it are read again as ordinary text.
      out += c;
      continue;
    }
    out += char16_t(value);
    i = from + digits - 1;
  }
  return out;
}

}  // namespace tq
