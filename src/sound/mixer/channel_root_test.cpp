// A channel is a conservative root of its player's collector: whatever its
// fields point to survives a full collection while the channel lives, and
// nothing is held once it is gone (made and destroyed on other threads).
#include <gtest/gtest.h>

#include <atomic>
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

// Each field of the root keeps its object; the mixer state after it (the
// decode thread writes it while the player's collector marks) is outside.
TEST_F(ChannelRootTest, FieldKeepsObjectAliveUntilChannelIsDestroyed) {
  struct Case {
    const char* field;
    void (*set)(MixerChannel&, void*);
  };
  const Case cases[] = {
      {"tag", [](MixerChannel& m, void* o) { m.tag = o; }},
      {"creator", [](MixerChannel& m, void* o) { m.creator = o; }},
      {"heldObject", [](MixerChannel& m, void* o) { m.heldObject = o; }},
      {"heldOwner", [](MixerChannel& m, void* o) { m.heldOwner = o; }},
      {"timeline", [](MixerChannel& m, void* o) { m.timeline = o; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.field);
    int& deaths = deaths_;  // the collector's teardown may finalize late
    deaths = 0;
    CollectedPlayer player;
    player.owner = c();
    MixerChannel* channel = nullptr;
    std::thread([&] { channel = new MixerChannel(&player, nullptr); }).join();
    channel->retain();
    EXPECT_EQ(channel->collector(), c());
    EXPECT_FALSE(channel->isExact());
    const char* start = static_cast<const char*>(channel->start());
    const char* end = start + channel->size();
    auto inside = [&](const void* field) {
      const char* at = static_cast<const char*>(field);
      return at >= start && at + sizeof(void*) <= end;
    };
    EXPECT_TRUE(inside(&channel->player) && inside(&channel->tag) && inside(&channel->creator) &&
                inside(&channel->heldObject) && inside(&channel->heldOwner) && inside(&channel->sound) &&
                inside(&channel->stoppingTimeline));
    EXPECT_FALSE(inside(&channel->samplesPlayed) || inside(&channel->position) || inside(&channel->leftPeak) ||
                 inside(&channel->next) || inside(&channel->stretchBuffer));

    GCRoot<GCWeakRef> weak(c());
    testing::inFreshFrame([&] {
      auto* object = new (c()) Counted(&deaths);
      k.set(*channel, object);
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
}

// The player's collector marks while the decode thread mixes the channel
// (under the sound lock, which marking does not take): marking reads only
// the root's fields, so a race detector sees no conflict, and the object
// the channel holds survives every collection.
TEST_F(ChannelRootTest, MarkingWhileTheDecodeThreadMixes) {
  int& deaths = deaths_;
  deaths = 0;
  CollectedPlayer player;
  player.owner = c();
  mixertest::FakeOutput output;
  mixertest::EventSource source;
  mixertest::PcmSound tone(3, true, true, 1 << 20, 1000);
  MixerChannel* channel = mixertest::makeChannel(&player, &source, &tone.sound);
  GCRoot<GCWeakRef> weak(c());
  testing::inFreshFrame([&] {
    auto* object = new (c()) Counted(&deaths);
    channel->heldObject = object;
    weak = gcGetWeakRef(object);
  });
  ASSERT_TRUE(output.addChannel(channel, 10));
  std::atomic<bool> done{false};
  std::thread decode([&] {
    for (int i = 0; i < 200; ++i) output.mix();
    done = true;
  });
  testing::wipeStack();
  for (int i = 0; i < 50 || !done; ++i) c()->collect(false, true);
  decode.join();
  EXPECT_NE(weak->get(), nullptr);
  EXPECT_EQ(deaths, 0);
  channel->stop();
  channel->release();
  output.shutdown();
  testing::wipeStack();
  c()->collect(false, true);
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
