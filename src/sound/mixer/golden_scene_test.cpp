#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sound/mixer/mixer_test_util.h"

namespace tq {
namespace {

using namespace mixertest;

uint64_t fnv1a(const std::vector<int16_t>& block) {
  uint64_t h = 1469598103934665603ull;
  for (int16_t s : block) {
    for (int b = 0; b < 2; ++b) {
      h ^= uint8_t(uint16_t(s) >> (8 * b));
      h *= 1099511628211ull;
    }
  }
  return h;
}

// One second of four channels: a panned 44.1 kHz stereo sound, a 22.05 kHz
// mono sound under a one-second fade-in envelope, an 11.025 kHz 8-bit sound
// looping three times, and a 5.5 kHz stereo sound at half volume started
// at an in-point. Constant signals, so the probes follow from the rules.
TEST(BlockMixing, GoldenScene) {
  FakeOutput mixer;
  FakePlayer player;
  EventSource source;
  PcmSound panned(3, true, true, 100000, 0);
  for (int i = 0; i < 100000; ++i) {
    panned.bytes[size_t(4 * i)] = uint8_t(1000 & 0xFF);
    panned.bytes[size_t(4 * i + 1)] = uint8_t(1000 >> 8);
    panned.bytes[size_t(4 * i + 2)] = uint8_t(-1000 & 0xFF);
    panned.bytes[size_t(4 * i + 3)] = uint8_t(uint16_t(-1000) >> 8);
  }
  PcmSound faded(2, true, false, 30000, 2000);
  PcmSound looped(1, false, false, 2756, 0xC0);
  PcmSound late(0, true, true, 5512, 4000);

  MixerChannel* a = makeChannel(&player, &source, &panned.sound);
  MixerChannel* b = makeChannel(&player, &source, &faded.sound);
  b->envelope.count = 2;
  b->envelope.points[0] = EnvelopePoint{0, 0, 0};
  b->envelope.points[1] = EnvelopePoint{44100, 32768, 32768};
  MixerChannel* c = makeChannel(&player, &source, &looped.sound);
  c->loopsLeft = 3;
  MixerChannel* d = makeChannel(&player, &source, &late.sound);
  d->inPoint = 22050;
  for (MixerChannel* ch : {a, b, c, d}) ASSERT_TRUE(mixer.addChannel(ch, 10));
  a->setTransform(100, 50, 0, 0, 100);
  d->setTransform(50, 100, 0, 0, 100);

  std::vector<std::vector<int16_t>> blocks;
  for (int i = 0; i < 44; ++i) blocks.push_back(mixer.mix());

  // The fade at output frame f: slope and level in 15-bit fixed point.
  const int32_t slope = int32_t((int64_t(32768) << 15) / 44100);
  auto faded2000 = [&](int32_t f) {
    int32_t level = f >= 44100 ? (32768 << 15) : int32_t(int64_t(slope) * f);
    if (level == (32768 << 15)) return 2000;
    return int32_t(int16_t((2000 * (level >> 15)) >> 15));
  };
  struct Probe {
    int32_t frame;
    int32_t left, right;
  };
  const int32_t loopEnd = 2756 * 4 * 3;  // 11025 Hz frames at 44.1 kHz, three plays
  const int32_t lateEnd = (5512 - 22050 / 8) * 8;
  const Probe probes[] = {
      {100, 500 + faded2000(100) + 16384 + 2000, -1000 + faded2000(100) + 16384 + 2000},
      {lateEnd - 3, 500 + faded2000(lateEnd - 3) + 16384 + 2000, -1000 + faded2000(lateEnd - 3) + 16384 + 2000},
      // Three doublings carry the last frame 7 output frames past the end.
      {lateEnd + 5, 500 + faded2000(lateEnd + 5) + 16384 + 500, -1000 + faded2000(lateEnd + 5) + 16384 + 500},
      {lateEnd + 8, 500 + faded2000(lateEnd + 8) + 16384, -1000 + faded2000(lateEnd + 8) + 16384},
      {loopEnd + 9, 500 + faded2000(loopEnd + 9), -1000 + faded2000(loopEnd + 9)},
      {44100 + 10, 500 + 2000, -1000 + 2000},
  };
  for (const Probe& p : probes) {
    const auto& block = blocks[size_t(p.frame / 1024)];
    int32_t at = p.frame % 1024;
    EXPECT_EQ(block[size_t(2 * at)], p.left) << p.frame;
    EXPECT_EQ(block[size_t(2 * at + 1)], p.right) << p.frame;
  }
  EXPECT_TRUE(c->complete);
  EXPECT_TRUE(d->complete);

  std::ostringstream text;
  for (const auto& block : blocks) text << std::hex << fnv1a(block) << "\n";
  const std::string path = std::string(TQ_MIXER_FIXTURES) + "/golden_scene.txt";
  if (std::getenv("TQ_WRITE_GOLDEN_SCENE")) std::ofstream(path) << text.str();
  std::ifstream in(path);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text.str(), golden.str());

  mixer.stopAllChannels();
  for (MixerChannel* ch : {a, b, c, d}) ch->release();
}

}  // namespace
}  // namespace tq
