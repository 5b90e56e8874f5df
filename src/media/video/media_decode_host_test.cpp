#include "media/video/media_decode_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "media/video/test_support.h"
#include "media/video/video_keyframe.h"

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
                        {4, videoFormat(2), false}, {3, videoFormat(3), true},  {6, videoFormat(6), true},
                        {3, videoFormat(2), false}};
  for (const Case& c : cases) {
    StageRef s(createVideoStage(c.stageCodec));
    ASSERT_NE(s.stage, nullptr);
    EXPECT_EQ(s.stage->open(c.format), c.opens) << c.stageCodec << " " << c.format.videoCodec;
  }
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
    // Codec 1 (still pictures) has no stage.
    EXPECT_FALSE(h.host->open(videoFormat(1)));
    EXPECT_TRUE(h.host->open(videoFormat(3)));
    EXPECT_TRUE(h.host->videoRunning());
    // H.264 goes to the platform decoder (its own tests), not to software.
    EXPECT_TRUE(h.host->open(videoFormat(7)));
    MediaFormat software = videoFormat(7);
    software.softwareOnly = true;
    EXPECT_FALSE(h.host->open(software));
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

// The host and stages say what they decode; the stream's check of a
// format against that, including sound the stream must decode itself (a
// format the list lacks, beside video, when the list has raw PCM).
TEST(MediaDecodeHostTest, CapabilitiesListWhatTheHostDecodes) {
  StageCapabilities caps;
  HostRef h;
  ASSERT_TRUE(h.host->capabilities(nullptr, &caps));
  EXPECT_EQ(caps.kind, 2);
  EXPECT_EQ(caps.videoCount, 7);
  EXPECT_EQ(caps.audioCount, 13);
  struct Case {
    int32_t video, sound;
    bool accepted, inStream;
  };
  const Case cases[] = {{2, 0x20, true, false},           {4, kNoMediaCodec, true, false},
                        {7, 0xA0, true, false},           {kNoMediaCodec, 0x10, true, false},
                        {2, 0xD0, true, true},            {kNoMediaCodec, 0xD0, false, false},
                        {9, 0x20, false, false},          {kNoMediaCodec, kNoMediaCodec, true, false}};
  for (const Case& c : cases) {
    bool inStream = true;
    EXPECT_EQ(stageAccepts(caps, c.video, c.sound, &inStream), c.accepted) << c.video << " " << c.sound;
    EXPECT_EQ(inStream, c.inStream) << c.video << " " << c.sound;
  }
  // Only as much as the record has room for; the counts tell all.
  StageCapabilities small;
  small.videoRoom = 3;
  small.audioRoom = 2;
  small.videoCodecs[3] = small.audioFormats[2] = -5;
  h.host->capabilities(nullptr, &small);
  EXPECT_EQ(small.videoCount, 7);
  EXPECT_EQ(small.videoCodecs[2], 2);
  EXPECT_EQ(small.videoCodecs[3], -5);
  EXPECT_EQ(small.audioFormats[1], 224);
  EXPECT_EQ(small.audioFormats[2], -5);
  // The null stage leaves the record alone; a video stage names its kind.
  StageCapabilities untouched;
  auto* null = new NullMediaStage;
  EXPECT_TRUE(null->capabilities(nullptr, &untouched));
  null->release();
  EXPECT_EQ(untouched.kind, 0);
  EXPECT_EQ(untouched.videoCount, 0);
  StageRef s(createVideoStage(2));
  EXPECT_TRUE(s.stage->capabilities(nullptr, &untouched));
  EXPECT_EQ(untouched.kind, 2);
  EXPECT_EQ(untouched.second, 2);
  // (Lists a stage leaves empty take nothing.)
  bool inStream = false;
  EXPECT_FALSE(stageAccepts(untouched, kNoMediaCodec, kNoMediaCodec, &inStream));
}

