// Style and shape records read from writer-made definitions.
#include <gtest/gtest.h>

#include "render/shapes/edge_builder.h"
#include "render/shapes/shape_parser.h"
#include "render/shapes/shape_test_host.h"
#include "shape_encoder.h"

namespace tq {
namespace {

using namespace tq::moviewriter;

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
    if (lineForm >= 0) form.lineForm = lineForm;
    writeShapeStyles(b, styles, form);
    ShapeRecords r(4, 4);
    r.end();
    bytes = b.data();
    auto rec = r.finish();
    bytes.insert(bytes.end(), rec.begin(), rec.end());
    parser = std::make_unique<ShapeParser>(host, &chars, version, bytes.data(), int32_t(bytes.size()), 0, m);
    parser->setTagCode(tagCode);
    parser->fillList = &fills;
  }
  ~Parsed() {
    parser.reset();
    freeFillSourceChain(&fills);
  }
};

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
    EXPECT_EQ(p.parser->fillAt(0), nullptr);
    EXPECT_EQ(p.parser->fillAt(1), nullptr);
  }
  {
    ShapeStyles s;
    s.fills.assign(5, ShapeFill::solid(0x102030ff));
    s.escapeFillCount = true;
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
  p.parser->lineStyleVersion = 1;
  ASSERT_TRUE(p.parser->readStyles());
  EXPECT_EQ(p.parser->lineAt(1)->flags, 0x280);
}

TEST(ShapeStyles, FillTable) {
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
  p.chars.bitmaps[8] = &image;
  ASSERT_TRUE(p.parser->readStyles());
  FillSource* half = p.parser->fillAt(1);
  EXPECT_EQ(half->color.alpha, 128);
  EXPECT_EQ(half->color.red, (0x40 * 129) >> 8);
  EXPECT_EQ(half->color.green, (0x60 * 129) >> 8);
  EXPECT_EQ(half->color.blue, (0x80 * 129) >> 8);
  EXPECT_EQ(half->blendMode, 1);
  FillSource* opaque = p.parser->fillAt(2);
  EXPECT_EQ(opaque->color.red, 0x40);
  EXPECT_EQ(opaque->blendMode, 0);
  ASSERT_EQ(p.parser->fillAt(3)->kind, FillKind::Gradient);
  EXPECT_EQ(p.parser->fillAt(3)->gradientData()->type, 19);
  EXPECT_EQ(p.parser->fillAt(3)->gradientData()->focal, 0);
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
  EXPECT_EQ(c, (ShapeCurve{0, 0, 1, -2, 3, -3, 1}));
  ASSERT_EQ(p.readShapeRecord(&c, nullptr), kRecordEdge);
  EXPECT_EQ(c, (ShapeCurve{3, -3, 13, -3, 13, 7, 0}));
  EXPECT_EQ(p.readShapeRecord(&c, nullptr), kRecordEnd);
  EXPECT_FALSE(p.hasError());
}

TEST(ShapeRecordsReading, EveryTruncationEndsWithTheErrorFlag) {
  ShapeStyles s;
  s.fills = {ShapeFill::solid(0xff0000ff)};
  s.lines = {ShapeLine{}};
  ShapeRecords r(1, 1);
  r.change(std::make_pair(100, 100), 1, -1, 1).line(1000, 0).curve(50, 50, 50, -50).line(-1000, 0).end();
  auto full = body(s, r);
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
    EXPECT_FALSE(buildShapeEdges(p, b, true, false)) << n;
    freeEdgeList(host, &edges);
    freeFillSourceChain(&fills);
    EXPECT_EQ(host.live(), 0);
  }
}

}  // namespace
}  // namespace tq
