#include "media/stream/rate_meters.h"

#include <gtest/gtest.h>

namespace tq::stream {
namespace {

TEST(RateMetersTest, RecentRateFadesTheOlderSecond) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint64_t>> samples;  // age, bytes
    double rate;
  } cases[] = {
      // The older sample at half weight over the 1.5 s they span.
      {"two samples", {{1500, 1000}, {500, 1000}}, 1000},
      // Within the last second the span is a second.
      {"recent", {{200, 3000}}, 3000},
      {"too old", {{2000, 5000}}, 0},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    StreamRateMeter m;
    const uint32_t now = 10000;
    for (const auto& [age, bytes] : c.samples) m.addBytes(now - age, bytes);
    EXPECT_DOUBLE_EQ(m.recentBytesPerSecond(now), c.rate) << c.what;
  }
  // A sample at millisecond 0 of a virtual clock counts.
  StreamRateMeter zero;
  zero.addBytes(0, 500);
  EXPECT_DOUBLE_EQ(zero.recentBytesPerSecond(0), 500);
}

TEST(RateMetersTest, ActiveRateLeavesPausesOut) {
  StreamRateMeter m;
  m.addBytes(1000, 4000);
  m.addMarker(2000, StreamRateMeter::kPause);
  m.addMarker(4000, StreamRateMeter::kResume);
  m.addBytes(5000, 4000);
  // 8000 bytes over 4 s of which 2 s paused.
  EXPECT_DOUBLE_EQ(m.activeBytesPerSecond(5000), 4000);
  EXPECT_EQ(m.total(), 8000u);
  // A pause due in the ring's last slot goes to its first after a filler:
  // its resume still follows it there.
  StreamRateMeter w;
  for (uint32_t i = 0; i < 511; ++i) w.addBytes(10000 + i, 10);
  w.addMarker(20000, StreamRateMeter::kPause);
  w.addMarker(21000, StreamRateMeter::kResume);
  w.addBytes(22000, 10);
  // Kept: the samples from 10003 on (508), the last one, the filler and
  // the markers: 5,090 bytes over 11,997 ms of which 1,000 paused.
  EXPECT_NEAR(w.activeBytesPerSecond(22000), 5090.0 * 1000 / (11997 - 1000), 1e-9);
}

TEST(RateMetersTest, DecodeRateSpansItsTimes) {
  DecodeRateMeter m;
  EXPECT_EQ(m.bytesPerSecond(), 0);
  m.addDecodedBytes(600, 500);
  // One time: a second.
  EXPECT_DOUBLE_EQ(m.bytesPerSecond(), 600);
  m.addDecodedBytes(600, 1500);
  EXPECT_DOUBLE_EQ(m.bytesPerSecond(), 1200);
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// The rate of the last sixteen frames; a stream that stops presenting
// falls, then reads 0 after four seconds and counts afresh.
TEST(RateMetersTest, FpsMeterCountsTheLastSixteenFrames) {
  struct Case {
    const char* what;
    int frames;
    uint32_t interval;
    uint32_t idleAfter;  // ms after the last frame (0: none)
    double fps;
  } cases[] = {
      {"sixteen at 40 ms", 16, 40, 0, 25},
      {"fifteen are too few", 15, 40, 0, 0},
      {"a ring's worth later", 40, 20, 0, 50},
      // 16 frames over 600 ms, then 400 ms without one: 16000 / 1000.
      {"idle falls", 16, 40, 400, 16},
      {"idle 4000 ms still counts", 16, 40, 4000, 16000.0 / 4600},
      {"idle 4001 ms is none", 16, 40, 4001, 0},
  };
  for (const Case& c : cases) {
    FpsMeter m;
    uint32_t t = 1000;
    for (int i = 0; i < c.frames; ++i, t += c.interval) m.frame(t);
    if (c.idleAfter) m.idle(t - c.interval + c.idleAfter);
    EXPECT_DOUBLE_EQ(m.current(), c.fps) << c.what;
    EXPECT_EQ(m.framesCounted(), uint32_t(c.frames)) << c.what;
  }
  // After the long gap the count starts again: fifteen new frames say
  // nothing yet, the sixteenth does; the average keeps every rate.
  FpsMeter m;
  for (uint32_t i = 0; i < 16; ++i) m.frame(i * 40);
  m.idle(600 + 4001);
  for (uint32_t i = 0; i < 15; ++i) m.frame(10000 + i * 20);
  EXPECT_EQ(m.current(), 0);
  m.frame(10000 + 15 * 20);
  EXPECT_DOUBLE_EQ(m.current(), 50);
  EXPECT_DOUBLE_EQ(m.average(), (25.0 + 50.0) / 2);
}

TEST(RateMetersTest, DecodeMeterSamplesASecondOverMoreThanASecond) {
  DecodeRateMeter m;
  EXPECT_EQ(m.firstTime(), -1);
  EXPECT_EQ(m.samplesPerSecond(), 0);
  // 30 samples over 1000 ms: not above a second, so none.
  for (uint32_t i = 0; i <= 30; ++i) m.addDecodedBytes(100, 500 + i * 1000 / 30);
  EXPECT_EQ(m.firstTime(), 500);
  EXPECT_EQ(m.samplesPerSecond(), 0);
  m.addDecodedBytes(100, 1600);
  EXPECT_DOUBLE_EQ(m.samplesPerSecond(), 32 * 1000.0 / 1100);
}

}  // namespace
}  // namespace tq::stream
