// A publishing stream's feed of microphone packets: the stamps on the
// publish clock, the bound of what waits, and a capture thread delivering
// while the player's thread takes and lets the device go.
#include "sound/input/microphone_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tq {
namespace {

MicrophonePacket packet(int32_t timeMs, uint8_t format = 0x52) {
  MicrophonePacket p;
  p.payload = {format, 1, 2, 3};
  p.timeMs = timeMs;
  return p;
}
MicrophonePacket silenceMark(int32_t timeMs) {
  MicrophonePacket p;
  p.timeMs = timeMs;
  return p;
}

// Each step delivers packets (times on the capture's clock; -1 a silence
// mark), takes them at a publish clock, and expects their stamps (-1 for
// an empty message). A run keeps the capture's spacing from where the
// publish clock stood at its first packet; a silence mark or a rebase
// starts a new run; nothing goes back, a clock jump back included.
TEST(MicrophoneFeedTest, StampsFollowTheCaptureFromThePublishClock) {
  MicrophoneFeed feed;
  struct Step {
    std::vector<int32_t> times;
    uint32_t publishMs;
    std::vector<int64_t> stamps;
    bool rebaseAfter = false;
  };
  const Step steps[] = {
      {{50000, 50032, 50064}, 100, {100, 132, 164}},
      // The capture ran ahead of the frames: its spacing holds.
      {{50096, 50128}, 140, {196, 228}},
      // Silence: an empty message at the later of the clock and the last
      // stamp, then a new run from the clock.
      {{-1, 60000, 60032}, 900, {900, 900, 932}},
      // A capture clock that jumped back is held at the last stamp.
      {{59000, 60064}, 950, {932, 964}},
      {{60096}, 1000, {996}, true},
      // After the rebase (another microphone) the run starts at the clock.
      {{10, 42}, 3000, {3000, 3032}},
  };
  for (const Step& s : steps) {
    for (int32_t t : s.times) feed.deliver(t < 0 ? silenceMark(0) : packet(t));
    const std::vector<MicrophoneFeed::Message> got = feed.take(s.publishMs);
    ASSERT_EQ(got.size(), s.stamps.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].payload.empty(), s.times[i] < 0) << i;
      EXPECT_EQ(int64_t(got[i].stamp), s.stamps[i]) << "publish " << s.publishMs << " #" << i;
    }
    if (s.rebaseAfter) feed.rebase();
  }
  // The end of the sound stamped now; a new publish starts from 0 again.
  EXPECT_EQ(feed.endStamp(2000), 3032u);
  feed.deliver(packet(5));
  feed.clear(true);
  EXPECT_EQ(feed.waiting(), 0u);
  feed.deliver(packet(500));
  const auto fresh = feed.take(7);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].stamp, 7u);
  EXPECT_EQ(fresh[0].payload, (std::vector<uint8_t>{0x52, 1, 2, 3}));
}

// A player that stops taking keeps only the newest packets.
TEST(MicrophoneFeedTest, WhatWaitsIsBounded) {
  MicrophoneFeed feed;
  for (int32_t i = 0; i < 1000; ++i) feed.deliver(packet(i * 32));
  EXPECT_EQ(feed.waiting(), MicrophoneFeed::kMaxWaiting);
  const auto got = feed.take(0);
  ASSERT_EQ(got.size(), MicrophoneFeed::kMaxWaiting);
  // The newest kept, their spacing with them.
  EXPECT_EQ(got.back().stamp - got.front().stamp, uint32_t(32 * (MicrophoneFeed::kMaxWaiting - 1)));
}

// Endless loud buffers of one packet, the clock moving by each.
struct LoudInput : AudioInputDevice {
  explicit LoudInput(AudioInputOwner* owner, std::atomic<int32_t>* clock) : owner(owner), clockMs(clock) {}
  bool pullSamples(uint8_t* destination, bool* gotData, bool* voice) override {
    *voice = false;
    auto* s = reinterpret_cast<int16_t*>(destination);
    for (int32_t i = 0; i < bytes / 2; ++i) s[i] = int16_t(i % 2 ? -6000 : 6000);
    *clockMs += bytes / 2 * 1000 / owner->inputRateHz();
    *gotData = true;
    // Paced a little, as a real input is.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return !owner->stopRequested();
  }
  bool open(int32_t b) override {
    bytes = b;
    return true;
  }
  void close() override {}
  int32_t activityScale() const override { return 0x4000; }
  bool isSharedVoiceDevice() const override { return false; }
  AudioInputOwner* owner;
  std::atomic<int32_t>* clockMs;
  int32_t bytes = 0;
};

// The capture thread delivers while the player's thread takes, changes the
// codec mid-capture and lets the device go; once removed the feed hears
// nothing more. (Run under TSan with this folder.)
TEST(MicrophoneFeedTest, ACaptureDeliversWhileThePlayerTakesAndLetsGo) {
  std::atomic<int32_t> clockMs{1000};
  // (Before the device: on any early return the device goes first.)
  MicrophoneFeed feed, second;
  auto device = std::make_unique<MicrophoneDevice>(0, "iOSMicrophone", 50, false);
  device->setClock([&] { return clockMs.load(); });
  device->setInputFactory([&](AudioInputOwner* owner) { return std::make_unique<LoudInput>(owner, &clockMs); });
  device->setSilenceLevel(0, -1);
  device->addConsumer(&feed);
  device->addConsumer(&second);
  size_t taken = 0;
  uint32_t last = 0;
  bool changed = false;
  for (int round = 0; round < 4000 && taken < 200; ++round) {
    for (const MicrophoneFeed::Message& m : feed.take(uint32_t(round))) {
      EXPECT_GE(m.stamp, last);
      last = m.stamp;
      ASSERT_FALSE(m.payload.empty());
      // Nellymoser's 8 kHz word, then the codec's bytes; after the change
      // mu-law's.
      EXPECT_TRUE(m.payload[0] == 0x52 || m.payload[0] == 0x82) << int(m.payload[0]);
      ++taken;
    }
    if (taken > 50 && !changed) {
      changed = device->setCodec("pcmu");
      device->removeConsumer(&second);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_GE(taken, 200u);
  device->removeConsumer(&feed);
  feed.clear(false);
  second.clear(false);
  // Nothing more comes once removed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(feed.waiting(), 0u);
  EXPECT_EQ(second.waiting(), 0u);
  EXPECT_FALSE(device->capturing());
  // Every microphone paused mid-capture: the feed's last packet is empty,
  // it is told, and it hears nothing more.
  device->addConsumer(&feed);
  for (int i = 0; i < 2000 && feed.waiting() < 3; ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
  EXPECT_FALSE(feed.takePaused());
  device->pauseConsumers();
  EXPECT_TRUE(feed.takePaused());
  EXPECT_FALSE(feed.takePaused());
  const auto tail = feed.take(0);
  ASSERT_FALSE(tail.empty());
  EXPECT_TRUE(tail.back().payload.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(feed.waiting(), 0u);
  EXPECT_FALSE(device->capturing());
  // And a player that goes mid-capture: the device goes with its feed
  // still attached (its destructor stops the thread first).
  device->addConsumer(&feed);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  device.reset();
}

}  // namespace
}  // namespace tq
