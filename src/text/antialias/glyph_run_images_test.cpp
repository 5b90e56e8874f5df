// Advanced glyphs as glyph-run entries: images shared through the
// process's bitmap cache (made once, held by each entry, kept through
// eviction and aging while held, freed at the last release), the
// rasterizer's row order and per-channel run words, the kind choice,
// hostile requests, and players making the same glyphs at once.
#include "text/antialias/glyph_run_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sync/critical_section.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/frame_start_hook.h"
#include "text/antialias/table_set.h"
#include "text/antialias/test_support.h"

namespace tq::text {
namespace {

// A glyph like a bold "L" in a 1000-unit em (y down), so rows differ
// top to bottom.
TextGlyphOutline ellOutline(PathBuilder& p) {
  p.move(100, -700).line(300, -700).line(300, -200).line(600, -200).line(600, 0).line(100, 0).line(100, -700);
  TextGlyphOutline o = p.outline();
  o.emSize = 1000;
  return o;
}

std::atomic<int> gMade{0};

NormalizedOutline* makeEll(void*) {
  ++gMade;
  PathBuilder p;
  const TextGlyphOutline o = ellOutline(p);
  return normalizeOutline(&o);
}

AdvancedGlyphRequest ellRequest(double penX, double penY, float size, int32_t mode = kGlyphGrey) {
  AdvancedGlyphRequest r;
  r.shapeHash = 0x1234, r.shapeHash2 = 0x5678, r.shapeLength = 7, r.code = 76;
  r.penX = penX, r.penY = penY;
  r.sizePixels = size;
  r.colorMode = mode;
  r.movieVersion = 10;
  r.makeOutline = makeEll;
  return r;
}

struct Globals {
  CoreGlobals globals;
  AntiAliasingTableSet* set;
  Globals() {
    globals.acquire();
    set = antiAliasingTables(globals, 10);
  }
  ~Globals() { globals.release(); }
  SharedOutlines shared() { return {set, &globals.lock()}; }
  uint32_t entries() {
    MutexLocker hold(&globals.lock());
    return set->bitmapCache()->curEntries;
  }
};

const TextGlyphBitmap* bitmapOf(const tq::GlyphEntry& e) {
  // The held image is the bitmap's view: its bits are the bitmap's pixels.
  return reinterpret_cast<const TextGlyphBitmap*>(
      static_cast<const uint8_t*>(e.image->bits) - sizeof(TextGlyphBitmap) - 12 * 4);
}

TEST(GlyphRunImages, OneImageIsSharedAndHeldThroughEvictionAndAging) {
  Globals g;
  gMade = 0;
  runFrameStartHook(&g.globals, 45000);  // the glyphs are used in the frame at 45,000 ms
  tq::GlyphEntry a, b, c;
  ASSERT_TRUE(advancedGlyphEntry(g.shared(), ellRequest(10.25, 20.5, 24), 0xFF000000, &a));
  ASSERT_TRUE(advancedGlyphEntry(g.shared(), ellRequest(40.25, 20.5, 24), 0xFF000000, &b));
  ASSERT_TRUE(a.image && b.image);
  EXPECT_EQ(gMade.load(), 1);  // the second pen has the same fractions: the cached image
  EXPECT_EQ(a.image->bits, b.image->bits);
  EXPECT_EQ(b.left - a.left, 30);
  EXPECT_EQ(a.right - a.left, a.image->width);
  EXPECT_EQ(a.bottom - a.top, a.image->height);
  EXPECT_EQ(g.entries(), 1u);
  // Another fraction is another image.
  ASSERT_TRUE(advancedGlyphEntry(g.shared(), ellRequest(10.5, 20.5, 24), 0xFF000000, &c));
  EXPECT_NE(c.image->bits, a.image->bits);
  EXPECT_EQ(gMade.load(), 2);
  // Used last at 45,000 ms: the frame at 75,000 ms would age them out,
  // but entries still held by a draw are passed over (and stay
  // drawable); released, they go at the next frame, not at 74,999 ms.
  runFrameStartHook(&g.globals, 75000);
  EXPECT_EQ(g.entries(), 2u);
  EXPECT_EQ(bitmapOf(a)->useCount.load(), 3u);  // the cache's and two entries'
  glyphRunImages()->release(a.image);
  EXPECT_EQ(bitmapOf(b)->useCount.load(), 2u);
  glyphRunImages()->release(b.image);
  glyphRunImages()->release(c.image);
  runFrameStartHook(&g.globals, 74999);
  EXPECT_EQ(g.entries(), 2u);
  runFrameStartHook(&g.globals, 75000);
  EXPECT_EQ(g.entries(), 0u);
  // Made again after aging.
  ASSERT_TRUE(advancedGlyphEntry(g.shared(), ellRequest(10.25, 20.5, 24), 0xFF000000, &a));
  EXPECT_EQ(gMade.load(), 3);
  EXPECT_EQ(bitmapOf(a)->useCount.load(), 2u);  // the cache's and the entry's
  glyphRunImages()->release(a.image);
}

TEST(GlyphRunImages, AHeldHeadDoesNotStopEviction) {
  Globals g;
  {
    MutexLocker hold(&g.globals.lock());
    g.set->bitmapCacheBytes = 4000;  // a few images
  }
  std::vector<tq::GlyphEntry> held(1);
  ASSERT_TRUE(advancedGlyphEntry(g.shared(), ellRequest(0, 0, 20), 0xFF000000, &held[0]));
  // Many more glyphs (other fractions and sizes), each released at once:
  // the cache stays within its budget though its oldest entry is held.
  for (int k = 1; k < 60; ++k) {
    tq::GlyphEntry e;
    ASSERT_TRUE(advancedGlyphEntry(g.shared(), ellRequest(k * 0.0625, 0, 18 + float(k % 5)), 0xFF000000, &e));
    glyphRunImages()->release(e.image);
  }
  {
    MutexLocker hold(&g.globals.lock());
    GlyphCache* cache = g.set->bitmapCache();
    EXPECT_LE(cache->curBytes, cache->maxBytes + glyphItemBytes(bitmapOf(held[0]), 1) + 48 + 48);
    EXPECT_LT(cache->curEntries, 20u);
  }
  EXPECT_GE(bitmapOf(held[0])->useCount.load(), 1u);
  glyphRunImages()->release(held[0].image);
}

// Entries made to be painted carry their glyph's source, not its image:
// the images are rendered when a painted row first crosses the glyphs (a
// line of text the paint never reaches renders nothing), equal the ones
// made at once, go into the shared cache, and every source and image goes
// back with the fill's record.
TEST(GlyphRunImages, ImagesAreMadeWhenAPaintedRowFirstNeedsThem) {
  Globals g;
  const TextGlyphBitmap* shared = nullptr;
  {
    tq::GlyphRunRecord record;
    record.setImageCache(glyphRunImages());
    // Two lines of three glyphs; the lines' pens differ in their fractions.
    for (int line = 0; line < 2; ++line)
      for (int k = 0; k < 3; ++k) {
        AdvancedGlyphRequest r = ellRequest(10.25 + 30 * k, line ? 200.75 : 30.5, 24);
        r.whenPainted = true;
        tq::GlyphEntry e;
        ASSERT_TRUE(advancedGlyphEntry(g.shared(), r, 0xFF000000, &e));
        EXPECT_FALSE(e.image);
        ASSERT_TRUE(e.source);
        EXPECT_TRUE(drawsFromImage(e));
        EXPECT_GT(e.bottom - e.top, 10);
        record.addGlyph(e, tq::GlyphSettings());
      }
    EXPECT_EQ(g.entries(), 0u);  // nothing rendered yet
    record.sortGlyphs();
    tq::GlyphEntry& first = record.glyph(0);
    record.selectLine(first.top + 5);
    EXPECT_EQ(record.lineCount, 3u);
    EXPECT_EQ(g.entries(), 1u);  // one image for the three pens
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(bool(record.glyph(i).image), i < 3) << i;
    ASSERT_TRUE(first.image);
    EXPECT_EQ(record.glyph(2).image->bits, first.image->bits);
    EXPECT_EQ(first.right - first.left, first.image->width);
    EXPECT_EQ(first.bottom - first.top, first.image->height);
    // The same bytes and box as an image made at once.
    tq::GlyphEntry now;
    ASSERT_TRUE(advancedGlyphEntry(SharedOutlines{}, ellRequest(10.25, 30.5, 24), 0xFF000000, &now));
    ASSERT_TRUE(now.image);
    EXPECT_EQ(now.left, first.left);
    EXPECT_EQ(now.top, first.top);
    ASSERT_EQ(now.image->width * now.image->height, first.image->width * first.image->height);
    EXPECT_EQ(std::memcmp(now.image->bits, first.image->bits, size_t(now.image->width) * now.image->height), 0);
    glyphRunImages()->release(now.image);
    // An entry made at once now finds the cached image.
    tq::GlyphEntry later;
    ASSERT_TRUE(advancedGlyphEntry(g.shared(), ellRequest(70.25, 60.5, 24), 0xFF000000, &later));
    EXPECT_EQ(later.image->bits, first.image->bits);
    glyphRunImages()->release(later.image);
    shared = bitmapOf(first);
    EXPECT_EQ(shared->useCount.load(), 4u);  // the cache's and three entries'
    record.selectLine(record.glyph(5).top + 2);
    EXPECT_EQ(g.entries(), 2u);
  }
  // The record gave back its images (and the second line's sources).
  EXPECT_EQ(shared->useCount.load(), 1u);
}

TEST(GlyphRunImages, ImagesAreInTheRasterizersForm) {
  PathBuilder p;
  const TextGlyphOutline outline = ellOutline(p);
  // Grey: the rows of the canvas image bottom-up.
  AdvancedGlyphImage top;
  ASSERT_TRUE(renderAdvancedGlyph(outline, 24, 10.25, 20.5, 0, {kCsmDefaultInside, kCsmDefaultOutside}, true, &top));
  tq::GlyphEntry grey;
  ASSERT_TRUE(advancedGlyphEntry(SharedOutlines{}, ellRequest(10.25, 20.5, 24), 0xFF202020, &grey));
  ASSERT_TRUE(grey.image);
  EXPECT_EQ(grey.image->width, top.width);
  ASSERT_EQ(grey.image->height, top.height);
  EXPECT_EQ(grey.left, top.left);
  EXPECT_EQ(grey.top, top.top);
  EXPECT_EQ(grey.luminanceClass, luminanceClass(0xFF202020));
  const auto* bytes = static_cast<const uint8_t*>(grey.image->bits);
  for (int y = 0; y < top.height; ++y)
    for (int x = 0; x < top.width; ++x)
      ASSERT_EQ(bytes[size_t(top.height - 1 - y) * top.width + x], top.bits[size_t(y) * top.width + x]) << x << "," << y;
  // Per channel: every row's words decode (runs of uncovered pixels
  // skipped) to coverages whose mean tracks the grey ink.
  for (int mode : {kGlyphLcdRgb, kGlyphLcdBgr, kGlyphLcdVrgb, kGlyphLcdVbgr}) {
    tq::GlyphEntry lcd;
    ASSERT_TRUE(advancedGlyphEntry(SharedOutlines{}, ellRequest(10.25, 20.5, 24, mode), 0xFF202020, &lcd));
    ASSERT_TRUE(lcd.image);
    const auto* words = static_cast<const uint32_t*>(lcd.image->bits);
    double ink = 0, greyInk = 0;
    for (int y = 0; y < lcd.image->height; ++y) {
      const uint32_t* row = words + size_t(y) * lcd.image->width;
      for (int x = 0; x < lcd.image->width;) {
        const uint32_t w = row[x];
        if (w >> 24) {
          x += int(w >> 24) + 1;
          continue;
        }
        ink += ((w >> 16 & 255) + (w >> 8 & 255) + (w & 255)) / 3.0;
        ++x;
      }
    }
    for (uint8_t v : top.bits) greyInk += v;
    EXPECT_NEAR(ink / greyInk, 1.0, 0.12) << mode;
    glyphRunImages()->release(lcd.image);
  }
  glyphRunImages()->release(grey.image);
}

TEST(GlyphRunImages, HostileRequestsDrawNothingFromAnImage) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    double penX, penY;
    float size, inside;
  } cases[] = {
      {"NaN pen", std::nan(""), 0, 24, 0.5f},     {"pen at 1e30", 1e30, 0, 24, 0.5f},
      {"pen at -2^31", -2147483648.0, 0, 24, 0.5f}, {"NaN size", 0, 0, nan, 0.5f},
      {"zero size", 0, 0, 0, 0.5f},                {"10^4 px (past the image limit)", 0, 0, 10000, 0.5f},
      {"NaN cutoff", 0, 0, 24, nan},
  };
  for (const Case& c : cases) {
    AdvancedGlyphRequest r = ellRequest(c.penX, c.penY, c.size);
    r.cutoffs.inside = c.inside;
    tq::GlyphEntry e;
    EXPECT_FALSE(advancedGlyphEntry(SharedOutlines{}, r, 0xFF000000, &e)) << c.what;
    EXPECT_EQ(e.image, nullptr) << c.what;
  }
  // No outline: the caller draws the glyph another way.
  AdvancedGlyphRequest none = ellRequest(0, 0, 24);
  none.makeOutline = [](void*) -> NormalizedOutline* { return nullptr; };
  tq::GlyphEntry e;
  EXPECT_FALSE(advancedGlyphEntry(SharedOutlines{}, none, 0xFF000000, &e));
}

