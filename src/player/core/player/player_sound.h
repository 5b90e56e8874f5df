#pragma once
// The player's sound: the mixer as its timelines see it (TimelineSoundSink,
// event sounds from sound definitions), the player as the mixer sees it
// (SoundCompletionTarget), and the frame step's completion pass.
//
// A played definition's samples are copied once into a record shared by
// every channel of that definition (the mixer's no-multiple and stop flags
// compare the SoundData), and the record lives as long as a channel uses
// it: a movie unloaded while its sound plays leaves no channel reading its
// freed image. The channel is held by its starter reference until the
// mixer lets go of it (completed, stopped or purged), and released on the
// player's thread in `runSoundCompletions`.
//
// A timeline's streaming sound is a stream channel whose blocks the frame
// step reads ahead on the player's thread (`feedStreamSound`, half a
// second of the stream's samples kept queued): each block is copied into
// the channel's queue under the sound lock, and the mixer's fetch takes the
// next one from there, so the decode thread never reads a timeline or a
// movie's image.
//
// A timeline whose playing stream is behind its frame waits for it
// (`streamHoldsTimeline`, asked by the frame step).
//
// Channels script starts (Sound.play) come through `startScriptChannel`
// with a `ScriptChannelSource`, which stands for the script channel: the
// frame step hands it the channel's completion (its "soundComplete") after
// the mixer purged the channel, and lets it drop its script peer once the
// mixer let go of the channel in any other way (stopped, refused). Both
// run on the player's thread, so the counted references to script objects
// a source keeps change only there. Script-generated channels are pumped
// ("sampleData") in the same step.
//
// A NetStream's sound is a stream channel too (`startNetStreamSound`): its
// decoded PCM blocks, in the stream's rate and channels, are queued by the
// player's thread; its transform is the stream's own.
//
// A button's sounds play through the one transform all the player's
// buttons share (`setButtonSoundTransform`) before the rest.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "player/movie/timeline/timeline_sound.h"
#include "sound/mixer/mixer_channel.h"

namespace tq {

class SoundMixerHost;
class SoundMixerOutput;

// A channel script started: the script side's half. Lives as long as its
// channel (the channel's owner keeps both).
class ScriptChannelSource : public MixerChannelSource {
 public:
  bool isScriptSound() const override { return true; }
  bool wantsCompletion() const override { return true; }
  // The channel played out: "soundComplete" for script, then the peer is
  // dropped. The player's thread.
  virtual void completed(MixerChannel& channel) = 0;
  // The mixer let go of the channel without completing it: the peer is
  // dropped. The player's thread.
  virtual void released(MixerChannel& channel) = 0;
  // The frame step's report of the channel's progress, for every script
  // channel still held (a completing one just before `completed`): what
  // script reads of its position is fixed here, on the player's thread
  // under the sound lock, never by how far the mixer thread has got.
  virtual void progressed(MixerChannel& channel) { (void)channel; }
};

class PlayerSound final : public TimelineSoundSink, public SoundCompletionTarget {
 public:
  PlayerSound(SoundMixerHost& globals, int32_t movieVersion);
  // Stops every channel of this player and releases them.
  ~PlayerSound() override;
  PlayerSound(const PlayerSound&) = delete;
  PlayerSound& operator=(const PlayerSound&) = delete;

  void setMovieVersion(int32_t version) { movieVersion_ = version; }

  // --- TimelineSoundSink
  bool soundOutputAvailable() override { return true; }
  void startEventSound(TimelineThread& timeline, const CharacterDef& sound, const SoundStartInfo& start) override;
  TimelineStreamChannel* startStreamChannel(TimelineThread& timeline, const SoundStreamState& state,
                                            int64_t startSample) override;
  void stopStreamChannel(TimelineStreamChannel* channel) override;
  void streamBlock(TimelineStreamChannel* channel, const StreamSoundBlock& block) override;
  void streamPaused(TimelineStreamChannel* channel) override;

  // --- SoundCompletionTarget (the decode thread, under the sound lock)
  // Puts the channel on the pending completion list (putSoundCompletion).
  void queueSoundCompletion(MixerChannel* channel) override;

