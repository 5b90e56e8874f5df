// Edge building, morph interpolation and the stroke builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/shapes/edge_builder.h"
#include "render/shapes/shape_test_host.h"
#include "shape_encoder.h"

namespace tq {
namespace {

using namespace tq::moviewriter;

// Copies the edges in list order, so a test can count and index them. The copies keep their next
// pointers, which go stale once the list is freed; after that, read just the other fields.
std::vector<RasterEdge> listed(RasterEdge* e) {
  std::vector<RasterEdge> out;
  for (; e; e = e->next) out.push_back(*e);
  return out;
}

// Ties an edge list to the host that hands out its edges. The destructor body runs before the
// members die, so the edges go back while the host still exists. A builder holds the address of
// list and must not be used after this object is gone.
struct Edges {
  TestShapeHost host;
  RasterEdge* list = nullptr;
  explicit Edges(int version = 10) : host(version) {}
  ~Edges() { freeEdgeList(host, &list); }
  std::vector<RasterEdge> all() const { return listed(list); }
  size_t count() const { return all().size(); }
};

// Hands one segment per case to a fresh builder and counts the edges that come out. 0x9000 is
// 36864, more than a signed 16-bit difference can hold, so at version 10 that line is cut into two
// halves of 18432 although both of its ends fit 16 bits.
TEST(EdgeBuilding, SegmentTable) {
  // Marks a case that needs at least one edge, where the exact number of pieces is not part of the
  // rule.
  constexpr size_t kSome = SIZE_MAX;
  struct Case {
    const char* what;
    int version;
    bool outline;
    ShapeCurve c;
    size_t edges;
  } cases[] = {
      {"horizontal line dropped", 10, false, {0, 5, 50, 5, 100, 5, 1}, 0},
      {"horizontal line kept in outline mode", 10, true, {0, 5, 50, 5, 100, 5, 1}, 1},
      {"control 2 above a flat curve is clamped (flat: dropped)", 10, false, {0, 0, 50, -2, 100, 0, 0}, 0},
      {"control 3 above splits at the extremum", 10, false, {0, 0, 50, -3, 100, 0, 0}, kSome},
      {"0x9000 line splits at version 10", 10, false, {0, -0x4800, 0, 0, 0, 0x4800, 1}, 2},
      {"0x9000 line stays whole at version 13", 13, false, {0, -0x4800, 0, 0, 0, 0x4800, 1}, 1},
      // 2^24 high: 16 nested halvings give 2^16 pieces of 256.
      {"16 splits are made", 13, false, {0, 0, 1, 1 << 23, 0, 1 << 24, 0}, 65536},
      {"a 17th is not: the curve is dropped", 13, false, {0, 0, 1, 1 << 24, 0, 1 << 25, 0}, 0},
      {"entirely below the 16-bit range", 12, false, {0, 40000, 0, 40050, 0, 40100, 1}, 0},
  };
  for (const Case& c : cases) {
    Edges e(c.version);
    EdgeBuilder b(e.host, c.outline, &e.list);
    b.addCurve(c.c);
    if (c.edges == kSome)
      EXPECT_GT(e.count(), 0u) << c.what;
    else
      EXPECT_EQ(e.count(), c.edges) << c.what;
    // Nested splits count through depth. It has to be back at 0 after each segment, also after one
    // dropped for nesting too deep, or the next segment would start with part of kMaxSplitDepth
    // used up.
    EXPECT_EQ(b.depth, 0) << c.what;
  }
}

// A long line split at version 10 keeps the direction it ran in, upward or
// downward: the fills on its two sides depend on it.
TEST(EdgeBuilding, SplitLongLinesKeepTheirDirection) {
  for (int8_t way : {1, -1}) {
    Edges e(10);
    EdgeBuilder b(e.host, false, &e.list);
    const int32_t top = -0x4800, bottom = 0x4800;
    b.addCurve(way > 0 ? ShapeCurve{5, top, 5, 0, 5, bottom, 1} : ShapeCurve{5, bottom, 5, 0, 5, top, 1});
    auto all = e.all();
    ASSERT_EQ(all.size(), 2u);
    for (const RasterEdge& r : all) {
      // Both pieces are stored from top to bottom whichever way the line ran, so direction is what
      // still tells the two cases apart.
      EXPECT_EQ(r.direction, way);
      EXPECT_LT(r.y1, r.y2);
    }
  }
}

TEST(EdgeBuilding, ClampedControlPointAndStraightFlag) {
  Edges e;
  EdgeBuilder b(e.host, false, &e.list);
  // The ends lie at y 0 and 100, so a control point at -2 would make the curve turn back above its
  // start. Clamped to 0 it stays monotonic and in one piece, and it is too far from the chord
  // midpoint (50, 50) to count as straight.
  b.addCurve({0, 0, 40, -2, 100, 100, 0});
  auto all = e.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].cy, 0);
  EXPECT_EQ(all[0].straight, 0);
  // Within 2 units of the chord midpoint: straight.
  Edges f;
  EdgeBuilder g(f.host, false, &f.list);
  g.addCurve({0, 0, 51, 50, 100, 100, 0});
  EXPECT_EQ(f.all()[0].straight, 1);
}

