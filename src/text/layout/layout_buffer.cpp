/*
 * Keeps laid-out text as two parallel arrays: entries, which own what hangs off them, and cluster
 * records, which hold text index, boundary and break data. There is one record more than there are
 * entries, and this sentinel at clusters[count] moves with the tail in each insertion or removal.
 * Text is appended first; then substitutions, ligatures, groups and replacements edit the arrays
 * in place, moving ownership by copying entries bitwise. The appending, ligating, wrapping and
 * replacing calls do nothing once the buffer's error is set, so a caller may run a series of them
 * and check the error afterwards. Boundary queries work on a cache that is built on demand from
 * the records and component maps.
 */
#include "text/layout/layout_buffer.h"

#include <algorithm>
#include <cstring>

#include "text/layout/layout_sites.h"

namespace tq::text {

namespace {

// One read-only extension shared by the entries that have no values of their own. It is recognised
// by address, not by content, so a private copy with equal values still counts as private and gets
// released. Writing through it would be undefined and would change every entry sharing it;
// makeExtensionPrivate comes first.
constexpr EntryExtension kDefaultExtension = {
    0, 3, 3, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 1, 0, 0, 0, 0, 0, 0};

void fail(LayoutBuffer* b, LayoutSite site, int32_t kind) {
  fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(site), kModLayoutBuffer, kind));
}

bool isDefault(const EntryExtension* e) { return e == &kDefaultExtension; }
EntryExtension* defaultPtr() { return const_cast<EntryExtension*>(&kDefaultExtension); }

LayoutEntry defaultEntry() {
  LayoutEntry e{};
  e.code = 32;
  e.extension = defaultPtr();
  e.fontSize = 2048;
  e.flags2 = kFlags2Default;
  return e;
}

// Grows by at least half so that repeated appends don't reallocate each time: capacity 8 and need
// 9 gives 12, while capacity 1 and need 2 gives 2. The need is 64-bit, so a caller's count plus n
// cannot wrap before it meets the limit of 1 << 26 entries. Success is read from the capacity
// because reserveEntries returns nothing. Growth may move both arrays, so references into them
// must be taken afterwards.
bool ensureCapacity(LayoutBuffer* b, int64_t need) {
  if (need <= b->capacity) return true;
  if (need > (1 << 26)) {
    fail(b, LayoutSite::ReserveEntries, fonts::kErrAlloc);
    return false;
  }
  int64_t grown = std::max<int64_t>(need, b->capacity + b->capacity / 2);
  reserveEntries(b, static_cast<int32_t>(std::min<int64_t>(grown, 1 << 26)));
  return b->capacity >= need;
}

// Releases what an entry owns: its extension (with saved run), a group's
// nested buffer and box, a graphic's box.
void releaseEntryContents(LayoutBuffer* b, LayoutEntry& e) {
  // The shared extension belongs to no entry and must not be released. Pointing the entry back at
  // it afterwards keeps e.extension non-null, which the scans over the entries rely on.
  if (!isDefault(e.extension)) {
    if (e.extension->savedRun != nullptr) destroyLayoutBuffer(e.extension->savedRun);
    b->allocator->release(e.extension->componentMap);
    b->allocator->release(e.extension);
    e.extension = defaultPtr();
  }
  // The kind decides what content and font mean. For a group, font is an owned box and content the
  // nested buffer; for other kinds the font is not owned here and stays untouched.
  if (e.kind() == kEntryGroup) {
    destroyLayoutBuffer(static_cast<LayoutBuffer*>(e.content));
    b->allocator->release(e.font);
  } else if (e.kind() == kEntryGraphic) {
    b->allocator->release(e.content);
  }
  e.content = nullptr;
  if (e.kind() == kEntryGroup) e.font = nullptr;
}

// Restores the rule that lastReplaced is the highest index whose entry carries a saved run, or -1
// when there is none. It reads the whole tail down to that entry, so callers that handle many
// ligatures skip it when lastReplaced is already -1.
void recomputeLastReplaced(LayoutBuffer* b) {
  b->lastReplaced = -1;
  for (int32_t i = b->count - 1; i >= 0; --i) {
    if (b->entries[i].extension->savedRun != nullptr) {
      b->lastReplaced = i;
      return;
    }
  }
}

void invalidateBoundaries(LayoutBuffer* b) {
  b->allocator->release(b->boundaryCache);
  b->boundaryCache = nullptr;
  b->boundaryCount = 0;
}

// Removes entries [first, end) without releasing anything and shifts the
// clusters so that the record at first stays (the removed ones go).
void eraseSlots(LayoutBuffer* b, int32_t first, int32_t end, bool keepFirstRecord) {
  // With count 5 and the range [1, 3), entries 3 and 4 move to 1 and 2. If the first record is
  // kept, record 1 stays and records 4 and 5 move to 2 and 3; otherwise records 3, 4 and 5 move to
  // 1, 2 and 3. Either way the sentinel ends at index 3, the new count.
  int32_t n = end - first;
  if (n <= 0) return;
  std::memmove(&b->entries[first], &b->entries[end], sizeof(LayoutEntry) * static_cast<size_t>(b->count - end));
  if (keepFirstRecord) {
    // Records first+1 .. end go; the one at first stays.
    std::memmove(&b->clusters[first + 1], &b->clusters[end + 1],
                 sizeof(ClusterRecord) * static_cast<size_t>(b->count - end));
  } else {
    std::memmove(&b->clusters[first], &b->clusters[end],
                 sizeof(ClusterRecord) * static_cast<size_t>(b->count - end + 1));
  }
  b->count -= n;
}

