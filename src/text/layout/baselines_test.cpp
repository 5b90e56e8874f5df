/*
 * Builds a small font in memory, then checks the baseline tables computed from it and the offsets
 * that placement writes into a five-entry buffer. The table with the roman baseline dominant is
 * reused for the placement step, so a wrong table also upsets the later checks. The expected
 * values follow from 10 px on 1000 units, where 100 units make 1 px.
 */
#include "text/layout/baselines.h"

#include <gtest/gtest.h>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/sfnt_builder.h"
#include "text/layout/test_support.h"

namespace tq::text {
namespace {

using testing::BufferHolder;
using testing::kPx;

// A font of 1000 units: ascent 800, descent -200, so roman 0, ideographic
// top 800, bottom -200, centre 300; glyph 1 is 600 units wide.
struct BaselineFont {
  fonts::testing::CountingAllocator alloc;
  fonts::EngineErrorCode e = 0;
  fonts::testing::Bytes data;
  fonts::SfntSource* source = nullptr;
  fonts::SfntFont* font = nullptr;
  BaselineFont() {
    using fonts::testing::tag;
    fonts::testing::SfntBuilder b(0x00010000);
    b.add(tag("cmap"), fonts::testing::cmapTable({{3, 1, fonts::testing::cmapFormat4Map({{0x41, 1}})}}));
    b.add(tag("head"), fonts::testing::headTable(1000, -10, -200, 900, 800));
    b.add(tag("hhea"), fonts::testing::hheaTable(800, -200, 90, 2));
    b.add(tag("hmtx"), fonts::testing::metricsTable({{500, 10}, {600, 20}}, {}));
    data = b.build();
    source = fonts::createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
    font = fonts::createSfntFont(&alloc, &e, source, 0);
  }
  // The font goes first because it was created on top of the source.
  ~BaselineFont() {
    fonts::destroySfntFont(font);
    if (source != nullptr) source->destroy();
  }
};

TEST(Baselines, TablesAndPlacement) {
  BaselineFont f;
  ASSERT_NE(f.font, nullptr) << f.e;
  BaselineTable t;
  fonts::EngineErrorCode err = 0;
  computeBaselines(&err, f.font, 10 * kPx, 3, false, &t);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(t.values[3], 0);
  EXPECT_EQ(t.values[0], 8 * kPx);
  EXPECT_EQ(t.values[1], 3 * kPx);
  EXPECT_EQ(t.values[5], -2 * kPx);
  BaselineTable centred;
  // With the centre dominant the whole table moves down by the centre's 3 px: the centre becomes 0
  // and roman goes from 0 to -3 px.
  computeBaselines(&err, f.font, 10 * kPx, 1, false, &centred);
  EXPECT_EQ(centred.values[1], 0);
  EXPECT_EQ(centred.values[3], -3 * kPx);

  BufferHolder h(std::vector<int32_t>{'A', 'A', 'A', 'A'}, 0);
  for (int32_t i = 0; i < 4; ++i) {
    // Only the kind bits are replaced, the other flags stay; code then holds a glyph index instead
    // of a character.
    h->entries[i].flags = (h->entries[i].flags & ~kFlagKindMask) | kEntryGlyph;
    h->entries[i].code = 1;
    h->entries[i].font = f.font;
    h->entries[i].fontSize = (i == 1 ? 20 : 10) * kPx;
  }
  // 0, 1: roman on roman at two sizes, the second shifted up 2 px.
  setExtensionField(h.buffer, 1, &EntryExtension::baselineShift, 2 * kPx);
  // 2: its ideographic centre on the line's roman baseline: raised.
  setExtensionField(h.buffer, 2, &EntryExtension::dominantBaseline, uint8_t{1});
  // 3: sideways, centre on roman: half its 6 px advance below.
  setExtensionField(h.buffer, 3, &EntryExtension::dominantBaseline, uint8_t{1});
  h->entries[3].flags |= 1u << kFlagRotationShift;
  appendEntry(h.buffer, kEntryGraphic, 4);
  int32_t* box = static_cast<int32_t*>(h->entries[4].content);
  box[1] = 10 * kPx;
  box[3] = -7 * kPx;  // bottom
  placeBaselines(h.buffer, 0, h->count, t.values);
  EXPECT_EQ(h->entries[0].extension->baselineOffset, 0);
  EXPECT_EQ(h->entries[1].extension->baselineOffset, 2 * kPx);
  // The centre of a 10 px entry lies 3 px above its own origin, so the origin goes 3 px under the
  // line's roman baseline.
  EXPECT_EQ(h->entries[2].extension->baselineOffset, -3 * kPx);
  EXPECT_EQ(h->entries[3].extension->baselineOffset, -3 * kPx);
  EXPECT_EQ(h->entries[4].extension->baselineOffset, 7 * kPx);  // bottom edge on the baseline
}

}  // namespace
}  // namespace tq::text