// An edge wholly to the left or right of the 16-bit range still bounds a fill on the rows it
// spans, so it is kept as a vertical at the border. One wholly below the range is dropped, as
// SegmentTable shows.
TEST(EdgeBuilding, FarEdgesBecomeBorderVerticalsKeepingDirection) {
  for (int side : {-1, 1}) {
    Edges e(12);
    EdgeBuilder b(e.host, false, &e.list);
    int32_t x = side * 40000;
    b.addCurve({x, 200, x + side * 100, 150, x, 100, 0});  // runs upwards
    auto all = e.all();
    ASSERT_EQ(all.size(), 1u);
    int32_t border = side < 0 ? -32640 : 32639;
    EXPECT_EQ(all[0].x1, border);
    EXPECT_EQ(all[0].x2, border);
    EXPECT_EQ(all[0].y1, 100);
    EXPECT_EQ(all[0].y2, 200);
    EXPECT_EQ(all[0].direction, -1);
  }
  // Partly in range: split until the pieces fit, none left beyond 16 bits.
  Edges e(12);
  EdgeBuilder b(e.host, false, &e.list);
  // Runs from x 30000 to 38000 and so crosses 32767 on the way.
  b.addCurve({30000, 0, 34000, 100, 38000, 200, 0});
  for (const RasterEdge& r : e.all())
    for (int32_t v : {r.x1, r.y1, r.cx, r.cy, r.x2, r.y2}) EXPECT_TRUE(v >= -32768 && v <= 32767) << v;
  EXPECT_GT(e.count(), 0u);
}

TEST(EdgeBuilding, RunningOutOfEdgesDropsSegments) {
  Edges e(13);
  // The host hands out three edges and then no more. The pieces that got one stay in the list and
  // the rest of the curve is dropped.
  e.host.edgeLimit = 3;
  EdgeBuilder b(e.host, false, &e.list);
  b.addCurve({0, 0, 0, 1000, 0, 2000, 0});
  EXPECT_EQ(e.count(), 3u);
}

TEST(MorphLerp, RoundingAndLimits) {
  EXPECT_EQ(lerpInt(0, 3, 0x8000), 2);     // 1.5 rounds up
  EXPECT_EQ(lerpInt(0, -3, 0x8000), -1);   // -1.5 rounds towards +inf
  EXPECT_EQ(lerpInt(10, 20, 0), 10);
  EXPECT_EQ(lerpInt(10, 20, 0x10000), 20);
  EXPECT_EQ(lerpInt(INT32_MIN, INT32_MAX, 0x10000), INT32_MAX);  // 64-bit products
  // Ratios outside 0 to 0x10000 are clamped for colours: -5 gives the start colour unchanged and
  // 0x10001 the end colour.
  EXPECT_EQ(lerpColor(0x11223344, 0xffffffff, -5), 0x11223344u);
  EXPECT_EQ(lerpColor(0x11223344, 0xffffffff, 0x10001), 0xffffffffu);
  // Each channel is interpolated by itself and halves round up: 255 becomes 127.5 and then 0x80,
  // while 0x80 becomes 0x40.
  EXPECT_EQ(lerpColor(0x00000000, 0xff804020, 0x8000), 0x80402010u);
  SRECT r;
  // 0x4000 is a quarter of the way. The fields run xmin, xmax, ymin, ymax, so 100 to 300 gives 150
  // and 100 to 0 gives 75.
  lerpRect({0, 100, 0, 100}, {100, 300, -100, 0}, 0x4000, r);
  EXPECT_EQ(r, (SRECT{25, 150, -25, 75}));
  MATRIX m;
  lerpMatrix({0x10000, 0, 0, 0x10000, 0, 0, 0}, {0x30000, 0, 0, 0x10000, 100, 0, 0}, 0x8000, m, false);
  EXPECT_EQ(m.a, 0x20000);
  EXPECT_EQ(m.tx, 50);
}

