#include "media/video/media_decode_host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/video/test_support.h"

namespace tq {
namespace {

using namespace videotest;

MediaSample* sampleOf(const Bytes& tag, uint32_t time, int32_t kind = kSampleVideo) {
  return new MediaSample(kind, time, tag.data(), uint32_t(tag.size()));
}

MediaFormat videoFormat(int32_t codec) {
  MediaFormat f;
  f.videoCodec = codec;
  return f;
}

struct StageRef {
  MediaStage* stage;
  explicit StageRef(MediaStage* s) : stage(s) {}
  ~StageRef() {
    if (stage) stage->release();
  }
  VideoStage* video() { return static_cast<VideoStage*>(stage); }
};

TEST(VideoStageTest, OpenTakesOnlySoftwareVideoOfItsCodec) {
  struct Case {
    int32_t stageCodec;
    MediaFormat format;
    bool opens;
  };
  MediaFormat withAudio = videoFormat(2);
  withAudio.audioFormat = 0x2F;
  MediaFormat accelerated = videoFormat(2);
  accelerated.outputKind = 1;
  const Case cases[] = {{2, videoFormat(2), true}, {2, videoFormat(4), false}, {2, withAudio, false},
                        {2, accelerated, false},  {4, videoFormat(4), true},  {5, videoFormat(5), true},
                        {4, videoFormat(2), false}};
  for (const Case& c : cases) {
    StageRef s(createVideoStage(c.stageCodec));
    ASSERT_NE(s.stage, nullptr);
    EXPECT_EQ(s.stage->open(c.format), c.opens) << c.stageCodec << " " << c.format.videoCodec;
  }
  EXPECT_EQ(createVideoStage(3), nullptr);
  EXPECT_EQ(createVideoStage(7), nullptr);
}

TEST(VideoStageTest, HoldsOnePictureAndRespectsTheRestartTime) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  TempDir d;
  const auto tags = videoTags(readFile(makeSorenson(d, "st", "176x144", 6)));
  ASSERT_EQ(tags.size(), 6u);
  StageRef s(createVideoStage(2));
  ASSERT_TRUE(s.stage->open(videoFormat(2)));
  EXPECT_EQ(s.stage->codecInfo(), "Software,Sorenson,Sorenson,,");
  ASSERT_TRUE(s.stage->pushSample(sampleOf(tags[0], 0)));
  MediaSample* second = sampleOf(tags[1], 33);
  EXPECT_FALSE(s.stage->pushSample(second)) << "the first picture was not taken";
  DecodedPicture p;
  ASSERT_TRUE(s.stage->takePicture(&p));
  EXPECT_EQ(p.width, 176);
  EXPECT_EQ(p.height, 144);
  s.stage->returnPicture(p);
  EXPECT_TRUE(s.stage->pushSample(second));
  ASSERT_TRUE(s.stage->takePicture(&p));
  s.stage->returnPicture(p);
  // A configuration sample and a damaged one are taken without a picture.
  EXPECT_TRUE(s.stage->pushSample(sampleOf(tags[2], 50, kSampleVideoConfig)));
  EXPECT_TRUE(s.stage->pushSample(sampleOf(Bytes{0x22, 0, 0, 0x84, 0xFF, 0xFF}, 60)));
  EXPECT_FALSE(s.stage->takePicture(&p));
  // After a restart at 5000 ms, earlier pictures are decoded, not shown.
  s.stage->restart(5000);
  const uint32_t times[] = {4960, 4980, 5000};
  const bool shown[] = {false, false, true};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.stage->pushSample(sampleOf(tags[size_t(3 + i)], times[i])));
    EXPECT_EQ(s.video()->ready(), shown[i]) << times[i];
  }
  ASSERT_TRUE(s.stage->takePicture(&p));
  EXPECT_EQ(p.timestamp, 5000u);
  s.stage->returnPicture(p);
}

struct HostRef {
  MediaDecodeHost* host = new MediaDecodeHost;
  ~HostRef() { host->release(); }
};

// A steady clock at the frame rate: the host hands out each picture of
// ffmpeg's own decode once, in order, none skipped or repeated.
TEST(MediaDecodeHostTest, PicturesDueOnAVirtualClockAreFfmpegsFrames) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  TempDir d;
  const std::string file = makeSorenson(d, "host", "160x120", 30);
  const std::string yuv = file + ".yuv";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + file + "' -f rawvideo -pix_fmt yuv420p '" +
                         yuv + "'")
                            .c_str()),
            0);
  const Bytes planes = readFile(yuv);
  const auto tags = videoTags(readFile(file));
  ASSERT_EQ(tags.size(), 30u);
  const size_t pictureSize = 160 * 120 * 3 / 2;
  HostRef h;
  h.host->setBufferLimit(0);
  ASSERT_TRUE(h.host->open(videoFormat(2)));
  EXPECT_TRUE(h.host->videoRunning());
  for (size_t i = 0; i < tags.size(); ++i) ASSERT_TRUE(h.host->pushSample(sampleOf(tags[i], uint32_t(i * 100 / 3))));
  h.host->inputEnded();
  std::vector<uint32_t> shown;
  for (uint32_t now = 0; now <= 1100; now += 10) {
    h.host->waitIdle();
    DecodedPicture p;
    if (!h.host->takePicture(now, &p, false)) continue;
    shown.push_back(p.timestamp);
    const size_t frame = shown.size() - 1;
    const YuvFrame f = static_cast<YuvPicture*>(p.handle)->frame();
    EXPECT_EQ(std::memcmp(f.y, planes.data() + frame * pictureSize, 160 * 120), 0) << "frame " << frame;
    h.host->returnPicture(p);
  }
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 30; ++i) expected.push_back(i * 100 / 3);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(h.host->droppedPictures(), 0u);
  h.host->waitIdle();
  EXPECT_TRUE(h.host->videoEndReached());
}

