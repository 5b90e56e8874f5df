#include "render/gles/gpu_shape_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shape_encoder.h"

namespace tq::gles {
namespace {

// Writes a shape record: bytes, and bit fields most significant first.
class RecordWriter {
 public:
  RecordWriter& u8(uint8_t v) {
    align();
    out.push_back(v);
    return *this;
  }
  RecordWriter& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  RecordWriter& rgb(uint32_t c) { return u8(uint8_t(c >> 16)).u8(uint8_t(c >> 8)).u8(uint8_t(c)); }
  RecordWriter& bits(uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
      acc_ = uint8_t(acc_ << 1 | ((v >> i) & 1));
      if (++count_ == 8) {
        out.push_back(acc_);
        acc_ = 0;
        count_ = 0;
      }
    }
    return *this;
  }
  RecordWriter& sbits(int32_t v, int width) { return bits(uint32_t(v) & ((1u << width) - 1), width); }
  // An identity matrix record (no scale, no rotation, no translation).
  RecordWriter& identity() { return bits(0, 1).bits(0, 1).bits(0, 5); }
  RecordWriter& align() {
    if (count_) bits(0, 8 - count_);
    return *this;
  }

  // Shape records with 1-bit style indices.
  RecordWriter& records() { return u8(0x11); }
  RecordWriter& styles(int32_t x, int32_t y, int fill0, int fill1, int line, bool newStyles = false) {
    const uint32_t flags = (newStyles ? 16 : 0) | (line >= 0 ? 8 : 0) | (fill1 >= 0 ? 4 : 0) | (fill0 >= 0 ? 2 : 0) | 1;
    bits(flags, 6).bits(14, 5).sbits(x, 14).sbits(y, 14);
    if (fill0 >= 0) bits(uint32_t(fill0), 1);
    if (fill1 >= 0) bits(uint32_t(fill1), 1);
    if (line >= 0) bits(uint32_t(line), 1);
    return *this;
  }
  RecordWriter& line(int32_t dx, int32_t dy) { return bits(0x30 | 12, 6).bits(1, 1).sbits(dx, 14).sbits(dy, 14); }
  RecordWriter& curve(int32_t cdx, int32_t cdy, int32_t adx, int32_t ady) {
    return bits(0x20 | 12, 6).sbits(cdx, 14).sbits(cdy, 14).sbits(adx, 14).sbits(ady, 14);
  }
  RecordWriter& end() { return bits(0, 6).align(); }

  GpuShapeData data() const { return {out.data(), int32_t(out.size()), false, false, false}; }

  std::vector<uint8_t> out;

 private:
  uint8_t acc_ = 0;
  int count_ = 0;
};

// One solid fill and one line: a square, its last side a curve.
RecordWriter squareShape() {
  RecordWriter w;
  w.u8(1).u8(0x00).rgb(0x3080c0);          // fills: one solid
  w.u8(1).u16(40).rgb(0x102030);           // lines: 40 twips
  w.records().styles(0, 0, -1, 1, 1);
  w.line(1000, 0).line(0, 1000).line(-1000, 0).curve(-200, -500, 200, -500).end();
  return w;
}

TEST(GpuShapeReader, ReadsStylesAndDrivesTheBuilder) {
  RecordWriter w = squareShape();
  ShapeMeshBuilder b;
  GpuShapeReader reader;
  auto list = reader.readShape(b, w.data(), false);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->meshes().size(), 1u);
  const ShapeMesh& m = *list->meshes()[0];
  EXPECT_EQ(m.edges().size(), 5u);  // the curve splits at its x extremum
  auto* fill = dynamic_cast<ArgbColor*>(m.fillStyle(1));
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->color(), 0xff3080c0u);
  ASSERT_TRUE(m.lineStyle(1));
  EXPECT_EQ(m.lineStyle(1)->width(), 40.0f);
  EXPECT_EQ(dynamic_cast<ArgbColor*>(m.lineStyle(1)->paint())->color(), 0xff102030u);
  ASSERT_TRUE(m.strokeSets()[1]);
  EXPECT_EQ(m.strokeSets()[1]->joins().size(), 4u);  // closed: a join at every corner
  ASSERT_EQ(m.regions().size(), 1u);
  EXPECT_TRUE(m.regions()[0]->evenOdd());  // the record's rule flag is clear
  EXPECT_FALSE(m.regions()[0]->trapezoids().empty());
  EXPECT_GT(list->size(), 0u);
}

