// A channel is a conservative root of its player's collector: whatever its
// fields point to survives a full collection while the channel lives, and
// nothing is held once it is gone (made and destroyed on other threads).
#include <gtest/gtest.h>

#include <thread>

#include "gc/collector/test_support.h"
#include "sound/mixer/mixer_test_util.h"

namespace tq {
namespace {

struct Counted : GCFinalizedObject {
  explicit Counted(int* counter) : counter(counter) {}
  ~Counted() override { ++*counter; }
  int* counter;
};

struct CollectedPlayer : mixertest::FakePlayer {
  Collector* owner = nullptr;
  Collector* collector() const override { return owner; }
};

class ChannelRootTest : public testing::CollectorTest {};

TEST_F(ChannelRootTest, FieldKeepsObjectAliveUntilChannelIsDestroyed) {
  int& deaths = deaths_;
  CollectedPlayer player;
  player.owner = c();
  MixerChannel* channel = nullptr;
  std::thread([&] { channel = new MixerChannel(&player, nullptr); }).join();
  channel->retain();
  // A conservative root over the whole channel.
  EXPECT_EQ(channel->collector(), c());
  EXPECT_FALSE(channel->isExact());
  EXPECT_LE(static_cast<const char*>(channel->start()), reinterpret_cast<const char*>(channel));
  EXPECT_GE(static_cast<const char*>(channel->start()) + channel->size(),
            reinterpret_cast<const char*>(channel) + sizeof(MixerChannel));

  GCRoot<GCWeakRef> weak(c());
  testing::inFreshFrame([&] {
    auto* object = new (c()) Counted(&deaths);
    channel->tag = object;
    weak = gcGetWeakRef(object);
  });
  testing::wipeStack();
  c()->collect(false, true);
  EXPECT_NE(weak->get(), nullptr);
  EXPECT_EQ(deaths, 0);

  std::thread([channel] { channel->release(); }).join();
  channel = nullptr;
  testing::wipeStack();
  c()->collect(false, true);
  EXPECT_EQ(weak->get(), nullptr);
  EXPECT_EQ(deaths, 1);
}

TEST_F(ChannelRootTest, ChannelWithoutCollectorIsNoRoot) {
  mixertest::FakePlayer player;
  MixerChannel* channel = mixertest::makeChannel(&player, nullptr, nullptr);
  EXPECT_EQ(channel->collector(), nullptr);
  channel->release();
}

}  // namespace
}  // namespace tq
