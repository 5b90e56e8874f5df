// Script-2 strings: collected UTF-16 text joined lazily as a rope (a node
// holds its left and right pieces, so appending and prepending both take
// constant time and a flatten is linear), with a cached UTF-8 form kept in
// collected memory (strings need no finalizer), a legacy flag for texts of
// version-5 movies (code-page text, kept apart from Unicode text in
// comparisons) and, for interned names, the interned lower-case twin that
// case-insensitive look-up uses.
//
// Appending to a flat string extends its unit block in place when the
// string owns the block's unused tail: the result shares the block and takes
// the tail over, and the older string keeps its length (its units never
// change). A flat string that does not own a tail with room copies into a
// new block with room to grow, so a chain of appends costs amortized linear
// time and stays flat. Readers therefore go by length(): the unit after a
// string's last may belong to a longer string sharing its block.
//
// No string holds a NUL unit: every maker stops at the first one. A long
// substring therefore shares its source's unit block (an offset into it, no
// tail of its own) instead of copying, when it covers at least half of the
// block: a shared string never keeps more than twice its own units alive.
//
// A short string made from units keeps them (and their NUL) inside its own
// allocation, right after the object: one allocation instead of two. Such a
// string owns no tail with room (its capacity is its length), so appending
// to it copies into a new block, and its units are never shared.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"

namespace tq {
class String;
}

namespace tq::script2 {

class Script2Runtime;

// A movie's NUL-terminated text as UTF-16 units, read as fromUtf8 reads it
// (version 6 and up UTF-8, else the system code page, legacy), cut at a
// decoded NUL as a made string would be. Long texts use the heap.
class MovieTextUnits {
 public:
  MovieTextUnits(const char* text, int version);
  ~MovieTextUnits();
  MovieTextUnits(const MovieTextUnits&) = delete;
  MovieTextUnits& operator=(const MovieTextUnits&) = delete;
  const char16_t* data() const { return units_; }
  uint32_t length() const { return length_; }
  bool legacy() const { return legacy_; }

 private:
  char16_t small_[256];
  char16_t* units_ = small_;
  uint32_t length_ = 0;
  bool legacy_ = false;
};

class Script2String : public GCTraceableObject {
 public:
  // Copies min(count, NUL-terminated length) units of source; the source is
  // never read past count.
  static Script2String* make(Script2Runtime& rt, const char16_t* source, uint32_t count,
                             bool legacy);
  // Left then right; the legacy flag of the left. A length overflowing a
  // signed 32-bit count gives an empty string.
  static Script2String* makeRope(Script2Runtime& rt, Script2String* left, Script2String* right);
  // Copies count units from start; the range is clamped to the string.
  static Script2String* makeSubstring(Script2Runtime& rt, Script2String* source, uint32_t start,
                                      uint32_t count);
  // Version 6 and up decode UTF-8; 5 and below convert from the system code
  // page and set the legacy flag. Null or empty text: the shared empty string.
  static Script2String* fromUtf8(Script2Runtime& rt, const char* text, int version);
  static Script2String* fromUtf16(Script2Runtime& rt, const char16_t* text, int version);
  static Script2String* fromUtf16WithLength(Script2Runtime& rt, const char16_t* text,
                                            uint32_t count, int version);
  static Script2String* emptyString(Script2Runtime& rt);
  // The text of a virtual machine String (never legacy); null or empty
  // gives the shared empty string.
  static Script2String* fromScriptString(Script2Runtime& rt, const String* s);

  bool gcTrace(Collector* c, size_t cursor) override;

  uint32_t length() const { return length_; }
  bool legacy() const { return legacy_; }
  bool isEmpty() const { return length_ == 0; }
  // length() units; a NUL follows them only while the string is the last
  // to extend its block, so read by length.
  const char16_t* chars();
  void flatten();
  bool isFlat() const { return left_.get() == nullptr; }
  double charCodeAt(int64_t index);
  // The units one byte each (NUL-terminated) for a string of at least
  // kAsciiFormMinimum units that are all ASCII: its UTF-8 form, which for
  // such text is the same bytes, so searches read half the memory. Made at
  // the second ask (a text searched once pays no copy) and kept; null
  // otherwise. Strings never change their units, so it never goes stale.
  static constexpr uint32_t kAsciiFormMinimum = 4096;
  const char* asciiUnits();
  // substring(start, start + count) of a string whose one-byte form is
  // made (asciiUnits answered): a short piece is widened from that form
  // straight into its own units.
  Script2String* asciiSubstring(Script2Runtime& rt, uint32_t start, uint32_t count);
  // New heap copies (std::free); null for an empty string.
  char* toUtf8();
  char* toCodePageOrUtf8();

