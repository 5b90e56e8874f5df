#pragma once
// One playing sound of the software mixer, and the narrow interfaces through
// which the mixer reaches what lies above it: the sound's source, the
// player that started it, and the display-object walk of its transform.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "gc/collector/collector.h"
#include "sound/codecs/sound_decoder.h"
#include "sound/mixer/sound_transform_record.h"

namespace tq {

class AudioTimeStretcher;
class MixerChannel;
class SoundMixer;


// result = outer applied after inner.
void combineTransforms(SoundTransformRecord* result, const SoundTransformRecord& inner,
                       const SoundTransformRecord& outer);

// The player as the mixer sees it. Purged channels that completed reach it
// through queueSoundCompletion, which takes over the list's reference; the
// player reports the completion on its own thread and releases the channel.
class SoundCompletionTarget {
 public:
  virtual ~SoundCompletionTarget() = default;
  virtual void queueSoundCompletion(MixerChannel* channel) = 0;
  virtual bool soundPaused() const { return false; }
  virtual bool soundMuted() const { return false; }
  virtual SoundTransformRecord globalSoundTransform() const { return {}; }
  // The transform the display objects above one of its timelines give
  // (the walk through parents of kinds 6, 97 and 98), as the player last
  // worked it out on its own thread; read under the sound lock.
  virtual SoundTransformRecord timelineSoundTransform(const void* timeline) const { return {}; }
  // The one transform all of the player's button sounds share; read under
  // the sound lock.
  virtual SoundTransformRecord buttonSoundTransform() const { return {}; }
  // A sound became active / none is active (power and idle hints). Called
  // under the sound lock, so the player cannot go away meanwhile; it must
  // not call back into the mixer.
  virtual void soundActive(bool active) {}
  virtual void soundStopped() {}
  // The player's collector: its channels register with it as roots so that
  // the script objects they point to stay alive. Null: no collector (the
  // channels are then plain native objects).
  virtual Collector* collector() const { return nullptr; }
  // The player's decoder factory (its platform hook first).
  virtual std::unique_ptr<SoundDecoder> createDecoder(uint32_t codecField) { return createSoundDecoder(codecField); }
};

// What a channel plays, beyond its SoundData: the timeline event sounds,
// stream sounds, script sounds and net-stream audio each supply one.
class MixerChannelSource {
 public:
  virtual ~MixerChannelSource() = default;
  // A sound played by script: the script path of block mixing.
  virtual bool isScriptSound() const { return false; }
  // A stream: blocks come from fetch().
  virtual bool isStream() const { return false; }
  // Streams: points the channel's SoundData at the next block, sets the
  // channel's block frames left and the sound's sampleCount, and answers
  // true; false when no data is there now. Runs under the sound lock.
  virtual bool fetch(MixerChannel& channel) { return false; }
  // Net-stream audio (turns the mixer's capture on when added).
  virtual bool isNetStream() const { return false; }
  // Net-stream audio: the catch-up hint for the time stretcher (0: none).
  virtual int32_t catchUpHint() const { return 0; }
  // Timeline streams: the timeline's sound state asks the stream to stop.
  virtual bool streamStopRequested() const { return false; }
  // Event sounds: the definition asks for a completion report.
  virtual bool completionRequested() const { return false; }
  // Whether a completed channel goes to its player's completion list.
  virtual bool wantsCompletion() const { return false; }
  // Script-generated sound (codec 16): asks script for more samples. Runs on
  // the player's thread without the sound lock.
  virtual void pumpSampleData(MixerChannel& channel) {}
  // Script-generated sound: the generator has ended.
  virtual bool scriptSoundEnded() const { return true; }
  // The owner for stopSoundsOfOwner (movie of the script channel, of the
  // timeline or of the creator).
  virtual const void* owner() const { return nullptr; }
  // The definition's name for stopSoundsOfTimeline.
  virtual const char* definitionName() const { return nullptr; }
};

// The transform that the display objects above a timeline give (the walk
// through parents of kinds 6, 97, 98). Default: identity.
class SoundTransformProvider {
 public:
  virtual ~SoundTransformProvider() = default;
  virtual SoundTransformRecord timelineTransform(const void* timeline) { return {}; }
  // The player's root timeline, which takes over from a destroyed one.
  virtual const void* rootTimeline(SoundCompletionTarget* player) { return nullptr; }
};

struct EnvelopePoint {
  uint32_t position = 0;  // 44.1 kHz samples
  uint16_t left = 32768;
  uint16_t right = 32768;
};

struct SoundEnvelope {
  int32_t count = 0;
  EnvelopePoint points[8];
};

// Reference counted: its starter, the mixer while listed, a pending
// completion. Counts change under the sound lock.
//
// A channel is native memory from FixedMalloc that registers itself with
// its player's collector as a conservative root over its starter's fields
// (player through heldOwner below), so whatever collected object they
// point to (tag, creator, timeline, the script peer and its movie) stays
// alive while the channel does. The root covers only those: they are
// written on the player's thread, where its collector marks, while the
// mixer state after them is written by the decode thread, which marking
// must never read. The root lists are under the collector's roots lock, so
// a channel may be made on the player's thread and destroyed on the decode
// thread. The player stops its channels before its collector goes.
class MixerChannel : public CollectorRoot {
 public:
  // From the process heap's FixedMalloc (the block holding the root); plain
  // memory when there is no process heap.
  static void* operator new(size_t size);
  static void operator delete(void* memory);