// Frames of the codecs folder's fixtures as KDV message bodies, key
// frames marked.
std::vector<Bytes> fixtureMessages(const std::string& name, int32_t codec) {
  const Bytes file = readFile(std::string(TQ_CODECS_TESTDATA) + "/" + name + ".bin");
  std::vector<Bytes> messages;
  for (size_t p = 0; p + 4 <= file.size();) {
    const size_t n = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    const Bytes frame(file.begin() + long(p + 4), file.begin() + long(p + 4 + n));
    const bool key = isKeyFrameForCodec(codec, frame.data(), frame.size());
    Bytes m = {uint8_t((key ? 0x10 : 0x20) | codec)};
    if (codec == 4) m.push_back(0);
    m.insert(m.end(), frame.begin(), frame.end());
    messages.push_back(std::move(m));
    p += 4 + n;
  }
  return messages;
}

MediaSample* codecConfig(int32_t codec, uint32_t time) {
  auto* s = new MediaSample(kSampleVideoConfig, time, nullptr, 0);
  s->frameClass = 4;
  s->codec = codec;
  return s;
}

// A stream that goes on in another codec keeps its host: the configuration
// sample of the new codec hands decoding to that codec's stage, after the
// old one's pictures. Every picture is the fixture's, in order. A host
// opened without video takes a codec when reopened; a codec no stage
// decodes ends the video thread and later video is let go.
TEST(MediaDecodeHostTest, ReopenAndACodecsConfigurationChangeTheVideoStage) {
  const std::vector<Bytes> sorenson = fixtureMessages("sorenson_64x48", 2);
  const std::vector<Bytes> vp6 = fixtureMessages("vp6_two_partitions_64x48", 4);
  const Bytes sorensonPlanes = readFile(std::string(TQ_CODECS_TESTDATA) + "/sorenson_64x48.yuv");
  const Bytes vp6Planes = readFile(std::string(TQ_CODECS_TESTDATA) + "/vp6_two_partitions_64x48.yuv");
  ASSERT_FALSE(sorenson.empty());
  ASSERT_FALSE(vp6.empty());
  const size_t picture = 64 * 48 * 3 / 2;
  for (bool fromNothing : {false, true}) {
    SCOPED_TRACE(fromNothing ? "opened without video" : "opened with Sorenson");
    HostRef h;
    h.host->setBufferLimit(0);
    ASSERT_TRUE(h.host->open(videoFormat(fromNothing ? kNoMediaCodec : 2)));
    if (fromNothing) {
      EXPECT_FALSE(h.host->videoRunning());
      EXPECT_TRUE(h.host->reopen(videoFormat(2)));
      EXPECT_TRUE(h.host->videoRunning());
    }
    uint32_t t = 0;
    for (const Bytes& m : sorenson) ASSERT_TRUE(h.host->pushSample(sampleOf(m, t++ * 40)));
    // (A host with a stage goes on with it until the configuration.)
    EXPECT_TRUE(h.host->reopen(videoFormat(4)));
    ASSERT_TRUE(h.host->pushSample(codecConfig(4, t * 40)));
    for (const Bytes& m : vp6) ASSERT_TRUE(h.host->pushSample(sampleOf(m, t++ * 40)));
    h.host->inputEnded();
    size_t shown = 0;
    for (uint32_t now = 0; now <= t * 40 + 200; now += 10) {
      h.host->waitIdle();
      DecodedPicture p;
      if (!h.host->takePicture(now, &p, false)) continue;
      const YuvFrame f = static_cast<YuvPicture*>(p.handle)->frame();
      const bool first = shown < sorenson.size();
      const size_t i = first ? shown : shown - sorenson.size();
      const Bytes& planes = first ? sorensonPlanes : vp6Planes;
      ASSERT_EQ(f.width, 64);
      ASSERT_LE((i + 1) * picture, planes.size());
      for (int row = 0; row < 48; ++row)
        ASSERT_EQ(std::memcmp(f.y + row * f.yStride, planes.data() + i * picture + size_t(row) * 64, 64), 0)
            << shown << " row " << row;
      EXPECT_EQ(p.timestamp, shown * 40);
      ++shown;
      h.host->returnPicture(p);
    }
    EXPECT_EQ(shown, sorenson.size() + vp6.size());
    EXPECT_NE(h.host->codecInfo().find("VP6"), std::string::npos) << h.host->codecInfo();
    // No stage for codec 1: the thread ends, video is let go.
    ASSERT_TRUE(h.host->pushSample(codecConfig(1, t * 40)));
    h.host->waitIdle();
    EXPECT_FALSE(h.host->videoRunning());
    EXPECT_TRUE(h.host->pushSample(sampleOf(vp6[0], t * 40)));
  }
  HostRef h;
  ASSERT_TRUE(h.host->open(videoFormat(kNoMediaCodec)));
  MediaFormat aac = videoFormat(2);
  aac.audioFormat = 0xAF;
  EXPECT_FALSE(h.host->reopen(aac));
  EXPECT_FALSE(h.host->videoRunning());
}

