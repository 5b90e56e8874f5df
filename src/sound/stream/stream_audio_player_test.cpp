// The stream audio player over a recording device and over the audio queue
// device's capture: buffering to the latency estimate, speeding up and
// dropping when too much is queued, the position, format changes, the
// loop-back transform trailer and the registry.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "sound/codecs/sound_format.h"
#include "sound/stream/stream_audio_player.h"
#include "standin/audiotoolbox/audio_queue.h"

namespace tq {
namespace {

using Controls = standin::audiotoolbox::AudioQueueTestControls;

// Keeps what it is given until the test plays it.
class RecordingDevice final : public AudioOutputDevice {
 public:
  explicit RecordingDevice(StreamAudioDeviceOwner* owner) : owner_(owner) {}
  bool open() override {
    ++opens;
    return openResult;
  }
  void stop() override {
    ++stops;
    while (!queued.empty()) playOne();
  }
  void close() override {
    stop();
    ++closes;
  }
  void pause() override { paused = true; }
  void resume() override { paused = false; }
  bool isPaused() const override { return paused; }
  void enqueue(StreamAudioBuffer* b) override {
    queued.push_back(b);
    sizes.push_back(b->size);
  }
  // The oldest queued buffer is consumed.
  void playOne() {
    StreamAudioBuffer* b = queued.front();
    played.insert(played.end(), b->data.get(), b->data.get() + b->size);
    queued.erase(queued.begin());
    owner_->bufferDone(b);
  }

  std::vector<StreamAudioBuffer*> queued;
  std::vector<int32_t> sizes;
  std::vector<uint8_t> played;
  bool paused = false;
  bool openResult = true;
  int opens = 0, stops = 0, closes = 0;