  enum : uint8_t { kNoMultiple = 1, kStopSound = 2 };

  MixerChannel(SoundCompletionTarget* player, const void* creator);
  ~MixerChannel() override;
  MixerChannel(const MixerChannel&) = delete;
  MixerChannel& operator=(const MixerChannel&) = delete;

  void retain();
  void release();
  int32_t referenceCount() const { return references_; }
  // Marks a listed channel stopped and purges; an unlisted one is left alone.
  void stop();
  void setTransform(int32_t volume, int32_t leftToLeft, int32_t rightToLeft, int32_t leftToRight,
                    int32_t rightToRight);
  void ensureTimeStretcher();
  // Decoded frames the time stretcher holds, not yet given out: input kept
  // for its next segment and past the output made so far, and stretched
  // output not handed on yet (as the input it stands for). In the sound's
  // own frames; 0 without a stretcher.
  int32_t stretchHeldFrames() const;
  int32_t streamFrameIndex() const;
  // Milliseconds on the mixer's clock since the last block it accounted
  // with this channel's samples was due to have played (0 when unlisted).
  int32_t msSinceLastBlock() const;
  virtual void accountBuffer(int32_t index, int32_t dueTime);

  // Streams: stretched frames into dest; the frames taken.
  int32_t drainStretched(uint8_t* dest, int32_t capacityBytes);
  int32_t stretchStreamBlock(uint8_t* block, int32_t capacityBytes, int32_t frames, int32_t hint);

  // Filled by the starter before addChannel, and written later only on the
  // player's thread: the channel's root, kept together from player to
  // heldOwner.
  SoundCompletionTarget* player = nullptr;
  MixerChannelSource* source = nullptr;  // not owned
  SoundData* sound = nullptr;
  const void* stoppingTimeline = nullptr;
  const void* timeline = nullptr;
  const void* creator = nullptr;
  const void* tag = nullptr;
  int32_t* positionTracker = nullptr;
  // Collected objects the channel keeps alive: a script channel's peer and
  // the movie its source names as owner.
  void* heldObject = nullptr;
  const void* heldOwner = nullptr;
  // End of the root.

  SoundEnvelope envelope;
  uint8_t soundInfoFlags = 0;
  // A button's sound: it plays through its player's button transform too.
  bool buttonSound = false;
  int32_t loopsLeft = 1;
  int32_t inPoint = 0;
  int32_t outPoint = 0x7FFFFFFF;
  bool peaksOn = false;
  bool startPending = false;
  // Listed but not mixed until its player releases the starts of the frame
  // that made it (SoundMixer::releaseHeldStarts): sounds started in one
  // frame enter the same block.
  bool startHeld = false;

  // Mixer state.
  std::atomic<SoundMixer*> mixer{nullptr};  // read by stop() before it takes the lock
  MixerChannel* next = nullptr;
  bool stopped = false;
  bool complete = false;
  int32_t perBufferSamples[8] = {};
  int32_t samplesPlayed = 0;
  int32_t lastBufferSamples = 0;
  int32_t lastBufferTime = 0;
  int32_t startTime = 0;
  int32_t blockFramesLeft = 0;
  int32_t pendingSkip = 0;
  bool usePendingSkip = false;
  bool fadeIn = true;
  bool silentBlock = false;
  bool noData = false;
  int32_t movieVersion = 0;
  int32_t starved = 0;
  int32_t envelopeClock = 0;
  int32_t position = 0;
  int32_t end = 0;
  bool previousFrameSaved = false;
  uint8_t previousFrame[4] = {};
  std::unique_ptr<SoundDecoder> decoder;
  std::unique_ptr<SoundTransformRecord> transform;
  int32_t leftPeak = 0;
  int32_t rightPeak = 0;
  std::unique_ptr<AudioTimeStretcher> timeStretcher;
  uint8_t stretchBuffer[8192] = {};
  int32_t stretchRead = 0;  // offset of the next unread stretched frame
  int32_t stretchedFramesLeft = 0;
  uint32_t walkStamp = 0;  // startPendingChannels: visited in this walk
  // An event sound that loops: the frames its first pass decoded, in the
  // sound's own format, heard again on every later pass instead of being
  // decoded anew (the decoders give the same frames from the same start).
  enum : uint8_t { kPassNotKept = 0, kPassWanted, kPassRecording, kPassKept };
  uint8_t passState = kPassNotKept;
  std::vector<uint8_t> passFrames;
  int64_t passBudget = 0;  // bytes this channel holds of the mixer's budget

  bool isStream() const { return source && source->isStream(); }
  bool isScriptSound() const { return source && source->isScriptSound(); }

 private:
  // Retained and released on the player's and the mixer's threads.
  std::atomic<int32_t> references_{0};
};

}  // namespace tq
