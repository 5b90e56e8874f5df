/*
 * Opens a CFF font inside an SfntTable and hands out byte readers for its charstrings and
 * subroutines. cffOpen walks the header and the INDEXes that follow it, runs the top DICT through
 * parseDict, and then loads the Private DICT, or for a CID-keyed font the list of font dicts. For
 * CID-keyed fonts cffSelectFontDict has to run before a glyph is read, as it swaps in that glyph's
 * widths, blues and local subroutines. Failures go to one shared error word; most routines return
 * plain values, so callers test that word between steps.
 */
#include "text/fonts/glyphs/cff_font.h"

#include <new>

#include "text/fonts/glyphs/glyph_sites.h"

namespace tq::fonts {
namespace {

EngineErrorCode cffError(GlyphSite site, int32_t kind) { return glyphError(site, kModCffReader, kind); }
EngineErrorCode stackError(GlyphSite site) { return glyphError(site, kModOperandStack, kErrIndex); }

// 2^30 / 1000 is 1073741.8, rounded up.
constexpr Fract kFractThousandth = 1073742;  // 0.001 in 2.30

// Integers are shifted as unsigned, so one beyond 16 bits wraps without undefined behaviour. A
// 2.30 value is rounded by adding half of 2^14: 1073742 (0.001) becomes 66. The sum is 64-bit so
// that it cannot overflow near the top of the range.
Fixed toFixed(int32_t v, int32_t tag) {
  if (tag == kOperandInteger) return Fixed(uint32_t(v) << 16);
  if (tag == kOperandFract) return Fixed((int64_t{v} + 8192) >> 14);
  return v;
}

}  // namespace

// ------------------------------------------------------------ operand stack

CffOperandStack* createOperandStack(EngineAllocator* allocator, EngineErrorCode* error) {
  // A null result sets no error; the caller records it. parseDict later frees the stack with
  // release alone and no destructor call, so the struct must not come to own anything.
  void* mem = allocator->allocate(sizeof(CffOperandStack));
  if (mem == nullptr) return nullptr;
  auto* s = new (mem) CffOperandStack();
  s->error = error;
  return s;
}

void CffOperandStack::push(int32_t value, int32_t tag) {
  // On a full stack the new value is dropped and those already there are kept. The caller learns
  // of it through the error word.
  if (depth >= kCapacity) {
    setFirstError(error, stackError(GlyphSite::StackOverflow));
    return;
  }
  values[depth] = value;
  tags[depth] = tag;
  ++depth;
}

// Strict about the tag: a real is refused even when its value is whole. The refused operand is
// still removed, so later pops stay in step.
int32_t CffOperandStack::popInteger() {
  if (depth == 0 || tags[depth - 1] != kOperandInteger) {
    setFirstError(error, stackError(GlyphSite::StackIntegerExpected));
    if (depth > 0) --depth;
    return 0;
  }
  return values[--depth];
}

Fixed CffOperandStack::popFixed() {
  if (depth == 0) {
    setFirstError(error, stackError(GlyphSite::StackFixedEmpty));
    return 0;
  }
  --depth;
  return toFixed(values[depth], tags[depth]);
}

Fract CffOperandStack::popFract() {
  if (depth == 0) {
    setFirstError(error, stackError(GlyphSite::StackFractEmpty));
    return 0;
  }
  --depth;
  int32_t v = values[depth];
  // 2.30 holds values from -2 to just under 2, and higher bits are shifted out. Integer 1 becomes
  // 0x40000000, and 0.5 in 16.16 (0x8000) becomes 0x20000000.
  if (tags[depth] == kOperandInteger) return Fract(uint32_t(v) << 30);
  if (tags[depth] == kOperandFixed) return Fract(uint32_t(v) << 14);
  return v;
}

// The index counts from the bottom of the stack, so 0 is the first operand pushed. Nothing is
// removed.
Fixed CffOperandStack::peekFixed(int32_t index) {
  if (index < 0 || index >= depth) {
    setFirstError(error, stackError(GlyphSite::StackPeek));
    return 0;
  }
  return toFixed(values[index], tags[index]);
}

void CffOperandStack::drop(int32_t n) {
  // Asking for more than there is empties the stack as well as setting the error.
  if (n > depth) {
    setFirstError(error, stackError(GlyphSite::StackDrop));
    depth = 0;
    return;
  }
  depth -= n;
}

// ---------------------------------------------------------------- readers

uint32_t CharstringReader::nextByte() {
  // The 0 returned past the end is also a valid byte, so a caller must look at the error word to
  // tell them apart. After close the pointers are null, and a read ends up here too.
  if (current >= end) {
    setFirstError(error, glyphError(GlyphSite::ReaderPastEnd, kModCharstringReader, kErrMalformed));
    return 0;
  }
  return *current++;
}

// Call once per successful open: table stays set, so a second close would pass the same view to
// unlockView again.
void CharstringReader::close() {
  if (table != nullptr) table->unlockView(&view);
  start = end = current = nullptr;
}

namespace {

// The cursor of a DICT or header walk.
struct Cursor {
  SfntTable* table;
  EngineErrorCode* error;
  // An absolute position in the table, 64 bits wide so that adding 32-bit offsets does not wrap.
  // It moves on even when a read fails.
  uint64_t position;
  uint32_t byte() { return table->readU8(error, position++); }
  uint32_t card16() {
    uint32_t v = table->readU16(error, position);
    position += 2;
    return v;
  }
  // Big-endian, n from 1 to 4: bytes 01 02 give 0x0102.
  uint32_t offset(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | byte();
    return v;
  }
};

// Returns the position just past the INDEX, which is how cffOpen gets from one to the next.
// Offsets count from 1, hence the -1 at the end. With at = 100, count 2 and offSize 1, the three
// offsets start at 103 and dataBase is 106; a last offset of 11 means 10 data bytes, and the
// result is 116. An empty INDEX is its two count bytes alone.
uint64_t readIndex(CffFont* f, uint64_t at, CffIndex* index) {
  *index = CffIndex();
  Cursor c{f->table, f->error, at};
  index->count = c.card16();
  if (index->count == 0) return at + 2;
  uint32_t offSize = c.byte();
  if (offSize < 1 || offSize > 4) {
    setFirstError(f->error, cffError(GlyphSite::CffOffSize, kErrMalformed));
    // The error is recorded; the size of 1 just keeps the arithmetic below within bounds.
    offSize = 1;
  }
  index->offSize = offSize;
  index->offsetsPosition = at + 3;
  index->dataBase = at + 3 + (uint64_t{index->count} + 1) * offSize;
  c.position = index->dataBase - offSize;
  uint32_t last = c.offset(offSize);
  return index->dataBase + last - 1;
}

bool indexElement(CffFont* f, const CffIndex& index, uint32_t i, uint64_t* start, uint64_t* length) {
  *start = 0;
  *length = 0;
  if (i >= index.count) {
    setFirstError(f->error, cffError(GlyphSite::CffIndexElement, kErrMalformed));
    return false;
  }
  // Reads offsets i and i + 1. An INDEX stores count + 1 offsets, so the last element has an end
  // offset too.
  Cursor c{f->table, f->error, index.offsetsPosition + uint64_t{i} * index.offSize};
  uint32_t a = c.offset(index.offSize);
  uint32_t b = c.offset(index.offSize);
  *start = index.dataBase + a - 1;
  // A descending pair asks for a length no view can give.
  *length = uint64_t(int64_t{b} - int64_t{a});
  // True means that i was in range. A failed offset read shows up only in the error word.
  return true;
}

// Must run before a DICT that can name a Private DICT is parsed, so that operators left out get
// their defaults and nothing stays from the font dict before. The zeroed offsets are also how
// loadPrivate knows that a Private DICT or local subroutines were not given.
void resetPrivate(CffFont* f) {
  f->defaultWidthX = 0;
  f->nominalWidthX = 0;
  f->blueValues = f->otherBlues = f->familyBlues = f->familyOtherBlues = BlueArray();
  f->blueScale = 2597;
  f->blueShift = 7 << 16;
  f->blueFuzz = 1 << 16;
  f->stdHW = -1;
  f->stdVW = -1;
  f->languageGroup = 0;
  f->localSubrs = CffIndex();
  f->localBias = 0;
  f->privateOffset = f->privateSize = f->subrsOffset = 0;
}

// Operands are differences from the value before: -10, 10, 440, 12 become -10, 0, 440, 452. Extra
// operands are dropped from the top, which keeps the first max of them. With even set, an odd
// count loses its last value, as zones come in pairs.
void readDelta(CffOperandStack* s, BlueArray* out, int32_t max, bool even) {
  int32_t n = s->depth;
  if (n > max) {
    s->drop(n - max);
    n = max;
  }
  for (int32_t i = n - 1; i >= 0; --i) out->values[i] = s->popFixed();
  for (int32_t i = 1; i < n; ++i) out->values[i] = Fixed(uint32_t(out->values[i]) + uint32_t(out->values[i - 1]));
  out->count = even ? n & ~1 : n;
}

// Real numbers: see the DICT real encoding (nibbles, 15 ends).
bool parseReal(Cursor& c, uint64_t end, CffOperandStack* s) {
  // Collects the digits as an integer m with a decimal exponent k, and the written exponent in e,
  // so the value is m * 10^(k + e) or, for a negative exponent, m * 10^(k - e). For -2.25, m is
  // 225 and k is -2, which ends as -0x24000 in 16.16. False means a malformed or too large number;
  // the caller sets the error.
  int64_t m = 0;
  int64_t e = 0, k = 0;
  bool point = false, inExponent = false, exponentNegative = false, negative = false, full = false;
  bool first = true, done = false;
  while (!done) {
    if (c.position >= end) return false;
    uint32_t b = c.byte();
    for (int half = 0; half < 2 && !done; ++half) {
      uint32_t nib = half == 0 ? b >> 4 : b & 0xF;
      if (nib <= 9) {
        if (inExponent) {
          if (e > 214748363) return false;
          e = 10 * e + nib;
        } else if (full) {
          if (!point) ++k;
        } else if (m <= 214748363) {
          m = 10 * m + nib;
          if (point) --k;
        } else {
          if (nib > 4) ++m;
          full = true;
          if (!point) ++k;
        }
      } else if (nib == 10) {
        if (point || inExponent) return false;
        point = true;
      } else if (nib == 11 || nib == 12) {
        if (inExponent) return false;
        inExponent = true;
        exponentNegative = nib == 12;
      } else if (nib == 13) {
        return false;
      } else if (nib == 14) {
        // A minus sign is valid only as the very first nibble.
        if (!first) return false;
        negative = true;
      } else {
        done = true;
      }
      first = false;
    }
    // The DICT ended before the closing nibble 15.
    if (!done && c.position >= end) return false;
  }
  int64_t x = exponentNegative ? k - e : k + e;
  if (x > INT32_MAX || x < INT32_MIN) return false;
  for (; x > 0; --x) {
    if (m > 214748363) return false;
    m *= 10;
  }
  // m is below 2^31, so from 10^-19 down the value is under half a step of 2.30 and rounds to
  // zero.
  if (x < -18) {
    s->push(0, kOperandFixed);
    return true;
  }
  // From here v is a 32.32 number; m below 2^31 keeps the shift within 64 bits. Powers of ten are
  // divided out five at a time, then the rest by table: x = -7 divides by 100000 and then by 100.
  uint64_t v = uint64_t(m) << 32;
  while (x < -5) {
    v /= 100000;
    x += 5;
  }
  static const uint64_t kPow10[6] = {1, 10, 100, 1000, 10000, 100000};
  v /= kPow10[-x];
  if (!negative) {
    // Picks the form that loses least. Values too big for 16.16 become rounded integers, so
    // 40000.5 gives 40001. Small values with bits below 16.16 use 2.30: 0.001 gives 1073742. The
    // others, such as 0.5, go in as 16.16.
    if (v >= 0x7FFFFFFF8001ull) s->push(int32_t((v + (1ull << 31)) >> 32), kOperandInteger);
    else if (v <= 0x1FFFFFFFDull && (v & 0xFFFF) != 0) s->push(int32_t((v + 2) >> 2), kOperandFract);
    else s->push(int32_t((v + 0x8000) >> 16), kOperandFixed);
  } else {
    if (v >= 0x7FFFFFFF0001ull) s->push(-int32_t((v + (1ull << 31)) >> 32), kOperandInteger);
    else if (v <= 0x1FFFFFFFBull && (v & 0xFFFF) != 0) s->push(-int32_t((v + 2) >> 2), kOperandFract);
    else s->push(-int32_t((v + 0x8000) >> 16), kOperandFixed);
  }
  return true;
}

// One routine serves top, font and Private DICTs. Operands are pushed until an operator byte
// arrives, which takes them off and stores the result in f. If the error word is already set on
// entry, nothing is parsed.
void parseDict(CffFont* f, uint64_t start, uint64_t length) {
  CffOperandStack* s = createOperandStack(f->allocator, f->error);
  if (s == nullptr) {
    setFirstError(f->error, cffError(GlyphSite::CffDictAlloc, kErrAlloc));
    return;
  }
  Cursor c{f->table, f->error, start};
  const uint64_t end = start + length;
  bool stop = false;
  while (c.position < end && !stop && !failed(f->error)) {
    uint32_t b = c.byte();
    if (b >= 32 && b <= 246) {
      // One byte covers -107 to 107. The two-byte forms below carry on from there: 247 0 is 108,
      // 250 255 is 1131 and 251 0 is -108.
      s->push(int32_t(b) - 139, kOperandInteger);
    } else if (b >= 247 && b <= 250) {
      s->push(int32_t(b - 247) * 256 + int32_t(c.byte()) + 108, kOperandInteger);
    } else if (b >= 251 && b <= 254) {
      s->push(-int32_t(b - 251) * 256 - int32_t(c.byte()) - 108, kOperandInteger);
    } else if (b == 28) {
      s->push(int16_t(c.card16()), kOperandInteger);
    } else if (b == 29) {
      s->push(int32_t(c.offset(4)), kOperandInteger);
    } else if (b == 30) {
      if (!parseReal(c, end, s)) setFirstError(f->error, cffError(GlyphSite::CffReal, kErrMalformed));
    } else if ((b >= 22 && b <= 27) || b == 31 || b == 255) {
      setFirstError(f->error, cffError(GlyphSite::CffDictOperator, kErrMalformed));
      stop = true;
    } else {
      uint32_t op = b;
      // Two-byte operators become 0x0C00 plus the second byte, so 12 7 is case 0x0C07.
      if (b == 12) op = 0x0C00 | c.byte();
      switch (op) {
        case 0: case 1: case 2: case 3: case 4: case 13:
          // The value is not kept, but popping it reports a missing or non-integer operand.
          s->popInteger();
          break;
        case 6: readDelta(s, &f->blueValues, 14, true); break;
        case 8: readDelta(s, &f->familyBlues, 14, true); break;
        case 7: readDelta(s, &f->otherBlues, 10, true); break;
        case 9: readDelta(s, &f->familyOtherBlues, 10, true); break;
        case 10: f->stdHW = s->popFixed(); break;
        case 11: f->stdVW = s->popFixed(); break;
        case 17: f->charStringsOffset = f->cffStart + uint32_t(s->popInteger()); break;
        case 18: {
          // The DICT gives the size first and the offset second, so they come off the stack in
          // reverse.
          uint32_t offset = uint32_t(s->popInteger());
          f->privateSize = uint32_t(s->popInteger());
          f->privateOffset = f->cffStart + offset;
          break;
        }
        // Counted from the start of this DICT, unlike the other offsets, which count from
        // cffStart.
        case 19: f->subrsOffset = start + uint32_t(s->popInteger()); break;
        case 20: f->defaultWidthX = s->popFixed(); break;
        case 21: f->nominalWidthX = s->popFixed(); break;
        case 0x0C06: {
          int32_t type = s->popInteger();
          if (type != 2 && type != 3) setFirstError(f->error, cffError(GlyphSite::CffCharstringType, kErrMalformed));
          break;
        }
        case 0x0C07:
          // Popped last to first. Fewer than six operands is an error, and entries must fit 2.30.
          for (int32_t i = 5; i >= 0; --i) f->fontMatrix[i] = s->popFract();
          break;
        case 0x0C09: {
          Fixed v = s->popFixed();
          // A negative scale is ignored and the default stays.
          if (v >= 0) f->blueScale = v;
          break;
        }
        case 0x0C0A: f->blueShift = s->popFixed(); break;
        case 0x0C0B: f->blueFuzz = s->popFixed(); break;
        case 0x0C10:
          if (s->popInteger() != -1) setFirstError(f->error, cffError(GlyphSite::CffLenIv, kErrMalformed));
          break;
        case 0x0C11: f->languageGroup = s->popInteger(); break;
        case 0x0C1E:
          s->popInteger();
          s->popInteger();
          s->popInteger();
          // Makes cffOpen read the font dict list in place of a single Private DICT.
          f->isCidKeyed = 1;
          break;
        case 0x0C21:
          if (s->popInteger() != 0) setFirstError(f->error, cffError(GlyphSite::CffCidFontType, kErrMalformed));
          break;
        case 0x0C24: f->fdArrayOffset = f->cffStart + uint32_t(s->popInteger()); break;
        case 0x0C25: f->fdSelectOffset = f->cffStart + uint32_t(s->popInteger()); break;
        case 0x0C00: case 0x0C01: case 0x0C05: case 0x0C15: case 0x0C16: case 0x0C20: case 0x0C22:
        case 0x0C23: case 0x0C26:
          s->popInteger();
          break;
        case 0x0C02: case 0x0C03: case 0x0C04: case 0x0C08: case 0x0C0F: case 0x0C1F:
          s->popFixed();
          break;
        default:
          if (op == 0x0C14 || (op >= 0x0C18 && op <= 0x0C1D) || op == 0x0C27 || op > 0x0C29) {
            setFirstError(f->error, cffError(GlyphSite::CffDictUnsupported, kErrMalformed));
            stop = true;
          }
          // 5, 14, 15, 16, 12 12/13/14/18/19/23/40/41: discarded.
          break;
      }
      // Leftover operands must not reach the next operator. This is also where the operands of
      // ignored operators go.
      s->clear();
    }
  }
  // The loop tests the end only between items, so a number that starts on the last byte can read
  // past it. That is caught here.
  if (!failed(f->error) && c.position > end) setFirstError(f->error, cffError(GlyphSite::CffDictOverrun, kErrMalformed));
  f->allocator->release(s);
}

void loadPrivate(CffFont* f) {
  if (f->privateOffset == 0) {
    setFirstError(f->error, cffError(GlyphSite::CffNoPrivate, kErrMalformed));
    return;
  }
  parseDict(f, f->privateOffset, f->privateSize);
  if (f->subrsOffset != 0 && !failed(f->error)) {
    // Local subroutines can be read only now, as their offset comes from the Private DICT just
    // parsed.
    readIndex(f, f->subrsOffset, &f->localSubrs);
    f->localBias = subrBias(f->localSubrs.count);
  }
}

// Finds the font dict for a glyph. Format 0 has one byte per glyph; format 3 has ranges, each
// ending where the next starts. With ranges from 0 (dict 1) and 10 (dict 0) and an end of 30,
// glyph 12 fails 0 to 9, matches 10 to 29 and gives 0. Failures also return 0, so the caller has
// to check the error word.
int32_t fdSelect(CffFont* f, uint32_t glyph) {
  if (f->fdSelectOffset == 0) return 0;
  Cursor c{f->table, f->error, f->fdSelectOffset};
  uint32_t format = c.byte();
  if (format == 0) {
    c.position = f->fdSelectOffset + 1 + glyph;
    return int32_t(c.byte());
  }
  if (format != 3) {
    setFirstError(f->error, cffError(GlyphSite::CffFdSelectFormat, kErrMalformed));
    return 0;
  }
  uint32_t ranges = c.card16();
  if (ranges == 0) return 0;
  uint32_t first = c.card16();
  for (uint32_t r = 0; r < ranges && !failed(f->error); ++r) {
    uint32_t fd = c.byte();
    uint32_t next = c.card16();
    if (first <= glyph && glyph < next) return int32_t(fd);
    if (next >= f->charStrings.count || r + 1 == ranges) break;
    first = next;
  }
  setFirstError(f->error, cffError(GlyphSite::CffFdSelectRange, kErrMalformed));
  return 0;
}

// Returns 0 on success and 1 on failure, also when the font has failed before. After a 1 the
// reader must not be closed: a view that was locked has already been given back.
int32_t openElement(CffFont* f, const CffIndex& index, uint32_t element, CharstringReader* reader) {
  if (failed(f->error)) return 1;
  uint64_t start, length;
  if (!indexElement(f, index, element, &start, &length)) return 1;
  reader->table = f->table;
  reader->error = f->error;
  reader->view = SfntTableView();
  reader->view.offset = start;
  reader->view.length = length;
  f->table->lockView(f->error, &reader->view);
  if (reader->view.length < length || reader->view.bytes == nullptr) {
    // A zero-length element is an empty charstring, not a failure.
    if (length == 0 && !failed(f->error)) {
      // With null pointers the first nextByte reports the end.
      reader->start = reader->end = reader->current = nullptr;
      return 0;
    }
    setFirstError(f->error, glyphError(GlyphSite::ReaderShortView, kModCharstringReader, kErrMalformed));
    f->table->unlockView(&reader->view);
    return 1;
  }
  reader->start = reader->current = reader->view.bytes;
  reader->end = reader->view.bytes + reader->view.length;
  return 0;
}

}  // namespace

// Subroutine numbers in charstrings are stored less this bias, so that short signed numbers reach
// more of them. With 500 subroutines the bias is 107, and number -107 means element 0.
int32_t subrBias(uint32_t count) {
  if (count < 1240) return 107;
  if (count < 33900) return 1131;
  return 32768;
}

// The font keeps the table and error pointers without owning them, so both must outlive it. Null
// is returned on failure, with the cause in the error word.
CffFont* cffOpen(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* table, uint64_t start) {
  if (failed(error)) return nullptr;
  auto* f = allocateZeroed<CffFont>(*allocator);
  if (f == nullptr) {
    setFirstError(error, cffError(GlyphSite::CffAlloc, kErrAlloc));
    return nullptr;
  }
  f->allocator = allocator;
  f->error = error;
  f->table = table;
  f->cffStart = start;
  f->fontMatrix[0] = f->fontMatrix[3] = kFractThousandth;
  resetPrivate(f);
  // Matches no font dict, so the first cffSelectFontDict loads one.
  f->currentFd = -1;
  Cursor c{table, error, start};
  uint32_t major = c.byte();
  c.byte();
  uint32_t hdrSize = c.byte();
  c.byte();
  if (!failed(error) && major != 1) setFirstError(error, cffError(GlyphSite::CffMajor, kErrMalformed));
  CffIndex names, topDicts, strings;
  uint64_t at = readIndex(f, start + hdrSize, &names);
  if (!failed(error) && names.count != 1) setFirstError(error, cffError(GlyphSite::CffNameCount, kErrMalformed));
  uint64_t topAt = at;
  at = readIndex(f, topAt, &topDicts);
  // The strings are not kept; reading their INDEX gives the position of the global subroutines
  // behind it.
  at = readIndex(f, at, &strings);
  readIndex(f, at, &f->globalSubrs);
  f->globalBias = subrBias(f->globalSubrs.count);
  if (!failed(error)) {
    uint64_t dictStart, dictLength;
    if (indexElement(f, topDicts, 0, &dictStart, &dictLength)) parseDict(f, dictStart, dictLength);
  }
  if (!failed(error) && f->charStringsOffset == 0) setFirstError(error, cffError(GlyphSite::CffNoCharstrings, kErrMalformed));
  // Saved before a font dict can overwrite the matrix, since cffSelectFontDict starts from this
  // copy.
  for (int i = 0; i < 6; ++i) f->topFontMatrix[i] = f->fontMatrix[i];
  if (!failed(error)) readIndex(f, f->charStringsOffset, &f->charStrings);
  if (!failed(error)) {
    if (f->isCidKeyed) {
      if (f->fdArrayOffset != 0) readIndex(f, f->fdArrayOffset, &f->fdArray);
      // A missing list leaves the count at 0 and is refused here too. The upper limit fits the
      // one-byte dict numbers that fdSelect reads.
      if (!failed(error) && (f->fdArray.count < 1 || f->fdArray.count > 256)) {
        setFirstError(error, cffError(GlyphSite::CffFdArrayCount, kErrMalformed));
      }
    } else {
      loadPrivate(f);
    }
  }
  if (failed(error)) {
    cffClose(f);
    return nullptr;
  }
  return f;
}

void cffClose(CffFont* f) {
  if (f != nullptr) f->allocator->release(f);
}

// Returns 1 when another font dict was loaded, and 0 when nothing changed or something failed, so
// failure shows only in the error word.
int32_t cffSelectFontDict(CffFont* f, uint32_t glyph) {
  if (!f->isCidKeyed) return 0;
  int32_t fd = fdSelect(f, glyph);
  if (failed(f->error)) {
    f->currentFd = -1;
    return 0;
  }
  if (fd == f->currentFd) return 0;
  resetPrivate(f);
  // A font dict without a matrix of its own then uses the top one, not that of the dict loaded
  // before.
  for (int i = 0; i < 6; ++i) f->fontMatrix[i] = f->topFontMatrix[i];
  uint64_t dictStart, dictLength;
  if (indexElement(f, f->fdArray, uint32_t(fd), &dictStart, &dictLength)) {
    parseDict(f, dictStart, dictLength);
    loadPrivate(f);
  }
  // After a failure the Private values may be half loaded, so -1 stops a later call from taking
  // them as current.
  f->currentFd = failed(f->error) ? -1 : fd;
  return failed(f->error) ? 0 : 1;
}

int32_t cffOpenCharstring(CffFont* f, uint32_t glyph, CharstringReader* reader) {
  return openElement(f, f->charStrings, glyph, reader);
}

int32_t cffOpenGlobalSubr(CffFont* f, int32_t number, CharstringReader* reader) {
  int64_t i = int64_t{number} + f->globalBias;
  // A number outside the range becomes an element that no INDEX has, since counts are 16-bit, and
  // indexElement reports it. For example, -200 with a bias of 107 gives -93 and lands here.
  if (i < 0 || i > UINT32_MAX) i = UINT32_MAX;
  return openElement(f, f->globalSubrs, uint32_t(i), reader);
}

// Uses the local subroutines of the font dict loaded last. When there are none the count is 0 and
// any number is refused.
int32_t cffOpenLocalSubr(CffFont* f, int32_t number, CharstringReader* reader) {
  int64_t i = int64_t{number} + f->localBias;
  if (i < 0 || i > UINT32_MAX) i = UINT32_MAX;
  return openElement(f, f->localSubrs, uint32_t(i), reader);
}

}  // namespace tq::fonts
