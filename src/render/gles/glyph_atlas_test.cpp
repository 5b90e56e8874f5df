#include "render/gles/glyph_atlas.h"

#include <gtest/gtest.h>

#include "render/gles/gl_renderer.h"
#include "render/gles/gl_test_support.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

TEST(AtlasPacker, SplitsKeepNoNarrowStripsAndTakeTheSmallestFit) {
  AtlasPacker p;
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.freeRects(), (std::vector<std::vector<int32_t>>{{0, 0, 512, 512}}));
  // A short wide request on the full-width node: the strip below is kept,
  // then the rest of the row to the right.
  AtlasPacker::Node* a = p.allocate(100, 20);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((std::vector<int32_t>{a->x, a->y, a->width, a->height}), (std::vector<int32_t>{0, 0, 100, 20}));
  EXPECT_EQ(p.freeRects(), (std::vector<std::vector<int32_t>>{{0, 20, 512, 492}, {100, 0, 412, 20}}));
  // The smallest fitting rectangle is taken: the row's remainder.
  AtlasPacker::Node* b = p.allocate(50, 18);
  EXPECT_EQ((std::vector<int32_t>{b->x, b->y}), (std::vector<int32_t>{100, 0}));
  // The 2-pixel strip below b is dropped, not kept.
  for (const auto& r : p.freeRects()) EXPECT_TRUE(r[2] >= 8 && r[3] >= 8) << r[0] << "," << r[1];
  EXPECT_EQ(p.xmax(), 150);
  EXPECT_EQ(p.ymax(), 20);
  // Larger than every free rectangle: refused.
  EXPECT_EQ(p.allocate(513, 1), nullptr);
  EXPECT_EQ(p.allocate(512, 493), nullptr);
  // The trim drops free space reaching the used edges.
  p.trim();
  for (const auto& r : p.freeRects()) EXPECT_TRUE(r[0] + r[2] < p.xmax() && r[1] + r[3] < p.ymax());
  // Nodes come from chunks of 16 and are recycled.
  AtlasPacker q;
  std::vector<AtlasPacker::Node*> nodes;
  for (int k = 0; k < 40; ++k) nodes.push_back(q.allocate(10, 10));
  const int32_t live = q.liveNodes();
  for (AtlasPacker::Node* n : nodes) q.freeNode(n);
  EXPECT_EQ(q.liveNodes(), live - 40);
  q.reset(512, 512);
  EXPECT_EQ(q.liveNodes(), 1);
}

// A w x h glyph whose top half is covered and bottom half empty, so a
// flipped upload shows.
GlyphImage* halfCoveredGlyph(int32_t w, int32_t h, GlyphImage::Kind kind = GlyphImage::kGrey) {
  const int32_t bpp = kind == GlyphImage::kSubpixel ? 4 : 1;
  std::vector<uint8_t> px(size_t(w) * h * bpp, 0);
  for (int32_t y = 0; y < h / 2; ++y) std::fill_n(px.begin() + ptrdiff_t(y) * w * bpp, w * bpp, uint8_t(255));
  return new OwnedGlyphImage(kind, w, h, std::move(px));
}

struct HeldGlyph {
  GlyphImage* image;
  ~HeldGlyph() { image->release(); }
};

constexpr uint32_t kAtlasRedArgb = 0xffff0000, kAtlasGreenArgb = 0xff00ff00;
constexpr uint32_t kAtlasRed = 0xff0000ff, kAtlasGreen = 0x00ff00ff, kAtlasClear = 0;