 private:
  StreamAudioDeviceOwner* owner_;
};

class TestHost final : public StreamAudioHost {
 public:
  int32_t timerMs() override { return now; }
  SoundTransformRecord timelineTransform(const void* timeline, bool* hasDisplay) override {
    *hasDisplay = true;
    return walk;
  }
  std::unique_ptr<AudioOutputDevice> createDevice(StreamAudioDeviceOwner* owner) override {
    if (!recording) return nullptr;
    auto d = std::make_unique<RecordingDevice>(owner);
    last = d.get();
    return d;
  }
  int32_t now = 1000;
  bool recording = true;
  RecordingDevice* last = nullptr;
  SoundTransformRecord walk;
};

// 44.1 kHz stereo 16-bit little-endian PCM: 441 frames are 10 ms.
constexpr uint8_t kStereo44 = uint8_t(soundFormatWord(kCodecPcmLittleEndian, 3, true, true));
constexpr uint8_t kMono44 = uint8_t(soundFormatWord(kCodecPcmLittleEndian, 3, true, false));

std::vector<uint8_t> pcmMessage(uint8_t format, int32_t frames, int16_t value, int extra = 0) {
  const int32_t channels = soundIsStereo(format) ? 2 : 1;
  std::vector<uint8_t> m(1 + size_t(frames) * channels * 2 + extra);
  m[0] = format;
  for (int32_t i = 0; i < frames * channels; ++i) std::memcpy(&m[1 + 2 * size_t(i)], &value, 2);
  return m;
}

struct Rig {
  TestHost host;
  StreamAudioPlayerRegistry registry;
  StreamAudioPlayer player{&host, nullptr, &registry};
  RecordingDevice& device() { return *host.last; }
  int timeline = 0;
  uint32_t stamp = 0;
  void play(const std::vector<uint8_t>& m, uint32_t streamId = 1, const SoundTransformRecord* t = nullptr) {
    player.playMessage(m.data(), uint32_t(m.size()), stamp, streamId, &timeline, t);
    stamp += 10;
  }
  void end() { player.playMessage(nullptr, 0, stamp, 1, nullptr, nullptr); }
};

TEST(StreamAudioPlayer, BuffersToTheEstimateThenPlays) {
  Rig r;
  EXPECT_EQ(r.player.position(), 0) << "a new player reports 0 until a buffer played";
  EXPECT_EQ(r.player.latencyEstimate(), 120);
  for (int i = 0; i < 11; ++i) r.play(pcmMessage(kStereo44, 441, 7));
  EXPECT_FALSE(r.player.ended()) << "the first message's format reset does not end a playing stream";
  EXPECT_TRUE(r.player.waitingToStart());
  EXPECT_TRUE(r.device().paused) << "held paused while buffering";
  EXPECT_EQ(r.player.queuedMs(), 110);
  r.play(pcmMessage(kStereo44, 441, 7));
  EXPECT_FALSE(r.player.waitingToStart());
  EXPECT_FALSE(r.device().paused) << "120 ms queued reaches the estimate";
  EXPECT_EQ(r.player.position(), 0);
  // The first buffer played: the position is its end, then runs on the timer.
  r.device().playOne();
  EXPECT_EQ(r.player.position(), 10);
  r.host.now += 25;
  EXPECT_EQ(r.player.position(), 35);
  EXPECT_TRUE(r.player.hasQueuedAudio());
  // Everything played: buffering starts again.
  while (!r.device().queued.empty()) r.device().playOne();
  EXPECT_TRUE(r.player.waitingToStart());
  EXPECT_FALSE(r.player.hasQueuedAudio());
  EXPECT_EQ(r.device().played.size(), size_t(12 * 441 * 4));
}

TEST(StreamAudioPlayer, AnEmptyMessageWhileBufferingStartsPlaybackAtOnce) {
  Rig r;
  for (int i = 0; i < 3; ++i) r.play(pcmMessage(kStereo44, 441, 1));
  ASSERT_TRUE(r.device().paused);
  const int opens = r.device().opens;
  r.end();
  EXPECT_FALSE(r.device().paused);
  EXPECT_FALSE(r.player.waitingToStart());
  EXPECT_TRUE(r.player.ended());
  EXPECT_GT(r.device().opens, opens) << "the device is started for what is queued";
  // Nothing queued: an empty message leaves buffering as it is.
  Rig idle;
  idle.end();
  EXPECT_TRUE(idle.player.waitingToStart());
}

// With the estimate at its minimum (120 ms), the queue length picks how
// much a stereo message is sped up: frames i % hint == 0 are dropped.
TEST(StreamAudioPlayer, TooMuchQueuedSpeedsSoundUp) {
  struct Row {
    int queuedMessages;  // 10 ms each, queued before the measured one
    int32_t frames;      // of the measured message's 441
  } rows[] = {
      {14, 441},              // 140 ms: not above 1.2 x 120
      {20, 441 - 441 / 128 - 1},  // 200 ms: hint 128
      {50, 441 - 441 / 64 - 1},   // 500 ms: above 420, hint 64
      {80, 441 - 441 / 32 - 1},   // 800 ms: above 720, hint 32
      {140, 441 - 441 / 16 - 1},  // 1400 ms: above 1320, hint 16
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.queuedMessages);
    Rig r;
    // One long message first: measured with nothing queued, it is not sped up.
    r.play(pcmMessage(kStereo44, 441 * row.queuedMessages, 3));
    ASSERT_EQ(r.player.queuedMs(), row.queuedMessages * 10);
    r.play(pcmMessage(kStereo44, 441, 3));
    EXPECT_EQ(r.device().sizes.back(), row.frames * 4);
  }
}

TEST(StreamAudioPlayer, MoreThanTheMaximumQueuedDropsMessagesForMaximumLessEstimate) {
  Rig r;
  r.play(pcmMessage(kStereo44, 441 * 300, 5));
  ASSERT_EQ(r.player.queuedMs(), 3000);
  const int32_t queued = r.player.queuedMs();
  const size_t buffers = r.device().queued.size();
  r.play(pcmMessage(kStereo44, 441, 5));
  EXPECT_EQ(r.player.skipMs(), 3000 - 120 - 10);
  EXPECT_EQ(r.player.queuedMs(), queued);
  // Dropped for 2880 ms of media in all, even when the queue drains.
  while (!r.device().queued.empty()) r.device().playOne();
  for (int i = 0; i < 287; ++i) r.play(pcmMessage(kStereo44, 441, 5));
  EXPECT_EQ(r.player.skipMs(), 0);
  EXPECT_EQ(r.device().sizes.size(), buffers);
  r.play(pcmMessage(kStereo44, 441, 5));
  EXPECT_EQ(r.device().sizes.size(), buffers + 1) << "queued again once the drop is used up";
}

TEST(StreamAudioPlayer, AFormatChangeResetsThePlayerBeforeDecoding) {
  Rig r;
  for (int i = 0; i < 3; ++i) r.play(pcmMessage(kStereo44, 441, 2));
  ASSERT_EQ(r.player.bufferCount(), 3);
  const int stops = r.device().stops, closes = r.device().closes;
  r.play(pcmMessage(kMono44, 441, 2));
  EXPECT_GT(r.device().stops, stops);
  EXPECT_GT(r.device().closes, closes);
  EXPECT_EQ(r.player.bufferCount(), 1) << "the old buffers are destroyed";
  EXPECT_EQ(r.player.streamFormat(), kMono44);
  EXPECT_EQ(r.device().sizes.back(), 441 * 2);
  EXPECT_EQ(r.player.queuedMs(), 10);
  // The odd 5-byte header messages of the two PCM forms are dropped.
  const std::vector<uint8_t> odd = {0x0F, 0, 0, 0, 0};
  r.play(odd);
  EXPECT_EQ(r.player.streamFormat(), kMono44);
}

// The loop-back's message carries its transform after the sound: it plays
// with it, and those 20 bytes are not played.
TEST(StreamAudioPlayer, ATrailingTransformIsAppliedAndNotPlayed) {
  Rig r;
  std::vector<uint8_t> m = pcmMessage(kMono44, 441, 1000, StreamAudioPlayer::kTransformTrailerBytes);
  const int32_t half[5] = {50, 100, 0, 0, 100};
  std::memcpy(&m[m.size() - 20], half, 20);  // little-endian host
  r.play(m, StreamAudioPlayer::kTransformTrailerStream);
  ASSERT_EQ(r.device().sizes.back(), 441 * 2);
  int16_t first;
  std::memcpy(&first, r.device().queued.back()->data.get(), 2);
  EXPECT_EQ(first, 500);
  // Any 32-bit values (the trailer comes from the stream): held, never
  // overflowing, the sound at its limits.
  Rig hostile;
  std::vector<uint8_t> loud = pcmMessage(kStereo44, 441, 1000, StreamAudioPlayer::kTransformTrailerBytes);
  const int32_t extreme[5] = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX};
  std::memcpy(&loud[loud.size() - 20], extreme, 20);
  hostile.play(loud, StreamAudioPlayer::kTransformTrailerStream);
  ASSERT_EQ(hostile.device().sizes.back(), 441 * 4);
  std::memcpy(&first, hostile.device().queued.back()->data.get(), 2);
  EXPECT_TRUE(first == 32767 || first == -32768) << first;
  // A given transform governs instead; without a timeline nothing applies.
  Rig g;
  const SoundTransformRecord quarter{25, 100, 0, 0, 100};
  g.play(pcmMessage(kMono44, 441, 1000), 1, &quarter);
  std::memcpy(&first, g.device().queued.back()->data.get(), 2);
  EXPECT_EQ(first, 250);
  Rig none;
  none.player.playMessage(pcmMessage(kMono44, 441, 1000).data(), 1 + 441 * 2, 0, 1, nullptr, &quarter);
  std::memcpy(&first, none.device().queued.back()->data.get(), 2);
  EXPECT_EQ(first, 1000);
}

