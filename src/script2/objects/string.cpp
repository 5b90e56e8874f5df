/*
 * Builds, joins, slices, compares and converts the UTF-16 strings that the script runtime keeps in
 * collected memory. Movie text is decoded by MovieTextUnits, then make cuts it at the first NUL
 * and makeCounted picks inline units or a separate block. Joins produce either rope nodes or a
 * flat string over a growable block. chars() flattens a rope on demand, so code reading
 * unitBlock(), offset_ or capacity_ directly must first know that the string is flat. Blocks may
 * be shared, so units already covered by a finished string stay as they are, and ownsTail_ decides
 * who may write after them. toUtf8 and asciiUnits share the cache in utf8_, which relies on that.
 */
#include "script2/objects/string.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gc/heap/page_heap.h"
#include "platform/text/utf.h"
#include "script2/numbers/number_text.h"
#include "script2/objects/runtime.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"

namespace tq::script2 {

namespace {

// Counts units up to the first NUL or to count, whichever comes first. The bound is tested before
// the unit is read, so a source without a terminator is not overrun; null counts as empty.
uint32_t boundedLength(const char16_t* s, uint32_t count) {
  if (!s) return 0;
  uint32_t n = 0;
  while (n < count && s[n]) ++n;
  return n;
}

// The result is never null, so callers write to it unchecked; it must be released with std::free.
char* mallocText(size_t bytes) {
  char* r = static_cast<char*>(std::malloc(bytes));
  if (!r) heapOutOfMemory();
  return r;
}

bool hasUnitAbove127(const char16_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (s[i] > 127) return true;
  return false;
}

// States of asciiForm_. kAsciiUnknown has to stay first, because the field starts as 0. The last
// two are final: once a string is found to be ASCII or not, the answer holds, since its units do
// not change.
enum : uint8_t { kAsciiUnknown, kAsciiAskedOnce, kAsciiYes, kAsciiNo };

// A bit at position 7 or above in any unit survives the OR: 'a' (0x61) with 0xE9 gives 0xE9, which
// is not below 128.
bool allAscii(const char16_t* s, uint32_t n) {
  char16_t any = 0;
  for (uint32_t i = 0; i < n; ++i) any |= s[i];  // vectorized: one pass, no early exit
  return any < 128;
}

}  // namespace

Script2String* Script2String::allocate(Script2Runtime& rt) {
  // No finalizer: everything a string holds is collected memory.
  return new (rt.collector(), kGCZero | kGCContainsPointers | kGCExactlyTraced) Script2String();
}

// Leaves the units zeroed and the length 0; the caller fills both in. n is widened before the sum
// so that the extra NUL slot cannot wrap.
Script2String* Script2String::allocateInline(Script2Runtime& rt, uint32_t n) {
  // The units start at this + 1, so the object's size must leave them aligned for char16_t.
  static_assert(sizeof(Script2String) % alignof(char16_t) == 0);
  // As GCTraceableObject's operator new allocates, with the units after.
  void* memory = rt.collector()->alloc(
      sizeof(Script2String) + (size_t(n) + 1) * sizeof(char16_t),
      kGCZero | kGCFinalize | kGCExactlyTraced | kGCContainsPointers);
  auto* s = ::new (memory) Script2String();
  s->inline_ = true;
  return s;
}

// Adds one unit to the requested count for the NUL. Pass zero as false only when the caller writes
// the whole block itself, the NUL included.
char16_t* Script2String::allocateUnits(Collector* c, uint32_t units, bool zero) {
  return static_cast<char16_t*>(
      c->allocExtra(0, (size_t(units) + 1) * sizeof(char16_t), zero ? uint32_t(kGCZero) : 0u));
}

// A count of 0xFFFFFFFF in effect means "up to the NUL".
Script2String* Script2String::make(Script2Runtime& rt, const char16_t* source, uint32_t count,
                                   bool legacy) {
  return makeCounted(rt, source, boundedLength(source, count), legacy);
}

Script2String* Script2String::makeCounted(Script2Runtime& rt, const char16_t* source, uint32_t n,
                                          bool legacy) {
  if (n <= kMaxInlineUnits) {
    Script2String* s = allocateInline(rt, n);
    char16_t* units = s->unitBlock();
    // With n 0 the source may be null, which memcpy must not be given.
    if (n) std::memcpy(units, source, n * sizeof(char16_t));
    units[n] = 0;
    s->length_ = n;
    s->capacity_ = n;
    s->ownsTail_ = true;  // of no room: an append never fits in place
    s->legacy_ = legacy;
    return s;
  }
  // The unit block first: the string must not exist half-built if it fails.
  // Every unit of it is written below, so it is not cleared first.
  char16_t* units = allocateUnits(rt.collector(), n, false);
  if (n) std::memcpy(units, source, n * sizeof(char16_t));
  units[n] = 0;
  gcKeepAlive(units);
  Script2String* s = allocate(rt);
  // A fresh string is white: its fields are set with the known container
  // (no container search).
  s->chars_.set(rt.collector(), s, units);
  s->length_ = n;
  s->capacity_ = n;
  s->ownsTail_ = true;
  s->legacy_ = legacy;
  return s;
}

// Takes constant time: it records the two pieces and sums their lengths in 64 bits, so that the
// overflow test sees the true total. No units exist until flatten runs.
Script2String* Script2String::makeRope(Script2Runtime& rt, Script2String* left,
                                       Script2String* right) {
  uint64_t total = uint64_t(left->length_) + right->length_;
  Script2String* s;
  if (total > uint64_t(std::numeric_limits<int32_t>::max())) {
    s = allocate(rt);
    s->legacy_ = left->legacy_;
    return s;
  }
  // Pieces are shared, never copied: strings never change their units in
  // place, so a piece can belong to many ropes.
  s = allocate(rt);
  Collector* c = rt.collector();
  s->left_.set(c, s, left);
  s->right_.set(c, s, right);
  s->length_ = uint32_t(total);
  s->legacy_ = left->legacy_;
  return s;
}

Script2String* Script2String::makeSubstring(Script2Runtime& rt, Script2String* source,
                                            uint32_t start, uint32_t count) {
  // Flattens a rope source first; the capacity_, chars_ and offset_ read below mean nothing for a
  // rope.
  const char16_t* c = source->chars();
  if (start > source->length_) start = source->length_;
  // Compared by subtraction, since start + count could wrap. start is already clamped, so the
  // difference is not negative.
  if (count > source->length_ - start) count = source->length_ - start;
  // Below this many units a copy costs no more than a shared header.
  constexpr uint32_t kShareMinimum = 64;
  // The block is counted with its NUL slot. In a block of 300 units a slice of 151 shares (302 >=
  // 301), while one of 150 copies (300 < 301). Inline units cannot be shared, as they have no
  // block in chars_.
  if (count >= kShareMinimum && uint64_t(count) * 2 >= uint64_t(source->capacity_) + 1 &&
      source->chars_.get()) {
    Script2String* s = allocate(rt);
    s->chars_.set(rt.collector(), s, source->chars_.get());
    // Offsets add up, so a slice of a slice points straight into the block and does not keep the
    // intermediate string alive.
    s->offset_ = source->offset_ + start;
    s->length_ = count;
    s->capacity_ = source->capacity_;  // the block's, for the rule above
    // Without the tail, an append to the slice copies instead of writing over units that belong to
    // the source.
    s->ownsTail_ = false;
    s->sharedSlice_ = true;
    s->legacy_ = source->legacy_;
    return s;
  }
  return makeCounted(rt, c + start, count, source->legacy_);
}

Script2String* Script2String::emptyString(Script2Runtime& rt) {
  return rt.emptyString();
}

MovieTextUnits::MovieTextUnits(const char* text, int version) {
  legacy_ = version < 6;
  if (!text || !*text) return;
  size_t bytes = std::strlen(text);
  if (bytes >= 0x7FFFFFFF) gcAbortTooLarge();
  // Up to 255 bytes fit in small_ with one unit to spare. Neither decoding yields more units than
  // bytes, so bytes + 1 units are enough for the heap buffer too.
  if (bytes >= 256) {
    units_ = static_cast<char16_t*>(std::malloc((bytes + 1) * 2));
    if (!units_) heapOutOfMemory();
  }
  // ASCII (most names) reads the same either way.
  size_t n = 0;
  while (n < bytes && uint8_t(text[n]) < 0x80) {
    units_[n] = char16_t(uint8_t(text[n]));
    ++n;
  }
  if (n == bytes) {
    length_ = uint32_t(n);
    return;
  }
  // A byte above 0x7F was met, so decoding restarts at the first byte and writes over the ASCII
  // prefix.
  n = 0;
  if (!legacy_) {
    n = convertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(text), bytes, units_, bytes + 1);
    while (n && units_[n - 1] == 0) --n;  // a decoded trailing NUL is not counted
  } else {
    // System code page: a lead byte of a double-byte character takes the
    // next byte with it.
    for (size_t i = 0; i < bytes; ++i) {
      uint8_t b = uint8_t(text[i]);
      // If 0x88 is a lead byte, 0x88 0x9F becomes the single unit 0x889F. A lead byte that ends
      // the text has no partner and stands alone. toCodePageOrUtf8 splits such units back into two
      // bytes.
      if (isSystemCodePageLeadByte(b) && i + 1 < bytes)
        units_[n++] = char16_t((b << 8) | uint8_t(text[++i]));
      else
        units_[n++] = char16_t(b);
    }
  }
  // A made string stops at a NUL unit.
  size_t cut = 0;
  while (cut < n && units_[cut] != 0) ++cut;
  length_ = uint32_t(cut);
}

