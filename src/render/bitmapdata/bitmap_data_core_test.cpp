#include "render/bitmapdata/bitmap_data_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "surface/image/premultiply.h"
#include "render/bitmapdata/bitmapdata_test_support.h"

namespace tq {
uint32_t galoisTapsForTest(int bits);
namespace {

class RecordingListener final : public BitmapDataListener {
 public:
  explicit RecordingListener(bool bitmapDisplay) : display_(bitmapDisplay) {}
  bool isBitmapDisplay() const override { return display_; }
  void bitmapChanged(BitmapDataCore*, const SRECT& rect) override { rects.push_back(rect); }
  std::vector<SRECT> rects;

 private:
  bool display_;
};

TEST(BitmapDataSize, RuleByMovieVersion) {
  struct Row { int version; int64_t w, h; bool ok; };
  const Row rows[] = {
      {9, 2880, 2880, true},        {9, 2881, 1, false},          {10, 8191, 2048, true},
      {12, 8192, 1, false},         {12, 4096, 4096, false},      {13, 8192, 8192, true},
      {13, 0, 10, false},           {13, -1, 1, false},           {13, 107374182, 1, true},
      {13, 107374183, 1, false},    {13, 32768, 16384, false},    {13, 32768, 16383, true},
      {13, 1 << 20, 1 << 20, false},  // the product in 64 bits, never wrapped
  };
  for (const Row& r : rows)
    EXPECT_EQ(bitmapSizeAllowed(r.version, r.w, r.h), r.ok) << r.version << " " << r.w << "x" << r.h;
  TestBitmapHost host;
  host.version = 9;
  EXPECT_TRUE(makeCore(host, 2880, 2880, true, 0)->isValid());
  EXPECT_FALSE(makeCore(host, 2881, 1, true, 0)->isValid());
  EXPECT_FALSE(makeCore(host, 0, 10, true, 0)->isValid());
}

TEST(BitmapDataCore, FillAndSinglePixelRules) {
  TestBitmapHost host;
  auto t = makeCore(host, 4, 4, true, 0x80FF0000);
  auto o = makeCore(host, 4, 4, false, 0x00123456);
  EXPECT_EQ(t->storedPixel(1, 1), 0x80800000u);
  EXPECT_EQ(o->getPixel32(3, 3), 0xFF123456u);  // an opaque fill ignores alpha

  struct Row { bool transparent; bool rgbOnly; uint32_t prior, value, stored, read; };
  const Row rows[] = {
      {true, false, 0, 0x80FF0000, 0x80800000, 0x80FF0000},
      {true, false, 0, 0x00FFFFFF, 0, 0},
      {false, false, 0, 0x00FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {true, true, 0x00000000, 0xFF0000, 0, 0},                 // kept alpha 0 scales to nothing
      {true, true, 0x80000000, 0xFF0000, 0x80800000, 0x80FF0000},  // keeps alpha 0x80
  };
  for (const Row& r : rows) {
    auto c = makeCore(host, 2, 2, r.transparent, r.prior);
    if (r.rgbOnly) c->setPixel(1, 0, r.value);
    else c->setPixel32(1, 0, r.value);
    EXPECT_EQ(c->storedPixel(1, 0), r.stored) << std::hex << r.value;
    EXPECT_EQ(c->getPixel32(1, 0), r.read) << std::hex << r.value;
  }
  // Outside: writes ignored, reads 0.
  t->setPixel32(-1, 0, 0xFFFFFFFF);
  t->setPixel32(4, 0, 0xFFFFFFFF);
  EXPECT_EQ(t->getPixel32(-1, 0), 0u);
  EXPECT_EQ(t->getPixel32(4, 0), 0u);
  EXPECT_EQ(t->getPixel32(0, 4), 0u);
}

TEST(BitmapDataCore, ListenersHearChangesUnlessLocked) {
  TestBitmapHost host;
  auto core = makeCore(host, 8, 8, true, 0);
  RecordingListener bitmap(true), fill(false);
  {
    BitmapFillRef a(core.get(), &bitmap, nullptr), b(core.get(), &fill, nullptr);
    EXPECT_EQ(core->useCount(), 3);
    core->setPixel32(2, 3, 0xFFFFFFFF);
    ASSERT_EQ(bitmap.rects.size(), 1u);
    EXPECT_EQ(bitmap.rects[0], (SRECT{1, 4, 2, 5}));  // one pixel beyond on every side
    EXPECT_EQ(fill.rects[0], (SRECT{2, 3, 3, 4}));

    core->setLocked(true);
    for (int i = 0; i < 3; ++i) core->setPixel32(i, i, 0xFF00FF00);
    EXPECT_EQ(fill.rects.size(), 1u);
    core->setLocked(false);
    core->markChanged(SRECT{0, 8, 0, 8}, false);  // unlock without a rectangle
    ASSERT_EQ(fill.rects.size(), 2u);
    EXPECT_EQ(fill.rects[1], (SRECT{0, 8, 0, 8}));
  }
  EXPECT_EQ(core->useCount(), 1);
  EXPECT_EQ(core->listenerCount(), 0u);
}

// A ref without a listener (a drawing that has no node) takes the count its
// destructor gives back; the core outlives it.
TEST(BitmapDataCore, AFillRefWithoutAListenerCountsTheCoreToo) {
  TestBitmapHost host;
  auto core = makeCore(host, 2, 2, true, 0);
  {
    BitmapFillRef ref(core.get(), nullptr, nullptr);
    EXPECT_EQ(core->useCount(), 2);
  }
  EXPECT_EQ(core->useCount(), 1);
}

TEST(BitmapDataCore, MemoryAccountingAndDispose) {
  TestBitmapHost host;
  {
    auto core = makeCore(host, 10, 20, true, 0);
    EXPECT_EQ(host.external, 0);  // only a script-owned core is charged
    core->setScriptOwned(true);
    EXPECT_EQ(host.external, 800);
    ASSERT_NE(core->memoryRecord(), nullptr);
    EXPECT_EQ(core->memoryRecord()->byteSize(), 800);
    EXPECT_STREQ(core->memoryRecord()->categoryName(), ".mem.bitmap.data");
    EXPECT_EQ(host.tracker.categoryBytes(BitmapMemoryRecord::kData), 800);
    ASSERT_NE(core->ensureScaledCopy(5, 10), nullptr);
    EXPECT_EQ(host.external, 800 + 200);
    EXPECT_EQ(host.tracker.categoryBytes(BitmapMemoryRecord::kFilterCopy), 200);
    host.tracker.purgeAll();  // script pixels are never purged
    EXPECT_EQ(host.tracker.categoryBytes(BitmapMemoryRecord::kData), 800);
    EXPECT_EQ(core->storedPixel(0, 0), 0u);

    RecordingListener still(false);
    BitmapFillRef ref(core.get(), &still, nullptr);
    core->dispose();
    EXPECT_EQ(host.external, 0);
    EXPECT_EQ(host.tracker.totalBytes(), 0);
    EXPECT_EQ(core->width(), 0);
    EXPECT_EQ(core->height(), 0);
    EXPECT_FALSE(core->isValid());
    core->setPixel32(0, 0, 0xFFFFFFFF);  // nothing to write, no fault
    EXPECT_EQ(core->getPixel32(0, 0), 0u);
  }
  auto other = makeCore(host, 3, 3, false, 0);
  other->setScriptOwned(true);
  other.reset();
  EXPECT_EQ(host.external, 0);  // the destructor gives the bytes back
}

TEST(BitmapDataCore, LibraryImageIsSharedUntilFirstPixelAccess) {
  TestBitmapHost host;
  auto image = std::make_unique<BitmapImage>();
  ASSERT_TRUE(image->create(BitmapImage::kArgb32, 3, 2, nullptr, false, false));
  image->setHasAlpha(true);
  auto* px = reinterpret_cast<uint32_t*>(image->bits());
  for (int i = 0; i < 6; ++i) px[i] = multiplyColorChannels(0xFF102030u + uint32_t(i), 0x80);
  auto core = CorePtr(new BitmapDataCore(&host, image.get()));
  EXPECT_TRUE(core->sharesSource());
  EXPECT_EQ(core->width(), 3);
  EXPECT_EQ(core->height(), 2);
  EXPECT_TRUE(core->isValid());
  EXPECT_TRUE(core->transparent());
  auto clone = CorePtr(BitmapDataCore::cloneFrom(&host, core.get()));
  EXPECT_TRUE(clone->sharesSource());  // a clone keeps sharing too

  RecordingListener shown(false);
  BitmapFillRef ref(core.get(), &shown, nullptr);
  ASSERT_TRUE(core->ensureOwnPixels());
  EXPECT_FALSE(core->sharesSource());
  ASSERT_EQ(shown.rects.size(), 1u);
  EXPECT_EQ(shown.rects[0], (SRECT{0, 3, 0, 2}));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(core->storedPixel(i % 3, i / 3), px[i]);
  EXPECT_TRUE(clone->sharesSource());
  // Locked, the clone tells no change of pixels, but its holder still
  // hears that the shared image it may draw is let go.
  RecordingListener locked(false);
  BitmapFillRef lockedRef(clone.get(), &locked, nullptr);
  clone->setLocked(true);
  ASSERT_TRUE(clone->ensureOwnPixels());
  EXPECT_FALSE(clone->sharesSource());
  EXPECT_EQ(locked.rects.size(), 1u);
  clone->setLocked(false);
  clone.reset();
  core.reset();
  EXPECT_EQ(image->pinCount(), 0);
}

// The movie a library image came from, alive or closed.
class SwitchableSource final : public ImageSourceData {
 public:
  void retain() override {}
  void release() override {}
  bool alive() override { return alive_; }
  MovieJpegTables* jpegTables() override { return nullptr; }
  bool alive_ = true;
};

// Pixels of a closed movie's image can never be decoded again: the last
// sharer to let go frees them (no lock holds them), so loading image after
// image does not keep every one; an open movie's stay for the tracker.
TEST(BitmapDataCore, AClosedMoviesImageGoesWithItsLastSharer) {
  struct Case {
    bool alive;
    bool locked;  // a fill still holds the image's lock
    bool freed;
  };
  for (const Case& c : {Case{true, false, false}, Case{false, false, true}, Case{false, true, false}}) {
    TestBitmapHost host;
    SwitchableSource source;
    static const uint8_t kTag[8] = {};
    auto image = std::make_unique<BitmapImage>();
    ASSERT_TRUE(image->create(BitmapImage::kArgb32, 4, 4, nullptr, false, false));
    image->setSourceData(&source, kTag, int32_t(sizeof kTag));
    ASSERT_NE(image->bits(), nullptr);
    auto first = CorePtr(new BitmapDataCore(&host, image.get()));
    auto second = CorePtr(BitmapDataCore::cloneFrom(&host, first.get()));
    if (c.locked) image->lockBits(false);
    source.alive_ = c.alive;
    first.reset();
    EXPECT_NE(image->bits(), nullptr) << "one sharer remains";
    second.reset();
    EXPECT_EQ(image->bits() == nullptr, c.freed) << c.alive << c.locked;
    if (c.locked) image->unlockBits();
    image->setSourceData(nullptr, nullptr, 0);
  }
}

TEST(BitmapDataCore, CloneCopiesOwnPixels) {
  TestBitmapHost host;
  auto a = makeCore(host, 5, 4, true, 0x40A0B0C0);
  a->setPixel32(4, 3, 0xFF010203);
  auto b = CorePtr(BitmapDataCore::cloneFrom(&host, a.get()));
  ASSERT_TRUE(b->isValid());
  EXPECT_STREQ(b->memoryRecord()->categoryName(), "");
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b->storedPixel(x, y), a->storedPixel(x, y));
  b->setPixel32(0, 0, 0);
  EXPECT_NE(a->storedPixel(0, 0), 0u);
}

// A lattice with a black dot at every odd (x, y): each broken row is many
// runs, each leaving segments behind, far more at once than a fixed stack
// of 16000 could hold.
TEST(BitmapDataAlgorithms, FloodFillCompletesLargeAreasAndReachesAboveTheSeed) {
  TestBitmapHost host;
  const int32_t w = 601, h = 301;
  auto core = makeCore(host, w, h, false, 0xFFFFFF);
  for (int32_t y = 1; y < h; y += 2)
    for (int32_t x = 1; x < w; x += 2) core->setPixel32(x, y, 0xFF000000);
  SRECT changed;
  ASSERT_TRUE(BitmapDataCore::floodFill(core->pixels(), SRECT{0, w, 0, h}, 0, 0, 0xFF0000, &changed));
  int64_t left = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) left += core->storedPixel(x, y) == 0xFFFFFFFFu;
  EXPECT_EQ(left, 0) << "white pixels left unfilled";
  EXPECT_EQ(changed, (SRECT{0, w, 0, h}));

