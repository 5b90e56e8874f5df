/*
 * Exercises BitmapImage through its public calls: size arithmetic in create, single-pixel reads,
 * filtered sampling, lock counts, shared handles, guarded fields and the chain of half-size
 * levels. The usual path is create, write raw bytes through bits(), lockBits, read with pixel or
 * sample, then unlockBits. Expected colours are worked out by hand or recomputed from a fixed
 * noise function, so the tests need no image files. Small helpers poke 32-bit pixels straight into
 * the rows, which bypasses the image's own change tracking; tests that cache something about the
 * pixels must therefore announce the change themselves.
 */
#include "surface/image/bitmap_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tq {
namespace {

// The braces zero the unused entries as well, and the colour table test depends on that when it
// expects entry 255 to be 0.
ColorTable twoOpaqueEntries() {
  ColorTable t{};
  t.count = 2;
  t.entries[0] = 0xFF102030u;
  t.entries[1] = 0xFF405060u;
  return t;
}

// Coordinates are not checked, so the image must have pixels and x, y must lie inside it. The row
// offset is computed in 64 bits, and memcpy avoids assuming that the byte pointer is aligned for a
// uint32_t. The value lands in host byte order, which on a little-endian machine puts blue first
// and alpha last.
void putArgb(BitmapImage& image, int32_t x, int32_t y, uint32_t argb) {
  std::memcpy(image.bits() + int64_t(image.rowBytes()) * y + 4 * x, &argb, 4);
}

uint32_t getArgb(BitmapImage& image, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, image.bits() + int64_t(image.rowBytes()) * y + 4 * x, 4);
  return v;
}

// Codes outside the known range, negative or huge, must give 0 rather than index past a lookup. A
// width of 0 bits then carries on into a row size of 0, as the format 7 case below shows.
TEST(BitmapImage, BitsPerPixelOfEveryFormatCode) {
  const int32_t want[] = {1, 2, 4, 8, 16, 32, 32, 0};
  for (int32_t code = 0; code < 8; ++code) EXPECT_EQ(BitmapImage::bitsPerPixel(code), want[code]) << code;
  EXPECT_EQ(BitmapImage::bitsPerPixel(-1), 0);
  EXPECT_EQ(BitmapImage::bitsPerPixel(0x7FFFFFFF), 0);
}

// Rows round up to 4 bytes, or to 32 when the align argument is true. For example 33 one-bit
// pixels need 5 bytes and take 8, while 9 ARGB pixels need 36 and take 36 unaligned or 64 aligned.
// A source-backed image reports a row size as if it held 32-bit pixels, although it stores none.
TEST(BitmapImage, RowBytesPerFormat) {
  struct Case {
    int32_t format, width;
    bool align;
    int32_t rowBytes;
  } cases[] = {
      {BitmapImage::kIndexed1, 33, false, 8},
      {BitmapImage::kIndexed2, 17, false, 8},
      {BitmapImage::kIndexed4, 9, false, 8},
      {BitmapImage::kIndexed8, 5, false, 8},
      {BitmapImage::kRgb555, 3, false, 8},
      {BitmapImage::kArgb32, 9, false, 36},
      {BitmapImage::kArgb32, 9, true, 64},
      {BitmapImage::kIndexed1, 1, false, 4},
      {BitmapImage::kIndexed8, 4, true, 32},
      {BitmapImage::kSourceBacked, 3, false, 12},
      {7, 100, false, 0},
  };
  for (const auto& c : cases) {
    BitmapImage image;
    image.create(c.format, c.width, 2, nullptr, c.align, false);
    EXPECT_EQ(image.rowBytes(), c.rowBytes) << c.format << " width " << c.width;
  }
}