MovieTextUnits::~MovieTextUnits() {
  if (units_ != small_) std::free(units_);
}

Script2String* Script2String::fromUtf8(Script2Runtime& rt, const char* text, int version) {
  if (!text || !*text) return rt.emptyString();
  MovieTextUnits units(text, version);
  return make(rt, units.data(), units.length(), units.legacy());
}

Script2String* Script2String::fromScriptString(Script2Runtime& rt, const String* s) {
  if (!s || s->isEmpty()) return rt.emptyString();
  Utf16Temp units(s);
  return make(rt, units.data(), uint32_t(units.length()), false);
}

Script2String* Script2String::fromUtf16(Script2Runtime& rt, const char16_t* text, int version) {
  return fromUtf16WithLength(rt, text, 0xFFFFFFFF, version);
}

Script2String* Script2String::fromUtf16WithLength(Script2Runtime& rt, const char16_t* text,
                                                  uint32_t count, int version) {
  // count is tested before *text, so a source with a count of 0 is not read.
  if (!text || !count || !*text) return rt.emptyString();
  return make(rt, text, count, version < 6);
}

// Marks the collected blocks and strings this one refers to; a new collected pointer member has to
// be marked here as well. Inline units need no mark, being part of the object's own allocation.
bool Script2String::gcTrace(Collector* c, size_t) {
  c->markPointer(lowerTwin_.get());
  c->markPointer(chars_.get());
  c->markPointer(left_.get());
  c->markPointer(right_.get());
  c->markPointer(utf8_.get());
  return false;
}