TEST(StreamAudioPlayer, ADeviceThatWillNotOpenEndsThePlayerUntilTheNextMessage) {
  Rig r;
  r.device().openResult = false;
  r.play(pcmMessage(kStereo44, 441, 4));
  EXPECT_TRUE(r.player.ended());
  EXPECT_TRUE(r.device().sizes.empty());
  r.device().openResult = true;
  r.play(pcmMessage(kStereo44, 441, 4));
  EXPECT_FALSE(r.player.ended());
  EXPECT_EQ(r.device().sizes.size(), 1u);
}

// A stream's format byte may call a codec whose decoder always writes
// 16-bit frames 8-bit mono: its buffers still hold what the decoder writes
// (under the address sanitizer an overflow here fails the test).
TEST(StreamAudioPlayer, BuffersHoldWhatTheDecoderWritesWhateverTheByteClaims) {
  Rig r;
  std::vector<uint8_t> m(1 + 4000, 0x5A);
  m[0] = uint8_t(soundFormatWord(kCodecNellymoser, 3, false, false));  // 8-bit mono, 44.1 kHz
  r.play(m);
  ASSERT_FALSE(r.device().queued.empty());
  const StreamAudioBuffer* b = r.device().queued.back();
  EXPECT_GE(b->capacity, int32_t(r.player.packetSampleCount()) * 4);
  EXPECT_LE(b->size, b->capacity);
}

