/*
 * Builds line records and mostly checks them by replaying the stream into a Recorder, so encoder
 * and decoder are tested together. The usual path fills a BufferHolder with code points, runs
 * analyseParagraph, gives the entries fixed metrics with shapeAsGlyphs and then adjusts single
 * entries before buildLineRecord. Those adjustments come after shapeAsGlyphs because it overwrites
 * kind, advance and trailing extent. Each record is freed through its holder's allocator.
 */
#include "text/layout/line_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/layout/analysis.h"
#include "text/layout/test_support.h"

namespace tq::text {
namespace {

using testing::BufferHolder;
using testing::kPx;


struct Atom {
  int32_t left, centre, right, textLeft, textRight, level;
};

// LineRecordSink gives its pointers no defaults, so the constructor sets all six, and the three
// left null rely on the replay skipping them. Lambdas without captures convert to plain function
// pointers, which is why each reaches its Recorder through the sink argument.
struct Recorder : LineRecordSink {
  std::vector<int32_t> glyphs, glyphX;
  std::vector<Atom> atoms;
  int separators = 0, ligatureSeparators = 0;
  Recorder() {
    glyph = [](LineRecordSink* s, void*, int32_t g, int32_t, const uint64_t*, int32_t x, int32_t, int32_t) {
      static_cast<Recorder*>(s)->glyphs.push_back(g);
      static_cast<Recorder*>(s)->glyphX.push_back(x);
      return 0;
    };
    graphic = nullptr;
    groupBegin = nullptr;
    groupEnd = nullptr;
    separator = [](LineRecordSink* s, int32_t inside) {
      (inside ? static_cast<Recorder*>(s)->ligatureSeparators : static_cast<Recorder*>(s)->separators)++;
      return 0;
    };
    atom = [](LineRecordSink* s, int32_t l, int32_t c, int32_t r, int32_t tl, int32_t tr, int32_t, int32_t,
              int32_t level) {
      static_cast<Recorder*>(s)->atoms.push_back({l, c, r, tl, tr, level});
      return 0;
    };
  }
};

// Glyph id = code point, 10 px each, spaces 5 px.
void shapeAsGlyphs(LayoutBuffer* b) {
  for (int32_t i = 0; i < b->count; ++i) {
    LayoutEntry& e = b->entries[i];
    e.flags = (e.flags & ~kFlagKindMask) | kEntryGlyph;
    e.xAdvance = e.code == ' ' ? 5 * kPx : 10 * kPx;
    // With the trailing extent equal to the advance, neighbouring boxes abut and there is no gap
    // to split.
    e.trailingExtent = e.xAdvance;
    e.caller[0] = 7;
  }
}

TEST(LineRecord, GlyphIdsAndEmptyLines) {
  BufferHolder h(std::vector<int32_t>{'a', 'b'}, 0);
  analyseParagraph(h.buffer, 0, h->count);
  shapeAsGlyphs(h.buffer);
  // The two ids sit on either side of the short glyph limit: 236 becomes opcode 255, while 237
  // needs kOpGlyph with the id as an operand.
  h->entries[0].code = 236;
  h->entries[1].code = 237;
  LineRecord* r = buildLineRecord(h.buffer, 0, 2, 2, nullptr);
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> ops(r->opcodes, r->opcodes + r->opcodeCount);
  EXPECT_NE(std::find(ops.begin(), ops.end(), 255), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), kOpGlyph), ops.end());
  Recorder rec;
  replayLineRecord(r, &rec);
  EXPECT_EQ(rec.glyphs, (std::vector<int32_t>{236, 237}));
  EXPECT_EQ(rec.glyphX, (std::vector<int32_t>{0, 10 * kPx}));
  ASSERT_EQ(rec.atoms.size(), 2u);
  EXPECT_EQ(rec.atoms[0].left, 0);
  EXPECT_EQ(rec.atoms[0].right, 10 * kPx);
  EXPECT_EQ(rec.atoms[1].textLeft, 1);
  EXPECT_EQ(rec.atoms[1].textRight, 2);
  freeLineRecord(&h.allocator, r);

  // Without entries even the opening separator is left out, but a record is still returned and has
  // to be freed.
  LineRecord* empty = buildLineRecord(h.buffer, 1, 1, 1, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->opcodeCount, 1);
  EXPECT_EQ(empty->opcodes[0], kOpEnd);
  freeLineRecord(&h.allocator, empty);

  // An unshaped character is an invalid state.
  BufferHolder u(std::vector<int32_t>{'a'}, 0);
  LineRecord* bad = buildLineRecord(u.buffer, 0, 1, 1, nullptr);
  EXPECT_EQ(fonts::errorKind(u->error), 3);
  // The build can hand back a partial record along with the error, and freeLineRecord accepts null
  // as well.
  freeLineRecord(&u.allocator, bad);
}