TEST(GpuShapeReader, DamagedOrUnknownDataYieldsNoShape) {
  ShapeMeshBuilder b;
  GpuShapeReader reader;
  RecordWriter whole = squareShape();
  // Cut anywhere before the end-of-shape record: nothing.
  for (size_t cut = 0; cut + 1 < whole.out.size(); ++cut) {
    GpuShapeData d = whole.data();
    d.length = int32_t(cut);
    EXPECT_FALSE(reader.readShape(b, d, false)) << cut;
  }
  // A fill type no shape defines.
  RecordWriter w;
  w.u8(1).u8(0x20).rgb(0);
  w.u8(0).records().end();
  EXPECT_FALSE(reader.readShape(b, w.data(), false));
}

class NoTexture : public TextureSource {
 public:
  bool bind(TextureContext&, int32_t, int32_t, int32_t) override { return false; }
  void unbind(TextureContext&, int32_t) override {}
  void releaseGL(TextureContext*, bool) override {}
  int32_t sourceWidth() const override { return 1; }
  int32_t sourceHeight() const override { return 1; }
  uint32_t flags(TextureContext&) const override { return 0; }
};

class OneBitmap : public GpuShapeHost {
 public:
  Bitmap bitmapCharacter(uint16_t id) override { return id == 7 ? Bitmap{&texture, true} : Bitmap{}; }
  NoTexture texture;
};

TEST(GpuShapeReader, StyleRecordsOfEveryKind) {
  RecordWriter w;
  w.u8(0xff).u16(6);
  w.u8(0x10).identity().u8(0x40 | 0x10 | 2).u8(0).rgb(0xff0000).u8(255).rgb(0x0000ff);  // reflect, linear RGB
  w.u8(0x12).identity().u8(0x80 | 1).u8(128).rgb(0x00ff00);                            // repeat
  w.u8(0x13).identity().u8(1).u8(0).rgb(0).u16(uint16_t(int16_t(-128)));              // focal -1/2
  w.u8(0x41).u16(7).identity();  // clipped, smoothed
  w.u8(0x42).u16(7).identity();  // repeating, not smoothed
  w.u8(0x40).u16(9).identity();  // no such bitmap: red
  w.u8(1).u16(100).u8(0x08 | 0x20 | 0x80 | 0x04).u8(2).u16(3 << 8);  // square caps, miter, a fill paint
  w.u8(0x00).rgb(0x123456);
  w.records().end();
  OneBitmap host;
  GpuShapeReader reader(&host);
  ShapeMeshBuilder b;
  auto list = reader.readShape(b, w.data(), true);
  ASSERT_TRUE(list);
  const ShapeMesh& m = *list->meshes()[0];
  auto* linear = dynamic_cast<GradientFillStyle*>(m.fillStyle(1));
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->record().type, 0);
  EXPECT_EQ(linear->record().count, 2);
  EXPECT_EQ(linear->record().spread, 2);
  EXPECT_EQ(linear->record().interpolation, 1);
  auto* radial = dynamic_cast<GradientFillStyle*>(m.fillStyle(2));
  ASSERT_TRUE(radial);
  EXPECT_EQ(radial->record().type, 1);
  EXPECT_EQ(radial->record().spread, 1);
  auto* focal = dynamic_cast<GradientFillStyle*>(m.fillStyle(3));
  ASSERT_TRUE(focal);
  EXPECT_EQ(focal->record().type, 2);
  EXPECT_NEAR(focal->record().focal, -0.5f, 0.01f);
  auto* clipped = dynamic_cast<BitmapFillStyle*>(m.fillStyle(4));
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->bitmap, &host.texture);
  EXPECT_TRUE(clipped->translucent());
  EXPECT_EQ(clipped->repeat, 0);
  EXPECT_TRUE(clipped->smoothed);
  EXPECT_EQ(clipped->styleOrdinal, 4);
  auto* tiled = dynamic_cast<BitmapFillStyle*>(m.fillStyle(5));
  ASSERT_TRUE(tiled);
  EXPECT_EQ(tiled->repeat, 1);
  EXPECT_FALSE(tiled->smoothed);
  auto* missing = dynamic_cast<ArgbColor*>(m.fillStyle(6));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->color(), 0xffff0000u);
  const StrokeStyle* line = m.lineStyle(1);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->startCap, 2);
  EXPECT_EQ(line->join, 2);
  EXPECT_EQ(line->endCap, 2);
  EXPECT_EQ(line->scaleFlags, 4u);
  EXPECT_EQ(line->miterLimit(), 3.0f);
  EXPECT_EQ(dynamic_cast<ArgbColor*>(line->paint())->color(), 0xff123456u);

  // The same bitmap fills under forced smoothing: all smoothed.
  GpuShapeData smooth = w.data();
  smooth.forcedSmoothing = true;
  auto again = reader.readShape(b, smooth, true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(dynamic_cast<BitmapFillStyle*>(again->meshes()[0]->fillStyle(5))->smoothed);
}

