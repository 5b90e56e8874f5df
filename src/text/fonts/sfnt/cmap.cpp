/*
 * Turns character codes into glyph ids straight from the bytes of a font's cmap table. An index is
 * built first, holding the offset and format of each encoding record; a subtable is then opened by
 * record index, which locks a view on its bytes, wraps them in a reader and picks the lookup
 * function for its format. A lookup goes through that function pointer, using counts and search
 * bounds worked out at opening. Failures collect in the caller's error code. Opened subtables keep
 * the table and the allocator but not the index, so those two must outlive them.
 */
#include "text/fonts/sfnt/cmap.h"

#include <new>

#include "text/fonts/sfnt/sfnt_sites.h"

namespace tq::fonts {
namespace {

EngineErrorCode cmapError(SfntSite site, int32_t kind) { return sfntError(site, kModCmap, kind); }

uint32_t lookupFormat0(CmapSubtable* s, EngineErrorCode* error, uint32_t code) {
  if (code > 255) return 0;
  return s->reader->readU8(error, 6 + code);
}

// Mixed one- and two-byte codes. 256 16-bit keys start at byte 6, one for each byte value, and the
// 8-byte subheaders follow at 518 (6 + 512). A key is used as a byte offset into the subheaders,
// so it is added without scaling.
uint32_t lookupFormat2(CmapSubtable* s, EngineErrorCode* error, uint32_t code) {
  SfntTable* r = s->reader;
  uint32_t hi = (code >> 8) & 0xFF;
  uint32_t lo = code & 0xFF;
  uint32_t k = r->readU16(error, 6 + 2 * uint64_t{lo});
  // A code below 256 whose own key is 0 is a single byte and takes subheader 0. Otherwise the high
  // byte's key chooses: 0x8140 reads the key at 6 + 2 * 0x81 = 264, and 0x40 is then looked up in
  // that subheader.
  uint32_t g = (hi == 0 && k == 0) ? k : r->readU16(error, 6 + 2 * uint64_t{hi});
  uint64_t sub = 518 + uint64_t{g};
  uint32_t firstCode = r->readU16(error, sub);
  uint32_t entryCount = r->readU16(error, sub + 2);
  int32_t idDelta = r->readS16(error, sub + 4);
  uint32_t idRangeOffset = r->readU16(error, sub + 6);
  if (lo < firstCode || lo >= firstCode + entryCount) return 0;
  // idRangeOffset counts from its own field, which lies at 518 + g + 6, hence the 524.
  uint32_t glyph = r->readU16(error, uint64_t{g} + 524 + idRangeOffset + 2 * uint64_t{lo - firstCode});
  // Glyph 0 means unmapped and must stay 0, so the delta is added to other values only. The sum
  // wraps at 16 bits: glyph 5 with delta -2 gives 3.
  if (glyph != 0) glyph = (glyph + uint32_t(idDelta)) & 0xFFFF;
  return glyph;
}

// Binary search over four parallel 16-bit arrays: ends at 14, then after a 2-byte gap starts,
// deltas and range offsets, each segX2 bytes long. It relies on the segments being sorted by code.
uint32_t lookupFormat4(CmapSubtable* s, EngineErrorCode* error, uint32_t code) {
  SfntTable* r = s->reader;
  uint32_t segCount = uint32_t(s->param[0]);
  if (segCount == 0) return 0;
  uint64_t segX2 = 2 * uint64_t{segCount};
  int64_t lo, hi;
  // param[1] and param[2] are the last segments starting at or below 127 and 255. A segment
  // starting later cannot hold a smaller code, so they bound the search from above. They also
  // serve as the next window's lower bound, because such a segment may run on past the limit. With
  // starts 0x20, 0x41, 0xE9 and 0x4E00 they are 1 and 2, and 0xE9 searches segments 1 to 2.
  if (code < 128) {
    lo = 0;
    hi = s->param[1];
  } else if (code < 256) {
    lo = s->param[1];
    hi = s->param[2];
  } else {
    lo = s->param[2];
    hi = int64_t{segCount} - 1;
  }
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    uint64_t i2 = 2 * uint64_t(mid);
    uint32_t start = r->readU16(error, 16 + segX2 + i2);
    if (code < start) {
      hi = mid - 1;
      continue;
    }
    uint32_t end = r->readU16(error, 14 + i2);
    if (failed(error)) return 0;
    if (end < code) {
      lo = mid + 1;
      continue;
    }
    uint32_t delta = r->readU16(error, 16 + 2 * segX2 + i2);
    uint64_t rangeAt = 16 + 3 * segX2 + i2;
    uint32_t rangeOffset = r->readU16(error, rangeAt);
    // Without a glyph array the delta alone maps the code, modulo 65536: the closing segment
    // 0xFFFF with delta 1 gives glyph 0.
    if (rangeOffset == 0) return (code + delta) & 0xFFFF;
    // The offset counts from the position of the range offset itself. With two segments, segment 0
    // has rangeAt 28; for start 0x41, offset 4 and code 0x42 the glyph is read at 28 + 4 + 2 = 34.
    // A stored 20 with delta 5 then gives 25.
    uint32_t glyph = r->readU16(error, rangeAt + rangeOffset + 2 * uint64_t{code - start});
    if (glyph != 0) glyph = (glyph + delta) & 0xFFFF;
    return glyph;
  }
  return 0;
}

uint32_t lookupFormat6(CmapSubtable* s, EngineErrorCode* error, uint32_t code) {
  uint32_t first = uint32_t(s->param[0]);
  uint32_t count = uint32_t(s->param[1]);
  if (code < first || code - first >= count) return 0;
  return s->reader->readU16(error, 10 + 2 * uint64_t{code - first});
}

// Binary search over 12-byte groups of start, end and first glyph, with lo and hi both inclusive.
// The bounds are signed so that hi can drop to -1, which is also how an empty group list arrives.
uint32_t searchGroups(CmapSubtable* s, EngineErrorCode* error, uint32_t code, uint64_t groupsAt, int64_t lo,
                      int64_t hi) {
  SfntTable* r = s->reader;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    uint64_t g = groupsAt + 12 * uint64_t(mid);
    uint32_t start = r->readU32(error, g);
    uint32_t end = r->readU32(error, g + 4);
    if (failed(error)) return 0;
    if (code < start) {
      hi = mid - 1;
    } else if (code > end) {
      lo = mid + 1;
    } else {
      // Glyphs run in step with the codes: in a group 0x41..0x5A starting at glyph 10, 0x5A gives
      // 25 + 10 = 35.
      return (code - start + r->readU32(error, g + 8)) & 0xFFFF;
    }
  }
  return 0;
}

