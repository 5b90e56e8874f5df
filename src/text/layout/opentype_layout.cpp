#include "text/layout/opentype_layout.h"

#include <algorithm>
#include <cstring>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::text {

namespace {

using fonts::SfntTable;

constexpr uint32_t kNoCoverage = 0xFFFF;
constexpr int kFixedPositions = 64;

struct Result {
  bool applied;
  int32_t next;
  int32_t change;
};

// A glyph-set digest: three 64-bit masks over different bits of the glyph
// id. A glyph whose bit is clear in any mask is certainly not in the set,
// so most positions of a run are turned away with three tests instead of a
// binary search through the table.
struct GlyphDigest {
  static constexpr int kShifts[3] = {0, 4, 9};
  uint64_t m[3] = {0, 0, 0};

  void addRange(uint32_t first, uint32_t last) {
    for (int k = 0; k < 3; ++k) {
      uint32_t a = first >> kShifts[k], z = last >> kShifts[k];
      if (z - a >= 63) {
        m[k] = ~uint64_t{0};
        continue;
      }
      for (uint32_t v = a; v <= z; ++v) m[k] |= uint64_t{1} << (v & 63);
    }
  }
  void add(uint32_t glyph) {
    m[0] |= uint64_t{1} << (glyph & 63);
    m[1] |= uint64_t{1} << ((glyph >> kShifts[1]) & 63);
    m[2] |= uint64_t{1} << ((glyph >> kShifts[2]) & 63);
  }
  void addAll() { m[0] = m[1] = m[2] = ~uint64_t{0}; }
  void merge(const GlyphDigest& o) {
    for (int k = 0; k < 3; ++k) m[k] |= o.m[k];
  }
  // False when no glyph can be in both sets.
  bool meets(const GlyphDigest& o) const { return (m[0] & o.m[0]) != 0 && (m[1] & o.m[1]) != 0 && (m[2] & o.m[2]) != 0; }
  bool mayHave(uint32_t glyph) const {
    return ((m[0] >> (glyph & 63)) & (m[1] >> ((glyph >> 4) & 63)) & (m[2] >> ((glyph >> 9) & 63)) & 1) != 0;
  }
};

struct Shared {
  LayoutBuffer* b = nullptr;
  SfntTable* t = nullptr;
  SfntTable* gdef = nullptr;
  EngineErrorCode error = 0;
  LookupFilter* filter = nullptr;
  uint32_t lookupList = 0;
  int64_t growthLeft = 0;
  bool stopped = false;  // the growth cap or the visit budget was reached
  uint32_t lookupTotal = 0;  // the LookupList's count
  uint64_t tableLength = 0;
  // Subtable visits this call may still make: a damaged table whose counts
  // send every glyph through thousands of subtables ends early instead.
  int64_t visitsLeft = 0;
  bool gpos = false;
  // Set during a pass of a ligature lookup: ligatures close the buffer up
  // once at the pass's end (positions keep their meaning meanwhile).
  LigatureGap* gap = nullptr;
  // Class values already read (GDEF glyph classes, context and pair
  // classes), direct-mapped by glyph: the tables do not change during a
  // call, and a value's read faults were reported when it was first read.
  // Both caches start with every key all ones (no entry), set in one fill
  // of their bytes: a value is read only under a key that was stored.
  struct CachedClass {
    uint64_t key;
    uint32_t value;
  };
  static constexpr uint32_t kClassCacheSize = 256;
  CachedClass classes[kClassCacheSize];
  // Coverage indices of the lookup table's coverages, kept the same way:
  // a run repeats few glyphs, and each search is a dozen checked reads.
  CachedClass coverages[kClassCacheSize];
  Shared() {
    std::memset(classes, 0xFF, sizeof classes);
    std::memset(coverages, 0xFF, sizeof coverages);
  }
  // Every glyph a substitution wrote during the call: with it a digest of
  // the run's glyphs taken earlier still holds every glyph now in the run.
  GlyphDigest produced;
};

struct Context {
  Shared* s;
  int32_t position = 0;
  uint32_t coverageIndex = kNoCoverage;
  int32_t contextStart = 0, contextEnd = 0, runStart = 0, runEnd = 0;
  uint64_t subtable = 0;
  uint32_t lookupFlags = 0;
  uint32_t markFilteringSet = 0xFFFF;
  const int32_t* requestIndices = nullptr;
  int32_t requestCount = 0;
  // With the filter's entry masks: the requests' bits, which answer for a
  // single position.
  uint32_t requestMask = 0;
  bool masked = false;
  int depth = 0;

