/*
 * Builds, compares, searches and cuts immutable text held as 8-bit or 16-bit units. A String
 * either owns its characters (inline behind its header or in a separate buffer), points at static
 * text, or is a view into another String. Text is reached through bytes(), which resolves a view
 * by way of its master, and withUnits, which picks the unit type. Substrings become views, and
 * appends write into a buffer's spare tail when nothing has claimed it yet. The field master_ is
 * shared between two uses: the owner of a view, or a cached number in strings that are not views.
 */
#include "vm/core/strings/string.h"

#include <algorithm>
#include <cstring>

#include "gc/heap/page_heap.h"
#include "vm/core/values/text_to_number.h"

namespace tq {

namespace {

// While this is on, new text goes into separate buffers of kind kPoisoned, which the destructor
// overwrites with 0xDD. Inline storage, substring views and in-place appends are all bypassed, so
// that such a buffer is not shared between strings.
std::atomic<bool> gPoisoning{false};
// Written by stringKeepAlive; the value itself carries no information.
std::atomic<uintptr_t> gKeepAliveWord{0};

// Copies the n bytes of a short inline text with a few overlapping moves:
// such texts (numbers, names) are too short to pay for the library call.
inline void copyShort(uint8_t* d, const uint8_t* s, size_t n) {
  // The loop stops before the last block, and the tail move ends exactly at n, overlapping what
  // was copied. For n = 20 it copies bytes 0-15, then 4-19; for n = 16 the loop does not run and
  // the tail move does it all.
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    // Both words are loaded before either is stored. For n = 11 they cover bytes 0-7 and 3-10.
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    // First, middle and last byte cover lengths 1 to 3: n = 1 writes index 0 three times, n = 2
    // writes 0, 1, 1 and n = 3 writes 0, 1, 2.
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// Calls f with the string's characters as const uint8_t* or const char16_t*.
template <class F>
decltype(auto) withUnits(const String* s, F&& f) {
  // The callback is instantiated for both unit types and must return the same type from each. It
  // gets a bare pointer, so callers follow up with stringKeepAlive to hold the String until the
  // characters have been read.
  if (s->is8Bit()) return f(s->chars8());
  return f(s->chars16());
}

// Units are compared by value, so an 8-bit and a 16-bit string with the same text are equal. Both
// sides must have at least n units.
template <class A, class B>
bool unitsEqual(const A* a, const B* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (uint32_t(a[i]) != uint32_t(b[i])) return false;
  return true;
}

// Here last is the highest start position still tried, so the caller must ensure that last + n
// stays within hay. When from is beyond last the result is -1.
template <class A, class B>
int32_t findUnits(const A* hay, int32_t from, int32_t last, const B* needle, int32_t n) {
  for (int32_t i = from; i <= last; ++i)
    if (unitsEqual(hay + i, needle, n)) return i;
  return -1;
}

template <class A, class B>
int32_t findUnitsBackward(const A* hay, int32_t from, const B* needle, int32_t n) {
  for (int32_t i = from; i >= 0; --i)
    if (unitsEqual(hay + i, needle, n)) return i;
  return -1;
}

// Equal widths are copied as a block. Widening zero-extends, while narrowing cuts off the high
// byte, so a caller that narrows must first know that the units fit.
template <class D, class S>
void copyUnits(D* dst, const S* src, int32_t n) {
  if constexpr (sizeof(D) == sizeof(S)) {
    std::memcpy(dst, src, size_t(n) * sizeof(D));
  } else {
    for (int32_t i = 0; i < n; ++i) dst[i] = D(src[i]);
  }
}

// The hash depends on unit values alone, so equal text hashes alike in either width. The right
// shift is on a signed value and brings down the sign bits. For "ab": h is 97, then (97 << 4) ^ 98
// = 1650.
template <class T>
uint32_t hashUnits(const T* p, int32_t n) {
  int32_t h = 0;
  for (int32_t i = 0; i < n; ++i)
    h = (h >> 28) ^ int32_t(uint32_t(h) << 4) ^ int32_t(uint32_t(p[i]));
  return uint32_t(h);
}

// Array index text: 1-10 digits, no leading zero unless alone.
template <class T>
bool parseIndex(const T* p, int32_t n, uint64_t& value) {
  // Ten digits reach at most 9999999999, which fits the 64-bit total without overflow. Callers
  // apply their own upper bound; value is written only on success.
  if (n < 1 || n > 10) return false;
  if (n > 1 && p[0] == '0') return false;
  uint64_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t u = uint32_t(p[i]);
    if (u < '0' || u > '9') return false;
    v = v * 10 + (u - '0');
  }
  value = v;
  return true;
}

}  // namespace

void setStringPoisoning(bool on) {
  gPoisoning.store(on, std::memory_order_relaxed);
}
bool stringPoisoning() {
  return gPoisoning.load(std::memory_order_relaxed);
}
// Storing the address in a global atomic is a use the compiler has to keep, so the pointer stays
// live up to this call. Call it after the last read through a character pointer taken from s.
void stringKeepAlive(const String* s) {
  gKeepAliveWord.store(reinterpret_cast<uintptr_t>(s), std::memory_order_relaxed);
}

namespace {
std::atomic<StringCore::StringTooLongHandler> gTooLongHandler{nullptr};
}  // namespace

// The release store pairs with the acquire load in stringTooLong, so a thread that sees the
// handler also sees what was written before it was installed.
void StringCore::setTooLongHandler(StringTooLongHandler handler) {
  gTooLongHandler.store(handler, std::memory_order_release);
}

// This does not return to its caller: if no handler is set, raisesTooLong_ is off, or the handler
// itself returns, the process aborts. appendChars relies on that when it narrows the total to 32
// bits.
void StringCore::stringTooLong(int64_t units) {
  if (StringTooLongHandler h = gTooLongHandler.load(std::memory_order_acquire); h && raisesTooLong_) h(this, units);
  gcAbortTooLarge();
}

// Lengths are kept in int32_t, so a text of 2^31 bytes or more aborts here instead of turning
// negative in the caller's cast.
size_t checkedStrlen(const char* chars) {
  size_t n = std::strlen(chars);
  if (n >= 0x80000000u) gcAbortTooLarge();
  return n;
}

// Null counts as empty. The limit is tested while counting, so the final cast cannot overflow.
int32_t checkedUtf16Length(const char16_t* units) {
  if (!units) return 0;
  size_t n = 0;
  while (units[n]) {
    if (++n >= 0x80000000u) gcAbortTooLarge();
  }
  return int32_t(n);
}

// --- construction ---------------------------------------------------------------

String* String::make(Collector* c, uintptr_t buffer, uintptr_t master, int32_t length,
                     uint32_t flags) {
  return new (c) String(buffer, master, length, flags);
}

// Short text lives at the end of the String itself: one allocation, one
// free, and the characters next to the header that is read first.
[[gnu::always_inline]] inline String* String::makeInline(Collector* c, const void* chars,
                                                         int32_t length, int32_t width, bool ascii,
                                                         size_t bytes) {
  // Allocated as RcObjectBase's operator new allocates, inline.
  void* mem =
      c->allocInline(sizeof(String) + bytes, kGCExactlyTraced | kGCReferenceCounted |
                                                 kGCContainsPointers | kGCFinalize | kGCZero);
  // The constructor runs on memory already obtained from the collector; buffer_ can be set only
  // afterwards, because it points into this same object.
  String* s = ::new (mem) String(c, length);
  s->buffer_ = reinterpret_cast<uintptr_t>(s->inlineChars());
  if (chars)
    copyShort(s->inlineChars(), static_cast<const uint8_t*>(chars), size_t(length) << width);
  // The allocation may be larger than asked for, and the surplus becomes spare room for appends.
  // It is capped at kMaxSpare, the most the flags record.
  uint32_t usable = uint32_t((Collector::objectSize(s) - sizeof(String)) >> width);
  uint32_t spare = std::min<uint32_t>(usable - uint32_t(length), kMaxSpare);
  s->flags_ = uint32_t(width) | kInlineFlag | ((width == 0 && ascii) ? uint32_t(kAsciiFlag) : 0u) |
              (spare << kSpareShift);
  return s;
}

// The unsigned cast makes a negative length look huge, so it skips the inline path and is rejected
// by createDynamic.
String* String::createShortAscii(Collector* c, const char* chars, int32_t length) {
  if (uint32_t(length) <= kMaxInlineBytes && !stringPoisoning())
    return makeInline(c, chars, length, 0, true, size_t(length));
  return createDynamic(c, chars, length, 0, true, 0);
}

// Returns null when the text cannot be inline, and the caller must then build it another way. On
// success the ASCII flag is already set, so the caller must write length characters, all below
// 128.
String* String::createShortAsciiToFill(Collector* c, int32_t length, char*& chars) {
  if (uint32_t(length) > kMaxInlineBytes || stringPoisoning()) return nullptr;
  String* s = makeInline(c, nullptr, length, 0, true, size_t(length));
  chars = reinterpret_cast<char*>(s->inlineChars());
  return s;
}

// Makes a string that owns its text, with room for extra more units behind it. When chars is null
// the caller must fill the first length units itself. Negative sizes, and totals of 2^31 units or
// bytes, abort.
String* String::createDynamic(Collector* c, const void* chars, int32_t length, int32_t width,
                              bool ascii, int32_t extra) {
  if (length < 0 || extra < 0) gcAbortTooLarge();
  uint64_t units = uint64_t(length) + uint64_t(extra);
  if (units >= 0x80000000u || (units << width) >= 0x80000000u) gcAbortTooLarge();
  const uint32_t kind = stringPoisoning() ? kPoisoned : kDynamic;
  if ((units << width) <= kMaxInlineBytes && kind == kDynamic)
    return makeInline(c, chars, length, width, ascii, size_t(units << width));
  // The caller writes the first `length` units (copied here, or by the
  // maker given no chars); the rest is cleared below, so a large buffer may
  // come from reused pages as they are.
  void* buf = c->alloc(size_t(units << width), kGCMayFail | kGCUninitialized);
  // The generous request was allowed to fail. The second one keeps the full text but trims the
  // extra room to 16384 bytes (8192 units when 16-bit) and no longer asks for a null result on
  // failure.
  if (!buf) {
    units = uint64_t(length) + std::min<uint64_t>(uint64_t(extra), 16384u >> width);
    buf = c->alloc(size_t(units << width), kGCUninitialized);
  }
  if (chars && length > 0) std::memcpy(buf, chars, size_t(length) << width);
  // (Small items always read zero.)
  const size_t written = size_t(length) << width;
  // Clears everything behind the text in large items, including the rounding surplus, because the
  // buffer was requested uninitialized.
  if (Collector::objectSize(buf) > kLargestSmallSize && Collector::objectSize(buf) > written)
    std::memset(static_cast<char*>(buf) + written, 0, Collector::objectSize(buf) - written);
  uint32_t usable = uint32_t(Collector::objectSize(buf) >> width);
  uint32_t spare = std::min<uint32_t>(usable - uint32_t(length), kMaxSpare);
  uint32_t flags = uint32_t(width) | (kind << kKindShift) |
                   ((width == 0 && ascii) ? uint32_t(kAsciiFlag) : 0u) | (spare << kSpareShift);
  // The String is created with an empty buffer_ and the pointer is then stored through the write
  // barrier, so that the collector learns of the reference.
  String* s = make(c, 0, 0, length, flags);
  gcWriteBarrier(c, s, &s->buffer_, buf);
  return s;
}

// In a view, buffer_ is a byte offset into the owner's text, not an address. Views therefore stay
// right when makeDynamic gives the owner a new buffer. The view holds a counted reference to the
// owner, released in the destructor or by makeDynamic.
String* String::makeDependent(Collector* c, String* owner, uintptr_t byteOffset, int32_t length,
                              uint32_t extraFlags) {
  uint32_t flags = (owner->flags_ & kWidth16) | (kDependent << kKindShift) | extraFlags;
  String* s = make(c, byteOffset, 0, length, flags);
  gcWriteBarrierRC(c, s, &s->master_, owner);
  return s;
}

// A negative length means the text ends at a zero byte. Static text is referenced without copying,
// so it must outlive the string and its views; with width 1 it is widened into a copy regardless.
// The bytes are not scanned, so the ASCII flag stays off.
String* String::createLatin1(StringCore* core, const char* chars, int32_t length, int32_t width,
                             bool isStatic) {
  Collector* c = core->collector();
  if (!chars) {
    chars = "";
    length = 0;
    isStatic = true;
  } else if (length < 0) {
    length = int32_t(checkedStrlen(chars));
  }
  if (width == 1) {
    String* s = createDynamic(c, nullptr, length, 1, false, 0);
    copyUnits(const_cast<char16_t*>(s->chars16()), reinterpret_cast<const uint8_t*>(chars), length);
    return s;
  }
  // Empty and one-character texts use the core's shared strings where it has them, so the result
  // may be an object that others hold too.
  if (length == 0 && core->emptyString()) return core->emptyString();
  if (length == 1) {
    if (String* one = core->charString(uint8_t(chars[0]))) return one;
  }
  if (isStatic)
    return make(c, reinterpret_cast<uintptr_t>(chars), 0, length, kStatic << kKindShift);
  return createDynamic(c, chars, length, 0, false, 0);
}

// Width 1 keeps 16-bit units without scanning, and width 0 demands Latin-1 and returns null if a
// unit exceeds 255. Other values choose the narrowest fit: "caf" plus U+00E9 becomes 8-bit, while
// text with U+20AC becomes 16-bit.
String* String::createUTF16(StringCore* core, const char16_t* units, int32_t length, int32_t width,
                            bool isStatic, bool strict) {
  Collector* c = core->collector();
  if (!units) {
    units = u"";
    length = 0;
    isStatic = true;
  } else if (length < 0) {
    length = checkedUtf16Length(units);
  }
  bool wide = width == 1;
  bool ascii = true;
  if (width != 1) {
    for (int32_t i = 0; i < length; ++i) {
      uint32_t u = units[i];
      if (u < 128) continue;
      ascii = false;
      if (u < 256) continue;
      wide = true;
      // A high surrogate followed by a low one is accepted and skipped as a pair. Without that
      // partner, strict mode gives up with null.
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
          ++i;
        } else if (strict) {
          return nullptr;
        }
      }
    }
    if (wide && width == 0) return nullptr;
  }
  // Narrowing needs a new buffer, so isStatic has no effect on this path.
  if (!wide) {
    if (length == 0 && core->emptyString()) return core->emptyString();
    if (length == 1) {
      if (String* one = core->charString(units[0])) return one;
    }
    String* s = createDynamic(c, nullptr, length, 0, ascii, 0);
    copyUnits(const_cast<uint8_t*>(s->chars8()), units, length);
    return s;
  }
  if (isStatic)
    return make(c, reinterpret_cast<uintptr_t>(units), 0, length,
                kWidth16 | (kStatic << kKindShift));
  return createDynamic(c, units, length, 1, false, 0);
}

