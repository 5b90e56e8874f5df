#include "text/fonts/sfnt/metric_tables.h"

#include <gtest/gtest.h>

#include "text/fonts/testing/counting_allocator.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;
using testing::ByteWriter;
using testing::CountingAllocator;

struct TableFixture {
  explicit TableFixture(Bytes bytes) : data(std::move(bytes)) {
    table = SfntTable::createMemoryTable(&alloc, &e, data.data(), int64_t(data.size()));
  }
  ~TableFixture() {
    table->release();
    EXPECT_EQ(alloc.live(), 0);
  }
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes data;
  SfntTable* table;
};

TEST(MetricTables, HorizontalMetricsWithTrailingBearings) {
  // numberOfHMetrics 3 and 10 glyphs.
  TableFixture f(testing::metricsTable({{100, 1}, {200, 2}, {300, 3}}, {4, 5, 6, 7, 8, 9, 10}));
  MetricsTable* m = createMetricsTable(&f.alloc, &f.e, f.table, 3);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(metricAdvance(&f.e, m, 1), 200u);
  EXPECT_EQ(metricAdvance(&f.e, m, 7), 300u);
  EXPECT_EQ(metricSideBearing(&f.e, m, 2), 3);
  EXPECT_EQ(metricSideBearing(&f.e, m, 7), f.table->readS16(&f.e, 12 + 2 * 4));
  EXPECT_EQ(metricSideBearing(&f.e, m, 7), 8);
  EXPECT_EQ(f.e, 0);
  EXPECT_EQ(metricSideBearing(&f.e, m, 10), 0);  // past the table
  EXPECT_EQ(errorKind(f.e), kErrReadRange);
  destroyMetricsTable(m);
}

Bytes msKern(const std::vector<std::pair<uint32_t, Bytes>>& subtables) {
  ByteWriter w;
  w.u16(0).u16(uint32_t(subtables.size()));
  for (auto& [coverage, data] : subtables) {
    w.u16(0).u16(uint32_t(6 + data.size())).u16(coverage).bytes(data);
  }
  return w.take();
}

Bytes format0Pairs(const std::vector<std::tuple<uint32_t, uint32_t, int32_t>>& pairs) {
  ByteWriter w;
  w.u16(uint32_t(pairs.size())).u16(0).u16(0).u16(0);
  for (auto& [l, r, v] : pairs) w.u16(l).u16(r).s16(v);
  return w.take();
}

TEST(MetricTables, KerningSubtablesAndCoverage) {
  struct Case {
    const char* name;
    Bytes table;
    bool object;
    int32_t kernAB;
  };
  Bytes pairs = format0Pairs({{1, 2, -50}, {1, 3, 20}, {4, 2, 7}});
  const Case cases[] = {
      {"horizontal", msKern({{0x0001, pairs}}), true, -50},
      {"minimum values ignored", msKern({{0x0003, pairs}}), false, 0},
      {"two subtables add", msKern({{0x0001, pairs}, {0x0001, format0Pairs({{1, 2, -5}})}}), true, -55},
      {"format 1 unused", msKern({{0x0101, pairs}}), false, 0},
  };
  for (const Case& c : cases) {
    TableFixture f(c.table);
    KerningTable* k = createKerningTable(&f.alloc, &f.e, f.table);
    EXPECT_EQ(k != nullptr, c.object) << c.name;
    int32_t x = 1, y = 1;
    kerningPair(k, &f.e, 1, 2, &x, &y);
    EXPECT_EQ(x, c.kernAB) << c.name;
    EXPECT_EQ(y, 0);
    if (k != nullptr) {
      kerningPair(k, &f.e, 1, 4, &x, &y);
      EXPECT_EQ(x, 0);
    }
    EXPECT_EQ(f.e, 0) << c.name;
    destroyKerningTable(k);
  }
  {
    ByteWriter w;
    w.u32(0x00020000).u32(0);
    TableFixture f(w.take());
    EXPECT_EQ(createKerningTable(&f.alloc, &f.e, f.table), nullptr);
    EXPECT_EQ(errorKind(f.e), kErrMalformed);
    EXPECT_EQ(errorModule(f.e), kModKern);
  }
  {
    // Apple header with four billion subtables: refused, nothing allocated.
    ByteWriter w;
    w.u32(0x00010000).u32(0xFFFFFFFF).u32(14).u16(0).u16(0).u16(0);
    TableFixture f(w.take());
    int64_t before = f.alloc.calls();
    EXPECT_EQ(createKerningTable(&f.alloc, &f.e, f.table), nullptr);
    EXPECT_EQ(errorKind(f.e), kErrMalformed);
    EXPECT_EQ(f.alloc.calls(), before);
  }
}