// Each case breaks a different step. Doubling 0x7FFFFFFF for the 16-bit format leaves the 32-bit
// range; the 8-bit format fits until rounding up to a multiple of 4 makes it 2^31; and 0x8000 x 4
// x 0x4000 has a valid row size but a total one above the largest int32_t. Zero and negative
// widths are refused too.
TEST(BitmapImage, DecoderSizedWidthsDoNotWrapTheRowBytes) {
  struct Case {
    int32_t format, width, height;
  } cases[] = {
      // 4 x width wraps to 4 in 32 bits: a 4-byte allocation for a huge image.
      {BitmapImage::kArgb32, 0x40000001, 1},
      {BitmapImage::kRgb555, 0x7FFFFFFF, 1},
      {BitmapImage::kIndexed8, 0x7FFFFFFF, 1},
      {BitmapImage::kArgb32, 0x8000, 0x4000},  // 2^31 bytes exactly
      {BitmapImage::kArgb32, -4, 3},
      {BitmapImage::kArgb32, 0, 10},
  };
  for (const auto& c : cases) {
    BitmapImage image;
    EXPECT_FALSE(image.create(c.format, c.width, c.height, nullptr, false, false)) << c.width;
    EXPECT_EQ(image.bits(), nullptr);
    // A refused create must leave an object on which lock and unlock still work and simply expose
    // no pixels.
    image.lockBits(false);
    EXPECT_EQ(image.activeBits(), nullptr);
    image.unlockBits();
  }
  BitmapImage empty;
  EXPECT_FALSE(empty.create(BitmapImage::kArgb32, 0, 10, nullptr, false, false));
  EXPECT_EQ(empty.pixel(3, 3), ExpandedPixel::opaqueBlack());
}

// The lowest column sits in the highest bits of a byte: 0x40 is 0100 0000, so column 1 of the
// one-bit format is index 1, and 0x10 is 00 01 00 00, so column 1 of the two-bit format is also 1.
// An index at or past the table's count reads as 0, fully clear. A 5-bit channel value of 1
// expands to 15 and 31 to 255, while 0 stays 0.
TEST(BitmapImage, FetchPerFormat) {
  ColorTable table = twoOpaqueEntries();
  struct Case {
    const char* name;
    int32_t format;
    std::vector<uint8_t> row;  // the first row's bytes
    int32_t x;
    uint32_t expected;
  } cases[] = {
      {"indexed1 msb first", BitmapImage::kIndexed1, {0x40, 0, 0, 0}, 1, 0xFF405060u},
      {"indexed1 clamped left", BitmapImage::kIndexed1, {0x80, 0, 0, 0}, -5, 0xFF405060u},
      {"indexed2 top bits", BitmapImage::kIndexed2, {0x10, 0, 0, 0}, 1, 0xFF405060u},
      {"indexed2 index 3 past the table", BitmapImage::kIndexed2, {0xC0, 0, 0, 0}, 0, 0},
      {"indexed4 high nibble", BitmapImage::kIndexed4, {0x01, 0, 0, 0}, 1, 0xFF405060u},
      {"indexed4 index 7 past the table", BitmapImage::kIndexed4, {0x70, 0, 0, 0}, 0, 0},
      {"indexed8", BitmapImage::kIndexed8, {0, 1, 0, 0}, 1, 0xFF405060u},
      {"555 white", BitmapImage::kRgb555, {0xFF, 0x7F, 0, 0}, 0, 0xFFFFFFFFu},
      {"555 ones", BitmapImage::kRgb555, {0x21, 0x04, 0, 0}, 0, 0xFF0F0F0Fu},
      {"555 zero", BitmapImage::kRgb555, {0, 0, 0, 0}, 1, 0xFF000000u},
      {"555 clamped right", BitmapImage::kRgb555, {0, 0, 0x1F, 0}, 9, 0xFF0000FFu},
      {"argb", BitmapImage::kArgb32, {1, 2, 3, 4, 0, 0, 0, 0}, 0, 0x04030201u},
  };
  for (const auto& c : cases) {
    BitmapImage image;
    int32_t width = c.format == BitmapImage::kArgb32 ? 2 : 2;
    ASSERT_TRUE(image.create(c.format, width, 2, &table, false, false)) << c.name;
    // Each byte list is exactly one row long at this width, 8 bytes for ARGB and 4 for the rest,
    // so the copy stays within row 0.
    std::memcpy(image.bits(), c.row.data(), c.row.size());
    image.lockBits(false);
    // Row -3 clamps to row 0, the only row that was filled, so each case checks vertical clamping
    // along with its own decoding.
    EXPECT_EQ(image.pixel(c.x, -3), ExpandedPixel::fromArgb(c.expected)) << c.name;
    image.unlockBits();
  }
}

