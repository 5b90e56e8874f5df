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
// Not built here: the speech path (G.711, Speex and streams that ask for a
// jitter buffer are queued into a jitter buffer and pulled by the device
// while it plays, with loss concealment and the 8/16 kHz transcoder): until
// the microphone work brings it, such messages are counted and dropped.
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

namespace tq {

class StreamAudioPlayerRegistry;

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
  int32_t fillFromJitterBuffer(StreamAudioBuffer* buffer) override { return -1; }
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
  int32_t speechMessagesDropped() const { return speechDropped_; }
  AudioOutputDevice* device() const { return device_.get(); }
  int32_t bufferCount();

  // The frames of one packet of `format` with `payloadBytes` of data (the
  // format's rule; MP3 and AAC keep `current`).
  static uint32_t packetFrames(uint32_t format, int32_t payloadBytes, uint32_t current);

 private:
  void setPacketFormat(SoundData& sound, uint8_t format, int32_t payloadBytes, bool reset);
  int32_t decodeAndQueue(const void* timeline, uint32_t timeStamp, const SoundTransformRecord* transform,
                         const SoundTransformRecord* trailer);
  void applyTransforms(const void* timeline, StreamAudioBuffer* b, const SoundTransformRecord* transform,
                       const SoundTransformRecord* trailer);
  void makeDevice();
  void noteFormat();
  void destroyBuffers();

  StreamAudioHost* host_;
  StreamAudioSource* netStream_;
  StreamAudioPlayerRegistry* registry_;
  int32_t queuedMs_ = 0;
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
  int32_t speechDropped_ = 0;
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
