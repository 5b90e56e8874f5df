// Glyph batches of a line replay over hand-written line records: the
// inline and heap entry buffers, batch keys, the device and player passes,
// quarter turns of groups, and outlines turned with their batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "text/engine/line_batches.h"
#include "text/engine/test_support.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/counting_allocator.h"

namespace tq::text::engine {
namespace {

using testing::HandRecord;

struct Batch {
  GlyphBatchKey key;
  std::vector<GlyphBatchEntry> entries;
};

struct Collect final : GlyphBatchTarget {
  std::vector<Batch> batches;
  void drawBatch(const GlyphBatchKey& key, const GlyphBatchEntry* entries, int32_t count) override {
    batches.push_back({key, std::vector<GlyphBatchEntry>(entries, entries + count)});
  }
};

// A source without tables: the batches read only its kind.
struct KindOnlySource final : fonts::SfntSource {
  const uint8_t* tableData(fonts::EngineErrorCode*, uint32_t, uint32_t, uint64_t*) override { return nullptr; }
  bool hasTable(fonts::EngineErrorCode*, uint32_t, uint32_t) override { return false; }
  uint64_t tableLength(fonts::EngineErrorCode*, uint32_t, uint32_t) override { return 0; }
  void destroy() override {}
};

// Two font instances to tell apart.
struct Fonts {
  KindOnlySource playerSource, deviceSource;
  fonts::SfntFont player{}, device{};
  Fonts() {
    deviceSource.kind = 1;
    player.source = &playerSource;
    device.source = &deviceSource;
  }
};

TEST(GlyphBatches, InlineEntriesThenOneHeapBuffer) {
  Fonts f;
  const uint64_t black[4] = {0, 0xFF000000u, 0, 0};
  for (int32_t n : {1, 50, 51, 400}) {
    HandRecord r;
    r.font(&f.player);
    r.op(kOpSize, {16 * 2048});
    r.caller(black);
    for (int32_t i = 0; i < n; ++i) r.glyph(3 + i % 7, i * 2048);
    Collect c;
    EXPECT_EQ(drawGlyphBatches(r.get(), BatchMode::kPlayerFonts, 0, 0, 0, n, &c), n > kInlineBatchEntries) << n;
    ASSERT_EQ(c.batches.size(), 1u) << n;
    EXPECT_EQ(int32_t(c.batches[0].entries.size()), n);
    EXPECT_EQ(c.batches[0].entries.back().x, (n - 1) * 2048);
  }
  // A record with more glyphs than counted draws them all, in pieces.
  HandRecord r;
  r.font(&f.player);
  r.op(kOpSize, {2048});
  for (int32_t i = 0; i < 120; ++i) r.glyph(3, i);
  Collect c;
  drawGlyphBatches(r.get(), BatchMode::kPlayerFonts, 0, 0, 0, 10, &c);
  size_t total = 0;
  for (const Batch& b : c.batches) total += b.entries.size();
  EXPECT_EQ(total, 120u);
}

TEST(GlyphBatches, KeysSplitBatchesAndModesPickTheirFonts) {
  Fonts f;
  const uint64_t red[4] = {0, 0xFFFF0000u, 0, 0}, blue[4] = {0, 0xFF0000FFu, 0, 0};
  HandRecord r;
  r.op(kOpSize, {12 * 2048});
  r.font(&f.player);
  r.caller(red);
  r.glyph(5, 0);
  r.glyph(6, 100);
  r.caller(blue);  // same font, another colour: a new batch
  r.glyph(7, 200);
  r.font(&f.device);
  r.glyph(8, 300);
  r.op(kOpSize, {20 * 2048});
  r.glyph(9, 400);
  r.font(&f.player);
  r.glyph(10, 500);
  Collect player, device;
  drawGlyphBatches(r.get(), BatchMode::kPlayerFonts, 0, 0, 0, 4, &player);
  drawGlyphBatches(r.get(), BatchMode::kDeviceFonts, 0, 0, 0, 2, &device);
  ASSERT_EQ(player.batches.size(), 3u);
  EXPECT_EQ(player.batches[0].key.colour, 0xFFFF0000u);
  EXPECT_EQ(player.batches[0].entries.size(), 2u);
  EXPECT_EQ(player.batches[1].key.colour, 0xFF0000FFu);
  EXPECT_EQ(player.batches[2].entries[0].glyph, 10u);
  ASSERT_EQ(device.batches.size(), 2u);  // the size splits the device run
  EXPECT_EQ(device.batches[0].key.font, &f.device);
  EXPECT_EQ(device.batches[0].key.size, 12 * 2048);
  EXPECT_EQ(device.batches[1].key.size, 20 * 2048);
  // Nothing to draw: no pass, no call.
  Collect none;
  EXPECT_FALSE(drawGlyphBatches(r.get(), BatchMode::kDeviceFonts, 0, 0, 0, 0, &none));
  EXPECT_TRUE(none.batches.empty());
}

TEST(GlyphBatches, GroupsMoveAndTurnTheirGlyphs) {
  Fonts f;
  // From origin (1000, 500): a group at (100, 7) turned by the line, a
  // glyph at 30 inside it turned by line and group together, and one at 2
  // after the group back at the line's origin.
  struct Case {
    int32_t lineTurn, groupTurn;
    int32_t x, y, afterX, afterY;
  } cases[] = {
      {0, 0, 1130, 507, 1002, 500},
      {0, 1, 1100, 537, 1002, 500},  // one quarter turn: (x0 - dy, y0 + dx)
      {1, 0, 993, 630, 1000, 502},
      {2, 0, 870, 493, 998, 500},
      {3, 1, 1037, 400, 1000, 498},
  };
  for (const Case& c : cases) {
    HandRecord r;
    r.font(&f.player);
    r.op(kOpSize, {2048 * 10});
    r.op(kOpY, {7});
    r.op(kOpRotation, {c.groupTurn});
    r.op(kOpGroupBegin, {100, 0, 0, 0});
    r.op(kOpY, {0});
    r.op(kOpRotation, {0});
    r.glyph(4, 30);
    r.op(kOpGroupEnd);
    r.glyph(4, 2);
    Collect got;
    drawGlyphBatches(r.get(), BatchMode::kPlayerFonts, 1000, 500, c.lineTurn, 2, &got);
    ASSERT_EQ(got.batches.size(), 2u);  // a group ends a batch
    const GlyphBatchEntry& e = got.batches[0].entries[0];
    EXPECT_EQ(e.x, c.x) << c.lineTurn << c.groupTurn;
    EXPECT_EQ(e.y, c.y) << c.lineTurn << c.groupTurn;
    EXPECT_EQ(got.batches[0].key.rotation(), (c.lineTurn + c.groupTurn) & 3);
    EXPECT_EQ(got.batches[1].entries[0].x, c.afterX);
    EXPECT_EQ(got.batches[1].entries[0].y, c.afterY);
  }
}

struct Bounds final : GlyphPathSink {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  int fills = 0;
  void point(double x, double y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  void beginFill(uint32_t) override { ++fills; }
  void moveTo(double x, double y) override { point(x, y); }
  void lineTo(double x, double y) override { point(x, y); }
  void quadTo(double cx, double cy, double x, double y) override { point(cx, cy), point(x, y); }
  void endFill() override {}
};

TEST(GlyphBatches, OutlinesTurnWithTheirBatch) {
  testing::Font dejaVu;
  if (!dejaVu.font) GTEST_SKIP() << "DejaVu Sans is not installed";
  fonts::SfntFont* font = dejaVu.font;
  fonts::testing::CountingAllocator& allocator = dejaVu.allocator;
  fonts::EngineErrorCode error = 0;
  ASSERT_TRUE(font);
  const uint32_t l = fonts::glyphForChar(&error, font, 'l');  // tall and thin
  Bounds upright, turned;
  for (int32_t turn : {0, 3}) {
    HandRecord r;
    r.font(font);
    r.op(kOpSize, {100 * 2048});
    r.op(kOpRotation, {turn});
    r.glyph(int32_t(l), 0);
    Bounds& b = turn ? turned : upright;
    GlyphBatchOutlines out(&allocator, &b);
    drawGlyphBatches(r.get(), BatchMode::kPlayerFonts, 0, 0, 0, 1, &out);
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(b.fills, 1);
  }
  // Upright: above the baseline (y down, so negative), taller than wide.
  EXPECT_LT(upright.y1, 1);
  EXPECT_GT(upright.y1 - upright.y0, 3 * (upright.x1 - upright.x0));
  // A quarter turn (90 degrees clockwise on the screen): wider than tall,
  // lying right of the origin.
  EXPECT_GT(turned.x1 - turned.x0, 3 * (turned.y1 - turned.y0));
  EXPECT_GT(turned.x0, -1);
  EXPECT_NEAR(turned.x1 - turned.x0, upright.y1 - upright.y0, 0.5);
}

}  // namespace
}  // namespace tq::text::engine