// Alpha is judged over the entries below count. The unused entries here have alpha 0, yet the
// first image must still report itself opaque; lowering entry 1 to alpha 0x80 is what turns the
// answer.
TEST(BitmapImage, ColourTableAlphaAndCopy) {
  ColorTable table = twoOpaqueEntries();
  BitmapImage opaque;
  opaque.create(BitmapImage::kIndexed4, 4, 4, &table, false, false);
  EXPECT_FALSE(opaque.hasAlpha());
  table.entries[1] = 0x80405060u;
  BitmapImage translucent;
  translucent.create(BitmapImage::kIndexed4, 4, 4, &table, false, false);
  EXPECT_TRUE(translucent.hasAlpha());
  // A count above 256 copies no more than the table holds.
  table.count = 100000;
  BitmapImage big;
  big.create(BitmapImage::kIndexed8, 4, 4, &table, false, false);
  EXPECT_EQ(big.colorTable()->entries[255], 0u);
}

TEST(BitmapImage, TransparentEdges) {
  BitmapImage image;
  image.create(BitmapImage::kArgb32, 4, 10, nullptr, false, false);
  // Only columns 1 to 2 and rows 1 to 8 are painted, leaving a frame one pixel wide. That frame is
  // not written, so the test relies on create handing out zeroed pixels.
  for (int y = 1; y < 9; ++y) {
    for (int x = 1; x < 3; ++x) putArgb(image, x, y, 0xFF112233u);
  }
  image.checkTransparentEdges();
  EXPECT_TRUE(image.transparentEdges());
  EXPECT_TRUE(image.edgesTested());
  // Stored pixels on the frame are not read while the flag stands.
  putArgb(image, 0, 5, 0xFFFFFFFFu);
  image.lockBits(false);
  EXPECT_EQ(image.pixel(0, 5), ExpandedPixel{});
  EXPECT_EQ(image.pixel(3, 5), ExpandedPixel{});
  // Column -7 clamps to column 0, which is part of the frame, so it reads as clear too.
  EXPECT_EQ(image.pixel(-7, 5), ExpandedPixel{});
  EXPECT_EQ(image.pixel(1, 5), ExpandedPixel::fromArgb(0xFF112233u));
  image.unlockBits();
  // A write lock makes the test run again.
  image.lockBits(true);
  image.unlockBits();
  EXPECT_FALSE(image.edgesTested());
  // The white pixel put at (0, 5) earlier is seen only now, because the lock for writing discarded
  // the cached answer.
  image.checkTransparentEdges();
  EXPECT_FALSE(image.transparentEdges());
  // So does a change notice (a view's pixels are written without a lock),
  // and until then nothing is read as clear.
  putArgb(image, 0, 5, 0);
  image.bitsChanged(nullptr, nullptr);
  image.checkTransparentEdges();
  EXPECT_TRUE(image.transparentEdges());
  // The notice drops the result itself as well as the tested mark. Leaving a stale true behind
  // would make frame pixels read as clear after they had been painted.
  image.bitsChanged(nullptr, nullptr);
  EXPECT_FALSE(image.edgesTested());
  EXPECT_FALSE(image.transparentEdges());

  // 1024 x 257 is 263168 pixels, just one row over the limit. The image is entirely clear, so size
  // alone explains the false result.
  BitmapImage large;  // above 262144 pixels the test is not run
  large.create(BitmapImage::kArgb32, 1024, 257, nullptr, false, false);
  large.checkTransparentEdges();
  EXPECT_FALSE(large.transparentEdges());
}