TEST(LineRecord, RightToLeftTrailingSpacesComeFirst) {
  BufferHolder h(std::vector<int32_t>{0x5D0, 0x5D1, ' ', ' '}, 1);
  analyseParagraph(h.buffer, 0, h->count);
  shapeAsGlyphs(h.buffer);
  LineRecord* r = buildLineRecord(h.buffer, 0, 2, 4, nullptr);
  ASSERT_NE(r, nullptr);
  Recorder rec;
  replayLineRecord(r, &rec);
  ASSERT_EQ(rec.atoms.size(), 4u);
  // The spaces are 5 px each, so they hang from -10 to -5 px and from -5 to 0.
  EXPECT_LT(rec.atoms[0].left, 0);
  EXPECT_LT(rec.atoms[1].left, 0);
  EXPECT_EQ(rec.atoms[1].right, 0);
  // Then the letters in visual order: bet at 0, alef at 10 px.
  EXPECT_EQ(rec.glyphs, (std::vector<int32_t>{' ', ' ', 0x5D1, 0x5D0}));
  EXPECT_EQ(rec.atoms[2].left, 0);
  EXPECT_EQ(rec.atoms[2].textLeft, 2);  // visual left of bet is the end of its text
  EXPECT_EQ(rec.atoms[3].right, 20 * kPx);
  EXPECT_EQ(rec.atoms[3].level, 1);
  freeLineRecord(&h.allocator, r);
}

TEST(LineRecord, LigatureAtomsAndSharedEdges) {
  // "ffi" as one glyph of 30 px, three visible parts, no font caret list.
  BufferHolder h(std::vector<int32_t>{'f', 'f', 'i', 'x'}, 0);
  analyseParagraph(h.buffer, 0, h->count);
  shapeAsGlyphs(h.buffer);
  // The first three entries become one, so the line built below ends at entry 2. The 30 px advance
  // is set afterwards and puts the carets at 10 and 20 px.
  ligateRange(h.buffer, 0, 3, 500);
  h->entries[0].xAdvance = 30 * kPx;
  h->entries[0].trailingExtent = 30 * kPx;
  // Justification space of 4 px after the ligature.
  h->entries[0].spacingAfter = 4 * kPx;
  LineRecord* r = buildLineRecord(h.buffer, 0, 2, 2, nullptr);
  ASSERT_NE(r, nullptr);
  Recorder rec;
  replayLineRecord(r, &rec);
  ASSERT_EQ(rec.atoms.size(), 4u);
  EXPECT_EQ(rec.atoms[0].left, 0);
  EXPECT_EQ(rec.atoms[0].right, 10 * kPx);
  EXPECT_EQ(rec.atoms[1].right, 20 * kPx);
  EXPECT_EQ(rec.atoms[1].textLeft, 1);
  // The justification space belongs to the ligature's last part.
  EXPECT_EQ(rec.atoms[2].left, 20 * kPx);
  EXPECT_EQ(rec.atoms[2].right, 34 * kPx);
  EXPECT_EQ(rec.atoms[3].left, 34 * kPx);
  EXPECT_EQ(rec.atoms[3].right, 44 * kPx);
  EXPECT_EQ(rec.ligatureSeparators, 2);
  // The pen moves by the advance plus the spacing, so the second glyph starts at 30 + 4 px.
  EXPECT_EQ(rec.glyphX, (std::vector<int32_t>{0, 34 * kPx}));
  freeLineRecord(&h.allocator, r);
}

TEST(LineRecord, AtomsShareTheMidpointOfAGap) {
  // "a" draws only 6 of its 10 px; the 4 px gap to "b" is split evenly.
  BufferHolder h(std::vector<int32_t>{'a', 'b'}, 0);
  analyseParagraph(h.buffer, 0, h->count);
  shapeAsGlyphs(h.buffer);
  h->entries[0].trailingExtent = 6 * kPx;
  LineRecord* r = buildLineRecord(h.buffer, 0, 2, 2, nullptr);
  ASSERT_NE(r, nullptr);
  Recorder rec;
  replayLineRecord(r, &rec);
  ASSERT_EQ(rec.atoms.size(), 2u);
  // The shared edge is (6 + 10) / 2 = 8 px. The centre follows the widened box, (0 + 8) / 2, and
  // not the 6 px that are drawn.
  EXPECT_EQ(rec.atoms[0].right, 8 * kPx);
  EXPECT_EQ(rec.atoms[1].left, 8 * kPx);
  EXPECT_EQ(rec.atoms[0].centre, 4 * kPx);
  freeLineRecord(&h.allocator, r);
}

TEST(LineRecord, AllocationFailuresEndCleanly) {
  // Each round arms the allocator with a different count. Whatever comes back, complete or cut
  // short, has to replay and be freed.
  for (int failAt = 1; failAt < 10; ++failAt) {
    BufferHolder h(std::vector<int32_t>{'a', 'b', 'c'}, 0);
    analyseParagraph(h.buffer, 0, h->count);
    shapeAsGlyphs(h.buffer);
    h.allocator.failAt(failAt);
    LineRecord* r = buildLineRecord(h.buffer, 0, 3, 3, nullptr);
    h.allocator.reset();
    if (r != nullptr) {
      Recorder rec;
      replayLineRecord(r, &rec);
      freeLineRecord(&h.allocator, r);
    }
    // An error is not required in each round: op() asks again when the first opcode block cannot
    // be had, and a high count may not be reached at all.
    if (h->error != 0) {
      EXPECT_EQ(fonts::errorKind(h->error), 1);
    }
  }
}

}  // namespace
}  // namespace tq::text