// A seek flushes what is queued, but a codec change waiting in the queue
// stays: what follows the seek is in the new codec.
TEST(MediaDecodeHostTest, ARestartKeepsAQueuedCodecChange) {
  const std::vector<Bytes> sorenson = fixtureMessages("sorenson_64x48", 2);
  const std::vector<Bytes> vp6 = fixtureMessages("vp6_two_partitions_64x48", 4);
  const Bytes vp6Planes = readFile(std::string(TQ_CODECS_TESTDATA) + "/vp6_two_partitions_64x48.yuv");
  ASSERT_GE(sorenson.size(), 3u);
  ASSERT_FALSE(vp6.empty());
  HostRef h;
  h.host->setBufferLimit(0);
  ASSERT_TRUE(h.host->open(videoFormat(2)));
  uint32_t t = 0;
  for (const Bytes& m : sorenson) ASSERT_TRUE(h.host->pushSample(sampleOf(m, t++ * 40)));
  // No picture is taken: the thread stalls with the rest still queued,
  // the configuration behind them.
  h.host->waitIdle();
  ASSERT_TRUE(h.host->pushSample(codecConfig(4, t * 40)));
  h.host->waitIdle();
  const uint32_t seekTo = t * 40;
  h.host->restart(seekTo);
  for (const Bytes& m : vp6) ASSERT_TRUE(h.host->pushSample(sampleOf(m, t++ * 40)));
  h.host->inputEnded();
  const size_t picture = 64 * 48 * 3 / 2;
  size_t shown = 0;
  for (uint32_t now = seekTo; now <= t * 40 + 200; now += 10) {
    h.host->waitIdle();
    DecodedPicture p;
    if (!h.host->takePicture(now, &p, false)) continue;
    const YuvFrame f = static_cast<YuvPicture*>(p.handle)->frame();
    ASSERT_EQ(f.width, 64);
    ASSERT_LE((shown + 1) * picture, vp6Planes.size());
    for (int row = 0; row < 48; ++row)
      ASSERT_EQ(std::memcmp(f.y + row * f.yStride, vp6Planes.data() + shown * picture + size_t(row) * 64, 64), 0)
          << shown << " row " << row;
    ++shown;
    h.host->returnPicture(p);
  }
  EXPECT_EQ(shown, vp6.size());
  EXPECT_NE(h.host->codecInfo().find("VP6"), std::string::npos) << h.host->codecInfo();
}