TEST(StreamAudioPlayer, SpeechGoesIntoTheJitterBufferNotTheQueue) {
  Rig r;
  const uint8_t speex = uint8_t(soundFormatWord(kCodecSpeex, 0, true, false));
  std::vector<uint8_t> m(1 + 40, 0);
  m[0] = speex;
  r.play(m);
  EXPECT_TRUE(r.player.isJitterBuffered());
  EXPECT_TRUE(r.device().sizes.empty()) << "nothing is decoded on the player's thread";
  EXPECT_TRUE(r.player.waitingToStart()) << "40 ms of packets is short of the 120 ms estimate";
  EXPECT_TRUE(r.device().paused);
  r.play(m);
  r.play(m);
  EXPECT_FALSE(r.player.waitingToStart());
  EXPECT_FALSE(r.device().paused);
  Rig asked;
  asked.player.setUseJitterBuffer(true);
  EXPECT_TRUE(asked.player.isJitterBuffered());
  StreamAudioBuffer* b = asked.player.takeBuffer(1280);
  EXPECT_EQ(asked.player.fillFromJitterBuffer(b), -1) << "no decoder yet";
  asked.player.returnUnused(b);
  EXPECT_EQ(asked.player.fillFromJitterBuffer(nullptr), -1);
}

TEST(StreamAudioPlayer, PacketFramesAndDurations) {
  EXPECT_EQ(StreamAudioPlayer::packetFrames(kStereo44, 1764, 0), 441u);
  EXPECT_EQ(StreamAudioPlayer::packetFrames(kStereo44, 0, 0), 1024u);
  EXPECT_EQ(StreamAudioPlayer::packetFrames(uint8_t(soundFormatWord(kCodecPcm, 1, false, false)), 0, 0), 256u);
  EXPECT_EQ(StreamAudioPlayer::packetFrames(uint8_t(soundFormatWord(kCodecAdpcm, 2, true, false)), 99, 0), 1024u);
  EXPECT_EQ(StreamAudioPlayer::packetFrames(uint8_t(soundFormatWord(kCodecMp3, 3, true, true)), 99, 1152), 1152u);
  EXPECT_EQ(StreamAudioPlayer::packetFrames(uint8_t(soundFormatWord(kCodecNellymoser, 1, true, false)), 64, 0), 256u);
  EXPECT_EQ(StreamAudioPlayer::packetFrames(uint8_t(soundFormatWord(kCodecNellymoser, 3, true, false)), 0, 0), 2048u);
  EXPECT_EQ(StreamAudioPlayer::packetFrames(uint8_t(soundFormatWord(kCodecNellymoser16k, 0, true, false)), 0, 0), 768u);
  EXPECT_EQ(StreamAudioPlayer::packetFrames(uint8_t(soundFormatWord(kCodecAlaw, 0, true, false)), 0, 0), 160u);
  Rig r;
  const std::vector<uint8_t> m = pcmMessage(kStereo44, 4410, 0);
  EXPECT_EQ(r.player.messageDurationMs(m.data(), uint32_t(m.size())), 100);
  EXPECT_EQ(r.player.messageDurationMs(nullptr, 0), 0);
}

