#include "text/fonts/glyphs/charstring.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "text/fonts/glyphs/glyph_sites.h"
#include "text/fonts/base/error_sites.h"
#include "text/fonts/sfnt/sfnt_sites.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;
using testing::ByteWriter;
using testing::CffFontSpec;
using testing::CharstringWriter;
using testing::CountingAllocator;
using testing::DictWriter;

constexpr Fixed u(int32_t v) { return v << 16; }

struct PathSink {
  OutlineSink sink;
  std::vector<OutlineSegment> segments;
  PathSink() {
    auto keep = [](OutlineSink* s, const OutlineSegment* seg) {
      reinterpret_cast<PathSink*>(s)->segments.push_back(*seg);
    };
    sink.moveTo = sink.lineTo = sink.quadTo = sink.cubicTo = keep;
  }
};

// A CFF table in memory, opened.
struct CffFixture {
  explicit CffFixture(const CffFontSpec& spec) : data(testing::buildCff(spec)) {
    table = SfntTable::createMemoryTable(&alloc, &e, data.data(), int64_t(data.size()));
    font = cffOpen(&alloc, &e, table);
  }
  ~CffFixture() {
    cffClose(font);
    table->release();
    EXPECT_EQ(alloc.live(), 0);
  }
  // Runs a glyph at unit scale; returns the error word.
  EngineErrorCode run(uint32_t glyph, Fixed* width = nullptr, int64_t budget = kCharstringTokenBudget,
                      const DeviceTransform& t = DeviceTransform()) {
    path = PathSink();
    Fixed w = 0;
    cffSelectFontDict(font, glyph);
    CharstringReader reader;
    if (cffOpenCharstring(font, glyph, &reader) == 0) {
      runCharstring(font, &alloc, &e, t, &reader, &path.sink, &w, budget);
      reader.close();
    }
    if (width != nullptr) *width = w;
    EngineErrorCode out = e;
    e = 0;
    return out;
  }
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes data;
  SfntTable* table = nullptr;
  CffFont* font = nullptr;
  PathSink path;
};


TEST(GlyphSites, AllSiteNumbersAreUnique) {
  std::vector<int32_t> sites;
#define TQ_COLLECT(name, number) sites.push_back(number);
  TQ_FONT_BASE_SITES(TQ_COLLECT)
  TQ_FONT_SFNT_SITES(TQ_COLLECT)
  TQ_FONT_GLYPH_SITES(TQ_COLLECT)
#undef TQ_COLLECT
  std::sort(sites.begin(), sites.end());
  EXPECT_EQ(std::adjacent_find(sites.begin(), sites.end()), sites.end());
}

TEST(CffReader, DictValuesAndDefaults) {
  CffFontSpec spec;
  spec.charstrings = {CharstringWriter().op(14).take()};
  DictWriter top;
  top.real("0.001").integer(0).integer(0).real("0.001").integer(0).integer(0).op(0x0C07);
  spec.topDictExtra = top.take();
  DictWriter priv;
  // 15 blue values keep 14; a negative BlueScale keeps the default.
  for (int i = 0; i < 15; ++i) priv.integer(i == 0 ? -10 : 5);
  priv.op(6);
  priv.integer(1).integer(2).integer(3).integer(4).integer(5).integer(6).integer(7).op(7);
  priv.real("-0.5").op(0x0C09);
  priv.real("1.5E3").op(20).real("0.5").op(21);
  priv.integer(-1200).op(11);
  spec.privateDictExtra = priv.take();
  CffFixture f(spec);
  ASSERT_NE(f.font, nullptr) << std::hex << f.e;
  EXPECT_EQ(f.font->fontMatrix[0], 1073742);
  EXPECT_EQ(f.font->fontMatrix[3], 1073742);
  EXPECT_EQ(f.font->blueValues.count, 14);
  EXPECT_EQ(f.font->blueValues.values[0], u(-10));
  EXPECT_EQ(f.font->blueValues.values[13], u(-10 + 13 * 5));
  EXPECT_EQ(f.font->otherBlues.count, 6);  // 7 rounded down to even
  EXPECT_EQ(f.font->blueScale, 2597);
  EXPECT_EQ(f.font->defaultWidthX, u(1500));
  EXPECT_EQ(f.font->nominalWidthX, 0x8000);
  EXPECT_EQ(f.font->stdVW, u(-1200));
}

