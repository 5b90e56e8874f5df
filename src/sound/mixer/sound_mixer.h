#pragma once
// The process-wide software mixer: the list of playing channels, the block
// buffers handed to the output, and the per-block mixing.
//
// Locking: the sound lock (soundLock()) guards the channel list, every
// channel field that mixing touches, the buffers and the descriptors. The
// output's decode thread mixes under it; players add, stop and purge under
// it. A source's pump (script listeners) never runs under it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sync/critical_section.h"
#include "sound/mixer/mixer_channel.h"

namespace tq {

struct MixerBufferDescriptor {
  int32_t busy = 0;
  uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t index = 0;
  uintptr_t outputWords[2] = {};
};

class SoundMixer {
 public:
  static constexpr int kMaxBuffers = 8;
  static constexpr int kMaxChannels = 32;
  static constexpr int kCaptureFrames = 512;

  virtual ~SoundMixer();
  SoundMixer(const SoundMixer&) = delete;
  SoundMixer& operator=(const SoundMixer&) = delete;

  // Zeroes the state and asks the output for its format and buffers.
  void init();
  PlatformCriticalSection* soundLock() { return soundLock_.section(); }
  // Serialises opening and closing the output: two players (the main one
  // and a worker's) may start or close it at the same time. Taken before
  // the sound lock, never by the decode or present thread.
  PlatformCriticalSection* outputLock() { return outputLock_.section(); }

  bool addChannel(MixerChannel* channel, int32_t movieVersion);
  // Lets the player's held channels (startHeld) be mixed, all from the
  // same block; when one of them opened the output, the blocks after the
  // silent first one wait for this.
  void releaseHeldStarts(SoundCompletionTarget* player);
  // The decode thread, sound lock held: an open waits for its starts.
  bool openStartsHeld() const { return openHeldBy_ != nullptr; }
  void startPendingChannels(SoundCompletionTarget* player);
  bool isSoundPlaying(const SoundData* sound);
  void stopSound(const SoundData* sound);
  void stopAllChannels();
  void stopPlayerSounds(SoundCompletionTarget* player);
  void stopSoundsOfOwner(const void* owner);
  void stopSoundsOfData(const void* dataOwner);
  void stopSoundsOfTimeline(const void* timeline, const char* name);
  using AccessCheck = bool (*)(const void* context, const void* creator);
  void stopAllAccessible(const void* context, SoundCompletionTarget* player, AccessCheck canAccess);
  bool anyChannelInaccessible(const void* context, AccessCheck canAccess);
  // With the sound lock held (the timeline's destruction).
  void detachTimeline(const void* timeline);
  void purgeStoppedChannels();

  // Decode thread, sound lock held.
  void fillBuffer(int32_t index, bool silence);
  void bufferQueued(int32_t index, int32_t delayMs);
  bool isBufferFree(int32_t index) const;

  // Players' threads, without the lock.
  void startOutput();
  void closeOutputFor(SoundCompletionTarget* player);
  void playerPaused(SoundCompletionTarget* player);
  void playerResumed(SoundCompletionTarget* player);
  void checkIdle();
  void shutdown();
  void setPlaybackMode(int32_t mode);
  int32_t playbackMode() const { return playbackMode_.load(); }

  // Takes scratch buffer `scratchUsed` (allocating and zeroing it on first
  // use) and counts it.
  uint8_t* takeScratchBuffer();
  void resetScratchUse() { scratchUsed_ = 0; }

  void setTransformProvider(SoundTransformProvider* provider) { transformProvider_ = provider; }
  // The millisecond clock of due times and stream starts (tests install a
  // virtual one).
  using Clock = int32_t (*)();
  void setClock(Clock clock);
  // The players pass their current time once a step: from then on due
  // times and stream positions are on the players' clock (virtual in
  // headless runs), which an installed clock overrides.
  void passTime(int32_t now) {
    passedTime_.store(now, std::memory_order_relaxed);
    timePassed_.store(true, std::memory_order_release);
  }

  // Views for tests and analysis (under the lock).
  MixerChannel* firstChannel() const { return channels_; }
  int32_t idleBlocks() const { return idleBlocks_; }
  int32_t blockFrames44() const { return blockFrames44_; }
  int32_t blockFrames() const { return blockFrames_; }
  int32_t bufferCount() const { return bufferCount_; }
  uint32_t outputFormat() const { return outputFormat_; }
  const uint8_t* buffer(int32_t index) const { return buffers_[index].get(); }
  const MixerBufferDescriptor& descriptor(int32_t index) const { return descriptors_[index]; }
  int32_t dueTime(int32_t index) const { return dueTimes_[index]; }
  bool captureOn() const { return captureOn_; }
  const int16_t* leftCapture() const { return leftCapture_; }
  const int16_t* rightCapture() const { return rightCapture_; }
  const void* const* blockTags() const { return blockTags_; }
  uint32_t listGeneration() const { return generation_.load(); }

