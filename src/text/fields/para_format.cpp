/*
 * Keeps paragraph formats cheap to copy by letting copies share two counted blocks, the tab stops
 * and the float indents. Tab stops are replaced whole: assign and parse let go of the old block
 * and build a new one, and no block at all means an empty list. Float indents are edited in place,
 * so setFloatIndents makes sure of a block with one reference before it writes. The counts are
 * plain integers, so formats that share a block cannot be copied or dropped on two threads at
 * once.
 */
#include "text/fields/para_format.h"

#include <climits>
#include <cstring>

#include "text/fields/field_memory.h"

namespace tq::text {

namespace {
// Takes the hash so far as h, so several fields can be chained; it reads raw bytes, and a struct
// with padding must not be passed whole.
uint64_t mixParaWords(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}
}  // namespace

// --- TabStopList -----------------------------------------------------------

TabStopList::Block* TabStopList::allocBlock(int32_t n) {
  auto* b = static_cast<Block*>(fieldAlloc(1, sizeof(Block) + sizeof(int32_t) * size_t(n > 0 ? n : 1)));
  b->refs = 1;
  b->count = n;
  return b;
}

void TabStopList::drop() {
  if (block_ && --block_->refs == 0) fieldFree(block_);
  block_ = nullptr;
}

TabStopList::TabStopList(const TabStopList& other) : block_(other.block_) {
  if (block_) ++block_->refs;
}

TabStopList& TabStopList::operator=(const TabStopList& other) {
  // The new reference is taken before the old one is dropped: on self-assignment with a count of
  // 1, dropping first would free the block about to be kept.
  if (other.block_) ++other.block_->refs;
  drop();
  block_ = other.block_;
  return *this;
}

TabStopList::~TabStopList() { drop(); }

void TabStopList::assign(const int32_t* values, int32_t n) {
  // values must not point into this list's own block, which may be freed here before the copy.
  drop();
  if (n <= 0 || !values) return;
  block_ = allocBlock(n);
  std::memcpy(block_->values, values, sizeof(int32_t) * size_t(n));
}

void TabStopList::clear() { drop(); }

bool TabStopList::equals(const TabStopList& other) const {
  if (count() != other.count()) return false;
  return block_ == other.block_ || count() == 0 ||
         std::memcmp(values(), other.values(), sizeof(int32_t) * size_t(count())) == 0;
}

void TabStopList::appendText(GlintString* out) const {
  for (int32_t i = 0; i < count(); ++i) {
    if (i) out->appendChar(',');
    out->appendNumber(at(i), 10);
  }
}

void TabStopList::parse(const char* text) {
  drop();
  if (!text || !*text) return;
  int64_t commas = 0;
  // Counting the commas first gives the exact size: "100,,2x5" has two, so three entries, 100, 0
  // and 25. A minus sign is skipped like any other character, so "-40" gives 40.
  for (const char* p = text; *p; ++p) commas += *p == ',';
  if (commas + 1 > INT32_MAX / 4) fieldOutOfMemory();
  block_ = allocBlock(int32_t(commas + 1));
  std::memset(block_->values, 0, sizeof(int32_t) * size_t(commas + 1));
  int32_t i = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == ',') {
      ++i;
    } else if (*p >= '0' && *p <= '9') {
      // Saturates: a long run of digits must not wrap into a negative stop.
      int64_t v = int64_t(block_->values[i]) * 10 + (*p - '0');
      block_->values[i] = v > INT32_MAX ? INT32_MAX : int32_t(v);
    }
  }
}

uint64_t TabStopList::hash() const {
  uint64_t h = 0xCBF29CE484222325ull;
  int32_t n = count();
  h = mixParaWords(h, &n, sizeof n);
  if (n) h = mixParaWords(h, values(), sizeof(int32_t) * size_t(n));
  return h;
}

// --- EParaFormat -----------------------------------------------------------

EParaFormat::Floats* EParaFormat::allocFloats(uint32_t n) {
  size_t cells = size_t(n) * 2;
  if (n > (UINT32_MAX >> 2)) fieldOutOfMemory();
  auto* f = static_cast<Floats*>(fieldAlloc(1, sizeof(Floats) + sizeof(uint16_t) * cells));
  f->refs = 1;
  f->count = n;
  std::memset(f->data(), 0, sizeof(uint16_t) * cells);
  return f;
}

