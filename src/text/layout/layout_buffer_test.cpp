/*
 * Runs the buffer operations on short paragraphs built from code point lists and checks the
 * entries together with their cluster records, since the two arrays run in parallel with a
 * sentinel record after the last entry. The fields are read directly through the holder, while the
 * operations take its raw buffer pointer. Appending text leaves the grapheme and word bits clear,
 * so a test that needs atoms or words sets them by hand. Operations report failure through the
 * buffer's error field, so the failing cases read that field and then check that the contents
 * still hold together.
 */
#include "text/layout/layout_buffer.h"

#include <gtest/gtest.h>

#include "text/layout/test_support.h"

namespace tq::text {
namespace {

using testing::BufferHolder;

int kindOf(EngineErrorCode e) { return fonts::errorKind(e); }

TEST(LayoutBuffer, AppendTextMakesDefaultEntriesAndRefusesBadSurrogates) {
  BufferHolder h(std::vector<int32_t>{'a', 0x1F600, 'b'});
  ASSERT_EQ(h->count, 3);
  EXPECT_EQ(h->entries[1].code, 0x1F600);
  // Comparing the whole word also shows that no grapheme or word bit is set by appending.
  EXPECT_EQ(h->clusters[0].word0, kClusterCodePointStart | 0u);
  EXPECT_EQ(h->clusters[2].word0, kClusterCodePointStart | 3u);  // the pair took two units
  EXPECT_EQ(h->clusters[3].word0, 4u);  // the sentinel holds the text end
  EXPECT_EQ(h->clusters[3].word1, kSentinelWord1);
  EXPECT_EQ(h->entries[0].extension, defaultExtension());
  EXPECT_EQ(h->entries[0].flags2, kFlags2Default);

  // An unpaired surrogate: kind 3 and nothing appended, not even the valid prefix.
  std::u16string bad = u"xy";
  bad += static_cast<char16_t>(0xD800);
  // Text index 4 continues from the sentinel's text end. The first two units decode, so a count
  // still at 3 shows that the append is undone or held back as a whole.
  appendText(h.buffer, reinterpret_cast<const uint16_t*>(bad.data()), 0, 3, decodeUtf16, 4);
  EXPECT_EQ(kindOf(h->error), 3);
  EXPECT_EQ(h->count, 3);
}

TEST(LayoutBuffer, ExtensionsAreCopiedOnWriteOnly) {
  BufferHolder h(std::vector<int32_t>{'a', 'b'});
  setExtensionField(h.buffer, 0, &EntryExtension::baselineShift, 0);  // equal: no copy
  // 3 is the default of this field, so this write needs no copy either.
  setExtensionField(h.buffer, 0, &EntryExtension::alignmentBaseline, uint8_t{3});
  EXPECT_EQ(h->entries[0].extension, defaultExtension());
  setExtensionField(h.buffer, 0, &EntryExtension::baselineShift, 40);
  EXPECT_NE(h->entries[0].extension, defaultExtension());
  EXPECT_EQ(h->entries[0].extension->baselineShift, 40);
  EXPECT_EQ(defaultExtension()->baselineShift, 0);
  EXPECT_EQ(h->trackingPresent, 0);
  // The flag is a property of the buffer: the private extension made for entry 0 left it at 0, and
  // only nonzero tracking raises it.
  setTracking(h.buffer, 1, 0, 100);
  EXPECT_EQ(h->trackingPresent, 1);
  releaseExtension(h.buffer, 0, true);
  EXPECT_EQ(h->entries[0].extension, defaultExtension());
}

TEST(LayoutBuffer, ReplaceWithGlyphsAddsContinuationRecords) {
  BufferHolder h(std::vector<int32_t>{'a', 'b', 'c'});
  h->clusters[1].word0 |= kClusterGrapheme;
  const int32_t one[] = {77};
  replaceWithGlyphs(h.buffer, 1, one, 1);
  EXPECT_EQ(h->count, 3);
  EXPECT_EQ(h->entries[1].code, 77);

  // Gives the entry an extension of its own before it is split; with the shared default there
  // would be no block to duplicate for the added glyphs.
  setExtensionField(h.buffer, 1, &EntryExtension::xOffset, 5);
  const int32_t three[] = {10, 11, 12};
  // One entry becomes three: 'c' moves from index 2 to 4 and the sentinel from 3 to 5.
  replaceWithGlyphs(h.buffer, 1, three, 3);
  ASSERT_EQ(h->count, 5);
  EXPECT_EQ(h->entries[1].code, 10);
  EXPECT_EQ(h->entries[2].code, 11);
  EXPECT_EQ(h->entries[3].code, 12);
  EXPECT_EQ(h->entries[4].code, 'c');
  EXPECT_TRUE(h->clusters[1].word0 & kClusterGrapheme);  // the replaced entry keeps its record
  for (int i : {2, 3}) {
    // Zero means no text index and no start bits, so boundary queries pass over the added glyphs,
    // and the no-break value keeps a line from splitting them.
    EXPECT_EQ(h->clusters[i].word0, 0u);
    EXPECT_EQ(h->clusters[i].breakValue(), kBreakNone);
    EXPECT_EQ(h->clusters[i].word1 & kJoinLigatureMask, 15u);
    EXPECT_EQ((h->clusters[i].word1 & kJoinKerningMask) >> kJoinKerningShift, 1u);
    // Private copies, not the same block.
    EXPECT_NE(h->entries[i].extension, h->entries[1].extension);
    EXPECT_EQ(h->entries[i].extension->xOffset, 5);
  }
  EXPECT_EQ(h->clusters[5].word1, kSentinelWord1);
}

TEST(LayoutBuffer, LigatureAdvanceAndComponentMaps) {
  struct Row {
    bool zeroA, zeroB;
    bool expectZero;
  } rows[] = {{true, true, true}, {true, false, false}, {false, false, false}};
  // The ligature has zero advance only if both components had it; one spacing component is enough
  // to clear the flag.
  for (const Row& r : rows) {
    BufferHolder h(std::vector<int32_t>{0x301, 0x302, 'x'});
    if (r.zeroA) h->entries[0].flags |= kFlagZeroAdvance;
    if (r.zeroB) h->entries[1].flags |= kFlagZeroAdvance;
    ligateRange(h.buffer, 0, 2, 99);
    ASSERT_EQ(h->count, 2);
    EXPECT_EQ(h->entries[0].code, 99);
    EXPECT_EQ((h->entries[0].flags & kFlagZeroAdvance) != 0, r.expectZero);
    EXPECT_EQ(h->entries[1].code, 'x');
  }
  // "f" "f" "i" where each is an atom: the ligature records two inner
  // boundaries; ligating it again with a following letter keeps them.
  BufferHolder h(std::vector<int32_t>{'f', 'f', 'i', 'x'});
  for (int i = 0; i < 4; ++i) h->clusters[i].word0 |= kClusterGrapheme;
  ligateRange(h.buffer, 0, 3, 500);
  ASSERT_EQ(h->count, 2);
  // The ligature's own record holds only the first atom start, so the map keeps the others: 2,
  // then the pairs (1, start 1) and (1, start 2), then the final visible flag 1.
  const int32_t* map = h->entries[0].extension->componentMap;
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map[0], 2);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[2] & 0xFFFFFFF, 1);
  EXPECT_EQ(map[4] & 0xFFFFFFF, 2);
  EXPECT_EQ(map[5], 1);
  EXPECT_EQ(collectBoundaries(h.buffer, nullptr), 4);  // 0, 1, 2 from the map, 3
  // Queries take and return text indices, not entry indices: 1 and 2 now lie inside entry 0, and
  // 'x' is entry 1 at text index 3.
  EXPECT_EQ(nextAtomBoundary(h.buffer, 0, false), 1);
  EXPECT_EQ(nextAtomBoundary(h.buffer, 1, false), 2);
  EXPECT_EQ(previousAtomBoundary(h.buffer, 3, false), 2);
  // The start of 'x' joins the two inner starts already mapped, giving 1, 2 and 3. The map is
  // fetched again afterwards because the old pointer may no longer be valid.
  ligateRange(h.buffer, 0, 2, 501);
  map = h->entries[0].extension->componentMap;
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map[0], 3);

  // ligateComponents: only the listed entries go, the ones between stay.
  BufferHolder k(std::vector<int32_t>{'a', 'b', 'c', 'd'});
  const int32_t list[] = {0, 2};
  ligateComponents(k.buffer, list, 2, 7);
  ASSERT_EQ(k->count, 3);
  EXPECT_EQ(k->entries[0].code, 7);
  EXPECT_EQ(k->entries[1].code, 'b');
  EXPECT_EQ(k->entries[2].code, 'd');

  // Scattered components, the last one the buffer's last entry: the kept
  // entries and their records close up in order, the sentinel after them.
  struct Scattered {
    // Kept entries carry their records along: with components 1, 3 and 5, 'c' and 'e' land at
    // positions 2 and 3 but still hold text indices 2 and 4.
    std::vector<int32_t> list;
    std::vector<int32_t> codes;
    std::vector<uint32_t> textIndices;
  } cases[] = {{{0, 2, 4}, {7, 'b', 'd', 'f'}, {0, 1, 3, 5}},
               {{1, 3, 5}, {'a', 7, 'c', 'e'}, {0, 1, 2, 4}},
               {{2, 3, 4, 5}, {'a', 'b', 7}, {0, 1, 2}}};
  for (const Scattered& c : cases) {
    BufferHolder m(std::vector<int32_t>{'a', 'b', 'c', 'd', 'e', 'f'});
    ligateComponents(m.buffer, c.list.data(), static_cast<int32_t>(c.list.size()), 7);
    ASSERT_EQ(m->count, static_cast<int32_t>(c.codes.size()));
    for (int32_t i = 0; i < m->count; ++i) {
      EXPECT_EQ(m->entries[i].code, c.codes[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(m->clusters[i].word0 & kClusterTextIndexMask, c.textIndices[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(m->clusters[m->count].word1, kSentinelWord1);
  }
}

TEST(LayoutBuffer, RemoveAndMoveEntries) {
  BufferHolder h(std::vector<int32_t>{'a', 'b', 'c'});
  // The next entry takes over the removed one's text start, so 'b' now begins at 0 instead of 1
  // and no text before it is left uncovered.
  removeEntry(h.buffer, 0);
  ASSERT_EQ(h->count, 2);
  EXPECT_EQ(h->entries[0].code, 'b');
  EXPECT_EQ(h->clusters[0].word0 & kClusterTextIndexMask, 0u);  // text start kept
  EXPECT_EQ(h->clusters[1].word0 & kClusterTextIndexMask, 2u);
  removeEntry(h.buffer, 1);
  EXPECT_EQ(h->count, 1);
  EXPECT_EQ(h->clusters[1].word1, kSentinelWord1);

  BufferHolder m(std::vector<int32_t>{'a', 'b', 'c', 'd'});
  moveEntries(m.buffer, 3, 4, 0);  // d before a (a pre-base reordering)
  EXPECT_EQ(m->entries[0].code, 'd');
  EXPECT_EQ(m->entries[1].code, 'a');
  EXPECT_EQ(m->clusters[0].word0 & kClusterTextIndexMask, 0u);  // positions keep records
  // The target is an insertion point counted before the move, so 4, the count, means after the
  // last entry.
  moveEntries(m.buffer, 0, 1, 4);  // and back to the end
  EXPECT_EQ(m->entries[3].code, 'd');
  EXPECT_EQ(m->entries[0].code, 'a');
  moveEntries(m.buffer, 0, 2, 1);  // target inside: nothing
  EXPECT_EQ(m->entries[0].code, 'a');
}

TEST(LayoutBuffer, PlacementClearsVerticallyUnmoved) {
  BufferHolder h(std::vector<int32_t>{'a'});
  // The default flags2 value has this bit clear, so it must be set before its clearing can be
  // seen.
  h->entries[0].flags2 |= kFlags2VerticallyUnmoved;
  addPlacement(h.buffer, 0, 3, 0, 10, 0);
  EXPECT_TRUE(h->entries[0].flags2 & kFlags2VerticallyUnmoved);
  EXPECT_EQ(h->entries[0].xAdvance, 10);
  // Any vertical change counts, here an offset without an advance. The x offset stays 3 because
  // placements add up rather than overwrite.
  addPlacement(h.buffer, 0, 0, -4, 0, 0);
  EXPECT_FALSE(h->entries[0].flags2 & kFlags2VerticallyUnmoved);
  EXPECT_EQ(h->entries[0].extension->yOffset, -4);
  EXPECT_EQ(h->entries[0].extension->xOffset, 3);
}

TEST(LayoutBuffer, GroupsNestOnlyThirtyTwoDeep) {
  BufferHolder h(std::vector<int32_t>{'a', 'b', 'c', 'd'});
  wrapGroup(h.buffer, 1, 3);
  ASSERT_EQ(h->error, 0);
  ASSERT_EQ(h->count, 3);
  LayoutBuffer* g = groupBuffer(h->entries[1]);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->count, 2);
  EXPECT_EQ(g->entries[0].code, 'b');
  EXPECT_EQ(h->entries[2].code, 'd');
  EXPECT_EQ(h->clusters[2].word0 & kClusterTextIndexMask, 3u);

  // Forty levels: each wrap takes the single group entry again.
  BufferHolder d(std::vector<int32_t>{'x'});
  int made = 0;
  // 40 is beyond kMaxGroupDepth, so the loop ends by the break: the 33rd wrap fails and leaves the
  // single entry and the height of 32 as they were.
  for (int i = 0; i < 40; ++i) {
    wrapGroup(d.buffer, 0, 1);
    if (d->error != 0) break;
    ++made;
  }
  EXPECT_EQ(made, 32);
  EXPECT_EQ(kindOf(d->error), 3);
  EXPECT_EQ(d->count, 1);
  EXPECT_EQ(d->groupHeight, 32);
  // Wrapping inside the deepest buffer fails too.
  LayoutBuffer* deepest = d.buffer;
  while (groupBuffer(deepest->entries[0]) != nullptr) deepest = groupBuffer(deepest->entries[0]);
  EXPECT_EQ(deepest->entries[0].code, 'x');
  // This buffer has no groups below it, so the limit must also count the levels above it.
  wrapGroup(deepest, 0, 1);
  EXPECT_EQ(kindOf(deepest->error), 3);
}

TEST(LayoutBuffer, TrialReplacementIsUndone) {
  BufferHolder h(std::vector<int32_t>{'a', 'b', 'c', 'd'});
  BufferHolder s(std::vector<int32_t>{'x', '-', 'y'});
  // The answer is the change in count: three source entries replace two, so +1, and 'd' moves from
  // index 3 to 4.
  int32_t change = substituteSaved(h.buffer, 1, 3, s.buffer, 0, 3);
  EXPECT_EQ(change, 1);
  ASSERT_EQ(h->count, 5);
  EXPECT_EQ(h->entries[1].code, 'x');
  EXPECT_EQ(h->entries[3].code, 'y');
  EXPECT_EQ(h->entries[4].code, 'd');
  EXPECT_EQ(h->lastReplaced, 1);
  // Undoing takes the index where the replacement began and answers the opposite change;
  // lastReplaced returns to -1, meaning none.
  EXPECT_EQ(restoreSaved(h.buffer, 1), -1);
  ASSERT_EQ(h->count, 4);
  EXPECT_EQ(h->entries[1].code, 'b');
  EXPECT_EQ(h->entries[2].code, 'c');
  EXPECT_EQ(h->clusters[2].word0 & kClusterTextIndexMask, 2u);
  EXPECT_EQ(h->lastReplaced, -1);
}

TEST(LayoutBuffer, AtomBoundaryQueries) {
  BufferHolder one(std::vector<int32_t>{'a', 0x301});
  one->clusters[0].word0 |= kClusterGrapheme;
  // The accent has no grapheme bit and so belongs to the first atom. The answer for no boundary is
  // -1 because 0 is a valid text index.
  EXPECT_EQ(nextAtomBoundary(one.buffer, 0, false), -1);  // a single atom

  BufferHolder h(std::vector<int32_t>{'a', 'b', ' ', 'c'});
  for (int i = 0; i < 4; ++i) h->clusters[i].word0 |= kClusterGrapheme;
  h->clusters[0].word0 |= kClusterWord;
  h->clusters[2].word0 |= kClusterWord;
  h->clusters[3].word0 |= kClusterWord;
  EXPECT_EQ(nextAtomBoundary(h.buffer, 0, false), 1);
  // The word query skips the atom start at 1, which lacks the word bit.
  EXPECT_EQ(nextAtomBoundary(h.buffer, 0, true), 2);
  // 3 is the last start; the end of the text is not reported as a boundary.
  EXPECT_EQ(nextAtomBoundary(h.buffer, 3, false), -1);
  EXPECT_EQ(previousAtomBoundary(h.buffer, 3, true), 2);
  EXPECT_EQ(previousAtomBoundary(h.buffer, 2, true), 0);
  EXPECT_EQ(previousAtomBoundary(h.buffer, 0, false), -1);
}

TEST(LayoutBuffer, AllocationFailuresLeaveTheBufferConsistent) {
  for (int failAt = 1; failAt < 12; ++failAt) {
    BufferHolder h(std::vector<int32_t>{'a', 'b', 'c'});
    // Made before the failure is armed, so the replacement below has a private extension to copy.
    setExtensionField(h.buffer, 1, &EntryExtension::xOffset, 2);
    h.allocator.failAt(failAt);
    const int32_t glyphs[] = {1, 2, 3};
    replaceWithGlyphs(h.buffer, 1, glyphs, 3);
    // Runs even if the replacement has already failed, so a buffer that holds an error must also
    // survive a further operation.
    wrapGroup(h.buffer, 0, 2);
    h.allocator.reset();
    // A late failure point may never be reached, so an error is not required, but one that occurs
    // must be of kind 1.
    if (h->error != 0) {
      EXPECT_EQ(kindOf(h->error), 1);
    }
    // Looked up at whatever count resulted, since a failed step may leave the buffer at its
    // earlier size.
    EXPECT_EQ(h->clusters[h->count].word1, kSentinelWord1);
  }
}

}  // namespace
}  // namespace tq::text
