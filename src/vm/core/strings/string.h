// String: the VM's immutable text value, reference counted and collected.
//
// Characters are stored 8 bits (Latin-1) or 16 bits (UTF-16) per code unit.
// Buffers are shared wherever possible: substrings point into the buffer of
// the string they were cut from (dependent strings), appends claim spare room
// at the end of an owned buffer in place, and static strings point at
// constant text without copying.
//
// Flags word: bit 0 width (1 = 16-bit); bits 1-2 kind (0 dynamic, 1 static,
// 2 dependent, 3 dynamic poisoned); 3 ASCII; 4 interned; 5 not a small
// integer; 6 not an array index; 7 small integer cached; 8 index cached;
// 9 characters inline (a dynamic string whose buffer is the end of its own
// object: one allocation instead of two for short text); 10-31 spare code
// units at the end of an owned buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "vm/core/values/atom.h"

namespace tq {

class String;

// What string construction needs from its script core: the collector and
// the shared empty and one-unit strings. The script core derives from it;
// until the core has made them the shared strings are null and the makers
// allocate as usual.
class StringCore {
 public:
  explicit StringCore(Collector* c) : collector_(c) {}
  // A string operation whose result would pass the longest string there is
  // (below 2^31 bytes of text: 2^31 - 1 8-bit units, 2^30 - 1 16-bit ones).
  // On a script core the installed handler raises a catchable RangeError
  // before anything is allocated; otherwise, or with no script frame to
  // raise it in, the collector's too-large abort.
  [[noreturn]] void stringTooLong(int64_t units);
  using StringTooLongHandler = void (*)(StringCore* core, int64_t units);
  // Process-wide, installed once by the layer that can raise script errors.
  static void setTooLongHandler(StringTooLongHandler handler);
  Collector* collector() const { return collector_; }
  String* emptyString() const { return emptyString_; }
  // The shared string of one code unit below 128, or null before it exists.
  String* charString(uint32_t unit) const { return unit < 128 ? charStrings_[unit] : nullptr; }

 protected:
  Collector* collector_;
  // Set by the script core: only it is what the handler expects.
  bool raisesTooLong_ = false;
  String* emptyString_ = nullptr;
  String* charStrings_[128] = {};
};

// Process-wide switch (set by the script API): freed owned buffers are filled
// with 0xDD and no buffer is shared or appended to in place.
void setStringPoisoning(bool on);
bool stringPoisoning();

// After characters were read through a raw pointer the string's address is
// stored here so the conservative stack scan keeps it (and its buffer) alive
// while the pointer is in use. Nothing reads it.
void stringKeepAlive(const String* s);

size_t checkedStrlen(const char* chars);  // lengths of 2^31 or more abort
// Units before the terminating 0 (0 for null); lengths of 2^31 or more abort.
int32_t checkedUtf16Length(const char16_t* units);

uint32_t unicodeToUpper(uint32_t unit);
uint32_t unicodeToLower(uint32_t unit);

class String final : public RcObjectBase {
 public:
  enum : uint32_t {
    kWidth16 = 0x1,
    kKindShift = 1,
    kKindMask = 0x6,
    kAsciiFlag = 0x8,
    kInternedFlag = 0x10,
    kNotSmallIntFlag = 0x20,
    kNotIndexFlag = 0x40,
    kSmallIntCachedFlag = 0x80,
    kIndexCachedFlag = 0x100,
    kInlineFlag = 0x200,
    kSpareShift = 10,
    kMaxSpare = 0x3FFFFF,
    // Owned text of at most this many bytes is kept inside the String.
    kMaxInlineBytes = 128,
  };
  enum Kind : uint32_t { kDynamic = 0, kStatic = 1, kDependent = 2, kPoisoned = 3 };
  // Width arguments of the makers: -1 narrowest, 0 8-bit only, 1 16-bit.
  static constexpr int32_t kAutoWidth = -1;

  ~String() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uintptr_t toAtom() const override { return reinterpret_cast<uintptr_t>(this) | kAtomString; }
  size_t bytesUsed() const override;

  // --- construction ---------------------------------------------------------
  static String* createDynamic(Collector* c, const void* chars, int32_t length, int32_t width,
                               bool ascii, int32_t extra);
  // ASCII text the caller knows to be short (number text): the String
  // createDynamic makes for it, with fewer checks on the way.
  static String* createShortAscii(Collector* c, const char* chars, int32_t length);
  // The same String with its `length` characters left for the caller to
  // write, all of them, through `chars` before anything reads the String
  // (number text laid out in place). Null when such a String would not keep
  // its text inside (too long, or poisoning): the caller makes it another way.
  static String* createShortAsciiToFill(Collector* c, int32_t length, char*& chars);
  static String* createLatin1(StringCore* core, const char* chars, int32_t length = -1,
                              int32_t width = kAutoWidth, bool isStatic = false);
  static String* createUTF16(StringCore* core, const char16_t* units, int32_t length = -1,
                             int32_t width = kAutoWidth, bool isStatic = false,
                             bool strict = false);
  // UTF-8 (see utf8.h for the decoding rules); null when rejected.
  static String* createUTF8(StringCore* core, const uint8_t* bytes, int32_t length = -1,
                            int32_t width = kAutoWidth, bool isStatic = false, bool strict = false);