void EParaFormat::dropFloats(Floats* f) {
  if (f && --f->refs == 0) fieldFree(f);
}

EParaFormat::EParaFormat() : floats_(allocFloats(1)) {}

EParaFormat::EParaFormat(const EParaFormat& o)
    : tabStops(o.tabStops),
      align(o.align),
      leftMargin(o.leftMargin),
      rightMargin(o.rightMargin),
      indent(o.indent),
      leading(o.leading),
      blockIndent(o.blockIndent),
      bullet(o.bullet),
      floats_(o.floats_) {
  ++floats_->refs;
}

EParaFormat& EParaFormat::operator=(const EParaFormat& o) {
  if (&o == this) return *this;
  ++o.floats_->refs;
  dropFloats(floats_);
  floats_ = o.floats_;
  tabStops = o.tabStops;
  align = o.align;
  leftMargin = o.leftMargin;
  rightMargin = o.rightMargin;
  indent = o.indent;
  leading = o.leading;
  blockIndent = o.blockIndent;
  bullet = o.bullet;
  return *this;
}

EParaFormat::~EParaFormat() { dropFloats(floats_); }

bool EParaFormat::operator==(const EParaFormat& o) const {
  if (floats_ != o.floats_) {
    // The lengths count as well: two formats whose indents are all zero differ if one array has 1
    // entry and the other 11.
    if (floats_->count != o.floats_->count) return false;
    if (std::memcmp(floats_->data(), o.floats_->data(), sizeof(uint16_t) * 2 * floats_->count) != 0) return false;
  }
  return leftMargin == o.leftMargin && rightMargin == o.rightMargin && align == o.align && indent == o.indent &&
         blockIndent == o.blockIndent && bullet == o.bullet && tabStops.equals(o.tabStops) && leading == o.leading;
}

bool EParaFormat::isDefault() const {
  for (uint32_t i = 0; i < 2 * floats_->count; ++i)
    if (floats_->data()[i]) return false;
  return leftMargin == 0 && rightMargin == 0 && indent == 0 && leading == 0 && blockIndent == 0 &&
         tabStops.count() == 0;
}

void EParaFormat::resizeFloatIndents(uint32_t n) {
  dropFloats(floats_);
  floats_ = allocFloats(n);
}

void EParaFormat::growFloatIndents(uint32_t line) {
  uint32_t count = floats_->count;
  if (line < count) return;
  uint64_t grow = uint64_t(line) - count <= 10 ? 10 : uint64_t(line) - count + 10;
  uint64_t n = count + grow;
  if (n > (UINT32_MAX >> 2)) fieldOutOfMemory();
  Floats* f = allocFloats(uint32_t(n));
  // The two halves are copied apart because the right one starts at count: going from 1 entry to
  // 11 moves it from cell 1 to cell 11.
  std::memcpy(f->left(), floats_->left(), sizeof(uint16_t) * count);
  std::memcpy(f->right(), floats_->right(), sizeof(uint16_t) * count);
  dropFloats(floats_);
  floats_ = f;
}

void EParaFormat::makeFloatsOwn() {
  if (floats_->refs == 1) return;
  Floats* f = allocFloats(floats_->count);
  std::memcpy(f->data(), floats_->data(), sizeof(uint16_t) * 2 * floats_->count);
  dropFloats(floats_);
  floats_ = f;
}

void EParaFormat::setFloatIndents(uint32_t line, uint16_t left, uint16_t right) {
  // Growing comes first: a newly grown block has one reference, so makeFloatsOwn returns without a
  // second copy. If nothing grew, it copies a shared block so that the write does not reach other
  // formats.
  growFloatIndents(line);
  makeFloatsOwn();
  floats_->left()[line] = left;
  floats_->right()[line] = right;
}

// The float indents are left out: they belong to the lines and every entry
// holds them alike, so the wrap writing them line by line keeps every
// entry's place in the table (a hash over them moved all entries per line,
// quadratic in the lines of a field with images). Equality still compares
// them.
uint64_t EParaFormat::identityHash() const {
  uint64_t h = tabStops.hash();
  // Widening every value to int32_t leaves no padding bytes to hash, so formats equal under
  // operator== get equal hashes; the reverse does not hold.
  const int32_t words[7] = {align, leftMargin, rightMargin, indent, leading, blockIndent, bullet};
  return mixParaWords(h, words, sizeof words);
}

}  // namespace tq::text
