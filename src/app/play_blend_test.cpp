// tq-play's pictures of blend modes: a writer-made movie with a strip in
// every blend mode over a gradient, a layer group at half alpha, nested
// groups, and a 1:1 and a rotated bitmap in blend modes, captured with
// --capture-dir. Frames are compared exactly with reviewed goldens under
// testdata/, and the strips of the separable modes with pixman's composite
// of the same source over the same movie drawn without the strips.
// TQ_UPDATE_GOLDENS=1 rewrites the goldens (review them).
#include <gtest/gtest.h>
#include <pixman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_gl_compare_support.h"
#include "play_test_support.h"
#include "shape_encoder.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

class PlayBlend : public ::testing::Test {
 protected:
  using Run = testing::CapturedRun;
  Run play(const std::vector<uint8_t>& file, int frames) { return bundle.play(TQ_PLAY_PATH, file, frames, ""); }
  testing::CaptureBundle bundle{"blend"};
};

MovieWriter::Placement placedAt(uint16_t depth, uint16_t character, int32_t x, int32_t y,
                                std::optional<uint8_t> blend = std::nullopt) {
  MovieWriter::Placement p;
  p.depth = depth;
  p.character = character;
  TagBody::Matrix m;
  m.tx = x;
  m.ty = y;
  p.matrix = m;
  p.blendMode = blend;
  return p;
}

// A rectangle (twips, from the origin) with one fill.
void filledRect(MovieWriter& m, uint16_t id, int32_t w, int32_t h, const ShapeFill& fill) {
  ShapeStyles styles;
  styles.fills.push_back(fill);
  ShapeRecords rec(1, 0);
  rec.change(std::make_pair(0, 0), -1, 1).line(w, 0).line(0, h).line(-w, 0).line(0, -h).end();
  m.tag(83, shapeDefinition(id, 83, {0, w, 0, h}, styles, rec));
}

constexpr int kWidth = 300, kHeight = 100;
constexpr uint32_t kStripRgba = 0xc08030ff;
// Strip i shows mode i + 1 at x = 10 + 20 i pixels, 16 wide, y 5..45.
constexpr int kStrips = 14;