// The fallback serves strings without a block, such as the empty result of an overflowing
// makeRope. The pointer is for reading only, since the block may be shared.
const char16_t* Script2String::chars() {
  flatten();
  static const char16_t kEmpty[1] = {0};
  const char16_t* block = unitBlock();
  return block ? block + offset_ : kEmpty;
}

// Recurses into the shorter piece and loops on the longer one. For pieces of 10 and 3 units, the 3
// go to dest + 10 by recursion and the loop goes on with the 10 at dest. Each recursion at least
// halves the length, which bounds the stack even for a long chain of appends. Nested ropes are
// read without being flattened, and no NUL is written.
void Script2String::copyUnits(Script2String* s, char16_t* dest) {
  while (Script2String* left = s->left_.get()) {
    Script2String* right = s->right_.get();
    if (left->length_ <= right->length_) {
      copyUnits(left, dest);
      dest += left->length_;
      s = right;
    } else {
      copyUnits(right, dest + left->length_);
      s = left;
    }
  }
  if (s->length_)
    std::memcpy(dest, s->unitBlock() + s->offset_, s->length_ * sizeof(char16_t));
}

// Turns this rope node into a flat string in place, so pointers to it stay valid; a flat string
// returns at once. The pieces are dropped only after copyUnits has read them. They are not changed
// themselves, as other ropes may hold them.
void Script2String::flatten() {
  if (!left_.get()) return;
  Collector* c = Collector::collectorOf(this);
  char16_t* units = allocateUnits(c, length_);
  units[length_] = 0;
  copyUnits(this, units);
  chars_.set(c, this, units);
  left_.set(c, this, nullptr);
  right_.set(c, this, nullptr);
  offset_ = 0;
  capacity_ = length_;
  ownsTail_ = true;
  sharedSlice_ = false;
}