TEST(CffReader, RealNumbers) {
  struct Case {
    const char* text;
    int32_t value;
    int32_t tag;
  };
  const Case cases[] = {{"1.5E3", u(1500), kOperandFixed}, {"0.5", 0x8000, kOperandFixed},
                        {"0.001", 1073742, kOperandFract}, {"-2.25", -0x24000, kOperandFixed},
                        {"0.039625", 42547022, kOperandFract}, {"40000", 40000, kOperandInteger}};
  for (const Case& c : cases) {
    // defaultWidthX pops the pushed value as 16.16, converting by its tag.
    CffFontSpec spec;
    spec.charstrings = {CharstringWriter().op(14).take()};
    spec.privateDictExtra = DictWriter().real(c.text).op(20).take();
    CffFixture f(spec);
    ASSERT_NE(f.font, nullptr) << c.text;
    Fixed want = c.tag == kOperandInteger ? u(c.value) : c.tag == kOperandFract ? (c.value + 8192) >> 14 : c.value;
    EXPECT_EQ(f.font->defaultWidthX, want) << c.text;
  }
  // BlueScale 0.039625 becomes 2597 in 16.16.
  CffFontSpec spec;
  spec.charstrings = {CharstringWriter().op(14).take()};
  spec.privateDictExtra = DictWriter().real("0.039625").op(0x0C09).take();
  CffFixture f(spec);
  ASSERT_NE(f.font, nullptr);
  EXPECT_EQ(f.font->blueScale, 2597);
}

TEST(CffReader, HostileStructures) {
  {
    // An FDArray of 257 entries fails to open.
    CffFontSpec spec;
    spec.cid = true;
    spec.fdCount = 257;
    spec.charstrings = {CharstringWriter().op(14).take()};
    spec.fdRanges = {{0, 0}};
    CffFixture f(spec);
    EXPECT_EQ(f.font, nullptr);
    EXPECT_EQ(errorKind(f.e), kErrMalformed);
    EXPECT_EQ(errorModule(f.e), kModCffReader);
  }
  {
    // A glyph before the first FDSelect range fails with kind 7.
    CffFontSpec spec;
    spec.cid = true;
    spec.fdCount = 2;
    spec.charstrings = {CharstringWriter().op(14).take(), CharstringWriter().op(14).take(),
                        CharstringWriter().op(14).take()};
    spec.fdRanges = {{1, 0}, {2, 1}};
    CffFixture f(spec);
    ASSERT_NE(f.font, nullptr);
    EXPECT_EQ(f.run(1), 0);
    EXPECT_EQ(f.font->currentFd, 0);
    EXPECT_EQ(f.run(2), 0);
    EXPECT_EQ(f.font->currentFd, 1);
    EngineErrorCode e = f.run(0);
    EXPECT_EQ(errorKind(e), kErrMalformed);
    EXPECT_EQ(errorModule(e), kModCffReader);
    EXPECT_EQ(f.font->currentFd, -1);
  }
  {
    // A CharStrings INDEX with a falling offset: the element cannot be opened.
    CffFontSpec spec;
    spec.charstrings = {CharstringWriter().n(1).n(2).op(21).op(14).take(), CharstringWriter().op(14).take()};
    Bytes cff = testing::buildCff(spec);
    CffFixture probe(spec);
    ASSERT_NE(probe.font, nullptr);
    uint64_t offsets = probe.font->charStrings.offsetsPosition;
    uint32_t offSize = probe.font->charStrings.offSize;
    ASSERT_EQ(offSize, 1u);
    probe.data[offsets + 1] = 0;  // element 0 ends before it starts
    CharstringReader r;
    EXPECT_NE(cffOpenCharstring(probe.font, 0, &r), 0);
    EXPECT_EQ(errorKind(probe.e), kErrMalformed);
    probe.e = 0;
  }
}