// Opens n slots at index (entries and their records shift up, the sentinel too).
void openSlots(LayoutBuffer* b, int32_t index, int32_t n) {
  std::memmove(&b->entries[index + n], &b->entries[index],
               sizeof(LayoutEntry) * static_cast<size_t>(b->count - index));
  std::memmove(&b->clusters[index + n], &b->clusters[index],
               sizeof(ClusterRecord) * static_cast<size_t>(b->count - index + 1));
  b->count += n;
}

int groupDepthOf(const LayoutBuffer* b) {
  int d = 0;
  // The depth is the number of parents above b. The bound stops the walk just past the permitted
  // depth, which is enough for wrapGroup to refuse.
  for (const LayoutBuffer* p = b->parent; p != nullptr && d <= kMaxGroupDepth + 1; p = p->parent) ++d;
  return d;
}

}  // namespace

const EntryExtension* defaultExtension() { return &kDefaultExtension; }

LayoutBuffer* createLayoutBuffer(EngineAllocator* allocator, EngineErrorCode* error,
                                 int32_t paragraphLevel) {
  auto* b = fonts::allocateZeroed<LayoutBuffer>(*allocator);
  if (b == nullptr) {
    fonts::setFirstError(error, fonts::makeError(static_cast<int32_t>(LayoutSite::CreateBuffer),
                                                 kModLayoutBuffer, fonts::kErrAlloc));
    return nullptr;
  }
  b->allocator = allocator;
  b->paragraphLevel = paragraphLevel;
  b->lastReplaced = -1;
  b->entries = static_cast<LayoutEntry*>(allocator->allocate(sizeof(LayoutEntry)));
  // Two records for one entry slot: the extra one is the sentinel, which must exist even while the
  // buffer is empty.
  b->clusters = static_cast<ClusterRecord*>(allocator->allocate(sizeof(ClusterRecord) * 2));
  if (b->entries == nullptr || b->clusters == nullptr) {
    allocator->release(b->entries);
    allocator->release(b->clusters);
    allocator->release(b);
    fonts::setFirstError(error, fonts::makeError(static_cast<int32_t>(LayoutSite::CreateBuffer),
                                                 kModLayoutBuffer, fonts::kErrAlloc));
    return nullptr;
  }
  b->capacity = 1;
  b->clusters[0] = {0, kSentinelWord1};
  return b;
}

void reserveEntries(LayoutBuffer* b, int32_t capacity) {
  if (capacity <= b->capacity) return;
  void* e = b->allocator->reallocate(b->entries, sizeof(LayoutEntry) * static_cast<size_t>(capacity));
  if (e == nullptr) {
    fail(b, LayoutSite::ReserveEntries, fonts::kErrAlloc);
    return;
  }
  // The new pointer is stored at once because the old block is gone after a successful
  // reallocation. The capacity rises only when both arrays have grown, so if the second step fails
  // the buffer still works at its old capacity, with an entry array merely larger than needed.
  b->entries = static_cast<LayoutEntry*>(e);
  void* c = b->allocator->reallocate(b->clusters, sizeof(ClusterRecord) * static_cast<size_t>(capacity + 1));
  if (c == nullptr) {
    fail(b, LayoutSite::ReserveEntries, fonts::kErrAlloc);
    return;
  }
  b->clusters = static_cast<ClusterRecord*>(c);
  b->capacity = capacity;
}

void destroyLayoutBuffer(LayoutBuffer* b) {
  if (b == nullptr) return;
  // Nested buffers of groups and saved runs are destroyed through here as well, so this recurses
  // down the whole tree. The parent link is not followed: whoever holds the pointer to b must drop
  // it.
  for (int32_t i = 0; i < b->count; ++i) releaseEntryContents(b, b->entries[i]);
  EngineAllocator* a = b->allocator;
  a->release(b->entries);
  a->release(b->clusters);
  a->release(b->boundaryCache);
  a->release(b);
}

// With alsoSaved false the saved run survives, but the entry's pointer to it goes with the
// extension, so the caller must already hold that pointer.
void releaseExtension(LayoutBuffer* b, int32_t index, bool alsoSaved) {
  LayoutEntry& e = b->entries[index];
  if (isDefault(e.extension)) return;
  if (alsoSaved && e.extension->savedRun != nullptr) destroyLayoutBuffer(e.extension->savedRun);
  b->allocator->release(e.extension->componentMap);
  b->allocator->release(e.extension);
  e.extension = defaultPtr();
}

// Copy on first write: the entry gets its own extension, starting from the default values. A null
// answer means the allocation failed, the buffer's error is set and the entry still uses the
// shared one. The extension is a separate block, so its address stays the same when entries shift
// or the array is reallocated.
EntryExtension* makeExtensionPrivate(LayoutBuffer* b, int32_t index) {
  LayoutEntry& e = b->entries[index];
  if (!isDefault(e.extension)) return e.extension;
  auto* ext = static_cast<EntryExtension*>(b->allocator->allocate(sizeof(EntryExtension)));
  if (ext == nullptr) {
    fail(b, LayoutSite::MakeExtension, fonts::kErrAlloc);
    return nullptr;
  }
  *ext = kDefaultExtension;
  e.extension = ext;
  return ext;
}

void appendText(LayoutBuffer* b, const uint16_t* text, int32_t start, int32_t end,
                TextDecoder decoder, int32_t textIndex) {
  if (b->error != 0) return;
  // A first pass decodes everything just to count and check it. Malformed text is therefore
  // refused before any entry is added, and the array grows at most once.
  int32_t n = 0;
  for (int32_t p = start; p < end;) {
    if (decoder(text, &p, end) < 0) {
      fail(b, LayoutSite::AppendDecode, fonts::kErrState);
      return;
    }
    ++n;
  }
  if (!ensureCapacity(b, static_cast<int64_t>(b->count) + n)) return;
  for (int32_t p = start; p < end;) {
    int32_t before = p;
    int32_t code = decoder(text, &p, end);
    LayoutEntry e = defaultEntry();
    e.code = code;
    b->entries[b->count] = e;
    b->clusters[b->count] = {(static_cast<uint32_t>(textIndex) & kClusterTextIndexMask) | kClusterCodePointStart,
                             kSentinelWord1};
    ++b->count;
    // Text indices count 16-bit units, not entries: a code point that takes two units at index 10
    // puts the next record at 12.
    textIndex += p - before;
    // The sentinel carries the text end, so an atom that ends the text
    // reports its true end index.
    b->clusters[b->count] = {static_cast<uint32_t>(textIndex) & kClusterTextIndexMask, kSentinelWord1};
  }
  invalidateBoundaries(b);
}