TEST(GlyphAtlas, GlyphsDrawOnceUploadedAndAtlasesFollowTheFrames) {
  testing::GlTarget f(96, 64);
  TQ_GL_TARGET(f);
  GlyphAtlasCache& cache = f.renderer().glyphAtlas();
  HeldGlyph a{halfCoveredGlyph(10, 10)}, b{halfCoveredGlyph(8, 12)}, big{halfCoveredGlyph(513, 4)}, none{new OwnedGlyphImage(GlyphImage::kGrey, 0, 5, {})};
  f.begin();
  const float r1[4] = {2, 12, 2, 12}, r2[4] = {30, 40, 2, 12};
  EXPECT_TRUE(cache.drawGlyph(a.image, r1, kAtlasRedArgb));
  EXPECT_TRUE(cache.drawGlyph(a.image, r2, kAtlasGreenArgb));
  EXPECT_FALSE(cache.drawGlyph(none.image, r1, kAtlasRedArgb));
  EXPECT_FALSE(cache.drawGlyph(nullptr, r1, kAtlasRedArgb));
  cache.flush();
  // Twice in a frame: uploaded once, two quads of one draw, the image's
  // top at the rectangle's top.
  EXPECT_EQ(cache.stats().uploads, 1);
  EXPECT_EQ(cache.stats().draws, 1);
  EXPECT_EQ(cache.atlasCount(), 1);
  EXPECT_EQ(f.pixel(5, 3), kAtlasRed);
  EXPECT_EQ(f.pixel(5, 10), kAtlasClear);
  EXPECT_EQ(f.pixel(35, 3), kAtlasGreen);
  // After its atlas was drawn, a new glyph of the frame opens another one;
  // a glyph already placed is drawn from its atlas without an upload.
  const float r3[4] = {50, 58, 20, 32};
  cache.drawGlyph(b.image, r3, kAtlasRedArgb);
  cache.drawGlyph(a.image, r1, kAtlasGreenArgb);
  cache.flush();
  EXPECT_EQ(cache.atlasCount(), 2);
  EXPECT_EQ(cache.stats().uploads, 2);
  EXPECT_EQ(f.pixel(54, 22), kAtlasRed);
  EXPECT_EQ(f.pixel(5, 3), kAtlasGreen);
  f.end();
  // The next frame merges the two small atlases into one; both glyphs go
  // up again once.
  f.begin();
  EXPECT_EQ(cache.atlasCount(), 1);
  EXPECT_EQ(cache.stats().merges, 1);
  EXPECT_EQ(cache.entryCount(), 2);
  cache.drawGlyph(a.image, r1, kAtlasRedArgb);
  cache.drawGlyph(b.image, r3, kAtlasGreenArgb);
  cache.flush();
  EXPECT_EQ(cache.stats().uploads, 4);
  EXPECT_EQ(f.pixel(5, 3), kAtlasRed);
  EXPECT_EQ(f.pixel(54, 22), kAtlasGreen);
  // A glyph wider than an atlas is drawn from a texture of its own.
  const float wide[4] = {0, 513, 40, 44};
  EXPECT_TRUE(cache.drawGlyph(big.image, wide, kAtlasRedArgb));
  cache.flush();
  EXPECT_EQ(cache.largeGlyphCount(), 1);
  EXPECT_EQ(f.pixel(90, 40), kAtlasRed);
  EXPECT_EQ(f.pixel(90, 43), kAtlasClear);
  f.end();
  // Not drawn in a whole frame: its texture goes.
  for (int k = 0; k < 2; ++k) {
    f.begin();
    f.end();
  }
  EXPECT_EQ(cache.largeGlyphCount(), 0);
  EXPECT_EQ(big.image->references(), 1);
  // Sub-pixel images go to atlases of their own kind.
  HeldGlyph lcd{halfCoveredGlyph(6, 6, GlyphImage::kSubpixel)};
  f.begin();
  const float r4[4] = {70, 76, 50, 56};
  cache.drawGlyph(lcd.image, r4, kAtlasGreenArgb);
  cache.flush();
  EXPECT_EQ(cache.atlasCount(), 2);
  EXPECT_EQ(f.pixel(72, 51), kAtlasGreen);
  f.end();
  cache.purge();
  EXPECT_EQ(a.image->references(), 1);
  EXPECT_EQ(lcd.image->references(), 1);
}