// activeBits is set only between the first lock and the matching last unlock, whereas bits() is
// available as soon as pixels exist. Nested locks may mix read and write; the pointer must survive
// the inner unlock.
TEST(BitmapImage, LockCounts) {
  BitmapImage image;
  image.create(BitmapImage::kArgb32, 2, 2, nullptr, false, false);
  EXPECT_EQ(image.activeBits(), nullptr);
  EXPECT_EQ(image.getCheckedPixelData(), image.bits()) << "present pixels, also unlocked";
  image.lockBits(false);
  image.lockBits(true);
  EXPECT_EQ(image.lockCount(), 2);
  EXPECT_EQ(image.activeBits(), image.bits());
  image.unlockBits();
  EXPECT_EQ(image.activeBits(), image.bits());
  image.unlockBits();
  EXPECT_EQ(image.activeBits(), nullptr);
  image.freeBits(false);
  EXPECT_EQ(image.getCheckedPixelData(), nullptr);
  EXPECT_EQ(image.rowBytes(), 0);
  EXPECT_EQ(image.width(), 2) << "sizes stay after a purge";

  BitmapImage source;
  EXPECT_TRUE(source.create(BitmapImage::kSourceBacked, 8, 8, nullptr, false, false));
  EXPECT_EQ(source.bits(), nullptr);
  // A source-backed image has no pixels to pin, so locking it does not count, and the unlock that
  // follows must not push the count below zero.
  source.lockBits(true);
  EXPECT_EQ(source.lockCount(), 0);
  source.unlockBits();
  EXPECT_EQ(source.lockCount(), 0);
  EXPECT_EQ(source.pixel(1, 1), ExpandedPixel{}) << "no source: clear";

  struct Source : PixelSource {
    int refs = 0;
    void retain() override { ++refs; }
    void release() override { --refs; }
    // Returns its own arguments as blue and green, so the result shows which coordinates arrived.
    // For the 8 x 8 image, (100, -1) must reach the source already clamped to (7, 0).
    ExpandedPixel pixelAt(int32_t x, int32_t y) override {
      return {uint16_t(x), uint16_t(y), 0, 255};
    }
  } frames;
  source.setSource(&frames);
  EXPECT_EQ(source.pixel(100, -1), (ExpandedPixel{7, 0, 0, 255}));
  // Clearing the source gives back the reference taken by setSource, hence a count of 0. It also
  // has to happen before the end of the test, since frames is declared after the image and is
  // destroyed first.
  source.setSource(nullptr);
  EXPECT_EQ(frames.refs, 0);

  BitmapImage view;
  std::vector<uint32_t> pixels(4, 0xFF00FF00u);
  view.create(BitmapImage::kArgb32, 2, 2, nullptr, false, true);
  view.setViewPixels(BitmapImage::kArgb32, reinterpret_cast<uint8_t*>(pixels.data()), 8);
  // The view reads the vector's memory with the given stride of 8 bytes, and needs no lock to do
  // so.
  EXPECT_EQ(view.pixel(1, 1), ExpandedPixel::fromArgb(0xFF00FF00u));
}

TEST(BitmapImage, HandleOwnership) {
  auto* image = new BitmapImage;
  BitmapImageHandle* h = image->handle();
  EXPECT_EQ(image->handle(), h);
  // Each call to handle() returns the same object and adds a reference that its caller must
  // release.
  EXPECT_EQ(h->useCount(), 2u);
  h->release(false);
  EXPECT_EQ(h->image(), image);
  h->release(false);  // the last holder deletes the image (ASan sees a leak otherwise)

  // The image's destructor only detaches: other holders keep a valid handle.
  image = new BitmapImage;
  h = image->handle();
  image->handle();
  delete image;
  EXPECT_EQ(h->image(), nullptr);
  h->release(false);

  // Down to one holder with release-when-unshared frees the pixels.
  image = new BitmapImage;
  image->create(BitmapImage::kArgb32, 4, 4, nullptr, false, false);
  image->markReleaseWhenUnshared();
  h = image->handle();
  image->handle();
  // Going from two holders to one frees the pixels but not the image, so image may still be
  // queried on the next line. The release after that deletes it.
  h->release(false);
  EXPECT_EQ(image->bits(), nullptr);
  h->release(false);
}

// ---------------------------------------------------------------------------
// Guards