TEST(Charstring, WidthsStemsAndImplicitEnds) {
  CffFontSpec spec;
  spec.privateDictExtra = DictWriter().integer(600).op(20).integer(500).op(21).take();
  spec.charstrings = {
      CharstringWriter().n(100).op(22).take(),                       // hmoveto, no width, no endchar
      CharstringWriter().n(20).n(100).op(22).op(14).take(),          // width 20
      CharstringWriter().n(10).n(20).n(5).n(10).op(1).op(14).take(),  // hstem
      CharstringWriter().n(0).n(0).n(65).n(97).op(14).take(),         // accented endchar
      CharstringWriter().fixed(0x10000).op(10).take(),                // fixed subroutine index
  };
  spec.localSubrs = {CharstringWriter().op(11).take()};
  CffFixture f(spec);
  ASSERT_NE(f.font, nullptr);
  Fixed width;
  EXPECT_EQ(f.run(0, &width), 0);
  EXPECT_EQ(width, u(600));
  EXPECT_EQ(f.run(1, &width), 0);
  EXPECT_EQ(width, u(520));
  EXPECT_EQ(f.run(2, &width), 0);
  EngineErrorCode e = f.run(3);
  EXPECT_EQ(errorKind(e), kErrGaveUp);
  EXPECT_EQ(errorModule(e), kModInterpreter);
  e = f.run(4);
  EXPECT_EQ(errorKind(e), kErrIndex);
}

// A counter mask places the stems it selects as they stand alone; a later
// hint mask that adds a crowding neighbour keeps them there, and the hint
// mask in force is not replaced by the counter mask.
TEST(Charstring, CounterMaskPlacesStemsAndLeavesTheHintMask) {
  // Stems A (300..350) and B (370..420); each glyph traces a box from B's
  // top (first segment) down to A's bottom (third segment).
  auto glyph = [](int32_t counterBits, int32_t hintBits, bool counterFirst) {
    CharstringWriter w;
    w.n(300).n(50).n(20).n(50).op(1);
    auto counter = [&] { if (counterBits >= 0) w.op(20).raw(uint8_t(counterBits)); };
    if (counterFirst) counter();
    w.op(19).raw(uint8_t(hintBits));
    if (!counterFirst) counter();
    w.n(0).n(420).op(21).n(100).op(6).n(-120).op(7).n(-100).op(6).op(14);
    return w.take();
  };
  CffFontSpec spec;
  spec.charstrings = {
      glyph(-1, 0x40, true),   // B alone
      glyph(-1, 0xC0, true),   // A and B
      glyph(0x40, 0xC0, true),  // counter mask B, then hint mask A and B
      glyph(0x40, 0xC0, false),  // hint mask A and B, then counter mask B
  };
  CffFixture f(spec);
  ASSERT_NE(f.font, nullptr);
  BlueZones zones;
  zones.scale = 786;  // 12 pixels per em of a 1000-unit font
  DeviceTransform t;
  t.scaleX = t.scaleY = 786;
  t.zones = &zones;
  t.hinting = 1;
  struct Ys { Fixed bTop, aBottom; };
  auto trace = [&](uint32_t g) {
    EXPECT_EQ(f.run(g, nullptr, kCharstringTokenBudget, t), 0);
    EXPECT_GE(f.path.segments.size(), 4u);
    if (f.path.segments.size() < 4) return Ys{0, 0};
    return Ys{f.path.segments[1].p1.y, f.path.segments[3].p1.y};
  };
  Ys alone = trace(0), crowded = trace(1), counterFirst = trace(2), counterAfter = trace(3);
  // Crowded by A, B lands elsewhere than alone, and A is hinted only when
  // the hint mask selects it.
  ASSERT_NE(crowded.bTop, alone.bTop);
  ASSERT_NE(crowded.aBottom, alone.aBottom);
  // The counter mask placed B where it stands alone, whichever mask came
  // first (maps are built at the next segment), and A still follows the
  // hint mask's map.
  EXPECT_EQ(counterFirst.bTop, alone.bTop);
  EXPECT_EQ(counterAfter.bTop, alone.bTop);
  EXPECT_EQ(counterFirst.aBottom, crowded.aBottom);
  EXPECT_EQ(counterAfter.aBottom, crowded.aBottom);
}

