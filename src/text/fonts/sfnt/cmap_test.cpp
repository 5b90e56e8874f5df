#include "text/fonts/sfnt/cmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "text/fonts/testing/counting_allocator.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;
using testing::ByteWriter;
using testing::CmapRecord;
using testing::CountingAllocator;

// A cmap table in memory with its index.
struct CmapFixture {
  explicit CmapFixture(Bytes bytes) : data(std::move(bytes)) {
    table = SfntTable::createMemoryTable(&alloc, &e, data.data(), int64_t(data.size()));
    index = createCmapIndex(&alloc, &e, table);
  }
  ~CmapFixture() {
    destroyCmapSubtable(sub);
    destroyVariationSubtable(var);
    destroyCmapIndex(index);
    table->release();
    EXPECT_EQ(alloc.live(), 0);
  }
  CmapSubtable* open(uint32_t platform, uint32_t encoding) {
    sub = createCmapSubtable(index, &e, findEncodingRecord(index, &e, platform, encoding));
    return sub;
  }
  uint32_t map(uint32_t code) { return cmapLookup(sub, &e, code); }

  CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes data;
  SfntTable* table = nullptr;
  CmapIndex* index = nullptr;
  CmapSubtable* sub = nullptr;
  CmapVariationSubtable* var = nullptr;
};

struct Mapping {
  uint32_t code, glyph;
};

TEST(Cmap, FormatsMapTheirCodes) {
  struct Case {
    const char* name;
    Bytes subtable;
    std::vector<Mapping> mappings;
  };
  std::vector<uint8_t> f0(256, 0);
  f0[0x41] = 7;
  f0[0xFF] = 9;
  std::vector<uint8_t> singleBytes(0x42, 0);
  singleBytes[0x41] = 5;
  const Case cases[] = {
      {"format 0", testing::cmapFormat0(f0), {{0x41, 7}, {0xFF, 9}, {0x42, 0}, {0x100, 0}}},
      {"format 2", testing::cmapFormat2(singleBytes, 0x81, 0x40, {10, 0, 12}, 100),
       {{0x41, 5}, {0x8140, 110}, {0x8141, 0}, {0x8142, 112}, {0x8143, 0}, {0x813F, 0}}},
      {"format 4", testing::cmapFormat4Map({{0x20, 3}, {0x41, 4}, {0x42, 5}, {0xE9, 6}, {0x4E00, 7}, {0x4E01, 9}}),
       {{0x20, 3}, {0x41, 4}, {0x42, 5}, {0x43, 0}, {0xE9, 6}, {0x4E00, 7}, {0x4E01, 9}, {0xFFFF, 0}}},
      {"format 6", testing::cmapFormat6(0x30, {1, 2, 3}), {{0x2F, 0}, {0x30, 1}, {0x32, 3}, {0x33, 0}}},
      {"format 8", testing::cmapFormat12({{0x41, 0x5A, 10}, {0x10000, 0x10010, 100}}, 8),
       {{0x41, 10}, {0x5A, 35}, {0x5B, 0}, {0x10001, 101}}},
      {"format 10", testing::cmapFormat10(0x10000, {4, 5}), {{0xFFFF, 0}, {0x10000, 4}, {0x10001, 5}, {0x10002, 0}}},
      {"format 12", testing::cmapFormat12({{0x41, 0x5A, 10}, {0xC0, 0x1FF, 40}, {0x10000, 0x10010, 100}}),
       {{0x41, 10}, {0x5A, 35}, {0x5B, 0}, {0xC0, 40}, {0x100, 104}, {0x1FF, 359}, {0x10001, 101}, {0x20000, 0}}},
  };
  for (const Case& c : cases) {
    CmapFixture f(testing::cmapTable({{3, 1, c.subtable}}));
    ASSERT_NE(f.open(3, 1), nullptr) << c.name;
    for (const Mapping& m : c.mappings) EXPECT_EQ(f.map(m.code), m.glyph) << c.name << " " << std::hex << m.code;
    EXPECT_EQ(f.e, 0) << c.name;
  }
}

// Ordered format 12 groups are searched from the last group used: codes in
// every order (up, down, shuffled; in groups, between them, beyond both ends)
// map as the groups say. Groups out of order keep the plain search's answers.
TEST(Cmap, Format12LookupsInAnyOrder) {
  std::vector<testing::CmapGroup> groups;
  for (uint32_t i = 0; i < 40; ++i) groups.push_back({0x60 + 16 * i, 0x60 + 16 * i + i % 5, 10 * i});
  auto expected = [&](uint32_t code) -> uint32_t {
    for (auto& g : groups)
      if (code >= g.start && code <= g.end) return (code - g.start + g.glyph) & 0xFFFF;
    return 0;
  };
  std::vector<uint32_t> codes;
  for (uint32_t c = 0; c < 0x400; ++c) codes.push_back(c);
  std::vector<uint32_t> down(codes.rbegin(), codes.rend()), shuffled = codes;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  CmapFixture f(testing::cmapTable({{3, 10, testing::cmapFormat12(groups)}}));
  ASSERT_NE(f.open(3, 10), nullptr);
  for (const auto* order : {&codes, &down, &shuffled})
    for (uint32_t c : *order) ASSERT_EQ(f.map(c), expected(c)) << std::hex << c;
  EXPECT_EQ(f.map(0xFFFFFFFFu), 0u);
  EXPECT_EQ(f.e, 0);

  CmapFixture unordered(testing::cmapTable({{3, 10, testing::cmapFormat12({{0x50, 0x60, 1}, {0x41, 0x45, 100}})}}));
  ASSERT_NE(unordered.open(3, 10), nullptr);
  EXPECT_EQ(unordered.map(0x55), 6u);
  EXPECT_EQ(unordered.map(0x42), 0u);  // the search never looks behind the first group
}

