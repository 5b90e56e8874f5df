// Script-2 loads into levels and clips (CorePlayer::loadIntoTarget) over a
// writer-made movie with clip "a" on level 0.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "player/core/player/external_calls.h"
#include "player/core/player/url_loading.h"
#include "player/script2/clip_tree_fixture.h"

namespace tq {
namespace {

using Target = CorePlayer::LoadTarget;

// A loader record that reports its release.
class WatchedRecord final : public UrlRequestLoaderRecord {
 public:
  explicit WatchedRecord(bool* released) : released_(released) {}
  ~WatchedRecord() override { *released_ = true; }

 private:
  bool* released_;
};

class AllowAll final : public ExternalCallAccessCheck {
 public:
  bool allows(CorePlayer&, SecurityContext*) override { return true; }
};

// A container whose evaluation runs a callback (while the external call is
// in progress).
class EvaluatingContainer final : public testing::StubContainer {
 public:
  std::optional<std::string> containerEvaluate(const char*) override {
    if (during) during();
    return std::nullopt;
  }
  std::optional<std::string> containerRequest(const char*) override { return std::nullopt; }
  void registerContainerCallback(const char*) override {}
  std::function<void()> during;
};

class TargetLoadTest : public testing::ClipTreeTest {
 protected:
  void TearDown() override {
    platform_->container = nullptr;
    testing::ClipTreeTest::TearDown();
  }
  // Runs one load; `released` tells whether its loader record went.
  bool load(const std::string& url, const Target& target, int32_t flags, bool* released = nullptr) {
    bool started = false, dropped = false;
    in([&] {
      PlayerUrlRequest r(player_->collector());
      r.url = url;
      r.flags = flags;
      r.loader = std::make_unique<WatchedRecord>(&dropped);
      started = player_->loadIntoTarget(r, target) != nullptr;
      if (released) *released = dropped;
    });
    return started;
  }
  static Target level(double n) {
    Target t;
    t.kind = Target::kLevel;
    t.level = n;
    return t;
  }
  static Target path(const char* p) {
    Target t;
    t.kind = Target::kPath;
    t.path = p;
    return t;
  }
};

TEST_F(TargetLoadTest, UrlsOf4095BytesAndMoreAreRefused) {
  start();
  const std::string base = "app:/";
  EXPECT_TRUE(load(base + std::string(4094 - base.size(), 'm'), level(1), 0));
  bool released = false;
  EXPECT_FALSE(load(base + std::string(4095 - base.size(), 'm'), level(1), 0, &released));
  EXPECT_FALSE(released);  // refused before the target is looked at
  EXPECT_TRUE(load("app:/next.qpv", level(1), 0));
}

TEST_F(TargetLoadTest, AClipTargetIsUnloadedUnlessTheLoadKeepsIt) {
  start();
  CoreDisplayObject* a = clip();
  // A variables load keeps the clip.
  EXPECT_TRUE(load("app:/vars.txt", path("_level0.a"), 0x80 | 0x40));
  EXPECT_EQ(clip(), a);
  // An unknown clip: nothing starts and the record goes.
  bool released = false;
  EXPECT_FALSE(load("app:/m.qpv", path("_level0.nothing"), 0x40, &released));
  EXPECT_TRUE(released);
  EXPECT_EQ(clip(), a);
  // An empty URL under a version-8 root only unloads the clip.
  released = false;
  EXPECT_FALSE(load("", path("_level0.a"), 0x40, &released));
  EXPECT_TRUE(released);
  EXPECT_EQ(clip(), nullptr);
}

TEST_F(TargetLoadTest, AMovieLoadReplacesTheClipItNames) {
  start();
  EXPECT_TRUE(load("app:/other.qpv", path("_level0.a"), 0x40));
  EXPECT_EQ(clip(), nullptr);  // unloaded before the new movie comes
}

TEST_F(TargetLoadTest, AnEmptyUrlIntoALevelOnlyUnloadsIt) {
  start();
  bool released = false;
  EXPECT_FALSE(load("", level(2), 0, &released));
  EXPECT_TRUE(released);
  EXPECT_NE(clip(), nullptr);  // level 0 stays
  // A data load with an empty URL still goes to the loader.
  EXPECT_TRUE(load("", level(2), 0x80));
}

TEST_F(TargetLoadTest, LevelZeroIsRefusedDuringAnExternalCall) {
  start();
  EvaluatingContainer container;
  platform_->container = &container;
  AllowAll all;
  struct Case {
    Target target;
    int32_t flags;
    bool starts;
  } cases[] = {
      {level(0), 0, false},     {level(0), 64, false},     {level(4294967296.0), 0, false},
      {level(0), 256, true},    {level(0), 128, true},     {level(1), 0, true},
  };
  for (const Case& c : cases) {
    bool started = !c.starts, released = true;
    container.during = [&] {
      PlayerUrlRequest r(player_->collector());
      r.url = "app:/m.qpv";
      r.flags = c.flags;
      bool dropped = false;
      r.loader = std::make_unique<WatchedRecord>(&dropped);
      started = player_->loadIntoTarget(r, c.target) != nullptr;
      released = dropped;
    };
    in([&] { player_->evaluateInContainer(nullptr, "x()", all); });
    EXPECT_EQ(started, c.starts) << c.target.level << " flags " << c.flags;
    if (!c.starts) {
      EXPECT_FALSE(released) << c.target.level;
    }
  }
  // Outside the call level 0 loads.
  EXPECT_TRUE(load("app:/m.qpv", level(0), 0));
}

}  // namespace
}  // namespace tq