  // Only the column above the seed leads up: the seed's row is walled in.
  auto t = makeCore(host, 3, 3, false, 0xFFFFFF);
  t->setPixel32(0, 2, 0xFF000000);
  t->setPixel32(2, 2, 0xFF000000);
  ASSERT_TRUE(BitmapDataCore::floodFill(t->pixels(), SRECT{0, 3, 0, 3}, 1, 2, 0xFF00FF, &changed));
  EXPECT_EQ(t->storedPixel(1, 1), 0xFFFF00FFu);
  EXPECT_EQ(t->storedPixel(0, 0), 0xFFFF00FFu);
  EXPECT_EQ(changed, (SRECT{0, 3, 0, 3}));
  // The colour already at the seed: nothing, false.
  EXPECT_FALSE(BitmapDataCore::floodFill(t->pixels(), SRECT{0, 3, 0, 3}, 1, 2, 0xFF00FF, &changed));
}

TEST(BitmapDataAlgorithms, GaloisTapsAreMaximalLength) {
  for (int n = 2; n <= 22; ++n) {
    const uint32_t taps = galoisTapsForTest(n);
    uint32_t state = 1, period = 0;
    do {
      state = (state >> 1) ^ ((state & 1) ? taps : 0u);
      ++period;
    } while (state != 1 && period <= (1u << n));
    EXPECT_EQ(period, (1u << n) - 1) << n << " bits";
  }
}

TEST(BitmapDataAlgorithms, PixelDissolve) {
  TestBitmapHost host;
  auto src = makeCore(host, 8, 8, true, 0xFF00FF00);
  auto dst = makeCore(host, 8, 8, true, 0);
  const SRECT all{0, 8, 0, 8};
  // One pixel wide or high: nothing, the seed back.
  EXPECT_EQ(BitmapDataCore::pixelDissolve(src->pixels(), SRECT{0, 1, 0, 8}, dst->pixels(), {0, 0}, 7, 10, 0), 7);
  EXPECT_EQ(dst->storedPixel(0, 0), 0u);
  // A count of 0 still does the origin.
  BitmapDataCore::pixelDissolve(src->pixels(), all, dst->pixels(), {0, 0}, 7, 0, 0);
  int done = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) done += dst->storedPixel(x, y) != 0;
  EXPECT_EQ(done, 1);
  EXPECT_EQ(dst->storedPixel(0, 0), 0xFF00FF00u);
  // More than the area goes round the sequence: every pixel done.
  int32_t next = BitmapDataCore::pixelDissolve(src->pixels(), all, dst->pixels(), {0, 0}, 0, 200, 0);
  EXPECT_NE(next, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst->storedPixel(x, y), 0xFF00FF00u);
  // Same bitmap: the fill colour; an opaque one gets alpha 0xFF.
  auto o = makeCore(host, 4, 4, false, 0);
  BitmapDataCore::pixelDissolve(o->pixels(), SRECT{0, 4, 0, 4}, o->pixels(), {0, 0}, 1, 15, 0x123456);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(o->storedPixel(x, y), 0xFF123456u);
  // Different formats go through a converted copy.
  auto opaqueSrc = makeCore(host, 4, 4, false, 0x00ABCDEF);
  BitmapDataCore::pixelDissolve(opaqueSrc->pixels(), SRECT{0, 4, 0, 4}, dst->pixels(), {0, 0}, 1, 15, 0);
  EXPECT_EQ(dst->storedPixel(3, 3), 0xFFABCDEFu);
}

