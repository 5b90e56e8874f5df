#include "script2/objects/names.h"

#include <cstdlib>
#include <cstring>

#include "gc/heap/page_heap.h"
#include "platform/text/utf.h"
#include "script2/numbers/number_text.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"

namespace tq::script2 {

namespace {

constexpr uintptr_t kSlotEmpty = 0;
constexpr uintptr_t kSlotDeleted = 1;

Script2String* slotString(uintptr_t w) {
  return reinterpret_cast<Script2String*>(w & ~uintptr_t(7));
}

bool equalsIgnoringCase(Script2String* s, const char16_t* text, uint32_t n, bool legacy) {
  if (s->length() != n) return false;
  const char16_t* a = s->chars();
  if (s->legacy() != legacy) {
    for (uint32_t i = 0; i < n; ++i)
      if (a[i] > 127 || text[i] > 127) return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = text[i];
    if (x == y) continue;
    if (x < 128 && y < 128) {
      if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
      if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
    } else {
      x = unicodeToLower(x);
      y = unicodeToLower(y);
    }
    if (x != y) return false;
  }
  return true;
}

// A canonical non-negative decimal integer ("0", or no leading zero).
bool canonicalIndex(const char16_t* t, uint32_t n, int32_t* out) {
  if (n == 0 || n > 10 || (n > 1 && t[0] == '0')) return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + uint64_t(t[i] - '0');
  }
  if (v > 0x7FFFFFFF) return false;
  *out = int32_t(v);
  return true;
}

// The first slot probed for a name. The name hash keeps its defined value,
// but its low bits are poor slot numbers: for digit texts (every index name)
// each 4-bit group is one digit's low nibble, so only ten of sixteen values
// occur per group and names that differ only in their leading digits share
// a slot. Probing starts from the hash mixed by a multiply instead.
uint32_t firstSlot(int32_t h, uint32_t mask) {
  return uint32_t((uint64_t(uint32_t(h)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

Script2NameTable::Script2NameTable(Script2Runtime& rt, uint32_t capacity)
    : CollectorCallback(rt.collector()),
      rt_(rt),
      slotsRoot_(rt.collector()),
      cacheRoot_(rt.collector()) {
  uint32_t cap = 2;
  while (cap < capacity) cap <<= 1;
  slots_ = newSlots(cap);
  slotsRoot_ = slots_;
  capacity_ = cap;
  cacheLength_ = 64;
  cache_ = newSlots(cacheLength_);
  cacheRoot_ = cache_;
}

Script2NameTable::~Script2NameTable() = default;

uintptr_t* Script2NameTable::newSlots(uint32_t capacity) {
  // Pointer-free on purpose: the table must not keep its strings alive.
  return static_cast<uintptr_t*>(
      rt_.collector()->allocExtra(0, size_t(capacity) * sizeof(uintptr_t), kGCZero));
}

int32_t Script2NameTable::hash(const char16_t* text, uint32_t length) {
  int32_t h = 0;
  for (uint32_t i = 0; i < length; ++i)
    h = int32_t(uint32_t(text[i]) ^ (uint32_t(h) << 4) ^ uint32_t(h >> 28));
  return h;
}

Script2String* Script2NameTable::internChars(const char16_t* text, uint32_t length) {
  if (length == 0 || !text) return rt_.emptyName();
  return lookup(text, length, rt_.host().governingVersion() < 6, nullptr, false);
}

Script2String* Script2NameTable::internString(Script2String* s) {
  if (s->length() == 0) return rt_.emptyName();
  const char16_t* c = s->chars();
  return lookup(c, s->length(), s->legacy(), s, false);
}

Script2String* Script2NameTable::newMovieString(const char* text) {
  if (!text || !*text) return rt_.emptyName();
  // Looked up from the decoded units: a string is made only for a new name.
  MovieTextUnits units(text, rt_.host().governingVersion());
  if (units.length() == 0) return rt_.emptyName();
  return lookup(units.data(), units.length(), units.legacy(), nullptr, false);
}

Script2String* Script2NameTable::internScriptString(const String* s) {
  if (!s || s->isEmpty()) return rt_.emptyName();
  Utf16Temp units(s);
  return internChars(units.data(), uint32_t(units.length()));
}

Script2String* Script2NameTable::lookup(const char16_t* text, uint32_t length, bool legacy,
                                        Script2String* given, bool exact, int32_t indexValue) {
  if (uint64_t(capacity_) * 4 < uint64_t(used_ + deleted_) * 5 + 5)
    rebuild(capacity_ < uint32_t(used_) * 2 ? capacity_ * 2 : capacity_);
  // Names are compared without case for movies below version 6; the lower
  // twins (interned from exact lower-case text) always compare exactly.
  bool ignoreCase = !exact && rt_.host().governingVersion() < 6;
  uint32_t mask = capacity_ - 1;
  uint32_t i = firstSlot(hash(text, length), mask);
  uintptr_t filter = text[0] & 7;
  int64_t firstDeleted = -1;
  for (uint32_t step = 7;; ++step) {
    uintptr_t w = slots_[i];
    if (w == kSlotEmpty) break;
    if (w == kSlotDeleted) {
      if (firstDeleted < 0) firstDeleted = i;
    } else if ((w & 7) == filter) {
      Script2String* s = slotString(w);
      bool same = ignoreCase ? equalsIgnoringCase(s, text, length, legacy)
                             : s->compareWithUtf16(text, length, legacy) == 0;
      if (same) return s;
    }
    i = (i + step) & mask;
  }
  Script2String* s = given ? given : Script2String::make(rt_, text, length, legacy);
  if (firstDeleted >= 0) {
    i = uint32_t(firstDeleted);
    --deleted_;
  }
  slots_[i] = reinterpret_cast<uintptr_t>(s) | filter;
  ++used_;
  if (indexValue >= 0) {
    s->setIndexValue(indexValue);
    s->setLowerTwin(s);
  } else {
    finishInsert(s);
  }
  return s;
}

void Script2NameTable::finishInsert(Script2String* s) {
  const char16_t* c = s->chars();
  uint32_t n = s->length();
  int32_t index;
  if (canonicalIndex(c, n, &index)) s->setIndexValue(index);
  bool lower = true;
  for (uint32_t i = 0; i < n; ++i)
    if (c[i] > 127 || (c[i] >= 'A' && c[i] <= 'Z')) lower = false;
  if (lower) {
    s->setLowerTwin(s);
    return;
  }
  Script2String* copy = s->toLowerCase(rt_);
  if (copy->compare(s) == 0 && copy->legacy() == s->legacy()) {
    s->setLowerTwin(s);
    return;
  }
  Script2String* twin = lookup(copy->chars(), copy->length(), copy->legacy(), copy, true);
  twin->setLowerTwin(twin);
  s->setLowerTwin(twin);
}

void Script2NameTable::rebuild(uint32_t newCapacity) {
  if (newCapacity >= (1u << 29)) heapOutOfMemory();
  uintptr_t* fresh = newSlots(newCapacity);
  uint32_t mask = newCapacity - 1;
  for (uint32_t j = 0; j < capacity_; ++j) {
    uintptr_t w = slots_[j];
    if (w <= kSlotDeleted) continue;
    Script2String* s = slotString(w);
    uint32_t i = firstSlot(hash(s->chars(), s->length()), mask);
    for (uint32_t step = 7; fresh[i] != kSlotEmpty; ++step) i = (i + step) & mask;
    fresh[i] = w;
  }
  slots_ = fresh;
  slotsRoot_ = fresh;  // the old block is now garbage
  capacity_ = newCapacity;
  deleted_ = 0;
}

Script2String* Script2NameTable::indexName(int32_t n) {
  auto make = [&] {
    char16_t text[16];
    if (n < 0) {
      formatIntUtf16(n, text, 10);
      uint32_t len = 0;
      while (text[len]) ++len;
      return lookup(text, len, false, nullptr, true);
    }
    char16_t* end = text + 16;
    char16_t* p = end;
    for (uint32_t u = uint32_t(n);; u /= 10) {
      *--p = char16_t(u'0' + u % 10);
      if (u < 10) break;
    }
    return lookup(p, uint32_t(end - p), false, nullptr, true, n);
  };
  if (n < 0) return make();
  if (uint32_t(n) >= cacheLength_) {
    uint64_t grown = uint64_t(cacheLength_) * 5 / 4;
    if (n > 999999 || uint64_t(n) >= grown) return make();
    uintptr_t* fresh = newSlots(uint32_t(grown));
    std::memcpy(fresh, cache_, cacheLength_ * sizeof(uintptr_t));
    cache_ = fresh;
    cacheRoot_ = fresh;
    cacheLength_ = uint32_t(grown);
  }
  if (uintptr_t w = cache_[n]) return reinterpret_cast<Script2String*>(w);
  Script2String* s = make();
  cache_[n] = reinterpret_cast<uintptr_t>(s);
  return s;
}

Script2String* Script2NameTable::numberName(double x) {
  char16_t text[kNumberTextUtf16Units];
  formatNumberUtf16(text, 15, x);
  uint32_t len = 0;
  while (text[len]) ++len;
  return lookup(text, len, false, nullptr, true);
}

void Script2NameTable::presweep() {
  for (uint32_t i = 0; i < capacity_; ++i) {
    uintptr_t w = slots_[i];
    if (w <= kSlotDeleted) continue;
    if (!Collector::isMarked(slotString(w))) {
      slots_[i] = kSlotDeleted;
      --used_;
      ++deleted_;
    }
  }
  for (uint32_t i = 0; i < cacheLength_; ++i)
    if (cache_[i] && !Collector::isMarked(reinterpret_cast<void*>(cache_[i]))) cache_[i] = 0;
}

}  // namespace tq::script2