// A new-styles record ends a group; its own style changes and move name
// the new arrays and apply to the group it starts. Bitmap styles are
// numbered through the groups as the software fill lists number theirs
// (each group's fills and lines after the groups before it).
TEST(GpuShapeReader, NewStylesStartAGroupWithTheRecordsOwnChanges) {
  RecordWriter w;
  w.u8(1).u8(0x00).rgb(0x111111).u8(1).u16(20).rgb(0);
  w.records().styles(0, 0, -1, 1, -1).line(500, 0).line(0, 500).line(-500, -500);
  w.styles(2000, 0, -1, 1, -1, true);
  w.u8(2).u8(0x00).rgb(0x222222).u8(0x41).u16(7).identity().u8(0);
  w.records().line(500, 0).line(0, 500).line(-500, -500).end();
  ShapeMeshBuilder b;
  OneBitmap host;
  GpuShapeReader reader(&host);
  auto list = reader.readShape(b, w.data(), false);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->meshes().size(), 2u);
  for (size_t g = 0; g < 2; ++g) {
    const ShapeMesh& m = *list->meshes()[g];
    EXPECT_EQ(m.edges().size(), 3u) << g;
    ASSERT_EQ(m.regions().size(), 1u) << g;
    EXPECT_FALSE(m.regions()[0]->trapezoids().empty()) << g;
    EXPECT_EQ(m.edges()[0].x0, g == 0 ? 0 : 2000) << g;
  }
  EXPECT_EQ(dynamic_cast<ArgbColor*>(list->meshes()[1]->fillStyle(1))->color(), 0xff222222u);
  auto* bitmap = dynamic_cast<BitmapFillStyle*>(list->meshes()[1]->fillStyle(2));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->styleOrdinal, 4);
}

TEST(GpuShapeReader, ABitCountByteOfZeroBuildsNoEdgesAndOutlinesHaveOneFill) {
  RecordWriter z;
  z.u8(0).u8(0).u8(0);
  z.bits(1, 6).bits(14, 5).sbits(100, 14).sbits(100, 14);
  z.line(1000, 0).line(0, 1000).end();
  ShapeMeshBuilder b;
  GpuShapeReader reader;
  auto list = reader.readShape(b, z.data(), false);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->meshes()[0]->isEmpty());

  // A glyph outline: records only, filled by style 1 under the non-zero rule.
  RecordWriter g;
  g.records().styles(0, 0, 1, -1, -1).line(800, 0).line(0, 800).line(-800, -800).end();
  auto outline = reader.readOutline(b, g.data());
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->regions().size(), 1u);
  EXPECT_EQ(outline->regions()[0]->styleIndex(), 1);
  EXPECT_FALSE(outline->regions()[0]->evenOdd());
  EXPECT_EQ(outline->edges().size(), 3u);
}