void appendEntry(LayoutBuffer* b, uint32_t kind, int32_t textIndex) {
  if (b->error != 0) return;
  if (!ensureCapacity(b, static_cast<int64_t>(b->count) + 1)) return;
  LayoutEntry e = defaultEntry();
  e.flags = kind & kFlagKindMask;
  if (kind == kEntryGraphic) {
    // A graphic owns a zeroed box of four int32 values through content, which releaseEntryContents
    // frees. It is made before the entry is stored, so a failure leaves the count unchanged.
    e.content = fonts::allocateZeroed<int32_t>(*b->allocator, 4);
    if (e.content == nullptr) {
      fail(b, LayoutSite::ReserveEntries, fonts::kErrAlloc);
      return;
    }
  }
  b->entries[b->count] = e;
  b->clusters[b->count] = {(static_cast<uint32_t>(textIndex) & kClusterTextIndexMask) | kClusterCodePointStart,
                           kSentinelWord1};
  ++b->count;
  // The appended entry occupies one text position, so the sentinel reports textIndex + 1 as the
  // end.
  b->clusters[b->count] = {(static_cast<uint32_t>(textIndex) + 1) & kClusterTextIndexMask, kSentinelWord1};
  invalidateBoundaries(b);
}

void setTracking(LayoutBuffer* b, int32_t index, int32_t before, int32_t after) {
  setExtensionField(b, index, &EntryExtension::trackingBefore, before);
  setExtensionField(b, index, &EntryExtension::trackingAfter, after);
  // The flag is only raised here, not lowered when tracking goes back to zero, so it means that
  // tracking may be present.
  if (before != 0 || after != 0) b->trackingPresent = 1;
}

void setGlyph(LayoutBuffer* b, int32_t index, int32_t glyph) { b->entries[index].code = glyph; }

// One entry becomes n glyphs. The first glyph reuses the entry and with it the extension, saved
// run and cluster record; the other n - 1 are inserted behind it. With n of 1 this is a plain
// glyph change without any allocation.
void replaceWithGlyphs(LayoutBuffer* b, int32_t index, const int32_t* glyphs, int32_t n) {
  if (b->error != 0 || n <= 0 || index < 0 || index >= b->count) return;
  b->entries[index].code = glyphs[0];
  if (n == 1) return;
  if (!ensureCapacity(b, static_cast<int64_t>(b->count) + n - 1)) return;
  // Copies get the shared extension, or a private copy (without component
  // map or saved run) when the replaced entry's is private.
  const LayoutEntry& src = b->entries[index];
  EntryExtension* copies[8];
  EntryExtension** exts = copies;
  bool heap = n - 1 > 8;
  if (heap) {
    exts = static_cast<EntryExtension**>(b->allocator->allocate(sizeof(EntryExtension*) * static_cast<size_t>(n - 1)));
    if (exts == nullptr) {
      fail(b, LayoutSite::MakeExtension, fonts::kErrAlloc);
      return;
    }
  }
  // All the extensions are made before any slot opens, so a failed allocation can release them and
  // leave the entry count as it was. Up to 8 extra glyphs use the local array; more need a heap
  // list. The component map and saved run are cleared in the copies because each has a single
  // owner.
  for (int32_t k = 0; k < n - 1; ++k) {
    exts[k] = defaultPtr();
    if (!isDefault(src.extension)) {
      auto* x = static_cast<EntryExtension*>(b->allocator->allocate(sizeof(EntryExtension)));
      if (x == nullptr) {
        for (int32_t j = 0; j < k; ++j) b->allocator->release(exts[j]);
        if (heap) b->allocator->release(exts);
        fail(b, LayoutSite::MakeExtension, fonts::kErrAlloc);
        return;
      }
      *x = *src.extension;
      x->componentMap = nullptr;
      x->savedRun = nullptr;
      x->replacementLength = 0;
      exts[k] = x;
    }
  }
  LayoutEntry copy = b->entries[index];
  openSlots(b, index + 1, n - 1);
  for (int32_t k = 1; k < n; ++k) {
    LayoutEntry e = copy;
    e.code = glyphs[k];
    e.extension = exts[k - 1];
    b->entries[index + k] = e;
    // A zero word0 carries no grapheme, word or code point flag, so no boundary falls between the
    // glyphs of one source entry and collectInto skips these records. That is why the boundary
    // cache stays valid here.
    b->clusters[index + k] = {0, kBreakNone << kJoinBreakShift | 15u | (1u << kJoinKerningShift)};
  }
  if (heap) b->allocator->release(exts);
  // A saved run on the replaced entry itself stays at index; only one further along shifts.
  if (b->lastReplaced > index) b->lastReplaced += n - 1;
}

