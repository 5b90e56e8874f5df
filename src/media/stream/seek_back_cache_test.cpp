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

MediaSample* audioSample(uint32_t t, uint32_t length, int32_t kind = kSampleAudio) {
  std::vector<uint8_t> b(length, 0x2f);
  return new MediaSample(kind, t, b.data(), length);
}

// A stream fed for minutes stays within the cache's bounds, and what is
// kept still starts at a key frame: the newest one is never dropped.
TEST(SeekBackCacheTest, FiveMegabytesFedStayWithinFourAndKeepTheNewestKeyFrame) {
  struct Feed {
    uint32_t keyEvery;  // pictures a group; 0: a single key frame at the start
    uint32_t pictureBytes;
    uint32_t soundBytes;  // a sound piece beside each picture
  } feeds[] = {{30, 9000, 400}, {300, 20000, 0}, {0, 12000, 400}, {5, 60000, 2000}, {0, 0, 30000}};
  for (const Feed& f : feeds) {
    SeekBackCache c;
    uint64_t fed = 0;
    uint32_t newestKey = 0;
    for (uint32_t i = 0; fed < 5u * 1024 * 1024; ++i) {
      const uint32_t t = i * 33;
      if (f.pictureBytes) {
        const bool key = f.keyEvery ? i % f.keyEvery == 0 : i == 0;
        MediaSample* v = videoSample(t, key ? 1 : (i % 3 == 2 ? 3 : 2), f.pictureBytes);
        if (key) newestKey = t;
        c.add(v);
        v->release();
        fed += f.pictureBytes;
      }
      if (f.soundBytes) {
        MediaSample* a = audioSample(t, f.soundBytes);
        c.add(a);
        a->release();
        fed += f.soundBytes;
      }
      ASSERT_LE(c.byteTotal(), 4u * 1024 * 1024) << f.keyEvery << " " << f.pictureBytes << " at " << t;
      if (f.pictureBytes) {
        ASSERT_FALSE(c.video().empty()) << t;
        ASSERT_FALSE(c.keyFrameIndex().empty()) << t;
        EXPECT_EQ(c.video().front()->frameClass, 1) << "kept pictures start at a key frame, " << t;
        EXPECT_EQ(c.video()[c.keyFrameIndex().back()]->time(), newestKey) << t;
      }
    }
    uint64_t total = 0;
    for (const MediaSample* s : c.video()) total += s->length();
    for (const MediaSample* s : c.audio()) total += s->length();
    EXPECT_EQ(c.byteTotal(), total) << "the count follows what is held";
  }
}

TEST(SeekBackCacheTest, TrimToARestartTimeThenRequeueInFeedingOrder) {
  SeekBackCache c;
  fill(c);  // groups at 0, 990 and 1485; disposables at odd positions
  for (uint32_t t : {0u, 500u, 1000u, 1500u}) {
    MediaSample* a = audioSample(t, 20);
    c.add(a);
    a->release();
  }
  MediaSample* gap = audioSample(1990, 0, kSampleAudioGap);
  c.add(gap);
  gap->release();
  c.trimTo(1200);
  // Sound from the piece playing at 1200; the first group gone (its
  // configuration held), the one at 990 kept with no disposable before 1200.
  ASSERT_EQ(c.audio().size(), 3u);
  EXPECT_EQ(c.audio().front()->time(), 1000u);
  ASSERT_FALSE(c.video().empty());
  EXPECT_EQ(c.video().front()->time(), 990u);
  for (const MediaSample* s : c.video()) {
    if (s->time() < 1200) {
      EXPECT_NE(s->frameClass, 3) << s->time();
    }
  }
  ASSERT_NE(c.heldConfiguration(), nullptr);

  std::vector<MediaSample*> out;
  c.requeue(out);
  ASSERT_EQ(out.size(), 1 + c.video().size() + c.audio().size());
  EXPECT_EQ(out.front(), c.heldConfiguration());
  EXPECT_EQ(out[1], c.video().front());
  EXPECT_EQ(out.back()->kind(), kSampleAudioGap);
  c.clear();
  // The requeued samples hold their own references.
  EXPECT_EQ(out[1]->time(), 990u);
  for (MediaSample* s : out) s->release();
}

}  // namespace
}  // namespace tq::stream