TEST(BitmapDataAlgorithms, ColorBounds) {
  TestBitmapHost host;
  auto o = makeCore(host, 10, 10, false, 0);
  o->setPixel32(3, 4, 0x00FF0000);
  o->setPixel32(6, 2, 0x00FF0000);
  SRECT out;
  // The opaque form forces alpha into mask and colour.
  ASSERT_TRUE(BitmapDataCore::colorBounds(o->pixels(), SRECT{0, 10, 0, 10}, 0x00FF0000, 0x00FF0000, &out, true));
  EXPECT_EQ(out, (SRECT{3, 7, 2, 5}));
  ASSERT_TRUE(BitmapDataCore::colorBounds(o->pixels(), SRECT{0, 10, 0, 10}, 0xFFFFFFFF, 0x00FF00, &out, true));
  EXPECT_EQ(out, (SRECT{0, 0, 0, 0}));
  ASSERT_TRUE(BitmapDataCore::colorBounds(o->pixels(), SRECT{0, 10, 0, 10}, 0xFFFFFFFF, 0xFF000000, &out, false));
  EXPECT_EQ(out, (SRECT{3, 7, 2, 5}));
  auto t = makeCore(host, 4, 4, true, 0);
  t->setPixel32(0, 0, 0xFF0000FF);
  ASSERT_TRUE(BitmapDataCore::colorBounds(t->pixels(), SRECT{0, 4, 0, 4}, 0xFFFFFFFF, 0xFF0000FF, &out, true));
  EXPECT_EQ(out, (SRECT{0, 1, 0, 1}));
}