namespace {

// Builds the component map of a ligature over the listed components (in
// order). Answers false on allocation failure; *out is null when the
// components hold no inner boundary.
bool mergeComponentMaps(LayoutBuffer* b, const int32_t* indices, int32_t n, int32_t** out) {
  *out = nullptr;
  // The map is the pair count, then for each inner boundary a visible flag for the piece before it
  // and the boundary's word0, then the visible flag of the last piece. Three plain components,
  // where the second and third start graphemes, give 2 pairs and 6 integers: 2, 1, word0 of the
  // second, 1, word0 of the third, 1. The first component's own record is left out because it
  // stays in the cluster array.
  int32_t pairs = 0;
  for (int32_t k = 0; k < n; ++k) {
    const LayoutEntry& e = b->entries[indices[k]];
    if (k > 0 && (b->clusters[indices[k]].word0 & (kClusterGrapheme | kClusterWord)) != 0) ++pairs;
    if (e.extension->componentMap != nullptr) pairs += e.extension->componentMap[0];
  }
  if (pairs == 0) return true;
  auto* map = static_cast<int32_t*>(b->allocator->allocate(sizeof(int32_t) * static_cast<size_t>(2 * pairs + 2)));
  if (map == nullptr) return false;
  int32_t w = 1;
  int32_t visible = 0;
  for (int32_t k = 0; k < n; ++k) {
    const LayoutEntry& e = b->entries[indices[k]];
    uint32_t word0 = b->clusters[indices[k]].word0;
    if (k > 0 && (word0 & (kClusterGrapheme | kClusterWord)) != 0) {
      map[w++] = visible;
      map[w++] = static_cast<int32_t>(word0);
      visible = 0;
    }
    const int32_t* inner = e.extension->componentMap;
    // A component that is itself a ligature has its pairs spliced in. Its first piece continues
    // the piece already open, so the two visible flags are combined; its last flag stays open for
    // the components that follow.
    if (inner != nullptr && inner[0] > 0) {
      for (int32_t p = 0; p < inner[0]; ++p) {
        int32_t v = inner[1 + 2 * p];
        if (p == 0) v |= visible;
        map[w++] = v;
        map[w++] = inner[2 + 2 * p];
      }
      visible = inner[1 + 2 * inner[0]];
    } else if (inner == nullptr && (e.flags & kFlagIgnorable) == 0) {
      visible = 1;
    }
  }
  map[0] = pairs;
  map[w] = visible;
  *out = map;
  return true;
}

// The ligature's own fields: its glyph, merged component maps and the zero
// advance flag. False when the maps cannot be made (the buffer's error set).
bool prepareLigature(LayoutBuffer* b, const int32_t* indices, int32_t n, int32_t glyph) {
  int32_t first = indices[0];
  b->entries[first].code = glyph;
  if (n <= 1) return true;
  bool zero = true;
  // The ligature has a zero advance only if all its components had one: two marks stay zero, while
  // a base with a mark gets a real advance.
  for (int32_t k = 0; k < n; ++k) zero = zero && (b->entries[indices[k]].flags & kFlagZeroAdvance) != 0;
  int32_t* map = nullptr;
  if (!mergeComponentMaps(b, indices, n, &map)) {
    fail(b, LayoutSite::ComponentMap, fonts::kErrAlloc);
    return false;
  }
  if (map != nullptr || b->entries[first].extension->componentMap != nullptr) {
    EntryExtension* ext = makeExtensionPrivate(b, first);
    if (ext == nullptr) {
      b->allocator->release(map);
      return false;
    }
    // The old map may be released only now, since the merge above read it as the first component's
    // inner map.
    b->allocator->release(ext->componentMap);
    ext->componentMap = map;
  }
  if (zero) {
    b->entries[first].flags |= kFlagZeroAdvance;
  } else {
    b->entries[first].flags &= ~kFlagZeroAdvance;
  }
  return true;
}

void ligateList(LayoutBuffer* b, const int32_t* indices, int32_t n, int32_t glyph) {
  if (!prepareLigature(b, indices, n, glyph) || n <= 1) return;
  // Remove the absorbed components (each with its record) in one pass over
  // the tail: the kept stretches between them move down once each.
  for (int32_t k = 1; k < n; ++k) releaseEntryContents(b, b->entries[indices[k]]);
  // With indices 2, 4, 5 and count 7, writing starts at 4. The stretch between 4 and 5 is empty,
  // then entry 6 moves to 4 and the sentinel from 7 to 5, which is the new count. Entry 3, lying
  // between the components, stays behind the ligature.
  int32_t write = indices[1];
  for (int32_t k = 1; k < n; ++k) {
    int32_t from = indices[k] + 1;
    int32_t to = k + 1 < n ? indices[k + 1] : b->count;
    int32_t records = k + 1 < n ? to - from : to - from + 1;  // the sentinel moves with the last stretch
    if (to > from) std::memmove(&b->entries[write], &b->entries[from], sizeof(LayoutEntry) * static_cast<size_t>(to - from));
    std::memmove(&b->clusters[write], &b->clusters[from], sizeof(ClusterRecord) * static_cast<size_t>(records));
    write += to - from;
  }
  b->count -= n - 1;
  // Without saved runs there is nothing to find (a scan of the whole buffer per ligature otherwise).
  if (b->lastReplaced >= 0) recomputeLastReplaced(b);
}

}  // namespace

void ligateRange(LayoutBuffer* b, int32_t first, int32_t end, int32_t glyph) {
  if (b->error != 0 || first < 0 || end > b->count || first >= end) return;
  int32_t stack[16];
  int32_t n = end - first;
  int32_t* list = stack;
  if (n > 16) {
    list = static_cast<int32_t*>(b->allocator->allocate(sizeof(int32_t) * static_cast<size_t>(n)));
    if (list == nullptr) {
      fail(b, LayoutSite::ComponentMap, fonts::kErrAlloc);
      return;
    }
  }
  for (int32_t k = 0; k < n; ++k) list[k] = first + k;
  ligateList(b, list, n, glyph);
  if (list != stack) b->allocator->release(list);
}