  uint32_t u16(uint64_t off) const { return s->t->readU16(&s->error, off); }
  uint32_t u32(uint64_t off) const { return s->t->readU32(&s->error, off); }
  void report(int32_t kind, int32_t site) const {
    fonts::setFirstError(&s->error, fonts::makeError(site, kModLayoutTables, kind));
  }
  uint32_t glyphAt(int32_t i) const { return static_cast<uint32_t>(s->b->entries[i].code) & 0xFFFF; }
};

uint32_t coverageIndex(SfntTable* t, EngineErrorCode* e, uint64_t cov, uint32_t glyph) {
  uint32_t format = t->readU16(e, cov);
  if (format == 1) {
    int32_t lo = 0, hi = static_cast<int32_t>(t->readU16(e, cov + 2)) - 1;
    // Most glyphs lie outside a coverage's span: two reads settle them.
    if (hi < 0 || glyph < t->readU16(e, cov + 4) || glyph > t->readU16(e, cov + 4 + 2 * static_cast<uint64_t>(hi))) {
      return kNoCoverage;
    }
    while (lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      uint32_t g = t->readU16(e, cov + 4 + 2 * static_cast<uint64_t>(mid));
      if (g == glyph) return static_cast<uint32_t>(mid);
      if (g < glyph) lo = mid + 1; else hi = mid - 1;
    }
    return kNoCoverage;
  }
  if (format == 2) {
    int32_t lo = 0, hi = static_cast<int32_t>(t->readU16(e, cov + 2)) - 1;
    if (hi < 0 || glyph < t->readU16(e, cov + 4) || glyph > t->readU16(e, cov + 4 + 6 * static_cast<uint64_t>(hi) + 2)) {
      return kNoCoverage;
    }
    while (lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      uint64_t r = cov + 4 + 6 * static_cast<uint64_t>(mid);
      uint32_t start = t->readU16(e, r), end = t->readU16(e, r + 2);
      if (glyph < start) hi = mid - 1;
      else if (glyph > end) lo = mid + 1;
      else return (t->readU16(e, r + 4) + glyph - start) & 0xFFFF;
    }
    return kNoCoverage;
  }
  fonts::setFirstError(e, fonts::makeError(0x2001, kModLayoutTables, fonts::kErrUnsupported));
  return kNoCoverage;
}

uint32_t classValue(SfntTable* t, EngineErrorCode* e, uint64_t cd, uint32_t glyph) {
  uint32_t format = t->readU16(e, cd);
  if (format == 1) {
    uint32_t start = t->readU16(e, cd + 2), count = t->readU16(e, cd + 4);
    if (glyph >= start && glyph < start + count) return t->readU16(e, cd + 6 + 2 * static_cast<uint64_t>(glyph - start));
    return 0;
  }
  if (format == 2) {
    int32_t lo = 0, hi = static_cast<int32_t>(t->readU16(e, cd + 2)) - 1;
    while (lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      uint64_t r = cd + 4 + 6 * static_cast<uint64_t>(mid);
      uint32_t start = t->readU16(e, r), end = t->readU16(e, r + 2);
      if (glyph < start) hi = mid - 1;
      else if (glyph > end) lo = mid + 1;
      else return t->readU16(e, r + 4);
    }
    return 0;
  }
  fonts::setFirstError(e, fonts::makeError(0x2002, kModLayoutTables, fonts::kErrUnsupported));
  return 0;
}

uint32_t cachedClass(Shared* s, SfntTable* t, uint64_t cd, uint32_t glyph) {
  uint64_t key = (cd << 17) | (t == s->gdef ? uint64_t{1} << 16 : 0) | (glyph & 0xFFFF);
  Shared::CachedClass& slot = s->classes[(glyph ^ (cd * 31)) & (Shared::kClassCacheSize - 1)];
  if (slot.key == key) return slot.value;
  uint32_t v = classValue(t, &s->error, cd, glyph);
  slot.key = key;
  slot.value = v;
  return v;
}

// coverageIndex over the lookup table (not GDEF), remembered per call.
uint32_t cachedCoverage(Shared* s, uint64_t cov, uint32_t glyph) {
  uint64_t key = (cov << 16) | (glyph & 0xFFFF);
  Shared::CachedClass& slot = s->coverages[(glyph ^ (cov * 31)) & (Shared::kClassCacheSize - 1)];
  if (slot.key == key) return slot.value;
  uint32_t v = coverageIndex(s->t, &s->error, cov, glyph);
  slot.key = key;
  slot.value = v;
  return v;
}

uint32_t gdefClass(const Context& c, uint32_t glyph) {
  SfntTable* g = c.s->gdef;
  uint32_t off = g->readU16(&c.s->error, 4);
  return off == 0 ? 0 : cachedClass(c.s, g, off, glyph);
}

bool skipGlyph(const Context& c, int32_t i) {
  if (c.s->gdef == nullptr || (c.lookupFlags & 0xFF1E) == 0) return false;
  uint32_t glyph = c.glyphAt(i);
  uint32_t cls = gdefClass(c, glyph);
  if (cls == 1) return (c.lookupFlags & 2) != 0;
  if (cls == 2) return (c.lookupFlags & 4) != 0;
  if (cls != 3) return false;
  if (c.lookupFlags & 8) return true;
  SfntTable* g = c.s->gdef;
  EngineErrorCode* e = &c.s->error;
  if (c.lookupFlags & 0x10) {
    uint32_t sets = g->readU16(e, 12);
    if (sets == 0) return true;
    if (g->readU16(e, sets) != 1 || c.markFilteringSet >= g->readU16(e, sets + 2)) {
      c.report(fonts::kErrMalformed, 0x2003);
      return true;
    }
    uint64_t cov = sets + static_cast<uint64_t>(g->readU32(e, sets + 4 + 4 * static_cast<uint64_t>(c.markFilteringSet)));
    if (coverageIndex(g, e, cov, glyph) == kNoCoverage) return true;
  }
  uint32_t attach = c.lookupFlags >> 8;
  if (attach != 0) {
    uint32_t off = g->readU16(e, 10);
    uint32_t mine = off == 0 ? 0 : cachedClass(c.s, g, off, glyph);
    if (mine != attach) return true;
  }
  return false;
}

bool passesFilter(const Context& c, const int32_t* positions, int32_t n) {
  if (n == 1 && c.masked) return (c.s->b->entries[positions[0]].featureMask & c.requestMask) != 0;
  LookupFilter* f = c.s->filter;
  return f == nullptr || f->function(f, c.s->b, positions, n, c.requestIndices, c.requestCount) != 0;
}

// The next position after from that the lookup does not skip, below limit; -1 when none.
int32_t nextUnskipped(const Context& c, int32_t from, int32_t limit, bool* skipped) {
  for (int32_t i = from + 1; i < limit; ++i) {
    if (!skipGlyph(c, i)) return i;
    if (skipped) *skipped = true;
  }
  return -1;
}
int32_t previousUnskipped(const Context& c, int32_t from, int32_t limit) {
  for (int32_t i = from - 1; i >= limit; --i) {
    if (!skipGlyph(c, i)) return i;
  }
  return -1;
}

// Positions of a match: up to 64 in place, more from the allocator.
struct Positions {
  explicit Positions(LayoutBuffer* b) : b(b) {}
  ~Positions() {
    if (p != fixed) b->allocator->release(p);
  }
  bool reserve(int32_t n) {
    if (n <= kFixedPositions) return true;
    p = static_cast<int32_t*>(b->allocator->allocate(sizeof(int32_t) * static_cast<size_t>(n)));
    if (p == nullptr) {
      p = fixed;
      return false;
    }
    return true;
  }
  LayoutBuffer* b;
  int32_t fixed[kFixedPositions];
  int32_t* p = fixed;
};

// Matches n input values starting at the current position; compare(k, glyph)
// tests value k. Fills positions; contiguous tells whether nothing was skipped.
template <typename Compare>
bool matchInput(const Context& c, int32_t n, int32_t* positions, bool* contiguous, Compare compare) {
  positions[0] = c.position;
  *contiguous = true;
  for (int32_t k = 1; k < n; ++k) {
    int32_t next = nextUnskipped(c, positions[k - 1], c.runEnd, contiguous);
    if (next < 0) return false;
    if (next != positions[k - 1] + 1) *contiguous = false;
    if (!compare(k, c.glyphAt(next))) return false;
    positions[k] = next;
  }
  return true;
}

Result notApplied(const Context& c) { return {false, c.position + 1, 0}; }

Result applySubtable(Context& c, uint32_t type);

// A count of 16-bit entries from arrayAt, cut to the entries the table
// holds (kind 7 when it claims more).
uint32_t countInTable(Shared* s, uint64_t arrayAt, uint32_t count) {
  const uint64_t length = s->tableLength;
  if (arrayAt + 2 * static_cast<uint64_t>(count) <= length) return count;
  fonts::setFirstError(&s->error, fonts::makeError(0x2025, kModLayoutTables, fonts::kErrMalformed));
  return arrayAt < length ? static_cast<uint32_t>((length - arrayAt) / 2) : 0;
}

Result applyNested(Context& c, uint32_t recordCount, uint64_t records, const int32_t* positions, int32_t n) {
  Context copy = c;
  copy.runStart = positions[0];
  copy.runEnd = positions[n - 1] + 1;
  copy.depth = c.depth + 1;
  Result r{true, positions[n - 1] + 1, 0};
  if (copy.depth > kMaxNestedLookups) {
    c.report(fonts::kErrMalformed, 0x2010);  // nesting too deep: skipped
    return r;
  }
  for (uint32_t k = 0; k < recordCount && !c.s->stopped; ++k) {
    uint32_t sequenceIndex = c.u16(records + 4 * static_cast<uint64_t>(k));
    uint32_t lookupIndex = c.u16(records + 4 * static_cast<uint64_t>(k) + 2);
    if (sequenceIndex >= static_cast<uint32_t>(n)) {
      c.report(fonts::kErrMalformed, 0x2011);
      break;
    }
    int32_t at = positions[sequenceIndex];
    // A nested lookup before may have removed or inserted entries: a
    // position past the run's current end is stale.
    if (at >= copy.runEnd || at >= c.s->b->count) {
      c.report(fonts::kErrMalformed, 0x2012);
      continue;
    }
    if (lookupIndex >= c.s->lookupTotal) {
      c.report(fonts::kErrMalformed, 0x2024);
      continue;
    }
    uint64_t lookup = c.s->lookupList + c.u16(c.s->lookupList + 2 + 2 * static_cast<uint64_t>(lookupIndex));
    uint32_t type = c.u16(lookup);
    copy.lookupFlags = c.u16(lookup + 2);
    uint32_t subtables = countInTable(c.s, lookup + 6, c.u16(lookup + 4));
    copy.markFilteringSet = (copy.lookupFlags & 0x10) ? c.u16(lookup + 6 + 2 * static_cast<uint64_t>(subtables)) : 0xFFFF;
    copy.position = at;
    if (subtables == 0 || skipGlyph(copy, at)) continue;
    for (uint32_t sIndex = 0; sIndex < subtables; ++sIndex) {
      copy.subtable = lookup + c.u16(lookup + 6 + 2 * static_cast<uint64_t>(sIndex));
      Result nr = applySubtable(copy, type);
      if (!nr.applied) continue;
      r.next += nr.change;
      r.change += nr.change;
      copy.runEnd += nr.change;
      copy.contextEnd += nr.change;
      break;
    }
    if (c.s->b->error != 0) break;
  }
  return r;
}

Result ligature(Context& c) {
  uint64_t st = c.subtable;
  uint32_t sets = c.u16(st + 4);
  if (c.coverageIndex >= sets) return notApplied(c);
  uint64_t set = st + c.u16(st + 6 + 2 * static_cast<uint64_t>(c.coverageIndex));
  uint32_t count = c.u16(set);
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t lig = set + c.u16(set + 2 + 2 * static_cast<uint64_t>(k));
    int32_t components = static_cast<int32_t>(c.u16(lig + 2));
    if (components == 0) continue;
    Positions pos(c.s->b);
    if (!pos.reserve(components)) {
      c.report(fonts::kErrAlloc, 0x2013);
      return notApplied(c);
    }
    bool contiguous = true;
    bool ok = matchInput(c, components, pos.p, &contiguous,
                         [&](int32_t j, uint32_t glyph) { return c.u16(lig + 4 + 2 * static_cast<uint64_t>(j - 1)) == glyph; });
    if (!ok || !passesFilter(c, pos.p, components)) continue;
    uint32_t glyph = c.u16(lig);
    c.s->produced.add(glyph);
    bool ligClass = c.s->gdef != nullptr && gdefClass(c, glyph) == 2;
    uint32_t sum = 0;
    LayoutBuffer* b = c.s->b;
    for (int32_t j = 0; j < components; ++j) {
      int32_t limit = j + 1 < components ? pos.p[j + 1] : c.runEnd;
      for (int32_t m = pos.p[j] + 1; m < limit && c.s->gdef != nullptr; ++m) {
        if (gdefClass(c, c.glyphAt(m)) != 3) break;
        uint32_t v = ligClass ? b->entries[m].extension->componentIndex + sum : 0;
        if (v <= 0xFFFE) setExtensionField(b, m, &EntryExtension::componentIndex, static_cast<uint16_t>(v));
      }
      sum += b->entries[pos.p[j]].extension->componentCount;
    }
    int32_t last = pos.p[components - 1];
    if (c.s->gap != nullptr && c.depth == 0) {
      int32_t at = ligateIntoGap(b, c.s->gap, pos.p, components, static_cast<int32_t>(glyph));
      uint32_t count2 = ligClass ? sum : 1;
      if (count2 <= 0xFFFE) setExtensionField(b, at, &EntryExtension::componentCount, static_cast<uint16_t>(count2));
      return {true, last + 1, 0};
    }
    if (contiguous) {
      ligateRange(b, pos.p[0], last + 1, static_cast<int32_t>(glyph));
    } else {
      ligateComponents(b, pos.p, components, static_cast<int32_t>(glyph));
    }
    uint32_t count2 = ligClass ? sum : 1;
    if (count2 <= 0xFFFE) setExtensionField(b, pos.p[0], &EntryExtension::componentCount, static_cast<uint16_t>(count2));
    return {true, last - components + 2, 1 - components};
  }
  return notApplied(c);
}