  // --- observation ------------------------------------------------------
  int32_t length() const { return length_; }
  bool isEmpty() const { return length_ == 0; }
  bool is8Bit() const { return !(flags_ & kWidth16); }
  int32_t width() const { return int32_t(flags_ & kWidth16); }
  Kind kind() const { return Kind((flags_ & kKindMask) >> kKindShift); }
  bool isDependent() const { return kind() == kDependent; }
  bool isStatic() const { return kind() == kStatic; }
  bool ownsBuffer() const { return kind() == kDynamic || kind() == kPoisoned; }
  // Owned characters kept inside this object (no buffer of their own).
  bool hasInlineChars() const { return flags_ & kInlineFlag; }
  bool isAscii() const { return flags_ & kAsciiFlag; }
  bool isInterned() const { return flags_ & kInternedFlag; }
  void setInterned() { flags_ |= kInternedFlag; }
  // Records that an 8-bit string turned out to be ASCII (a cached scan).
  void setAsciiCached() {
    if (is8Bit()) flags_ |= kAsciiFlag;
  }
  uint32_t flags() const { return flags_; }
  uint32_t spare() const { return flags_ >> kSpareShift; }
  String* getMaster() const { return isDependent() ? reinterpret_cast<String*>(master_) : nullptr; }

  // Raw characters (callers keep the string alive; see stringKeepAlive).
  const uint8_t* chars8() const;
  const char16_t* chars16() const;
  uint32_t charCodeAt(int32_t index) const {
    return is8Bit() ? chars8()[index] : uint32_t(chars16()[index]);
  }

  uint32_t hash() const;
  static uint32_t hashLatin1(const uint8_t* chars, int32_t n);
  static uint32_t hashUTF16(const char16_t* units, int32_t n);
  static uint32_t hashUInt(uint32_t value);
  bool isWhitespace() const;

  // --- comparison ---------------------------------------------------------
  bool equals(const String* other) const;
  bool equalsLatin1(const char* chars, int32_t length = -1) const;
  bool equalsUTF16(const char16_t* units, int32_t length) const;
  // Three-way comparison of other's part [start, start + length) (all of the
  // rest when length is out of range) against this string: negative when
  // other's part sorts first.
  // Design note: an empty part compares equal (0) to an empty string. The
  // classic rule answers -1 whenever start is at or past other's end, which
  // would order two distinct empty strings before each other both ways round
  // (and a sort that relied on it would not be a sort); the same object, or
  // two empty strings, are equal.
  int32_t compare(const String* other, int32_t start = 0, int32_t length = 0) const;

  // --- search -------------------------------------------------------------
  int32_t indexOf(const String* sub, int32_t start = 0) const;
  int32_t lastIndexOf(const String* sub, int32_t start = 0x7FFFFFFF) const;
  int32_t indexOfLatin1(const char* chars, int32_t n, int32_t start, int32_t end) const;
  int32_t indexOfCharCode(uint32_t unit, int32_t start, int32_t end) const;
  bool matchesLatin1(const char* chars, int32_t n, int32_t pos) const;
  bool matchesLatin1IgnoreCase(const char* chars, int32_t n, int32_t pos) const;

  // --- new strings ----------------------------------------------------------
  // left + right; left null or empty gives right itself (right must not be null).
  static String* concat(StringCore* core, String* left, String* right);
  // this + other; other null or empty gives this.
  String* append(StringCore* core, String* other);
  // Appends count units of width (0 or 1) from other, or from chars when
  // other is null.
  String* appendChars(StringCore* core, String* other, const void* chars, int32_t count,
                      int32_t width);
  String* substring(StringCore* core, int32_t start, int32_t end);
  String* substr(StringCore* core, int32_t start, int32_t count);
  String* slice(StringCore* core, int32_t start, int32_t end);
  String* toUpperCase(StringCore* core);
  String* toLowerCase(StringCore* core);
  String* cloneInto(StringCore* core) const;

  // --- buffer management ------------------------------------------------
  void makeDynamic();
  void detachFromRange(const void* start, size_t size);
  void pruneDependent();

  // --- numeric views ------------------------------------------------------
  bool getIndex(uint32_t& value);
  Atom getIntAtom();
  double toNumber() const;

  // Storage width in bytes of units, for loops over raw characters.
  std::string_view latin1View() const {
    return {reinterpret_cast<const char*>(chars8()), size_t(length_)};
  }
  std::u16string_view utf16View() const { return {chars16(), size_t(length_)}; }

 private:
  String(uintptr_t buffer, uintptr_t master, int32_t length, uint32_t flags)
      : buffer_(buffer), master_(master), length_(length), flags_(flags) {}
  // In memory of collector c (makeInline).
  String(Collector* c, int32_t length)
      : RcObjectBase(c), buffer_(0), master_(0), length_(length), flags_(0) {}
  static String* make(Collector* c, uintptr_t buffer, uintptr_t master, int32_t length,
                      uint32_t flags);
  static String* makeInline(Collector* c, const void* chars, int32_t length, int32_t width,
                            bool ascii, size_t bytes);
  static String* makeDependent(Collector* c, String* owner, uintptr_t byteOffset, int32_t length,
                               uint32_t extraFlags);
  const uint8_t* bytes() const;
  uint8_t* inlineChars() { return reinterpret_cast<uint8_t*>(this + 1); }
  uint32_t usableUnits() const;
  uint32_t claimed() const;
  void setSpare(uint32_t s) { flags_ = (flags_ & ((1u << kSpareShift) - 1)) | (s << kSpareShift); }
  String* changeCase(StringCore* core, bool upper);

  uintptr_t buffer_;  // address of the characters, or their byte offset in the master's buffer
  uintptr_t master_;  // dependent: the owning String (counted); else a cached number
  int32_t length_;
  uint32_t flags_;
};

// Equality with null handling: the same pointer (both null included) is
// equal, one null is not.
bool stringEquals(const String* a, const String* b);

}  // namespace tq
