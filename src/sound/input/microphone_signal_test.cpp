// The capture's gain and time stamps.
#include "sound/input/microphone_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tq {
namespace {

// Every value a setter may be handed: NaN counts as 0 (the factor too), so
// no sample is ever converted from a value that is not a number.
TEST(MicrophoneGain, ClampsEveryValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double requested, gain;
    float factor;
  } cases[] = {{50, 50, 1.0f},  {100, 100, 10.0f}, {0, 0, 0},     {0.0009, 0, 0}, {-5, 0, 0},
               {nan, 0, 0},     {inf, 100, 10.0f}, {-inf, 0, 0},  {9007199254740992.0, 100, 10.0f},
               {0.001, 0.001, float(std::pow(10.0, 0.001 / 50 - 1))}};
  for (const auto& c : cases) {
    const MicrophoneGain g = microphoneGain(c.requested);
    EXPECT_EQ(g.gain, c.gain) << c.requested;
    EXPECT_FLOAT_EQ(g.factor, c.factor) << c.requested;
  }
}

// Scaling truncates toward zero and saturates; a factor far past 16 bits
// keeps the sign, and one that is not a number gives silence.
TEST(MicrophoneGain, ScalingSaturatesAndNeverReadsANonNumber) {
  const struct {
    float echo, gain;
    std::vector<int16_t> in, out;
    double level;
  } cases[] = {
      {1, 1, {100, -100, 32767, -32768}, {100, -100, 32767, -32768}, 16433.75},
      {0.5f, 1, {101, -101, 3}, {50, -50, 1}, 101.0 / 3},
      {1, 10, {4000, -4000, 3}, {32767, -32768, 30}, (32767 + 32768 + 30) / 3.0},
      {1, 1e30f, {1, -1, 0}, {32767, -32768, 0}, (32767 + 32768) / 3.0},
      {1, std::numeric_limits<float>::quiet_NaN(), {1000, -1000}, {0, 0}, 0},
      {1, std::numeric_limits<float>::infinity(), {1000, 0}, {32767, 0}, 32767 / 2.0},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> s = c.in;
    const double level = applyMicrophoneGain(s.data(), int32_t(s.size()), c.echo, c.gain);
    EXPECT_EQ(s, c.out) << c.gain;
    EXPECT_DOUBLE_EQ(level, c.level) << c.gain;
  }
  EXPECT_EQ(applyMicrophoneGain(nullptr, 0, 1, 1), 0);
}

// Ten minutes of unbroken speech at 44.1 kHz, pulled in bursts of four
// buffers: every stamp stays on the sample clock (base + samples x 1000 /
// rate) however long the run, past the 2^31 / 1000 samples (48.7 s) where
// 32-bit arithmetic wrapped.
TEST(MicrophonePacketClock, TenMinutesWithoutSilenceStayOnTheSampleClock) {
  for (const int32_t rate : {44100, 16000, 8000}) {
    MicrophonePacketClock clock;
    const int32_t frames = rate == 44100 ? 2048 : 320;
    const int64_t buffers = int64_t(600) * rate / frames;
    const int32_t start = 5000;
    int32_t first = 0;
    for (int64_t k = 0; k < buffers; ++k) {
      // A burst is pulled together, the first one 5 ms late (the thread
      // started late), so the samples are ahead of the clock from then on.
      const int64_t burstStart = (k / 4) * 4 * frames;
      const int32_t now = k < 4 ? start : start - 5 + int32_t(burstStart * 1000 / rate);
      const int32_t t = clock.stamp(now, frames, rate);
      if (k == 0) first = t;
      ASSERT_EQ(t, first + int32_t(k * frames * 1000 / rate)) << rate << " buffer " << k;
    }
  }
}

// A clock ahead of the samples starts a new run there; silence ends a run.
TEST(MicrophonePacketClock, ALateClockOrSilenceStartsANewRun) {
  MicrophonePacketClock clock;
  EXPECT_EQ(clock.stamp(1000, 160, 16000), 1000);
  EXPECT_EQ(clock.stamp(1000, 160, 16000), 1010);  // a burst keeps its spacing
  EXPECT_EQ(clock.stamp(1100, 160, 16000), 1100);  // the clock is later: a new run
  EXPECT_EQ(clock.stamp(1100, 160, 16000), 1110);
  clock.clearBase();
  EXPECT_EQ(clock.stamp(1105, 160, 16000), 1110);  // never back in time
  EXPECT_EQ(clock.stamp(1105, 160, 16000), 1120);
}

}  // namespace
}  // namespace tq