uint32_t lookupFormat8(CmapSubtable* s, EngineErrorCode* error, uint32_t code) {
  return searchGroups(s, error, code, 8208, 0, int64_t(uint32_t(s->param[0])) - 1);
}

// Reads a big-endian 32-bit value without a bounds check. Callers must already know the bytes are
// there, which groupsOrdered establishes before the ordered lookup is installed.
inline uint32_t groupWord(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Ordered, disjoint groups: the group holding the code is the only one, so
// trying the last group used and its successor first finds what the search
// finds; a code between the two maps to nothing.
uint32_t lookupOrderedFormat12(CmapSubtable* s, EngineErrorCode* error, uint32_t code) {
  if (failed(error)) return 0;  // as the checked reads answer after an error
  const uint8_t* groups = s->orderedGroups;
  const uint32_t count = uint32_t(s->param[0]);
  // Relaxed order is enough because no other data is published through the hint. Each value stored
  // is an index below count, so whatever a thread loads can be used without a check.
  uint32_t g = s->lastGroup.load(std::memory_order_relaxed);
  const uint8_t* at = groups + 12 * uint64_t{g};
  if (code >= groupWord(at)) {
    if (code <= groupWord(at + 4)) return (code - groupWord(at) + groupWord(at + 8)) & 0xFFFF;
    // The test for the last group has to come first, since at + 12 would otherwise point past the
    // groups.
    if (g + 1 == count || code < groupWord(at + 12)) return 0;
    if (code <= groupWord(at + 16)) {
      s->lastGroup.store(g + 1, std::memory_order_relaxed);
      return (code - groupWord(at + 12) + groupWord(at + 20)) & 0xFFFF;
    }
  }
  uint32_t lo = 0, hi = count;  // the first group ending at or after the code
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (groupWord(groups + 12 * uint64_t{mid} + 4) < code) lo = mid + 1;
    else hi = mid;
  }
  // The code lies beyond the last group. Returning before the store keeps the hint a valid index.
  if (lo == count) return 0;
  at = groups + 12 * uint64_t{lo};
  // The hint moves even when the code falls in the gap before this group, so a following code
  // inside the group is found at once.
  s->lastGroup.store(lo, std::memory_order_relaxed);
  if (code < groupWord(at)) return 0;
  return (code - groupWord(at) + groupWord(at + 8)) & 0xFFFF;
}