TEST(Charstring, NestingLimitAndTokenBudget) {
  CffFontSpec spec;
  // Local subroutine i calls subroutine i + 1 (bias 107); the last returns.
  for (int i = 0; i < 11; ++i) {
    CharstringWriter w;
    if (i < 10) w.n(i + 1 - 107).op(10);
    w.op(11);
    spec.localSubrs.push_back(w.take());
  }
  // Glyph 0 calls subr 1 (10 deep: 1..10); glyph 1 calls subr 0 (11 deep).
  spec.charstrings = {CharstringWriter().n(1 - 107).op(10).n(0).n(0).op(21).n(5).n(5).op(5).op(14).take(),
                      CharstringWriter().n(0 - 107).op(10).op(14).take(),
                      // Glyph 2 loops forever through a global subroutine.
                      CharstringWriter().n(-107).op(29).take(),
                      CharstringWriter().n(0).n(0).op(21).n(7).n(0).op(5).op(14).take()};
  spec.globalSubrs = {CharstringWriter().n(-107).op(29).take()};
  CffFixture f(spec);
  ASSERT_NE(f.font, nullptr);
  EXPECT_EQ(f.run(0), 0);
  EXPECT_FALSE(f.path.segments.empty());
  EngineErrorCode e = f.run(1);
  EXPECT_EQ(errorKind(e), kErrIndex);
  EXPECT_EQ(errorModule(e), kModInterpreter);
  // A glyph that loops: stops with kind 15 (a small budget keeps the test
  // short; the scaler's budget is the same check with 20,000,000).
  e = f.run(2, nullptr, 1000);
  EXPECT_EQ(errorKind(e), kErrIndex);  // nesting runs out first in a self-call
  // The next glyph still works.
  EXPECT_EQ(f.run(3), 0);
  ASSERT_EQ(f.path.segments.size(), 3u);  // move, line, closing line
  EXPECT_EQ(f.path.segments[1].p1.x, u(7));
}

TEST(Charstring, TokenBudgetStopsAFlatLoop) {
  // A charstring of 30,000 tokens with a budget of 20,000: kind 15.
  CffFontSpec spec;
  CharstringWriter w;
  for (int i = 0; i < 15000; ++i) w.n(1).op(0x0C00 | 10);  // "add": only clears the stack
  spec.charstrings = {w.op(14).take(), CharstringWriter().op(14).take()};
  CffFixture f(spec);
  ASSERT_NE(f.font, nullptr);
  EngineErrorCode e = f.run(0, nullptr, 20000);
  EXPECT_EQ(errorKind(e), kErrGaveUp);
  EXPECT_EQ(errorModule(e), kModInterpreter);
  EXPECT_EQ(f.run(1), 0);
}

TEST(Charstring, FlexEndsWhereItMust) {
  CffFontSpec spec;
  CharstringWriter hflex;
  hflex.n(0).n(0).op(21).n(10).n(10).n(30).n(10).n(10).n(10).n(10).op(0x0C22).op(14);
  CharstringWriter flex1;
  flex1.n(0).n(0).op(21).n(10).n(1).n(10).n(1).n(10).n(1).n(10).n(1).n(10).n(1).n(10).op(0x0C25).op(14);
  spec.charstrings = {hflex.take(), flex1.take()};
  CffFixture f(spec);
  ASSERT_NE(f.font, nullptr);
  EXPECT_EQ(f.run(0), 0);
  ASSERT_GE(f.path.segments.size(), 3u);
  EXPECT_EQ(f.path.segments[2].p3.y, 0);  // back at the start's y
  EXPECT_EQ(f.path.segments[2].p3.x, u(60));
  EXPECT_EQ(f.run(1), 0);
  EXPECT_EQ(f.path.segments[2].p3.y, 0);
  EXPECT_EQ(f.path.segments[2].p3.x, u(60));
}

}  // namespace
}  // namespace tq::fonts

