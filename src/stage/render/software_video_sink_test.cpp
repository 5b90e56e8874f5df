#include "stage/render/software_video_sink.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/threads/background_pool.h"
#include "render/pixels/yuv_picture.h"
#include "stage/render/stage_test_support.h"
#include "surface/image/bitmap_image.h"

namespace tq {
namespace {

using testing::StageTest;

// Writes each pixel as its row number and records which thread converted
// which rows; a band can be made to fail.
class BandPicture final : public YuvPlanePicture {
 public:
  BandPicture(int32_t width, int32_t height) : luma_(size_t(width) * size_t(height)), chroma_(luma_.size()) {
    view_ = YuvPlaneView{width, height, luma_.data(), chroma_.data(), chroma_.data(), width, width};
    serial = ++serials_;
  }
  YuvPlaneView planes() const override { return view_; }
  void conversionTerms(YuvConversionTerms&) const override {}
  bool toArgb(uint8_t* pixels, int32_t stride) const override { return toArgbRows(pixels, stride, 0, view_.height); }
  bool toArgbRows(uint8_t* pixels, int32_t stride, int32_t y0, int32_t y1) const override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      bands_.push_back({std::this_thread::get_id(), y0, y1});
    }
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = 0; x < view_.width; ++x)
        reinterpret_cast<uint32_t*>(pixels + int64_t(y) * stride)[x] = 0xFF000000u | uint32_t(y);
    return !failing;
  }
  struct Band {
    std::thread::id thread;
    int32_t y0, y1;
  };
  std::vector<Band> bands() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return bands_;
  }
  void clearBands() { bands_.clear(); }
  bool failing = false;
  YuvPlaneView view_;

 private:
  static inline uint64_t serials_ = 0;
  std::vector<uint8_t> luma_, chroma_;
  mutable std::mutex mutex_;
  mutable std::vector<Band> bands_;
};

// Every row is written once, by bands of at least 64 rows; a frame below
// 64 rows, or a stage without a pool, is converted on the calling thread
// alone.
TEST(SoftwareVideoSinkTest, RowsAreSplitOverIdleThreadsFromSixtyFourRows) {
  BackgroundThreadPool pool(8);
  const struct {
    int32_t height;
    bool withPool;
  } cases[] = {{1, true}, {63, true}, {64, true}, {127, true}, {128, true}, {1080, true}, {1080, false}};
  for (const auto& c : cases) {
    BandPicture picture(16, c.height);
    BitmapImage image;
    SoftwareVideoSink sink;
    ASSERT_TRUE(sink.show(picture, image, c.withPool ? &pool : nullptr)) << c.height;
    ASSERT_EQ(image.width(), 16);
    ASSERT_EQ(image.height(), c.height);
    std::vector<int> writes(size_t(c.height), 0);
    for (const BandPicture::Band& b : picture.bands()) {
      for (int32_t y = b.y0; y < b.y1; ++y) ++writes[size_t(y)];
      if (b.thread != std::this_thread::get_id()) {
        EXPECT_GE(b.y1 - b.y0, 64) << c.height;
      }
      if (c.height < 64 || !c.withPool) {
        EXPECT_EQ(b.thread, std::this_thread::get_id()) << c.height;
      }
    }
    EXPECT_EQ(writes, std::vector<int>(size_t(c.height), 1)) << c.height;
    for (int32_t y = 0; y < c.height; ++y)
      ASSERT_EQ(reinterpret_cast<const uint32_t*>(image.bits() + int64_t(y) * image.rowBytes())[15],
                0xFF000000u | uint32_t(y));
  }
}

// A picture is converted once; another one, or one of another size, again.
// Planes that are not whole, or a band that fails, leave no picture: the
// next show tries again.
TEST(SoftwareVideoSinkTest, EachPictureIsConvertedOnceAndFailuresShowNothing) {
  BitmapImage image;
  SoftwareVideoSink sink;
  BandPicture first(8, 4), second(8, 4), larger(12, 6);
  ASSERT_TRUE(sink.show(first, image, nullptr));
  ASSERT_TRUE(sink.show(first, image, nullptr));
  EXPECT_EQ(first.bands().size(), 1u);
  ASSERT_TRUE(sink.show(second, image, nullptr));
  EXPECT_EQ(second.bands().size(), 1u);
  ASSERT_TRUE(sink.show(larger, image, nullptr));
  EXPECT_EQ(image.width(), 12);
  EXPECT_EQ(image.height(), 6);

  BandPicture broken(8, 4);
  broken.view_.u = nullptr;
  EXPECT_FALSE(sink.show(broken, image, nullptr));
  EXPECT_TRUE(broken.bands().empty());

  BandPicture failing(8, 4);
  failing.failing = true;
  EXPECT_FALSE(sink.show(failing, image, nullptr));
  EXPECT_FALSE(sink.show(failing, image, nullptr));
  EXPECT_EQ(failing.bands().size(), 2u);
  failing.failing = false;
  EXPECT_TRUE(sink.show(failing, image, nullptr));
}

// The software paint draws a planes picture through the stage's video pool:
// the same pixels as the painting thread alone would give, each row
// converted once; a picture whose planes fail to convert is not drawn.
TEST_F(StageTest, TheSoftwarePaintConvertsAVideoPictureOverTheStagesPool) {
  constexpr uint32_t kBackground = 0xffffffff;
  BackgroundThreadPool pool(8);
  makeStage(16, 200, 4);
  stage_->setVideoPool([](void* p) { return static_cast<BackgroundThreadPool*>(p); }, &pool);
  auto video = std::make_shared<StageUnderlay>();
  auto picture = std::make_shared<BandPicture>(16, 200);
  video->picture = picture;
  video->destination = {0, 16, 0, 200};
  video->source = {0, 16, 0, 200};
  video->shown = true;
  stage_->videoUnderlay = video;
  stage_->invalidateAll();
  stage_->renderFrame();
  for (int y : {0, 1, 63, 64, 130, 199}) EXPECT_EQ(pixel(7, y), 0xFF000000u | uint32_t(y)) << y;
  std::vector<int> writes(200, 0);
  for (const BandPicture::Band& b : picture->bands())
    for (int32_t y = b.y0; y < b.y1; ++y) ++writes[size_t(y)];
  EXPECT_EQ(writes, std::vector<int>(200, 1));
  // Drawn again: the picture is not converted again.
  const size_t converted = picture->bands().size();
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(picture->bands().size(), converted);

  auto failing = std::make_shared<BandPicture>(16, 200);
  failing->failing = true;
  video->picture = failing;
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(7, 130), kBackground);
}

}  // namespace
}  // namespace tq