TEST(MetricTables, Format2KerningClassRanges) {
  // Offsets are from the subtable start S: class tables at S+14 and S+22,
  // the values at S+30; a left class value plus a right one addresses a value.
  ByteWriter d;
  d.u16(4).u16(14).u16(22).u16(30);
  d.u16(10).u16(2).u16(30).u16(34);  // left glyphs 10, 11
  d.u16(20).u16(2).u16(0).u16(2);    // right glyphs 20, 21
  d.s16(-10).s16(-20).s16(-30).s16(-40);
  Bytes data = d.take();
  TableFixture f(msKern({{0x0201, data}}));
  KerningTable* k = createKerningTable(&f.alloc, &f.e, f.table);
  ASSERT_NE(k, nullptr);
  struct Pair {
    uint32_t l, r;
    int32_t want;
  };
  const Pair pairs[] = {{10, 20, -10}, {10, 21, -20}, {11, 20, -30}, {11, 21, -40}, {10, 19, 0}, {10, 22, 0}, {9, 20, 0}};
  for (const Pair& p : pairs) {
    int32_t x, y;
    kerningPair(k, &f.e, p.l, p.r, &x, &y);
    EXPECT_EQ(x, p.want) << p.l << "," << p.r;
  }
  EXPECT_EQ(f.e, 0);
  destroyKerningTable(k);
}

TEST(MetricTables, BaseCoordinatesAndCarets) {
  // BASE with a horizontal axis: tags romn, ideo; one script 'latn'.
  ByteWriter b;
  b.u16(1).u16(0).u16(8).u16(0);           // header, horizAxis at 8
  b.u16(4).u16(14);                        // axis: tagList at +4, scriptList at +14
  b.u16(2).u32(makeTag('i', 'd', 'e', 'o')).u32(makeTag('r', 'o', 'm', 'n'));  // tag list (at 12)
  b.u16(1).u32(makeTag('l', 'a', 't', 'n')).u16(8);  // script list (at 22), baseScript at +8
  b.u16(2);                                // baseScript (at 30): baseValues at +2
  b.u16(0).u16(2).u16(8).u16(12);          // baseValues (at 32): coords at +8, +12
  b.u16(1).s16(-120);                      // ideo coord (at 40)
  b.u16(1).s16(0);                         // romn coord (at 44)
  TableFixture f(b.take());
  int32_t v = 99;
  EXPECT_EQ(baseCoordinate(&f.alloc, &f.e, f.table, makeTag('D', 'F', 'L', 'T'), makeTag('i', 'd', 'e', 'o'), 0, &v), 1);
  EXPECT_EQ(v, -120);  // DFLT takes the first record whatever its tag
  EXPECT_EQ(baseCoordinate(&f.alloc, &f.e, f.table, makeTag('c', 'y', 'r', 'l'), makeTag('i', 'd', 'e', 'o'), 0, &v), 0);
  EXPECT_EQ(baseCoordinate(&f.alloc, &f.e, f.table, makeTag('l', 'a', 't', 'n'), makeTag('i', 'd', 't', 'p'), 0, &v), 0);
  EXPECT_EQ(baseCoordinate(&f.alloc, &f.e, f.table, makeTag('l', 'a', 't', 'n'), makeTag('r', 'o', 'm', 'n'), 1, &v), 0);
  EXPECT_EQ(f.e, 0);

  // GDEF: ligCaretList at 12; coverage format 1 with glyph 40; two carets.
  ByteWriter g;
  g.u32(0x00010000).u16(0).u16(0).u16(12).u16(0);
  g.u16(6).u16(1).u16(12);                 // list (at 12): coverage +6, 1 lig, ligGlyph +12
  g.u16(1).u16(1).u16(40);                 // coverage (at 18)
  g.u16(2).u16(6).u16(10);                 // ligGlyph (at 24): 2 carets
  g.u16(1).s16(300).u16(3).s16(600);       // carets (at 30, 34)
  TableFixture gd(g.take());
  int32_t out[4] = {};
  EXPECT_EQ(ligatureCaretPositions(&gd.e, gd.table, 40, out, 0), 2);  // capacity 0: count only
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(ligatureCaretPositions(&gd.e, gd.table, 40, out, 4), 2);
  EXPECT_EQ(out[0], 300);
  EXPECT_EQ(out[1], 600);
  EXPECT_EQ(ligatureCaretPositions(&gd.e, gd.table, 41, out, 4), 0);
  EXPECT_EQ(gd.e, 0);
}