TEST(GlyphRunImages, TheKindFollowsTheSurfaceAndTheSubpixelSetting) {
  struct Case {
    uint32_t subpixel;
    float angle;
    bool takes, headless, perChannel;
    int32_t mode;
  } cases[] = {
      {kSubpixelModeUnset, 0, true, false, true, kGlyphLcdRgb},
      {2, 0, true, false, true, kGlyphLcdBgr},
      {4, 0, true, false, true, kGlyphLcdVbgr},
      {0, 0, true, false, false, kGlyphGrey},
      {kSubpixelModeUnset, 0.5f, true, false, false, kGlyphGrey},  // rotated
      {kSubpixelModeUnset, 0, false, false, false, kGlyphGrey},    // premultiplied target
      {kSubpixelModeUnset, 0, true, true, false, kGlyphGrey},      // headless
  };
  for (const Case& c : cases) {
    const bool per = perChannelGlyphRun(c.subpixel, c.angle, c.takes, c.headless);
    EXPECT_EQ(per, c.perChannel) << c.subpixel << " " << c.angle;
    EXPECT_EQ(glyphRunColorMode(per, c.subpixel), c.mode) << c.subpixel;
  }
}

// Four players' threads building glyph runs of the same glyphs into one
// small shared cache while frames age it: each entry's image stays whole
// while it is held (also under the thread sanitizer).
// The summed coverage of a grey image.
uint32_t inkOf(const tq::GlyphImage& image) {
  const auto* px = static_cast<const uint8_t*>(image.bits);
  uint32_t sum = 0;
  for (size_t p = 0; p < size_t(image.width) * image.height; ++p) sum += px[p];
  return sum;
}

