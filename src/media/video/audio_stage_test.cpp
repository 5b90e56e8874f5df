#include "media/video/audio_stage.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(AudioStageTest, DecodesWholeMessagesOfStatelessFormats) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    bool decoded;
    size_t bytes;
    uint32_t rate;
  };
  // 16-bit little-endian stereo PCM at 44.1 kHz: 3 frames.
  std::vector<uint8_t> pcm = {0x3F, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
  const Case cases[] = {
      {"pcm le stereo", pcm, true, 12, 44100},
      {"pcm 8-bit mono 11k", {0x04, 0x80, 0x81, 0x7F}, true, 3, 11025},
      {"empty", {}, false, 0, 0},
      {"flags only", {0x3F}, false, 0, 0},
      {"mp3 (the stage's own decoder keeps its state)", {0x2F, 0xFF, 0xFB, 0x90, 0x00}, false, 0, 0},
      {"aac", {0xAF, 1, 0x21}, false, 0, 0},
      {"format 9", {0x9F, 1, 2}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    PcmFormat f;
    EXPECT_EQ(AudioStage::decode(c.body.data(), uint32_t(c.body.size()), &out, &f), c.decoded) << c.name;
    EXPECT_EQ(out.size(), c.bytes) << c.name;
    if (c.decoded) {
      EXPECT_EQ(f.sampleRate, c.rate) << c.name;
    }
  }
}

struct AudioStageRef {
  AudioStage* stage = new AudioStage;
  ~AudioStageRef() { stage->release(); }
};

// A message held by the stage comes out over several pulls of a small
// buffer, stamped where each piece lies; the next push waits until it is
// spent; a restart drops it.
TEST(AudioStageTest, OneMessageHeldAndPulledInPieces) {
  AudioStageRef s;
  MediaFormat f;
  f.audioFormat = 0x3F;  // 16-bit little-endian stereo, 44.1 kHz
  ASSERT_TRUE(s.stage->open(f));
  std::vector<uint8_t> body(1 + 441 * 4, 0);
  body[0] = 0x3F;
  for (size_t i = 1; i < body.size(); ++i) body[i] = uint8_t(i);
  auto* a = new MediaSample(kSampleAudio, 1000, body.data(), uint32_t(body.size()));
  auto* b = new MediaSample(kSampleAudio, 1010, body.data(), uint32_t(body.size()));
  ASSERT_TRUE(s.stage->pushSample(a));
  EXPECT_FALSE(s.stage->pushSample(b)) << "one message at a time";
  uint8_t piece[884];
  uint32_t n = 0, t = 0;
  PcmFormat out;
  std::vector<uint32_t> stamps;
  std::vector<uint8_t> got;
  while (s.stage->readPcm(piece, sizeof piece, &n, &t, &out)) {
    stamps.push_back(t);
    got.insert(got.end(), piece, piece + n);
  }
  EXPECT_EQ(stamps, (std::vector<uint32_t>{1000, 1005}));
  EXPECT_EQ(got, std::vector<uint8_t>(body.begin() + 1, body.end()));
  EXPECT_EQ(out.sampleRate, 44100u);
  EXPECT_EQ(out.channels, 2);
  ASSERT_TRUE(s.stage->pushSample(b));
  s.stage->restart(0);
  EXPECT_FALSE(s.stage->readPcm(piece, sizeof piece, &n, &t, &out));
  a->release();
  b->release();

  // Formats it does not decode are refused at open.
  for (int32_t flags : {0xAF, 0x4A, 0x5A, 0x6F, 0xBA, 0x9F, 2048}) {
    AudioStageRef r;
    MediaFormat g;
    g.audioFormat = flags;
    EXPECT_FALSE(r.stage->open(g)) << flags;
  }
}

}  // namespace
}  // namespace tq
