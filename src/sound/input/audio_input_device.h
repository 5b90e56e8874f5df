#pragma once
// A microphone's input devices. The microphone's consumer thread asks its
// device for one packet of samples at a time, of a fixed byte size, in
// the microphone's own format (the rate, channels and sample size of its
// format word).
//
// AudioQueueInputDevice captures through an input audio queue of the
// platform (standin/audiotoolbox), one per microphone: eight queue buffers
// of one packet in flight; what they bring is cut into chunks of exactly
// one packet, handed out in order by pullSamples.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync/critical_section.h"
#include "standin/host/host_clock.h"
#include "standin/audiotoolbox/audio_queue.h"

namespace tq {

// The microphone as its input device sees it.
class AudioInputOwner {
 public:
  virtual ~AudioInputOwner() = default;
  // The owner's consumer thread was asked to stop.
  virtual bool stopRequested() const = 0;
  // The microphone's format word (sound/codecs/sound_format.h) and rate.
  virtual uint32_t inputFormat() const = 0;
  virtual int32_t inputRateHz() const = 0;
};

class AudioInputDevice {
 public:
  virtual ~AudioInputDevice() = default;
  // Copies one packet into destination when one is ready (*gotData); the
  // voice flag out is always cleared. False once the owner's consumer
  // thread was asked to stop. Without data it sleeps a little, so the
  // caller's loop keeps polling its stop request.
  virtual bool pullSamples(uint8_t* destination, bool* gotData, bool* voice) = 0;
  virtual bool open(int32_t packetBytes) = 0;
  virtual void close() = 0;
  // The sample level (mean absolute value) that activity 100 stands for.
  virtual int32_t activityScale() const = 0;
  virtual bool isSharedVoiceDevice() const = 0;
};

// The queue format of a microphone format word at `rateHz`: linear PCM,
// signed and packed, 2 channels for a stereo word, 16 or 8 bits.
standin::audiotoolbox::AudioStreamBasicDescription microphoneStreamFormat(uint32_t format, int32_t rateHz);

class AudioQueueInputDevice final : public AudioInputDevice {
 public:
  static constexpr int kQueueBuffers = 8;
  static constexpr int32_t kNotInitialised = 0x696E693F;  // 'ini?'

  explicit AudioQueueInputDevice(AudioInputOwner* owner);
  ~AudioQueueInputDevice() override;

  bool pullSamples(uint8_t* destination, bool* gotData, bool* voice) override;
  bool open(int32_t packetBytes) override;
  void close() override;
  int32_t activityScale() const override { return 0x4000; }
  bool isSharedVoiceDevice() const override { return false; }

  // The status of the last start: 0, a platform status, kNotInitialised
  // or 1 (the session could not be activated).
  int32_t lastStatus() const { return lastStatus_; }
  // What the queue's callback does with a filled buffer: its bytes cut
  // into chunks of exactly one packet (the last one partly filled stays
  // current for the next buffer).
  void chunkInput(const uint8_t* bytes, uint32_t size);
  // Chunks ready, and bytes in the one being filled (tests).
  int32_t filledChunks();
  int32_t currentChunkBytes();

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    int32_t length = 0;
    int32_t offset = 0;
  };

  int32_t start();
  static void inputCallback(void* self, standin::audiotoolbox::AudioQueueRef queue,
                            standin::audiotoolbox::AudioQueueBufferRef buffer,
                            const standin::audiotoolbox::AudioTimeStamp* startTime, uint32_t packets,
                            const void* descriptions);
  static void interruption(void* self, uint32_t state);

  AudioInputOwner* owner_;
  standin::audiotoolbox::AudioQueueBufferRef queueBuffers_[kQueueBuffers] = {};
  bool created_ = false;
  bool running_ = false;  // read by the queue's thread under lock_
  bool sessionActivated_ = false;
  bool interruptionListenerAdded_ = false;
  standin::audiotoolbox::AudioQueueRef queue_ = nullptr;
  TMutex lock_;  // guards the chunk lists and running_
  std::vector<std::unique_ptr<Chunk>> filled_;  // oldest first
  std::vector<std::unique_ptr<Chunk>> freeChunks_;
  std::unique_ptr<Chunk> currentChunk_;
  // Held from a chunk's arrival until the puller comes back finding none
  // (it has handled the last one): virtual time waits for the capture.
  standin::host::BusyToken pending_;
  uint32_t packetBytes_ = 0;
  int32_t lastStatus_ = 0;
};

}  // namespace tq