// Context and chained context, formats 1 and 2: one rule.
struct RuleShape {
  bool chained;
  bool byClass;
  uint64_t backtrackClasses, inputClasses, lookaheadClasses;
};

Result tryRule(Context& c, const RuleShape& shape, uint64_t rule, bool* malformed) {
  SfntTable* t = c.s->t;
  uint64_t p = rule;
  uint32_t backtrack = 0;
  uint64_t backtrackValues = 0;
  if (shape.chained) {
    backtrack = c.u16(p);
    backtrackValues = p + 2;
    p += 2 + 2 * static_cast<uint64_t>(backtrack);
  }
  uint32_t inputCount = c.u16(p);
  uint32_t lookupCount = 0;
  uint64_t inputValues = p + (shape.chained ? 2 : 4);
  if (!shape.chained) lookupCount = c.u16(p + 2);
  if (inputCount == 0) {
    c.report(fonts::kErrMalformed, 0x2014);
    *malformed = true;
    return notApplied(c);
  }
  p = inputValues + 2 * static_cast<uint64_t>(inputCount - 1);
  uint32_t lookahead = 0;
  uint64_t lookaheadValues = 0;
  if (shape.chained) {
    lookahead = c.u16(p);
    lookaheadValues = p + 2;
    p += 2 + 2 * static_cast<uint64_t>(lookahead);
    lookupCount = c.u16(p);
    p += 2;
  }
  uint64_t records = p;
  auto value = [&](uint64_t cd, uint32_t glyph) { return shape.byClass ? cachedClass(c.s, t, cd, glyph) : glyph; };
  // Backtrack, nearest first.
  int32_t at = c.position;
  for (uint32_t i = 0; i < backtrack; ++i) {
    at = previousUnskipped(c, at, c.contextStart);
    if (at < 0 || value(shape.backtrackClasses, c.glyphAt(at)) != c.u16(backtrackValues + 2 * static_cast<uint64_t>(i))) {
      return notApplied(c);
    }
  }
  Positions pos(c.s->b);
  if (!pos.reserve(static_cast<int32_t>(inputCount))) {
    c.report(fonts::kErrAlloc, 0x2015);
    return notApplied(c);
  }
  bool contiguous = true;
  if (!matchInput(c, static_cast<int32_t>(inputCount), pos.p, &contiguous, [&](int32_t k, uint32_t glyph) {
        return value(shape.inputClasses, glyph) == c.u16(inputValues + 2 * static_cast<uint64_t>(k - 1));
      })) {
    return notApplied(c);
  }
  at = pos.p[inputCount - 1];
  for (uint32_t i = 0; i < lookahead; ++i) {
    at = nextUnskipped(c, at, c.contextEnd, nullptr);
    if (at < 0 || value(shape.lookaheadClasses, c.glyphAt(at)) != c.u16(lookaheadValues + 2 * static_cast<uint64_t>(i))) {
      return notApplied(c);
    }
  }
  if (!passesFilter(c, pos.p, static_cast<int32_t>(inputCount))) return notApplied(c);
  return applyNested(c, lookupCount, records, pos.p, static_cast<int32_t>(inputCount));
}

Result ruleSets(Context& c, const RuleShape& shape, uint64_t set) {
  uint32_t rules = c.u16(set);
  for (uint32_t k = 0; k < rules; ++k) {
    bool malformed = false;
    Result r = tryRule(c, shape, set + c.u16(set + 2 + 2 * static_cast<uint64_t>(k)), &malformed);
    if (r.applied || malformed) return r;
  }
  return notApplied(c);
}

Result contextByCoverages(Context& c, bool chained) {
  uint64_t st = c.subtable;
  EngineErrorCode* e = &c.s->error;
  SfntTable* t = c.s->t;
  uint64_t p = st + 2;
  uint32_t backtrack = 0, input, lookahead = 0, lookupCount;
  uint64_t backtrackCov = 0, inputCov, lookaheadCov = 0, records;
  if (chained) {
    backtrack = c.u16(p);
    backtrackCov = p + 2;
    p += 2 + 2 * static_cast<uint64_t>(backtrack);
    input = c.u16(p);
    inputCov = p + 2;
    p += 2 + 2 * static_cast<uint64_t>(input);
    lookahead = c.u16(p);
    lookaheadCov = p + 2;
    p += 2 + 2 * static_cast<uint64_t>(lookahead);
    lookupCount = c.u16(p);
    records = p + 2;
  } else {
    input = c.u16(p);
    lookupCount = c.u16(p + 2);
    inputCov = p + 4;
    records = inputCov + 2 * static_cast<uint64_t>(input);
  }
  if (input == 0) {
    c.report(fonts::kErrMalformed, 0x2016);
    return notApplied(c);
  }
  auto covered = [&](uint64_t list, uint32_t k, uint32_t glyph) {
    return coverageIndex(t, e, st + c.u16(list + 2 * static_cast<uint64_t>(k)), glyph) != kNoCoverage;
  };
  // Fonts of the old font tool (isOldToolFont) with two or more backtrack
  // coverages take the same walk: their backtrack glyphs are the logical
  // ones before the current position.
  int32_t at = c.position;
  for (uint32_t i = 0; i < backtrack; ++i) {
    at = previousUnskipped(c, at, c.contextStart);
    if (at < 0 || !covered(backtrackCov, i, c.glyphAt(at))) return notApplied(c);
  }
  if (!covered(inputCov, 0, c.glyphAt(c.position))) return notApplied(c);
  Positions pos(c.s->b);
  if (!pos.reserve(static_cast<int32_t>(input))) {
    c.report(fonts::kErrAlloc, 0x2017);
    return notApplied(c);
  }
  bool contiguous = true;
  if (!matchInput(c, static_cast<int32_t>(input), pos.p, &contiguous,
                  [&](int32_t k, uint32_t glyph) { return covered(inputCov, static_cast<uint32_t>(k), glyph); })) {
    return notApplied(c);
  }
  if (!passesFilter(c, pos.p, static_cast<int32_t>(input))) return notApplied(c);
  at = pos.p[input - 1];
  for (uint32_t i = 0; i < lookahead; ++i) {
    at = nextUnskipped(c, at, c.contextEnd, nullptr);
    if (at < 0 || !covered(lookaheadCov, i, c.glyphAt(at))) return notApplied(c);
  }
  return applyNested(c, lookupCount, records, pos.p, static_cast<int32_t>(input));
}

