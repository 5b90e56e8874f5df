#include "render/gles/device_text_cache.h"

#include <gtest/gtest.h>

#include "render/gles/gl_renderer.h"
#include "render/gles/gl_test_support.h"

namespace tq::gles {
namespace {

// A run whose "font" draws each character as an 6 x 8 block above the
// baseline (font 0) or as its left column only (font 1); 8 pixels a
// character, ascent 10, descent 2.
struct BlockRun final : DeviceTextRun {
  int font = 0;
  DeviceTextColorTransform transform;
  bool identityWhileDrawing = true;
  float measure(const DeviceTextChar*, int32_t count) override { return 8.0f * float(count); }
  void metrics(int32_t& ascent, int32_t& descent, int32_t& points) override { ascent = 10, descent = 2, points = 12; }
  void drawText(DeviceTextBitmap& b, int32_t x, int32_t y, const DeviceTextChar*, int32_t count, uint32_t argb) override {
    identityWhileDrawing = identityWhileDrawing && transform.add[2] == 0;
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t py = y - 8; py < y; ++py) {
        for (int32_t px = x + 8 * k; px < x + 8 * k + (font == 0 ? 6 : 1); ++px) {
          if (px < 0 || py < 0 || px >= b.width || py >= b.height) continue;
          uint8_t* p = b.bits + py * b.rowBytes + px * 4;
          for (int c = 0; c < 4; ++c) p[c] = uint8_t(argb >> (8 * c));
        }
      }
    }
  }
  DeviceTextColorTransform colorTransform() const override { return transform; }
  void setColorTransform(const DeviceTextColorTransform& t) override { transform = t; }
};

struct RunBitmap {
  std::vector<uint8_t> pixels;
  DeviceTextBitmap bitmap;
  RunBitmap(int32_t w, int32_t h) : pixels(size_t(w) * h * 4) {
    bitmap.format = 1, bitmap.width = w, bitmap.height = h, bitmap.bits = pixels.data(), bitmap.rowBytes = w * 4;
    bitmap.seal();
  }
};

std::vector<DeviceTextChar> textChars(std::initializer_list<uint16_t> codes) {
  std::vector<DeviceTextChar> out;
  for (uint16_t c : codes) out.push_back({c, {}});
  return out;
}

constexpr uint32_t kTextRed = 0xff0000ff, kTextClear = 0;
const DeviceTextRect kTextWhole{0, 0, 1000, 1000};