// Releases whatever the kind says is held: a separate buffer, or the counted reference to a
// master. Inline characters go away with the String itself, and static text is left alone.
String::~String() {
  switch (kind()) {
    case kPoisoned:
      if (buffer_)
        std::memset(reinterpret_cast<void*>(buffer_), 0xDD,
                    Collector::objectSize(reinterpret_cast<void*>(buffer_)));
      [[fallthrough]];
    case kDynamic:
      if (!hasInlineChars()) Collector::free(reinterpret_cast<void*>(buffer_));
      break;
    case kDependent:
      rcDecrement(reinterpret_cast<String*>(master_));
      break;
    case kStatic:
      break;
  }
  // Clearing the fields leaves no stale buffer or master address behind in the dead object.
  buffer_ = 0;
  master_ = 0;
  length_ = 0;
  flags_ = 0;
}

// Only a view's master_ is marked. In the other kinds it may hold a number cached by getIndex or
// getIntAtom, which must not be taken for a pointer.
bool String::gcTrace(Collector* c, size_t /*cursor*/) {
  if (ownsBuffer()) {
    if (!hasInlineChars()) c->markPointer(reinterpret_cast<void*>(buffer_));
  } else if (isDependent()) {
    c->markPointer(reinterpret_cast<void*>(master_));
  }
  return false;
}