TEST(BitmapImageDeathTest, TamperedGuardsEndTheProcessAtTheNextRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* field;
    void (*tamper)(BitmapImage::GuardedFields&);
    void (*read)(BitmapImage&);
  } cases[] = {
      {"bits", [](auto& f) { *reinterpret_cast<uintptr_t*>(f.bits) += 64; },
       [](BitmapImage& i) { i.freeBits(false); }},
      {"activeBits", [](auto& f) { *reinterpret_cast<uintptr_t*>(f.activeBits) += 64; },
       [](BitmapImage& i) { i.pixel(0, 0); }},
      {"format", [](auto& f) { *reinterpret_cast<int32_t*>(f.format) = 3; },
       [](BitmapImage& i) { i.lockBits(false); }},
      {"width", [](auto& f) { *reinterpret_cast<int32_t*>(f.width) = 1 << 20; },
       [](BitmapImage& i) { i.width(); }},
      {"height", [](auto& f) { *reinterpret_cast<int32_t*>(f.height) = 1 << 20; },
       [](BitmapImage& i) { i.byteSize(); }},
      {"rowBytes", [](auto& f) { *reinterpret_cast<int32_t*>(f.rowBytes) = 1 << 20; },
       [](BitmapImage& i) { i.pixel(1, 1); }},
  };
  for (const auto& c : cases) {
    BitmapImage image;
    image.create(BitmapImage::kArgb32, 4, 4, nullptr, false, false);
    // The lock gives activeBits a real value to alter; an unlocked image would hold null there.
    image.lockBits(false);
    auto fields = image.guardedFieldsForTesting();
    EXPECT_DEATH(
        {
          c.tamper(fields);
          c.read(image);
        },
        "")
        << c.field;
    // The tampering happened in the child process, so this image is still intact and can be
    // unlocked and destroyed normally.
    image.unlockBits();
  }
}

// ---------------------------------------------------------------------------
// Sampling

BitmapImage* argbImage(int32_t w, int32_t h, uint32_t (*color)(int32_t x, int32_t y)) {
  auto* image = new BitmapImage;
  image->create(BitmapImage::kArgb32, w, h, nullptr, false, false);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) putArgb(*image, x, y, color(x, y));
  }
  return image;
}

// Positions are 16.16 fixed point: 0x8000 is half a pixel and 0x10000 a whole one. At (0.5, 0.5)
// the four pixels weigh 64 out of 256 each. Blue, green and red each occur in one pixel, giving
// 63, while alpha is 255 in all four and sums back to 255.
TEST(BitmapImageSample, BilinearAtTheCentreOfATwoByTwo) {
  std::unique_ptr<BitmapImage> image(argbImage(2, 2, [](int32_t x, int32_t y) {
    static const uint32_t c[4] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    return c[y * 2 + x];
  }));
  image->lockBits(false);
  SampleSteps unit;
  // 64 each: (64 x 255) >> 8 = 63 per colour channel.
  EXPECT_EQ(image->sample(0x8000, 0x8000, unit), (ExpandedPixel{63, 63, 63, 255}));
  EXPECT_EQ(image->sample(0, 0, unit), ExpandedPixel::fromArgb(0xFF000000u));
  // Past the last column the neighbour is the same column.
  EXPECT_EQ(image->sample(0x18000, 0, unit), ExpandedPixel::fromArgb(0xFF0000FFu));
  image->unlockBits();
}

// The blue byte encodes the position as column x 16 + row, so 0x10 is column 1, row 0 and 0x22 is
// the last pixel. At x = -0.5 a blend of columns 0 and 1 would give 8 instead of 0, so both
// neighbours must clamp to column 0. The extreme values check that the clamping does not overflow.
TEST(BitmapImageSample, NegativePositionsReadTheFirstColumnAndRow) {
  std::unique_ptr<BitmapImage> image(
      argbImage(3, 3, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 16 + y); }));
  image->lockBits(false);
  SampleSteps unit;
  struct Case {
    int32_t x, y;
    uint32_t expected;
  } cases[] = {
      {-0x8000, 0, 0xFF000000u},  // x in (-1, 0): column 0, never column -1
      {-0x10000 + 1, 0x10000, 0xFF000001u},
      {0x10000, -0x4000, 0xFF000010u},
      {-0x7FFFFFFF, -0x7FFFFFFF, 0xFF000000u},
      {0x7FFFFFFF, 0x7FFFFFFF, 0xFF000022u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image->sample(c.x, c.y, unit), ExpandedPixel::fromArgb(c.expected)) << c.x;
  }
  // A step of four pixels averages a box instead of blending four neighbours, so the extreme
  // positions are tried on that path as well.
  SampleSteps four;
  four.ax = four.by = 0x40000;
  EXPECT_EQ(image->sample(-0x7FFFFFFF, -0x7FFFFFFF, four), ExpandedPixel::fromArgb(0xFF000000u));
  image->unlockBits();
}