void ligateComponents(LayoutBuffer* b, const int32_t* indices, int32_t n, int32_t glyph) {
  if (b->error != 0 || n <= 0) return;
  // The indices must rise strictly. A repeated index would release the same entry twice, and a
  // falling one would give the compaction a stretch of negative length.
  for (int32_t k = 0; k < n; ++k) {
    if (indices[k] < 0 || indices[k] >= b->count || (k > 0 && indices[k] <= indices[k - 1])) {
      fail(b, LayoutSite::BadRange, fonts::kErrState);
      return;
    }
  }
  ligateList(b, indices, n, glyph);
}

// Starts a run of ligatures made in a single sweep, so that the tail moves once at the end instead
// of once per ligature. Until endLigatureGap, entries below write are final, those from pending on
// are still at their old indices, and the slots between are stale. pending - write equals removed
// throughout, and count stays at its old value, so other edits must wait.
void beginLigatureGap(LayoutBuffer* b, LigatureGap* gap, int32_t start) {
  (void)b;
  gap->write = start;
  gap->pending = start;
  gap->removed = 0;
}

namespace {

// Moves the kept entries [from, to) with their records down to the gap's write end.
void keepStretch(LayoutBuffer* b, LigatureGap* gap, int32_t from, int32_t to) {
  if (to <= from) return;
  if (gap->write != from) {
    std::memmove(&b->entries[gap->write], &b->entries[from], sizeof(LayoutEntry) * static_cast<size_t>(to - from));
    std::memmove(&b->clusters[gap->write], &b->clusters[from], sizeof(ClusterRecord) * static_cast<size_t>(to - from));
  }
  gap->write += to - from;
}

}  // namespace

// The indices use the old numbering and must not lie before pending; the answer for a real
// ligature is its place in the compacted part. Starting at 0, components 2 and 3 answer 2 and
// leave write 3, pending 4. Components 6 and 8 then move entries 4 to 6 down to 3 to 5, answer 5,
// and move entry 7 to 6, leaving write 7, pending 9.
int32_t ligateIntoGap(LayoutBuffer* b, LigatureGap* gap, const int32_t* indices, int32_t n, int32_t glyph) {
  if (b->error != 0 || n <= 0) return indices[0];
  for (int32_t k = 0; k < n; ++k) {
    if (indices[k] < gap->pending || indices[k] >= b->count || (k > 0 && indices[k] <= indices[k - 1])) {
      fail(b, LayoutSite::BadRange, fonts::kErrState);
      return indices[0];
    }
  }
  if (!prepareLigature(b, indices, n, glyph) || n <= 1) return indices[0];
  for (int32_t k = 1; k < n; ++k) releaseEntryContents(b, b->entries[indices[k]]);
  // The passed entries up to the ligature, the ligature, then what lay
  // between its components, in order; the components leave.
  keepStretch(b, gap, gap->pending, indices[0] + 1);
  int32_t at = gap->write - 1;
  for (int32_t k = 1; k < n; ++k) keepStretch(b, gap, indices[k - 1] + 1, indices[k]);
  gap->pending = indices[n - 1] + 1;
  gap->removed += n - 1;
  return at;
}

void endLigatureGap(LayoutBuffer* b, LigatureGap* gap) {
  // Nothing removed means write equals pending, so the arrays are already in order. Otherwise the
  // rest of the tail closes the gap, and only then are count and lastReplaced right again.
  if (gap->removed == 0) return;
  int32_t tail = b->count - gap->pending;
  std::memmove(&b->entries[gap->write], &b->entries[gap->pending], sizeof(LayoutEntry) * static_cast<size_t>(tail));
  // The sentinel record moves with the tail.
  std::memmove(&b->clusters[gap->write], &b->clusters[gap->pending], sizeof(ClusterRecord) * static_cast<size_t>(tail + 1));
  b->count -= gap->removed;
  gap->pending = gap->write = 0;
  gap->removed = 0;
  if (b->lastReplaced >= 0) recomputeLastReplaced(b);
}

void removeEntry(LayoutBuffer* b, int32_t index) {
  if (index < 0 || index >= b->count) return;
  releaseEntryContents(b, b->entries[index]);
  // Removing entry 0 keeps its record, so the buffer still begins at the same text index;
  // elsewhere the record leaves with its entry.
  eraseSlots(b, index, index + 1, index == 0);
  if (b->lastReplaced >= index) recomputeLastReplaced(b);
}

void moveEntries(LayoutBuffer* b, int32_t first, int32_t end, int32_t target) {
  if (first < 0 || end > b->count || first >= end || target < 0 || target > b->count) return;
  // target is a gap in the numbering before the move, and a gap inside or at either edge of the
  // range changes nothing.
  if (target >= first && target <= end) return;
  int32_t m = end - first >= 2 ? 2 : 1;
  LayoutEntry moved[2] = {b->entries[first], m == 2 ? b->entries[first + 1] : LayoutEntry{}};
  ClusterRecord secondRecord = m == 2 ? b->clusters[first + 1] : ClusterRecord{};
  if (target < first) {
    // Shift [target, first) up by m; the moved entries land at target.
    ClusterRecord low = b->clusters[target];
    std::memmove(&b->entries[target + m], &b->entries[target], sizeof(LayoutEntry) * static_cast<size_t>(first - target));
    if (m == 2) {
      std::memmove(&b->clusters[target + 2], &b->clusters[target + 1],
                   sizeof(ClusterRecord) * static_cast<size_t>(first - target - 1));
      b->clusters[target + 1] = secondRecord;
    }
    b->clusters[target] = low;
    for (int32_t k = 0; k < m; ++k) b->entries[target + k] = moved[k];
  } else {
    // Shift [first + m, target) down by m; the moved entries land before target.
    std::memmove(&b->entries[first], &b->entries[first + m], sizeof(LayoutEntry) * static_cast<size_t>(target - first - m));
    // With first 1, two entries and target 5, entries 3 and 4 have moved to 1 and 2 and the pair
    // lands at 3 and 4. Record 1 keeps its place, records 3 and 4 move to 2 and 3, and the second
    // moved entry takes its own record along to 4.
    if (m == 2) {
      std::memmove(&b->clusters[first + 1], &b->clusters[first + 2],
                   sizeof(ClusterRecord) * static_cast<size_t>(target - first - 2));
      b->clusters[target - 1] = secondRecord;
    }
    for (int32_t k = 0; k < m; ++k) b->entries[target - m + k] = moved[k];
  }
  recomputeLastReplaced(b);
}

