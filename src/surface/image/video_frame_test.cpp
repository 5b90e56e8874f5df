// Video frames into an image: the rows split among idle pool threads (at
// least 64 a thread, at most 15 threads, the caller converting the rest),
// every row converted exactly once, and the storage recreated only when
// the frame's size changes.
#include "surface/image/video_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "platform/threads/background_pool.h"

namespace tq {
namespace {

TEST(VideoFrameTest, ThreadSplitRule) {
  struct Case { int32_t height; int idle; int threads; } cases[] = {
      {1080, 15, 15}, {1080, 20, 15}, {1080, 3, 3}, {100, 15, 1}, {64, 15, 0}, {65, 15, 1},
      {640, 15, 9}, {0, 15, 0}, {200, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(BitmapImage::videoThreadsFor(c.height, c.idle), c.threads) << c.height;
}

struct Recorder {
  std::vector<std::atomic<int>> rows;
  std::atomic<int> calls{0};
  std::atomic<int> releases{0};
  explicit Recorder(int n) : rows(size_t(n)) {}
};

void fakeConvert(const VideoFrame& frame, uint8_t* pixels, int32_t rowBytes, int32_t y0, int32_t y1) {
  auto* r = static_cast<Recorder*>(frame.context);
  ++r->calls;
  for (int32_t y = y0; y < y1; ++y) {
    ++r->rows[size_t(y)];
    auto* row = reinterpret_cast<uint32_t*>(pixels + int64_t(rowBytes) * y);
    for (int32_t x = 0; x < frame.width; ++x) row[x] = 0xFF000000u | uint32_t(y);
  }
}

TEST(VideoFrameTest, RowsAreSplitAmongPoolThreadsAndConvertedOnce) {
  BackgroundThreadPool pool(8);
  for (int32_t height : {1080, 100, 30}) {
    SCOPED_TRACE(height);
    Recorder rec(height);
    VideoFrame frame;
    frame.width = 48;
    frame.height = height;
    frame.alphaKind = 2;
    frame.geometry[0] = 7;
    frame.context = &rec;
    frame.convertRows = fakeConvert;
    frame.releaseUse = [](VideoFrame& f) { ++static_cast<Recorder*>(f.context)->releases; };
    BitmapImage image;
    ASSERT_TRUE(image.convertVideoFrame(&pool, false, frame));
    EXPECT_TRUE(image.recreated());
    EXPECT_TRUE(image.hasAlpha());
    EXPECT_EQ(image.frameGeometry()[0], 7);
    for (int32_t y = 0; y < height; ++y) ASSERT_EQ(rec.rows[size_t(y)].load(), 1) << y;
    // 7 idle threads (one is left for the caller): the split rule's count
    // plus the caller's own block.
    EXPECT_EQ(rec.calls.load(), BitmapImage::videoThreadsFor(height, 7) + 1);
    image.lockBits(false);
    EXPECT_EQ(image.pixel(3, height - 1).toArgb(), 0xFF000000u | uint32_t(height - 1));
    image.unlockBits();
    EXPECT_EQ(rec.releases.load(), 1);
    // Same size again: the storage stays.
    image.clearRecreated();
    uint8_t* before = image.bits();
    ASSERT_TRUE(image.convertVideoFrame(&pool, false, frame));
    EXPECT_FALSE(image.recreated());
    EXPECT_EQ(image.bits(), before);
    // A hardware stage recreates every time.
    image.convertVideoFrame(&pool, true, frame);
    EXPECT_TRUE(image.recreated());
  }
}

TEST(VideoFrameTest, WithoutAPoolTheCallerConvertsEverything) {
  Recorder rec(200);
  VideoFrame frame;
  frame.width = 4;
  frame.height = 200;
  frame.context = &rec;
  frame.convertRows = fakeConvert;
  BitmapImage image;
  ASSERT_TRUE(image.convertVideoFrame(nullptr, false, frame));
  EXPECT_EQ(rec.calls.load(), 1);
  EXPECT_FALSE(image.hasAlpha());
  // A frame too large for storage converts nothing.
  VideoFrame huge = frame;
  huge.width = 1 << 30;
  huge.height = 4;
  EXPECT_FALSE(image.convertVideoFrame(nullptr, false, huge));
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

struct FakeProvider final : FrameProvider, PixelSource {
  int32_t frameWidth() override { return w; }
  int32_t frameHeight() override { return h; }
  PixelSource* pixelSource() override { return withSource ? this : nullptr; }
  void copyFrame(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height) override {
    ++copies;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(pixels + int64_t(rowBytes) * y)[x] = 0xFF00FF00u;
  }
  void retain() override { ++refs; }
  void release() override { --refs; }
  ExpandedPixel pixelAt(int32_t, int32_t) override { return ExpandedPixel::fromArgb(0xFF0000FFu); }
  int32_t w = 8, h = 4;
  bool withSource = true;
  int copies = 0, refs = 0;
};

TEST(VideoFrameTest, FrameProvidersReadThroughTheirSourceOrCopy) {
  FakeProvider provider;
  BitmapImage image;
  bool ok = false;
  // Software stage: the image reads through the provider's source.
  EXPECT_EQ(image.attachFrameProvider(&provider, false, &ok), &provider);
  EXPECT_TRUE(ok);
  EXPECT_EQ(image.format(), BitmapImage::kSourceBacked);
  EXPECT_EQ(image.pixel(3, 2).toArgb(), 0xFF0000FFu);
  EXPECT_EQ(provider.refs, 1);
  // A hardware stage copies the frame into 32-bit storage.
  EXPECT_EQ(image.attachFrameProvider(&provider, true, &ok), nullptr);
  EXPECT_EQ(image.format(), BitmapImage::kArgb32);
  EXPECT_EQ(provider.copies, 1);
  image.lockBits(false);
  EXPECT_EQ(image.pixel(7, 3).toArgb(), 0xFF00FF00u);
  image.unlockBits();
  EXPECT_EQ(provider.refs, 0);  // the source was let go with the old storage
  EXPECT_EQ(image.attachFrameProvider(nullptr, true, &ok), nullptr);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

struct FakeDecoder final : VideoFrameSource, PixelSource {
  bool currentFrameSize(int32_t* w, int32_t* h) override {
    *w = 6;
    *h = 3;
    return true;
  }
  PixelSource* asPixelSource() override { return this; }
  void retain() override { ++refs; }
  void release() override { --refs; }
  ExpandedPixel pixelAt(int32_t x, int32_t y) override { return ExpandedPixel::fromArgb(0xFF000000u | uint32_t(x + 10 * y)); }
  int refs = 0;
};

TEST(VideoFrameTest, AVideoDecoderIsTheImagesPixelSource) {
  FakeDecoder decoder;
  BitmapImage image;
  EXPECT_FALSE(image.attachVideoSource(nullptr));
  ASSERT_TRUE(image.attachVideoSource(&decoder));
  EXPECT_TRUE(image.recreated());
  EXPECT_EQ(image.format(), BitmapImage::kSourceBacked);
  EXPECT_EQ(image.width(), 6);
  EXPECT_EQ(image.pixel(5, 2).toArgb(), 0xFF000000u | 25u);
  EXPECT_EQ(image.pixel(99, -4).toArgb(), 0xFF000000u | 5u);  // clamped onto the frame
  EXPECT_EQ(decoder.refs, 1);
  ASSERT_TRUE(image.attachVideoSource(&decoder));  // the same source is kept once
  EXPECT_EQ(decoder.refs, 1);
  image.freeBits(true);
  EXPECT_EQ(decoder.refs, 0);
}

}  // namespace
}  // namespace tq
