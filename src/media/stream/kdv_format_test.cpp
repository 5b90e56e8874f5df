#include "media/stream/kdv_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tq::stream {
namespace {

TEST(AudioFormatFlagsTest, PackAndUnpack) {
  struct Case {
    int32_t rate, bytes, channels;
    int flags;
  };
  const Case cases[] = {
      {44100, 2, 2, 15}, {5513, 1, 1, 0}, {5512, 1, 1, 0}, {11025, 2, 1, 6}, {22050, 1, 2, 9},
      // Every rate not listed takes the 44100 Hz code.
      {8000, 1, 1, 12}, {48000, 2, 2, 15}, {0, 1, 1, 12},
      // Any channel count but 1 is stereo, any sample size but 1 two bytes.
      {22050, 1, 0, 9}, {22050, 1, 3, 9}, {22050, 0, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bytes) + " bytes, " +
                 std::to_string(c.channels) + " channels");
    EXPECT_EQ(packAudioFormatFlags(c.rate, c.bytes, c.channels), c.flags);
  }
  // Bits above bit 3 are not read.
  const AudioFormatFlags f = unpackAudioFormatFlags(0x2E);
  EXPECT_EQ(f.sampleRate, 44100);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.bytesPerSample, 2);
  // Every listed format makes the round trip; PCM at another rate is
  // resampled to a listed one first, so it plays at its speed.
  for (uint32_t flags = 0; flags < 16; ++flags) {
    const AudioFormatFlags u = unpackAudioFormatFlags(flags);
    EXPECT_EQ(packAudioFormatFlags(u.sampleRate, u.bytesPerSample, u.channels), flags);
  }
  const std::pair<int32_t, int32_t> listed[] = {{8000, 11025}, {16000, 22050}, {48000, 44100}, {96000, 44100},
                                               {5513, 5512},   {1, 5512},      {22050, 22050}, {32000, 44100}};
  for (const auto& [rate, to] : listed) {
    EXPECT_EQ(listedAudioRate(rate), to) << rate;
    EXPECT_EQ(unpackAudioFormatFlags(packAudioFormatFlags(listedAudioRate(rate), 2, 2)).sampleRate, to) << rate;
  }
}

TEST(AudioFormatFlagsTest, SamplesPerAudioFrame) {
  const AudioFormatFlags stereo16{44100, 2, 2}, mono8{11025, 1, 1}, none{22050, 0, 2};
  struct Case {
    const char* name;
    uint32_t codecWord;
    int32_t length;
    uint32_t header;
    AudioFormatFlags format;
    int32_t samples;
  };
  const Case cases[] = {
      {"PCM, 1000 payload bytes in 2 x 2", 0x00, 1001, 1, stereo16, 250},
      {"little-endian PCM, mono 8-bit", 0x30, 101, 1, mono8, 100},
      {"PCM with no bytes per sample", 0x00, 101, 1, none, 0},
      {"PCM shorter than its header", 0x00, 0, 1, stereo16, 0},
      {"ADPCM at 44100 Hz", 0x10, 500, 1, stereo16, 2048},
      {"ADPCM at 11025 Hz", 0x10, 500, 1, mono8, 512},
      {"MP3", 0x20, 500, 1, stereo16, -1},
      {"a low bit set names no codec", 0x21, 500, 1, stereo16, -1},
      {"Nellymoser 16 kHz", 0x40, 65, 1, mono8, 256},
      {"Nellymoser", 0x60, 129, 1, mono8, 512},
      {"G.711 A-law", 0x70, 161, 1, mono8, 640},
      {"G.711 mu-law", 0x80, 161, 1, mono8, 640},
      {"reserved id 9", 0x90, 100, 1, mono8, -1},
      {"AAC", 0xA0, 100, 2, stereo16, -1},
      {"Speex", 0xB0, 40, 1, mono8, 2560},
      {"past the table", 0xC0, 100, 1, mono8, -1},
      {"a word past the byte", 0x1000, 100, 1, mono8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(samplesPerAudioFrame(c.codecWord, c.length, c.header, c.format), c.samples);
  }
}

TEST(BytesContainTextTest, FindsTheTextOnlyWithinTheRange) {
  const std::string data = std::string("\x02\x00\x0a", 3) + "onMetaData";
  // The range read is a copy of its own, so reading past it is caught.
  std::vector<uint8_t> bytes(data.begin(), data.end());
  const uint8_t* p = bytes.data();
  const int64_t n = int64_t(bytes.size());
  EXPECT_TRUE(bytesContainText(p, n, "onMetaData"));
  EXPECT_FALSE(bytesContainText(p, n - 1, "onMetaData"));
  EXPECT_TRUE(bytesContainText(p + 3, 10, "onMetaData"));
  EXPECT_TRUE(bytesContainText(p, n, "Data"));
  EXPECT_FALSE(bytesContainText(p, 0, "o"));
  EXPECT_FALSE(bytesContainText(p, -5, "o"));
  // A first byte that repeats before the match.
  const std::string twice = "onPlayStaonPlayStatus";
  EXPECT_TRUE(bytesContainText(reinterpret_cast<const uint8_t*>(twice.data()), int64_t(twice.size()),
                               "onPlayStatus"));
  // Longer than the range.
  EXPECT_FALSE(bytesContainText(p + 3, 4, "onMetaData"));
}

}  // namespace
}  // namespace tq::stream