  // Mixes one block into buffer [index]; the caller holds the sound lock.
  void mixSoundChannels(int32_t index);

 protected:
  SoundMixer();

  // The output's operations.
  virtual void setUseSpeakerphoneForVoice(bool use) = 0;
  virtual bool useSpeakerphoneForVoice() const = 0;
  virtual bool shouldCloseWhenIdle() { return false; }
  virtual void applyPlaybackMode() = 0;
  virtual bool openOutput(uint32_t format) = 0;
  virtual bool closeOutput() = 0;
  virtual void queryOutputFormat(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) = 0;
  virtual void disposeOutput() = 0;
  virtual bool isOutputOpen() const = 0;
  virtual void prepareBuffer(MixerBufferDescriptor& descriptor) {}
  virtual void willFillBuffer(MixerBufferDescriptor& descriptor) {}
  virtual void submitBuffer(MixerBufferDescriptor& descriptor) = 0;
  // The starts an open waited for were released (sound lock held): a
  // decode thread waiting on them may mix again.
  virtual void heldStartsReleased() {}

  int32_t bufferBytes() const { return blockBytes_; }
  int32_t now() const {
    if (!clockInstalled_ && timePassed_.load(std::memory_order_acquire))
      return passedTime_.load(std::memory_order_relaxed);
    return clock_();
  }
  // The bytes all looping event sounds may keep of their first pass
  // (0: every pass is decoded); one sound keeps at most a quarter of it.
  void setPassCacheLimit(int64_t bytes) { passCacheLimit_ = bytes; }
  int64_t passCacheBytes() const { return passCacheBytes_; }

 private:
  friend class MixerChannel;
  bool startChannel(MixerChannel* channel);
  void markStoppedAndPurge(MixerChannel* channel);
  void listChanged() { generation_.fetch_add(1); }
  void freeBuffers();
  // Block mixing paths (block_mixing.cpp).
  void eventPath(MixerChannel* c, uint8_t* out, int32_t frames);
  void scriptPath(MixerChannel* c, uint8_t* out, int32_t frames, int32_t index);
  void streamPath(MixerChannel* c, uint8_t* out, int32_t frames, int32_t index);
  SoundTransformRecord transformOf(MixerChannel* c);
  // The first-pass frames of a looping event sound (block_mixing.cpp).
  void beginPass(MixerChannel* c, int32_t bytesPerFrame);
  void dropPass(MixerChannel* c);

  TMutex soundLock_;
  TMutex outputLock_;
  MixerChannel* channels_ = nullptr;
  // The player whose held starts the output's first mixed block waits for.
  const SoundCompletionTarget* openHeldBy_ = nullptr;
  int32_t idleBlocks_ = 0;
  int32_t blockFrames44_ = 0;
  int32_t bufferCount_ = 4;
  int32_t blockFrames_ = 0;
  int32_t blockBytes_ = 0;
  std::unique_ptr<uint8_t[]> buffers_[kMaxBuffers];
  int32_t scratchBytes_ = 0;
  int32_t scratchUsed_ = 0;
  std::unique_ptr<uint8_t[]> scratch_[kMaxChannels];
  int32_t accumulator_[1024] = {};
  bool captureOn_ = false;
  int16_t leftCapture_[kCaptureFrames] = {};
  int16_t rightCapture_[kCaptureFrames] = {};
  const void* blockTags_[kMaxChannels] = {};
  MixerBufferDescriptor descriptors_[kMaxBuffers];
  std::atomic<int32_t> playbackMode_{0};
  uint32_t outputFormat_ = 0;
  int32_t dueTimes_[kMaxBuffers] = {};
  std::atomic<uint32_t> generation_{0};
  uint32_t walkSerial_ = 0;
  SoundTransformProvider* transformProvider_ = nullptr;
  // Under the sound lock: 8 MiB is 47 s of 44.1 kHz 16-bit stereo.
  int64_t passCacheLimit_ = int64_t(8) << 20;
  int64_t passCacheBytes_ = 0;
  Clock clock_;
  bool clockInstalled_ = false;
  std::atomic<bool> timePassed_{false};
  std::atomic<int32_t> passedTime_{0};
};

// Envelope and transform steps of block mixing, exposed for tests.
void applyEnvelope(uint32_t format, uint8_t* samples, int32_t frames44, int32_t position,
                   const SoundEnvelope& envelope);
void applyTransform(int16_t* samples, int32_t frames, uint32_t format, const SoundTransformRecord& transform);
void scaleSamples16(int16_t* samples, int32_t count, int32_t stride, int32_t level, int32_t slope);
void scaleSamples8(uint8_t* samples, int32_t count, int32_t stride, int32_t level, int32_t slope);
// Converts frames of format `from` in place to `to` (rate, size, channels);
// previous is the last frame of the previous block in `from`.
void convertBlock(uint8_t* samples, int32_t frames, uint32_t from, uint32_t to, const uint8_t* previous);

}  // namespace tq