// Counts the String and a separate buffer it owns. A view does not count its master's text, and
// static text adds nothing.
size_t String::bytesUsed() const {
  size_t n = Collector::objectSize(this);
  if (ownsBuffer() && buffer_ && !hasInlineChars())
    n += Collector::objectSize(reinterpret_cast<void*>(buffer_));
  return n;
}

// --- observation --------------------------------------------------------------

const uint8_t* String::bytes() const {
  // For a view, buffer_ is added to the master's own text address, which is looked up anew on each
  // call.
  if (isDependent()) return reinterpret_cast<const String*>(master_)->bytes() + buffer_;
  return reinterpret_cast<const uint8_t*>(buffer_);
}
const uint8_t* String::chars8() const {
  return bytes();
}
const char16_t* String::chars16() const {
  return reinterpret_cast<const char16_t*>(bytes());
}

// The cap of length_ + kMaxSpare matches the cap on the recorded spare. Without it, the surplus of
// a very large buffer would show up in claimed() as already taken.
uint32_t String::usableUnits() const {
  uint64_t bytes = hasInlineChars() ? Collector::objectSize(this) - sizeof(String)
                                    : Collector::objectSize(reinterpret_cast<void*>(buffer_));
  uint64_t units = bytes >> width();
  return uint32_t(std::min<uint64_t>(units, uint64_t(length_) + kMaxSpare));
}
// Units behind this string's own text that appended views have taken. With 32 usable units, length
// 5 and spare 24, three are claimed.
uint32_t String::claimed() const {
  return usableUnits() - uint32_t(length_) - spare();
}

