// Sound of a timeline: sound definitions (kind 5), event sounds started by
// tags and by script, the streaming sound whose blocks are interleaved with
// the frames, and the feeder the streaming channel pulls them through.
//
// The timeline never reaches the mixer directly: it talks to
// `TimelineSoundSink`, an interface this layer owns and the player fills
// from the sound layer (a channel per start, decoders, the mixer's lock).
// The state here holds no collected pointer and no mixer object; the
// stream's channel is an opaque handle the sink gave.
//
// Not built yet: wrapped-sound movies (the loader makes them; the mode is
// kept and honoured by the feeder), the watch table of a script-2 sound
// object that loaded the movie, and microphone loop-back on a timeline.
#pragma once

#include <cstdint>

#include "sound/mixer/sound_transform_record.h"

namespace tq {

class TimelineThread;
class TagStream;
struct CharacterDef;
namespace script2 {
class SampleCountCell;
}

// Opaque: the sink's streaming channel.
class TimelineStreamChannel;

struct SoundEnvelopeRecord {
  uint32_t position = 0;  // 44.1 kHz samples
  uint16_t left = 32768;
  uint16_t right = 32768;
};

// How an event sound starts: from a tag's sound-information record, or from
// script (loops and a start offset).
struct SoundStartInfo {
  uint8_t flags = 0;          // high nibble of the record's byte: bit 0 no multiple, bit 1 stop
  bool hasInPoint = false;
  bool hasOutPoint = false;
  uint32_t inPoint = 0;       // 44.1 kHz samples
  uint32_t outPoint = 0x7FFFFFFF;
  int32_t loops = 1;
  int32_t envelopeCount = 0;  // at most 8 kept
  SoundEnvelopeRecord envelope[8];
  const void* scriptSound = nullptr;  // the script sound object, or null for a tag
  // A script-2 Sound's sample cell: the channel's position (44.1 kHz
  // samples) is written into it each frame step while it plays.
  script2::SampleCountCell* positionCell = nullptr;
  bool buttonSound = false;           // a button's sound: the buttons' shared transform applies
};

// Reads a sound-information record at the stream's position, bounded by the
// tag (a record cut by its tag sets the stream's error flag).
bool readSoundStartInfo(TagStream& s, SoundStartInfo* out);

// One block of the streaming sound for the channel's decoder.
struct StreamSoundBlock {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t samples = 0;      // samples the block holds at the stream's rate
  int32_t seekSamples = 0;  // MP3: the block's seek count
  bool hasSeek = false;     // MP3 blocks carry one
  bool resync = false;      // the timeline's resync bit (play or seek since the last block)
  bool wrappedSound = false;
  int32_t skipSamples = 0;  // MP3 catch-up: samples the decoder drops first
};

class SoundStreamState;

// The mixer as the timeline sees it. Filled by the player from the sound
// layer; the default host has none (no sound is started).
class TimelineSoundSink {
 public:
  virtual bool soundOutputAvailable() = 0;
  // An event sound of a sound definition (kind 5) for the timeline.
  virtual void startEventSound(TimelineThread& timeline, const CharacterDef& sound, const SoundStartInfo& start) = 0;
  // A streaming channel that starts at `startSample` (44.1 kHz) and pulls
  // through `feedStreamSound(timeline)`; null when the mixer refuses it.
  virtual TimelineStreamChannel* startStreamChannel(TimelineThread& timeline, const SoundStreamState& state,
                                                    int64_t startSample) = 0;
  virtual void stopStreamChannel(TimelineStreamChannel* channel) = 0;
  // A block read by the feeder, for the channel's decoder.
  virtual void streamBlock(TimelineStreamChannel* channel, const StreamSoundBlock& block) = 0;
  // The feeder passed a frame without a block, or the end: the blocks
  // given so far are all there is for now (a decoder that waits for the
  // next block to finish the last one must not wait).
  virtual void streamPaused(TimelineStreamChannel* channel) { (void)channel; }

 protected:
  ~TimelineSoundSink() = default;
};

// The per-timeline streaming state (system heap, made on first use by
// TimelineThread::getSoundState).
class SoundStreamState {
 public:
  bool throttled = false;
  bool ended = false;
  uint8_t playbackFormat = 11;
  uint8_t streamFormat = 0;  // codec bits 4-7, rate code 2-3, 16-bit bit 1, stereo bit 0
  uint16_t samplesPerBlock = 0;
  const uint8_t* blockData = nullptr;
  int32_t blockLength = 0;
  int16_t latencySeek = 0;
  bool firstBlock = true;
  uint16_t positioningSamples = 0;  // samples per block (0 for a wrapped sound)
  bool wrappedSound = false;
  int32_t lastSampleBound = 0x7fffffff;
  TimelineStreamChannel* channel = nullptr;
  int32_t framesFed = 0;
  int32_t nextBlock = 0;
  int64_t lastFeedTimeMs = -1;  // player clock of the last feed (wrapped sounds)
  int32_t volumes[3] = {100, 100, 100};
  // The clip's sound transform (Sprite.soundTransform): the mixer combines
  // those of the sprites above a playing timeline.
  SoundTransformRecord transform;

  int codec() const { return streamFormat >> 4; }
  int rateCode() const { return (streamFormat >> 2) & 3; }
};

// The stream's start in 44.1 kHz samples for a channel begun at `frame`.
int64_t streamStartSample(const SoundStreamState& state, int32_t frame);

// The control handlers of the sound tags (start sound 15, start sound 2 89,
// stream heads 18/45, stream block 19); definitions are in
// definition_tags.cpp.
void startSoundTag(TimelineThread& timeline, TagStream& s);
void startSoundByClassTag(TimelineThread& timeline, TagStream& s);
void soundStreamHeadTag(TimelineThread& timeline, TagStream& s, int code);
void soundStreamBlockTag(TimelineThread& timeline, TagStream& s);

// A timeline button's sound for one of its four slots (0 over-up to idle,
// 1 idle to over-up, 2 over-up to over-down, 3 over-down to over-up): its
// sound data (tag 17) holds four records, each a sound character id (0:
// none, and no information follows) then a sound-information record.
// Started for `movie`'s timeline; data cut short plays nothing after the
// cut.
void startButtonSound(TimelineThread& movie, const CharacterDef& button, int32_t slot);

// Script's start of an event sound by id: loops above 0 are set, a start
// offset above 0 seconds becomes its in-point.
void startTimelineSound(TimelineThread& timeline, uint16_t id, int32_t loops, double startSeconds,
                        const void* scriptSound, script2::SampleCountCell* positionCell = nullptr);

// The streaming channel's pull: true when it consumed a frame's tags or the
// end, false when it has to wait. Runs under the mixer's lock.
bool feedStreamSound(TimelineThread& timeline);

}  // namespace tq