// Frame 0 of the blend movie; withStrips false leaves the strips out (the
// backdrop they are blended onto).
std::vector<uint8_t> blendMovie(bool withStrips) {
  MovieWriter m(10);
  m.frameHeader(0, kWidth * 20, 0, kHeight * 20, 30 << 8, 1);
  m.backgroundColor(0xffffff);
  // A linear gradient across the stage: the gradient square (32768 twips)
  // scaled to the stage width.
  ShapeFill ramp;
  ramp.type = 0x10;
  ramp.matrix.scale = std::make_pair(int32_t(65536LL * kWidth * 20 / 32768), int32_t(65536LL * kHeight * 20 / 32768));
  ramp.matrix.tx = kWidth * 10;
  ramp.matrix.ty = kHeight * 10;
  ramp.stops = {{0, 0xff2050ff}, {128, 0x30c040ff}, {255, 0x20e0ffff}};
  filledRect(m, 1, kWidth * 20, kHeight * 20, ramp);
  m.rectangleShape(2, 0, 320, 0, 800, kStripRgba);
  m.rectangleShape(3, 0, 800, 0, 600, 0xe02020ff);
  m.rectangleShape(4, 400, 1200, 200, 800, 0x2040e0ff);
  m.rectangleShape(5, 0, 1000, 0, 800, 0x40c080ff);
  // A 16 x 16 bitmap of four coloured quarters with a clear corner pixel.
  std::vector<uint32_t> px(256);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      px[size_t(y * 16 + x)] = (x < 8 ? (y < 8 ? 0xffd04020u : 0xff20a0d0u) : (y < 8 ? 0xff80d020u : 0xff602080u));
  px[0] = 0;
  m.losslessBitmap(20, 16, 16, px, true);
  ShapeFill bitmap;
  bitmap.type = 0x41;
  bitmap.bitmapId = 20;
  bitmap.matrix.scale = std::make_pair(20 << 16, 20 << 16);
  filledRect(m, 21, 320, 320, bitmap);

  m.placeObject2(placedAt(1, 1, 0, 0));
  uint16_t depth = 2;
  if (withStrips)
    for (int i = 0; i < kStrips; ++i) m.placeObject3(placedAt(depth++, 2, (10 + 20 * i) * 20, 100, uint8_t(i + 1)));
  depth = 40;
  // A layer group at half alpha: where its shapes overlap only the upper
  // one shows.
  MovieWriter layer(10);
  layer.placeObject2(placedAt(1, 3, 0, 0)).placeObject2(placedAt(2, 4, 0, 0)).showFrame();
  m.defineSprite(30, layer);
  MovieWriter::Placement l = placedAt(depth++, 30, 200, 1100, 2);
  l.colorTransform = TagBody::ColorTransform{std::array<int32_t, 4>{256, 256, 256, 128}, std::nullopt};
  m.placeObject3(l);
  // Difference around multiply around a rectangle.
  MovieWriter inner(10);
  inner.placeObject3(placedAt(1, 5, 0, 0, 3)).showFrame();
  m.defineSprite(31, inner);
  MovieWriter outer(10);
  outer.placeObject3(placedAt(1, 31, 0, 0, 3)).placeObject2(placedAt(2, 4, 0, 0)).showFrame();
  m.defineSprite(32, outer);
  m.placeObject3(placedAt(depth++, 32, 1600, 1100, 7));
  // The bitmap 1:1 in multiply and rotated by 30 degrees in screen.
  m.placeObject3(placedAt(depth++, 21, 3000, 1200, 3));
  MovieWriter::Placement rot = placedAt(depth++, 21, 4000, 1100, 4);
  rot.matrix->scale = std::make_pair(56756, 56756);   // cos 30
  rot.matrix->rotate = std::make_pair(32768, -32768);  // sin 30, -sin 30
  m.placeObject3(rot);
  m.showFrame();
  m.end();
  return m.image();
}

TEST_F(PlayBlend, EveryModeOverAGradientEqualsTheGoldenAndPixman) {
  Run blended = play(blendMovie(true), 1);
  ASSERT_EQ(blended.status, 0) << blended.out;
  ASSERT_EQ(blended.frames.size(), 1u) << blended.out;
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "blend_frame_0", blended.frames[0]);
  Run backdrop = play(blendMovie(false), 1);
  ASSERT_EQ(backdrop.frames.size(), 1u) << backdrop.out;
  const GoldenImage& got = blended.frames[0];
  const GoldenImage& under = backdrop.frames[0];
  ASSERT_EQ(got.w, kWidth);
  ASSERT_EQ(got.h, kHeight);

  // Each separable strip beside pixman: the opaque strip colour composited
  // with the matching operator onto the backdrop's pixels (inner pixels
  // only: the edges are anti-aliased).
  struct Strip {
    int mode;
    pixman_op_t op;
    int within;  // pixman's multiply rounds three products apart
  } strips[] = {{1, PIXMAN_OP_OVER, 0},       {3, PIXMAN_OP_MULTIPLY, 2}, {4, PIXMAN_OP_SCREEN, 1},
                {5, PIXMAN_OP_LIGHTEN, 1},    {6, PIXMAN_OP_DARKEN, 1},   {7, PIXMAN_OP_DIFFERENCE, 1},
                {8, PIXMAN_OP_ADD, 1},        {13, PIXMAN_OP_OVERLAY, 1}, {14, PIXMAN_OP_HARD_LIGHT, 1}};
  const uint32_t source = 0xff000000u | (kStripRgba >> 8);
  for (const Strip& s : strips) {
    const int x0 = 10 + 20 * (s.mode - 1) + 1, x1 = x0 + 14, y0 = 6, y1 = 44;
    std::vector<uint32_t> dst, src;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = &under.rgba[size_t(y * under.w + x) * 4];
        dst.push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        src.push_back(source);
      }
    const int n = int(dst.size());
    pixman_image_t* si = pixman_image_create_bits(PIXMAN_a8r8g8b8, n, 1, src.data(), n * 4);
    pixman_image_t* di = pixman_image_create_bits(PIXMAN_a8r8g8b8, n, 1, dst.data(), n * 4);
    pixman_image_composite32(s.op, si, nullptr, di, 0, 0, 0, 0, 0, 0, n, 1);
    pixman_image_unref(si);
    pixman_image_unref(di);
    int worst = 0, i = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++i) {
        const uint8_t* p = &got.rgba[size_t(y * got.w + x) * 4];
        const uint32_t want = dst[size_t(i)];
        const int d[3] = {int(p[0]) - int((want >> 16) & 255), int(p[1]) - int((want >> 8) & 255),
                          int(p[2]) - int(want & 255)};
        for (int c : d) worst = std::max(worst, std::abs(c));
      }
    EXPECT_LE(worst, s.within) << "mode " << s.mode;
  }
  // Alpha and erase cannot show on the opaque stage: their strips show the
  // backdrop unchanged.
  for (int mode : {11, 12}) {
    const int x = 10 + 20 * (mode - 1) + 8;
    for (int y : {10, 30})
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(got.rgba[size_t(y * got.w + x) * 4 + k], under.rgba[size_t(y * got.w + x) * 4 + k]) << mode;
  }
}