// Whether the view holds every group and each starts after the last ended.
bool groupsOrdered(const uint8_t* bytes, uint64_t length, uint32_t count) {
  // An empty list is refused because the ordered lookup reads group 0 before any check against the
  // count. The size is computed in 64 bits, so a huge count cannot wrap and appear to fit.
  if (count == 0 || bytes == nullptr || 16 + 12 * uint64_t{count} > length) return false;
  uint64_t lastEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = bytes + 16 + 12 * uint64_t{i};
    uint32_t start = groupWord(at), end = groupWord(at + 4);
    // Adjacent groups such as 0x41..0x45 and 0x46..0x50 pass, while a shared code fails. The i > 0
    // test lets the first group start at code 0, which lastEnd's initial 0 would otherwise reject.
    if (end < start || (i > 0 && start <= lastEnd)) return false;
    lastEnd = end;
  }
  return true;
}

// Used when the groups failed groupsOrdered. It narrows the search with the same windows as format
// 4 and reads through the checked reader.
uint32_t lookupFormat12(CmapSubtable* s, EngineErrorCode* error, uint32_t code) {
  int64_t groups = int64_t(uint32_t(s->param[0]));
  if (groups == 0) return 0;
  int64_t lo, hi;
  if (code < 128) {
    lo = 0;
    hi = s->param[1];
  } else if (code < 256) {
    lo = s->param[1];
    hi = s->param[2];
  } else {
    lo = s->param[2];
    hi = groups - 1;
  }
  return searchGroups(s, error, code, 16, lo, hi);
}

uint32_t lookupFormat10(CmapSubtable* s, EngineErrorCode* error, uint32_t code) {
  uint32_t first = uint32_t(s->param[0]);
  uint32_t count = uint32_t(s->param[1]);
  // Subtracting first, once code is known not to be smaller, avoids first + count, which could
  // overflow 32 bits.
  if (code < first || code - first >= count) return 0;
  return s->reader->readU16(error, 20 + 2 * uint64_t{code - first});
}

// Windows of format 4 segments / format 12 groups by the first code.
void computeWindows(CmapSubtable* s, EngineErrorCode* error, uint64_t count, uint64_t startAt, uint64_t stride,
                    bool wide) {
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t start = wide ? s->reader->readU32(error, startAt + stride * i) : s->reader->readU16(error, startAt + stride * i);
    if (failed(error)) return;
    if (start <= 127) {
      s->param[1] = int32_t(i);
    } else if (start <= 255) {
      s->param[2] = int32_t(i);
    } else {
      break;
    }
  }
  // A table with no Latin-1 segment searches from the last low one.
  if (s->param[2] < s->param[1]) s->param[2] = s->param[1];
}

// The reader goes first because it reads from the bytes that the view keeps locked. cmap is set
// only after a lock gave a base, so a view that was not locked is not unlocked.
void freeSubtableParts(EngineAllocator* alloc, SfntTable*& reader, SfntTable* cmap, SfntTableView* view) {
  if (reader != nullptr) reader->release();
  reader = nullptr;
  if (cmap != nullptr) cmap->unlockView(view);
}

}  // namespace

