// The audio queue device over the capture stand-in: queue buffer sizes,
// silence when nothing is queued or while paused, whole buffers that wait
// for room, stop giving everything back, and a new queue after stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/codecs/sound_format.h"
#include "sound/stream/audio_output_device.h"
#include "standin/audiotoolbox/audio_queue.h"
#include "standin/audiotoolbox/audio_unit.h"
#include "standin/avfoundation/audio_session.h"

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
  // Whole frames: 100 ms of 11,025 Hz 16-bit mono would be 2205 bytes.
  EXPECT_EQ(AudioQueueOutputDevice::bufferBytesFor(soundFormatWord(kCodecPcm, 1, true, false)), 2204u);
  EXPECT_EQ(AudioQueueOutputDevice::bufferBytesFor(soundFormatWord(kCodecPcm, 0, true, true)), 2204u);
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

// A 16 kHz mono stream plays at its own pace on the capture clock: 50 ms
// of the clock (2205 frames) use up one half buffer (800 frames), not the
// 2205 frames of three.
TEST_F(AudioQueueOutputDeviceTest, AQueueOfAnotherRatePlaysAtItsOwnPace) {
  RecordingOwner owner(soundFormatWord(kCodecNellymoser16k, 0, true, false));
  AudioQueueOutputDevice device(&owner);
  ASSERT_TRUE(device.open());
  std::vector<standin::audiotoolbox::CapturedBuffer> got = Controls::captured();
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0].bytes.size(), 1600u);
  for (int k = 1; k <= 4; ++k) {
    Controls::advanceCapture(2205);
    EXPECT_EQ(Controls::captured().size(), size_t(8 + k)) << k;
  }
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


// ---- the voice-processing device over the unit and converter stand-ins

using Units = standin::audiotoolbox::AudioUnitTestControls;
namespace av = standin::avfoundation;

class VoiceProcessingDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Units::reset();
    av::AVAudioSession::sharedInstance().reset();
  }
  void TearDown() override {
    Units::reset();
    av::AVAudioSession::sharedInstance().reset();
  }
  // 22.05 kHz mono 16-bit into the 44.1 kHz stereo hardware.
  const uint32_t mono22 = soundFormatWord(kCodecPcmLittleEndian, 2, true, false);
};

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

TEST_F(VoiceProcessingDeviceTest, OpensTheUnitAndPlaysConvertedSound) {
  RecordingOwner owner(mono22);
  VoiceProcessingOutputDevice device(&owner, 21);
  EXPECT_TRUE(device.isVoiceProcessing());
  EXPECT_FALSE(VoiceProcessingOutputDevice(&owner, 20).isVoiceProcessing());
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.unitRunning());
  namespace at = standin::audiotoolbox;
  EXPECT_EQ(Units::propertiesSet(),
            (std::vector<uint32_t>{at::kAudioOutputUnitProperty_EnableIO, at::kAudioOutputUnitProperty_EnableIO,
                                   at::kAudioUnitProperty_StreamFormat, at::kAudioUnitProperty_SetRenderCallback,
                                   at::kAUVoiceIOProperty_BypassVoiceProcessing,
                                   at::kAUVoiceIOProperty_VoiceProcessingEnableAGC}));
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  EXPECT_EQ(session.category(), av::AVAudioSessionCategoryPlayAndRecord);
  EXPECT_EQ(session.categoryOptions(), 12u);
  EXPECT_EQ(session.mode(), av::AVAudioSessionModeVoiceChat);
  EXPECT_TRUE(device.open()) << "a running unit opens at once";
  EXPECT_EQ(Units::liveUnits(), 1);
  // Nothing queued: silence. Then two buffers of 1000 and -1000, each
  // 441 frames (20 ms), become 882 stereo frames each at 44.1 kHz.
  Units::pull(256);
  for (int16_t v : samplesOf(Units::rendered())) ASSERT_EQ(v, 0);
  Units::reset();
  auto a = filled(882, 0), b = filled(882, 0);
  for (int i = 0; i < 441; ++i) {
    reinterpret_cast<int16_t*>(a->data.get())[i] = 1000;
    reinterpret_cast<int16_t*>(b->data.get())[i] = -1000;
  }
  device.enqueue(a.get());
  device.enqueue(b.get());
  Units::pull(1764);
  const std::vector<int16_t> got = samplesOf(Units::rendered());
  ASSERT_EQ(got.size(), 3528u);
  // Stereo, both channels alike; the first buffer's sound, then the second's.
  for (size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]) << i;
  EXPECT_EQ(got[2 * 100], 1000);
  EXPECT_EQ(got[2 * 1000], -1000);
  EXPECT_EQ(owner.done.size(), 2u);
  // Paused: silence, and what is queued stays.
  auto c = filled(882, 9);
  device.pause();
  device.enqueue(c.get());
  Units::reset();
  Units::pull(128);
  // (The converter's last held frames come first.)
  const std::vector<int16_t> paused = samplesOf(Units::rendered());
  for (size_t i = 8; i < paused.size(); ++i) ASSERT_EQ(paused[i], 0) << i;
  EXPECT_EQ(device.queuedCount(), 1);
  device.stop();
  EXPECT_EQ(owner.done.back(), c.get());
  EXPECT_FALSE(device.isPaused());
  // Closed twice: the unit and the converter go once.
  device.close();
  device.close();
  EXPECT_EQ(Units::liveUnits(), 0);
  EXPECT_EQ(Units::liveConverters(), 0);
}