// A shape and the morph whose start (or end) outline it is.
struct MorphPair {
  std::vector<uint8_t> startShape, endShape, morph;
};

// Encodes the same geometry twice: as two plain shapes with styles of their own, and as one morph
// between them. At ratio 0 and 0x10000 the morph must then build what the plain shapes build. The
// tag chooses the form of the morph's styles and has to agree with the tag code that Built::morph
// sets.
MorphPair morphPair(int tag) {
  ShapeFill a = ShapeFill::solid(0x204080ff), b = ShapeFill::solid(0x804020ff);
  ShapeLine la{40, 0x000000ff, 0, 0x300, {}}, lb{120, 0xff0000ff, 0, 0x300, {}};
  auto outline = [](ShapeRecords& r, int32_t s) {
    r.change(std::make_pair(100 * s, 100), 1, -1, 1)
        .line(1000 * s, 0)
        .curve(300, 500 * s, -300, 500)
        .line(-1000 * s, 0)
        .line(0, -1000)
        .end();
  };
  MorphPair p;
  for (int which = 0; which < 2; ++which) {
    ShapeStyles st;
    st.fills = {which ? b : a};
    st.lines = {which ? lb : la};
    ShapeRecords r(1, 1);
    outline(r, which ? 2 : 1);
    TagBody body;
    // Built::shape parses these bytes under tag code 32, so the styles are written in that form.
    writeShapeStyles(body, st, ShapeForm::forTag(32));
    body.bytes(r.finish());
    (which ? p.endShape : p.startShape) = body.data();
  }
  MorphStyles ms;
  ms.fills = {{a, b}};
  ms.lines = {{la, lb}};
  ShapeRecords s(1, 1), e(0, 0);
  outline(s, 1);
  // The end outline without styles.
  e.moveTo(200, 100).line(2000, 0).curve(300, 1000, -300, 500).line(-2000, 0).line(0, -1000).end();
  TagBody rest;
  writeMorphStyles(rest, ms, ShapeForm::forTag(tag));
  rest.bytes(s.finish());
  TagBody all;
  // The leading field holds the length of the styles and start records together, counted from the
  // end of the field itself. It is how the parser finds the end edges.
  all.u32(uint32_t(rest.data().size())).bytes(rest.data()).bytes(e.finish());
  p.morph = all.data();
  return p;
}

// Runs one of the two drivers over encoded bytes and owns what it builds. The parser is local to
// each call, while edges and fills outlive it here, and the edges are given back before host is
// destroyed.
struct Built {
  TestShapeHost host;
  RasterEdge* edges = nullptr;
  FillSource* fills = nullptr;
  bool ok = false;
  ~Built() {
    freeEdgeList(host, &edges);
    freeFillSourceChain(&fills);
  }
  void shape(const std::vector<uint8_t>& bytes, const MATRIX& m = {}) {
    ShapeParser p(host, nullptr, 10, bytes.data(), int32_t(bytes.size()), 0, m);
    p.setTagCode(32);
    ShapeBuild b{&edges, &fills};
    // Both drivers get the same factor, since it affects how strokes are built and the results are
    // compared edge by edge.
    b.minimumWidth = 4;
    ok = buildShapeEdges(p, b, true, false);
  }
  void morph(const std::vector<uint8_t>& bytes, int32_t ratio, const MATRIX& m = {}) {
    ShapeParser p(host, nullptr, 10, bytes.data(), int32_t(bytes.size()), 0, m);
    p.setTagCode(46);
    ShapeBuild b{&edges, &fills};
    b.minimumWidth = 4;
    ok = buildMorphShapeEdges(p, b, ratio);
  }
};