// The same movie drawn by the GL renderer (framebuffer fetch on llvmpipe)
// at 4 samples and at none: every mode's strip, the layer group, the
// nested groups and the bitmaps as the rasterizer draws them, inside each
// area within 3/255 (the float blend against the rasterizer's /255 steps).
TEST_F(PlayBlend, TheGlRendererBlendsEveryModeAsTheRasterizer) {
  Run soft = play(blendMovie(true), 1);
  ASSERT_EQ(soft.frames.size(), 1u) << soft.out;
  for (const char* options : {"--renderer gl", "--renderer gl --gl-samples 0"}) {
    Run gl = bundle.play(TQ_PLAY_PATH, blendMovie(true), 1, options);
    ASSERT_EQ(gl.status, 0) << gl.out;
    ASSERT_EQ(gl.frames.size(), 1u) << gl.out;
    const testing::GlFrameDifference d = testing::compareGlFrame(soft.frames[0], gl.frames[0]);
    ASSERT_TRUE(d.sameSize);
    std::printf("%s: interior worst %d at (%d,%d), %d edge pixels worst %d\n", options, d.interiorWorst, d.worstX,
                d.worstY, d.edgePixels, d.edgeWorst);
    EXPECT_LE(d.interiorWorst, 3) << options << " at (" << d.worstX << "," << d.worstY << ")";
  }
}

// Hostile blend bytes: unknown modes draw as normal, and a place object 3
// whose blend flag is set but whose body ends before the byte plays on.
TEST_F(PlayBlend, UnknownAndCutShortBlendModesPlayOn) {
  MovieWriter m(10);
  m.frameHeader(0, 2000, 0, 1000, 30 << 8, 2);
  m.backgroundColor(0xffffff);
  m.rectangleShape(1, 0, 400, 0, 400, 0x2040e0ff);
  m.placeObject3(placedAt(1, 1, 100, 100, 200));
  m.placeObject2(placedAt(2, 1, 1000, 100));
  m.showFrame();
  TagBody cut;  // flags: character, matrix; second byte: blend mode; no byte
  cut.u8(0x06).u8(0x02).u16(3).u16(1).matrix(TagBody::Matrix{});
  m.tag(70, cut);
  m.showFrame();
  m.end();
  Run r = play(m.image(), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.frames.size(), 1u) << r.out;
  const GoldenImage& g = r.frames[0];
  auto at = [&](int x, int y) {
    const uint8_t* p = &g.rgba[size_t(y * g.w + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  EXPECT_EQ(at(10, 10), 0x2040e0ffu);  // mode 200 as normal
  EXPECT_EQ(at(60, 10), 0x2040e0ffu);
}

}  // namespace
}  // namespace tq