// Each refused step leaves nothing behind, and the next open starts again.
TEST_F(VoiceProcessingDeviceTest, AFailedStepClosesTheDeviceForTheNextOpen) {
  namespace at = standin::audiotoolbox;
  struct Row {
    const char* what;
    void (*arrange)();
  } rows[] = {
      {"no component", [] { Units::setComponentAvailable(false); }},
      {"I/O refused", [] { Units::failProperty(at::kAudioOutputUnitProperty_EnableIO, -1); }},
      {"format refused", [] { Units::failProperty(at::kAudioUnitProperty_StreamFormat, -1); }},
      {"voice processing refused", [] { Units::failProperty(at::kAUVoiceIOProperty_VoiceProcessingEnableAGC, -1); }},
      {"no converter", [] { Units::failNextConverter(-1); }},
      {"converter quality refused", [] { Units::failProperty(at::kAudioConverterSampleRateConverterQuality, -1); }},
      {"category refused", [] { av::AVAudioSession::sharedInstance().refuseCategories(true); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Units::reset();
    av::AVAudioSession::sharedInstance().reset();
    RecordingOwner owner(mono22);
    VoiceProcessingOutputDevice device(&owner, 21);
    row.arrange();
    EXPECT_FALSE(device.open());
    EXPECT_FALSE(device.unitRunning());
    EXPECT_EQ(Units::liveUnits(), 0);
    EXPECT_EQ(Units::liveConverters(), 0);
    Units::setComponentAvailable(true);
    av::AVAudioSession::sharedInstance().refuseCategories(false);
    EXPECT_TRUE(device.open());
    EXPECT_TRUE(device.unitRunning());
  }
}

TEST_F(VoiceProcessingDeviceTest, ABluetoothHeadsetBecomesThePreferredInput) {
  namespace at = standin::audiotoolbox;
  RecordingOwner owner(mono22);
  VoiceProcessingOutputDevice device(&owner, 21);
  ASSERT_TRUE(device.open());
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  session.setAvailableInputs({{av::AVAudioSessionPortBuiltInMic, "mic"}, {av::AVAudioSessionPortBluetoothHFP, "headset"}});
  const size_t before = Units::propertiesSet().size();
  av::postRouteChange(av::kRouteChangeNewDeviceAvailable);
  EXPECT_EQ(session.preferredInputType(), av::AVAudioSessionPortBluetoothHFP);
  const std::vector<uint32_t> after = Units::propertiesSet();
  ASSERT_EQ(after.size(), before + 2) << "the unit's I/O set again";
  EXPECT_EQ(after.back(), at::kAudioOutputUnitProperty_EnableIO);
  // Other reasons change nothing.
  av::postRouteChange(av::kRouteChangeOldDeviceUnavailable);
  EXPECT_EQ(Units::propertiesSet().size(), after.size());
}

}  // namespace
}  // namespace tq
