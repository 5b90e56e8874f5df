#pragma once
// The stream audio player: plays a net stream's audio messages (or the
// microphone's loop-back) through an output device of its own, outside the
// software mixer. Each message is decoded into a StreamAudioBuffer, given
// the sound transforms that govern it and queued to the device. While the
// queue is shorter than the stream's latency estimate the device is held
// paused (buffering); when more than the estimator's maximum is queued,
// messages are dropped for (maximum - estimate) ms of their media; between
// 1.2 x the estimate and the maximum, sound is sped up (time-stretched for
// mono, frames dropped for stereo). The position is the stream time being
// heard, extrapolated on the timer from the last buffer given back.
//
// The player sits below the player core and the network: it sees a message
// as its payload bytes with the header fields, and reaches the player, the
// net stream and the display objects above a timeline through the host
// interfaces declared here.
//
// Speech (G.711, Speex, and any stream that asks for a jitter buffer) takes
// another road: each packet goes into speexdsp's jitter buffer, and the
// device's audio thread pulls one span at a time out of it, decoding there
// (what the decoder still holds first), concealing up to five missing
// packets in a row. With "Convert8kAnd16kAudio" set, or once the device
// refused to open, 8 and 16 kHz speech is transcoded to 16-bit PCM at
// 11,025 or 22,050 Hz instead and plays as ordinary sound.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/globals/globals_platform.h"
#include "platform/sync/critical_section.h"
#include "sound/codecs/sound_decoder.h"
#include "sound/codecs/time_stretcher.h"
#include "sound/mixer/mixer_channel.h"
#include "sound/mixer/sound_mixer_host.h"
#include "sound/stream/audio_output_device.h"
#include "sound/stream/latency_estimator.h"

// speexdsp's jitter buffer (speex/speex_jitter.h).
struct JitterBuffer_;

namespace tq {

class StreamAudioPlayerRegistry;

// Stretches `from` samples at the start of `s` over `to` (to >= from) in
// place by linear interpolation, working from the top down; s[0] and s[1]
// keep their values and the last sample moves to s[to - 1].
void stretchLinear(int16_t* s, int32_t from, int32_t to);

// The player core as the stream audio player sees it.
class StreamAudioHost {
 public:
  virtual ~StreamAudioHost() = default;
  // The timer's milliseconds (getTimerMilliseconds in a player).
  virtual int32_t timerMs() = 0;
  // The player's decoder for a codec field (its platform hook first).
  virtual std::unique_ptr<SoundDecoder> createDecoder(uint32_t codecField) { return createSoundDecoder(codecField); }
  // The configuration flag that converts 8 and 16 kHz speech to PCM.
  virtual bool convert8kAnd16kAudio() const { return false; }
  // The player's audio-reset flag (it skips its enter-frame phase while set).
  virtual void setAudioReset(bool on) {}
  virtual SoundTransformRecord globalSoundTransform() const { return {}; }
  // The transform the display objects above a timeline give (the walk
  // through parents of kinds 6, 97 and 98 up to the root); `hasDisplay`
  // false when the timeline has no display object (nothing is applied).
  virtual SoundTransformRecord timelineTransform(const void* timeline, bool* hasDisplay) {
    *hasDisplay = false;
    return {};
  }
  // The voice-processing flag of the process's microphone holder (an
  // echo-cancelled microphone is in use) and the application's API level:
  // with the flag set above level 20 a player plays through the
  // voice-processing device.
  virtual bool voiceProcessing() const { return false; }
  virtual int32_t apiLevel() const { return 0; }
  // An output device for the player (tests give recording ones); null: the
  // device the flag above chooses.
  virtual std::unique_ptr<AudioOutputDevice> createDevice(StreamAudioDeviceOwner* owner) { return nullptr; }
};

// The net stream whose audio is played, as the player sees it.
class StreamAudioSource {
 public:
  virtual ~StreamAudioSource() = default;
  // The payload of the stream's saved AAC configuration message, read
  // under the stream's media locks; false when it holds none.
  virtual bool aacConfiguration(std::vector<uint8_t>& payload) = 0;
};

class StreamAudioPlayer final : public StreamAudioDeviceOwner {
 public:
  // The stream id of a loop-back message whose payload ends with its
  // transform (five little-endian 32-bit percentages).
  static constexpr uint32_t kTransformTrailerStream = 0xFFFFFF;
  static constexpr int32_t kTransformTrailerBytes = 20;

  StreamAudioPlayer(StreamAudioHost* host, StreamAudioSource* netStream, StreamAudioPlayerRegistry* registry);
  ~StreamAudioPlayer() override;
  StreamAudioPlayer(const StreamAudioPlayer&) = delete;
  StreamAudioPlayer& operator=(const StreamAudioPlayer&) = delete;

  // The one entry for audio: a message's payload (its first byte the sound
  // format byte; length 0 marks the end of the stream's audio), time stamp
  // (ms) and stream id; the timeline that plays it (or null) and the net
  // stream's transform (or null). The caller keeps and releases its
  // message; nothing of the payload is kept after the call.
  void playMessage(const uint8_t* payload, uint32_t length, uint32_t timeStamp, uint32_t streamId,
                   const void* timeline, const SoundTransformRecord* transform);

  // The stream time being heard.
  int32_t position();
  bool hasQueuedAudio();
  void reset(bool flush);
  int32_t sampleRate() const { return streamSampleRate(sound_.format); }
  // The ms of media a message holds.
  int32_t messageDurationMs(const uint8_t* payload, uint32_t length);
  void setUseJitterBuffer(bool on) { useJitterBuffer_.store(on); }
  bool useJitterBuffer() const { return useJitterBuffer_.load(); }