void setPlacement(LayoutBuffer* b, int32_t index, int32_t xOffset, int32_t yOffset, int32_t xAdvance,
                  int32_t yAdvance) {
  b->entries[index].xAdvance = xAdvance;
  setExtensionField(b, index, &EntryExtension::xOffset, xOffset);
  setExtensionField(b, index, &EntryExtension::yOffset, yOffset);
  setExtensionField(b, index, &EntryExtension::yAdvance, yAdvance);
}

void addPlacement(LayoutBuffer* b, int32_t index, int32_t xOffset, int32_t yOffset, int32_t xAdvance,
                  int32_t yAdvance) {
  LayoutEntry& e = b->entries[index];
  e.xAdvance += xAdvance;
  // Zero deltas are skipped so that an entry without offsets can stay on the shared extension. A
  // vertical shift also clears the unmoved flag, and the flag stays cleared even if later shifts
  // cancel the offset.
  if (xOffset != 0) setExtensionField(b, index, &EntryExtension::xOffset, e.extension->xOffset + xOffset);
  if (yOffset != 0) {
    setExtensionField(b, index, &EntryExtension::yOffset, e.extension->yOffset + yOffset);
    e.flags2 &= ~kFlags2VerticallyUnmoved;
  }
  if (yAdvance != 0) setExtensionField(b, index, &EntryExtension::yAdvance, e.extension->yAdvance + yAdvance);
}

void setExtents(LayoutBuffer* b, int32_t index, int32_t leading, int32_t trailing) {
  setExtensionField(b, index, &EntryExtension::leadingExtent, leading);
  b->entries[index].trailingExtent = trailing;
}

void setSpacing(LayoutBuffer* b, int32_t index, int32_t before, int32_t after) {
  setExtensionField(b, index, &EntryExtension::spacingBefore, before);
  b->entries[index].spacingAfter = after;
}

void wrapGroup(LayoutBuffer* b, int32_t first, int32_t end) {
  if (b->error != 0) return;
  if (first < 0 || end > b->count || first >= end) {
    fail(b, LayoutSite::BadRange, fonts::kErrState);
    return;
  }
  int32_t innerHeight = 0;
  for (int32_t i = first; i < end; ++i) {
    if (LayoutBuffer* g = groupBuffer(b->entries[i])) innerHeight = std::max(innerHeight, g->groupHeight + 1);
  }
  // The check counts the levels above b, the new group and the deepest group inside the range. In
  // a buffer without parents, wrapping a group that holds no groups gives 0 + 1 + 1 = 2 levels.
  if (groupDepthOf(b) + 1 + innerHeight > kMaxGroupDepth) {
    fail(b, LayoutSite::WrapGroupDepth, fonts::kErrState);
    return;
  }
  int32_t n = end - first;
  EngineErrorCode err = 0;
  LayoutBuffer* nested = createLayoutBuffer(b->allocator, &err, b->paragraphLevel);
  if (nested == nullptr) {
    fail(b, LayoutSite::WrapGroupAlloc, fonts::kErrAlloc);
    return;
  }
  reserveEntries(nested, n);
  EntryExtension* groupExt = defaultPtr();
  // The group entry takes over the first entry's extension values, but that extension itself moves
  // into the nested buffer. A private one is therefore copied, without the map and saved run it
  // owns. All allocation ends here, before b is changed.
  if (nested->error == 0 && !isDefault(b->entries[first].extension)) {
    groupExt = static_cast<EntryExtension*>(b->allocator->allocate(sizeof(EntryExtension)));
    if (groupExt != nullptr) {
      *groupExt = *b->entries[first].extension;
      groupExt->componentMap = nullptr;
      groupExt->savedRun = nullptr;
      groupExt->replacementLength = 0;
    }
  }
  if (nested->error != 0 || groupExt == nullptr) {
    destroyLayoutBuffer(nested);
    fail(b, LayoutSite::WrapGroupAlloc, fonts::kErrAlloc);
    return;
  }
  std::memcpy(nested->entries, &b->entries[first], sizeof(LayoutEntry) * static_cast<size_t>(n));
  // One record more than the entries: the record after the range becomes the nested sentinel and
  // gives the text end of the last wrapped entry.
  std::memcpy(nested->clusters, &b->clusters[first], sizeof(ClusterRecord) * static_cast<size_t>(n + 1));
  nested->count = n;
  nested->trackingPresent = b->trackingPresent;
  nested->parent = b;
  nested->groupHeight = innerHeight;
  for (int32_t i = 0; i < n; ++i) {
    // Groups that moved inside must point to their new parent, or the depth count would walk the
    // wrong chain.
    if (LayoutBuffer* g = groupBuffer(nested->entries[i])) g->parent = nested;
  }
  recomputeLastReplaced(nested);

  LayoutEntry group = b->entries[first];
  group.flags = (group.flags & ~kFlagKindMask) | kEntryGroup;
  group.code = 0;
  group.content = nested;
  group.font = nullptr;
  group.fontResolver = nullptr;
  group.extension = groupExt;
  group.xAdvance = 0;
  b->entries[first] = group;
  // The wrapped entries now belong to the nested buffer, so their slots are dropped without
  // releasing anything.
  eraseSlots(b, first + 1, end, false);
  recomputeLastReplaced(b);
  invalidateBoundaries(b);
  int32_t h = nested->groupHeight + 1;
  // Heights rise through the parents by one per level and stop at the first one already high
  // enough, since its own ancestors then are too.
  for (LayoutBuffer* p = b; p != nullptr && p->groupHeight < h; p = p->parent, ++h) p->groupHeight = h;
}

