// Style and shape records read from writer-made definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "render/shapes/edge_builder.h"
#include "render/shapes/shape_parser.h"
#include "render/shapes/shape_test_host.h"
#include "shape_encoder.h"

namespace tq {
namespace {

using namespace tq::moviewriter;

// Writes shape definitions with the movie writer, reads them back through ShapeParser and compares
// styles, curves and the error flag with known values. Parsed serves most style tests: its
// constructor encodes the styles and a lone end record, applies the tag's rules and connects its
// own fill list, but leaves readStyles to the test so that options can be changed first. The
// record tests join styles and records with body() and set up the parser themselves. The styles
// must be read before the records they precede. The parser reads the byte vector in place, so that
// vector must stay alive and unchanged meanwhile.
struct Parsed {
  TestShapeHost host;
  TestCharacters chars;
  std::vector<uint8_t> bytes;
  FillSource* fills = nullptr;
  std::unique_ptr<ShapeParser> parser;

  Parsed(const ShapeStyles& styles, int tagCode, int version = 10, MATRIX m = {}, int lineForm = -1)
      : host(version) {
    TagBody b;
    ShapeForm form = ShapeForm::forTag(tagCode);
    // This changes the writer's side only. The parser takes its line form from setTagCode below,
    // so a test that passes lineForm must also set lineStyleVersion to match before calling
    // readStyles.
    if (lineForm >= 0) form.lineForm = lineForm;
    writeShapeStyles(b, styles, form);
    ShapeRecords r(4, 4);
    r.end();
    bytes = b.data();
    auto rec = r.finish();
    bytes.insert(bytes.end(), rec.begin(), rec.end());
    // The bytes are complete before their address is taken; a later insert could move the buffer
    // away from the parser.
    parser = std::make_unique<ShapeParser>(host, &chars, version, bytes.data(), int32_t(bytes.size()), 0, m);
    parser->setTagCode(tagCode);
    parser->fillList = &fills;
  }
  ~Parsed() {
    // The parser's tables point into the fill chain, so the parser goes first and the chain, which
    // belongs to this struct, is freed after it.
    parser.reset();
    freeFillSourceChain(&fills);
  }
};

// The default limit 0x300 is 3.0 in 8.8, or 768, the same value a LineStyleEntry starts with. A
// test that must tell a limit that was read from one left at its default has to pass something
// else.
ShapeLine line2(uint16_t width, uint16_t flags, uint16_t miter = 0x300) {
  ShapeLine l;
  l.width = width;
  l.flags = flags;
  l.miterLimit = miter;
  return l;
}

TEST(ShapeStyles, CountsEscapesAndTables) {
  {
    Parsed p({}, 32);
    ASSERT_TRUE(p.parser->readStyles());
    EXPECT_EQ(p.parser->fillCount, 0);
    EXPECT_EQ(p.parser->lineCount, 0);
    // Index 0 passes fillAt's range check even with no fills and yields the empty slot 0, while
    // index 1 is turned away by the range check itself.
    EXPECT_EQ(p.parser->fillAt(0), nullptr);
    EXPECT_EQ(p.parser->fillAt(1), nullptr);
  }
  {
    ShapeStyles s;
    s.fills.assign(5, ShapeFill::solid(0x102030ff));
    // Forces the long form of the count although 5 would fit in the single byte, so the escape is
    // tested without needing hundreds of fills.
    s.escapeFillCount = true;
    // One line more than the inline table holds: its 128 entries cover indices 0 to 127, and index
    // 128 needs a heap table of 129.
    s.lines.assign(128, ShapeLine{});
    Parsed p(s, 32);
    ASSERT_TRUE(p.parser->readStyles());
    EXPECT_EQ(p.parser->fillCount, 5);
    EXPECT_EQ(p.parser->lineCount, 128);
    EXPECT_NE(p.parser->lineAt(128), nullptr);
    // Indices: fills 1..5, lines 6..133.
    EXPECT_EQ(static_cast<ShapeFillSource*>(p.parser->fillAt(5))->styleIndex, 5);
    EXPECT_EQ(static_cast<ShapeFillSource*>(p.parser->lineAt(1)->fill)->styleIndex, 6);
  }
}

// After the escape byte and the 16-bit count a single byte is left, so the count has to be refused
// before any fill is made. The fill list staying null shows this, and is why nothing is freed
// here.
TEST(ShapeStyles, CountBeyondTheDataIsRefused) {
  std::vector<uint8_t> bytes = {0xff, 0xff, 0xff, 0x00};  // 65535 fills in 4 bytes
  TestShapeHost host;
  FillSource* fills = nullptr;
  ShapeParser p(host, nullptr, 10, bytes.data(), 4, 0, MATRIX{});
  p.fillList = &fills;
  EXPECT_FALSE(p.readStyles());
  EXPECT_TRUE(p.hasError());
  EXPECT_EQ(fills, nullptr);
}

// Each row is one line style read through a matrix. Scaled widths go through the matrix: 20 at 2x
// gives 40. With both no-scale flags the matrix is ignored and the stage factor counts instead: 40
// twips are 2 pixels, which gives 8 units at factor 4 and 2 at factor 1. The limit 0x0080 is 0.5,
// raised to 256 for a miter join; with a round join the entry keeps 768.
TEST(ShapeStyles, LineStyleTable) {
  MATRIX scale2{0x20000, 0, 0, 0x20000, 0, 0, 0};
  struct Case {
    const char* what;
    ShapeLine line;
    int tag;
    MATRIX m;
    int factor;
    uint16_t width, miter;
  } cases[] = {
      {"miter limit raised to 1.0", line2(20, 0x20, 0x0080), 83, {}, 4, 20, 256},
      {"round join reads no limit", line2(20, 0x00, 0x0080), 83, {}, 4, 20, 768},
      {"no-scale both at factor 4", line2(40, 0x06), 83, scale2, 4, 8, 768},
      {"no-scale both at factor 1", line2(40, 0x06), 83, scale2, 1, 2, 768},
      {"plain width through 2x", line2(20, 0), 83, scale2, 4, 40, 768},
      {"form 0 width", ShapeLine{30, 0xff, 0, 0x300, {}}, 32, {}, 4, 30, 768},
      // 65535 twips at 2x is 131070: saturated, never wrapped thin.
      {"wide width saturates", line2(65535, 0), 83, scale2, 4, 65535, 768},
      {"tiny width stays visible", line2(1, 0), 83, MATRIX{0x100, 0, 0, 0x100, 0, 0, 0}, 4, 1, 768},
  };
  for (const Case& c : cases) {
    ShapeStyles s;
    s.lines.push_back(c.line);
    Parsed p(s, c.tag, 10, c.m);
    // Widths are worked out while the styles are read, so the factor has to be set before
    // readStyles.
    p.parser->stageFactor = c.factor;
    ASSERT_TRUE(p.parser->readStyles()) << c.what;
    EXPECT_EQ(p.parser->lineAt(1)->width, c.width) << c.what;
    EXPECT_EQ(p.parser->lineAt(1)->miterLimit, c.miter) << c.what;
  }
}

TEST(ShapeStyles, OneByteLineFlagsCopyTheStartCap) {
  ShapeStyles s;
  s.lines.push_back(line2(20, 0x80 | 0x400));  // square start cap; the no-close bit is not in the byte
  Parsed p(s, 32, 10, MATRIX{}, 1);
  // Set after Parsed's constructor has run setTagCode, which chooses the line form from the tag,
  // and equal to the form given to the writer; otherwise the two would disagree about the size of
  // the flags.
  p.parser->lineStyleVersion = 1;
  ASSERT_TRUE(p.parser->readStyles());
  // The start cap value 2 sits in bits 6 and 7 as 0x80 and is repeated in bits 8 and 9 as 0x200,
  // which together make 0x280. The 0x400 bit is lost.
  EXPECT_EQ(p.parser->lineAt(1)->flags, 0x280);
}

TEST(ShapeStyles, FillTable) {
  // Declared before p, so it is destroyed after the parser and the bitmap fill that was made from
  // it.
  BitmapImage image;
  image.create(BitmapImage::kArgb32, 4, 4, nullptr, false, false);
  ShapeFill radial;
  radial.type = 0x12;
  radial.spreadAndInterpolation = 1 << 2;
  radial.stops = {{0, 0xff0000ff}, {255, 0x0000ffff}};
  ShapeFill unknown;
  unknown.type = 0x41;
  unknown.bitmapId = 7;
  ShapeFill known = unknown;
  known.bitmapId = 8;
  ShapeStyles s;
  s.fills = {ShapeFill::solid(0x40608080), ShapeFill::solid(0x406080ff), radial, unknown, known};
  Parsed p(s, 32);
  // Only id 8 is registered, and this must come before readStyles, where the parser decides what
  // kind of fill an id gives. Id 7 stays unknown on purpose.
  p.chars.bitmaps[8] = &image;
  ASSERT_TRUE(p.parser->readStyles());
  FillSource* half = p.parser->fillAt(1);
  EXPECT_EQ(half->color.alpha, 128);
  // Colours are stored multiplied by alpha, with alpha + 1 as the factor so that 255 leaves them
  // unchanged. Here 64 * 129 >> 8 is 32, green becomes 48 and blue 64.
  EXPECT_EQ(half->color.red, (0x40 * 129) >> 8);
  EXPECT_EQ(half->color.green, (0x60 * 129) >> 8);
  EXPECT_EQ(half->color.blue, (0x80 * 129) >> 8);
  EXPECT_EQ(half->blendMode, 1);
  FillSource* opaque = p.parser->fillAt(2);
  EXPECT_EQ(opaque->color.red, 0x40);
  EXPECT_EQ(opaque->blendMode, 0);
  ASSERT_EQ(p.parser->fillAt(3)->kind, FillKind::Gradient);
  // The type written as 0x12, which is 18, is held as 19 with a focal point of 0.
  EXPECT_EQ(p.parser->fillAt(3)->gradientData()->type, 19);
  EXPECT_EQ(p.parser->fillAt(3)->gradientData()->focal, 0);
  // A bitmap id that the lookup does not know is no error: the fill becomes solid opaque red and
  // reading goes on to the next style.
  FillSource* red = p.parser->fillAt(4);
  EXPECT_EQ(red->kind, FillKind::Solid);
  EXPECT_EQ(red->color.red, 255);
  EXPECT_EQ(red->color.green, 0);
  EXPECT_EQ(red->color.alpha, 255);
  EXPECT_EQ(p.parser->fillAt(5)->kind, FillKind::Bitmap);
}

TEST(ShapeStyles, BadFillTypeSetsTheErrorFlag) {
  ShapeFill bad;
  bad.type = 0x05;
  ShapeStyles s;
  s.fills = {bad};
  Parsed p(s, 32);
  EXPECT_FALSE(p.parser->readStyles());
  EXPECT_TRUE(p.parser->hasError());
}

// A shape body without header: styles, then records.
std::vector<uint8_t> body(const ShapeStyles& s, ShapeRecords& r, int tag = 32) {
  TagBody b;
  writeShapeStyles(b, s, ShapeForm::forTag(tag));
  b.bytes(r.finish());
  return b.data();
}

TEST(ShapeRecordsReading, StyleIndicesOutOfRange) {
  ShapeStyles s;
  s.lines.assign(3, ShapeLine{});
  for (bool lenient : {false, true}) {
    // Three bits for the line index can express 7 although only 3 lines exist, so the index is
    // readable but out of range.
    ShapeRecords r(0, 3);
    r.change(std::nullopt, -1, -1, 7).end();
    auto bytes = body(s, r);
    TestShapeHost host;
    FillSource* fills = nullptr;
    ShapeParser p(host, nullptr, 10, bytes.data(), int32_t(bytes.size()), 0, MATRIX{});
    p.setTagCode(32);
    p.fillList = &fills;
    p.lenientIndices = lenient;
    ASSERT_TRUE(p.readStyles());
    ShapeCurve c;
    // The call that meets the bad index still reports the line change and sets the current line to
    // 0 in both modes. Strict mode differs only in the error flag.
    EXPECT_EQ(p.readShapeRecord(&c, nullptr), kStateLine);
    EXPECT_EQ(p.currentLine, 0);
    EXPECT_EQ(p.hasError(), !lenient);
    freeFillSourceChain(&fills);
  }
}

TEST(ShapeRecordsReading, StraightEdgeControlPoint) {
  ShapeRecords r(0, 0);
  r.line(3, -3).curve(10, 0, 0, 10).end();
  auto bytes = body({}, r);
  TestShapeHost host;
  FillSource* fills = nullptr;
  ShapeParser p(host, nullptr, 10, bytes.data(), int32_t(bytes.size()), 0, MATRIX{});
  p.fillList = &fills;
  ASSERT_TRUE(p.readStyles());
  ShapeCurve c;
  ASSERT_EQ(p.readShapeRecord(&c, nullptr), kRecordEdge);
  // The midpoint is rounded down, not towards zero: 1.5 becomes 1 and -1.5 becomes -2.
  EXPECT_EQ(c, (ShapeCurve{0, 0, 1, -2, 3, -3, 1}));
  ASSERT_EQ(p.readShapeRecord(&c, nullptr), kRecordEdge);
  // The control point is relative to the pen and the end point to the control point: from (3, -3)
  // by (10, 0) to (13, -3), then by (0, 10) to (13, 7).
  EXPECT_EQ(c, (ShapeCurve{3, -3, 13, -3, 13, 7, 0}));
  EXPECT_EQ(p.readShapeRecord(&c, nullptr), kRecordEnd);
  EXPECT_FALSE(p.hasError());
}

// An edge field holds deltas of 17 bits: the writer splits longer edges
// and curves into parts that fit. Read back, the parts chain from the pen to
// the intended end point, and a split curve's parts stay on the curve.
TEST(ShapeRecordsReading, LongEdgesAndCurvesReadBackAsPartsThatReachTheirEnds) {
  struct Case {
    bool curve;
    int32_t cdx, cdy, adx, ady;  // a line uses cdx, cdy
  };
  // A 17-bit delta runs from -65536 to 65535. The value 131071 is one more than two of the largest
  // positive parts, so it needs at least three. In the last curve a single delta is over the
  // limit, by one.
  for (const Case& k : {Case{false, 80000, 0, 0, 0},  // 4,000 pixels across
                        Case{false, 0, -80000, 0, 0}, Case{false, 131071, -65537, 0, 0},
                        Case{false, -65536 * 5 - 3, 7, 0, 0}, Case{true, 80000, 0, 0, 80000},
                        Case{true, -40000, 100, 200000, -150001}, Case{true, 3, 65536, -2, 0}}) {
    const std::string what = (k.curve ? "curve " : "line ") + std::to_string(k.cdx) + "," +
                             std::to_string(k.cdy) + " " + std::to_string(k.adx) + "," +
                             std::to_string(k.ady);
    ShapeRecords r(0, 0);
    r.moveTo(100, 200);
    if (k.curve)
      r.curve(k.cdx, k.cdy, k.adx, k.ady);
    else
      r.line(k.cdx, k.cdy);
    r.end();
    auto bytes = body({}, r);
    TestShapeHost host;
    FillSource* fills = nullptr;
    ShapeParser p(host, nullptr, 10, bytes.data(), int32_t(bytes.size()), 0, MATRIX{});
    p.fillList = &fills;
    ASSERT_TRUE(p.readStyles());
    ShapeCurve c;
    ASSERT_EQ(p.readShapeRecord(&c, nullptr), kStateMove) << what;
    int64_t x = 100, y = 200;
    int edges = 0;
    int state;
    while ((state = p.readShapeRecord(&c, nullptr)) == kRecordEdge) {
      ++edges;
      EXPECT_EQ(c.x0, x) << what;
      EXPECT_EQ(c.y0, y) << what;
      EXPECT_EQ(c.straight, k.curve ? 0 : 1) << what;
      if (k.curve) {
        // The part's middle lies on the whole curve (within the rounding).
        const double mx = (c.x0 + 2.0 * c.cx + c.x1) / 4, my = (c.y0 + 2.0 * c.cy + c.y1) / 4;
        const double px = 100 + k.cdx, py = 200 + k.cdy, ex = px + k.adx, ey = py + k.ady;
        double best = 1e18;
        // The nearest point is found by sampling. Even on the longest curve neighbouring samples
        // are at most about 1.25 units apart, so the limit of 3 leaves room for the writer's
        // rounding.
        for (int i = 0; i <= 400000; ++i) {
          const double t = i / 400000.0, u = 1 - t;
          const double qx = u * u * 100 + 2 * u * t * px + t * t * ex,
                       qy = u * u * 200 + 2 * u * t * py + t * t * ey;
          best = std::min(best, std::hypot(qx - mx, qy - my));
        }
        EXPECT_LT(best, 3.0) << what << " part " << edges;
      }
      // The next part must start exactly here, so rounding may shift an inner joint but must not
      // add up: the last end point is compared without tolerance.
      x = c.x1;
      y = c.y1;
    }
    EXPECT_EQ(state, kRecordEnd) << what;
    EXPECT_FALSE(p.hasError()) << what;
    EXPECT_GT(edges, 1) << what;
    EXPECT_EQ(x, 100 + int64_t(k.cdx) + k.adx) << what;
    EXPECT_EQ(y, 200 + int64_t(k.cdy) + k.ady) << what;
  }
  // An edge that fits stays one record.
  ShapeRecords r(0, 0);
  r.line(65535, -65536).curve(-65536, 65535, 65535, 0).end();
  auto bytes = body({}, r);
  TestShapeHost host;
  FillSource* fills = nullptr;
  ShapeParser p(host, nullptr, 10, bytes.data(), int32_t(bytes.size()), 0, MATRIX{});
  p.fillList = &fills;
  ASSERT_TRUE(p.readStyles());
  ShapeCurve c;
  ASSERT_EQ(p.readShapeRecord(&c, nullptr), kRecordEdge);
  // Both deltas are at the ends of the 17-bit range, and halving them gives 32767 and -32768.
  EXPECT_EQ(c, (ShapeCurve{0, 0, 32767, -32768, 65535, -65536, 1}));
  ASSERT_EQ(p.readShapeRecord(&c, nullptr), kRecordEdge);
  EXPECT_EQ(c, (ShapeCurve{65535, -65536, -1, -1, 65534, -1, 0}));
  EXPECT_EQ(p.readShapeRecord(&c, nullptr), kRecordEnd);
}

TEST(ShapeRecordsReading, EveryTruncationEndsWithTheErrorFlag) {
  ShapeStyles s;
  s.fills = {ShapeFill::solid(0xff0000ff)};
  s.lines = {ShapeLine{}};
  ShapeRecords r(1, 1);
  r.change(std::make_pair(100, 100), 1, -1, 1).line(1000, 0).curve(50, 50, 50, -50).line(-1000, 0).end();
  auto full = body(s, r);
  // Stops short of the full size, since the complete definition would build without an error.
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + n);
    TestShapeHost host;
    FillSource* fills = nullptr;
    RasterEdge* edges = nullptr;
    ShapeParser p(host, nullptr, 10, cut.data(), int32_t(cut.size()), 0, MATRIX{});
    p.setTagCode(32);
    ShapeBuild b;
    b.edges = &edges;
    b.fills = &fills;
    // The styles are not read beforehand, so cuts inside the style arrays are covered as well as
    // cuts inside the records.
    EXPECT_FALSE(buildShapeEdges(p, b, true, false)) << n;
    freeEdgeList(host, &edges);
    freeFillSourceChain(&fills);
    // Edges made before the cut stay in the list after a failed build. Once the list is freed, a
    // count other than 0 would mean that an edge was lost on the way.
    EXPECT_EQ(host.live(), 0);
  }
}

}  // namespace
}  // namespace tq