  // 0 for equal; other answers only mean "different".
  int compare(Script2String* other);
  int compareWithUtf16(const char16_t* text, uint32_t count, bool legacy);
  bool equals(Script2String* other) { return compare(other) == 0; }
  // Whether units [start, end) (end -1: to the end) equal other.
  bool regionMatches(Script2Runtime& rt, int64_t start, int64_t end, Script2String* other);

  // Both handles hold strings; the left one receives the result (see the
  // file comment for the in-place extension of flat strings).
  static void append(Script2Runtime& rt, Script2String*& handle, Script2String* other);
  // Flat strings: the units the block holds before its NUL slot, and
  // whether this string may extend into the unused rest of them.
  uint32_t capacity() const { return capacity_; }
  bool ownsTail() const { return ownsTail_; }
  // Whether the units are another string's block, shared from an offset.
  bool sharesUnits() const { return sharedSlice_; }
  Script2String* substring(Script2Runtime& rt, int64_t start, int64_t end);
  Script2String* toLowerCase(Script2Runtime& rt);
  Script2String* toUpperCase(Script2Runtime& rt);

  // Interned strings only.
  Script2String* lowerTwin() const { return lowerTwin_.get(); }
  void setLowerTwin(Script2String* twin) { lowerTwin_ = twin; }
  // Set on the lower twins of the names a store must look at twice
  // ("__proto__", "__resolve" and the clip event handler names).
  bool isSpecialTwin() const { return specialTwin_; }
  void markSpecialTwin() { specialTwin_ = true; }
  bool hasIndexValue() const { return hasIndex_; }
  int32_t indexValue() const { return indexValue_; }
  void setIndexValue(int32_t v) {
    indexValue_ = v;
    hasIndex_ = true;
  }

 private:
  Script2String() = default;
  static Script2String* allocate(Script2Runtime& rt);
  // A flat string of exactly n units of source (no NUL among them).
  static Script2String* makeCounted(Script2Runtime& rt, const char16_t* source, uint32_t n,
                                    bool legacy);
  static char16_t* allocateUnits(Collector* c, uint32_t units, bool zero = true);
  // Strings of at most this many units keep them inline (see the file comment).
  static constexpr uint32_t kMaxInlineUnits = 32;
  // A string with room for n units and a NUL after the object.
  static Script2String* allocateInline(Script2Runtime& rt, uint32_t n);
  // The start of the units' block: the inline units or chars_.
  char16_t* unitBlock() {
    return inline_ ? reinterpret_cast<char16_t*>(this + 1) : chars_.get();
  }
  Script2String* changeCase(Script2Runtime& rt, bool upper);

  // Copies the units of a string or rope into dest (length() units); the
  // recursion takes the shorter piece, so its depth stays below 32.
  static void copyUnits(Script2String* s, char16_t* dest);

  GCMember<char16_t> chars_;        // flat strings: capacity_ + 1 units
  GCMember<Script2String> left_;    // rope nodes: the pieces
  GCMember<Script2String> right_;
  GCMember<Script2String> lowerTwin_;
  GCMember<char> utf8_;             // the UTF-8 form once asked for
  uint32_t length_ = 0;
  int32_t indexValue_ = 0;
  uint32_t capacity_ = 0;
  uint32_t offset_ = 0;  // of the first unit in chars_'s block
  bool hasIndex_ = false;
  bool legacy_ = false;
  bool specialTwin_ = false;
  bool ownsTail_ = false;
  bool sharedSlice_ = false;
  bool inline_ = false;  // the units follow the object in its allocation
  uint8_t asciiForm_ = 0;  // kAsciiUnknown, kAsciiAskedOnce, kAsciiYes or kAsciiNo
};

}  // namespace tq::script2