// Moves entries of source into the place of [first, end). With keep, the displaced entries come
// back in a buffer the caller owns; without it they are released and the answer is null, so null
// signals failure only when keep is true. Either range may be empty, which makes this an insertion
// or a removal.
LayoutBuffer* replaceRange(LayoutBuffer* b, int32_t first, int32_t end, LayoutBuffer* source,
                           int32_t sourceFirst, int32_t sourceEnd, bool keep) {
  if (b->error != 0) return nullptr;
  if (first < 0 || end > b->count || first > end || sourceFirst < 0 || sourceEnd > source->count ||
      sourceFirst > sourceEnd) {
    fail(b, LayoutSite::BadRange, fonts::kErrState);
    return nullptr;
  }
  int32_t oldN = end - first;
  int32_t newN = sourceEnd - sourceFirst;
  LayoutBuffer* saved = nullptr;
  if (keep) {
    EngineErrorCode err = 0;
    saved = createLayoutBuffer(b->allocator, &err, b->paragraphLevel);
    if (saved != nullptr) reserveEntries(saved, std::max(oldN, 1));
    if (saved == nullptr || saved->error != 0) {
      destroyLayoutBuffer(saved);
      fail(b, LayoutSite::ReplaceRange, fonts::kErrAlloc);
      return nullptr;
    }
  }
  // Room is made before any entry is copied or released. If that fails, saved still has a count of
  // 0, so destroying it frees its arrays and touches none of b's entries.
  if (!ensureCapacity(b, static_cast<int64_t>(b->count) - oldN + newN)) {
    destroyLayoutBuffer(saved);
    return nullptr;
  }
  if (keep) {
    std::memcpy(saved->entries, &b->entries[first], sizeof(LayoutEntry) * static_cast<size_t>(oldN));
    std::memcpy(saved->clusters, &b->clusters[first], sizeof(ClusterRecord) * static_cast<size_t>(oldN + 1));
    saved->count = oldN;
    for (int32_t i = 0; i < oldN; ++i) {
      if (LayoutBuffer* g = groupBuffer(saved->entries[i])) g->parent = saved;
    }
    recomputeLastReplaced(saved);
  } else {
    for (int32_t i = first; i < end; ++i) releaseEntryContents(b, b->entries[i]);
  }
  ClusterRecord keepFirst = b->clusters[first];
  // Make room for exactly newN slots at first.
  if (newN > oldN) {
    // Replacing [3, 5) by four entries opens two slots at 5, and slots 3 to 6 are then all
    // overwritten. A shorter replacement instead drops the surplus slots behind it.
    openSlots(b, end, newN - oldN);
  } else if (newN < oldN) {
    eraseSlots(b, first + newN, end, false);
  }
  for (int32_t k = 0; k < newN; ++k) {
    LayoutEntry& s = source->entries[sourceFirst + k];
    b->entries[first + k] = s;
    if (LayoutBuffer* g = groupBuffer(s)) g->parent = b;
    // Ownership moved: the source keeps plain entries.
    s.extension = defaultPtr();
    if (s.kind() == kEntryGroup || s.kind() == kEntryGraphic) {
      s.content = nullptr;
      if (s.kind() == kEntryGroup) s.font = nullptr;
      s.flags &= ~kFlagKindMask;
    }
    if (k > 0) b->clusters[first + k] = source->clusters[sourceFirst + k];
  }
  // The replacement starts with b's own record at first, which keeps the text position and break
  // data of that spot; later entries bring the records of the source. With an empty replacement
  // the record that followed the range has already moved here and stays.
  if (newN > 0 || oldN > 0) b->clusters[first] = newN > 0 ? keepFirst : b->clusters[first];
  recomputeLastReplaced(b);
  recomputeLastReplaced(source);
  invalidateBoundaries(b);
  return saved;
}

// Replaces a range and hangs the displaced entries on the entry now at index, so that restoreSaved
// can bring them back. The answer is the change in the entry count: two entries replaced by three
// answer 1. Zero can mean equal lengths as well as failure, so the buffer's error has to tell them
// apart.
int32_t substituteSaved(LayoutBuffer* b, int32_t index, int32_t end, LayoutBuffer* source,
                        int32_t sourceFirst, int32_t sourceEnd) {
  int32_t before = b->count;
  LayoutBuffer* saved = replaceRange(b, index, end, source, sourceFirst, sourceEnd, true);
  if (saved == nullptr) return 0;
  // After an empty replacement the host is the entry that followed the range, with a replacement
  // length of 0. There is no host at the end of the buffer, and an entry that already carries a
  // saved run cannot take a second one.
  if (index >= b->count || b->entries[index].extension->savedRun != nullptr) {
    // Nothing to hang the saved run on: put the displaced entries back.
    LayoutBuffer* undo = replaceRange(b, index, index + (sourceEnd - sourceFirst), saved, 0, saved->count, false);
    destroyLayoutBuffer(undo);
    destroyLayoutBuffer(saved);
    // The error is set after the undo because replaceRange refuses to work once it is nonzero.
    fail(b, LayoutSite::BadRange, fonts::kErrState);
    return 0;
  }
  EntryExtension* ext = makeExtensionPrivate(b, index);
  if (ext == nullptr) {
    replaceRange(b, index, index + (sourceEnd - sourceFirst), saved, 0, saved->count, false);
    destroyLayoutBuffer(saved);
    return 0;
  }
  ext->savedRun = saved;
  ext->replacementLength = sourceEnd - sourceFirst;
  b->lastReplaced = std::max(b->lastReplaced, index);
  return b->count - before;
}

