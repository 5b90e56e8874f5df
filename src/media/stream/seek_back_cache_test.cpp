#include "media/stream/seek_back_cache.h"

#include <gtest/gtest.h>

namespace tq::stream {
namespace {

MediaSample* videoSample(uint32_t t, int32_t frameClass, uint32_t length = 10) {
  std::vector<uint8_t> b(length, 0x12);
  auto* s = new MediaSample(kSampleVideo, t, b.data(), length);
  s->frameClass = frameClass;
  return s;
}

// Groups at 0, 30 and 45; the first group starts with a configuration.
void fill(SeekBackCache& c) {
  for (uint32_t i = 0; i < 60; ++i) {
    const int32_t cls = i == 0 ? 1 : i == 1 ? 4 : (i == 30 || i == 45) ? 1 : (i % 2 ? 3 : 2);
    MediaSample* s = videoSample(i * 33, cls);
    c.addVideo(s);
    s->release();
  }
}

TEST(SeekBackCacheTest, DropOldestGroupKeepsItsConfiguration) {
  SeekBackCache c;
  fill(c);
  EXPECT_EQ(c.keyFrameIndex(), (std::vector<uint32_t>{0, 30, 45}));
  EXPECT_EQ(c.byteTotal(), 600u);
  c.dropOldestGroup();
  EXPECT_EQ(c.video().size(), 30u);
  EXPECT_EQ(c.keyFrameIndex(), (std::vector<uint32_t>{0, 15}));
  ASSERT_NE(c.heldConfiguration(), nullptr);
  EXPECT_EQ(c.heldConfiguration()->time(), 33u);
  EXPECT_EQ(c.byteTotal(), 300u);
  // With one group left there is nothing older to drop.
  c.dropOldestGroup();
  c.dropOldestGroup();
  EXPECT_EQ(c.keyFrameIndex(), (std::vector<uint32_t>{0}));
}

TEST(SeekBackCacheTest, DisposablesBeforeATimeGoAndIndexesFollow) {
  SeekBackCache c;
  fill(c);
  c.dropDisposableBefore(45 * 33);
  // Disposables are the odd positions but 1 (configuration) among 2..44.
  size_t disposable = 0;
  for (const MediaSample* s : c.video())
    if (s->frameClass == 3 && s->time() < 45 * 33) ++disposable;
  EXPECT_EQ(disposable, 0u);
  ASSERT_EQ(c.keyFrameIndex().size(), 3u);
  for (uint32_t e : c.keyFrameIndex()) EXPECT_EQ(c.video()[e]->frameClass, 1) << e;
  c.clear();
  EXPECT_EQ(c.byteTotal(), 0u);
  EXPECT_TRUE(c.video().empty());
}

TEST(SeekBackCacheTest, SampleLivesUntilItsLastRelease) {
  SeekBackCache c;
  MediaSample* s = videoSample(0, 1);
  s->addRef();  // the host's queue holds one too
  c.addVideo(s);
  s->release();  // the stage's
  c.clearVideo();
  EXPECT_EQ(s->time(), 0u) << "still alive: the queue's reference";
  s->release();
}

}  // namespace
}  // namespace tq::stream