// Context (type 5) and chained context (type 6), formats 1 and 2.
Result contextRules(Context& c, uint32_t type, uint32_t format) {
  bool chained = type == 6;
  uint64_t st = c.subtable;
  RuleShape shape{chained, format == 2, 0, 0, 0};
  uint32_t off;
  if (format == 1) {
    uint32_t sets = c.u16(st + 4);
    if (c.coverageIndex >= sets) return notApplied(c);
    off = c.u16(st + 6 + 2 * static_cast<uint64_t>(c.coverageIndex));
  } else {
    uint32_t cls, sets;
    if (chained) {
      shape.backtrackClasses = st + c.u16(st + 4);
      shape.inputClasses = st + c.u16(st + 6);
      shape.lookaheadClasses = st + c.u16(st + 8);
      cls = cachedClass(c.s, c.s->t, shape.inputClasses, c.glyphAt(c.position));
      sets = c.u16(st + 10);
      off = cls < sets ? c.u16(st + 12 + 2 * static_cast<uint64_t>(cls)) : 0;
    } else {
      shape.inputClasses = st + c.u16(st + 4);
      cls = cachedClass(c.s, c.s->t, shape.inputClasses, c.glyphAt(c.position));
      sets = c.u16(st + 6);
      off = cls < sets ? c.u16(st + 8 + 2 * static_cast<uint64_t>(cls)) : 0;
    }
  }
  if (off == 0) return notApplied(c);
  return ruleSets(c, shape, st + off);
}

// Two bytes per value the format's low eight bits ask for (a table: the
// population count is a library call on the baseline target).
int32_t valueRecordSize(uint32_t format) {
  static constexpr uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  return 2 * (kBits[format & 15] + kBits[(format >> 4) & 15]);
}

void applyValueRecord(Context& c, int32_t position, uint64_t record, uint32_t format) {
  int32_t v[4] = {0, 0, 0, 0};
  uint64_t at = record;
  for (int k = 0; k < 4; ++k) {
    if (format & (1u << k)) {
      v[k] = static_cast<int16_t>(c.u16(at));
      at += 2;
    }
  }
  if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) return;
  addPlacement(c.s->b, position, v[0], v[1], v[2], v[3]);
}

Result pairPosition(Context& c, uint32_t format) {
  uint64_t st = c.subtable;
  int32_t second = nextUnskipped(c, c.position, c.runEnd, nullptr);
  if (second < 0) return notApplied(c);
  int32_t both[2] = {c.position, second};
  uint32_t f1 = c.u16(st + 4), f2 = c.u16(st + 6);
  int32_t size1 = valueRecordSize(f1), size2 = valueRecordSize(f2);
  uint64_t record = 0;
  if (format == 1) {
    if (c.coverageIndex >= c.u16(st + 8)) return notApplied(c);
    uint64_t set = st + c.u16(st + 10 + 2 * static_cast<uint64_t>(c.coverageIndex));
    uint32_t count = c.u16(set);
    uint32_t glyph = c.glyphAt(second);
    for (uint32_t k = 0; k < count && record == 0; ++k) {
      uint64_t r = set + 2 + static_cast<uint64_t>(k) * static_cast<uint64_t>(2 + size1 + size2);
      if (c.u16(r) == glyph) record = r + 2;
    }
  } else {
    uint32_t class1 = cachedClass(c.s, c.s->t, st + c.u16(st + 8), c.glyphAt(c.position));
    uint32_t class2 = cachedClass(c.s, c.s->t, st + c.u16(st + 10), c.glyphAt(second));
    uint32_t class1Count = c.u16(st + 12), class2Count = c.u16(st + 14);
    if (class1 >= class1Count || class2 >= class2Count) return notApplied(c);
    record = st + 16 + static_cast<uint64_t>(size1 + size2) * (static_cast<uint64_t>(class1) * class2Count + class2);
  }
  if (record == 0 || !passesFilter(c, both, 2)) return notApplied(c);
  if (f1 != 0) applyValueRecord(c, c.position, record, f1);
  if (f2 != 0) applyValueRecord(c, second, record + static_cast<uint64_t>(size1), f2);
  return {true, f2 != 0 ? second + 1 : second, 0};
}

// Anchors: format 1 to 3 give their x and y; the contour point and device
// tables are not read. Anything else is malformed and attaches nothing.
bool resolveAnchors(Context& c, uint64_t first, uint64_t second, int32_t out[4]) {
  uint32_t f1 = c.u16(first), f2 = c.u16(second);
  if (f1 < 1 || f1 > 3 || f2 < 1 || f2 > 3) {
    c.report(fonts::kErrMalformed, 0x2040);
    return false;
  }
  out[0] = static_cast<int16_t>(c.u16(first + 2));
  out[1] = static_cast<int16_t>(c.u16(first + 4));
  out[2] = static_cast<int16_t>(c.u16(second + 2));
  out[3] = static_cast<int16_t>(c.u16(second + 4));
  return true;
}

// Moves second against first so that their anchors meet; a cursive pair
// rewrites both entries' placement, a mark moves only itself.
void attachGlyphs(Context& c, int32_t first, const int32_t anchors[4], int32_t second, bool cursive,
                  bool rightToLeftFlag) {
  LayoutBuffer* b = c.s->b;
  LayoutEntry& e1 = b->entries[first];
  LayoutEntry& e2 = b->entries[second];
  const int32_t firstX = anchors[0], firstY = anchors[1], secondX = anchors[2], secondY = anchors[3];
  const int32_t x1 = e1.extension->xOffset, y1 = e1.extension->yOffset, xa1 = e1.xAdvance, ya1 = e1.extension->yAdvance;
  const int32_t x2 = e2.extension->xOffset, y2 = e2.extension->yOffset, xa2 = e2.xAdvance, ya2 = e2.extension->yAdvance;
  const bool rtl = (e1.level() & 1) != 0;
  if (cursive) {
    if (!rtl) {
      setPlacement(b, first, x1, y1, x1 + firstX, firstY - y1);
      setPlacement(b, second, -secondX, -secondY, xa2 - (x2 + secondX), ya2 - (y2 + secondY));
    } else {
      setPlacement(b, first, -firstX, -firstY, xa1 - (x1 + firstX), ya1 + firstY - y1);
      setPlacement(b, second, x2, y2, x2 + secondX, y2 + secondY);
    }
    b->entries[rightToLeftFlag ? first : second].flags2 &= ~kFlags2VerticallyUnmoved;
  } else {
    int32_t dx = (x1 + firstX) - (x2 + secondX);
    int32_t dy = (y1 + firstY) - (y2 + secondY);
    if (first < second) {
      if (rtl) {
        for (int32_t i = first + 1; i <= second; ++i) {
          dx += b->entries[i].xAdvance;
          dy += b->entries[i].extension->yAdvance;
        }
      } else {
        for (int32_t i = first; i < second; ++i) {
          dx -= b->entries[i].xAdvance;
          dy -= b->entries[i].extension->yAdvance;
        }
      }
    }
    addPlacement(b, second, dx, dy, 0, 0);
    b->entries[second].flags2 &= ~kFlags2VerticallyUnmoved;
  }
  for (int32_t i = first + 1; i <= second; ++i) b->clusters[i].word1 |= kJoinAttached;
}

// Cursive attachment: joins the current glyph's exit to the next glyph's
// entry. It never reports applied, so later subtables still see the glyph.
Result cursivePos(Context& c) {
  uint64_t st = c.subtable;
  int32_t second = nextUnskipped(c, c.position, c.runEnd, nullptr);
  if (second < 0) return notApplied(c);
  uint32_t count = c.u16(st + 4);
  uint32_t secondIndex = cachedCoverage(c.s, st + c.u16(st + 2), c.glyphAt(second));
  if (secondIndex == kNoCoverage || secondIndex >= count || c.coverageIndex >= count) return notApplied(c);
  uint32_t exit = c.u16(st + 6 + 4 * static_cast<uint64_t>(c.coverageIndex) + 2);
  uint32_t entry = c.u16(st + 6 + 4 * static_cast<uint64_t>(secondIndex));
  if (exit == 0 || entry == 0) return notApplied(c);
  int32_t both[2] = {c.position, second};
  if (!passesFilter(c, both, 2)) return notApplied(c);
  int32_t anchors[4];
  if (resolveAnchors(c, st + exit, st + entry, anchors)) {
    attachGlyphs(c, c.position, anchors, second, true, (c.lookupFlags & 1) != 0);
  }
  return notApplied(c);
}