TEST(BitmapImageSample, BoxAtStepFourWithAndWithoutClearSamples) {
  // 8 x 8: the left half opaque white, the right half clear.
  std::unique_ptr<BitmapImage> image(
      argbImage(8, 8, [](int32_t x, int32_t) { return x < 4 ? 0xFFFFFFFFu : 0u; }));
  image->lockBits(false);
  SampleSteps steps;
  steps.ax = steps.by = 0x40000;
  // Footprint from (2, 0) over four columns: two opaque (2, 3), clear 4, 5
  // and column 6 with weight 0.
  ExpandedPixel mixed = image->sample(0x20000, 0, steps);
  // Half of the weighted samples are opaque, so alpha lies near 127; the range leaves room for how
  // the edge columns are weighted.
  EXPECT_GT(mixed.alpha, 100);
  EXPECT_LT(mixed.alpha, 140);
  // Clear samples contribute zero to colour as well as to alpha, so white fades in step with its
  // coverage.
  EXPECT_EQ(mixed.red, mixed.alpha);
  steps.excludeClearSamples = true;
  // The division by the total weight goes through a truncated 2^24 / total,
  // so a uniform footprint lands one below its colour.
  const ExpandedPixel white{254, 254, 254, 254};
  EXPECT_EQ(image->sample(0x20000, 0, steps), white);
  // Entirely clear: zero lanes either way.
  EXPECT_EQ(image->sample(0x40000, 0, steps), ExpandedPixel{});
  steps.excludeClearSamples = false;
  EXPECT_EQ(image->sample(0x40000, 0, steps), ExpandedPixel{});
  // Uniform footprint averages to its colour.
  EXPECT_EQ(image->sample(0, 0x8000, steps), white);
  image->unlockBits();
}

TEST(BitmapImageSample, EmptyImageIsOpaqueBlackAndOtherFormatsClear) {
  BitmapImage empty;
  EXPECT_EQ(empty.sample(0, 0, SampleSteps()), ExpandedPixel::opaqueBlack());
  BitmapImage indexed4;
  ColorTable table = twoOpaqueEntries();
  indexed4.create(BitmapImage::kIndexed4, 4, 4, &table, false, false);
  indexed4.lockBits(false);
  // Sampling does not decode the 4-bit format and yields clear, even though pixel() can read it.
  EXPECT_EQ(indexed4.sample(0, 0, SampleSteps()), ExpandedPixel{});
  indexed4.unlockBits();
  BitmapImage rgb;
  rgb.create(BitmapImage::kRgb555, 4, 4, nullptr, false, false);
  rgb.lockBits(false);
  SampleSteps box;
  box.ax = box.by = 0x20000;
  // The unwritten pixels are opaque black in this format. Alpha shows the same one-step loss as
  // the white box average, 254 instead of 255, and the colours stay 0.
  EXPECT_EQ(rgb.sample(0x10000, 0x10000, box), (ExpandedPixel{0, 0, 0, 254}));
  rgb.unlockBits();
}

// ---------------------------------------------------------------------------
// Mip levels

TEST(BitmapImageMips, ChainStopsAtOddOrTinySizes) {
  BitmapImage image;
  image.create(BitmapImage::kArgb32, 640, 480, nullptr, false, false);
  const int32_t sizes[][2] = {{320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}};
  BitmapImage* level = &image;
  for (const auto& s : sizes) {
    level = level->nextMipLevel(nullptr);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->width(), s[0]);
    EXPECT_EQ(level->height(), s[1]);
    EXPECT_EQ(level->format(), BitmapImage::kArgb32);
    EXPECT_EQ(level->bits(), nullptr) << "built when first needed";
  }
  EXPECT_EQ(level->nextMipLevel(nullptr), nullptr);
  EXPECT_EQ(image.nextMipLevel(nullptr), image.existingNextLevel());

  const int32_t none[][2] = {{7, 8}, {1, 2}, {2, 1}, {8, 7}};
  for (const auto& s : none) {
    BitmapImage small;
    small.create(BitmapImage::kArgb32, s[0], s[1], nullptr, false, false);
    EXPECT_EQ(small.nextMipLevel(nullptr), nullptr) << s[0] << "x" << s[1];
  }
  // An image created with the last argument true, like the view in the lock test, gets no levels
  // at all.
  BitmapImage flagged;
  flagged.create(BitmapImage::kArgb32, 8, 8, nullptr, false, true);
  EXPECT_EQ(flagged.nextMipLevel(nullptr), nullptr);
}