TEST(BitmapDataAlgorithms, PerlinNoiseChannelsAndDeterminism) {
  TestBitmapHost host;
  double offs[4] = {0, 0, 0, 0};
  auto a = makeCore(host, 32, 32, true, 0);
  auto b = makeCore(host, 32, 32, true, 0);
  ASSERT_TRUE(BitmapDataCore::perlinNoise(a.get(), SRECT{0, 32, 0, 32}, 3, 42, false, true, 7 | 8, true, 16, 16, offs,
                                          offs));
  ASSERT_TRUE(BitmapDataCore::perlinNoise(b.get(), SRECT{0, 32, 0, 32}, 3, 42, false, true, 7 | 8, true, 16, 16, offs,
                                          offs));
  bool alphaVaries = false, greyDiffersFromAlpha = false;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      uint32_t v = a->storedPixel(x, y);
      ASSERT_EQ(v, b->storedPixel(x, y));
      uint32_t r = (v >> 16) & 255, g = (v >> 8) & 255, bl = v & 255, al = v >> 24;
      ASSERT_TRUE(r == g && g == bl);
      ASSERT_LE(r, al);  // colour never above alpha
      alphaVaries |= al != (a->storedPixel(0, 0) >> 24);
      greyDiffersFromAlpha |= r != al && al != 255;
    }
  EXPECT_TRUE(alphaVaries);
  EXPECT_TRUE(greyDiffersFromAlpha);  // grey and alpha are two noise channels
  auto o = makeCore(host, 16, 16, false, 0);
  ASSERT_TRUE(BitmapDataCore::perlinNoise(o.get(), SRECT{0, 16, 0, 16}, 2, 7, true, false, 1, false, 8, 8, offs,
                                          offs));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(o->storedPixel(x, y) & 0xFF00FFFFu, 0xFF000000u);  // red only
}