// Compares geometry, direction and rule in list order. The fill pointers are left out, because two
// builds have separate fill objects. A size mismatch ends this helper but not the test that called
// it.
void expectSameEdges(const std::vector<RasterEdge>& a, const std::vector<RasterEdge>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x1, b[i].x1) << i;
    EXPECT_EQ(a[i].y1, b[i].y1) << i;
    EXPECT_EQ(a[i].cx, b[i].cx) << i;
    EXPECT_EQ(a[i].cy, b[i].cy) << i;
    EXPECT_EQ(a[i].x2, b[i].x2) << i;
    EXPECT_EQ(a[i].y2, b[i].y2) << i;
    EXPECT_EQ(a[i].straight, b[i].straight) << i;
    EXPECT_EQ(a[i].direction, b[i].direction) << i;
    EXPECT_EQ(a[i].rule, b[i].rule) << i;
  }
}

TEST(MorphEdges, EndsReproduceTheirShapes) {
  // Scale, skew and translation are all non-zero, so each factor of the matrix takes part in the
  // comparison.
  MATRIX m{0x30000, 0x1000, -0x2000, 0x28000, 700, -300, 0};
  MorphPair p = morphPair(46);
  for (int end = 0; end < 2; ++end) {
    Built plain, morph;
    plain.shape(end ? p.endShape : p.startShape, m);
    morph.morph(p.morph, end ? 0x10000 : 0, m);
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(morph.ok);
    expectSameEdges(listed(plain.edges), listed(morph.edges));
    // The interpolated styles match the plain shape's too.
    FillSource* pf = plain.fills;
    FillSource* mf = morph.fills;
    for (; pf && mf; pf = pf->nextFill, mf = mf->nextFill)
      EXPECT_EQ(pf->color.toArgb(), mf->color.toArgb());
  }
}

TEST(MorphEdges, InterpolatedStylesAtThreeRatios) {
  MorphPair p = morphPair(46);
  // Halfway, red goes from 0x20 to 0x80 and gives 0x50, green stays 0x40, and blue goes from 0x80
  // to 0x20 and gives 0x50.
  struct Case {
    int32_t ratio;
    uint32_t fill;
  } cases[] = {{0, 0xff204080u}, {0x8000, 0xff504050u}, {0x10000, 0xff804020u}};
  for (const Case& c : cases) {
    Built b;
    b.morph(p.morph, c.ratio);
    ASSERT_TRUE(b.ok);
    // The list is newest first: the line's fill, then the fill style.
    ASSERT_NE(b.fills, nullptr);
    ASSERT_NE(b.fills->nextFill, nullptr);
    EXPECT_EQ(b.fills->nextFill->color.toArgb(), c.fill) << c.ratio;
  }
}

// Both ends use the same bitmap, with tx 0 at the start and 1000 at the end. Halfway, version 8
// gives 500, while version 7 keeps the start matrix and gives 0. The outlines are empty, so
// reading the styles is all that produces anything.
TEST(MorphEdges, BitmapMatricesHoldAtTheStartBelowVersion8) {
  BitmapImage image;
  image.create(BitmapImage::kArgb32, 8, 8, nullptr, false, false);
  ShapeFill f0, f1;
  f0.type = f1.type = 0x41;
  f0.bitmapId = f1.bitmapId = 5;
  f0.matrix.tx = 0;
  f1.matrix.tx = 1000;
  MorphStyles ms;
  ms.fills = {{f0, f1}};
  ShapeRecords s(1, 0), e(0, 0);
  s.end();
  e.end();
  TagBody rest;
  writeMorphStyles(rest, ms, ShapeForm::forTag(46));
  rest.bytes(s.finish());
  TagBody all;
  all.u32(uint32_t(rest.data().size())).bytes(rest.data()).bytes(e.finish());
  for (int version : {7, 8}) {
    TestShapeHost host(version);
    TestCharacters chars;
    chars.bitmaps[5] = &image;
    FillSource* fills = nullptr;
    RasterEdge* edges = nullptr;
    ShapeParser p(host, &chars, version, all.data().data(), int32_t(all.data().size()), 0, MATRIX{});
    p.setTagCode(46);
    ShapeBuild b{&edges, &fills};
    ASSERT_TRUE(buildMorphShapeEdges(p, b, 0x8000));
    ASSERT_NE(fills, nullptr);
    ASSERT_EQ(fills->kind, FillKind::Bitmap);
    EXPECT_EQ(static_cast<ShapeFillSource*>(fills)->styleMatrix.tx, version >= 8 ? 500 : 0);
    freeFillSourceChain(&fills);
  }
}