namespace tq::fonts {
namespace {

// Runs moves and lines through a builder at unit scale with darkening
// (darkenX, darkenY) and returns the device points of its segments.
std::vector<std::array<int32_t, 3>> darkenedPath(const std::vector<std::vector<FixedPoint>>& contours,
                                                         Fixed darkenX, Fixed darkenY, int64_t* area = nullptr) {
  PathSink path;
  DeviceTransform t;
  t.darkening = 1;
  t.darkenX = darkenX;
  t.darkenY = darkenY;
  GlyphPathBuilder b;
  builderInit(&b, &path.sink, t);
  for (const auto& contour : contours) {
    builderMoveTo(&b, contour[0].x, contour[0].y);
    for (size_t i = 1; i < contour.size(); ++i) builderLineTo(&b, contour[i].x, contour[i].y);
  }
  builderClosePath(&b);
  if (area != nullptr) *area = path.sink.signedArea;
  std::vector<std::array<int32_t, 3>> out;
  for (const OutlineSegment& s : path.segments) out.push_back({s.type, s.p1.x, s.p1.y});
  return out;
}

std::vector<std::array<int32_t, 3>> expectedPath(std::initializer_list<std::array<int32_t, 3>> list) { return list; }

TEST(PathBuilder, DarkeningMovesEdgesByDirectionAndJoinsCorners) {
  // A counterclockwise square: the rightward bottom stays, the upward right
  // edge moves by (X, Y), the leftward top by (0, 2Y), the downward left
  // edge by (-X, Y); corners are where the moved edges meet, and the
  // contour ends back on its first point.
  int64_t area = 0;
  auto square = darkenedPath({{{0, 0}, {u(100), 0}, {u(100), u(100)}, {0, u(100)}}}, u(10), u(5), &area);
  EXPECT_GT(area, 0);
  EXPECT_EQ(square, expectedPath({{kSegMove, 0, 0},
                                  {kSegLine, u(110), 0},
                                  {kSegLine, u(110), u(110)},
                                  {kSegLine, u(-10), u(110)},
                                  {kSegLine, u(-10), 0},
                                  {kSegLine, 0, 0}}));
  // A spike up and straight down again: the moved edges are parallel
  // (no intersection), so a short line joins their ends.
  auto spike = darkenedPath({{{0, 0}, {0, u(100)}}}, u(10), u(5));
  EXPECT_EQ(spike, expectedPath({{kSegMove, u(10), u(5)},
                                 {kSegLine, u(10), u(105)},
                                 {kSegLine, u(-10), u(105)},
                                 {kSegLine, u(-10), u(5)},
                                 {kSegLine, u(10), u(5)}}));
  // A very sharp corner: the join would lie far beyond 2 × the amount from
  // the moved ends, so it is refused and the ends are connected by a line.
  auto sharp = darkenedPath({{{0, 0}, {u(1), u(100)}, {u(2), 0}}}, u(10), u(5));
  ASSERT_GE(sharp.size(), 3u);
  EXPECT_EQ(sharp[1], (std::array<int32_t, 3>{kSegLine, u(11), u(105)}));
  EXPECT_EQ(sharp[2], (std::array<int32_t, 3>{kSegLine, u(-9), u(105)}));
  // Without darkening the path is the plain outline.
  PathSink plain;
  GlyphPathBuilder b;
  builderInit(&b, &plain.sink, DeviceTransform());
  builderMoveTo(&b, 0, 0);
  builderLineTo(&b, u(100), 0);
  builderLineTo(&b, u(100), u(100));
  builderLineTo(&b, u(100), u(100));  // zero length: dropped
  builderClosePath(&b);
  ASSERT_EQ(plain.segments.size(), 4u);
  EXPECT_EQ(plain.segments[2].p1.x, u(100));
  EXPECT_EQ(plain.segments[2].p1.y, u(100));
  EXPECT_EQ(plain.segments[3].p1.x, 0);
  EXPECT_EQ(plain.segments[3].p1.y, 0);
  EXPECT_EQ(plain.sink.signedArea, 0);
}

}  // namespace
}  // namespace tq::fonts