// An index past the end gives 0 for a legacy string and NaN otherwise; a negative index gives NaN
// for both.
double Script2String::charCodeAt(int64_t index) {
  if (index < 0) return std::nan("");
  if (index >= int64_t(length_)) return legacy_ ? 0.0 : std::nan("");
  return double(chars()[index]);
}

// Answers from the state if it is settled, then from an existing UTF-8 form, and only then scans
// the units. A first ask with no UTF-8 form just notes that it happened.
const char* Script2String::asciiUnits() {
  if (asciiForm_ == kAsciiYes) return utf8_.get();
  if (asciiForm_ == kAsciiNo || length_ < kAsciiFormMinimum) return nullptr;
  if (const char* made = utf8_.get()) {
    // UTF-8 takes one byte per unit only when every unit is ASCII.
    asciiForm_ = std::strlen(made) == length_ ? kAsciiYes : kAsciiNo;
    return asciiForm_ == kAsciiYes ? made : nullptr;
  }
  if (asciiForm_ == kAsciiUnknown) {
    asciiForm_ = kAsciiAskedOnce;
    return nullptr;
  }
  const char16_t* c = chars();
  if (!allAscii(c, length_)) {
    asciiForm_ = kAsciiNo;
    return nullptr;
  }
  Collector* collector = Collector::collectorOf(this);
  // Not cleared by the collector, because the loop and the NUL below write all length_ + 1 bytes.
  auto* out = static_cast<char*>(collector->allocExtra(0, size_t(length_) + 1, 0));
  for (uint32_t i = 0; i < length_; ++i) out[i] = char(c[i]);
  out[length_] = 0;
  // toUtf8 finds this form in the cache and copies it without converting again.
  utf8_.set(collector, this, out);
  asciiForm_ = kAsciiYes;
  return out;
}

Script2String* Script2String::asciiSubstring(Script2Runtime& rt, uint32_t start, uint32_t count) {
  // start is checked against length_ before the subtraction, which would wrap otherwise. Anything
  // outside the short case goes to substring, which clamps: two units before the end, a count of 5
  // gives 2 units.
  if (asciiForm_ != kAsciiYes || count == 0 || count > kMaxInlineUnits || start >= length_ ||
      count > length_ - start)
    return substring(rt, start, int64_t(start) + count);
  // As makeCounted makes a short string.
  Script2String* s = allocateInline(rt, count);
  // In the ASCII form byte i is unit i, so start indexes both alike.
  const char* bytes = utf8_.get() + start;
  char16_t* units = s->unitBlock();
  for (uint32_t i = 0; i < count; ++i) units[i] = char16_t(uint8_t(bytes[i]));
  units[count] = 0;
  s->length_ = count;
  s->capacity_ = count;
  s->ownsTail_ = true;
  s->legacy_ = legacy_;
  return s;
}