  // The pending completion list: a singly linked list under the player's
  // sound lock (its own, apart from the mixer's). The sound code puts a
  // completed channel on its front, handing over the list's reference; the
  // frame step takes from the front (null when empty) and so gets the
  // newest first: its pass takes the whole list and runs it oldest first.
  // Either end may be on any thread.
  void putSoundCompletion(MixerChannel* channel);
  MixerChannel* takeSoundCompletion();
  SoundTransformRecord globalSoundTransform() const override { return globalTransform_; }
  SoundTransformRecord buttonSoundTransform() const override { return buttonTransform_; }
  SoundTransformRecord timelineSoundTransform(const void* timeline) const override;
  // The frame step's part on the player's thread: for every timeline one of
  // this player's channels plays, the transform of the sprites from its
  // display object up to (not including) `rootDisplayObject`, handed to
  // the mixer under the sound lock. Display objects are walked only here:
  // the mixing thread reads the results.
  void refreshTimelineTransforms(const void* rootDisplayObject);
  // The player's collector: its channels are roots of it, so the script
  // objects a channel's source names live while the channel plays.
  Collector* collector() const override { return collector_; }
  void setCollector(Collector* collector) { collector_ = collector; }

  // The transform applied to everything this player plays (SoundMixer's
  // soundTransform), set under the sound lock; and its sound buffer time.
  void setGlobalSoundTransform(const SoundTransformRecord& record);
  // The one transform every button sound of this player plays through
  // (SimpleButton's soundTransform), set under the sound lock.
  void setButtonSoundTransform(const SoundTransformRecord& record);
  int32_t bufferTime() const { return bufferTime_; }
  void setBufferTime(int32_t ms) { bufferTime_ = ms; }

  // The frame step: releases the channels the mixer has let go of (their
  // completions first). Answers the completions reported.
  int32_t runSoundCompletions();
  // Stops every channel of this player (they report no completion).
  void stopAll();
  // Around a frame: the sounds it starts are listed held and released
  // together at its end, so they enter the same mixed block whatever the
  // output's threads do meanwhile.
  void holdStarts() { holdingStarts_ = true; }
  void releaseStarts();
  // The process-wide mixer, made (and its output opened) on first use.
  SoundMixerOutput* ensureMixer();
  int32_t movieVersion() const { return movieVersion_; }
  // Gives a channel whose source is a ScriptChannelSource to the mixer;
  // the player keeps a reference until the mixer let go of it and its
  // source heard so. False when the mixer refused it (nothing kept).
  bool startScriptChannel(MixerChannel* channel);
  size_t scriptChannelCount() const { return scripted_.size(); }
  // The frame step's rule for a streaming timeline: it waits (no advance)
  // while its playing stream is behind its current frame and has not
  // ended. False for every other timeline.
  bool streamHoldsTimeline(TimelineThread& timeline);
  // The sound lead: the first streaming timeline whose stream plays in the
  // mixer (added, not stopped, with samples per block) on a playing
  // timeline; its stream's position in frames less the timeline's current
  // frame goes to `ahead`, and its block's sample count and format to
  // `blockSamples` and `format`. Null when none leads.
  TimelineThread* soundLead(int32_t* ahead, int32_t* blockSamples, uint32_t* format);
  // A NetStream's decoded sound, a stream channel of the mixer: its PCM
  // blocks are queued in decoding order on the player's thread and mixed
  // under the stream's own transform. `owner` is the stream (for
  // stopSoundsOfOwner). Stopped by stopNetStreamSound or with the player.
  struct NetStreamSound;
  NetStreamSound* startNetStreamSound(const void* owner);
  // Queues interleaved PCM (16-bit little-endian or 8-bit unsigned) at
  // 5512, 11025, 22050 or 44100 Hz, mono or stereo; false when it is not
  // playable or the mixer refused the channel.
  // `timeMs` is the stream time of the first frame (-1: none; the sound
  // then keeps no stream position).
  bool netStreamPcm(NetStreamSound* sound, const uint8_t* pcm, size_t bytes, uint32_t rateHz, int32_t channels,
                    int32_t bytesPerSample, int64_t timeMs = -1);
  // Where a NetStream's sound is as heard, in stream time: the frames the
  // output played (less those still queued ahead of the speaker) from the
  // stamp of the first one. The stamp is corrected in one step when a
  // block's own stamp is more than 50 ms off the frames before it (a gap
  // in the sound, a decoder's late start), so the position follows the
  // stream's time rather than a count that drifts from it.
  struct NetStreamPosition {
    enum State { kSilent, kWaiting, kHeard } state = kSilent;
    double ms = 0;  // kHeard only
  };
  // kWaiting: given sound not heard yet; kSilent: none given, all of it
  // heard (or the mixer refused it), or paused.
  NetStreamPosition netStreamPosition(const NetStreamSound* sound) const;
  void setNetStreamTransform(NetStreamSound* sound, const SoundTransformRecord& transform);
  // A paused sound's channel takes no further block (it plays silence once
  // the block it is playing ends) and keeps what is queued for the resume.
  void setNetStreamPaused(NetStreamSound* sound, bool paused);
  // How much faster its stream wants the sound played to drain an overfull
  // buffer: 0 normal speed, else h plays h / (h - 1) as fast without
  // raising the pitch (16, 32 or 64 from the stream's buffer). Taken by
  // the mixer from its next block on.
  void setNetStreamCatchUp(NetStreamSound* sound, int32_t hint);
  void stopNetStreamSound(NetStreamSound* sound);
  size_t netStreamSoundCount() const { return netSounds_.size(); }
  // Channels of this player still held (streams included).
  size_t channelCount() const { return playing_.size() + streams_.size(); }
  size_t streamCount() const { return streams_.size(); }
  // A script-2 Sound's sample cell that a sound file's stream writes as it
  // plays (in 44.1 kHz samples from the file's start), so its "position"
  // follows the stream; null forgets the timeline's cell (its file goes).
  void setStreamPositionCell(const TimelineThread* timeline, script2::SampleCountCell* cell);
  // The mixer, once a sound was started (null before).
  SoundMixerOutput* mixer() const { return mixer_; }