// Mark to base (4), to ligature (5) and to mark (6): the current glyph is
// the mark, already found in the mark coverage.
Result markPos(Context& c, uint32_t type) {
  uint64_t st = c.subtable;
  int32_t base = -1;
  for (int32_t i = c.position - 1; i >= c.contextStart; --i) {
    if (skipGlyph(c, i)) continue;
    if (type != 6 && c.s->gdef != nullptr && gdefClass(c, c.glyphAt(i)) == 3) continue;
    base = i;
    break;
  }
  if (base < 0) return notApplied(c);
  uint32_t baseIndex = cachedCoverage(c.s, st + c.u16(st + 4), c.glyphAt(base));
  if (baseIndex == kNoCoverage) return notApplied(c);
  int32_t both[2] = {base, c.position};
  if (!passesFilter(c, both, 2)) return notApplied(c);
  LayoutBuffer* b = c.s->b;
  uint32_t markComponent = b->entries[c.position].extension->componentIndex;
  if (type == 6 && markComponent != b->entries[base].extension->componentIndex) return notApplied(c);
  uint32_t classCount = c.u16(st + 6);
  uint64_t markArray = st + c.u16(st + 8);
  uint64_t baseArray = st + c.u16(st + 10);
  if (c.coverageIndex >= c.u16(markArray) || baseIndex >= c.u16(baseArray)) {
    c.report(fonts::kErrMalformed, 0x2041);
    return notApplied(c);
  }
  uint64_t markRecord = markArray + 2 + 4 * static_cast<uint64_t>(c.coverageIndex);
  uint32_t markClass = c.u16(markRecord);
  uint32_t markAnchor = c.u16(markRecord + 2);
  if (markClass >= classCount) {
    c.report(fonts::kErrMalformed, 0x2042);
    return notApplied(c);
  }
  uint64_t anchorTable = baseArray;
  uint64_t slot;
  if (type == 5) {
    anchorTable = baseArray + c.u16(baseArray + 2 + 2 * static_cast<uint64_t>(baseIndex));
    // A mark whose component lies past the ligature's (a ligature of
    // fewer components than the substitution recorded) takes the last one.
    uint32_t components = c.u16(anchorTable);
    if (components == 0) return notApplied(c);
    uint32_t k = std::min(markComponent, components - 1);
    slot = anchorTable + 2 + 2 * (static_cast<uint64_t>(k) * classCount + markClass);
  } else {
    slot = baseArray + 2 + 2 * (static_cast<uint64_t>(baseIndex) * classCount + markClass);
  }
  uint32_t baseAnchor = c.u16(slot);
  Result applied{true, c.position + 1, 0};
  if (markAnchor == 0 || baseAnchor == 0) return applied;
  int32_t anchors[4];
  if (resolveAnchors(c, anchorTable + baseAnchor, markArray + markAnchor, anchors)) {
    attachGlyphs(c, base, anchors, c.position, false, false);
  }
  return applied;
}

Result applySubtable(Context& c, uint32_t type) {
  if (c.s->stopped) return notApplied(c);
  if (--c.s->visitsLeft < 0) {
    c.s->stopped = true;
    c.report(fonts::kErrMalformed, 0x2023);
    return notApplied(c);
  }
  if (c.s->gpos) {
    // Positioning: 1 single, 2 pair, 3 cursive, 4 to 6 mark attachment,
    // 7 and 8 the shared context handlers, 9 extension.
    uint32_t format = c.u16(c.subtable);
    if (type == 9) {
      if (format != 1) {
        c.report(fonts::kErrUnsupported, 0x2030);
        return notApplied(c);
      }
      type = c.u16(c.subtable + 2);
      if (type == 9) {
        c.report(fonts::kErrMalformed, 0x2031);
        return notApplied(c);
      }
      c.subtable += c.u32(c.subtable + 4);
      format = c.u16(c.subtable);
    }
    if (type >= 3 && type <= 6) {
      if (format != 1) {
        c.report(fonts::kErrUnsupported, 0x2034);
        return notApplied(c);
      }
      // A mark attaches only inside its grapheme cluster.
      if (type != 3 && (c.s->b->clusters[c.position].word0 & kClusterGrapheme) != 0) return notApplied(c);
      c.coverageIndex = cachedCoverage(c.s, c.subtable + c.u16(c.subtable + 2), c.glyphAt(c.position));
      if (c.coverageIndex == kNoCoverage) return notApplied(c);
      return type == 3 ? cursivePos(c) : markPos(c, type);
    }
    if (type == 7 || type == 8) {
      uint32_t mapped = type - 2;
      if (format == 3) return contextByCoverages(c, mapped == 6);
      if (format < 1 || format > 2) {
        c.report(fonts::kErrUnsupported, 0x2032);
        return notApplied(c);
      }
      c.coverageIndex = cachedCoverage(c.s, c.subtable + c.u16(c.subtable + 2), c.glyphAt(c.position));
      if (c.coverageIndex == kNoCoverage) return notApplied(c);
      return contextRules(c, mapped, format);
    }
    if ((type != 1 && type != 2) || (format != 1 && format != 2)) {
      c.report(fonts::kErrUnsupported, 0x2033);
      return notApplied(c);
    }
    c.coverageIndex = cachedCoverage(c.s, c.subtable + c.u16(c.subtable + 2), c.glyphAt(c.position));
    if (c.coverageIndex == kNoCoverage) return notApplied(c);
    if (type == 2) return pairPosition(c, format);
    int32_t here = c.position;
    if (!passesFilter(c, &here, 1)) return notApplied(c);
    uint32_t vf = c.u16(c.subtable + 4);
    uint64_t record = format == 1 ? c.subtable + 6 : c.subtable + 8 + static_cast<uint64_t>(valueRecordSize(vf)) * c.coverageIndex;
    applyValueRecord(c, here, record, vf);
    return {true, here + 1, 0};
  }
  uint32_t format = c.u16(c.subtable);
  if (type == 7) {
    if (format != 1) {
      c.report(fonts::kErrUnsupported, 0x2018);
      return notApplied(c);
    }
    type = c.u16(c.subtable + 2);
    if (type == 7) {
      c.report(fonts::kErrMalformed, 0x2019);
      return notApplied(c);
    }
    c.subtable += c.u32(c.subtable + 4);
    format = c.u16(c.subtable);
  }
  bool chained = type == 6;
  if ((type == 5 || type == 6) && format == 3) return contextByCoverages(c, chained);
  if (type < 1 || type > 6 || (type <= 4 && format != 1 && !(type == 1 && format == 2)) ||
      ((type == 5 || type == 6) && format > 3)) {
    c.report(fonts::kErrUnsupported, 0x201A);
    return notApplied(c);
  }
  c.coverageIndex = cachedCoverage(c.s, c.subtable + c.u16(c.subtable + 2), c.glyphAt(c.position));
  if (c.coverageIndex == kNoCoverage) return notApplied(c);
  uint64_t st = c.subtable;
  LayoutBuffer* b = c.s->b;
  int32_t here = c.position;
  switch (type) {
    case 1: {
      if (!passesFilter(c, &here, 1)) return notApplied(c);
      uint32_t g = format == 1 ? (c.glyphAt(here) + c.u16(st + 4)) & 0xFFFF : c.u16(st + 6 + 2 * static_cast<uint64_t>(c.coverageIndex));
      setGlyph(b, here, static_cast<int32_t>(g));
      c.s->produced.add(g);
      return {true, here + 1, 0};
    }
    case 2: {
      if (!passesFilter(c, &here, 1)) return notApplied(c);
      uint64_t seq = st + c.u16(st + 6 + 2 * static_cast<uint64_t>(c.coverageIndex));
      int32_t n = static_cast<int32_t>(c.u16(seq));
      if (n == 0) {
        c.report(fonts::kErrMalformed, 0x201B);
        return notApplied(c);
      }
      if (n - 1 > c.s->growthLeft) {
        c.report(fonts::kErrMalformed, 0x201C);  // growth cap: keep what was shaped
        c.s->stopped = true;
        return notApplied(c);
      }
      Positions glyphs(b);
      if (!glyphs.reserve(n)) {
        c.report(fonts::kErrAlloc, 0x201D);
        return notApplied(c);
      }
      for (int32_t k = 0; k < n; ++k) {
        glyphs.p[k] = static_cast<int32_t>(c.u16(seq + 2 + 2 * static_cast<uint64_t>(k)));
        c.s->produced.add(static_cast<uint32_t>(glyphs.p[k]));
      }
      int32_t before = b->count;
      replaceWithGlyphs(b, here, glyphs.p, n);
      if (b->count != before + n - 1) return notApplied(c);  // allocation failed
      c.s->growthLeft -= n - 1;
      return {true, here + n, n - 1};
    }
    case 3: {
      if (!passesFilter(c, &here, 1)) return notApplied(c);
      uint64_t set = st + c.u16(st + 6 + 2 * static_cast<uint64_t>(c.coverageIndex));
      if (c.u16(set) == 0) return notApplied(c);
      uint32_t g = c.u16(set + 2);
      setGlyph(b, here, static_cast<int32_t>(g));
      c.s->produced.add(g);
      return {true, here + 1, 0};
    }
    case 4:
      return ligature(c);
    default:
      return contextRules(c, type, format);
  }
}