// The UTF-8 form is made once and cached, while the caller gets a separate malloc copy. The legacy
// flag plays no part here.
char* Script2String::toUtf8() {
  if (length_ == 0) return nullptr;
  if (!utf8_.get()) {
    const char16_t* c = chars();
    // The first call, with no buffer, only measures; the added byte is for the NUL.
    size_t cap = convertUtf16ToUtf8(c, length_, nullptr, 0) + 1;
    Collector* collector = Collector::collectorOf(this);
    // Pointer-free and zeroed; it lives as long as this string.
    auto* out = static_cast<char*>(collector->allocExtra(0, cap, kGCZero));
    size_t n = convertUtf16ToUtf8(c, length_, reinterpret_cast<uint8_t*>(out), cap);
    out[n] = 0;
    utf8_.set(collector, this, out);
  }
  size_t n = std::strlen(utf8_.get());
  char* r = mallocText(n + 1);
  std::memcpy(r, utf8_.get(), n + 1);
  return r;
}

char* Script2String::toCodePageOrUtf8() {
  if (length_ == 0) return nullptr;
  if (!legacy_) return toUtf8();
  const char16_t* c = chars();
  // Two bytes per unit is the worst case, plus the NUL.
  char* r = mallocText(size_t(length_) * 2 + 1);
  size_t n = 0;
  for (uint32_t i = 0; i < length_; ++i) {
    char16_t u = c[i];
    // A unit below 256 came from one byte. A larger one holds a byte pair, high byte first: 0x4E2D
    // gives 0x4E then 0x2D.
    if (u < 256) {
      r[n++] = char(u);
    } else {
      r[n++] = char(u >> 8);
      r[n++] = char(u & 0xFF);
    }
  }
  r[n] = 0;
  return r;
}

// Against null the answer is the length, so an empty string answers 0. Two empty strings are equal
// whatever their legacy flags.
int Script2String::compare(Script2String* other) {
  if (other == this) return 0;
  if (!other) return int(length_);
  if (length_ == 0) return other->length_ == 0 ? 0 : 1;
  if (other->length_ == 0) return 1;
  const char16_t* a = chars();
  const char16_t* b = other->chars();
  // Code-page units and Unicode units agree only up to 127, so with differing flags one higher
  // unit on either side means "different". "abc" still equals a legacy "abc".
  if (legacy_ != other->legacy_ &&
      (hasUnitAbove127(a, length_) || hasUnitAbove127(b, other->length_)))
    return 1;
  uint32_t n = length_ < other->length_ ? length_ : other->length_;
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return int(a[i]) - int(b[i]);
  return length_ == other->length_ ? 0 : (length_ < other->length_ ? -1 : 1);
}

// Follows the same flag rule as compare, but for raw units, which need no NUL because count bounds
// the reads.
int Script2String::compareWithUtf16(const char16_t* text, uint32_t count, bool legacy) {
  const char16_t* a = chars();
  if (legacy_ != legacy && (hasUnitAbove127(a, length_) || hasUnitAbove127(text, count))) return 1;
  uint32_t n = length_ < count ? length_ : count;
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != text[i]) return int(a[i]) - int(text[i]);
  return length_ == count ? 0 : (length_ < count ? -1 : 1);
}

bool Script2String::regionMatches(Script2Runtime& rt, int64_t start, int64_t end,
                                  Script2String* other) {
  // An empty region, or a start outside the string, matches just the empty string.
  if (start < 0 || start >= int64_t(length_) || start == end || length_ == 0)
    return other->length_ == 0;
  int64_t stop = end == -1 ? int64_t(length_) : end;
  if (stop > int64_t(length_)) stop = length_;
  int64_t count = stop - start;
  if (count != int64_t(other->length_)) return false;
  if (legacy_ || other->legacy_) {
    if (count < 1) return true;
    // Goes through compare so that its legacy flag rule applies to the region too.
    return makeSubstring(rt, this, uint32_t(start), uint32_t(count))->compare(other) == 0;
  }
  const char16_t* a = chars() + start;
  const char16_t* b = other->chars();
  for (int64_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return false;
    if (!a[i]) break;
  }
  return true;
}