// Stitched noise doubles its tile sizes every octave and the coordinates
// grow with them: 30 octaves (the script-2 limit), 255 (the script-3
// one), base frequencies near 0 and huge or NaN offsets all give defined,
// repeatable pixels (the sizes used to overflow an int after 31 octaves,
// which the sanitizer build caught through tq-play's bitmap program).
TEST(BitmapDataAlgorithms, PerlinNoisePastTheIntRangeStaysDefined) {
  TestBitmapHost host;
  struct Case {
    int32_t octaves;
    double base, offset;
  } cases[] = {{30, 10, 0}, {255, 10, 0}, {30, 1e-300, 0}, {30, 1e300, 0}, {8, 10, 1e300}, {8, 10, NAN}};
  for (const Case& c : cases) {
    std::vector<double> offs(size_t(c.octaves) + 1, c.offset);
    auto a = makeCore(host, 12, 8, true, 0);
    auto b = makeCore(host, 12, 8, true, 0);
    for (auto* core : {a.get(), b.get()})
      ASSERT_TRUE(BitmapDataCore::perlinNoise(core, SRECT{0, 12, 0, 8}, c.octaves, 3, true, true, 15, false, c.base,
                                              c.base, offs.data(), offs.data()));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 12; ++x) {
        const uint32_t v = a->storedPixel(x, y);
        ASSERT_EQ(v, b->storedPixel(x, y)) << c.octaves << " " << c.base;
        ASSERT_LE((v >> 16) & 255, v >> 24);
      }
  }
}

