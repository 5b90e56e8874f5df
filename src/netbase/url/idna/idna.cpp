/*
 * Turns a UTF-16 host name into its ASCII form, label by label. idnaToAscii resets the results and
 * calls hostToAscii, which cuts the text at separators and hands each label to labelToAscii. A
 * label with a non-ASCII unit goes through namePrep and normalize, then punycodeEncode writes it
 * behind `xn--`. The first failing label stops the conversion, and its code ends up in the Detail.
 * Sizes are capacity going in and length without the NUL coming out, written only on success.
 */
#include "netbase/url/idna/idna.h"

#include <cstring>

namespace tq::idna {

namespace {

constexpr uint64_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr uint64_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

bool isSeparator(char16_t u) { return u == 0x2E || u == 0x3002 || u == 0xFF0E || u == 0xFF61; }

// Decomposes one code point into `out` (room for `room` entries); returns
// the entries written, or -1 when they do not fit.
int decompose(uint64_t cp, uint64_t* out, int room) {
  // Hangul syllables are numbered by lead, vowel and tail. D55C is 10588 above the base: 10588 /
  // 588 = 18 gives lead 1112, the remainder 4 / 28 = 0 gives vowel 1161, and 10588 % 28 = 4 gives
  // tail 11AB. Tail 0 means none, hence two entries.
  if (cp >= kSBase && cp < kSBase + kSCount) {
    uint64_t s = cp - kSBase;
    uint64_t l = kLBase + s / kNCount, v = kVBase + (s % kNCount) / kTCount, t = kTBase + s % kTCount;
    int n = t == kTBase ? 2 : 3;
    if (n > room) return -1;
    out[0] = l;
    out[1] = v;
    if (n == 3) out[2] = t;
    return n;
  }
  if (room < 1) return -1;
  // A0 becomes a plain space, which labelToAscii then refuses with kStd3Ascii.
  out[0] = cp == 0xA0 ? 0x20 : cp;
  return 1;
}

int normalize(const uint64_t* in, int32_t count, uint64_t* out, int32_t* outCount) {
  if (!in || count <= 0) return kNoNormInput;
  uint64_t tmp[kMaxCodePoints];
  int n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (in[i] == 0) return kEmptyCodePoint;
    // The bound applies to the decomposed count: a syllable can take three entries, so a Hangul
    // label may fail here with fewer than kMaxCodePoints characters.
    int w = decompose(in[i], tmp + n, kMaxCodePoints - n);
    if (w < 0) return kNormOutput;
    n += w;
  }
  // Compose: L + V into LV, LV + T into LVT; nothing else composes.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t c = tmp[i];
    if (m > 0) {
      uint64_t last = out[m - 1];
      if (last >= kLBase && last < kLBase + kLCount && c >= kVBase && c < kVBase + kVCount) {
        out[m - 1] = kSBase + ((last - kLBase) * kVCount + (c - kVBase)) * kTCount;
        continue;
      }
      // Only a syllable without a tail, its index divisible by 28, can take one, and kTBase itself
      // stands for no tail. D558 is 378 * 28 above the base, so 11AB makes it D558 + 4 = D55C.
      if (last >= kSBase && last < kSBase + kSCount && (last - kSBase) % kTCount == 0 && c > kTBase &&
          c < kTBase + kTCount) {
        out[m - 1] = last + (c - kTBase);
        continue;
      }
    }
    out[m++] = c;
  }
  if (m == 0) return kNormOutput;
  *outCount = m;
  return kOk;
}

char digitChar(uint32_t d) { return char(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Sets the bias for the next code point from the size of the last delta; the first delta is damped
// much harder, by 700 instead of 2.
uint32_t adapt(uint32_t delta, uint32_t numPoints, bool first) {
  delta = first ? delta / 700 : delta / 2;
  delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((36 - 1) * 26) / 2) {
    delta /= 36 - 1;
    k += 36;
  }
  return k + (36 - 1 + 1) * delta / (delta + 38);
}

}  // namespace