// Glyphs that fill an atlas each: with a bound of two atlases, a frame of
// five stays at two (the oldest reused after its quads are drawn), every
// glyph still drawn; and after the GL objects go, the next frame uploads
// and draws again.
TEST(GlyphAtlas, BoundedAtlasesReuseTheOldestAndSurviveALostContext) {
  testing::GlTarget f(100, 40);
  TQ_GL_TARGET(f);
  GlyphAtlasCache cache(f.renderer(), 2);
  std::vector<std::unique_ptr<HeldGlyph>> glyphs;
  for (int k = 0; k < 5; ++k) glyphs.emplace_back(new HeldGlyph{halfCoveredGlyph(300, 300)});
  f.begin();
  cache.beginFrame();
  for (int k = 0; k < 5; ++k) {
    // Scaled down onto 16 x 16: the top half covered.
    const float r[4] = {float(20 * k), float(20 * k + 16), 0, 16};
    cache.drawGlyph(glyphs[size_t(k)]->image, r, kAtlasRedArgb);
  }
  cache.flush();
  EXPECT_LE(cache.atlasCount(), 2);
  EXPECT_EQ(cache.stats().recycled, 3);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(f.pixel(20 * k + 8, 2), kAtlasRed) << k;
  f.end();
  f.begin();
  cache.beginFrame();
  // Unplaced entries gave their images back at the frame start.
  EXPECT_EQ(cache.entryCount(), 2);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(glyphs[size_t(k)]->image->references(), 1) << k;
  f.end();
  f.renderer().releaseGL();
  cache.releaseGL();
  const int64_t before = cache.stats().uploads;
  f.begin();
  cache.beginFrame();
  const float r[4] = {0, 16, 20, 36};
  cache.drawGlyph(glyphs[4]->image, r, kAtlasGreenArgb);
  cache.flush();
  EXPECT_EQ(cache.stats().uploads, before + 1);
  EXPECT_EQ(f.pixel(8, 22), kAtlasGreen);
  f.end();
}

// 10^5 distinct glyphs in one frame: the atlases stay at their bound (the
// oldest reused), every glyph drawn, and what lost its place is given back
// at the next frame start.
TEST(GlyphAtlas, AHundredThousandDistinctGlyphsStayInBoundedAtlases) {
  testing::GlTarget f(32, 32);
  TQ_GL_TARGET(f);
  GlyphAtlasCache cache(f.renderer(), 4);
  std::vector<uint8_t> covered(size_t(24) * 24, 255);
  f.begin();
  cache.beginFrame();
  int64_t peakEntries = 0;
  for (int k = 0; k < 100000; ++k) {
    auto* image = new OwnedGlyphImage(GlyphImage::kGrey, 24, 24, covered);
    const float r[4] = {float(k % 8) * 4, float(k % 8) * 4 + 4, 0, 4};
    cache.drawGlyph(image, r, kAtlasRedArgb);
    image->release();  // the cache holds the only reference now
    if (k % 5000 == 4999) {
      cache.flush();
      peakEntries = std::max<int64_t>(peakEntries, cache.entryCount());
      EXPECT_LE(cache.atlasCount(), 4);
    }
  }
  cache.flush();
  EXPECT_LE(cache.atlasCount(), 4);
  // Within the frame too: what a reused atlas held was given back.
  EXPECT_LE(peakEntries, 4 * 441 + 5000);
  EXPECT_GT(cache.stats().recycled, 0);
  EXPECT_EQ(cache.stats().uploads, 100000);
  EXPECT_EQ(f.pixel(2, 2), kAtlasRed);
  f.end();
  f.begin();
  cache.beginFrame();
  // At most what four atlases hold (441 glyphs of 24 x 24 each) stays.
  EXPECT_LE(cache.entryCount(), 4 * 441);
  f.end();
  cache.purge();
  EXPECT_EQ(cache.entryCount(), 0);
}

}  // namespace
}  // namespace tq::gles
