// The generated-sound ring: its length rules, the float conversion, reads
// across the wrap, a dry ring and the end of the sound.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "sound/natives/script_sound_decoder.h"

namespace tq::sound {
namespace {

// Frames of two big-endian floats each.
std::vector<uint8_t> floatFrames(const std::vector<float>& values) {
  std::vector<uint8_t> out;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(bits >> shift));
  }
  return out;
}

std::vector<uint8_t> rampFrames(int32_t frames, int32_t from) {
  std::vector<float> v;
  for (int32_t i = 0; i < frames; ++i) {
    v.push_back(float((from + i) % 30000) / 32768.0f);
    v.push_back(-float((from + i) % 30000) / 32768.0f);
  }
  return floatFrames(v);
}

TEST(ScriptSoundDecoder, RingLengthFollowsTheLargestPush) {
  // The mixer's floor here: 4 blocks of 1024 frames.
  constexpr int32_t kMixer = 4096;
  struct Case {
    int32_t frames;
    int32_t ring;
  };
  // 8192 frames: round(6144^1.1727) + 16384 = 44099, just under a second.
  for (Case c : {Case{2047, 4096}, Case{2048, 4096}, Case{4096, 15834}, Case{8192, 44099}, Case{100, 4096},
                 Case{20000, 44100}}) {
    SCOPED_TRACE(c.frames);
    ScriptSoundDecoder d;
    EXPECT_EQ(d.ringLength(), ScriptSoundDecoder::kUnsized);
    std::vector<uint8_t> bytes = rampFrames(c.frames, 0);
    d.pushSamples(bytes.data(), uint32_t(bytes.size()), true, kMixer);
    EXPECT_EQ(d.ringLength(), c.ring);
    EXPECT_EQ(d.largestPush(), c.frames);
  }
  // A larger mixer floor wins over a small push; the ring never shrinks.
  EXPECT_EQ(ScriptSoundDecoder::ringLengthFor(2048, 7168), 7168);
  ScriptSoundDecoder d;
  std::vector<uint8_t> big = rampFrames(4096, 0), small = rampFrames(2048, 0);
  d.pushSamples(big.data(), uint32_t(big.size()), true, kMixer);
  d.pushSamples(small.data(), uint32_t(small.size()), true, kMixer);
  EXPECT_EQ(d.ringLength(), 15834);
  // Fewer than 8 bytes push nothing.
  ScriptSoundDecoder none;
  none.pushSamples(big.data(), 7, true, kMixer);
  EXPECT_EQ(none.availableFrames(), 0);
  EXPECT_EQ(none.ringLength(), ScriptSoundDecoder::kUnsized);
}

TEST(ScriptSoundDecoder, FloatsRoundToNearestEvenAndClamp) {
  ScriptSoundDecoder d;
  // 0.5 and 1.5 steps are ties (to 0 and 2), 1.0 clamps to 32767, below
  // -1 to -32768, NaN gives 0.
  std::vector<uint8_t> bytes = floatFrames({0.5f / 32768, 1.5f / 32768, 1.0f, -2.0f, -1.0f,
                                            std::numeric_limits<float>::quiet_NaN(), 2.5f / 32768, -2.5f / 32768});
  d.pushSamples(bytes.data(), uint32_t(bytes.size()), true, 0);
  int16_t out[8];
  ASSERT_EQ(d.decode(out, 4), 4);
  EXPECT_EQ(std::vector<int16_t>(out, out + 8), (std::vector<int16_t>{0, 2, 32767, -32768, -32768, 0, 2, -2}));
  // The same floats little-endian.
  ScriptSoundDecoder little;
  std::vector<uint8_t> le = floatFrames({0.25f, -0.25f});
  for (size_t i = 0; i < le.size(); i += 4) std::swap(le[i], le[i + 3]), std::swap(le[i + 1], le[i + 2]);
  little.pushSamples(le.data(), uint32_t(le.size()), false, 0);
  ASSERT_EQ(little.decode(out, 1), 1);
  EXPECT_EQ(out[0], 8192);
  EXPECT_EQ(out[1], -8192);
}

TEST(ScriptSoundDecoder, ReadsWrapDryRingIsSilenceAndTheEnd) {
  ScriptSoundDecoder d;
  std::vector<uint8_t> first = rampFrames(2048, 0);
  d.pushSamples(first.data(), uint32_t(first.size()), true, 4096);  // ring of 4096
  std::vector<int16_t> out(2 * 4096);
  ASSERT_EQ(d.decode(out.data(), 1500), 1500);
  EXPECT_EQ(out[2 * 1499], 1499);
  // The next pushes wrap past the ring's end (4096 frames: pushes of 2048
  // frames do not grow it); the read comes back in order.
  std::vector<uint8_t> second = rampFrames(2048, 2048), third = rampFrames(1000, 4096);
  d.pushSamples(second.data(), uint32_t(second.size()), true, 4096);
  d.pushSamples(third.data(), uint32_t(third.size()), true, 4096);
  EXPECT_EQ(d.ringLength(), 4096);
  EXPECT_EQ(d.availableFrames(), 548 + 2048 + 1000);
  ASSERT_EQ(d.decode(out.data(), 4000), 3596);
  for (int32_t i = 0; i < 3596; ++i) ASSERT_EQ(out[size_t(i) * 2], 1500 + i) << i;
  // Dry but running: the frames asked for are reported, and silent (not
  // what the buffer held before).
  std::memset(out.data(), 0x55, out.size() * 2);
  EXPECT_EQ(d.decode(out.data(), 1024), 1024);
  for (int32_t i = 0; i < 2048; ++i) ASSERT_EQ(out[size_t(i)], 0) << i;
  // A skip without a destination counts frames and reads none.
  std::vector<uint8_t> ten = rampFrames(10, 0);
  d.pushSamples(ten.data(), uint32_t(ten.size()), true, 4096);
  EXPECT_EQ(d.decode(nullptr, 100), 100);
  EXPECT_EQ(d.availableFrames(), 10);
  // Ended: what is buffered plays, then nothing.
  d.setEnded();
  EXPECT_EQ(d.decode(out.data(), 100), 10);
  EXPECT_EQ(d.decode(out.data(), 100), 0);
  // A restart clears the end.
  d.reset(nullptr, true);
  EXPECT_FALSE(d.ended());
  EXPECT_EQ(d.decode(out.data(), 5), 5);
}

TEST(ScriptSoundDecoder, PositionCountsDeliveredAndBufferedFrames) {
  ScriptSoundDecoder d;
  EXPECT_EQ(d.position(), 0);
  std::vector<uint8_t> bytes = rampFrames(2048, 0);
  d.pushSamples(bytes.data(), uint32_t(bytes.size()), true, 4096);
  EXPECT_EQ(d.position(), 2048);
  std::vector<int16_t> out(2 * 1024);
  d.decode(out.data(), 1024);
  EXPECT_EQ(d.position(), 2048);
  // A reset keeps the buffered frames as pending: the next pushes refill
  // them first.
  d.reset(nullptr, false);
  EXPECT_EQ(d.position(), 0);
  d.pushSamples(bytes.data(), 8 * 1000, true, 4096);
  EXPECT_EQ(d.position(), 2000);
}

}  // namespace
}  // namespace tq::sound