TEST(Cmap, Format4EdgeCases) {
  {
    // The built-in font's subtable: only 0xFFFF..0xFFFF with idDelta 1.
    CmapFixture f(testing::cmapTable({{3, 1, testing::cmapFormat4({{0xFFFF, 0xFFFF, 1, 0}})}}));
    ASSERT_NE(f.open(3, 1), nullptr);
    for (uint32_t c : {0x0u, 0x41u, 0xE9u, 0x4E00u, 0xFFFFu}) EXPECT_EQ(f.map(c), 0u) << c;
  }
  {
    // idRangeOffset into a glyph array holding 0: unmapped despite idDelta.
    // Segment 0: 0x41..0x42, rangeOffset points 2 segments on (to the array).
    CmapFixture f(testing::cmapTable(
        {{3, 1, testing::cmapFormat4({{0x41, 0x42, 5, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {0, 20})}}));
    ASSERT_NE(f.open(3, 1), nullptr);
    EXPECT_EQ(f.map(0x41), 0u);
    EXPECT_EQ(f.map(0x42), 25u);
  }
}

TEST(Cmap, HeaderAndRecordFaults) {
  {
    CmapFixture f(testing::cmapTable({{3, 1, testing::cmapFormat6(0, {1})}}, 1));
    EXPECT_EQ(f.index, nullptr);
    EXPECT_EQ(errorKind(f.e), kErrMalformed);
    EXPECT_EQ(errorModule(f.e), kModCmap);
  }
  {
    // Two records for (3, 1): the later one wins.
    CmapFixture f(testing::cmapTable({{3, 1, testing::cmapFormat6(0x41, {1})}, {3, 1, testing::cmapFormat6(0x41, {2})}}));
    EXPECT_EQ(findEncodingRecord(f.index, &f.e, 3, 1), 1);
    ASSERT_NE(f.open(3, 1), nullptr);
    EXPECT_EQ(f.map(0x41), 2u);
  }
  {
    ByteWriter f13;
    f13.u16(13).u16(0).u32(28).u32(0).u32(1).u32(0).u32(0x10FFFF).u32(1);
    CmapFixture f(testing::cmapTable({{3, 10, f13.take()}}));
    EXPECT_EQ(f.open(3, 10), nullptr);
    EXPECT_EQ(errorKind(f.e), kErrUnsupported);
  }
  {
    // A subtable claiming more bytes than the table holds.
    Bytes sub = testing::cmapFormat6(0x41, {1, 2});
    sub[3] = 200;
    CmapFixture f(testing::cmapTable({{3, 1, sub}}));
    EXPECT_EQ(f.open(3, 1), nullptr);
    EXPECT_EQ(errorKind(f.e), kErrReadRange);
  }
  {
    // A format 12 with a group count far beyond its bytes reads nothing outside.
    Bytes sub = testing::cmapFormat12({{0x41, 0x41, 3}});
    sub[12] = 0x7F;
    CmapFixture f(testing::cmapTable({{3, 10, sub}}));
    CmapSubtable* s = f.open(3, 10);
    if (s != nullptr) {
      f.map(0x4E00);
      f.map(0x41);
    }
    EXPECT_NE(f.e, 0);
  }
}

TEST(Cmap, VariationSequences) {
  // Selector 0xFE00: default UVS for 0x4E00..0x4E01, non-default 0x4E02 -> 77.
  // Selector 0xFE01: non-default 0x4E00 -> 88.
  ByteWriter v;
  v.u16(14).u32(0).u32(2);
  v.u24(0xFE00).u32(32).u32(40);
  v.u24(0xFE01).u32(0).u32(49);
  v.u32(1).u24(0x4E00).u8(1);                // default at 32
  v.u32(1).u24(0x4E02).u16(77);              // non-default at 40
  v.u32(1).u24(0x4E00).u16(88);              // non-default at 49
  v.patchU32(2, uint32_t(v.size()));
  CmapFixture f(testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x4E00, 5}, {0x4E01, 6}})}, {0, 5, v.take()}}));
  ASSERT_NE(f.open(3, 1), nullptr);
  f.var = createVariationSubtable(f.index, &f.e, findEncodingRecord(f.index, &f.e, 0, 5));
  ASSERT_NE(f.var, nullptr);
  EXPECT_EQ(variationLookup(f.var, &f.e, f.sub, 0x4E00, 0xFE00), 5u);  // default: the main glyph
  EXPECT_EQ(variationLookup(f.var, &f.e, f.sub, 0x4E01, 0xFE00), 6u);
  EXPECT_EQ(variationLookup(f.var, &f.e, f.sub, 0x4E02, 0xFE00), 77u);
  EXPECT_EQ(variationLookup(f.var, &f.e, f.sub, 0x4E00, 0xFE01), 88u);
  EXPECT_EQ(variationLookup(f.var, &f.e, f.sub, 0x4E02, 0xFE01), 0u);  // only in the other selector
  EXPECT_EQ(f.e, 0);
  // A record of another format gives no variation subtable and no error.
  EXPECT_EQ(createVariationSubtable(f.index, &f.e, 0), nullptr);
  EXPECT_EQ(f.e, 0);
}

}  // namespace
}  // namespace tq::fonts