  // StreamAudioDeviceOwner (the device's audio thread).
  void bufferDone(StreamAudioBuffer* buffer) override;
  StreamAudioBuffer* takeBuffer(int32_t bytes) override;
  int32_t fillFromJitterBuffer(StreamAudioBuffer* buffer) override;
  void returnUnused(StreamAudioBuffer* buffer) override;
  bool isJitterBuffered() const override;
  uint32_t streamFormat() const override { return sound_.format; }
  uint32_t packetSamples() const override { return sound_.sampleCount; }

  // For the registry (a change of the voice-processing flag).
  void releaseDevice();
  void recreateDevice();

  // Read-outs for tests and diagnostics.
  int32_t queuedMs();
  bool ended();
  bool waitingToStart();
  int32_t skipMs() const { return skipMs_; }
  int32_t latencyEstimate();
  uint32_t packetSampleCount() const { return sound_.sampleCount; }
  // Pulls concealed since the last packet arrived (0 .. 6).
  int32_t lostCount();
  // Whether later 8 and 16 kHz speech is transcoded to PCM.
  bool transcodesSpeech() const { return !passThroughSpeech_; }
  AudioOutputDevice* device() const { return device_.get(); }
  int32_t bufferCount();

  // The frames of one packet of `format` with `payloadBytes` of data (the
  // format's rule; MP3 and AAC keep `current`).
  static uint32_t packetFrames(uint32_t format, int32_t payloadBytes, uint32_t current);

  // A speech message converted to 16-bit mono PCM (format byte 10 at
  // 22,050 Hz for Nellymoser 16 kHz and Speex, 6 at 11,025 Hz for
  // Nellymoser 8 kHz and G.711); other messages, or none made, leave `out`
  // empty.
  void transcode(const uint8_t* payload, uint32_t length, std::vector<uint8_t>* out);

 private:
  void setPacketFormat(SoundData& sound, uint8_t format, int32_t payloadBytes, bool reset);
  int32_t decodeAndQueue(const void* timeline, uint32_t timeStamp, const SoundTransformRecord* transform,
                         const SoundTransformRecord* trailer);
  void applyTransforms(const void* timeline, StreamAudioBuffer* b, const SoundTransformRecord* transform,
                       const SoundTransformRecord* trailer);
  void makeDevice();
  void noteFormat();
  void destroyBuffers();
  bool combinedTransform(const void* timeline, const SoundTransformRecord* transform,
                         const SoundTransformRecord* trailer, SoundTransformRecord* out);
  void putIntoJitterBuffer(const uint8_t* payload, uint32_t length, uint32_t timeStamp, const void* timeline,
                           const SoundTransformRecord* transform, const SoundTransformRecord* trailer);
  void resetSpeech();

  StreamAudioHost* host_;
  StreamAudioSource* netStream_;
  StreamAudioPlayerRegistry* registry_;
  int32_t queuedMs_ = 0;
  int32_t speechBufferedMs_ = 0;  // of packets put into the jitter buffer since the reset
  bool waitingToStart_ = true;
  bool ended_ = true;
  StreamAudioBuffer* buffers_ = nullptr;
  LatencyEstimator latency_;
  int32_t positionBase_ = 0;
  int32_t lastPosition_ = 0;
  int32_t positionClock_ = 0;
  SoundData sound_;
  std::unique_ptr<SoundDecoder> decoder_;
  int32_t skipMs_ = 0;
  TMutex stateLock_;
  bool deviceWanted_ = true;
  TMutex deviceLock_;
  std::unique_ptr<AudioOutputDevice> device_;
  bool passThroughSpeech_ = true;
  std::unique_ptr<AudioTimeScaler> stretcher_;
  // Read by the device's thread too.
  std::atomic<bool> useJitterBuffer_{false};
  std::atomic<bool> speechCodec_{false};
  // The speech path, under jitterLock_ (taken after the device's lock and
  // before stateLock_): the jitter buffer, the decoder that runs on the
  // device's thread, the packet it decodes and the concealment counters.
  TMutex jitterLock_;
  ::JitterBuffer_* jitter_ = nullptr;
  std::unique_ptr<SoundDecoder> speechDecoder_;
  SoundData speechSound_;
  std::array<uint8_t, 4096> speechPacket_{};
  int32_t packetSpan_ = 0;
  bool spanLearned_ = false;
  uint32_t lastPacketTime_ = 0;
  int32_t decodedSincePacket_ = 0;
  int32_t concealRemainMs_ = 0;
  uint32_t concealTime_ = 0;
  int32_t lostCount_ = 0;
  bool speechTransformSet_ = false;
  SoundTransformRecord speechTransform_;
  // The transcoder's decoder and the codec it was made for.
  std::unique_ptr<SoundDecoder> transcoder_;
  uint32_t transcoderCodec_ = 0;
  SoundData transcodeSound_;
  // The message being played (valid during playMessage only).
  const uint8_t* payload_ = nullptr;
  uint32_t payloadLength_ = 0;

  friend class StreamAudioPlayerRegistry;
  StreamAudioPlayer* nextInRegistry_ = nullptr;
};

// Every stream audio player of the process (one in the player's globals),
// so that a change of the voice-processing flag rebuilds their devices.
class StreamAudioPlayerRegistry final : public GlobalsService {
 public:
  void add(StreamAudioPlayer* player);
  void remove(StreamAudioPlayer* player);
  // True when every registered player has ended (true for none).
  bool allEnded();
  void releaseAllDevices();
  void recreateAllDevices();
  int32_t count();

 private:
  TMutex lock_;
  StreamAudioPlayer* head_ = nullptr;
};

// The process's registry, made in the globals' slot on first use (under
// the globals' lock).
StreamAudioPlayerRegistry* getStreamAudioPlayerRegistry(SoundMixerHost& globals);

}  // namespace tq