TEST(MorphEdges, EndRecordsThatAreNotEdgesInterpolateTowardsTheEndPoint) {
  ShapeStyles none;
  MorphStyles ms;
  ms.fills = {{ShapeFill::solid(0xffffffff), ShapeFill::solid(0xffffffff)}};
  ShapeRecords s(1, 0), e(0, 0);
  s.change(std::make_pair(0, 0), 1).line(0, 1000).end();
  // Two style changes before the end shape's edge: the second is used as it is.
  e.moveTo(400, 400).moveTo(800, 800).line(0, 1000).end();
  TagBody rest;
  writeMorphStyles(rest, ms, ShapeForm::forTag(46));
  rest.bytes(s.finish());
  TagBody all;
  all.u32(uint32_t(rest.data().size())).bytes(rest.data()).bytes(e.finish());
  Built b;
  b.morph(all.data(), 0x8000);
  auto edges = listed(b.edges);
  ASSERT_EQ(edges.size(), 1u);
  // Halfway from (0,0)-(0,1000) to the end parser's point (400, 400).
  EXPECT_EQ(edges[0].x1, 200);
  EXPECT_EQ(edges[0].y1, 200);
  EXPECT_EQ(edges[0].x2, 200);
  // The start edge ends at y 1000 and is drawn towards 400, so halfway is 700. Both of its ends
  // move towards the same point, which is why the edge is 500 tall and not 1000.
  EXPECT_EQ(edges[0].y2, 700);
}

TEST(MorphEdges, BadOffsetsAbortWithoutEdges) {
  MorphPair p = morphPair(46);
  // The offsets cover a huge positive value, the sign bit alone, a value that is -16 when read as
  // signed, and the full buffer size. The last points 4 bytes past the end, because offsets count
  // from after the field.
  for (uint32_t offset : {0x7fffffffu, 0x80000000u, 0xfffffff0u, uint32_t(p.morph.size())}) {
    std::vector<uint8_t> bytes = p.morph;
    std::memcpy(bytes.data(), &offset, 4);
    Built b;
    b.morph(bytes, 0x8000);
    EXPECT_FALSE(b.ok) << offset;
    EXPECT_EQ(b.edges, nullptr) << offset;
    EXPECT_EQ(b.host.abortReason, 1) << offset;
  }
  // Too short to hold the offset: the error flag, no abort.
  std::vector<uint8_t> tiny = {1, 2};
  Built b;
  b.morph(tiny, 0);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.host.abortReason, 0);
}

// ---- strokes

struct Stroke {
  // host, list and fill are declared before s because the builder is constructed on the host and
  // the list's address, and members are initialized in declaration order.
  TestShapeHost host;
  RasterEdge* list = nullptr;
  FillSource fill;
  StrokeBuilder s;
  Stroke(int factor, uint16_t flags, bool outline = false)
      : host(10), s(host, outline, &list, factor, flags) {}
  ~Stroke() { freeEdgeList(host, &list); }
  // Strokes a polyline as straight segments between neighbouring points. Repeating the first point
  // at the end makes a closed path, and a single point adds no segment.
  void path(int32_t width, std::initializer_list<SPOINT> pts) {
    s.beginStroke(width, &fill);
    const SPOINT* prev = nullptr;
    for (const SPOINT& p : pts) {
      // A straight segment still carries a control point, the midpoint of its ends. The sum is
      // taken in 64 bits so that large coordinates cannot overflow.
      if (prev)
        s.addSegment({prev->x, prev->y, int32_t((int64_t(prev->x) + p.x) >> 1),
                      int32_t((int64_t(prev->y) + p.y) >> 1), p.x, p.y, 1});
      prev = &p;
    }
    s.endStroke();
  }
};