// What the host has not decoded yet: the samples queued behind the one
// picture in its queue and the one its stage holds (the sample refused
// by the stage counts too); the dropped pictures are added to the
// record's own count.
TEST(MediaDecodeHostTest, StatisticsCountTheBytesQueuedAndTheDroppedPictures) {
  const std::vector<Bytes> sorenson = fixtureMessages("sorenson_64x48", 2);
  ASSERT_GE(sorenson.size(), 3u);
  HostRef h;
  h.host->setBufferLimit(0);
  ASSERT_TRUE(h.host->open(videoFormat(2)));
  for (size_t i = 0; i < sorenson.size(); ++i) {
    // (Each may start decoding, so the clock below passes some over.)
    MediaSample* s = sampleOf(sorenson[i], uint32_t(i * 40));
    s->frameClass = 1;
    ASSERT_TRUE(h.host->pushSample(s));
  }
  h.host->waitIdle();
  uint32_t left = 0;
  for (size_t i = 2; i < sorenson.size(); ++i) left += uint32_t(sorenson[i].size());
  StageStatistics st;
  st.droppedFrames = 5;
  st.reserved = 9;
  h.host->queryStatistics(&st);
  EXPECT_EQ(st.videoBytesQueued, left);
  EXPECT_EQ(st.audioBytesQueued, 0u);
  EXPECT_EQ(st.droppedFrames, 5u);
  EXPECT_EQ(st.reserved, 0u);
  // A clock far ahead: what it passes over counts.
  DecodedPicture p;
  ASSERT_TRUE(h.host->takePicture(uint32_t(sorenson.size() * 40), &p, false));
  h.host->returnPicture(p);
  h.host->waitIdle();
  StageStatistics later;
  h.host->queryStatistics(&later);
  EXPECT_EQ(later.droppedFrames, h.host->droppedPictures());
  EXPECT_GT(later.droppedFrames, 0u);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

using namespace videotest;

// The audio tags of a tag file: (time, payload).
std::vector<std::pair<uint32_t, Bytes>> audioTags(const Bytes& file) {
  std::vector<std::pair<uint32_t, Bytes>> tags;
  size_t p = 13;
  while (p + 11 <= file.size()) {
    const size_t size = size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    if (p + 11 + size > file.size()) break;
    const uint32_t time = uint32_t(file[p + 7]) << 24 | uint32_t(file[p + 4]) << 16 | uint32_t(file[p + 5]) << 8 |
                          file[p + 6];
    if (file[p] == 8)
      tags.emplace_back(time, Bytes(file.begin() + long(p + 11), file.begin() + long(p + 11 + size)));
    p += 11 + size + 4;
  }
  return tags;
}

// The best signal-to-noise (dB) of 16-bit samples against the reference
// over small offsets either way (decoders may differ in their delay), and
// the offset it was found at.
std::pair<double, int> bestSnr(const Bytes& got, const Bytes& want, int maxShift) {
  auto at = [](const Bytes& b, size_t i) { return int16_t(b[2 * i] | b[2 * i + 1] << 8); };
  const size_t ng = got.size() / 2, nw = want.size() / 2;
  std::pair<double, int> best{-1000, 0};
  for (int shift = -maxShift; shift <= maxShift; ++shift) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < nw; ++i) {
      const int64_t j = int64_t(i) + shift;
      if (j < 0 || size_t(j) >= ng) continue;
      const double a = at(got, size_t(j)), b = at(want, i);
      signal += b * b;
      noise += (a - b) * (a - b);
    }
    const double snr = noise == 0 ? 200 : 10 * std::log10(signal / noise);
    if (snr > best.first) best = {snr, shift};
  }
  return best;
}

// Sound decoded on the audio thread, read in small pieces as a mixer would:
// ffmpeg's own decode of the same file (MP3 across its messages, whose
// frames borrow bits of the ones before; ADPCM exactly), in time order.
TEST(MediaDecodeHostTest, SoundOnTheAudioThreadIsFfmpegsPcm) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const TagFilePeer& peer = tagFilePeer();
  if (peer.adpcm.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  struct Case {
    std::string codec;
    std::string rate;
    int channels;
    double minSnr;
  };
  const Case cases[] = {
      {"libmp3lame -b:a 64k", "22050", 1, 40},
      {"libmp3lame -b:a 128k", "44100", 2, 40},
      {peer.adpcm, "22050", 1, 90},
  };
  for (const Case& c : cases) {
    TempDir d;
    const std::string file = d.path + "/s.tags";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=" +
                           c.rate + " -t 1.5 -ac " + std::to_string(c.channels) + " -c:a " + c.codec + " -f " +
                           peer.muxer + " '" + file + "' && ffmpeg -hide_banner -loglevel error -y -i '" + file +
                           "' -f s16le '" + d.path + "/s.pcm'")
                              .c_str()),
              0)
        << c.codec;
    const auto tags = audioTags(readFile(file));
    const Bytes want = readFile(d.path + "/s.pcm");
    ASSERT_GT(tags.size(), 5u) << c.codec;
    auto* host = new MediaDecodeHost;
    host->setBufferLimit(0);
    MediaFormat f;
    f.audioFormat = tags[0].second[0];
    ASSERT_TRUE(host->open(f)) << c.codec;
    EXPECT_TRUE(host->audioRunning());
    EXPECT_FALSE(host->videoRunning()) << "a stream without video runs only the audio thread";
    Bytes got;
    PcmFormat format;
    uint32_t lastTime = 0;
    bool ordered = true;
    uint8_t piece[1000];
    auto readAll = [&] {
      host->waitIdle();
      uint32_t n = 0, t = 0;
      while (host->readPcm(piece, sizeof piece, &n, &t, &format)) {
        ordered = ordered && t >= lastTime;
        lastTime = t;
        got.insert(got.end(), piece, piece + n);
        host->waitIdle();
      }
    };
    for (size_t i = 0; i < tags.size(); ++i) {
      MediaSample* s = new MediaSample(kSampleAudio, tags[i].first, tags[i].second.data(),
                                       uint32_t(tags[i].second.size()));
      ASSERT_TRUE(host->pushSample(s));
      if (i % 7 == 6) readAll();
    }
    host->inputEnded();
    readAll();
    EXPECT_TRUE(host->audioEndReached());
    EXPECT_TRUE(ordered) << c.codec;
    EXPECT_EQ(format.sampleRate, uint32_t(std::stoi(c.rate))) << c.codec;
    EXPECT_EQ(format.channels, c.channels) << c.codec;
    EXPECT_EQ(format.bytesPerSample, 2) << c.codec;
    // Every frame, the stream's last one included.
    EXPECT_EQ(got.size(), want.size()) << c.codec;
    const auto [snr, shift] = bestSnr(got, want, 4);
    EXPECT_GT(snr, c.minSnr) << c.codec;
    EXPECT_EQ(shift, 0) << c.codec;
    host->release();
  }
}

