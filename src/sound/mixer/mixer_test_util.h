/*
 * Runs the real mixer code without a device or a decode thread. FakeOutput completes each
 * submitted block at once and keeps a copy of its samples, so a test mixes block by block on its
 * own thread. Channels come from makeChannel, which ties a FakePlayer, a source and a PcmSound's
 * data together; all three must outlive the channel's use of them.
 */
#pragma once
// Fakes for the mixer tests: an output that records blocks, a player, and
// sources of each kind.

#include <cstring>
#include <vector>

#include "sound/mixer/sound_mixer.h"

namespace tq::mixertest {

class FakeOutput : public SoundMixer {
 public:
  // Called in this constructor's body, so init's virtual queryOutputFormat call reaches the
  // override below.
  FakeOutput() { init(); }
  ~FakeOutput() override { shutdown(); }
  using SoundMixer::passCacheBytes;
  using SoundMixer::setPassCacheLimit;
  void setUseSpeakerphoneForVoice(bool use) override { speaker = use; }
  bool useSpeakerphoneForVoice() const override { return speaker; }
  void applyPlaybackMode() override { ++modeChanges; }
  bool openOutput(uint32_t) override {
    open = openSucceeds;
    return open;
  }
  bool closeOutput() override {
    open = false;
    return true;
  }
  void queryOutputFormat(uint32_t* format, int32_t* count, int32_t* bytes) override {
    *format = (*format & 0xFFF0) | 0xF;
    *count = 8;
    *bytes = 4096;
  }
  void disposeOutput() override {}
  bool isOutputOpen() const override { return open; }
  // fillBuffer marks the descriptor busy before this call, so bufferQueued can free it right here.
  // The due time it stamps makes the next fill of the same index credit this block's samples to
  // the channels.
  void submitBuffer(MixerBufferDescriptor& d) override {
    blocks.emplace_back(reinterpret_cast<int16_t*>(d.data), reinterpret_cast<int16_t*>(d.data + d.length));
    bufferQueued(d.index, 0);
  }
  // Mixes one block as the decode thread would.
  const std::vector<int16_t>& mix() {
    MutexLocker lock(soundLock());
    // Slot 0 has memory only once startOutput has run, for instance through addChannel; before
    // that nothing is submitted.
    fillBuffer(0, false);
    return blocks.back();
  }

  bool open = false;
  // When false, addChannel stops every listed channel and returns false.
  bool openSucceeds = true;
  bool speaker = false;
  int modeChanges = 0;
  std::vector<std::vector<int16_t>> blocks;
};

class FakePlayer : public SoundCompletionTarget {
 public:
  void queueSoundCompletion(MixerChannel* channel) override {
    ++completions;
    // purgeStoppedChannels hands over the list's reference with the channel, so it is dropped
    // here.
    channel->release();
  }
  bool soundPaused() const override { return paused; }
  bool soundMuted() const override { return muted; }
  SoundTransformRecord globalSoundTransform() const override { return global; }
  int completions = 0;
  bool paused = false;
  bool muted = false;
  SoundTransformRecord global;
};

struct EventSource : MixerChannelSource {
  bool completionRequested() const override { return true; }
};
struct ScriptSource : MixerChannelSource {
  bool isScriptSound() const override { return true; }
  bool wantsCompletion() const override { return true; }
};

// A PCM sound of constant or ramp samples.
struct PcmSound {
  PcmSound(uint32_t rateIndex, bool wide, bool stereo, int32_t frames, int32_t value, int32_t step = 0) {
    sound.format = soundFormatWord(kCodecPcmLittleEndian, rateIndex, wide, stereo);
    const int32_t channels = stereo ? 2 : 1;
    bytes.resize(size_t(frames * channels * (wide ? 2 : 1)));
    for (int32_t i = 0; i < frames * channels; ++i) {
      // The ramp steps per frame, not per sample: value 100 and step 10 give 120 on both sides of
      // frame 2.
      int32_t v = value + step * (i / channels);
      if (wide) {
        bytes[size_t(2 * i)] = uint8_t(v);
        bytes[size_t(2 * i + 1)] = uint8_t(uint32_t(v) >> 8);
      } else {
        bytes[size_t(i)] = uint8_t(v);
      }
    }
    // Points into this object's own vector, so a copied PcmSound would still refer to the
    // original's bytes.
    sound.data = bytes.data();
    sound.dataLength = int32_t(bytes.size());
    sound.sampleCount = uint32_t(frames);
    sound.dataComplete = true;
  }
  std::vector<uint8_t> bytes;
  SoundData sound;
};

inline MixerChannel* makeChannel(FakePlayer* player, MixerChannelSource* source, SoundData* sound) {
  auto* c = new MixerChannel(player, nullptr);
  c->source = source;
  c->sound = sound;
  c->retain();  // the starter's reference
  return c;
}

}  // namespace tq::mixertest