// An odd width cannot be centred on a whole unit. Width 3 around y 0 therefore covers -1 to 2,
// with the extra unit on the positive side, and width 1 covers 0 to 1.
TEST(Strokes, ThinHorizontalBands) {
  struct Case {
    int32_t width;
    int32_t top, bottom;
  } cases[] = {{1, 0, 1}, {2, -1, 1}, {3, -1, 2}};
  for (const Case& c : cases)
    for (bool reversed : {false, true}) {
      Stroke k(1, 0);
      if (reversed)
        k.path(c.width, {{100, 0}, {0, 0}});
      else
        k.path(c.width, {{0, 0}, {100, 0}});
      int32_t top = INT32_MAX, bottom = INT32_MIN;
      for (const RasterEdge& e : listed(k.list)) {
        top = std::min(top, e.y1);
        bottom = std::max(bottom, e.y2);
      }
      // Run backwards, a band of width 3 may have its extra unit on the other side, so its
      // thickness is checked and not its position.
      if (c.width == 3 && reversed) {
        EXPECT_EQ(bottom - top, 3) << c.width;
        continue;
      }
      EXPECT_EQ(top, c.top) << c.width << " reversed " << reversed;
      EXPECT_EQ(bottom, c.bottom) << c.width << " reversed " << reversed;
    }
}

// With hinting the width becomes a multiple of the factor, here 4, and not less than one factor: 3
// goes up to 4, and 6, halfway between 4 and 8, goes down to 4.
TEST(Strokes, HintingRoundsTheWidth) {
  for (auto [width, want] : {std::pair{8, 8}, {6, 4}, {3, 4}}) {
    Stroke k(4, kLinePixelHinting);
    k.s.beginStroke(width, &k.fill);
    EXPECT_EQ(k.s.width, want) << width;
  }
}

// The flags hold the join from bit 4, the start cap from bit 6 and the end cap from bit 8, so 2 <<
// 6 | 1 << 8 is a square start and a flat end. Round parts are made of curves and the others of
// lines, so curvesIn, counted before splitting, tells which were drawn.
TEST(Strokes, ArcsJoinsAndCaps) {
  // Round caps: 180 degrees as four curves each.
  {
    Stroke k(2, 0);
    k.path(40, {{0, 0}, {1000, 0}});
    EXPECT_EQ(k.s.curvesIn, 8);
  }
  // A right-angle round join with flat caps: two curves on the outer side.
  {
    Stroke k(2, 1 << 6 | 1 << 8);
    k.path(5, {{0, 0}, {1000, 0}, {1000, 1000}});
    EXPECT_EQ(k.s.curvesIn, 2);
  }
  // Closed: a join, no caps; with no-close set, caps.
  {
    Stroke k(2, 1 << 4);
    k.path(40, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 0}});
    // The caps are left round here, so drawing them would have added eight curves. Zero shows that
    // the closed path got a bevel join at its start instead.
    EXPECT_EQ(k.s.curvesIn, 0);
    Stroke open(2, 1 << 4 | kLineNoClose);
    open.path(40, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 0}});
    EXPECT_EQ(open.s.curvesIn, 8);
  }
  // Flat end, square start: one line across the end, three at the start.
  {
    Stroke k(2, 2 << 6 | 1 << 8);
    k.path(40, {{0, 0}, {1000, 0}});
    // A square cap reaches back half the width, to x -20, while a flat one would leave nothing
    // left of 0.
    int leftOfStart = 0;
    for (const RasterEdge& e : listed(k.list)) leftOfStart += std::min(e.x1, e.x2) < 0;
    EXPECT_EQ(k.s.curvesIn, 0);
    EXPECT_GT(leftOfStart, 0);
  }
}