// Four player threads each running `round` (its misses counted) over a
// small shared cache while the first one's frames age it.
template <class Round>
int playersAtOnce(Globals& g, int rounds, Round round) {
  {
    MutexLocker hold(&g.globals.lock());
    g.set->bitmapCacheBytes = 6000;
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < rounds; ++i) {
        bad += round(i);
        if (k == 0 && i % 20 == 0) runFrameStartHook(&g.globals, int64_t(i) * 2000);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return bad.load();
}

TEST(GlyphRunImages, PlayersShareTheCacheAtOnce) {
  Globals g;
  EXPECT_EQ(playersAtOnce(g, 120, [&](int i) {
              int bad = 0;
              std::vector<tq::GlyphEntry> run(3);
              for (int j = 0; j < 3; ++j)
                if (!advancedGlyphEntry(g.shared(), ellRequest((i + j) % 8 * 0.125, 0, 16 + float(j)), 0xFF000000,
                                        &run[size_t(j)]) ||
                    !run[size_t(j)].image)
                  ++bad;
              for (tq::GlyphEntry& e : run) {
                if (!e.image) continue;
                if (inkOf(*e.image) == 0) ++bad;
                glyphRunImages()->release(e.image);
              }
              return bad;
            }),
            0);
}

// The same with images made when painted: each player's fill renders its
// glyphs at its first painted row, finding what another player cached
// meanwhile, while the frames age the shared cache.
TEST(GlyphRunImages, PlayersMakeImagesWhenPaintedAtOnce) {
  Globals g;
  EXPECT_EQ(playersAtOnce(g, 80, [&](int i) {
              int bad = 0;
              tq::GlyphRunRecord record;
              record.setImageCache(glyphRunImages());
              for (int j = 0; j < 3; ++j) {
                AdvancedGlyphRequest r = ellRequest((i + j) % 8 * 0.125 + 20 * j, 0, 16 + float(j));
                r.whenPainted = true;
                tq::GlyphEntry e;
                if (!advancedGlyphEntry(g.shared(), r, 0xFF000000, &e) || !drawsFromImage(e)) ++bad;
                else record.addGlyph(e, tq::GlyphSettings());
              }
              record.sortGlyphs();
              record.selectLine(record.glyph(0).top + 4);
              for (uint32_t j = 0; j < record.glyphCount(); ++j) {
                const tq::GlyphEntry& e = record.glyph(j);
                if (!e.image || inkOf(*e.image) == 0) ++bad;
              }
              return bad;
            }),
            0);
}

}  // namespace
}  // namespace tq::text
