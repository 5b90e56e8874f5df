#include "platform/text/glint_string.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/numeric_helpers.h"

namespace tq {

namespace {
// The one empty text shared by every string in the empty-literal state. It is
// never written: any growth copies it into a fresh buffer first.
char gEmptyLiteral[1] = {0};
}  // namespace

int64_t FormatArg::asInt() const {
  switch (kind_) {
    case kInt:
      return i_;
    case kDouble:
      // Non-finite values read as 0; finite ones beyond the 64-bit range
      // saturate, since converting them is undefined.
      if (!std::isfinite(d_)) return 0;
      if (d_ >= 9223372036854775807.0) return INT64_MAX;
      if (d_ <= -9223372036854775808.0) return INT64_MIN;
      return int64_t(d_);
    case kPointer:
      return int64_t(reinterpret_cast<uintptr_t>(p_));
  }
  return 0;
}

double FormatArg::asDouble() const {
  return kind_ == kDouble ? d_ : double(asInt());
}

const void* FormatArg::asPointer() const {
  return kind_ == kPointer ? p_ : nullptr;
}

GlintString::GlintString(GlintString&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GlintString GlintString::withCapacity(int32_t n) {
  if (n < 0) nativeAbortTooLarge();
  GlintString s;
  s.capacity_ = n;
  if (n > 0) {
    s.text_ = static_cast<char*>(nativeAlloc(size_t(n), true));
    s.text_[0] = 0;
  }
  return s;
}

bool GlintString::isEmptyLiteral() const {
  return text_ == gEmptyLiteral;
}

void GlintString::clear() {
  if (text_ && text_ != gEmptyLiteral) nativeFree(text_);
  text_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

void GlintString::assign(const char* p, int32_t n) {
  size_t count = 0;
  if (p && n != 0) count = n < 0 ? std::strlen(p) : strnlen(p, size_t(n));
  if (count == 0) {
    clear();
    text_ = gEmptyLiteral;
    capacity_ = 1;
    return;
  }
  if (count >= size_t(INT32_MAX)) nativeAbortTooLarge();
  if (int64_t(count) < capacity_ && text_ != gEmptyLiteral) {
    // The source may lie inside this buffer (a tail of the own text).
    std::memmove(text_, p, count);
  } else {
    char* fresh = static_cast<char*>(nativeAlloc(count + 1, true));
    std::memcpy(fresh, p, count);
    clear();
    text_ = fresh;
    capacity_ = int32_t(count + 1);
  }
  text_[count] = 0;
  length_ = int32_t(count);
}

GlintString& GlintString::assignCString(const char* text) {
  assign(text, -1);
  return *this;
}

void GlintString::assignString(const GlintString& other) {
  if (&other == this) return;
  if (!other.text_) {
    clear();
    return;
  }
  assign(other.text_, -1);
}

GlintString& GlintString::operator=(const GlintString& other) {
  if (&other != this) assignString(other);
  return *this;
}

GlintString& GlintString::operator=(GlintString&& other) noexcept {
  if (&other != this) {
    clear();
    text_ = std::exchange(other.text_, nullptr);
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

// Moves the text into a new buffer of newCapacity bytes (which holds at least
// needed bytes and the NUL).
void GlintString::grow(int64_t needed, int64_t newCapacity) {
  if (newCapacity > INT32_MAX) newCapacity = INT32_MAX;
  if (needed + 1 > newCapacity) nativeOutOfMemory();
  char* fresh = static_cast<char*>(nativeAlloc(size_t(newCapacity), true));
  if (text_) std::memcpy(fresh, text_, size_t(length_) + 1);
  if (text_ != gEmptyLiteral) nativeFree(text_);
  text_ = fresh;
  capacity_ = int32_t(newCapacity);
}

void GlintString::appendChar(char c) {
  if (int64_t(length_) + 1 >= capacity_) {
    int64_t grown =
        capacity_ < 1024 ? int64_t(length_) + 257 : int64_t(length_) + 1 + uint32_t(capacity_) / 2;
    if (grown > INT32_MAX) nativeAbortTooLarge();
    grow(int64_t(length_) + 1, grown);
  }
  text_[length_++] = c;
  text_[length_] = 0;
}

void GlintString::append(const char* text) {
  if (text) appendN(text, std::strlen(text));
}

void GlintString::appendN(const char* text, size_t n) {
  if (!text || n == 0) return;
  n = strnlen(text, n);
  if (n == 0) return;
  int64_t total = int64_t(length_) + int64_t(n);
  if (n >= size_t(INT32_MAX) || total >= INT32_MAX - 1) nativeOutOfMemory();
  if (total + 1 >= capacity_) {
    int64_t grown = capacity_ < 1024 ? total + 257 : total + 1 + uint32_t(capacity_) / 2;
    // The appended bytes may lie inside the old buffer: copy before freeing.
    char* old = text_;
    bool ownsOld = old && old != gEmptyLiteral;
    if (grown > INT32_MAX) grown = INT32_MAX;
    char* fresh = static_cast<char*>(nativeAlloc(size_t(grown), true));
    if (old) std::memcpy(fresh, old, size_t(length_));
    std::memcpy(fresh + length_, text, n);
    if (ownsOld) nativeFree(old);
    text_ = fresh;
    capacity_ = int32_t(grown);
  } else {
    std::memmove(text_ + length_, text, n);
  }
  length_ = int32_t(total);
  text_[length_] = 0;
}

void GlintString::appendNumber(int64_t value, int radix) {
  if (radix < 2 || radix > 36) return;
  uint64_t v = uint64_t(value);
  if (value < 0 && radix == 10) {
    appendChar('-');
    v = 0 - v;
  }
  char digits[64];
  int n = 0;
  do {
    uint64_t d = v % uint64_t(radix);
    digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
    v /= uint64_t(radix);
  } while (v);
  while (n) appendChar(digits[--n]);
}

void GlintString::appendZeroPadded(int32_t value, int width) {
  int digits = value < 0 ? 2 : 1;  // a '-' counts toward the width
  for (int64_t v = value < 0 ? -int64_t(value) : value; v >= 10; v /= 10) ++digits;
  for (; digits < width; ++digits) appendChar('0');
  appendNumber(value, 10);
}

void GlintString::appendThreeChars(const char* three) {
  if (!three) return;
  for (int i = 0; i < 3; ++i) appendChar(three[i]);
}

void GlintString::appendDouble(double value) {
  // Small local printer: NaN and infinities by name, integral values without
  // a fraction, otherwise up to 15 significant digits, with an exponent
  // outside 1e-6..1e21. The script-2 runtime's own number printer takes this
  // over once that runtime exists; the forms above match it.
  if (std::isnan(value)) return append("NaN");
  if (std::isinf(value)) return append(value > 0 ? "Infinity" : "-Infinity");
  if (value == 0) return appendChar('0');
  char buf[64];
  if (value == std::trunc(value) && std::fabs(value) < 1e21) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return append(buf);
  }
  // Digits and exponent of the value rounded to 15 significant digits.
  std::snprintf(buf, sizeof buf, "%.14e", value);
  const char* p = buf;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[16];
  int n = 0;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  int exponent = std::atoi(p + 1);
  while (n > 1 && digits[n - 1] == '0') --n;
  if (negative) appendChar('-');
  if (exponent >= 21 || exponent < -6) {
    appendChar(digits[0]);
    if (n > 1) {
      appendChar('.');
      appendN(digits + 1, size_t(n - 1));
    }
    appendChar('e');
    appendChar(exponent < 0 ? '-' : '+');
    appendNumber(exponent < 0 ? -exponent : exponent, 10);
  } else if (exponent < 0) {
    append("0.");
    for (int i = -1; i > exponent; --i) appendChar('0');
    appendN(digits, size_t(n));
  } else {
    for (int i = 0; i <= exponent || i < n; ++i) {
      if (i == exponent + 1) appendChar('.');
      appendChar(i < n ? digits[i] : '0');
    }
  }
}

void GlintString::appendUrlEscaped(const char* text, int version, uint32_t flags, bool convert) {
  if (!text) return;
  char* converted = nullptr;
  if (version >= 6 && convert) converted = utf8ToNativeChars(text, true);
  const char* source = converted ? converted : text;
  for (const auto* p = reinterpret_cast<const uint8_t*>(source); *p; ++p) {
    uint8_t c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      appendChar(char(c));
    } else if (c == ' ' && (flags & 1)) {
      appendChar('+');
    } else {
      appendChar('%');
      appendHexByte(*this, c);
    }
  }
  nativeFree(converted);
}

void GlintString::vappendFormat(FormatText fmt, const FormatArg* args, size_t count) {
  const char* f = fmt.text();
  if (!f) return;
  size_t next = 0;
  auto arg = [&]() -> FormatArg { return next < count ? args[next++] : FormatArg(0); };
  for (; *f; ++f) {
    if (*f != '%') {
      appendChar(*f);
      continue;
    }
    char directive = *++f;
    switch (directive) {
      case 0:
        return;
      case '%':
        appendChar('%');
        break;
      case 'd':
        appendNumber(int32_t(arg().asInt()), 10);
        break;
      case 'x':
        appendNumber(int64_t(int32_t(arg().asInt())), 16);
        break;
      case 'p':
        append("0x");
        appendNumber(arg().asInt(), 16);
        break;
      case 's':
        append(static_cast<const char*>(arg().asPointer()));
        break;
      case 'c':
        appendChar(char(arg().asInt()));
        break;
      case 'b':
        appendChar(arg().asInt() ? 't' : 'f');
        break;
      case 'f':
        appendDouble(arg().asDouble());
        break;
      case '2':
        appendZeroPadded(int32_t(arg().asInt()), 2);
        break;
      case '3':
        appendThreeChars(static_cast<const char*>(arg().asPointer()));
        break;
      default:
        break;  // unknown directive: dropped, no argument taken
    }
  }
}

void GlintString::truncate(uint32_t n) {
  if (text_ && int64_t(n) < length_) {
    text_[n] = 0;
    length_ = int32_t(n);
  }
}

GlintString GlintString::substring(int32_t first, int32_t last) const {
  GlintString out;
  if (last == -1) last = length_ - 1;
  if (!text_ || first < 0 || first >= length_ || last < first || last >= length_) return out;
  out.assign(text_ + first, last - first + 1);
  return out;
}

double GlintString::charCodeAt(int32_t index) const {
  if (!text_ || index < 0 || index >= length_) return makeNaN();
  return double(int8_t(text_[index]));
}

namespace {
int compareBytes(const char* a, int32_t la, const char* b, int32_t lb) {
  int c = std::memcmp(a, b, size_t(la < lb ? la : lb));
  return c ? c : (la < lb ? -1 : la > lb ? 1 : 0);
}
}  // namespace

bool GlintString::equals(const GlintString& other) const {
  if (&other == this) return true;
  if (text_ && other.text_) return compareBytes(text_, length_, other.text_, other.length_) == 0;
  return !text_ && !other.text_;
}

bool GlintString::equalsCString(const char* text) const {
  if (text == text_) return true;
  return text && text_ && std::strcmp(text, text_) == 0;
}

bool GlintString::lessThan(const GlintString& other) const {
  if (&other == this) return false;
  if (text_ && other.text_) return compareBytes(text_, length_, other.text_, other.length_) < 0;
  if (!text_) return other.text_ && other.length_ > 0;
  return false;
}

void GlintString::toLowerAscii() {
  if (!text_ || text_ == gEmptyLiteral) return;
  for (int32_t i = 0; i < length_; ++i) text_[i] = char(asciiToLower(uint8_t(text_[i])));
}

void GlintString::toUpperAscii() {
  if (!text_ || text_ == gEmptyLiteral) return;
  for (int32_t i = 0; i < length_; ++i) text_[i] = char(asciiToUpper(uint8_t(text_[i])));
}

void appendHexByte(GlintString& s, uint8_t byte) {
  s.appendChar(hexDigitUpper(byte >> 4));
  s.appendChar(hexDigitUpper(byte));
}

char* percentEncodeUtf8(const GlintString& s, int flag) {
  if (!s.text() || s.length() == 0) return nullptr;
  GlintString out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.text());
  while (*p) {
    uint8_t lead = *p;
    int n = lead < 0xC0   ? 1
            : lead < 0xE0 ? 2
            : lead < 0xF0 ? 3
            : lead < 0xF8 ? 4
            : lead < 0xFC ? 5
                          : 6;
    if (n == 1) {
      bool keep = flag == 0 || (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') ||
                  (lead >= '0' && lead <= '9') || lead == '-' || lead == '.';
      if (keep) {
        out.appendChar(char(lead));
      } else {
        out.appendChar('%');
        appendHexByte(out, lead);
      }
      ++p;
      continue;
    }
    // A sequence cut short by the terminating NUL ends the walk there, so the
    // NUL is never stepped over.
    for (int i = 0; i < n && *p; ++i, ++p) {
      out.appendChar('%');
      appendHexByte(out, *p);
    }
  }
  return duplicateBytesAsCString(out.text() ? out.text() : "", size_t(out.length()));
}

}  // namespace tq