// A sound format change in one host: MP3 (22.05 kHz mono), its audio
// configuration sample, then ADPCM (44.1 kHz stereo). The MP3 comes out
// whole, its last frame too, in its format, then the ADPCM in its own,
// each ffmpeg's decode; a restart with the change still queued keeps it
// (what follows decodes as ADPCM). A format no stage decodes and AAC are
// refused (AAC needs a new open).
TEST(MediaDecodeHostTest, ASoundFormatChangeGoesOnInTheSameHost) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const TagFilePeer& peer = tagFilePeer();
  if (peer.adpcm.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  TempDir d;
  auto make = [&](const std::string& name, const std::string& codec, const char* rate, int channels) {
    const std::string file = d.path + "/" + name + ".tags";
    EXPECT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=" +
                           std::string(rate) + " -t 1 -ac " + std::to_string(channels) + " -c:a " + codec + " -f " +
                           peer.muxer + " '" + file + "' && ffmpeg -hide_banner -loglevel error -y -i '" + file +
                           "' -f s16le '" + file + ".pcm'")
                              .c_str()),
              0);
    return std::pair{audioTags(readFile(file)), readFile(file + ".pcm")};
  };
  const auto [mp3, wantMp3] = make("mp3", "libmp3lame -b:a 64k", "22050", 1);
  const auto [adpcm, wantAdpcm] = make("adpcm", peer.adpcm, "44100", 2);
  ASSERT_GT(mp3.size(), 5u);
  ASSERT_GT(adpcm.size(), 5u);
  const uint8_t adpcmFlags = adpcm[0].second[0];
  for (const bool restartFirst : {false, true}) {
    SCOPED_TRACE(restartFirst ? "restarted with the change queued" : "played through");
    HostRef h;
    h.host->setBufferLimit(0);
    MediaFormat f;
    f.audioFormat = mp3[0].second[0];
    ASSERT_TRUE(h.host->open(f));
    MediaFormat other;
    other.audioFormat = 0x2F;  // format 2 decodes; 9 is reserved, 10 is AAC
    EXPECT_TRUE(h.host->reopen(other));
    other.audioFormat = 0x9F;
    EXPECT_FALSE(h.host->reopen(other));
    other.audioFormat = 0xAF;
    EXPECT_FALSE(h.host->reopen(other));
    other.audioFormat = adpcmFlags;
    ASSERT_TRUE(h.host->reopen(other));
    std::vector<std::pair<PcmFormat, Bytes>> got;
    uint8_t piece[1000];
    auto readAll = [&] {
      h.host->waitIdle();
      uint32_t n = 0, t = 0;
      PcmFormat format;
      while (h.host->readPcm(piece, sizeof piece, &n, &t, &format)) {
        if (got.empty() || got.back().first.sampleRate != format.sampleRate ||
            got.back().first.channels != format.channels)
          got.push_back({format, {}});
        got.back().second.insert(got.back().second.end(), piece, piece + n);
        h.host->waitIdle();
      }
    };
    uint32_t end = 0;
    for (const auto& [time, body] : mp3) {
      ASSERT_TRUE(h.host->pushSample(new MediaSample(kSampleAudio, time, body.data(), uint32_t(body.size()))));
      end = time;
    }
    if (!restartFirst) readAll();
    auto* config = new MediaSample(kSampleAudioConfig, end + 40, nullptr, 0);
    config->codec = adpcmFlags;
    ASSERT_TRUE(h.host->pushSample(config));
    if (restartFirst) {
      h.host->restart(end + 40);
      got.clear();
    }
    for (const auto& [time, body] : adpcm)
      ASSERT_TRUE(
          h.host->pushSample(new MediaSample(kSampleAudio, end + 40 + time, body.data(), uint32_t(body.size()))));
    h.host->inputEnded();
    readAll();
    ASSERT_EQ(got.size(), restartFirst ? 1u : 2u);
    if (!restartFirst) {
      EXPECT_EQ(got[0].first.sampleRate, 22050u);
      EXPECT_EQ(got[0].first.channels, 1);
      EXPECT_EQ(got[0].second.size(), wantMp3.size()) << "every MP3 frame, the last one included";
      EXPECT_GT(bestSnr(got[0].second, wantMp3, 4).first, 40);
    }
    EXPECT_EQ(got.back().first.sampleRate, 44100u);
    EXPECT_EQ(got.back().first.channels, 2);
    EXPECT_EQ(got.back().second, wantAdpcm);
  }
}

