// The audio queue device over the capture stand-in: queue buffer sizes,
// silence when nothing is queued or while paused, whole buffers that wait
// for room, stop giving everything back, and a new queue after stop.
#include <gtest/gtest.h>

#include <vector>

#include "sound/codecs/sound_format.h"
#include "sound/stream/audio_output_device.h"
#include "standin/audiotoolbox/audio_queue.h"

namespace tq {
namespace {

using Controls = standin::audiotoolbox::AudioQueueTestControls;

class RecordingOwner final : public StreamAudioDeviceOwner {
 public:
  explicit RecordingOwner(uint32_t format) : format_(format) {}
  void bufferDone(StreamAudioBuffer* b) override { done.push_back(b); }
  uint32_t streamFormat() const override { return format_; }
  std::vector<StreamAudioBuffer*> done;

 private:
  uint32_t format_;
};

std::unique_ptr<StreamAudioBuffer> filled(int32_t bytes, uint8_t value) {
  auto b = std::make_unique<StreamAudioBuffer>();
  b->capacity = b->size = bytes;
  b->free = false;
  b->data = std::make_unique<uint8_t[]>(size_t(bytes));
  std::fill(b->data.get(), b->data.get() + bytes, value);
  return b;
}

bool allBytes(const std::vector<uint8_t>& bytes, uint8_t value) {
  for (uint8_t b : bytes)
    if (b != value) return false;
  return true;
}

class AudioQueueOutputDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Controls::reset();
    Controls::setCaptureMode(true);
  }
  void TearDown() override {
    Controls::setCaptureMode(false);
    Controls::reset();
  }
  const uint32_t stereo44 = soundFormatWord(kCodecPcmLittleEndian, 3, true, true);
};

TEST_F(AudioQueueOutputDeviceTest, BufferSizesByFormat) {
  EXPECT_EQ(AudioQueueOutputDevice::bufferBytesFor(stereo44), 17640u);  // 100 ms
  EXPECT_EQ(AudioQueueOutputDevice::bufferBytesFor(soundFormatWord(kCodecSpeex, 0, true, false)), 1280u);  // 40 ms
  EXPECT_EQ(streamSampleRate(soundFormatWord(kCodecAlaw, 0, true, false)), 8000);
  EXPECT_EQ(streamSampleRate(soundFormatWord(kCodecNellymoser16k, 0, true, false)), 16000);
  EXPECT_EQ(streamSampleRate(soundFormatWord(kCodecMp3, 2, true, true)), 22050);
}

TEST_F(AudioQueueOutputDeviceTest, PlaysQueuedBuffersInOrderSilenceOtherwise) {
  RecordingOwner owner(stereo44);
  AudioQueueOutputDevice device(&owner);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.started());
  // Primed with nothing queued: eight half buffers of silence.
  std::vector<standin::audiotoolbox::CapturedBuffer> got = Controls::captured();
  ASSERT_EQ(got.size(), 8u);
  for (const auto& b : got) {
    EXPECT_EQ(b.bytes.size(), 8820u);
    EXPECT_TRUE(allBytes(b.bytes, 0));
  }
  // A buffer that fits and one that does not fit beside it: the second
  // waits for the next queue buffer.
  auto big = filled(17000, 7), small = filled(1000, 9);
  device.enqueue(big.get());
  device.enqueue(small.get());
  EXPECT_EQ(device.queuedCount(), 2);
  Controls::advanceCapture(2205);  // the first half buffer played
  got = Controls::captured();
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[8].bytes.size(), 17000u);
  EXPECT_TRUE(allBytes(got[8].bytes, 7));
  ASSERT_EQ(owner.done.size(), 1u);
  EXPECT_EQ(owner.done[0], big.get());
  Controls::advanceCapture(2205);
  got = Controls::captured();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[9].bytes.size(), 1000u);
  EXPECT_TRUE(allBytes(got[9].bytes, 9));
  // Paused: whole silent buffers, and what is enqueued waits.
  device.pause();
  auto later = filled(500, 3);
  device.enqueue(later.get());
  Controls::advanceCapture(2205);
  got = Controls::captured();
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[10].bytes.size(), 17640u);
  EXPECT_TRUE(allBytes(got[10].bytes, 0));
  EXPECT_EQ(device.queuedCount(), 1);
  device.resume();
  Controls::advanceCapture(2205);
  got = Controls::captured();
  ASSERT_EQ(got.size(), 12u);
  EXPECT_TRUE(allBytes(got[11].bytes, 3));
  EXPECT_EQ(owner.done.back(), later.get());
}

TEST_F(AudioQueueOutputDeviceTest, StopGivesEverythingBackAndOpenStartsAgain) {
  RecordingOwner owner(stereo44);
  AudioQueueOutputDevice device(&owner);
  ASSERT_TRUE(device.open());
  auto a = filled(100, 1), b = filled(100, 2);
  device.enqueue(a.get());
  device.enqueue(b.get());
  device.stop();
  EXPECT_FALSE(device.started());
  EXPECT_EQ(Controls::liveQueues(), 0);
  ASSERT_EQ(owner.done.size(), 2u);
  EXPECT_EQ(owner.done[0], a.get());
  EXPECT_EQ(owner.done[1], b.get());
  EXPECT_EQ(device.queuedCount(), 0);
  // A new queue plays again.
  ASSERT_TRUE(device.open());
  EXPECT_TRUE(device.started());
  EXPECT_EQ(Controls::liveQueues(), 1);
  auto c = filled(200, 5);
  device.enqueue(c.get());
  Controls::advanceCapture(2205);
  EXPECT_EQ(owner.done.back(), c.get());
  // A paused device does not start a queue; a failed start leaves it
  // stopped, and the next open tries again.
  device.close();
  device.pause();
  EXPECT_TRUE(device.open());
  EXPECT_FALSE(device.started());
  device.resume();
  Controls::failNextStart(standin::audiotoolbox::kAudioQueueErr_CannotStart);
  EXPECT_TRUE(device.open());
  EXPECT_FALSE(device.started());
  EXPECT_EQ(Controls::liveQueues(), 0);
  EXPECT_TRUE(device.open());
  EXPECT_TRUE(device.started());
}

}  // namespace
}  // namespace tq