TEST(BitmapDataAlgorithms, ThresholdPaletteMergeChannel) {
  TestBitmapHost host;
  const SRECT all{0, 2, 0, 1};
  auto src = makeCore(host, 2, 1, true, 0);
  src->setPixel32(0, 0, 0x80FF0000);
  src->setPixel32(1, 0, 0xFF00FF00);
  auto dst = makeCore(host, 2, 1, true, 0);
  // "==" with mask 0xFF000000 matches on alpha alone.
  EXPECT_EQ(BitmapDataCore::threshold(dst->pixels(), src->pixels(), all, {0, 0}, 0xFF123456, 0xFF0000FF,
                                      0xFF000000, BitmapDataCore::kEqual, true),
            1u);
  EXPECT_EQ(dst->storedPixel(0, 0), src->storedPixel(0, 0));  // copied source
  EXPECT_EQ(dst->storedPixel(1, 0), 0xFF0000FFu);

  // All tables null copies (through the premultiply round trip).
  BitmapDataCore::paletteMap(dst->pixels(), src->pixels(), all, {0, 0}, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(dst->storedPixel(0, 0), src->storedPixel(0, 0));
  uint32_t ones[256];
  std::fill_n(ones, 256, 0x00010000u);
  BitmapDataCore::paletteMap(dst->pixels(), src->pixels(), all, {0, 0}, ones, ones, nullptr, nullptr);
  EXPECT_EQ(dst->getPixel32(1, 0), 0xFF020000u);  // red 2, green 0, blue and alpha kept

  // Multipliers above 256 act as 256 (the source whole), never spilling.
  auto a = makeCore(host, 1, 1, false, 0x102030);
  auto b = makeCore(host, 1, 1, false, 0xF0E0D0);
  BitmapDataCore::merge(a->pixels(), b->pixels(), SRECT{0, 1, 0, 1}, {0, 0}, 300, 0x10000, 256, 256);
  EXPECT_EQ(a->storedPixel(0, 0), 0xFFF0E0D0u);
  auto c = makeCore(host, 1, 1, false, 0x102030);
  BitmapDataCore::merge(c->pixels(), b->pixels(), SRECT{0, 1, 0, 1}, {0, 0}, 128, 128, 128, 128);
  EXPECT_EQ(c->storedPixel(0, 0), 0xFF808080u);

  // Red into alpha of a transparent bitmap, premultiplied by the new alpha.
  auto t = makeCore(host, 1, 1, true, 0xFFFFFFFF);
  auto r = makeCore(host, 1, 1, false, 0x800000);
  BitmapDataCore::copyChannel(t->pixels(), r->pixels(), SRECT{0, 1, 0, 1}, {0, 0}, 1, 8);
  EXPECT_EQ(t->storedPixel(0, 0), 0x80808080u);
  BitmapDataCore::copyChannel(t->pixels(), r->pixels(), SRECT{0, 1, 0, 1}, {0, 0}, 3, 2);  // 3: no channel
  EXPECT_EQ(t->getPixel32(0, 0), 0x80FF00FFu);
}

TEST(BitmapDataAlgorithms, Noise) {
  TestBitmapHost host;
  auto a = makeCore(host, 6, 6, true, 0), b = makeCore(host, 6, 6, true, 0);
  BitmapDataCore::noise(a->pixels(), SRECT{0, 6, 0, 6}, 0, 0, 255, 7 | 8, false);
  BitmapDataCore::noise(b->pixels(), SRECT{0, 6, 0, 6}, 1, 0, 255, 7 | 8, false);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(a->storedPixel(i % 6, i / 6), b->storedPixel(i % 6, i / 6));
  BitmapDataCore::noise(a->pixels(), SRECT{0, 6, 0, 6}, 99, 10, 10, 1 | 4, false);
  EXPECT_EQ(a->storedPixel(5, 5), 0xFF0A000Au);
  auto o = makeCore(host, 3, 3, false, 0xFFFFFF);
  BitmapDataCore::noise(o->pixels(), SRECT{0, 3, 0, 3}, 5, 0, 255, 8, false);
  EXPECT_EQ(o->storedPixel(1, 1), 0xFF000000u);
}

TEST(BitmapDataAlgorithms, HitTests) {
  TestBitmapHost host;
  auto o = makeCore(host, 10, 10, false, 0);
  auto t = makeCore(host, 10, 10, true, 0);
  t->setPixel32(0, 0, 0x80000000);  // alpha 128, black
  t->setPixel32(1, 0, 0x80FF0000);  // alpha 128, red
  struct Row { bool transparent; uint32_t threshold; SPOINT first, point; bool hit; };
  const Row rows[] = {
      {false, 0, {0, 0}, {10, 10}, true},   // far edge included for an opaque bitmap
      {true, 0, {0, 0}, {10, 0}, false},    // ... never for a transparent one
      {false, 0, {0, 0}, {11, 0}, false},
      {true, 127, {0, 0}, {0, 0}, true},
      {true, 128, {0, 0}, {0, 0}, false},   // equal alpha, black
      {true, 128, {0, 0}, {1, 0}, true},    // equal alpha, not black
      {false, 0, {2147483647, 0}, {2147483647, 0}, false},  // position plus size overflows
  };
  for (const Row& r : rows)
    EXPECT_EQ((r.transparent ? t : o)->hitTestPoint(r.threshold, r.first, r.point), r.hit)
        << r.point.x << "," << r.point.y << " threshold " << r.threshold;
  EXPECT_FALSE(o->hitTestRect(0, {0, 0}, SRECT{3, 3, 0, 5}));
  EXPECT_TRUE(t->hitTestRect(128, {0, 0}, SRECT{0, 5, 0, 5}));
  EXPECT_FALSE(t->hitTestRect(129, {0, 0}, SRECT{0, 5, 0, 5}));
  auto o2 = makeCore(host, 5, 5, false, 0);
  EXPECT_TRUE(o->hitTestBitmap(0, {0, 0}, o2.get(), 0, {10, 10}));  // touching corners
  EXPECT_FALSE(o->hitTestBitmap(0, {0, 0}, o2.get(), 0, {11, 10}));
  EXPECT_TRUE(t->hitTestBitmap(1, {0, 0}, o2.get(), 1, {-4, -4}));
  EXPECT_FALSE(t->hitTestBitmap(1, {0, 0}, o2.get(), 1, {2, 2}));
  auto t2 = makeCore(host, 1, 1, true, 0xFFFFFFFF);
  EXPECT_TRUE(t->hitTestBitmap(128, {0, 0}, t2.get(), 255, {1, 0}));
  EXPECT_FALSE(t->hitTestBitmap(129, {0, 0}, t2.get(), 255, {1, 0}));
}

TEST(BitmapDataAlgorithms, CompareAndHistogram) {
  TestBitmapHost host;
  auto a = makeCore(host, 3, 2, true, 0xC8102030);
  auto b = makeCore(host, 3, 2, true, 0xC8102030);
  EXPECT_EQ(BitmapDataCore::compare(&host, a.get(), b.get()), nullptr);
  auto wide = makeCore(host, 4, 2, true, 0);
  EXPECT_EQ(BitmapDataCore::compare(&host, a.get(), wide.get()), nullptr);
  a->setPixel32(0, 0, 0xC8FFFFFF);
  b->setPixel32(0, 0, 0x64FFFFFF);
  a->setPixel32(2, 1, 0xFF302010);
  b->setPixel32(2, 1, 0xFF102030);
  CorePtr d(BitmapDataCore::compare(&host, a.get(), b.get()));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getPixel32(0, 0) >> 24, 100u);             // alpha only: white with the difference
  EXPECT_EQ(d->getPixel32(0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(d->getPixel32(2, 1), 0xFF2000E0u);            // channel differences wrap
  EXPECT_EQ(d->getPixel32(1, 0), 0u);

  double counts[4][256];
  a->histogram(SRECT{0, 3, 0, 2}, counts);
  EXPECT_EQ(counts[3][200], 5);
  EXPECT_EQ(counts[3][255], 1);
  EXPECT_EQ(counts[0][0x30], 1);
  a->histogram(SRECT{5, 9, 5, 9}, counts);
  for (int c = 0; c < 4; ++c)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(counts[c][v], 0);
}

// Same-bitmap copies equal copies from a separate clone, wherever the
// destination lies: inside the source, beside it with rows below, above.
TEST(BitmapDataAlgorithms, OverlappingCopyWithinOneBitmap) {
  TestBitmapHost host;
  struct Row { SRECT src; SPOINT dst; };
  const Row rows[] = {
      {{0, 20, 0, 20}, {1, 0}},    // shifted right by one
      {{0, 20, 0, 20}, {0, 1}},    // down by one
      {{5, 25, 2, 22}, {1, 6}},    // point left of the source, rows below
      {{5, 25, 5, 25}, {2, 1}},    // up and left
      {{5, 25, 5, 25}, {-3, 7}},   // partly outside
  };
  for (int processors : {1, 4}) {
    host.processors = processors;
    for (const Row& r : rows) {
      for (bool merge : {false, true}) {
        auto a = makeCore(host, 32, 32, true, 0);
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) a->setPixel32(x, y, 0x40000000u * uint32_t(x % 4) | uint32_t(x * 7 + y * 131));
        CorePtr expect(BitmapDataCore::cloneFrom(&host, a.get()));
        CorePtr from(BitmapDataCore::cloneFrom(&host, a.get()));
        SRECT c1, c2;
        ASSERT_TRUE(BitmapDataCore::copyPixels(expect.get(), from.get(), r.src, r.dst, nullptr, {0, 0}, merge, &c1));
        ASSERT_TRUE(BitmapDataCore::copyPixels(a.get(), a.get(), r.src, r.dst, nullptr, {0, 0}, merge, &c2));
        EXPECT_EQ(c1, c2);
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x)
            ASSERT_EQ(a->storedPixel(x, y), expect->storedPixel(x, y))
                << "dst " << r.dst.x << "," << r.dst.y << " merge " << merge << " at " << x << "," << y;
      }
    }
  }
  EXPECT_FALSE(BitmapDataCore::sameCopyNeedsTemporary(SRECT{0, 10, 0, 10}, {20, 20}, 4));
  EXPECT_TRUE(BitmapDataCore::sameCopyNeedsTemporary(SRECT{0, 300, 0, 300}, {-2, -2}, 2));
  EXPECT_FALSE(BitmapDataCore::sameCopyNeedsTemporary(SRECT{0, 300, 0, 300}, {-2, -2}, 1));
}

TEST(BitmapDataCore, ScrollMovesPixels) {
  TestBitmapHost host;
  auto c = makeCore(host, 4, 4, false, 0);
  c->setPixel32(0, 0, 0xFFFF0000);
  c->scroll(2, 1);
  EXPECT_EQ(c->storedPixel(2, 1), 0xFFFF0000u);
}

}  // namespace
}  // namespace tq