// A restart drops what was queued and decoded and starts the decoder
// afresh; a close while the thread decodes joins it; a sound format no stage
// decodes fails the open (AAC is decoded).
TEST(MediaDecodeHostTest, AudioRestartCloseAndRefusedFormats) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const TagFilePeer& peer = tagFilePeer();
  if (peer.muxer.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  TempDir d;
  const std::string file = d.path + "/s.tags";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=sample_rate=22050 -t 3 -c:a "
                         "libmp3lame -b:a 32k -f " +
                         peer.muxer + " '" + file + "'")
                            .c_str()),
            0);
  const auto tags = audioTags(readFile(file));
  ASSERT_GT(tags.size(), 60u);
  auto* host = new MediaDecodeHost;
  host->setBufferLimit(0);
  MediaFormat f;
  f.audioFormat = tags[0].second[0];
  ASSERT_TRUE(host->open(f));
  for (size_t i = 0; i < 30; ++i)
    host->pushSample(new MediaSample(kSampleAudio, tags[i].first, tags[i].second.data(),
                                     uint32_t(tags[i].second.size())));
  host->restart(tags[40].first);
  for (size_t i = 40; i < tags.size(); ++i)
    host->pushSample(new MediaSample(kSampleAudio, tags[i].first, tags[i].second.data(),
                                     uint32_t(tags[i].second.size())));
  host->waitIdle();
  uint8_t piece[4096];
  uint32_t n = 0, t = 0;
  PcmFormat format;
  ASSERT_TRUE(host->readPcm(piece, sizeof piece, &n, &t, &format));
  EXPECT_EQ(t, tags[40].first) << "the PCM after a restart starts at the message pushed after it";
  // A buffer limit refuses sound spanning it (the stream offers it again).
  host->setBufferLimit(100);
  bool refused = false;
  for (size_t i = 0; i < 40 && !refused; ++i) {
    MediaSample* s =
        new MediaSample(kSampleAudio, tags[i].first + 10000, tags[i].second.data(), uint32_t(tags[i].second.size()));
    if (!host->pushSample(s)) {
      refused = true;
      s->release();
    }
  }
  EXPECT_TRUE(refused);
  // Released with work queued: the thread is joined.
  host->release();

  struct Refusal {
    int32_t flags;
    bool opens;
  };
  for (const Refusal& r : {Refusal{0xAF, true}, Refusal{0x9F, false}, Refusal{0xCF, false}, Refusal{0xDF, false}}) {
    auto* h = new MediaDecodeHost;
    MediaFormat af;
    af.audioFormat = r.flags;
    EXPECT_EQ(h->open(af), r.opens) << r.flags;
    EXPECT_EQ(h->audioRunning(), r.opens) << r.flags;
    h->release();
  }
}

}  // namespace
}  // namespace tq