// Adds the glyphs of a coverage table; false when it cannot be read cleanly
// (then the caller accepts every glyph, so the subtable's own walk reports
// the fault exactly as before). budget counts the records still allowed.
bool addCoverage(SfntTable* t, uint64_t cov, GlyphDigest* d, int64_t* budget) {
  EngineErrorCode e = 0;
  uint32_t format = t->readU16(&e, cov);
  uint32_t count = t->readU16(&e, cov + 2);
  if (e != 0 || (format != 1 && format != 2)) return false;
  *budget -= count;
  if (*budget < 0) return false;
  uint64_t size = format == 1 ? 2 : 6;
  if (count > 0) t->readU16(&e, cov + 4 + size * (count - 1) + size - 2);  // the whole array is readable
  if (e != 0) return false;
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t r = cov + 4 + size * k;
    uint32_t first = t->readU16(&e, r);
    uint32_t last = format == 1 ? first : t->readU16(&e, r + 2);
    if (last >= first) d->addRange(first, last);
  }
  return e == 0;
}

// Checks that a coverage table reads cleanly (format, count, whole array).
bool coverageReadable(SfntTable* t, uint64_t cov) {
  EngineErrorCode e = 0;
  uint32_t format = t->readU16(&e, cov);
  uint32_t count = t->readU16(&e, cov + 2);
  if (e != 0 || (format != 1 && format != 2)) return false;
  uint64_t size = format == 1 ? 2 : 6;
  if (count > 0) t->readU16(&e, cov + 4 + size * (count - 1) + size - 2);
  return e == 0;
}

// Checks that a class definition reads cleanly whatever the glyph.
bool classesReadable(SfntTable* t, uint64_t cd) {
  EngineErrorCode e = 0;
  uint32_t format = t->readU16(&e, cd);
  uint32_t count = t->readU16(&e, cd + (format == 1 ? 4 : 2));
  if (e != 0 || (format != 1 && format != 2)) return false;
  uint64_t end = format == 1 ? cd + 6 + 2 * static_cast<uint64_t>(count) : cd + 4 + 6 * static_cast<uint64_t>(count);
  if (count > 0) t->readU16(&e, end - 2);
  return e == 0;
}

// Whether testing a backtrack glyph against the lookup's skip flags can
// report nothing: the mark glyph sets and classes it reads are well formed.
bool skipTestsClean(SfntTable* gdef, uint32_t flags, uint32_t markFilteringSet) {
  if (gdef == nullptr || (flags & 0xFF1E) == 0) return true;
  EngineErrorCode e = 0;
  uint32_t classes = gdef->readU16(&e, 4);
  if (e != 0 || (classes != 0 && !classesReadable(gdef, classes))) return false;
  if (flags & 0x10) {
    uint32_t sets = gdef->readU16(&e, 12);
    if (e != 0) return false;
    if (sets != 0) {
      if (gdef->readU16(&e, sets) != 1 || markFilteringSet >= gdef->readU16(&e, sets + 2) || e != 0) return false;
      uint64_t cov = sets + static_cast<uint64_t>(gdef->readU32(&e, sets + 4 + 4 * static_cast<uint64_t>(markFilteringSet)));
      if (e != 0 || !coverageReadable(gdef, cov)) return false;
    }
  }
  if ((flags >> 8) != 0) {
    uint32_t attach = gdef->readU16(&e, 10);
    if (e != 0 || (attach != 0 && !classesReadable(gdef, attach))) return false;
  }
  return true;
}

// The digest of the glyphs a subtable can start a match at: its first
// coverage. Accepts every glyph when the subtable is of a kind whose walk
// could report a fault (or read more than its coverage) before testing the
// glyph at the position, so turning a glyph away never hides an error.
GlyphDigest subtableDigest(SfntTable* t, bool gpos, uint32_t type, uint64_t st, bool skipClean, int64_t* budget) {
  GlyphDigest d;
  EngineErrorCode e = 0;
  uint32_t format = t->readU16(&e, st);
  uint32_t extension = gpos ? 9 : 7;
  if (type == extension) {
    uint32_t inner = t->readU16(&e, st + 2);
    if (format != 1 || inner == extension || e != 0) {
      d.addAll();
      return d;
    }
    type = inner;
    st += t->readU32(&e, st + 4);
    format = t->readU16(&e, st);
  }
  uint32_t contextType = gpos ? 7 : 5, chainedType = gpos ? 8 : 6;
  bool simple;
  if (gpos) {
    simple = ((type == 1 || type == 2) && (format == 1 || format == 2)) || (type >= 3 && type <= 6 && format == 1);
  } else {
    simple = (type == 1 && (format == 1 || format == 2)) || (type >= 2 && type <= 4 && format == 1);
  }
  if ((type == contextType || type == chainedType) && (format == 1 || format == 2)) simple = true;
  uint64_t cov = 0;
  if (e == 0 && simple) {
    cov = st + t->readU16(&e, st + 2);
  } else if (e == 0 && type == contextType && format == 3) {
    if (t->readU16(&e, st + 2) != 0) cov = st + t->readU16(&e, st + 6);
  } else if (e == 0 && type == chainedType && format == 3) {
    // The backtrack is tested before the input: only take the shortcut when
    // every backtrack coverage reads cleanly.
    uint32_t backtrack = t->readU16(&e, st + 2);
    bool clean = e == 0 && (backtrack == 0 || skipClean);
    for (uint32_t k = 0; k < backtrack && clean; ++k) {
      clean = coverageReadable(t, st + t->readU16(&e, st + 4 + 2 * static_cast<uint64_t>(k))) && e == 0;
    }
    uint64_t p = st + 4 + 2 * static_cast<uint64_t>(backtrack);
    if (clean && t->readU16(&e, p) != 0) cov = st + t->readU16(&e, p + 2);
  }
  if (e != 0 || cov == 0 || !addCoverage(t, cov, &d, budget)) d.addAll();
  return d;
}

// The Script offset for the tag, else the last DFLT (when fallback), else 0.
uint32_t findScript(SfntTable* t, EngineErrorCode* e, uint32_t scriptList, uint32_t tag, bool fallback) {
  uint32_t count = t->readU16(e, scriptList);
  uint32_t dflt = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t r = scriptList + 2 + 6 * static_cast<uint64_t>(k);
    uint32_t rt = t->readU32(e, r);
    if (rt == tag) return scriptList + t->readU16(e, r + 4);
    if (rt == kTagDflt) dflt = scriptList + t->readU16(e, r + 4);
  }
  return fallback ? dflt : 0;
}

// The language system for the script (or DFLT) and language, else the
// script's default one; 0 when none.
uint32_t findLanguageSystem(SfntTable* t, EngineErrorCode* e, uint32_t scriptList, uint32_t scriptTag, uint32_t languageTag) {
  uint32_t script = findScript(t, e, scriptList, scriptTag, true);
  uint32_t langSys = 0;
  if (script != 0) {
    if (languageTag != kTagLangDflt) {
      uint32_t n = t->readU16(e, script + 2);
      for (uint32_t k = 0; k < n; ++k) {
        uint64_t r = script + 4 + 6 * static_cast<uint64_t>(k);
        if (t->readU32(e, r) == languageTag) {
          uint32_t off = t->readU16(e, r + 4);
          if (off != 0) langSys = script + off;
          break;
        }
      }
    }
    if (langSys == 0 && t->readU16(e, script) != 0) langSys = script + t->readU16(e, script);
  }
  return langSys;
}

