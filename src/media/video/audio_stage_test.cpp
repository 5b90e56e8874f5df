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
      {"mp3 (state across messages)", {0x2F, 0xFF, 0xFB, 0x90, 0x00}, false, 0, 0},
      {"aac", {0xAF, 1, 0x21}, false, 0, 0},
      {"format 9", {0x9F, 1, 2}, false, 0, 0},
  };
  for (const Case& c : cases) {
    AudioStage stage;
    std::vector<uint8_t> out;
    PcmFormat f;
    EXPECT_EQ(stage.decode(c.body.data(), uint32_t(c.body.size()), &out, &f), c.decoded) << c.name;
    EXPECT_EQ(out.size(), c.bytes) << c.name;
    if (c.decoded) {
      EXPECT_EQ(f.sampleRate, c.rate) << c.name;
    }
  }
}

}  // namespace
}  // namespace tq
