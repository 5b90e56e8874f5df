#include "player/core/player/gradient_ramps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace tq {
namespace {

GradientRecord twoStops(uint32_t from, uint32_t to) {
  GradientRecord r;
  r.count = 2;
  r.ratios[0] = 0;
  r.ratios[1] = 255;
  r.colors[0] = from;
  r.colors[1] = to;
  return r;
}

// Two fills of one gradient share one ramp (count 2); releasing both frees
// it; another interpolation or stop list is a ramp of its own; a ramp the
// cache does not hold is ignored; the ramp is the builder's.
TEST(SoftwareRampCache, SameGradientSharesOneRampUntilBothRelease) {
  SoftwareRampCache cache;
  const GradientRecord g = twoStops(0xFFFF0000u, 0xFF0000FFu);
  const uint32_t* a = cache.acquire(g, 0);
  const uint32_t* b = cache.acquire(g, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cache.countOf(a), 2);
  EXPECT_EQ(cache.size(), 1u);
  GradientRamp built;
  buildGradientRamp(g, built, 0);
  EXPECT_EQ(std::memcmp(a, built, sizeof built), 0);
  const uint32_t* linear = cache.acquire(g, 1);
  const uint32_t* other = cache.acquire(twoStops(0xFFFF0000u, 0xFF00FF00u), 0);
  EXPECT_NE(linear, a);
  EXPECT_NE(other, a);
  EXPECT_EQ(cache.size(), 3u);
  uint32_t stranger[257] = {};
  cache.release(stranger);
  cache.release(nullptr);
  cache.release(a);
  EXPECT_EQ(cache.countOf(a), 1);
  cache.release(b);
  EXPECT_EQ(cache.countOf(a), 0);
  EXPECT_EQ(cache.size(), 2u);
  cache.release(linear);
  cache.release(other);
  EXPECT_EQ(cache.size(), 0u);
  // The same gradient again is built anew.
  const uint32_t* again = cache.acquire(g, 0);
  EXPECT_EQ(cache.countOf(again), 1);
  cache.release(again);
}

// The key's hash: interpolation and stop count in the top bits, the first
// and last colours mixed below; no stops hash the first colour alone.
TEST(SoftwareRampCache, KeyHashOfInterpolationCountAndEndColours) {
  GradientRecord none;
  none.colors[0] = 0xC0000005u;
  EXPECT_EQ(SoftwareRampCache::keyHash(none, 0), 0x00000005u);
  EXPECT_EQ(SoftwareRampCache::keyHash(twoStops(0xFF000001u, 0xFF000003u), 1), ((1u << 30) + (2u << 26)) | 2u);
  GradientRecord same = twoStops(0x12345678u, 0x12345678u);
  EXPECT_EQ(SoftwareRampCache::keyHash(same, 0), 2u << 26);
}

// Off, every use builds its own ramp (what the cache saves), each still
// released on its own.
TEST(SoftwareRampCache, OffBuildsARampPerUse) {
  SoftwareRampCache cache;
  cache.setEnabled(false);
  const GradientRecord g = twoStops(0xFF00FF00u, 0xFFFFFFFFu);
  const uint32_t* a = cache.acquire(g, 0);
  const uint32_t* b = cache.acquire(g, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::memcmp(a, b, sizeof(GradientRamp)), 0);
  cache.release(a);
  cache.release(b);
  EXPECT_EQ(cache.size(), 0u);
}

// Many gradients whose hashes collide (same end colours) stay distinct,
// and threads sharing the cache (band threads beside the player's) keep
// the counts right.
TEST(SoftwareRampCache, CollidingKeysAndThreadsKeepTheirRamps) {
  SoftwareRampCache cache;
  std::vector<const uint32_t*> held;
  for (int i = 0; i < 10000; ++i) {
    GradientRecord r = twoStops(0xFF000000u, 0xFFFFFFFFu);
    r.count = 3;
    r.ratios[1] = uint8_t(i & 255);
    r.colors[1] = uint32_t(i);
    r.ratios[2] = 255;
    r.colors[2] = 0xFFFFFFFFu;
    held.push_back(cache.acquire(r, 0));
  }
  EXPECT_EQ(cache.size(), 10000u);
  for (const uint32_t* r : held) cache.release(r);
  EXPECT_EQ(cache.size(), 0u);

  const GradientRecord shared = twoStops(0xFF102030u, 0xFF405060u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cache, &shared, t] {
      for (int i = 0; i < 2000; ++i) {
        const uint32_t* a = cache.acquire(shared, t & 1);
        const uint32_t* b = cache.acquire(twoStops(uint32_t(t), uint32_t(i)), 0);
        cache.release(b);
        cache.release(a);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace tq