// Which lookups of the LookupList (at most 65,536) a feature named. Only
// the words below used_ are ever read, and each is zeroed as used_ passes
// it: a call that names a few lookups does not clear 8 KiB first.
class LookupSet {
 public:
  void clear() {
    for (uint32_t k = 0; k < used_; ++k) bits_[k] = 0;
    used_ = 0;
  }
  // True when the index was not in the set yet.
  bool insert(uint32_t index) {
    uint32_t word = index >> 6;
    for (; used_ <= word; ++used_) bits_[used_] = 0;
    uint64_t bit = uint64_t{1} << (index & 63);
    bool fresh = (bits_[word] & bit) == 0;
    bits_[word] |= bit;
    return fresh;
  }

 private:
  uint64_t bits_[1024];
  uint32_t used_ = 0;
};

}  // namespace

int32_t layoutHasFeature(EngineErrorCode* error, fonts::SfntFont* font, uint32_t tableTag, uint32_t scriptTag,
                         uint32_t languageTag, uint32_t featureTag) {
  bool gpos = tableTag != kTagGsub;
  if (font == nullptr || !(gpos ? fonts::hasGpos(font) : fonts::hasGsub(font))) return 0;
  SfntTable* t = font->tables[gpos ? fonts::kSlotGpos : fonts::kSlotGsub];
  uint32_t featureList = t->readU16(error, 6);
  uint32_t langSys = findLanguageSystem(t, error, t->readU16(error, 4), scriptTag, languageTag);
  if (langSys == 0) return 0;
  uint32_t count = t->readU16(error, langSys + 4), total = t->readU16(error, featureList);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t fi = t->readU16(error, langSys + 6 + 2 * static_cast<uint64_t>(k));
    if (fi < total && t->readU32(error, featureList + 2 + 6 * static_cast<uint64_t>(fi)) == featureTag) return 1;
  }
  return 0;
}

int32_t layoutHasScript(EngineErrorCode* error, fonts::SfntFont* font, uint32_t scriptTag) {
  if (font == nullptr || !fonts::hasGsub(font)) return 0;
  SfntTable* t = font->tables[fonts::kSlotGsub];
  uint32_t scripts = t->readU16(error, 4);
  uint32_t count = t->readU16(error, scripts);
  for (uint32_t k = 0; k < count; ++k) {
    if (t->readU32(error, scripts + 2 + 6 * static_cast<uint64_t>(k)) == scriptTag) return 1;
  }
  return 0;
}

