#pragma once
// The output devices of the stream audio player: decoded pieces of a
// stream's audio (StreamAudioBuffer) are queued to a device of the
// player's own, which plays them in order through the platform and gives
// each back once consumed.
//
// AudioQueueOutputDevice plays through an output audio queue
// (standin/audiotoolbox) at the stream's own rate and format: eight queue
// buffers of 100 ms (40 ms for speech codecs) in flight, each filled in
// the queue's callback from the head of the device's queue.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync/critical_section.h"
#include "standin/audiotoolbox/audio_queue.h"
#include "standin/audiotoolbox/audio_unit.h"

namespace tq {

// One decoded piece of a stream's audio. Its player owns it; a device
// holds it while it is queued.
struct StreamAudioBuffer {
  void* owner = nullptr;
  StreamAudioBuffer* nextInPlayer = nullptr;
  bool free = true;
  int32_t capacity = 0;
  int32_t size = 0;
  int32_t endTime = 0;     // stream ms at the end of the sound held
  int32_t durationMs = 0;  // ms of sound held
  std::unique_ptr<uint8_t[]> data;
  StreamAudioBuffer* nextQueued = nullptr;
};

// The player as its device sees it (the device's audio thread calls these
// with the device's lock held; the player takes its own locks inside).
class StreamAudioDeviceOwner {
 public:
  virtual ~StreamAudioDeviceOwner() = default;
  // A queued buffer was consumed (or given back by stop).
  virtual void bufferDone(StreamAudioBuffer* buffer) = 0;
  // An empty buffer of `bytes`, or null.
  virtual StreamAudioBuffer* takeBuffer(int32_t bytes) { return nullptr; }
  // Decodes speech into the buffer: the frames (0 or less: none). Buffers
  // that got none go back with returnUnused.
  virtual int32_t fillFromJitterBuffer(StreamAudioBuffer* buffer) { return 0; }
  virtual void returnUnused(StreamAudioBuffer* buffer) {}
  virtual bool isJitterBuffered() const { return false; }
  // The stream's format word (sound/codecs/sound_format.h).
  virtual uint32_t streamFormat() const = 0;
  // Frames of one packet of the stream (0: not known yet).
  virtual uint32_t packetSamples() const { return 0; }
};

class AudioOutputDevice {
 public:
  virtual ~AudioOutputDevice() = default;
  virtual bool open() = 0;
  virtual void stop() = 0;
  virtual void close() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool isPaused() const = 0;
  virtual void enqueue(StreamAudioBuffer* buffer) = 0;
  virtual void bufferCreated(StreamAudioBuffer*) {}
  virtual void bufferDestroyed(StreamAudioBuffer*) {}
  virtual void playbackModeChanged() {}
  virtual bool isVoiceProcessing() const { return false; }
};

// The sample rate of a stream format word: 16000 Hz for Nellymoser 16 kHz
// and Speex, 8000 Hz for Nellymoser 8 kHz and G.711, else the word's rate.
int32_t streamSampleRate(uint32_t format);

class AudioQueueOutputDevice final : public AudioOutputDevice {
 public:
  static constexpr int kQueueBuffers = 8;

  explicit AudioQueueOutputDevice(StreamAudioDeviceOwner* owner);
  ~AudioQueueOutputDevice() override;
  AudioQueueOutputDevice(const AudioQueueOutputDevice&) = delete;
  AudioQueueOutputDevice& operator=(const AudioQueueOutputDevice&) = delete;

  // Starts a queue when none runs and the device is not paused.
  bool open() override;
  // Stops the queue and gives every queued buffer back, in order.
  void stop() override;
  void close() override;
  void pause() override { paused_.store(true); }
  void resume() override { paused_.store(false); }
  bool isPaused() const override { return paused_.load(); }
  void enqueue(StreamAudioBuffer* buffer) override;

  bool started() const { return started_; }
  uint32_t bufferBytes() const { return bufferBytes_; }
  int32_t queuedCount();
  // Bytes of one queue buffer for a format word: 100 ms, 40 ms for G.711
  // and Speex.
  static uint32_t bufferBytesFor(uint32_t format);