TEST(MetricTables, VorgHdmxAndGlyphBoxes) {
  ByteWriter v;
  v.u16(1).u16(0).s16(880).u16(2).u16(3).s16(900).u16(7).s16(-5);
  TableFixture vf(v.take());
  EXPECT_EQ(vorgOriginY(vf.table, &vf.e, 3), 900);
  EXPECT_EQ(vorgOriginY(vf.table, &vf.e, 7), -5);
  EXPECT_EQ(vorgOriginY(vf.table, &vf.e, 4), 880);
  EXPECT_EQ(vf.e, 0);
  EXPECT_EQ(vorgOriginY(nullptr, &vf.e, 4), 0);
  EXPECT_EQ(errorKind(vf.e), kErrState);
  EXPECT_EQ(errorModule(vf.e), kModVorg);

  ByteWriter h;
  h.u16(0).s16(2).u32(6);
  h.u8(12).u8(9).u8(5).u8(6).u8(7).u8(0);
  h.u8(16).u8(11).u8(8).u8(9).u8(10).u8(0);
  TableFixture hf(h.take());
  EXPECT_EQ(hdmxWidth(hf.table, 1, 12), 6);
  EXPECT_EQ(hdmxWidth(hf.table, 2, 16), 10);
  EXPECT_EQ(hdmxWidth(hf.table, 1, 13), -1);
  EXPECT_EQ(hdmxWidth(hf.table, 4, 12), -1);  // beyond the record's glyphs

  // loca (short) and glyf: glyph 0 empty, glyph 1 a box.
  ByteWriter loca, glyf;
  loca.u16(0).u16(0).u16(6);
  glyf.s16(1).s16(-10).s16(-20).s16(300).s16(400).u16(0).u16(0);
  TableFixture lf(loca.take()), gf(glyf.take());
  GlyphLocations* l = createGlyphLocations(&lf.alloc, &lf.e, lf.table, gf.table);
  ASSERT_NE(l, nullptr);
  int32_t box[4];
  glyphBox(&lf.e, l, 0, 0, &box[0], &box[1], &box[2], &box[3]);
  EXPECT_EQ(box[3], 0);
  glyphBox(&lf.e, l, 0, 1, &box[0], &box[1], &box[2], &box[3]);
  EXPECT_EQ(box[0], -10);
  EXPECT_EQ(box[3], 400);
  EXPECT_EQ(lf.e, 0);
  destroyGlyphLocations(l);
  EXPECT_EQ(createGlyphLocations(&lf.alloc, &lf.e, nullptr, gf.table), nullptr);
  EXPECT_EQ(errorKind(lf.e), kErrState);
}

TEST(MetricTables, NameStringsAndOldToolVersions) {
  EXPECT_EQ(isOldToolVersionString("OTF 1.018;PS 1.000;Core 1.0.29"), 1);
  EXPECT_EQ(isOldToolVersionString("OTF 1.018;PS 1.000;Core 1.0.41"), 0);
  EXPECT_EQ(isOldToolVersionString("Version 1.0;Core 2;brindle.lib x"), 1);
  EXPECT_EQ(isOldToolVersionString("Version 1.0;Core 2;brindle.lib"), 0);
  uint16_t out[8];
  const uint8_t mac[] = {'A', 0xBD, 0xF0, 0x80};
  EXPECT_EQ(decodeNameString(nullptr, mac, 4, 1, out, 8), 4);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 0x2126);
  EXPECT_EQ(out[2], 0xE0F0);
  EXPECT_EQ(out[3], 0x00C4);
  const uint8_t utf16[] = {0, 'H', 0x4E, 0x00};
  EXPECT_EQ(decodeNameString(nullptr, utf16, 4, 0, out, 8), 2);
  EXPECT_EQ(out[1], 0x4E00);
  out[0] = 0;
  EXPECT_EQ(decodeNameString(nullptr, utf16, 4, 0, out, 1), 2);  // does not fit: not written
  EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace tq::fonts