TEST(DeviceTextCache, RunsAreRenderedOnceAndReusedByTextFontAndClip) {
  testing::GlTarget f(96, 48);
  TQ_GL_TARGET(f);
  DeviceFontRecord record{"Sans", "Sans", 0, 12};
  DeviceFontContext context{&record, 1};
  BlockRun run;
  RunBitmap big(64, 32);
  auto* cache = new DeviceTextCache(&run, &context, &f.renderer());
  run.cache = cache;
  EXPECT_EQ(f.renderer().deviceTextCacheCount(), 1);
  const auto ab = textChars({'A', 'B'});
  f.begin();
  // Drawn twice: rendered and uploaded once; tinted by the run's own
  // colour transform, which is the identity while the run renders.
  run.transform.add[2] = 255;  // red with green added: yellow
  cache->draw(big.bitmap, 4, 20, ab.data(), 2, 0xffff0000, 6, kTextWhole, kTextWhole);
  cache->draw(big.bitmap, 4, 20, ab.data(), 2, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(cache->renders(), 1);
  EXPECT_TRUE(run.identityWhileDrawing);
  EXPECT_EQ(run.transform.add[2], 255);  // restored
  EXPECT_EQ(f.pixel(5, 15), 0xffff00ffu);
  run.transform = DeviceTextColorTransform{};
  EXPECT_EQ(f.pixel(11, 15), kTextClear);  // between the blocks
  EXPECT_EQ(f.pixel(5, 20), kTextClear);   // below the baseline
  // The clip rectangle cuts the quad.
  f.end();
  f.begin();
  const DeviceTextRect leftHalf{0, 0, 10, 48};
  cache->draw(big.bitmap, 4, 20, ab.data(), 2, 0xffff0000, 6, leftHalf, kTextWhole);
  EXPECT_EQ(f.pixel(5, 15), kTextRed);
  EXPECT_EQ(f.pixel(13, 15), kTextClear);
  EXPECT_EQ(cache->renders(), 1);
  // Empty bounds, or no position, draw nothing.
  cache->draw(big.bitmap, 4, 20, ab.data(), 2, 0xffff0000, 6, kTextWhole, DeviceTextRect{});
  cache->draw(big.bitmap, DeviceTextRect::kEmptyRect, 20, ab.data(), 2, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(cache->renders(), 1);
  // Text with a code of 128 or more: UTF-16 from version 6 on, bytes
  // before (so in a version 5 movie a code of 256 or more matches the two
  // characters of its bytes, as ASCII text is matched by bytes).
  const auto wide = textChars({0x4142}), e = textChars({0xE9});
  cache->draw(big.bitmap, 4, 20, wide.data(), 1, 0xffff0000, 5, kTextWhole, kTextWhole);
  EXPECT_EQ(cache->renders(), 1);
  cache->draw(big.bitmap, 4, 20, wide.data(), 1, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(cache->renders(), 2);
  cache->draw(big.bitmap, 4, 20, e.data(), 1, 0xffff0000, 6, kTextWhole, kTextWhole);
  cache->draw(big.bitmap, 4, 20, e.data(), 1, 0xffff0000, 5, kTextWhole, kTextWhole);
  EXPECT_EQ(cache->renders(), 4);
  cache->draw(big.bitmap, 4, 20, e.data(), 1, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(cache->renders(), 4);
  // The textures of a run stay within its bitmap's pixel count.
  EXPECT_LE(cache->totalPixels(), 64 * 32);
  f.end();

  // A bitmap smaller than the text box: a partial texture, reused only
  // for the same offset and size.
  RunBitmap small(12, 32);
  BlockRun run2;
  // Caches belong to their runs and their renderer's list: made on the
  // heap, destroyed by the renderer here.
  auto* partial = new DeviceTextCache(&run2, &context, &f.renderer());
  run2.cache = partial;
  f.begin();
  partial->draw(small.bitmap, 4, 20, ab.data(), 2, 0xffff0000, 6, kTextWhole, kTextWhole);
  partial->draw(small.bitmap, 4, 20, ab.data(), 2, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(partial->renders(), 1);
  EXPECT_EQ(f.pixel(5, 15), kTextRed);
  // Bounds that cut the text further: another offset, rendered again.
  const DeviceTextRect cut{8, 0, 1000, 1000};
  partial->draw(small.bitmap, 4, 20, ab.data(), 2, 0xffff0000, 6, kTextWhole, cut);
  EXPECT_EQ(partial->renders(), 2);
  EXPECT_EQ(partial->textureCount(), 1);
  f.end();

  // Dropping the renderer's GL resources destroys every cache; the run
  // makes a new one and renders again.
  f.renderer().releaseGL();
  EXPECT_EQ(run.cache, nullptr);
  EXPECT_EQ(run2.cache, nullptr);
  EXPECT_EQ(f.renderer().deviceTextCacheCount(), 0);
  run.cache = new DeviceTextCache(&run, &context, &f.renderer());
  f.begin();
  run.cache->draw(big.bitmap, 4, 20, ab.data(), 2, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(run.cache->renders(), 1);
  EXPECT_EQ(f.pixel(5, 15), kTextRed);
  f.end();
}

// Ink a font's rounded metrics leave outside them: a dot a row above the
// ascent line and a bearing a pixel before the pen.
struct OverhangRun final : DeviceTextRun {
  DeviceTextColorTransform transform;
  float measure(const DeviceTextChar*, int32_t count) override { return 8.0f * float(count); }
  void metrics(int32_t& ascent, int32_t& descent, int32_t& points) override { ascent = 10, descent = 2, points = 12; }
  void drawText(DeviceTextBitmap& b, int32_t x, int32_t y, const DeviceTextChar*, int32_t, uint32_t argb) override {
    const int32_t points[2][2] = {{x + 2, y - 11}, {x - 1, y - 4}};
    for (const auto& p : points) {
      if (p[0] < 0 || p[1] < 0 || p[0] >= b.width || p[1] >= b.height) continue;
      uint8_t* px = b.bits + p[1] * b.rowBytes + p[0] * 4;
      for (int c = 0; c < 4; ++c) px[c] = uint8_t(argb >> (8 * c));
    }
  }
  DeviceTextColorTransform colorTransform() const override { return transform; }
  void setColorTransform(const DeviceTextColorTransform& t) override { transform = t; }
};

TEST(DeviceTextCache, InkAboveTheAscentAndBeforeThePenIsKept) {
  testing::GlTarget f(64, 48);
  TQ_GL_TARGET(f);
  DeviceFontRecord record{"Sans", "Sans", 0, 12};
  DeviceFontContext context{&record, 1};
  OverhangRun run;
  RunBitmap big(64, 32);
  auto* cache = new DeviceTextCache(&run, &context, &f.renderer());
  run.cache = cache;
  const auto ab = textChars({'A', 'B'});
  f.begin();
  cache->draw(big.bitmap, 10, 30, ab.data(), 2, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(f.pixel(12, 19), 0xff0000ffu) << "the row above the ascent";
  EXPECT_EQ(f.pixel(9, 26), 0xff0000ffu) << "the pixel before the pen";
  f.end();
  delete cache;
}

// Without a font entry (no current font record) a texture says nothing of
// its font: the same text in another font is rendered again, never shown
// with the first font's pixels.
TEST(DeviceTextCache, TexturesWithoutAFontEntryAreNeverReused) {
  testing::GlTarget f(64, 32);
  TQ_GL_TARGET(f);
  DeviceFontContext context{nullptr, 1};
  BlockRun run;
  RunBitmap bitmap(64, 32);
  run.cache = new DeviceTextCache(&run, &context, &f.renderer());
  DeviceTextCache& cache = *run.cache;
  const auto a = textChars({'A'});
  f.begin();
  cache.draw(bitmap.bitmap, 4, 20, a.data(), 1, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(f.pixel(7, 15), kTextRed);
  f.renderer().clear(0, 0, 0, 0);
  run.font = 1;
  cache.draw(bitmap.bitmap, 4, 20, a.data(), 1, 0xffff0000, 6, kTextWhole, kTextWhole);
  EXPECT_EQ(cache.renders(), 2);
  EXPECT_EQ(f.pixel(4, 15), kTextRed);
  EXPECT_EQ(f.pixel(7, 15), kTextClear);
  f.end();
}

// A bitmap whose size was overwritten after it was sealed is never read.
TEST(DeviceTextCacheDeathTest, ABitmapWhoseGuardsDisagreeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GLRenderer renderer(testing::countingGl());
  DeviceFontContext context{nullptr, 1};
  BlockRun run;
  RunBitmap bitmap(16, 16);
  bitmap.bitmap.width = 4096;
  const auto a = textChars({'A'});
  EXPECT_DEATH(
      {
        DeviceTextCache cache(&run, &context, &renderer);
        cache.draw(bitmap.bitmap, 0, 10, a.data(), 1, 0xffff0000, 6, kTextWhole, kTextWhole);
      },
      "");
}

}  // namespace
}  // namespace tq::gles