int punycodeEncode(int32_t count, const uint64_t* cps, int32_t* size, char* out) {
  if (!size || !out || count < 0 || (count > 0 && !cps)) return kBadArgument;
  const int32_t max = *size;
  int32_t o = 0;
  for (int32_t j = 0; j < count; ++j) {
    if (cps[j] >= 0x80) continue;
    if (o >= max) return 1;
    out[o++] = char(cps[j]);
  }
  const uint32_t b = uint32_t(o);
  uint32_t h = b;
  if (b > 0) {
    if (o >= max) return 1;
    out[o++] = '-';
  }
  uint64_t n = 128;
  uint32_t delta = 0, bias = 72;
  while (h < uint32_t(count)) {
    uint64_t m = UINT64_MAX;
    for (int32_t j = 0; j < count; ++j)
      if (cps[j] >= n && cps[j] < m) m = cps[j];
    // Each code point value passed over adds h + 1 to delta; dividing here keeps that product from
    // overflowing 32 bits. In `bücher`, h = 5 and the step from 128 to 252 adds 124 * 6 = 744.
    if (m - n > (UINT32_MAX - delta) / (h + 1)) return kTooLong;
    delta += uint32_t(m - n) * (h + 1);
    n = m;
    for (int32_t j = 0; j < count; ++j) {
      if (cps[j] < n) {
        if (++delta == 0) return kTooLong;
      }
      if (cps[j] == n) {
        // Digits go out lowest first. In `bücher` the b before ü raises delta to 745; with bias 72
        // the thresholds are 1, 1 and 26, the digits 10, 21 and 0, and the result `bcher-kva`.
        uint32_t q = delta;
        for (uint32_t k = 36;; k += 36) {
          uint32_t t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
          if (q < t) break;
          if (o >= max) return 1;
          out[o++] = digitChar(t + (q - t) % (36 - t));
          q = (q - t) / (36 - t);
        }
        if (o >= max) return 1;
        out[o++] = digitChar(q);
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  *size = o;
  return kOk;
}

int namePrep(const char16_t* units, int32_t count, uint64_t* out, int32_t* outCount, uint64_t* reported) {
  if (!units || count <= 0 || !out || !outCount) return kNoCaseInput;
  uint64_t cps[kMaxCodePoints];
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint64_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return kSurrogate;
      cp = 0x10000 + (cp - 0xD800) * 1024 + (uint64_t(units[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return kSurrogate;
    }
    if (n >= kMaxCodePoints) return kTooLong;
    cps[n++] = cp == 'A' ? 'a' : cp;
  }
  int r = normalize(cps, n, out, outCount);
  if (r != kOk) return r;
  bool hasBidiMark = false, hasUpper = false;
  for (int32_t i = 0; i < *outCount; ++i) {
    uint64_t cp = out[i];
    if (cp > 0x10FFFF) return kAboveUnicode;
    if (cp >= 0x80 && cp <= 0xA0) {
      if (reported) *reported = cp;
      return kProhibited;
    }
    if (cp == 0x5BE) hasBidiMark = true;
    if (cp >= 'A' && cp <= 'Z') hasUpper = true;
  }
  if (hasBidiMark) {
    if (out[0] != 0x5BE || out[*outCount - 1] != 0x5BE) return kBidiPlacement;
    if (hasUpper) return kBidiUpperCase;
  }
  return kOk;
}

int labelToAscii(const char16_t* units, int32_t count, char* out, int32_t* size, uint64_t* reported) {
  if (!units || !out || !size) return kBadArgument;
  if (count > kMaxLabelUnits || *size < kMinBuffer) return kTooLong;
  uint64_t cps[kMaxCodePoints];
  int32_t n = 0;
  bool ascii = true;
  for (int32_t i = 0; i < count; ++i)
    if (units[i] > 0x7F) ascii = false;
  // An ASCII label skips namePrep and keeps its letter case. One that already starts with `xn--`
  // passes unchanged, since the prefix is refused only in labels with non-ASCII characters.
  if (ascii) {
    for (int32_t i = 0; i < count; ++i) cps[n++] = units[i];
  } else {
    int r = namePrep(units, count, cps, &n, reported);
    if (r != kOk) return r;
  }
  bool allAscii = true;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t c = cps[i];
    if (c < 0x80) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return kStd3Ascii;
    } else {
      allAscii = false;
    }
  }
  if (n > 0 && (cps[0] == '-' || cps[n - 1] == '-')) return kStd3Hyphen;
  int32_t len = 0;
  if (allAscii) {
    if (n == 0 || n > 63) return kLabelLength;
    for (int32_t i = 0; i < n; ++i) out[len++] = char(cps[i]);
  } else {
    auto lower = [](uint64_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (n >= 4 && lower(cps[0]) == 'x' && lower(cps[1]) == 'n' && cps[2] == '-' && cps[3] == '-')
      return kAcePrefix;
    std::memcpy(out, "xn--", 4);
    int32_t room = kMaxPunycode;
    int r = punycodeEncode(n, cps, &room, out + 4);
    if (r != kOk) return kTooLong;
    len = 4 + room;
    // The limit of 63 includes the four prefix bytes.
    if (len > 63) return kLabelLength;
  }
  out[len] = 0;
  *size = len;
  return kOk;
}

int hostToAscii(const char16_t* text, int32_t count, char* out, int32_t* size, uint64_t* reported) {
  if (!text || !out || !size || count <= 0 || *size <= 0) return kBadArgument;
  if (count > kMaxHostUnits) return kTooLong;
  const int32_t cap = *size < kMaxOutput ? *size : kMaxOutput;  // bytes, NUL included
  int32_t o = 0;
  int32_t start = 0;
  // `i` runs up to `count` itself so that the last label, with no separator after it, is converted
  // too.
  for (int32_t i = 0; i <= count; ++i) {
    if (i < count && !isSeparator(text[i])) continue;
    // An empty label is skipped but its separator is still written, so `a..b` and a final dot are
    // kept.
    if (i > start) {
      char label[kMinBuffer];
      int32_t labelSize = kMinBuffer;
      int r = labelToAscii(text + start, i - start, label, &labelSize, reported);
      if (r != kOk) return r;
      // The extra byte is for the NUL; the dot below needs two for the same reason.
      if (o + labelSize + 1 > cap) return kTooLong;
      std::memcpy(out + o, label, size_t(labelSize));
      o += labelSize;
    }
    if (i < count) {
      if (o + 2 > cap) return kTooLong;
      out[o++] = '.';
    }
    start = i + 1;
  }
  out[o] = 0;
  *size = o;
  return kOk;
}

int idnaToAscii(const char16_t* text, int32_t count, char* out, int32_t* size, Detail* detail) {
  if (!text || !out || !size || !detail || count <= 0 || *size <= 0 || *size < kMinBuffer) return kBadArgument;
  std::memset(out, 0, size_t(*size));
  *detail = Detail();
  if (count > kMaxHostUnits) return kTooLong;
  uint64_t reported = 0;
  int32_t n = *size;
  int r = hostToAscii(text, count, out, &n, &reported);
  if (r != kOk) {
    // Labels before the failing one are already in `out`, so the text is emptied again.
    out[0] = 0;
    detail->code = r;
    if (r == kProhibited) detail->codePoint = reported;
    return kFailed;
  }
  *size = n;
  return kOk;
}

}  // namespace tq::idna
