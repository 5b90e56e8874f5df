// The player's image host: the size rule of the governing movie version,
// the tracker ticked once per processed frame, and memory warnings (a
// heap request purges at the next frame, the platform's warning at once).
#include "player/core/player/player_image_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "surface/image/bitmap_size_rule.h"
#include "player/core/player/player_test_support.h"

namespace tq {
namespace {

using testing::PlayerTest;

TEST(BitmapSizeRule, ByMovieVersion) {
  struct Case { int32_t version, w, h; bool ok; } cases[] = {
      {9, 2880, 2880, true},   {9, 2881, 1, false},       {8, 8191, 2048, false},  {10, 8191, 2048, true},
      {10, 8192, 1, false},    {12, 8192, 1, false},      {13, 8192, 1, true},     {10, 4096, 4096, false},
      {10, 4095, 4096, true},  {13, 23170, 23170, true},  {13, 23171, 23171, false}, {13, 107374183, 1, false},
      {13, 107374182, 1, true}, {14, -1, 5, false},       {10, 0, 0, true}};
  for (const Case& c : cases)
    EXPECT_EQ(isBitmapSizeAllowed(c.version, c.w, c.h), c.ok) << c.version << " " << c.w << "x" << c.h;
}

class Purgeable final : public TrackedResource {
 public:
  explicit Purgeable(ResourceTracker* t) : TrackedResource(t) {}
  int32_t category() const override { return 3; }
  int64_t byteSize() const override { return 100; }
  bool canPurge() override { return true; }
  void purge() override {
    ++purges;
    untrack();
  }
  int purges = 0;
};

TEST_F(PlayerTest, TheImageTrackerTicksPerFrameAndPurgesOnWarnings) {
  load(60 << 8);
  ResourceTracker& tracker = player_->resourceTracker();
  EXPECT_EQ(player_->imageHost().resourceTracker(), &tracker);
  EXPECT_EQ(player_->imageHost().getRootMovieVersion(), 14);
  EXPECT_TRUE(player_->imageHost().isBitmapSizeValid(8192, 8192));  // version 14
  const uint32_t before = tracker.useCounter();
  tick(1000, 60);
  EXPECT_NEAR(double(tracker.useCounter() - before), 60, 2);
  Purgeable a(&tracker), b(&tracker);
  a.track();
  // A request from the heap waits for the next frame.
  player_->memoryStatusChange(MemoryStatus::kNormal, MemoryStatus::kFreeMemoryRequest);
  EXPECT_EQ(a.purges, 0);
  EXPECT_TRUE(player_->imageHost().purgeRequested());
  tick(50, 60);
  EXPECT_EQ(a.purges, 1);
  // The platform's warning purges at once.
  b.track();
  EXPECT_EQ(player_->memoryWarning(), 100);
  EXPECT_EQ(b.purges, 1);
  EXPECT_EQ(tracker.totalBytes(), 0);
}

class SpanRecorder final : public PlayerTelemetryOutlet {
 public:
  explicit SpanRecorder(std::vector<std::string>* spans) : spans_(spans) {}
  bool active() override { return true; }
  uint64_t now() override { return ++clock_; }
  void metric(const char*, int64_t) override {}
  void textMetric(const char*, const char*) override {}
  void span(const char* name, uint64_t start, bool) override {
    spans_->push_back(std::string(name) + " " + std::to_string(clock_ + 1 - start));
  }
  void enableTag(const uint8_t*) override {}
  void frameService() override {}
  void shutdown() override {}

 private:
  std::vector<std::string>* spans_;
  uint64_t clock_ = 0;
};

// The decode span reaches the player's telemetry once a session exists;
// nested spans close innermost first; without a session nothing is sent.
TEST_F(PlayerTest, DecodeSpansGoToThePlayersTelemetry) {
  load(60 << 8);
  PlayerImageHost& host = player_->imageHost();
  host.beginSpan(".rend.buildbits");  // no session yet
  host.endSpan();
  std::vector<std::string> spans;
  player_->setTelemetry(std::make_unique<SpanRecorder>(&spans));
  host.beginSpan(".rend.buildbits");
  host.beginSpan(".rend.inner");
  host.endSpan();
  host.endSpan();
  host.endSpan();  // unbalanced: ignored
  EXPECT_EQ(spans, (std::vector<std::string>{".rend.inner 1", ".rend.buildbits 2"}));
  player_->setTelemetry(nullptr);
}

}  // namespace
}  // namespace tq