// The table stays the caller's: the index borrows it and does not release it. One record whose
// offset or format cannot be read fails the whole index.
CmapIndex* createCmapIndex(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* cmapTable) {
  if (failed(error)) return nullptr;
  if (allocator == nullptr || cmapTable == nullptr) {
    setFirstError(error, cmapError(SfntSite::CmapNullArgument, kErrState));
    return nullptr;
  }
  auto* index = allocateZeroed<CmapIndex>(*allocator);
  if (index == nullptr) {
    setFirstError(error, cmapError(SfntSite::CmapAlloc, kErrAlloc));
    return nullptr;
  }
  index->allocator = allocator;
  index->table = cmapTable;
  uint32_t version = cmapTable->readU16(error, 0);
  uint32_t count = cmapTable->readU16(error, 2);
  if (!failed(error) && (version != 0 || count == 0)) {
    setFirstError(error, cmapError(SfntSite::CmapVersion, kErrMalformed));
  }
  if (!failed(error)) {
    index->recordCount = int32_t(count);
    index->records = allocateZeroed<CmapRecord>(*allocator, count);
    if (index->records == nullptr) setFirstError(error, cmapError(SfntSite::CmapRecordsAlloc, kErrAlloc));
  }
  for (uint32_t i = 0; !failed(error) && i < count; ++i) {
    // Records are 8 bytes from byte 4, with the offset in their second half. The platform and
    // encoding ids are not copied; findEncodingRecord reads them from the table again.
    uint32_t offset = cmapTable->readU32(error, 8 + 8 * uint64_t{i});
    index->records[i].offset = offset;
    index->records[i].format = cmapTable->readU16(error, offset);
  }
  if (failed(error)) {
    destroyCmapIndex(index);
    return nullptr;
  }
  return index;
}

void destroyCmapIndex(CmapIndex* index) {
  if (index == nullptr) return;
  if (index->records != nullptr) index->allocator->release(index->records);
  index->allocator->release(index);
}

int32_t findEncodingRecord(CmapIndex* index, EngineErrorCode* error, uint32_t platformId, uint32_t encodingId) {
  if (index == nullptr || failed(error)) return -1;
  int32_t found = -1;
  for (int32_t i = 0; i < index->recordCount; ++i) {
    uint32_t p = index->table->readU16(error, 4 + 8 * uint64_t(i));
    uint32_t e = index->table->readU16(error, 6 + 8 * uint64_t(i));
    if (failed(error)) return -1;
    if (p == platformId && e == encodingId) found = i;
  }
  return found;
}