// The movie writer's own encoding (it shares nothing with this reader):
// styles in the line-style form with caps, joins and fills, moves, style
// changes, every edge form, curves, long edges it cuts, and new style
// arrays; each group's edges chain through the points the records visit.
TEST(GpuShapeReader, ReadsWhatTheMovieWriterEncodes) {
  namespace mw = moviewriter;
  mw::ShapeStyles first;
  first.fills = {mw::ShapeFill::solid(0x204080ff), mw::ShapeFill::solid(0x80402080)};
  mw::ShapeFill gradient;
  gradient.type = 0x12;
  gradient.stops = {{0, 0xff0000ff}, {255, 0x0000ffff}};
  first.fills.push_back(gradient);
  mw::ShapeLine line;
  line.width = 60;
  line.flags = 0x0020 | 0x0200;  // miter join (first byte), square end (second)
  line.miterLimit = 0x280;
  first.lines = {line};
  first.escapeFillCount = true;
  mw::ShapeStyles second;
  second.fills = {mw::ShapeFill::solid(0x00ff00ff)};
  const mw::ShapeForm form{true, 2};

  mw::ShapeRecords r(2, 1);
  r.change(std::make_pair(100, 100), -1, 1, 1);
  r.line(1000, 0).line(0, 800).line(-400, 300).curve(-300, 0, -300, -300).line(0, -800);
  r.change(std::nullopt, -1, 3, -1).line(90000, 0).line(0, 500).line(-90000, -500);
  r.newStyles(second, form, 1, 0, std::make_pair(-500, -500), 1);
  r.line(200, 0).line(0, 200).line(-200, -200).end();
  mw::TagBody body;
  mw::writeShapeStyles(body, first, form);
  body.bytes(r.finish());

  ShapeMeshBuilder b;
  GpuShapeReader reader;
  GpuShapeData data{body.data().data(), int32_t(body.data().size()), true, false, false};
  auto list = reader.readShape(b, data, true);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->meshes().size(), 2u);
  const ShapeMesh& m = *list->meshes()[0];
  EXPECT_EQ(dynamic_cast<ArgbColor*>(m.fillStyle(2))->color(), 0x80804020u);
  EXPECT_EQ(dynamic_cast<GradientFillStyle*>(m.fillStyle(3))->record().type, 1);
  const StrokeStyle* l = m.lineStyle(1);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->width(), 60.0f);
  EXPECT_EQ(l->join, 2);
  EXPECT_EQ(l->endCap, 2);
  EXPECT_EQ(l->miterLimit(), 2.5f);
  // The first path's edges, in drawing order, through its points.
  const std::vector<MeshPoint> visited = {{100, 100}, {1100, 100}, {1100, 900}, {700, 1200}, {100, 900}};
  std::vector<MeshPoint> chain;
  for (const MeshEdge& e : m.edges()) {
    if (!(e.flags & MeshEdge::kStroked)) continue;
    const bool rev = e.flags & MeshEdge::kReversed;
    if (chain.empty()) chain.push_back(rev ? MeshPoint{e.x1, e.y1} : MeshPoint{e.x0, e.y0});
    ASSERT_EQ(chain.back(), (rev ? MeshPoint{e.x1, e.y1} : MeshPoint{e.x0, e.y0}));
    chain.push_back(rev ? MeshPoint{e.x0, e.y0} : MeshPoint{e.x1, e.y1});
  }
  for (const MeshPoint& p : visited) EXPECT_NE(std::find(chain.begin(), chain.end(), p), chain.end()) << p.x << "," << p.y;
  EXPECT_EQ(chain.back(), (MeshPoint{100, 100}));  // closed
  // The long rectangle the writer cut into short edges: its region.
  const FillRegion* wide = nullptr;
  for (const auto& region : m.regions())
    if (region->styleIndex() == 3) wide = region.get();
  ASSERT_TRUE(wide);
  EXPECT_FALSE(wide->trapezoids().empty());
  int32_t xmax = 0;
  for (const SweepTrapezoid& t : wide->trapezoids()) xmax = std::max(xmax, t.xRight);
  EXPECT_EQ(xmax, 100 + 90000);
  // The second group: its move and fill from the new-styles record.
  const ShapeMesh& n = *list->meshes()[1];
  ASSERT_EQ(n.edges().size(), 3u);
  EXPECT_EQ(n.edges()[0].x0, -500);
  EXPECT_EQ(n.edges()[0].y0, -500);
  ASSERT_EQ(n.regions().size(), 1u);
  EXPECT_EQ(n.regions()[0]->styleIndex(), 1);
  EXPECT_EQ(dynamic_cast<ArgbColor*>(n.fillStyle(1))->color(), 0xff00ff00u);
}


// A morph record as the movie writer encodes it, from the end-edge offset
// on.
std::vector<uint8_t> morphRecord(const moviewriter::MorphStyles& styles, moviewriter::ShapeRecords& start,
                                 moviewriter::ShapeRecords& end) {
  moviewriter::TagBody st;
  moviewriter::writeMorphStyles(st, styles, moviewriter::ShapeForm{true, 0});
  const std::vector<uint8_t> a = start.finish(), b = end.finish();
  moviewriter::TagBody out;
  out.u32(uint32_t(st.data().size() + a.size())).bytes(st.data()).bytes(a).bytes(b);
  return out.data();
}