int32_t applyLayoutFeatures(fonts::SfntFont* font, uint32_t tableTag, uint32_t scriptTag, uint32_t languageTag,
                            const uint32_t* features, int32_t featureCount, LayoutBuffer* b, int32_t contextStart,
                            int32_t contextEnd, int32_t runStart, int32_t runEnd, LookupFilter* filter) {
  if (b->error != 0) return runEnd;
  bool gpos = tableTag != kTagGsub;
  if (font == nullptr || !(gpos ? fonts::hasGpos(font) : fonts::hasGsub(font)) || runStart < 0 || runEnd > b->count || runStart > runEnd ||
      contextStart > runStart || contextEnd < runEnd || contextEnd > b->count || contextStart < 0) {
    fonts::setFirstError(&b->error, fonts::makeError(0x2020, kModLayoutTables, fonts::kErrState));
    return runEnd;
  }
  Shared s;
  s.b = b;
  s.t = font->tables[gpos ? fonts::kSlotGpos : fonts::kSlotGsub];
  s.gdef = font->tables[fonts::kSlotGdef];
  s.gpos = gpos;
  s.filter = filter;
  s.growthLeft = 16 * static_cast<int64_t>(runEnd - runStart) + 256;
  SfntTable* t = s.t;
  EngineErrorCode* e = &s.error;
  uint32_t scriptList = t->readU16(e, 4), featureList = t->readU16(e, 6);
  s.lookupList = t->readU16(e, 8);
  s.tableLength = t->length();
  s.lookupTotal = t->readU16(e, s.lookupList);
  s.visitsLeft = kSubtableVisitsPerEntry * static_cast<int64_t>(runEnd - runStart) + kSubtableVisitsPerCall;
  uint32_t langSys = findLanguageSystem(t, e, scriptList, scriptTag, languageTag);
  // (lookup index, request index) pairs, in request order, then stably by lookup.
  struct Pair {
    uint32_t lookup;
    int32_t request;
  };
  Pair* pairs = nullptr;
  int32_t pairCount = 0, pairCapacity = 0;
  uint32_t indexCount = langSys != 0 ? countInTable(&s, langSys + 6, t->readU16(e, langSys + 4)) : 0;
  uint32_t featureTotal = t->readU16(e, featureList);
  LookupSet seen;
  for (int32_t r = 0; r < featureCount && s.error == 0; ++r) {
    if (features[r] == 0) continue;
    for (uint32_t k = 0; k < indexCount; ++k) {
      uint32_t fi = t->readU16(e, langSys + 6 + 2 * static_cast<uint64_t>(k));
      if (fi >= featureTotal) continue;
      uint64_t rec = featureList + 2 + 6 * static_cast<uint64_t>(fi);
      if (t->readU32(e, rec) != features[r]) continue;
      uint32_t off = t->readU16(e, rec + 4);
      uint32_t lookups = off != 0 ? countInTable(&s, featureList + off + 4, t->readU16(e, featureList + off + 2)) : 0;
      // A count past the feature's real indices reads other data as
      // indices: reading ends once every lookup has been named, or once
      // more indices than there are lookups named none.
      uint32_t named = 0, unnamed = 0;
      seen.clear();
      for (uint32_t j = 0; j < lookups && named < s.lookupTotal; ++j) {
        uint32_t index = t->readU16(e, featureList + off + 4 + 2 * static_cast<uint64_t>(j));
        // An index past the LookupList names no lookup (reading it as one
        // would take the bytes after the list for offsets).
        if (index >= s.lookupTotal) {
          fonts::setFirstError(e, fonts::makeError(0x2024, kModLayoutTables, fonts::kErrMalformed));
          if (++unnamed > s.lookupTotal) break;
          continue;
        }
        if (seen.insert(index)) ++named;
        if (pairCount == pairCapacity) {
          int32_t cap = std::max(16, pairCapacity * 2);
          void* p = b->allocator->reallocate(pairs, sizeof(Pair) * static_cast<size_t>(cap));
          if (p == nullptr) {
            fonts::setFirstError(e, fonts::makeError(0x2021, kModLayoutTables, fonts::kErrAlloc));
            break;
          }
          pairs = static_cast<Pair*>(p);
          pairCapacity = cap;
        }
        pairs[pairCount++] = {index, r};
      }
      break;  // the first record with the tag counts
    }
  }
  // Lookups run in LookupList order (a feature's own indices too), equal
  // ones in request order; a lookup a request names twice runs once for it.
  std::stable_sort(pairs, pairs + pairCount, [](const Pair& x, const Pair& y) { return x.lookup < y.lookup; });
  pairCount = static_cast<int32_t>(
      std::unique(pairs, pairs + pairCount,
                  [](const Pair& x, const Pair& y) { return x.lookup == y.lookup && x.request == y.request; }) -
      pairs);
  int32_t* requests = pairCount > 0 ? static_cast<int32_t*>(b->allocator->allocate(sizeof(int32_t) * static_cast<size_t>(pairCount))) : nullptr;
  if (pairCount > 0 && requests == nullptr) fonts::setFirstError(e, fonts::makeError(0x2022, kModLayoutTables, fonts::kErrAlloc));
  for (int32_t k = 0; requests != nullptr && k < pairCount; ++k) requests[k] = pairs[k].request;
  int32_t combining = -1;  // whether the run holds an entry that does not start a cluster
  constexpr uint32_t kDigestedSubtables = 32;
  GlyphDigest digests[kDigestedSubtables];
  uint64_t subtableAt[kDigestedSubtables];
  // The digest of the run's glyphs, made once: with the glyphs
  // substitutions wrote since, it covers every glyph in the run.
  GlyphDigest runGlyphs;
  bool runGlyphsKnown = false;
  bool masksWritten = false;
  for (int32_t k = 0; requests != nullptr && k < pairCount && !s.stopped && b->error == 0;) {
    int32_t same = 1;
    while (k + same < pairCount && pairs[k + same].lookup == pairs[k].lookup) ++same;
    uint64_t lookup = s.lookupList + t->readU16(e, s.lookupList + 2 + 2 * static_cast<uint64_t>(pairs[k].lookup));
    Context c{&s};
    c.contextStart = contextStart;
    c.contextEnd = contextEnd;
    c.runStart = runStart;
    c.runEnd = runEnd;
    c.requestIndices = requests + k;
    c.requestCount = same;
    bool maskable = filter != nullptr && filter->writeMasks != nullptr;
    for (int32_t r = 0; r < same && maskable; ++r) {
      maskable = requests[k + r] >= 0 && requests[k + r] < 32;
      if (maskable) c.requestMask |= 1u << requests[k + r];
    }
    uint32_t type = t->readU16(e, lookup);
    c.lookupFlags = t->readU16(e, lookup + 2);
    uint32_t subtables = countInTable(&s, lookup + 6, t->readU16(e, lookup + 4));
    c.markFilteringSet = (c.lookupFlags & 0x10) ? t->readU16(e, lookup + 6 + 2 * static_cast<uint64_t>(subtables)) : 0xFFFF;
    c.position = runStart;
    if (gpos && subtables > 0) {
      uint32_t realType = type;
      if (type == 9) {
        uint64_t first = lookup + t->readU16(e, lookup + 6);
        realType = t->readU16(e, first) == 1 ? t->readU16(e, first + 2) : 0;
      }
      if (realType >= 4 && realType <= 6) {
        // Mark attachment runs only over runs with combining sequences:
        // decided once per call, before the first such lookup.
        if (combining < 0) {
          combining = 0;
          for (int32_t i = runStart; i < c.runEnd && combining == 0; ++i) {
            if ((b->clusters[i].word0 & kClusterGrapheme) == 0) combining = 1;
          }
        }
        if (combining == 0) c.position = c.runEnd;
      }
    }
    // Digests of the subtables' first coverages, and their union for the
    // whole lookup, when the run is long enough to pay for reading them.
    GlyphDigest all;
    all.addAll();
    int32_t digested = 0;
    // When the lookup's skip tests cannot fault, a glyph no subtable can
    // start at is passed before the (dearer) skip test.
    bool skipClean = false;
    if (c.position < c.runEnd && subtables <= kDigestedSubtables) {
      int64_t budget = 8 * static_cast<int64_t>(c.runEnd - c.position) + 64;
      GlyphDigest any;
      skipClean = skipTestsClean(s.gdef, c.lookupFlags, c.markFilteringSet);
      for (uint32_t sIndex = 0; sIndex < subtables && budget >= 0; ++sIndex) {
        EngineErrorCode readError = 0;
        uint64_t st = lookup + t->readU16(&readError, lookup + 6 + 2 * static_cast<uint64_t>(sIndex));
        if (readError != 0) break;
        subtableAt[sIndex] = st;
        digests[sIndex] = subtableDigest(t, gpos, type, st, skipClean, &budget);
        any.merge(digests[sIndex]);
        if (sIndex + 1 == subtables && budget >= 0) {
          digested = static_cast<int32_t>(subtables);
          all = any;
        }
      }
    }
    // A lookup none of whose starting glyphs occurs in the run passes every
    // position without a test that could fault: it has nothing to do.
    if (skipClean && digested > 0 && c.position < c.runEnd) {
      if (!runGlyphsKnown) {
        runGlyphs = GlyphDigest{};
        for (int32_t i = runStart; i < c.runEnd; ++i) {
          runGlyphs.add(static_cast<uint32_t>(b->entries[i].code) & 0xFFFF);
        }
        runGlyphsKnown = true;
      }
      GlyphDigest present = runGlyphs;
      present.merge(s.produced);
      if (!all.meets(present)) {
        k += same;
        continue;
      }
    }
    // A ligature lookup (directly or through extensions that all hold
    // ligature subtables) only reads forward from its position, so its
    // pass can close the buffer up once at the end.
    LigatureGap gap;
    bool gapPass = false;
    if (!gpos && c.position < c.runEnd && subtables > 0 && (type == 4 || type == 7)) {
      gapPass = true;
      for (uint32_t sIndex = 0; type == 7 && sIndex < subtables && gapPass; ++sIndex) {
        EngineErrorCode readError = 0;
        uint64_t st = lookup + t->readU16(&readError, lookup + 6 + 2 * static_cast<uint64_t>(sIndex));
        gapPass = readError == 0 && t->readU16(&readError, st) == 1 && t->readU16(&readError, st + 2) == 4 &&
                  readError == 0;
      }
    }
    if (gapPass) {
      beginLigatureGap(b, &gap, c.position);
      s.gap = &gap;
    }
    // Digested subtables: their offsets were read cleanly once, so reading
    // them again at each position would give the same.
    const bool offsetsKnown = digested == static_cast<int32_t>(subtables);
    // A lookup of single substitutions only, each well formed with a
    // coverage that reads cleanly, asks the filter about the one position
    // it would change whichever subtable covers it: asked first, a refusal
    // spares the coverage searches and changes nothing else.
    bool filterFirst = !gpos && offsetsKnown && s.filter != nullptr && c.position < c.runEnd;
    for (uint32_t sIndex = 0; filterFirst && sIndex < subtables; ++sIndex) {
      EngineErrorCode readError = 0;
      uint64_t st = subtableAt[sIndex];
      uint32_t kind = type;
      if (kind == 7) {
        kind = t->readU16(&readError, st) == 1 ? t->readU16(&readError, st + 2) : 0;
        st += t->readU32(&readError, st + 4);
      }
      uint32_t format = t->readU16(&readError, st);
      filterFirst = kind == 1 && (format == 1 || format == 2) && readError == 0 &&
                    coverageReadable(t, st + t->readU16(&readError, st + 2)) && readError == 0;
    }
    // Such a lookup asks about nearly every position it may change: the
    // entries' masks answer it (written once per call, when first wanted).
    if (filterFirst && maskable && !masksWritten) {
      filter->writeMasks(filter, b, contextStart, contextEnd);
      masksWritten = true;
    }
    c.masked = maskable && masksWritten;
    while (c.position < c.runEnd && !s.stopped && b->error == 0) {
      if (skipClean) {
        // Nothing here can fault or change the buffer: pass every glyph no
        // subtable starts at in one scan.
        const LayoutEntry* entries = b->entries;
        int32_t p = c.position;
        const int32_t end = c.runEnd;
        if (filterFirst && c.masked) {
          // The filter's one-position answer comes first here anyway.
          const uint32_t mask = c.requestMask;
          while (p < end && ((entries[p].featureMask & mask) == 0 || !all.mayHave(static_cast<uint32_t>(entries[p].code) & 0xFFFF))) ++p;
        } else {
          while (p < end && !all.mayHave(static_cast<uint32_t>(entries[p].code) & 0xFFFF)) ++p;
        }
        c.position = p;
        if (p == end) break;
      }
      uint32_t glyph = c.glyphAt(c.position);
      if (skipGlyph(c, c.position)) {
        ++c.position;
        continue;
      }
      Result r{false, c.position + 1, 0};
      if (!all.mayHave(glyph)) {
        c.position += 1;
        continue;
      }
      if (filterFirst) {
        int32_t here = c.position;
        if (!passesFilter(c, &here, 1)) {
          c.position += 1;
          continue;
        }
      }
      for (uint32_t sIndex = 0; sIndex < subtables; ++sIndex) {
        if (static_cast<int32_t>(sIndex) < digested && !digests[sIndex].mayHave(glyph)) continue;
        Context sc = c;
        sc.subtable = offsetsKnown ? subtableAt[sIndex] : lookup + t->readU16(e, lookup + 6 + 2 * static_cast<uint64_t>(sIndex));
        r = applySubtable(sc, type);
        if (r.applied) break;
      }
      if (!r.applied) r = {false, c.position + 1, 0};
      c.runEnd += r.change;
      c.contextEnd += r.change;
      contextEnd += r.change;
      c.position = std::max(r.next, c.position + 1);
      if (r.change > 0 && (s.error != 0 || b->error != 0)) break;
    }
    if (gapPass) {
      s.gap = nullptr;
      int32_t removed = gap.removed;
      endLigatureGap(b, &gap);
      c.runEnd -= removed;
      contextEnd -= removed;
    }
    runEnd = c.runEnd;
    k += same;
  }
  b->allocator->release(pairs);
  b->allocator->release(requests);
  if (s.error != 0) fonts::setFirstError(&b->error, s.error);
  return runEnd;
}

}  // namespace tq::text