// Repeatable pseudo-random pixels whose colours never exceed their alpha. With 0x20 in the top
// byte of h, alpha becomes 0x2F = 47; a low byte of 255 then gives red 47, green 23 and blue 15.
// Alpha is at least 15, so no pixel is ever 0, which lets a test tell a built pixel from a cleared
// one.
uint32_t noise(int32_t x, int32_t y) {
  uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
  h ^= h >> 13;
  uint32_t a = (h >> 24) | 0x0F;
  uint32_t c = (h & 0xFF) * a / 255;
  return (a << 24) | (c << 16) | ((c / 2) << 8) | (c / 3);
}

// Equality holds only if the direct build also truncates after each halving. Four 2 x 2 sums of 7,
// 7, 7 and 3 become 1, 1, 1 and 0, and then 0, whereas dividing their total of 24 by 16 in one go
// would give 1.
TEST(BitmapImageMips, LevelTwoFromTheTopEqualsLevelTwoThroughLevelOne) {
  std::unique_ptr<BitmapImage> a(argbImage(16, 12, noise));
  std::unique_ptr<BitmapImage> b(argbImage(16, 12, noise));
  // a: level 2 straight from the top (level 1 never built).
  BitmapImage* a2 = a->nextMipLevel(nullptr)->nextMipLevel(nullptr);
  BitmapImage::buildMipLevel(a2, nullptr);
  EXPECT_EQ(a->existingNextLevel()->bits(), nullptr);
  // b: level 1 first, then level 2 from it.
  BitmapImage* b1 = b->nextMipLevel(nullptr);
  BitmapImage::buildMipLevel(b1, nullptr);
  BitmapImage* b2 = b1->nextMipLevel(nullptr);
  BitmapImage::buildMipLevel(b2, nullptr);
  ASSERT_NE(a2->bits(), nullptr);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(getArgb(*a2, x, y), getArgb(*b2, x, y));
  }
  // Level 1 is the 2 x 2 average of the top.
  ExpandedPixel p[4] = {ExpandedPixel::fromArgb(noise(2, 4)), ExpandedPixel::fromArgb(noise(3, 4)),
                        ExpandedPixel::fromArgb(noise(2, 5)), ExpandedPixel::fromArgb(noise(3, 5))};
  EXPECT_EQ(getArgb(*b1, 1, 2) >> 24,
            uint32_t(p[0].alpha + p[1].alpha + p[2].alpha + p[3].alpha) >> 2);
  // Deep levels walk more halvings through the temporary buffer.
  std::unique_ptr<BitmapImage> c(argbImage(32, 32, noise));
  BitmapImage* c4 = c.get();
  for (int i = 0; i < 4; ++i) c4 = c4->nextMipLevel(nullptr);
  BitmapImage::buildMipLevel(c4, nullptr);
  std::unique_ptr<BitmapImage> d(argbImage(32, 32, noise));
  BitmapImage* d4 = d.get();
  for (int i = 0; i < 4; ++i) {
    d4 = d4->nextMipLevel(nullptr);
    BitmapImage::buildMipLevel(d4, nullptr);
  }
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(getArgb(*c4, x, y), getArgb(*d4, x, y));
  }
}

TEST(BitmapImageMips, LevelOneIsTheBoxAverageOfEveryPixel) {
  // Widths round the vector loop's four outputs and its tail; a rectangle
  // starting at an odd column rebuilds from there.
  auto box = [](int32_t x, int32_t y) {
    ExpandedPixel p[4] = {ExpandedPixel::fromArgb(noise(2 * x, 2 * y)), ExpandedPixel::fromArgb(noise(2 * x + 1, 2 * y)),
                          ExpandedPixel::fromArgb(noise(2 * x, 2 * y + 1)),
                          ExpandedPixel::fromArgb(noise(2 * x + 1, 2 * y + 1))};
    return ExpandedPixel{uint16_t((p[0].blue + p[1].blue + p[2].blue + p[3].blue) >> 2),
                         uint16_t((p[0].green + p[1].green + p[2].green + p[3].green) >> 2),
                         uint16_t((p[0].red + p[1].red + p[2].red + p[3].red) >> 2),
                         uint16_t((p[0].alpha + p[1].alpha + p[2].alpha + p[3].alpha) >> 2)}
        .toArgb();
  };
  // The output widths are 4, 7 and 37: one full group of four, one group plus three, and nine
  // groups plus one.
  for (int32_t w : {8, 14, 74}) {
    std::unique_ptr<BitmapImage> image(argbImage(w, 6, noise));
    BitmapImage* l1 = image->nextMipLevel(nullptr);
    ASSERT_NE(l1, nullptr);
    BitmapImage::buildMipLevel(l1, nullptr);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < w / 2; ++x) ASSERT_EQ(getArgb(*l1, x, y), box(x, y)) << w << " " << x << "," << y;
    // Clearing the level first makes writes outside the rectangle visible, because a correct noise
    // average is never 0.
    std::memset(l1->bits(), 0, size_t(l1->byteSize()));
    // The fields run left, right, top, bottom, and both ends are included. For w = 14 this is
    // columns 3 to 6 of row 1.
    SRECT part{3, w / 2 - 1, 1, 1};
    BitmapImage::buildMipLevel(l1, &part);
    for (int32_t x = 0; x < w / 2; ++x)
      EXPECT_EQ(getArgb(*l1, x, 1), x >= 3 && x <= w / 2 - 1 ? box(x, 1) : 0u) << w << " " << x;
  }
}

