#include "player/core/player/gradient_ramps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/threads/background_pool.h"
#include "render/raster/raster_pools.h"
#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"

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


// A player's side of the rasterizer as the stage gives it: its own pools and
// ramp cache, and the process's job pool, shared with every other player.
class BandPlayerHost final : public RasterHost, public PixelLockOwner {
 public:
  explicit BandPlayerHost(BackgroundThreadPool* pool) : pool_(pool) {}
  RasterThreadPools& threadPools() override { return *pools_; }
  const uint32_t* acquireRamp(const GradientRecord& record, int interpolation) override {
    return ramps.acquire(record, interpolation);
  }
  void releaseRamp(const uint32_t* ramp) override { ramps.release(ramp); }
  int movieVersion() override { return 10; }
  void abort() override {}
  BackgroundThreadPool* jobPool() override { return pool_; }
  unsigned processorCount() override { return pool_ ? unsigned(pool_->count()) : 1u; }
  PixelLockOwner* pixelLockOwner() override { return this; }
  SpinLock& pixelLock() override { return lock_; }

  SoftwareRampCache ramps;

 private:
  std::unique_ptr<RasterThreadPools> pools_ = std::make_unique<RasterThreadPools>();
  BackgroundThreadPool* pool_;
  SpinLock lock_;
};

// Rows of gradient bars, four gradients shared by many bars, so the bands
// of one paint meet the same ramps.
std::vector<uint8_t> paintGradientBars(BandPlayerHost& host, int variant) {
  const int w = 160, h = 256, f = 4;
  MemoryPixelBuffer buf(&host, w, h, 2);
  Rasterizer r(&host);
  r.attach(&buf, nullptr, f);
  r.setQualityFlags(1);
  r.reset();
  std::vector<std::unique_ptr<FillSource>> fills;
  std::vector<std::vector<RasterEdge>> shapes;
  for (int i = 0; i < 48; ++i) {
    GradientRecord g = twoStops(0xFF000000u | uint32_t(0x10u * (i % 4)), 0xFFFFFFFFu - uint32_t(variant));
    auto fill = std::make_unique<FillSource>();
    MATRIX m;
    fill->setGradient(nullptr, i % 3 != 0, uint8_t((i % 3) << 2), 0, m, g);
    fill->gradientData()->inverse.a = 65536 * 40 / (w + 1);
    fill->gradientData()->inverse.b = 9000 + 100 * i;
    fill->gradientData()->inverse.tx = -(1 << 22);
    int32_t x0 = (i * 7) % (w - 30) * f, x1 = x0 + 30 * f;
    int32_t y0 = (i * 5) % (h / 2) * f, y1 = y0 + (h / 2) * f;
    std::vector<RasterEdge> edges(2);
    edges[0].setLine(x0, y0, x0, y1);
    edges[1].setLine(x1, y1, x1, y0);
    for (RasterEdge& e : edges) {
      e.rule = kRuleEvenOdd;
      e.fill0 = fill.get();
    }
    edges[0].next = &edges[1];
    shapes.push_back(std::move(edges));
    fills.push_back(std::move(fill));
  }
  r.addBackground(20, 30, 40, false, nullptr, 0);
  for (size_t i = 0; i < shapes.size(); ++i) {
    shapes[i][0].next = &shapes[i][1];
    fills[i]->prepare(&r);
    r.addShape(shapes[i].data(), fills[i].get(), nullptr, nullptr);
  }
  r.flush();
  for (auto& fill : fills) fill->release();
  return buf.bytes();
}

// Two players paint gradient frames at once over one job pool at its
// largest (a machine of 32 processors still gets the pool's 16 threads):
// every band thread asks its player's pools and ramp cache beside the
// player's own thread and the other player's. The frames are those of a
// single-threaded paint and every ramp is released at the end.
TEST(SoftwareRampCache, BandThreadsOfTwoPlayersShareTheLargestJobPool) {
  BackgroundThreadPool pool(32);
  ASSERT_EQ(pool.count(), BackgroundThreadPool::kMaxThreads);
  const int savedWorkers = rasterWorkerCount();
  BandPlayerHost alone(nullptr);
  std::vector<uint8_t> expected[2] = {paintGradientBars(alone, 0), paintGradientBars(alone, 1)};
  EXPECT_EQ(alone.ramps.size(), 0u);

  setRasterWorkerCount(BackgroundThreadPool::kMaxThreads);
  BandPlayerHost players[2] = {BandPlayerHost(&pool), BandPlayerHost(&pool)};
  int mismatches[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int p = 0; p < 2; ++p)
    threads.emplace_back([&, p] {
      for (int frame = 0; frame < 6; ++frame)
        if (paintGradientBars(players[p], frame & 1) != expected[frame & 1]) ++mismatches[p];
    });
  for (std::thread& t : threads) t.join();
  setRasterWorkerCount(savedWorkers);
  int bandSlots = 0;
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(mismatches[p], 0) << "player " << p;
    EXPECT_EQ(players[p].ramps.size(), 0u) << "player " << p;
    for (int s = 1; s < RasterThreadPools::kSlots; ++s) bandSlots += players[p].threadPools().slots[s].factor != 0;
  }
  // The paints did go to band threads (how many were idle is the pool's).
  EXPECT_GT(bandSlots, 0);
}

}  // namespace
}  // namespace tq