// A record index of -1, as findEncodingRecord gives for no match, returns null without setting an
// error, so the two calls can be nested.
CmapSubtable* createCmapSubtable(CmapIndex* index, EngineErrorCode* error, int32_t recordIndex) {
  if (index == nullptr || failed(error) || recordIndex < 0 || recordIndex >= index->recordCount) return nullptr;
  EngineAllocator* alloc = index->allocator;
  auto* s = allocateZeroed<CmapSubtable>(*alloc);
  if (s == nullptr) {
    setFirstError(error, cmapError(SfntSite::CmapSubtableAlloc, kErrAlloc));
    return nullptr;
  }
  // Runs the member initialisers, including the atomic's, on the raw allocation. Fields must be
  // set after this, or it would reset them.
  new (s) CmapSubtable();
  s->allocator = alloc;
  const CmapRecord& rec = index->records[recordIndex];
  SfntTable* t = index->table;
  s->offset = rec.offset;
  s->format = rec.format;
  switch (rec.format) {
    // These formats store a 16-bit length right after the format, while 8, 10 and 12 have a 32-bit
    // length at byte 4.
    case 0: case 2: case 4: case 6:
      s->length = t->readU16(error, uint64_t{rec.offset} + 2);
      break;
    case 8: case 10: case 12:
      s->length = t->readU32(error, uint64_t{rec.offset} + 4);
      break;
    default:
      setFirstError(error, cmapError(SfntSite::CmapFormat, kErrUnsupported));
      break;
  }
  // A zero length yields null with no error of its own. No view is locked yet, so releasing the
  // memory is enough.
  if (failed(error) || s->length == 0) {
    alloc->release(s);
    return nullptr;
  }
  s->view.offset = rec.offset;
  s->view.length = s->length;
  t->lockView(error, &s->view);
  // Recorded even if the lock also reported an error, so that destroyCmapSubtable unlocks whatever
  // was locked.
  if (s->view.base != nullptr) s->cmap = t;
  if (!failed(error) && s->view.length < s->length) {
    setFirstError(error, cmapError(SfntSite::CmapShortView, kErrReadRange));
  }
  if (!failed(error)) {
    // Offsets given to this reader count from the subtable's first byte, not from the start of the
    // cmap table.
    s->reader = SfntTable::createMemoryTable(alloc, error, s->view.bytes, int64_t(s->view.length));
    if (s->reader == nullptr) setFirstError(error, cmapError(SfntSite::CmapReaderAlloc, kErrAlloc));
  }
  if (!failed(error)) {
    SfntTable* r = s->reader;
    switch (rec.format) {
      case 0: s->lookup = lookupFormat0; break;
      case 2: s->lookup = lookupFormat2; break;
      case 4: {
        s->lookup = lookupFormat4;
        uint32_t segX2 = r->readU16(error, 6);
        s->param[0] = int32_t(segX2 / 2);
        if (segX2 > 1) computeWindows(s, error, segX2 / 2, 16 + uint64_t{segX2}, 2, false);
        break;
      }
      case 6:
        s->lookup = lookupFormat6;
        s->param[0] = int32_t(r->readU16(error, 6));
        s->param[1] = int32_t(r->readU16(error, 8));
        break;
      case 8:
        s->lookup = lookupFormat8;
        // Group counts are kept in signed fields and cast back to uint32_t in the lookups, so
        // values above 0x7FFFFFFF survive the round trip.
        s->param[0] = int32_t(r->readU32(error, 8204));
        break;
      case 10:
        s->lookup = lookupFormat10;
        s->param[0] = int32_t(r->readU32(error, 12));
        s->param[1] = int32_t(r->readU32(error, 16));
        break;
      case 12: {
        s->lookup = lookupFormat12;
        uint32_t groups = r->readU32(error, 12);
        s->param[0] = int32_t(groups);
        computeWindows(s, error, groups, 16, 12, true);
        // The pointer set here leads into the locked view and holds until the view is unlocked.
        // lastGroup is still 0, a valid start because the check refuses an empty list.
        if (!failed(error) && groupsOrdered(s->view.bytes, s->view.length, groups)) {
          s->orderedGroups = s->view.bytes + 16;
          s->lookup = lookupOrderedFormat12;
        }
        break;
      }
    }
  }
  if (failed(error)) {
    destroyCmapSubtable(s);
    return nullptr;
  }
  return s;
}

void destroyCmapSubtable(CmapSubtable* s) {
  if (s == nullptr) return;
  freeSubtableParts(s->allocator, s->reader, s->cmap, &s->view);
  s->allocator->release(s);
}

// Unlike createCmapSubtable, a null index is reported as an error. A record of another format
// gives null without one, so callers can probe a record.
CmapVariationSubtable* createVariationSubtable(CmapIndex* index, EngineErrorCode* error, int32_t recordIndex) {
  if (index == nullptr) {
    setFirstError(error, cmapError(SfntSite::CmapVariationNull, kErrState));
    return nullptr;
  }
  if (failed(error) || recordIndex < 0 || recordIndex >= index->recordCount) return nullptr;
  const CmapRecord& rec = index->records[recordIndex];
  if (rec.format != 14) return nullptr;
  EngineAllocator* alloc = index->allocator;
  auto* v = allocateZeroed<CmapVariationSubtable>(*alloc);
  if (v == nullptr) {
    setFirstError(error, cmapError(SfntSite::CmapVariationAlloc, kErrAlloc));
    return nullptr;
  }
  new (v) CmapVariationSubtable();
  v->allocator = alloc;
  v->offset = rec.offset;
  v->length = index->table->readU32(error, uint64_t{rec.offset} + 2);
  v->view.offset = rec.offset;
  v->view.length = v->length;
  if (!failed(error)) index->table->lockView(error, &v->view);
  if (v->view.base != nullptr) v->cmap = index->table;
  if (!failed(error) && v->view.length < v->length) {
    setFirstError(error, cmapError(SfntSite::CmapVariationShort, kErrReadRange));
  }
  if (!failed(error)) {
    v->reader = SfntTable::createMemoryTable(alloc, error, v->view.bytes, int64_t(v->view.length));
    if (v->reader == nullptr) setFirstError(error, cmapError(SfntSite::CmapVariationAlloc, kErrAlloc));
  }
  if (failed(error)) {
    destroyVariationSubtable(v);
    return nullptr;
  }
  return v;
}