int32_t restoreSaved(LayoutBuffer* b, int32_t index) {
  int32_t change = 0;
  // A restored first entry may carry a saved run from an earlier substitution, so the loop unwinds
  // layer by layer until the entry at index has none.
  while (index < b->count && b->entries[index].extension->savedRun != nullptr && b->error == 0) {
    EntryExtension* ext = b->entries[index].extension;
    LayoutBuffer* saved = ext->savedRun;
    int32_t length = std::min(ext->replacementLength, b->count - index);
    // Detached before the replacement, because replaceRange releases the entries it displaces and
    // would destroy the run it is about to read from.
    ext->savedRun = nullptr;
    int32_t before = b->count;
    replaceRange(b, index, index + length, saved, 0, saved->count, false);
    change += b->count - before;
    destroyLayoutBuffer(saved);
  }
  recomputeLastReplaced(b);
  return change;
}

namespace {

int32_t collectInto(const LayoutBuffer* b, uint32_t* out, int32_t n) {
  for (int32_t i = 0; i < b->count; ++i) {
    const LayoutEntry& e = b->entries[i];
    // A group's own record is passed over: wrapGroup copied the first record into the nested
    // buffer, so the recursion already reports it and counting both would give a duplicate.
    if (const LayoutBuffer* g = groupBuffer(e)) {
      n = collectInto(g, out, n);
      continue;
    }
    if ((b->clusters[i].word0 & kClusterGrapheme) != 0) {
      if (out != nullptr) out[n] = b->clusters[i].word0;
      ++n;
    }
    if (const int32_t* map = e.extension->componentMap) {
      for (int32_t p = 0; p < map[0]; ++p) {
        if ((static_cast<uint32_t>(map[2 + 2 * p]) & kClusterGrapheme) == 0) continue;
        if (out != nullptr) out[n] = static_cast<uint32_t>(map[2 + 2 * p]);
        ++n;
      }
    }
  }
  return n;
}

bool buildCache(LayoutBuffer* b) {
  if (b->boundaryCache != nullptr) return true;
  int32_t n = collectInto(b, nullptr, 0);
  // Counting and filling use the same walk, so the sizes agree. At least one element is requested
  // because a null cache means not built yet, and an empty buffer would otherwise ask for a block
  // of zero bytes.
  auto* cache = static_cast<uint32_t*>(b->allocator->allocate(sizeof(uint32_t) * static_cast<size_t>(std::max(n, 1))));
  if (cache == nullptr) {
    fail(b, LayoutSite::BoundaryCache, fonts::kErrAlloc);
    return false;
  }
  collectInto(b, cache, 0);
  b->boundaryCache = cache;
  b->boundaryCount = n;
  return true;
}

inline int32_t textOf(uint32_t w) { return static_cast<int32_t>(w & kClusterTextIndexMask); }

}  // namespace

int32_t collectBoundaries(const LayoutBuffer* b, uint32_t* out) { return collectInto(b, out, 0); }

// Answers the first boundary strictly after textIndex, or -1. The binary search relies on the
// cached text indices rising. With boundaries 0, 2, 5, 9 and index 3 it ends at lo 1, hi 2, so the
// scan starts at 5; index 9 answers -1. With words set, the scan passes over boundaries that lack
// the word flag.
int32_t nextAtomBoundary(LayoutBuffer* b, int32_t textIndex, bool words) {
  if (!buildCache(b) || b->boundaryCount < 2) return -1;
  const uint32_t* c = b->boundaryCache;
  int32_t n = b->boundaryCount;
  int32_t start;
  if (textIndex < textOf(c[0])) {
    start = 0;
  } else {
    int32_t lo = 0, hi = n - 1;  // find i with c[i] <= index < c[i+1]
    if (textIndex >= textOf(c[n - 1])) return -1;
    while (hi - lo > 1) {
      int32_t mid = (lo + hi) / 2;
      if (textOf(c[mid]) <= textIndex) lo = mid; else hi = mid;
    }
    start = lo + 1;
  }
  uint32_t bit = words ? kClusterWord : kClusterGrapheme;
  for (int32_t i = start; i < n; ++i) {
    if ((c[i] & bit) != 0) return textOf(c[i]);
  }
  return -1;
}

// The mirror case: the last boundary strictly before textIndex. With boundaries 0, 2, 5, 9, index
// 5 ends at lo 1 and answers 2, not 5 itself; index 12 lies past the last boundary and starts from
// 9; index 0 answers -1.
int32_t previousAtomBoundary(LayoutBuffer* b, int32_t textIndex, bool words) {
  if (!buildCache(b) || b->boundaryCount < 2) return -1;
  const uint32_t* c = b->boundaryCache;
  int32_t n = b->boundaryCount;
  if (textIndex <= textOf(c[0])) return -1;
  int32_t start;
  if (textIndex > textOf(c[n - 1])) {
    start = n - 1;
  } else {
    int32_t lo = 0, hi = n - 1;  // find i with c[i] < index <= c[i+1]
    while (hi - lo > 1) {
      int32_t mid = (lo + hi) / 2;
      if (textOf(c[mid]) < textIndex) lo = mid; else hi = mid;
    }
    start = lo;
  }
  uint32_t bit = words ? kClusterWord : kClusterGrapheme;
  for (int32_t i = start; i >= 0; --i) {
    if ((c[i] & bit) != 0) return textOf(c[i]);
  }
  return -1;
}

}  // namespace tq::text