 private:
  static void callback(void* self, standin::audiotoolbox::AudioQueueRef queue,
                       standin::audiotoolbox::AudioQueueBufferRef buffer);
  static void interruption(void* self, uint32_t state);
  void fill(standin::audiotoolbox::AudioQueueBufferRef buffer);
  void start();

  StreamAudioDeviceOwner* owner_;
  std::atomic<bool> paused_{false};
  standin::audiotoolbox::AudioQueueRef queue_ = nullptr;
  standin::audiotoolbox::AudioQueueBufferRef queueBuffers_[kQueueBuffers] = {};
  StreamAudioBuffer* queued_ = nullptr;
  bool started_ = false;
  int32_t queuedCount_ = 0;
  uint32_t bufferBytes_ = 0;
  uint32_t frameBytes_ = 2;  // of one frame of the stream
  bool interruptionListenerAdded_ = false;
  bool feeding_ = true;
  TMutex lock_;
};

// Held while a voice-processing device opens (the microphone's input
// holder takes the same lock when it switches voice processing).
TMutex& voiceProcessingLock();

// Plays through the platform's voice-processing I/O unit, so that its echo
// canceller hears what is played: the stream's PCM is converted to the
// hardware's format on the unit's render thread, pulling the head of the
// device's queue (or speech decoded on the spot) one buffer per call and
// silence while paused or when nothing is queued. Chosen by the stream
// audio player while an echo-cancelled microphone is in use.
class VoiceProcessingOutputDevice final : public AudioOutputDevice {
 public:
  VoiceProcessingOutputDevice(StreamAudioDeviceOwner* owner, int32_t apiLevel);
  ~VoiceProcessingOutputDevice() override;
  VoiceProcessingOutputDevice(const VoiceProcessingOutputDevice&) = delete;
  VoiceProcessingOutputDevice& operator=(const VoiceProcessingOutputDevice&) = delete;

  // Makes, configures and starts the unit (success at once when it runs).
  // Any failed step closes the device, so the next open starts again.
  bool open() override;
  // Gives every queued buffer back, in order.
  void stop() override;
  // Stops and disposes of the unit and the converter.
  void close() override;
  void pause() override { paused_.store(true); }
  void resume() override { paused_.store(false); }
  bool isPaused() const override { return paused_.load(); }
  void enqueue(StreamAudioBuffer* buffer) override;
  bool isVoiceProcessing() const override { return apiLevel_ > 20; }

  bool unitRunning() const { return unit_ != nullptr; }
  int32_t queuedCount();

 private:
  static standin::audiotoolbox::OSStatus render(void* self, uint32_t* flags, const void* timeStamp, uint32_t bus,
                                                uint32_t frames, standin::audiotoolbox::AudioBufferList* data);
  static standin::audiotoolbox::OSStatus converterInput(standin::audiotoolbox::AudioConverterRef converter,
                                                        uint32_t* packets,
                                                        standin::audiotoolbox::AudioBufferList* data,
                                                        void** packetDescriptions, void* self);
  static void routeChanged(void* self, uint32_t reason);
  // Bluetooth hands-free inputs become the preferred input: how many.
  int preferHandsFreeInputs();
  bool enableOutputOnly();
  bool fail();

  StreamAudioDeviceOwner* owner_;
  int32_t apiLevel_;
  std::atomic<bool> paused_{false};
  StreamAudioBuffer* queued_ = nullptr;
  TMutex lock_;
  std::unique_ptr<StreamAudioBuffer> spareBuffer_;
  standin::audiotoolbox::AudioComponent component_ = nullptr;
  standin::audiotoolbox::AudioUnit unit_ = nullptr;
  standin::audiotoolbox::AudioConverterRef converter_ = nullptr;
  int32_t bytesPerFrame_ = 1;
  std::vector<uint8_t> staging_;
  bool routeListenerAdded_ = false;
};

}  // namespace tq
