/*
 * Reads advances, glyph locations, device widths, vertical origins, kerning, baselines, ligature
 * carets and names from their sfnt tables, in sections that do not depend on one another. The
 * create functions allocate small zeroed records that only borrow the table readers, and the
 * matching destroy functions release the records alone. Table lookups read afresh on each call,
 * and their search loops stop as soon as the error word is set, so a damaged count cannot keep
 * them running. The name functions work on a byte view instead, with bounds checked against its
 * length.
 */
#include "text/fonts/sfnt/metric_tables.h"

#include <cstring>

#include "text/fonts/sfnt/sfnt_sites.h"

namespace tq::fonts {
namespace {

// Mac OS Roman 0x80..0xFF; 0xBD is the ohm sign and 0xF0 a private-use
// code, as the engine has always decoded them.
const uint16_t kMacRoman[128] = {0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

}  // namespace

// ------------------------------------------------------------------ metrics

MetricsTable* createMetricsTable(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* table,
                                 uint32_t longMetricCount) {
  // An error that is already set stops the work before anything is allocated.
  if (failed(error)) return nullptr;
  auto* m = allocateZeroed<MetricsTable>(*allocator);
  if (m == nullptr) {
    setFirstError(error, sfntError(SfntSite::MetricsAlloc, kModMetrics, kErrAlloc));
    return nullptr;
  }
  m->allocator = allocator;
  m->table = table;
  m->longMetricCount = longMetricCount;
  // Glyphs past the long records share the last advance, so it is read once and kept. With 3 long
  // metrics it sits at offset 8; with none it stays 0 from the zeroed allocation.
  if (longMetricCount != 0) m->lastAdvance = table->readU16(error, 4 * uint64_t{longMetricCount} - 4);
  if (failed(error)) {
    // The caller gets null and could not release the record, so it has to go here.
    destroyMetricsTable(m);
    return nullptr;
  }
  return m;
}

uint32_t metricAdvance(EngineErrorCode* error, MetricsTable* m, uint32_t glyph) {
  // Needs no table read, so this path cannot fail.
  if (glyph >= m->longMetricCount) return m->lastAdvance;
  return m->table->readU16(error, 4 * uint64_t{glyph});
}

int32_t metricSideBearing(EngineErrorCode* error, MetricsTable* m, uint32_t glyph) {
  if (glyph < m->longMetricCount) return m->table->readS16(error, 4 * uint64_t{glyph} + 2);
  // After the long records of 4 bytes come bare bearings of 2 bytes. The sum is 4 * n + 2 * (glyph
  // - n) in shorter form: with 3 long metrics, glyph 5 is at 10 + 6 = 16.
  return m->table->readS16(error, 2 * uint64_t{glyph} + 2 * uint64_t{m->longMetricCount});
}

void destroyMetricsTable(MetricsTable* m) {
  // The table reader is left alone, since the record never owned it.
  if (m != nullptr) m->allocator->release(m);
}

// --------------------------------------------------------- glyph locations

GlyphLocations* createGlyphLocations(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* locaTable,
                                     SfntTable* glyfTable) {
  if (failed(error)) return nullptr;
  // Both tables are checked once here because glyphRange and glyphBox use them without a test of
  // their own.
  if (allocator == nullptr || locaTable == nullptr || glyfTable == nullptr) {
    setFirstError(error, sfntError(SfntSite::LocationsArgument, kModGlyphLocations, kErrState));
    return nullptr;
  }
  auto* l = allocateZeroed<GlyphLocations>(*allocator);
  if (l == nullptr) {
    setFirstError(error, sfntError(SfntSite::LocationsAlloc, kModGlyphLocations, kErrAlloc));
    return nullptr;
  }
  l->allocator = allocator;
  l->locaTable = locaTable;
  l->glyfTable = glyfTable;
  return l;
}

void glyphRange(EngineErrorCode* error, GlyphLocations* l, uint32_t longFormat, uint32_t glyph, uint32_t* offsetOut,
                uint32_t* lengthOut) {
  uint32_t offset, next;
  // A glyph's data runs from its own entry to the next one, so two neighbouring entries are read,
  // and the last glyph relies on the extra entry that closes the table.
  if (longFormat != 0) {
    offset = l->locaTable->readU32(error, 4 * uint64_t{glyph});
    next = l->locaTable->readU32(error, 4 * uint64_t{glyph} + 4);
  } else {
    // The short format stores half the offset: entries 100 and 130 mean offset 200 and length 60.
    offset = 2 * l->locaTable->readU16(error, 2 * uint64_t{glyph});
    next = 2 * l->locaTable->readU16(error, 2 * uint64_t{glyph} + 2);
  }
  *offsetOut = offset;
  // A falling entry is an empty glyph, not a 4 GB one.
  *lengthOut = next > offset ? next - offset : 0;
}

void glyphBox(EngineErrorCode* error, GlyphLocations* l, uint32_t longFormat, uint32_t glyph, int32_t* xMin,
              int32_t* yMin, int32_t* xMax, int32_t* yMax) {
  *xMin = *yMin = *xMax = *yMax = 0;
  // Checked after the outputs are cleared, so the caller has a zero box even on this error.
  if (l == nullptr) {
    setFirstError(error, sfntError(SfntSite::GlyphBoxNull, kModGlyphLocations, kErrState));
    return;
  }
  uint32_t offset = 0, length = 0;
  glyphRange(error, l, longFormat, glyph, &offset, &length);
  // An empty glyph has no header of its own. Reading on would pick up the box of whatever glyph
  // data comes next.
  if (length == 0 || failed(error)) return;
  *xMin = l->glyfTable->readS16(error, uint64_t{offset} + 2);
  *yMin = l->glyfTable->readS16(error, uint64_t{offset} + 4);
  *xMax = l->glyfTable->readS16(error, uint64_t{offset} + 6);
  *yMax = l->glyfTable->readS16(error, uint64_t{offset} + 8);
}

void destroyGlyphLocations(GlyphLocations* l) {
  if (l != nullptr) l->allocator->release(l);
}

// -------------------------------------------------------------- hdmx, VORG

int32_t hdmxWidth(SfntTable* t, uint32_t glyph, uint32_t pixelsPerEm) {
  // Returns -1 whenever the table has no answer. That cannot be mistaken for a width, because
  // widths are unsigned bytes. Errors stay in a local word and never reach the caller.
  if (t == nullptr) return -1;
  EngineErrorCode e = 0;
  if (t->readU16(&e, 0) != 0) return -1;
  int32_t records = t->readS16(&e, 2);
  int32_t recordSize = t->readS32(&e, 4);
  // A record is the size, the maximum width, then one byte per glyph, so a record of 12 bytes
  // serves glyphs 0 to 9. Comparing in 64 bits also makes a record size of 2 or less, negative
  // ones included, refuse every glyph.
  if (e != 0 || records < 1 || int64_t{glyph} >= int64_t{recordSize} - 2) return -1;
  int32_t lo = 0, hi = records - 1;
  // A binary search, which relies on the records being in ascending order of size.
  while (lo <= hi && e == 0) {
    int32_t mid = lo + (hi - lo) / 2;
    uint64_t at = 8 + uint64_t(mid) * uint64_t(recordSize);
    uint32_t size = t->readU8(&e, at);
    if (size == pixelsPerEm) {
      // Skips the two leading bytes of the record to reach the glyph's own width.
      uint32_t w = t->readU8(&e, at + 2 + glyph);
      return e == 0 ? int32_t(w) : -1;
    }
    if (size < pixelsPerEm) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

int32_t vorgOriginY(SfntTable* t, EngineErrorCode* error, uint32_t glyph) {
  if (t == nullptr) {
    setFirstError(error, sfntError(SfntSite::VorgNull, kModVorg, kErrState));
    return 0;
  }
  // Does not return at once: the error it sets keeps the search below from running.
  if (t->readU16(error, 0) != 1) setFirstError(error, sfntError(SfntSite::VorgVersion, kModVorg, kErrMalformed));
  // The default origin, returned for a glyph without an entry of its own. With a count of 0 the
  // search never starts and this is the answer.
  int32_t value = t->readS16(error, 4);
  int32_t count = int32_t(t->readU16(error, 6));
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi && !failed(error)) {
    int32_t mid = lo + (hi - lo) / 2;
    // Entries of 4 bytes, sorted by glyph, follow the 8-byte header. Entry 2 has its glyph at 16
    // and its origin at 18.
    uint32_t g = t->readU16(error, 8 + 4 * uint64_t(mid));
    if (g == glyph) return t->readS16(error, 8 + 4 * uint64_t(mid) + 2);
    if (g < glyph) lo = mid + 1;
    else hi = mid - 1;
  }
  return value;
}

// ------------------------------------------------------------------ kerning

KerningTable* createKerningTable(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* t) {
  // Null does not always mean failure: a font without usable kerning also gives null, with the
  // error word left clear.
  if (failed(error)) return nullptr;
  // Two header layouts are told apart by the first 32 bits. One has a 32-bit version 0x00010000
  // and then a 32-bit count. The other has a 16-bit version 0 and a 16-bit count, so read as one
  // word it equals the count: 3 subtables give 0x00000003.
  uint32_t head = t->readU32(error, 0);
  uint32_t count;
  uint64_t at;
  bool apple;
  if (head == 0x00010000) {
    apple = true;
    count = t->readU32(error, 4);
    at = 8;
  } else if (head < 0x10000) {
    apple = false;
    count = head;
    at = 4;
  } else {
    setFirstError(error, sfntError(SfntSite::KernVersion, kModKern, kErrMalformed));
    return nullptr;
  }
  if (count == 0 || failed(error)) return nullptr;
  // Each subtable header needs at least 6 bytes: a count beyond that is
  // malformed, not a reason to allocate gigabytes.
  if (uint64_t{count} * 6 > t->length()) {
    setFirstError(error, sfntError(SfntSite::KernCount, kModKern, kErrMalformed));
    return nullptr;
  }
  auto* k = allocateZeroed<KerningTable>(*allocator);
  if (k == nullptr) {
    setFirstError(error, sfntError(SfntSite::KernAlloc, kModKern, kErrAlloc));
    return nullptr;
  }
  k->allocator = allocator;
  k->table = t;
  k->subtableCount = count;
  // The zeroing matters: entries the loop below never reaches keep data at 0, which kerningPair
  // takes as "skip".
  k->subtables = allocateZeroed<KerningSubtable>(*allocator, count);
  if (k->subtables == nullptr) {
    setFirstError(error, sfntError(SfntSite::KernRecordsAlloc, kModKern, kErrAlloc));
    destroyKerningTable(k);
    return nullptr;
  }
  bool any = false;
  for (uint32_t i = 0; i < count && !failed(error); ++i) {
    KerningSubtable& s = k->subtables[i];
    // Both subtable header layouts have the coverage field at offset 4, though the length before
    // it differs in place and width.
    uint32_t coverage = t->readU16(error, at + 4);
    uint64_t length;
    uint64_t data = 0;
    if (apple) {
      length = t->readU32(error, at);
      // The format is the low byte of coverage in this layout and the high byte in the other.
      s.format = coverage & 0xFF;
      // Vertical and cross-stream subtables are passed over, and so are those with a nonzero tuple
      // index.
      if ((coverage & 0xC000) == 0 && t->readU16(error, at + 6) == 0) data = at + 8;
    } else {
      length = t->readU16(error, at + 2);
      s.format = coverage >> 8;
      // Of the low three bits only the horizontal one may be set, which leaves out minimum values
      // and cross-stream kerning.
      if ((coverage & 7) == 1) data = at + 6;
    }
    // Kept besides data because the offsets inside a format 2 subtable count from its header.
    s.start = int32_t(at);
    // 0 marks a subtable as unusable. No real data offset can be 0, since the table header comes
    // first.
    s.data = 0;
    if (s.format == 2 && data != 0) {
      s.data = int32_t(data);
      s.lastPair = -1;
    } else if (s.format == 0 && data != 0) {
      // Stored as the upper bound of the binary search: 0 pairs give -1, and the search ends
      // before its first read.
      s.lastPair = int32_t(t->readU16(error, data)) - 1;
      // Skips the pair count and the three search-help fields after it, 8 bytes in all.
      s.data = int32_t(data + 8);
    }
    if (s.data != 0) any = true;
    // Offsets are kept as int32, which is why the walk also ends once the position passes
    // 0x7FFFFFFF.
    at += length;
    // A subtable that does not move on would be read again and again.
    if (length == 0 || at > 0x7FFFFFFF) break;
  }
  // A table with no usable subtable is treated like no table: the record is released and no error
  // is set.
  if (!any || failed(error)) {
    destroyKerningTable(k);
    return nullptr;
  }
  return k;
}

void kerningPair(KerningTable* k, EngineErrorCode* error, uint32_t left, uint32_t right, int32_t* xOut,
                 int32_t* yOut) {
  *xOut = 0;
  *yOut = 0;
  // Null is what createKerningTable gives for a font without usable kerning, so it means a kerning
  // of 0.
  if (k == nullptr) return;
  SfntTable* t = k->table;
  // Values from all usable subtables add up; only the x value ever changes.
  for (uint32_t i = 0; i < k->subtableCount && !failed(error); ++i) {
    const KerningSubtable& s = k->subtables[i];
    if (s.data == 0) continue;
    if (s.format == 0) {
      // Each entry is left glyph, right glyph and value, sorted by the pair. Reading both glyphs
      // as one 32-bit number lets a single comparison order them: left 3 and right 5 make
      // 0x00030005.
      uint32_t key = (left << 16) | (right & 0xFFFF);
      int32_t lo = 0, hi = s.lastPair;
      while (lo <= hi && !failed(error)) {
        int32_t mid = lo + (hi - lo) / 2;
        uint64_t at = uint64_t(s.data) + 6 * uint64_t(mid);
        uint32_t pair = t->readU32(error, at);
        if (pair == key) {
          *xOut += t->readS16(error, at + 4);
          // Leaves only the search; later subtables may still add to the sum.
          break;
        }
        if (pair < key) lo = mid + 1;
        else hi = mid - 1;
      }
    } else if (s.format == 2) {
      uint64_t start = uint64_t(s.start);
      uint64_t leftTable = start + t->readU16(error, uint64_t(s.data) + 2);
      uint64_t rightTable = start + t->readU16(error, uint64_t(s.data) + 4);
      uint32_t lFirst = t->readU16(error, leftTable), lCount = t->readU16(error, leftTable + 2);
      uint32_t rFirst = t->readU16(error, rightTable), rCount = t->readU16(error, rightTable + 2);
      // A glyph outside either class table gets nothing from this subtable, and the walk goes on
      // with the next.
      if (left < lFirst || left >= lFirst + lCount || right < rFirst || right >= rFirst + rCount) continue;
      // Class values are byte offsets, not class numbers. The left one already includes the
      // position of the value array and its row, the right one the column, so their sum from the
      // subtable start is the cell: 34 and 2 lead to 36.
      uint32_t lClass = t->readU16(error, leftTable + 4 + 2 * uint64_t{left - lFirst});
      uint32_t rClass = t->readU16(error, rightTable + 4 + 2 * uint64_t{right - rFirst});
      *xOut += t->readS16(error, start + lClass + rClass);
    }
  }
}

void destroyKerningTable(KerningTable* k) {
  // Copes with a half-built record, because createKerningTable calls it when the array could not
  // be allocated. The array goes first, as its pointer lives in the record.
  if (k == nullptr) return;
  if (k->subtables != nullptr) k->allocator->release(k->subtables);
  k->allocator->release(k);
}

// ------------------------------------------------------------- BASE, GDEF

int32_t baseCoordinate(EngineAllocator*, EngineErrorCode* error, SfntTable* t, uint32_t scriptTag,
                       uint32_t baselineTag, int32_t vertical, int32_t* valueOut) {
  *valueOut = 0;
  if (t == nullptr) {
    setFirstError(error, sfntError(SfntSite::BaseNull, kModBase, kErrState));
    return 0;
  }
  if (t->readU16(error, 0) != 1) {
    setFirstError(error, sfntError(SfntSite::BaseVersion, kModBase, kErrMalformed));
    return 0;
  }
  // Each axis has its own offset in the header. An offset of 0 means the font has no data for that
  // direction, which is not an error.
  uint64_t axis = t->readU16(error, vertical ? 6 : 4);
  if (axis == 0 || failed(error)) return 0;
  uint64_t tagList = t->readU16(error, axis);
  uint64_t scriptList = t->readU16(error, axis + 2);
  // Tested before the axis offset is added, since afterwards an absent list could no longer be
  // recognised.
  if (tagList == 0 || scriptList == 0) return 0;
  tagList += axis;
  scriptList += axis;
  uint32_t tagCount = t->readU16(error, tagList);
  int64_t tagIndex = -1;
  // The position of the tag in this list is what counts: it selects the coordinate slot for the
  // script further down.
  for (uint32_t i = 0; i < tagCount && !failed(error); ++i) {
    if (t->readU32(error, tagList + 2 + 4 * uint64_t{i}) == baselineTag) {
      tagIndex = i;
      break;
    }
  }
  if (tagIndex < 0 || failed(error)) return 0;
  constexpr uint32_t kDflt = makeTag('D', 'F', 'L', 'T');
  uint32_t scripts = t->readU16(error, scriptList);
  uint64_t baseScript = 0;
  bool found = false;
  for (uint32_t i = 0; i < scripts && !failed(error); ++i) {
    uint64_t rec = scriptList + 2 + 6 * uint64_t{i};
    uint32_t tag = t->readU32(error, rec);
    if (scriptTag == kDflt) {
      baseScript = t->readU16(error, rec + 4);
      found = true;
      break;
    }
    if (tag == scriptTag) {
      baseScript = t->readU16(error, rec + 4);
      found = true;
      break;
    }
    // Only remembered, without a break, because an exact match may still follow and has to replace
    // it.
    if (tag == kDflt) {
      baseScript = t->readU16(error, rec + 4);
      found = true;
    }
  }
  if (!found || baseScript == 0 || failed(error)) return 0;
  baseScript += scriptList;
  uint64_t values = t->readU16(error, baseScript);
  if (values == 0 || failed(error)) return 0;
  values += baseScript;
  // Coordinates start after the default index and the count, 4 bytes in, so tag index 2 is read at
  // values + 8.
  uint64_t coord = t->readU16(error, values + 4 + 2 * uint64_t(tagIndex));
  if (failed(error)) return 0;
  // Unlike the offsets above, where 0 means absent, a coordinate slot that exists has to point
  // somewhere.
  if (coord == 0) {
    setFirstError(error, sfntError(SfntSite::BaseEmptyCoord, kModBase, kErrMalformed));
    return 0;
  }
  coord += values;
  uint32_t format = t->readU16(error, coord);
  // Formats 1 to 3 all have the coordinate at offset 2. What formats 2 and 3 add after it is not
  // used.
  if (format < 1 || format > 3) {
    setFirstError(error, sfntError(SfntSite::BaseCoordFormat, kModBase, kErrMalformed));
    return 1;
  }
  *valueOut = t->readS16(error, coord + 2);
  return failed(error) ? 0 : 1;
}

int32_t coverageIndex(EngineErrorCode* error, SfntTable* t, uint64_t at, uint32_t glyph) {
  // Finds the glyph's position in a coverage table by binary search, over single glyphs in format
  // 1 and over ranges in format 2. -1 stands for an uncovered glyph, an empty table or an unknown
  // format.
  uint32_t format = t->readU16(error, at);
  uint32_t count = t->readU16(error, at + 2);
  int64_t lo = 0, hi = int64_t{count} - 1;
  while (lo <= hi && !failed(error)) {
    int64_t mid = lo + (hi - lo) / 2;
    if (format == 1) {
      uint32_t g = t->readU16(error, at + 4 + 2 * uint64_t(mid));
      if (g == glyph) return int32_t(mid);
      if (g < glyph) lo = mid + 1;
      else hi = mid - 1;
    } else if (format == 2) {
      uint64_t r = at + 4 + 6 * uint64_t(mid);
      uint32_t start = t->readU16(error, r);
      uint32_t end = t->readU16(error, r + 2);
      if (glyph < start) {
        hi = mid - 1;
      } else if (glyph > end) {
        lo = mid + 1;
      } else {
        // The range stores the index of its first glyph: for glyphs 10 to 20 starting at index 5,
        // glyph 12 has index 7.
        return int32_t(t->readU16(error, r + 4) + (glyph - start));
      }
    } else {
      return -1;
    }
  }
  return -1;
}

int32_t ligatureCaretPositions(EngineErrorCode* error, SfntTable* t, uint32_t glyph, int32_t* out, int32_t capacity) {
  // Returns the number of carets, 0 when the font has none for this glyph, or -1 once an error is
  // set.
  if (t == nullptr) return 0;
  uint64_t list = t->readU16(error, 8);
  if (list == 0 || failed(error)) return failed(error) ? -1 : 0;
  uint32_t ligCount = t->readU16(error, list + 2);
  if (ligCount == 0) return failed(error) ? -1 : 0;
  int32_t index = coverageIndex(error, t, list + t->readU16(error, list), glyph);
  // The index comes from the coverage table and the count from the list, and a damaged font may
  // have them disagree. The sign is tested first, so the cast sees no negative value.
  if (index < 0 || uint32_t(index) >= ligCount) return failed(error) ? -1 : 0;
  uint64_t lig = list + t->readU16(error, list + 4 + 2 * uint64_t(index));
  int32_t n = int32_t(t->readU16(error, lig));
  if (failed(error)) return -1;
  // Nothing is written when the room is too small, so a caller can ask with capacity 0 and call
  // again with enough space.
  if (capacity < n) return n;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t caret = lig + t->readU16(error, lig + 2 + 2 * uint64_t(i));
    uint32_t format = t->readU16(error, caret);
    if (format == 1 || format == 3) {
      // The cast restores the sign: 0xFFF6 becomes -10.
      out[i] = int16_t(t->readU16(error, caret + 2));
    } else {
      // Format 2 names a contour point instead of a coordinate and would need the outline. The
      // error makes the whole call return -1, even if other carets were read.
      setFirstError(error, sfntError(SfntSite::CaretFormat, kModGdef, kErrUnsupported));
      out[i] = 0;
    }
  }
  return failed(error) ? -1 : n;
}

// --------------------------------------------------------------------- name

namespace {
uint32_t viewU16(const SfntTableView* v, uint64_t at) {
  // Bytes outside the view read as 0 with no error, so callers have to check the length themselves
  // to tell a real 0 from a missing field.
  if (v->bytes == nullptr || at + 2 > v->length) return 0;
  return (uint32_t(v->bytes[at]) << 8) | v->bytes[at + 1];
}
}  // namespace

void nameTableHeader(EngineErrorCode* error, const SfntTableView* view, uint32_t* countOut,
                     uint32_t* stringOffsetOut) {
  *countOut = 0;
  *stringOffsetOut = 0;
  uint32_t count = viewU16(view, 2);
  // Room for the header and all records is settled here, 42 bytes for 3 records, so the record
  // fields read by both walks below lie inside the view.
  if (view->bytes == nullptr || view->length <= 5 || view->length < 6 + 12 * uint64_t{count}) {
    setFirstError(error, sfntError(SfntSite::NameHeader, kModName, kErrMalformed));
    return;
  }
  *countOut = count;
  *stringOffsetOut = viewU16(view, 4);
}

const uint8_t* findNameRecord(const SfntTableView* view, EngineErrorCode* error, uint32_t platformId,
                              uint32_t encodingId, uint32_t languageId, uint32_t nameId, uint32_t* lengthOut) {
  uint32_t count, strings;
  nameTableHeader(error, view, &count, &strings);
  if (failed(error)) return nullptr;
  // The first matching record wins. Null without an error means that no record matched.
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t r = 6 + 12 * uint64_t{i};
    if (viewU16(view, r) != platformId || viewU16(view, r + 2) != encodingId || viewU16(view, r + 4) != languageId ||
        viewU16(view, r + 6) != nameId) {
      continue;
    }
    uint64_t length = viewU16(view, r + 8);
    // A record's string offset counts from the string storage, whose own offset is in the header.
    uint64_t at = uint64_t{strings} + viewU16(view, r + 10);
    if (at + length > view->length) {
      setFirstError(error, sfntError(SfntSite::NameRecordRange, kModName, kErrMalformed));
      return nullptr;
    }
    if (lengthOut != nullptr) *lengthOut = uint32_t(length);
    // Points into the view and is not a copy, so it lasts only as long as the view's bytes do.
    return view->bytes + at;
  }
  return nullptr;
}

int32_t forEachNameRecord(EngineErrorCode* error, const SfntTableView* view, uint32_t nameId,
                          NameRecordVisitor visitor, void* context) {
  uint32_t count, strings;
  nameTableHeader(error, view, &count, &strings);
  if (failed(error)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t r = 6 + 12 * uint64_t{i};
    uint32_t id = viewU16(view, r + 6);
    // 0xFFFF asks for every name. Records skipped here are not range-checked, so a bad one matters
    // only if it was wanted.
    if (nameId != 0xFFFF && id != nameId) continue;
    uint64_t length = viewU16(view, r + 8);
    uint64_t at = uint64_t{strings} + viewU16(view, r + 10);
    if (at + length > view->length) {
      setFirstError(error, sfntError(SfntSite::NameWalkRange, kModName, kErrMalformed));
      return 0;
    }
    // A visitor that returns 0 ends the walk, and the result is then 0 as for a damaged record.
    // Only the error word tells the two apart.
    if (visitor(context, viewU16(view, r), viewU16(view, r + 2), viewU16(view, r + 4), id, view->bytes + at,
                uint32_t(length)) == 0) {
      return 0;
    }
  }
  return 1;
}

int32_t decodeNameString(EngineErrorCode*, const uint8_t* bytes, uint32_t length, int32_t macRoman, uint16_t* out,
                         int32_t capacity) {
  // Returns the number of units the string needs and writes nothing if that exceeds the capacity,
  // so the same call can measure first and decode later.
  if (macRoman != 0) {
    int32_t units = int32_t(length);
    if (length == 0 || units > capacity) return units;
    for (uint32_t i = 0; i < length; ++i) {
      uint8_t b = bytes[i];
      uint16_t c = b < 0x80 ? b : kMacRoman[b - 0x80];
      // These two replace the value from the table, so they must come after the lookup.
      if (b == 0xBD) c = 0x2126;
      if (b == 0xF0) c = 0xE0F0;
      out[i] = c;
    }
    return units;
  }
  // An odd last byte is dropped: 5 bytes give 2 units. Surrogate pairs pass through as two
  // separate units.
  int32_t units = int32_t(length / 2);
  if (length < 2 || units > capacity) return units;
  for (int32_t i = 0; i < units; ++i) out[i] = uint16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return units;
}

int32_t isOldToolVersionString(const char* s) {
  size_t n = std::strlen(s);
  // Test A: "OTF" x (not ';') ... ";PS" c (not ';') ... ";Core 1.0." [23] digit
  if (n >= 4 && std::strncmp(s, "OTF", 3) == 0 && s[3] != ';') {
    // Starts after the character just tested. The length of at least 4 keeps s + 4 within the
    // string or on its terminator.
    const char* ps = std::strstr(s + 4, ";PS");
    if (ps != nullptr && ps[3] != '\0' && ps[3] != ';') {
      const char* core = std::strstr(ps + 4, ";Core 1.0.");
      if (core != nullptr) {
        // The text searched for has 10 characters, so d is at what follows it: ";Core 1.0.25"
        // gives '2' and '5', which match. d[1] is read only once d[0] is known not to be the
        // terminator.
        const char* d = core + 10;
        if (d[0] != '\0' && d[1] != '\0' && (d[0] == '2' || d[0] == '3') && d[1] >= '0' && d[1] <= '9') return 1;
      }
    }
  }
  // Test B: "Core" ... ';' "brindle.lib" and one more character.
  const char* core = std::strstr(s, "Core");
  if (core != nullptr && core[4] != '\0') {
    // Only the first semicolon after "Core" is tried.
    const char* semi = std::strchr(core + 4, ';');
    // The 11 characters take positions 1 to 11 after the semicolon, so position 12 is the one that
    // must follow. It is read only after they match, which keeps it within the string or on its
    // terminator.
    if (semi != nullptr && std::strncmp(semi + 1, "brindle.lib", 11) == 0 && semi[12] != '\0') return 1;
  }
  return 0;
}

}  // namespace tq::fonts