uint32_t String::hash() const {
  uint32_t h = withUnits(this, [&](auto p) { return hashUnits(p, length_); });
  stringKeepAlive(this);
  return h;
}
uint32_t String::hashLatin1(const uint8_t* chars, int32_t n) {
  return hashUnits(chars, n);
}
uint32_t String::hashUTF16(const char16_t* units, int32_t n) {
  return hashUnits(units, n);
}
// Must give the same hash as the decimal text of value. Digits are written from the right: 120
// fills positions 7 to 9 and hashing starts at 7. The do loop makes zero yield "0", and ten places
// hold the largest value, 4294967295.
uint32_t String::hashUInt(uint32_t value) {
  char digits[10];
  int32_t n = 0;
  do {
    digits[9 - n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  return hashUnits(reinterpret_cast<const uint8_t*>(digits + 10 - n), n);
}

// Only tab, line feed, carriage return and space count. An empty string returns true.
bool String::isWhitespace() const {
  bool r = withUnits(this, [&](auto p) {
    for (int32_t i = 0; i < length_; ++i) {
      uint32_t u = p[i];
      if (u != 9 && u != 10 && u != 13 && u != 32) return false;
    }
    return true;
  });
  stringKeepAlive(this);
  return r;
}

// --- comparison ---------------------------------------------------------------

bool String::equals(const String* other) const {
  if (other == this) return true;
  if (!other || other->length_ != length_) return false;
  bool r = withUnits(this, [&](auto a) {
    return withUnits(other, [&](auto b) { return unitsEqual(a, b, length_); });
  });
  stringKeepAlive(this);
  stringKeepAlive(other);
  return r;
}

bool stringEquals(const String* a, const String* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->equals(b);
}

// A negative length means chars ends at a zero byte. Null never matches, not even an empty string.
bool String::equalsLatin1(const char* chars, int32_t length) const {
  if (!chars) return false;
  if (length < 0) length = int32_t(checkedStrlen(chars));
  if (length != length_) return false;
  bool r = withUnits(
      this, [&](auto a) { return unitsEqual(a, reinterpret_cast<const uint8_t*>(chars), length); });
  stringKeepAlive(this);
  return r;
}

// Null units match only an empty string. The length is taken as given; a negative one matches
// nothing.
bool String::equalsUTF16(const char16_t* units, int32_t length) const {
  if (length != length_ || (!units && length)) return false;
  bool r = withUnits(this, [&](auto a) { return unitsEqual(a, units, length); });
  stringKeepAlive(this);
  return r;
}

// The sign is that of other's part relative to this string: "abc" against "abd" gives 'd' - 'c' =
// 1. A length below 1 or past the end selects the rest of other from start.
int32_t String::compare(const String* other, int32_t start, int32_t length) const {
  if (other == this) return 0;
  if (start < 0) start = 0;
  // An empty part sorts before any non-empty string and equals an empty one.
  if (start >= other->length_) return length_ == 0 ? 0 : -1;
  int32_t avail = other->length_ - start;
  int32_t part = (length >= 1 && length <= avail) ? length : avail;
  int32_t n = std::min(part, length_);
  int32_t d = withUnits(this, [&](auto a) {
    return withUnits(other, [&](auto b) {
      for (int32_t i = 0; i < n; ++i) {
        int32_t diff = int32_t(b[start + i]) - int32_t(a[i]);
        if (diff) return diff;
      }
      return 0;
    });
  });
  stringKeepAlive(this);
  stringKeepAlive(other);
  if (d) return d;
  // All shared units were equal, so the shorter text sorts first. With this "abc" and the part
  // "ab" the result is -1.
  return part < length_ ? -1 : (part == length_ ? 0 : 1);
}

// --- search -----------------------------------------------------------------

int32_t String::indexOf(const String* sub, int32_t start) const {
  if (!sub) return -1;
  // Clamping comes before the empty-text test, so an empty sub is found at a position inside the
  // string or at its end.
  start = std::clamp(start, 0, length_);
  if (sub->length_ == 0) return start;
  if (sub->length_ > length_) return -1;
  int32_t last = length_ - sub->length_;
  int32_t r = withUnits(this, [&](auto a) {
    return withUnits(sub, [&](auto b) { return findUnits(a, start, last, b, sub->length_); });
  });
  stringKeepAlive(this);
  stringKeepAlive(sub);
  return r;
}

// A match may begin at start but not after it. In "abcabc", looking for "abc" from 5 begins at
// min(5, 6 - 3) = 3 and succeeds there.
int32_t String::lastIndexOf(const String* sub, int32_t start) const {
  if (!sub || start < 0) return -1;
  start = std::min(start, length_);
  if (sub->length_ == 0) return start;
  if (sub->length_ > length_) return -1;
  int32_t from = std::min(start, length_ - sub->length_);
  int32_t r = withUnits(this, [&](auto a) {
    return withUnits(sub, [&](auto b) { return findUnitsBackward(a, from, b, sub->length_); });
  });
  stringKeepAlive(this);
  stringKeepAlive(sub);
  return r;
}

// The whole match must lie before end. In "banana", "na" with end 5 gives last = 3 and is found at
// 2; with end 3, last is 1 and the result is -1. An empty range yields -1 even for empty chars.
int32_t String::indexOfLatin1(const char* chars, int32_t n, int32_t start, int32_t end) const {
  if (!chars) return -1;
  if (n < 0) n = int32_t(checkedStrlen(chars));
  if (start < 0) start = 0;
  end = std::clamp(end, 0, length_);
  if (start >= end) return -1;
  if (n == 0) return start;
  int32_t last = end - n;
  if (last < start) return -1;
  int32_t r = withUnits(this, [&](auto a) {
    return findUnits(a, start, last, reinterpret_cast<const uint8_t*>(chars), n);
  });
  stringKeepAlive(this);
  return r;
}

int32_t String::indexOfCharCode(uint32_t unit, int32_t start, int32_t end) const {
  if (start < 0) start = 0;
  end = std::clamp(end, 0, length_);
  if (start >= end) return -1;
  int32_t r = withUnits(this, [&](auto a) {
    for (int32_t i = start; i < end; ++i)
      if (uint32_t(a[i]) == unit) return i;
    return -1;
  });
  stringKeepAlive(this);
  return r;
}

// Empty chars match at any position, even past the end, because that test comes before the range
// check. Comparing n with length_ - pos avoids the overflow that pos + n could have.
bool String::matchesLatin1(const char* chars, int32_t n, int32_t pos) const {
  if (!chars) return false;
  if (n < 0) n = int32_t(checkedStrlen(chars));
  if (pos < 0) pos = 0;
  if (n == 0) return true;
  if (pos >= length_ || n > length_ - pos) return false;
  bool r = withUnits(this, [&](auto a) {
    return unitsEqual(a + pos, reinterpret_cast<const uint8_t*>(chars), n);
  });
  stringKeepAlive(this);
  return r;
}

bool String::matchesLatin1IgnoreCase(const char* chars, int32_t n, int32_t pos) const {
  if (!chars) return false;
  if (n < 0) n = int32_t(checkedStrlen(chars));
  if (pos < 0) pos = 0;
  if (n == 0) return true;
  if (pos >= length_ || n > length_ - pos) return false;
  bool r = withUnits(this, [&](auto a) {
    // Both sides are mapped to upper case unit by unit. The uint8_t cast keeps Latin-1 bytes above
    // 0x7F from being sign-extended.
    for (int32_t i = 0; i < n; ++i)
      if (unicodeToUpper(a[pos + i]) != unicodeToUpper(uint8_t(chars[i]))) return false;
    return true;
  });
  stringKeepAlive(this);
  return r;
}

// --- new strings ----------------------------------------------------------------

String* String::concat(StringCore* core, String* left, String* right) {
  if (!left || left->isEmpty()) return right;
  return left->append(core, right);
}

String* String::append(StringCore* core, String* other) {
  if (!other || other->isEmpty()) return this;
  return appendChars(core, other, nullptr, other->length_, other->width());
}

// Appends count units of width w, taken from other or, when that is null, from chars. This
// string's visible text never changes: new units go behind it or into a fresh buffer.
String* String::appendChars(StringCore* core, String* other, const void* chars, int32_t count,
                            int32_t w) {
  if (count < 1) return this;
  const void* src = other ? static_cast<const void*>(other->bytes()) : chars;
  if (length_ == 0 && count == 1) {
    uint32_t u = w ? static_cast<const char16_t*>(src)[0] : static_cast<const uint8_t*>(src)[0];
    if (String* one = core->charString(u)) return one;
  }
  int32_t rw = std::max(width(), w);
  // The longest text there is: fewer than 2^31 bytes of units.
  const int64_t maxUnits = 0x7FFFFFFFLL >> rw;
  if (int64_t(length_) + count > maxUnits) core->stringTooLong(int64_t(length_) + count);
  int32_t total = length_ + count;
  Collector* c = core->collector();

  // Views refer to the string that holds the text, so spare and claimed room are tracked there,
  // even when appending to a view.
  String* owner = isDependent() ? reinterpret_cast<String*>(master_) : this;
  uint32_t room = 0;
  // In-place appending needs a buffer whose units are at least as wide as the new ones, and this
  // text must end where the claimed units end. Take "hello" with spare room: adding "abc" yields a
  // view of 8 units and claims 3. Appending to that view may continue, since 0 + 8 == 5 + 3, but
  // appending to "hello" again must copy or it would overwrite "abc".
  if (w <= width() && !owner->isStatic() && !stringPoisoning()) {
    uint32_t myOffset = isDependent() ? uint32_t(buffer_ >> width()) : 0;
    bool atEnd = isDependent()
                     ? myOffset + uint32_t(length_) == uint32_t(owner->length_) + owner->claimed()
                     : owner->claimed() == 0;
    if (atEnd) room = owner->spare();
  }
  if (room >= uint32_t(count)) {
    uintptr_t offset = isDependent() ? buffer_ : 0;
    uint8_t* base = const_cast<uint8_t*>(owner->bytes()) + offset;
    if (rw == 0) {
      std::memcpy(base + length_, src, size_t(count));
    } else if (w == 1) {
      std::memcpy(reinterpret_cast<char16_t*>(base) + length_, src, size_t(count) * 2);
    } else {
      copyUnits(reinterpret_cast<char16_t*>(base) + length_, static_cast<const uint8_t*>(src),
                count);
    }
    // Taking units from spare is what claims them, so a later append to a string that ends earlier
    // sees the tail as used. The owner's length_ stays as it was.
    owner->setSpare(owner->spare() - uint32_t(count));
    String* r = makeDependent(c, owner, offset, total, 0);
    stringKeepAlive(this);
    stringKeepAlive(other);
    return r;
  }

  // Doubling the capacity keeps the copying cost of repeated appends low. A total of 8 gets 24
  // extra units and a total of 100 gets 100; the extra is limited to 0x3FFFFF units and to what
  // the maximum size still allows.
  int64_t capacity = total < 32 ? 32 : 2 * int64_t(total);
  int32_t extra = int32_t(std::min<int64_t>({capacity - total, 0x3FFFFF, maxUnits - total}));
  String* r = createDynamic(c, nullptr, total, rw, false, extra);
  // Sources are read after the allocation: it may have run a collection, and
  // the strings stay alive through this frame.
  if (other) src = other->bytes();
  uint8_t* dst = const_cast<uint8_t*>(r->bytes());
  if (rw == 0) {
    std::memcpy(dst, chars8(), size_t(length_));
    std::memcpy(dst + length_, src, size_t(count));
  } else {
    auto* d16 = reinterpret_cast<char16_t*>(dst);
    withUnits(this, [&](auto p) { copyUnits(d16, p, length_); });
    if (w == 1)
      std::memcpy(d16 + length_, src, size_t(count) * 2);
    else
      copyUnits(d16 + length_, static_cast<const uint8_t*>(src), count);
  }
  stringKeepAlive(this);
  stringKeepAlive(other);
  return r;
}

// Bounds are clamped, the full range returns this very object, and a reversed or empty range gives
// the empty string. Other results are views, apart from shared single characters and the copies
// made while poisoning is on.
String* String::substring(StringCore* core, int32_t start, int32_t end) {
  start = std::clamp(start, 0, length_);
  end = std::clamp(end, 0, length_);
  if (start == 0 && end == length_) return this;
  if (start >= end) {
    if (core->emptyString()) return core->emptyString();
    return createLatin1(core, "", 0, 0, true);
  }
  if (end - start == 1) {
    if (String* one = core->charString(charCodeAt(start))) return one;
  }
  Collector* c = core->collector();
  if (stringPoisoning()) {
    String* r = createDynamic(c, nullptr, end - start, width(), isAscii(), 0);
    std::memcpy(const_cast<uint8_t*>(r->bytes()), bytes() + (size_t(start) << width()),
                size_t(end - start) << width());
    stringKeepAlive(this);
    return r;
  }
  // A view of a view attaches to the original owner, so chains do not build up. Offsets are in
  // bytes: in 16-bit text, a view at byte 6 cut from unit 2 starts at 6 + 4 = 10. Part of an ASCII
  // text is ASCII, so the flag is inherited.
  String* owner = isDependent() ? reinterpret_cast<String*>(master_) : this;
  uintptr_t offset = (isDependent() ? buffer_ : 0) + (uintptr_t(start) << width());
  return makeDependent(c, owner, offset, end - start, flags_ & kAsciiFlag);
}

// A negative start counts from the end, and a negative count is added to the full length. For
// "abcdef", (-3, 2) gives "de" and (1, -2) gives a count of 4, "bcde". The sum is formed in 64
// bits because both terms can be near 2^31.
String* String::substr(StringCore* core, int32_t start, int32_t count) {
  start = start < 0 ? std::max(0, length_ + start) : std::min(start, length_);
  count = count < 0 ? std::max(0, length_ + count) : std::min(count, length_);
  return substring(core, start, int32_t(std::min<int64_t>(int64_t(start) + count, length_)));
}

// Negative positions count from the end: (-4, -1) on "abcdef" becomes start 2, end 5, "cde". An
// end before the start gives an empty string.
String* String::slice(StringCore* core, int32_t start, int32_t end) {
  start = start < 0 ? std::max(0, length_ + start) : std::min(start, length_);
  end = end < 0 ? std::max(0, length_ + end) : std::min(end, length_);
  return substr(core, start, std::max(end, start) - start);
}

String* String::changeCase(StringCore* core, bool upper) {
  if (length_ == 0) return this;
  // The capital of U+00FF is U+0178, which does not fit 8 bits, so text with that character is
  // mapped into 16-bit units. The same test applies when lowering case.
  bool wide = !is8Bit() || std::memchr(chars8(), 0xFF, size_t(length_)) != nullptr;
  String* r =
      createDynamic(core->collector(), nullptr, length_, wide ? 1 : 0, !wide && isAscii(), 0);
  bool changed = false;
  withUnits(this, [&](auto p) {
    for (int32_t i = 0; i < length_; ++i) {
      uint32_t u = p[i];
      uint32_t m = upper ? unicodeToUpper(u) : unicodeToLower(u);
      changed |= m != u;
      if (wide)
        const_cast<char16_t*>(r->chars16())[i] = char16_t(m);
      else
        const_cast<uint8_t*>(r->chars8())[i] = uint8_t(m);
    }
  });
  stringKeepAlive(this);
  // When no unit changed, the new string is deleted at once and the caller gets the original
  // object back.
  if (!changed) {
    gcDelete(r);
    return this;
  }
  return r;
}

String* String::toUpperCase(StringCore* core) {
  return changeCase(core, true);
}
String* String::toLowerCase(StringCore* core) {
  return changeCase(core, false);
}

// Passing isStatic as false forces a copy of the characters, so the result does not refer to this
// string or its master. Empty and single-character text may come back as the target core's shared
// strings.
String* String::cloneInto(StringCore* core) const {
  String* r = is8Bit()
                  ? createLatin1(core, reinterpret_cast<const char*>(chars8()), length_, 0, false)
                  : createUTF16(core, chars16(), length_, 1, false, false);
  stringKeepAlive(this);
  return r;
}

// --- buffer management ------------------------------------------------------

void String::makeDynamic() {
  if (ownsBuffer()) return;
  Collector* c = Collector::collectorOf(this);
  size_t n = size_t(length_) << width();
  void* buf = c->alloc(n, 0);
  std::memcpy(buf, bytes(), n);
  // The master is remembered before master_ is cleared and released only at the end, after the
  // copy, since dropping the last reference may free the text being read.
  String* oldMaster = isDependent() ? reinterpret_cast<String*>(master_) : nullptr;
  gcWriteBarrier(c, this, &buffer_, buf);
  master_ = 0;
  // The cached-number flags must go, because master_ no longer holds the number. The negative
  // flags remain valid, as the text is the same.
  flags_ =
      (flags_ & ~(kKindMask | kSmallIntCachedFlag | kIndexCachedFlag)) | (kDynamic << kKindShift);
  rcDecrement(oldMaster);
}

// For memory that is about to stop being usable as text: a static string is copied if its first
// character lies in [start, start + size). A view is copied without checking where its master's
// text lies.
void String::detachFromRange(const void* start, size_t size) {
  if (isDependent()) {
    makeDynamic();
  } else if (isStatic()) {
    uintptr_t b = buffer_, s = reinterpret_cast<uintptr_t>(start);
    if (b >= s && b < s + size) makeDynamic();
  }
}

void String::pruneDependent() {
  if (!isDependent()) return;
  int32_t masterLength = reinterpret_cast<String*>(master_)->length_;
  // A small view can keep a much larger text alive. With a master of 100 8-bit units, a view of 10
  // is copied (90 > 40) and one of 60 stays. A view grown by appending may exceed its master's
  // length; the difference is then negative and it stays too.
  if (masterLength - length_ > (is8Bit() ? 40 : 20)) makeDynamic();
}

// --- numeric views ----------------------------------------------------------

bool String::getIndex(uint32_t& value) {
  // Outcomes are remembered in the flags, which works because the text does not change. Either
  // cached flag will do here, since a small integer is also a valid index.
  if (flags_ & kNotIndexFlag) return false;
  if (flags_ & (kSmallIntCachedFlag | kIndexCachedFlag)) {
    value = uint32_t(master_);
    return true;
  }
  uint64_t v = 0;
  // The largest index is 4294967294, so "4294967295" is refused although it fits 32 bits.
  bool ok = withUnits(this, [&](auto p) { return parseIndex(p, length_, v); }) && v <= 0xFFFFFFFEu;
  stringKeepAlive(this);
  if (!ok) {
    // Text that is no index cannot be a small integer either, so both answers are recorded.
    flags_ |= kNotSmallIntFlag | kNotIndexFlag;
    return false;
  }
  if (v >= (1u << 28)) flags_ |= kNotSmallIntFlag;
  // A view needs master_ for its owner, so its number is parsed again on each call.
  if (!isDependent()) {
    master_ = uintptr_t(uint32_t(v));
    flags_ |= kIndexCachedFlag;
  }
  value = uint32_t(v);
  return true;
}

// Returns 0 when the text is not an integer below 2^28. "300000000" is refused here yet is still a
// valid index, so a failure sets only kNotSmallIntFlag.
Atom String::getIntAtom() {
  if (flags_ & kNotSmallIntFlag) return 0;
  if (flags_ & kSmallIntCachedFlag) return atomFromUint32(uint32_t(master_));
  uint64_t v = 0;
  bool ok = withUnits(this, [&](auto p) { return parseIndex(p, length_, v); }) && v < (1u << 28);
  stringKeepAlive(this);
  if (!ok) {
    flags_ |= kNotSmallIntFlag;
    return 0;
  }
  if (!isDependent()) {
    master_ = uintptr_t(uint32_t(v));
    flags_ |= kSmallIntCachedFlag;
  }
  return atomFromUint32(uint32_t(v));
}

double String::toNumber() const {
  // The parser is chosen by width and reads the characters in place, so the string must be held
  // until it is done.
  double d = is8Bit() ? textToNumber(latin1View()) : textToNumber(utf16View());
  stringKeepAlive(this);
  return d;
}

}  // namespace tq
