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