TEST(BitmapImageMips, IndexedAndRgbAncestorsAreExpanded) {
  ColorTable table = twoOpaqueEntries();
  BitmapImage indexed;
  indexed.create(BitmapImage::kIndexed8, 4, 4, &table, false, false);
  // Fills the whole image with index 1, so averaging four equal colours must return that table
  // entry unchanged, now stored as 32-bit ARGB.
  std::memset(indexed.bits(), 1, size_t(indexed.byteSize()));
  BitmapImage* level = indexed.nextMipLevel(nullptr);
  BitmapImage::buildMipLevel(level, nullptr);
  ASSERT_NE(level->bits(), nullptr);
  EXPECT_EQ(getArgb(*level, 1, 1), 0xFF405060u);
}

// Both levels are built beforehand while the top is clear, so a non-zero pixel afterwards can only
// come from the rebuild. Painting more than is reported exposes a rebuild that goes too far.
TEST(BitmapImageMips, InvalidateRebuildsTheHalvedRectangle) {
  std::unique_ptr<BitmapImage> image(argbImage(16, 16, [](int32_t, int32_t) { return 0u; }));
  BitmapImage* l1 = image->nextMipLevel(nullptr);
  BitmapImage::buildMipLevel(l1, nullptr);
  BitmapImage* l2 = l1->nextMipLevel(nullptr);
  BitmapImage::buildMipLevel(l2, nullptr);
  // Paint all of the top white, but report only {4, 8, 4, 8} as changed.
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) putArgb(*image, x, y, 0xFFFFFFFFu);
  }
  image->invalidateMipLevels(SRECT{4, 8, 4, 8});
  // Level 1 rebuilds {2, 4, 2, 4} widened by one: columns and rows 2..4.
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      EXPECT_EQ(getArgb(*l1, x, y), inside ? 0xFFFFFFFFu : 0u) << x << "," << y;
    }
  }
  // Level 2 rebuilds {1, 2, 1, 2} widened: columns and rows 1..2.
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      uint32_t v = getArgb(*l2, x, y);
      // Only non-zero is required because level 2 may mix old and new pixels: its pixel (2, 2)
      // covers level 1 columns and rows 4 and 5, of which only (4, 4) was rebuilt, so taken from
      // there it is 255 >> 2 = 63.
      EXPECT_EQ(v != 0, inside) << x << "," << y;
    }
  }
}

TEST(BitmapImageMips, AnAncestorWithoutPixelsBuildsNothing) {
  BitmapImage image;
  image.create(BitmapImage::kArgb32, 64, 64, nullptr, false, false);
  image.freeBits(false);
  BitmapImage* level = &image;
  // Freeing the pixels keeps the sizes, so the chain can still be created, here down to 2 x 2.
  // Building finds nothing to read in any ancestor and must leave the level without pixels.
  for (int i = 0; i < 5; ++i) level = level->nextMipLevel(nullptr);
  BitmapImage::buildMipLevel(level, nullptr);  // through the level three below the top
  EXPECT_EQ(level->bits(), nullptr);
  image.deleteMipLevels();
  EXPECT_EQ(image.existingNextLevel(), nullptr);
}

}  // namespace
}  // namespace tq
