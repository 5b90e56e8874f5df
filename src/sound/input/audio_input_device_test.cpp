// The queue input device over the capture stand-in, on the virtual clock.
#include "sound/input/audio_input_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "sound/codecs/sound_format.h"
#include "standin/audiotoolbox/microphone_input.h"
#include "standin/host/host_clock.h"

namespace tq {
namespace {

namespace at = standin::audiotoolbox;

struct Owner : AudioInputOwner {
  std::atomic<bool> stop{false};
  uint32_t format = 0x42;  // Nellymoser 16 kHz, 16-bit mono
  int32_t rate = 16000;
  bool stopRequested() const override { return stop.load(); }
  uint32_t inputFormat() const override { return format; }
  int32_t inputRateHz() const override { return rate; }
};

// A WAV clip of one second at 16 kHz mono holding a ramp.
std::shared_ptr<at::WavClip> rampClip() {
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                            1,   0,   1,   0,   0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a',
                            0x00, 0x7D, 0, 0};
  for (int i = 0; i < 16000; ++i) {
    const int16_t v = int16_t(i * 3 - 24000);
    w.push_back(uint8_t(v));
    w.push_back(uint8_t(uint16_t(v) >> 8));
  }
  std::string why;
  std::shared_ptr<at::WavClip> clip = at::WavClip::parse(w.data(), w.size(), &why);
  EXPECT_TRUE(clip) << why;
  return clip;
}

class AudioQueueInputDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::host::hostClock().reset(standin::host::ClockMode::Virtual);
    at::resetMicrophoneInput();
    at::AudioQueueTestControls::reset();
  }
  void TearDown() override { at::resetMicrophoneInput(); }
};

// 640-byte packets (320 frames of 16-bit mono at 16 kHz): eight queue
// buffers of 640 bytes, and each pull hands out exactly one chunk, the
// microphone's frames in order.
TEST_F(AudioQueueInputDeviceTest, EachPullIsOnePacketInOrder) {
  std::shared_ptr<at::WavClip> clip = rampClip();
  at::setMicrophoneInputClip(clip);
  Owner owner;
  AudioQueueInputDevice device(&owner);
  EXPECT_EQ(device.activityScale(), 16384);
  EXPECT_FALSE(device.isSharedVoiceDevice());
  ASSERT_TRUE(device.open(640));
  EXPECT_EQ(at::AudioQueueTestControls::liveQueues(), 1);
  // 200 ms of the clock: ten packets.
  standin::host::HostClock& clock = standin::host::hostClock();
  for (int64_t t = 20000; t <= 200000; t += 20000) {
    clock.advanceTo(t);
    for (int spin = 0; spin < 20000 && device.filledChunks() < int32_t(t / 20000); ++spin)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  std::vector<int16_t> heard;
  std::vector<uint8_t> packet(640 + 16, 0xEE);
  for (int i = 0; i < 10; ++i) {
    bool got = false, voice = true;
    ASSERT_TRUE(device.pullSamples(packet.data(), &got, &voice));
    ASSERT_TRUE(got) << i;
    EXPECT_FALSE(voice);
    EXPECT_EQ(packet[640], 0xEE);  // exactly one packet written
    const auto* s = reinterpret_cast<const int16_t*>(packet.data());
    heard.insert(heard.end(), s, s + 320);
  }
  EXPECT_EQ(heard, std::vector<int16_t>(clip->samples().begin(), clip->samples().begin() + 3200));
  device.close();
  EXPECT_EQ(at::AudioQueueTestControls::liveQueues(), 0);
}

// Buffers of 1000 bytes against 640-byte packets: the first completes one
// chunk and leaves 360 bytes in the current one; the next completes it.
TEST_F(AudioQueueInputDeviceTest, BuffersAreCutIntoWholePackets) {
  at::setMicrophoneInputClip(rampClip());
  Owner owner;
  AudioQueueInputDevice device(&owner);
  ASSERT_TRUE(device.open(640));
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  device.chunkInput(bytes.data(), 1000);
  EXPECT_EQ(device.filledChunks(), 1);
  EXPECT_EQ(device.currentChunkBytes(), 360);
  device.chunkInput(bytes.data(), 1000);
  EXPECT_EQ(device.filledChunks(), 3);
  EXPECT_EQ(device.currentChunkBytes(), 80);
  std::vector<uint8_t> packet(640);
  bool got = false, voice = false;
  ASSERT_TRUE(device.pullSamples(packet.data(), &got, &voice));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.end()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 640));
  ASSERT_TRUE(device.pullSamples(packet.data(), &got, &voice));
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 360), std::vector<uint8_t>(bytes.begin() + 640, bytes.end()));
  EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 360, packet.end()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 280));
  device.close();
}

// No microphone: the open fails with the platform's status and leaves
// nothing behind; a stop request ends the pulls (quickly, with no data).
TEST_F(AudioQueueInputDeviceTest, NoMicrophoneAndStopRequests) {
  Owner owner;
  AudioQueueInputDevice device(&owner);
  EXPECT_FALSE(device.open(640));
  EXPECT_EQ(device.lastStatus(), at::kAudioQueueErr_InvalidDevice);
  EXPECT_EQ(at::AudioQueueTestControls::liveQueues(), 0);
  std::vector<uint8_t> packet(640);
  bool got = true, voice = true;
  EXPECT_TRUE(device.pullSamples(packet.data(), &got, &voice));
  EXPECT_FALSE(got);
  owner.stop = true;
  EXPECT_FALSE(device.pullSamples(packet.data(), &got, &voice));
  // A refused start (the stand-in's failure) closes the device too.
  at::setMicrophoneInputClip(rampClip());
  at::AudioQueueTestControls::failNextStart(-50);
  EXPECT_FALSE(device.open(640));
  EXPECT_EQ(device.lastStatus(), -50);
  EXPECT_EQ(at::AudioQueueTestControls::liveQueues(), 0);
  EXPECT_TRUE(device.open(640));
}

TEST(MicrophoneStreamFormat, FollowsTheFormatWord) {
  const auto mono = microphoneStreamFormat(0x42, 16000);
  EXPECT_EQ(mono.mSampleRate, 16000);
  EXPECT_EQ(mono.mChannelsPerFrame, 1u);
  EXPECT_EQ(mono.mBitsPerChannel, 16u);
  EXPECT_EQ(mono.mBytesPerFrame, 2u);
  EXPECT_EQ(mono.mFormatFlags, 12u);
  const auto stereo = microphoneStreamFormat(soundFormatWord(3, 3, true, true), 44100);
  EXPECT_EQ(stereo.mChannelsPerFrame, 2u);
  EXPECT_EQ(stereo.mBytesPerPacket, 4u);
}

}  // namespace
}  // namespace tq