 private:
  struct SharedSound;
  class EventSource;
  class StreamSource;
  struct Stream {
    TimelineThread* timeline;  // stops its stream before it goes
    MixerChannel* channel;
    std::unique_ptr<StreamSource> source;
    bool added = false;  // given to the mixer once its first block is queued
    bool refused = false;
    int32_t startFrame = 0;  // the timeline's frame when the stream began
  };
  void feedStreams();
  // A counted hold on a script-2 Sound's sample cell (native memory: the
  // cell outlives its object while a channel writes it).
  class CellHold {
   public:
    explicit CellHold(script2::SampleCountCell* cell = nullptr);
    CellHold(CellHold&& other) noexcept : cell_(other.cell_) { other.cell_ = nullptr; }
    CellHold& operator=(CellHold&& other) noexcept;
    ~CellHold();
    script2::SampleCountCell* get() const { return cell_; }

   private:
    script2::SampleCountCell* cell_;
  };
  struct Playing {
    MixerChannel* channel;
    std::shared_ptr<SharedSound> sound;
    std::unique_ptr<EventSource> source;
    CellHold cell;
  };
  using SoundKey = std::tuple<const void*, uint16_t, const uint8_t*, int32_t, uint8_t>;

  std::shared_ptr<SharedSound> soundFor(const CharacterDef& def);

  SoundMixerHost& globals_;
  SoundMixerOutput* mixer_ = nullptr;
  int32_t movieVersion_ = 0;
  bool holdingStarts_ = false;
  std::vector<Playing> playing_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::vector<std::pair<const TimelineThread*, CellHold>> streamCells_;
  std::vector<std::unique_ptr<NetStreamSound>> netSounds_;
  // Handles of another player, or of one stopped, are ignored.
  bool ownsNetSound(const NetStreamSound* sound) const;
  // A stream channel's starter reference, after stopping it when listed.
  void releaseStreamChannel(MixerChannel* channel, bool added);
  std::map<SoundKey, std::weak_ptr<SharedSound>> sounds_;
  std::vector<MixerChannel*> scripted_;  // references of the script channels
  SoundTransformRecord globalTransform_;
  SoundTransformRecord buttonTransform_;
  // By timeline, under the sound lock; the root display object of the last
  // refresh (a channel started between refreshes is walked at once).
  std::map<const void*, SoundTransformRecord> timelineTransforms_;
  const void* rootDisplay_ = nullptr;
  void walkTimelineTransform(const TimelineThread* timeline);
  Collector* collector_ = nullptr;
  int32_t bufferTime_ = 0;
  void settleScriptChannels(std::vector<MixerChannel*>& done);
  // The player's sound lock: only the pending completion list lives under
  // it. Each record holds the list's reference of its channel.
  struct PendingCompletion {
    MixerChannel* channel;
    PendingCompletion* next;
  };
  std::mutex soundLock_;
  PendingCompletion* pendingCompletions_ = nullptr;
};

}  // namespace tq