void Script2String::append(Script2Runtime& rt, Script2String*& handle, Script2String* other) {
  if (!other || other->length_ == 0) return;
  Script2String* h = handle;
  // The handle takes other itself, so the result also has other's legacy flag, not that of the
  // empty string.
  if (h->length_ == 0) {
    handle = other;
    return;
  }
  const uint64_t total = uint64_t(h->length_) + other->length_;
  // A rope stays a rope (constant time); so does a sum too long for a
  // string, which makeRope answers with an empty one.
  if (!h->isFlat() || total > uint64_t(std::numeric_limits<int32_t>::max())) {
    handle = makeRope(rt, h, other);
    return;
  }
  Collector* c = rt.collector();
  // The new string first: nothing is written if it cannot be allocated.
  Script2String* s = allocate(rt);
  char16_t* units;
  uint32_t capacity;
  // Four conditions allow writing in the block: h owns the tail, the block is separate from the
  // object, h starts at its first unit, and the total fits.
  if (h->ownsTail_ && !h->inline_ && h->offset_ == 0 && h->capacity_ >= total) {
    // In place: the units past h's length are nobody's but the tail owner's,
    // and other's units (even h's own) all lie before them.
    units = h->chars_.get();
    capacity = h->capacity_;
    // Ownership passes to the new string. A second append to h then copies, instead of overwriting
    // the units just added.
    h->ownsTail_ = false;
  } else {
    // Room to grow: twice the sum, at least 16 more units.
    uint64_t want = total + (total < 16 ? 16 : total);
    capacity = uint32_t(want > uint64_t(std::numeric_limits<int32_t>::max())
                            ? uint64_t(std::numeric_limits<int32_t>::max())
                            : want);
    units = allocateUnits(c, capacity);
    std::memcpy(units, h->unitBlock() + h->offset_, size_t(h->length_) * sizeof(char16_t));
  }
  // Overwrites the NUL that followed h's units when extending in place. other may be a rope, which
  // copyUnits reads without flattening.
  copyUnits(other, units + h->length_);
  units[total] = 0;
  gcKeepAlive(units);
  s->chars_.set(c, s, units);
  s->length_ = uint32_t(total);
  s->capacity_ = capacity;
  s->ownsTail_ = true;
  s->legacy_ = h->legacy_;
  handle = s;
}

// An end of -1 means the end of the string: on "hello", (1, -1) becomes (1, 5) and gives "ello". A
// reversed range such as (3, 1) has a negative count and gives the empty string.
Script2String* Script2String::substring(Script2Runtime& rt, int64_t start, int64_t end) {
  if (end == -1) end = length_;
  if (end > int64_t(length_)) end = length_;  // ends beyond the string are clamped
  if (start < 0 || start >= int64_t(length_) || start == end || length_ == 0)
    return rt.emptyString();
  int64_t count = end - start;
  if (count < 1) return rt.emptyString();
  return makeSubstring(rt, this, uint32_t(start), uint32_t(count));
}

// Maps a private copy, which is why its units may be written here; this string stays unchanged. An
// empty string returns itself.
Script2String* Script2String::changeCase(Script2Runtime& rt, bool upper) {
  if (length_ == 0) return this;
  const char16_t* c = chars();
  Script2String* s = make(rt, c, length_, legacy_);
  // make() stops at an embedded NUL; map what it copied.
  char16_t* u = s->unitBlock();
  uint32_t i = 0;
  // ASCII letters are mapped by offset up to the first unit above 127; from there on the Unicode
  // mapping takes over for the rest. Both map one unit to one unit, so the length holds.
  for (; i < s->length_ && u[i] <= 127; ++i) {
    if (upper && u[i] >= 'a' && u[i] <= 'z') u[i] = char16_t(u[i] - 0x20);
    if (!upper && u[i] >= 'A' && u[i] <= 'Z') u[i] = char16_t(u[i] + 0x20);
  }
  for (; i < s->length_; ++i) u[i] = upper ? unicodeToUpper(u[i]) : unicodeToLower(u[i]);
  return s;
}

Script2String* Script2String::toLowerCase(Script2Runtime& rt) {
  return changeCase(rt, false);
}

Script2String* Script2String::toUpperCase(Script2Runtime& rt) {
  return changeCase(rt, true);
}

}  // namespace tq::script2