// A clock that runs ahead of the decoding: the host passes over the
// samples before the key frame at or before the one due (they could not
// be decoded alone) and counts them as dropped; samples of no known frame
// class are never passed. Every sample is shown or dropped.
TEST(MediaDecodeHostTest, ABehindVideoSkipsToTheKeyFrameDue) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  TempDir d;
  const auto tags = videoTags(readFile(makeSorenson(d, "skip", "160x120", 30)));
  ASSERT_EQ(tags.size(), 30u);
  for (const bool classes : {true, false}) {
    SCOPED_TRACE(classes);
    HostRef h;
    h.host->setBufferLimit(0);
    ASSERT_TRUE(h.host->open(videoFormat(2)));
    // Key frames every ten, a sample every 100 ms.
    for (size_t i = 0; i < tags.size(); ++i) {
      MediaSample* s = sampleOf(tags[i], uint32_t(i * 100));
      if (classes) s->frameClass = tags[i][0] >> 4;
      ASSERT_TRUE(h.host->pushSample(s));
    }
    h.host->inputEnded();
    std::vector<uint32_t> shown;
    // The clock jumps to 1450 ms after the first picture (the picture
    // decoded ahead still shows), then to 2550.
    for (const uint32_t now : {0u, 1450u, 1450u, 1450u, 2550u, 2550u}) {
      h.host->waitIdle();
      DecodedPicture p;
      if (!h.host->takePicture(now, &p, true)) continue;
      shown.push_back(p.timestamp);
      h.host->returnPicture(p);
    }
    for (DecodedPicture p; h.host->waitIdle(), h.host->takePicture(UINT32_MAX, &p, true);) {
      shown.push_back(p.timestamp);
      h.host->returnPicture(p);
    }
    // (Pictures on their way when the clock jumps still show: three at the
    // first jump, two at the second.)
    std::vector<uint32_t> expected = {0, 100, 200, 300};
    if (classes) {
      expected.insert(expected.end(), {1000, 1100, 1200, 2000});
      for (uint32_t t = 2100; t <= 2900; t += 100) expected.push_back(t);
    } else {
      for (uint32_t t = 400; t <= 2900; t += 100) expected.push_back(t);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(shown.size() + h.host->droppedPictures(), 30u);
    // 400 to 900, then 1300 to 1900.
    EXPECT_EQ(h.host->droppedPictures(), classes ? 13u : 0u);
  }
}

TEST(MediaDecodeHostTest, OpenStopAndLimits) {
  {
    HostRef h;
    EXPECT_TRUE(h.host->open(videoFormat(kNoMediaCodec)));
    EXPECT_FALSE(h.host->videoRunning());
    EXPECT_FALSE(h.host->open(videoFormat(3)));
    EXPECT_FALSE(h.host->open(videoFormat(7)));
  }
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  TempDir d;
  const auto tags = videoTags(readFile(makeSorenson(d, "lim", "160x120", 30)));
  // With the default limit of 100 ms, samples past the current time wait
  // while the queue spans the limit; the stream offers them again later.
  {
    HostRef h;
    ASSERT_TRUE(h.host->open(videoFormat(2)));
    int refused = 0;
    for (size_t i = 0; i < tags.size(); ++i) {
      MediaSample* s = sampleOf(tags[i], uint32_t(i * 33));
      if (!h.host->pushSample(s)) {
        s->release();
        ++refused;
      }
    }
    EXPECT_GT(refused, 0);
  }
  // A close while pictures are being decoded joins the thread and frees
  // everything (the leak and thread checkers watch this one).
  for (int round = 0; round < 3; ++round) {
    HostRef h;
    h.host->setBufferLimit(0);
    ASSERT_TRUE(h.host->open(videoFormat(2)));
    for (size_t i = 0; i < tags.size(); ++i) h.host->pushSample(sampleOf(tags[i], uint32_t(i * 33)));
    DecodedPicture p;
    if (h.host->takePicture(UINT32_MAX, &p, true)) h.host->returnPicture(p);
    if (round == 1) h.host->restart(500);
    h.host->stop();
    EXPECT_FALSE(h.host->videoRunning());
  }
}

}  // namespace
}  // namespace tq