void destroyVariationSubtable(CmapVariationSubtable* v) {
  if (v == nullptr) return;
  freeSubtableParts(v->allocator, v->reader, v->cmap, &v->view);
  v->allocator->release(v);
}

// Walks the 11-byte selector records and binary searches up to two lists in each, whose offsets
// count from the subtable start. A code in the default list takes its glyph from the main
// subtable; the non-default list stores its own. A code found in both is visited twice for that
// selector.
void variationEnumerate(CmapVariationSubtable* v, EngineErrorCode* error, CmapSubtable* mainSubtable, uint32_t code,
                        CmapVariationVisitor visitor, void* context) {
  if (v == nullptr || failed(error)) {
    setFirstError(error, cmapError(SfntSite::CmapEnumerateState, kErrState));
    return;
  }
  SfntTable* r = v->reader;
  uint32_t records = r->readU32(error, 6);
  for (uint32_t i = 0; i < records && !failed(error); ++i) {
    uint64_t rec = 10 + 11 * uint64_t{i};
    uint32_t selector = r->readU24(error, rec);
    uint32_t defaultAt = r->readU32(error, rec + 3);
    uint32_t nonDefaultAt = r->readU32(error, rec + 7);
    if (defaultAt != 0) {
      int64_t lo = 0, hi = int64_t(r->readU32(error, defaultAt)) - 1;
      while (lo <= hi && !failed(error)) {
        int64_t mid = lo + (hi - lo) / 2;
        uint64_t at = uint64_t{defaultAt} + 4 + 4 * uint64_t(mid);
        uint32_t start = r->readU24(error, at);
        uint32_t extra = r->readU8(error, at + 3);
        if (code < start) {
          hi = mid - 1;
        } else if (code > start + extra) {
          lo = mid + 1;
        } else {
          // Without a main subtable the visitor is still called, with glyph 0, so it learns that
          // the sequence exists.
          uint32_t glyph = mainSubtable != nullptr ? cmapLookup(mainSubtable, error, code) : 0;
          if (visitor(context, selector, glyph, 1) == 0) return;
          // Leaves only this search; the non-default list and later selectors still follow. A
          // visitor returning 0 ends the whole walk.
          break;
        }
      }
    }
    if (nonDefaultAt != 0) {
      int64_t lo = 0, hi = int64_t(r->readU32(error, nonDefaultAt)) - 1;
      while (lo <= hi && !failed(error)) {
        int64_t mid = lo + (hi - lo) / 2;
        uint64_t at = uint64_t{nonDefaultAt} + 4 + 5 * uint64_t(mid);
        uint32_t value = r->readU24(error, at);
        if (code < value) {
          hi = mid - 1;
        } else if (code > value) {
          lo = mid + 1;
        } else {
          if (visitor(context, selector, r->readU16(error, at + 3), 0) == 0) return;
          break;
        }
      }
    }
  }
}

// Returns 0 when the selector does not list the code, on an error, and when the sequence itself
// maps to glyph 0, so the result alone cannot tell these apart.
uint32_t variationLookup(CmapVariationSubtable* v, EngineErrorCode* error, CmapSubtable* mainSubtable, uint32_t code,
                         uint32_t selector) {
  struct Want {
    uint32_t selector;
    uint32_t glyph;
  } want{selector, 0};
  variationEnumerate(
      v, error, mainSubtable, code,
      [](void* context, uint32_t sel, uint32_t glyph, int32_t) -> int32_t {
        auto* w = static_cast<Want*>(context);
        if (sel != w->selector) return 1;
        w->glyph = glyph;
        return 0;
      },
      &want);
  return want.glyph;
}

}  // namespace tq::fonts