TEST(GpuShapeReader, MorphShapesWalkTheirStartAndEndRecordsInStep) {
  namespace mw = moviewriter;
  mw::MorphStyles styles;
  styles.fills = {{mw::ShapeFill::solid(0xff0000ff), mw::ShapeFill::solid(0x0000ffff)}};
  mw::ShapeLine thin, thick;
  thin.width = 20;
  thick.width = 200;
  styles.lines = {{thin, thick}};
  mw::ShapeRecords start(1, 1), end(1, 1);
  start.change(std::make_pair(0, 0), -1, 1, 1).line(1000, 0).line(0, 1000).line(-1000, 0).line(0, -1000).end();
  // The end shape: moved, and its second side a curve (the start's
  // straight side pairs with it as a curve through its own middle).
  end.change(std::make_pair(500, 500)).line(2000, 0).curve(500, 1000, -500, 1000).line(-2000, 0).line(0, -2000).end();
  const std::vector<uint8_t> bytes = morphRecord(styles, start, end);
  ShapeMeshBuilder b;
  MorphEdgeSink sink(b);
  GpuShapeReader reader;
  GpuShapeData data{bytes.data(), int32_t(bytes.size()), true, false, false};
  auto list = reader.readMorphShape(sink, data, false);
  ASSERT_TRUE(list);
  MorphShapeRecorder& r = list->recorder();
  EXPECT_EQ(r.fillStyleCount(), 2);
  const ShapeMesh* m0 = r.meshAtRatio(0.0f);
  ASSERT_TRUE(m0);
  // Ratio 0 is the start square exactly (its straight side a curve whose
  // control is its middle: stored straight).
  ASSERT_EQ(m0->edges().size(), 4u);
  for (const MeshEdge& e : m0->edges()) {
    EXPECT_TRUE(e.flags & MeshEdge::kStraight);
    for (int32_t c : {e.x0, e.x1, e.y0, e.y1}) EXPECT_TRUE(c == 0 || c == 1000) << c;
  }
  EXPECT_EQ(m0->lineStyle(1)->width(), 20.0f);
  EXPECT_EQ(dynamic_cast<ArgbColor*>(m0->fillStyle(1))->color(), 0xffff0000u);
  const ShapeMesh* m1 = r.meshAtRatio(1.0f);
  ASSERT_TRUE(m1);
  int32_t xmax = 0;
  bool curved = false;
  for (const MeshEdge& e : m1->edges()) {
    xmax = std::max({xmax, e.x1, e.cx});
    curved |= !(e.flags & MeshEdge::kStraight);
  }
  EXPECT_TRUE(curved);
  EXPECT_EQ(xmax, 2750);  // the curve bulges 250 past the side at 2500 (split at its extremum)
  EXPECT_EQ(m1->lineStyle(1)->width(), 200.0f);
  EXPECT_EQ(dynamic_cast<ArgbColor*>(m1->fillStyle(1))->color(), 0xff0000ffu);
}

TEST(GpuShapeReader, MorphStyleRules) {
  namespace mw = moviewriter;
  mw::ShapeRecords start(1, 0), end(1, 0);
  start.change(std::make_pair(0, 0), -1, 1).line(100, 0).line(0, 100).line(-100, -100).end();
  end.line(100, 0).line(0, 100).line(-100, -100).end();
  // A focal gradient fails a morph shape.
  mw::MorphStyles focal;
  mw::ShapeFill f;
  f.type = 0x13;
  f.stops = {{0, 0xff0000ff}};
  focal.fills = {{f, f}};
  auto bytes = morphRecord(focal, start, end);
  ShapeMeshBuilder b;
  MorphEdgeSink sink(b);
  OneBitmap host;
  GpuShapeReader reader(&host);
  EXPECT_FALSE(reader.readMorphShape(sink, {bytes.data(), int32_t(bytes.size()), true, false, false}, false));
  // A bitmap fill: a version-7 movie uses its start matrix at both ends.
  mw::ShapeFill bs, be;
  bs.type = be.type = 0x41;
  bs.bitmapId = be.bitmapId = 7;
  be.matrix.tx = 4000;
  mw::MorphStyles bitmap;
  bitmap.fills = {{bs, be}};
  for (int32_t version : {7, 8}) {
    mw::ShapeRecords s2(1, 0), e2(1, 0);
    s2.change(std::make_pair(0, 0), -1, 1).line(100, 0).line(0, 100).line(-100, -100).end();
    e2.line(100, 0).line(0, 100).line(-100, -100).end();
    bytes = morphRecord(bitmap, s2, e2);
    GpuShapeData d{bytes.data(), int32_t(bytes.size()), true, false, false, version};
    auto list = reader.readMorphShape(sink, d, false);
    ASSERT_TRUE(list);
    const ShapeMesh* m = list->recorder().meshAtRatio(1.0f);
    ASSERT_TRUE(m);
    auto* fill = dynamic_cast<BitmapFillStyle*>(m->fillStyle(1));
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->matrix().tx, version > 7 ? 4000.0f : 0.0f) << version;
    EXPECT_TRUE(fill->smoothed);
    EXPECT_EQ(fill->repeat, 0);
  }
}

}  // namespace
}  // namespace tq::gles