// The path turns back on itself at 10 degrees, so its full miter reaches 20 / sin(5°), about 229
// units from the corner. A limit of 768 is 3 in steps of 1/256 and cuts it at three half widths,
// 60 units; 0x2000 is 32 and leaves it whole.
TEST(Strokes, MiterIsCutAtOneAndAHalfWidths) {
  const double kAngle = 10 * M_PI / 180;
  int32_t w = 40;
  SPOINT a{-1000, 0}, corner{0, 0};
  SPOINT b{int32_t(std::lround(-1000 * std::cos(kAngle))), int32_t(std::lround(1000 * std::sin(kAngle)))};
  for (auto [miter, reach] : {std::pair{768, 1.5 * w}, {0x2000, 0.5 * w / std::sin(kAngle / 2)}}) {
    Stroke k(2, 2 << 4 | 1 << 6 | 1 << 8);
    k.s.miterLimit = uint16_t(miter);
    k.path(w, {a, corner, b});
    double far = 0;
    for (const RasterEdge& e : listed(k.list))
      for (SPOINT p : {SPOINT{e.x1, e.y1}, SPOINT{e.x2, e.y2}}) {
        double d = std::hypot(p.x, p.y);
        // Leaves out the far ends of the two legs, about 1000 units away, so that the join alone
        // sets the reach.
        if (d < 500) far = std::max(far, d);
      }
    EXPECT_NEAR(far, reach, 2.0) << miter;
  }
}

TEST(Strokes, Dots) {
  struct Case {
    const char* what;
    int factor;
    uint16_t flags;
    int32_t width;
    int curves;
    bool any;
    int32_t left, right;  // x extent around the point at 1000
  } cases[] = {
      {"round caps: two half circles", 4, 0, 40, 8, true, 980, 1020},
      {"square caps: a square", 4, 2 << 6 | 2 << 8, 40, 0, true, 980, 1020},
      {"round start, flat end", 4, 1 << 8, 40, 4, true, 980, 1020},
      {"thin, unhinted, end cap none: nothing", 1, 1 << 8, 2, 0, false, 0, 0},
      {"thin: the two sides of a square", 1, 0, 2, 0, true, 999, 1001},
  };
  for (const Case& c : cases) {
    Stroke k(c.factor, c.flags);
    k.s.beginStroke(c.width, &k.fill);
    // A point is recorded only while a stroke is open, so this has to stand between beginStroke
    // and endStroke, which then draws the dot.
    k.s.markPoint({1000, 1000});
    k.s.endStroke();
    auto all = listed(k.list);
    EXPECT_EQ(!all.empty(), c.any) << c.what;
    EXPECT_EQ(k.s.curvesIn, c.curves) << c.what;
    // Without edges there is no extent to measure, and left and right would keep their starting
    // limits.
    if (all.empty()) continue;
    int32_t left = INT32_MAX, right = INT32_MIN;
    for (const RasterEdge& e : all) {
      left = std::min({left, e.x1, e.x2});
      right = std::max({right, e.x1, e.x2});
    }
    EXPECT_NEAR(left, c.left, 1) << c.what;
    EXPECT_NEAR(right, c.right, 1) << c.what;
  }
}

// Repeated points passed to addSegment do not count as a recorded point, so no dot is drawn,
// unlike after markPoint.
TEST(Strokes, DegenerateSegmentsAddNothing) {
  Stroke k(4, 0);
  k.path(40, {{5, 5}, {5, 5}, {5, 5}});
  EXPECT_EQ(k.list, nullptr);
}

TEST(Strokes, OutlineCaptureKeepsCentreLinesWithWidths) {
  Stroke k(4, 0, true);
  k.path(40, {{0, 0}, {1000, 0}, {1000, 1000}});
  auto all = listed(k.list);
  // One edge per segment, not the two sides of a stroke. The first segment is horizontal and would
  // be dropped outside outline mode.
  ASSERT_EQ(all.size(), 2u);
  for (const RasterEdge& e : all) EXPECT_EQ(e.widthWord, 40);
}

TEST(Strokes, ThinCurveSplittingEndsNearTheIntegerLimits) {
  Stroke k(1, 0);
  k.s.beginStroke(2, &k.fill);
  // A cusp-like curve spanning about 2^31: halving reaches a fixed point.
  k.s.addSegment({-(1 << 30), -(1 << 30), 1 << 30, 1 << 30, -(1 << 30), (1 << 30) - 7, 0});
  k.s.endStroke();
  // Splitting that did not settle would keep taking edges from the host, so a bounded count shows
  // that it came to an end.
  EXPECT_LT(k.host.allocated, 1 << 20);
  // In-range curves are split as before.
  Stroke small(1, 0);
  small.s.beginStroke(2, &small.fill);
  small.s.addSegment({0, 0, 100, 100, 0, 200, 0});
  small.s.endStroke();
  EXPECT_GT(small.host.allocated, 2);
}

}  // namespace
}  // namespace tq