TEST(StreamAudioPlayer, TheVoiceProcessingFlagAboveLevelTwentyChoosesItsDevice) {
  struct VoiceHost final : StreamAudioHost {
    int32_t timerMs() override { return 1; }
    bool voiceProcessing() const override { return flag; }
    int32_t apiLevel() const override { return level; }
    bool flag = true;
    int32_t level = 21;
  } host;
  EXPECT_TRUE(StreamAudioPlayer(&host, nullptr, nullptr).device()->isVoiceProcessing());
  host.level = 20;
  EXPECT_FALSE(StreamAudioPlayer(&host, nullptr, nullptr).device()->isVoiceProcessing());
  host.level = 21;
  host.flag = false;
  EXPECT_FALSE(StreamAudioPlayer(&host, nullptr, nullptr).device()->isVoiceProcessing());
}

class RegistryGlobals final : public SoundMixerHost {
 public:
  PlatformCriticalSection& soundMixerLock() override { return lock; }
  GlobalsService* soundMixerService() override { return nullptr; }
  void setSoundMixerService(std::unique_ptr<GlobalsService>) override {}
  GlobalsService* streamAudioService() override { return slot.get(); }
  void setStreamAudioService(std::unique_ptr<GlobalsService> registry) override { slot = std::move(registry); }
  GlobalsService* microphoneService() override { return nullptr; }
  void setMicrophoneService(std::unique_ptr<GlobalsService>) override {}
  PlatformCriticalSection lock;
  std::unique_ptr<GlobalsService> slot;
};

TEST(StreamAudioPlayer, TheRegistryListsPlayersAndRebuildsTheirDevices) {
  TestHost host;
  RegistryGlobals globals;
  StreamAudioPlayerRegistry& registry = *getStreamAudioPlayerRegistry(globals);
  EXPECT_EQ(getStreamAudioPlayerRegistry(globals), &registry) << "one per process";
  EXPECT_TRUE(registry.allEnded());
  {
    StreamAudioPlayer a(&host, nullptr, &registry), b(&host, nullptr, &registry);
    EXPECT_EQ(registry.count(), 2);
    EXPECT_TRUE(registry.allEnded());
    int timeline = 0;
    const std::vector<uint8_t> m = pcmMessage(kStereo44, 441, 1);
    a.playMessage(m.data(), uint32_t(m.size()), 0, 1, &timeline, nullptr);
    EXPECT_FALSE(registry.allEnded());
    registry.releaseAllDevices();
    EXPECT_EQ(a.device(), nullptr);
    EXPECT_EQ(a.queuedMs(), 0);
    a.playMessage(m.data(), uint32_t(m.size()), 10, 1, &timeline, nullptr);  // no device wanted: dropped
    EXPECT_EQ(a.queuedMs(), 0);
    registry.recreateAllDevices();
    ASSERT_NE(a.device(), nullptr);
    a.playMessage(m.data(), uint32_t(m.size()), 20, 1, &timeline, nullptr);
    EXPECT_EQ(a.queuedMs(), 10);
  }
  EXPECT_EQ(registry.count(), 0);
}

// Through the audio queue device and its capture: the sound comes out as it
// went in, after the primed silence.
TEST(StreamAudioPlayer, PlaysThroughTheAudioQueueDevice) {
  Controls::reset();
  Controls::setCaptureMode(true);
  {
    TestHost host;
    host.recording = false;
    StreamAudioPlayer player(&host, nullptr, nullptr);
    int timeline = 0;
    for (int i = 0; i < 30; ++i) {
      const std::vector<uint8_t> m = pcmMessage(kStereo44, 441, int16_t(100 + i));
      player.playMessage(m.data(), uint32_t(m.size()), uint32_t(10 * i), 1, &timeline, nullptr);
    }
    Controls::advanceCapture(44100);
    std::vector<uint8_t> all;
    for (const auto& b : Controls::captured()) all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    std::vector<int16_t> values;
    for (size_t i = 0; i + 1 < all.size(); i += 4) {
      int16_t v;
      std::memcpy(&v, &all[i], 2);
      if (v != 0 && (values.empty() || values.back() != v)) values.push_back(v);
    }
    // Every message's value, in order, none lost (the queue started once
    // the estimate was reached).
    ASSERT_FALSE(values.empty());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], int16_t(values.front() + i));
    EXPECT_EQ(values.back(), 129);
    EXPECT_LE(values.front(), 112);
  }
  Controls::setCaptureMode(false);
  Controls::reset();
}

}  // namespace
}  // namespace tq
