// Mixer channels and the mixer's list, limits, stops, purging and output.

#include "sound/mixer/sound_mixer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gc/fixed/fixed_malloc.h"
#include "platform/time/clock.h"
#include "sound/codecs/time_stretcher.h"

namespace tq {

namespace {
// Products and sums in 64 bits, the result held to 32: a transform from
// outside (a loop-back message's trailer) may hold any 32-bit values.
int32_t percentOf(int64_t sum) {
  return int32_t(std::clamp<int64_t>(sum / 100, INT32_MIN, INT32_MAX));
}
}  // namespace

void combineTransforms(SoundTransformRecord* result, const SoundTransformRecord& inner,
                       const SoundTransformRecord& outer) {
  SoundTransformRecord r;
  auto mul = [](int32_t a, int32_t b) { return int64_t(a) * b; };
  r.volume = percentOf(mul(inner.volume, outer.volume));
  // M(outer) x M(inner), M = [[LL, RL], [LR, RR]].
  r.leftToLeft = percentOf(mul(outer.leftToLeft, inner.leftToLeft) + mul(outer.rightToLeft, inner.leftToRight));
  r.rightToLeft = percentOf(mul(outer.leftToLeft, inner.rightToLeft) + mul(outer.rightToLeft, inner.rightToRight));
  r.leftToRight = percentOf(mul(outer.leftToRight, inner.leftToLeft) + mul(outer.rightToRight, inner.leftToRight));
  r.rightToRight = percentOf(mul(outer.leftToRight, inner.rightToLeft) + mul(outer.rightToRight, inner.rightToRight));
  *result = r;
}

// ---- MixerChannel

namespace {

// Each block starts with the allocator that made it (null: the system's),
// so a block outlives a change of process heap without going to the wrong
// allocator. The prefix keeps the channel 16-byte aligned.
constexpr size_t kChannelPrefix = 16;

Collector* collectorOfPlayer(SoundCompletionTarget* player) { return player ? player->collector() : nullptr; }

}  // namespace

void* MixerChannel::operator new(size_t size) {
  FixedMalloc* fm = FixedMalloc::instance();
  void* block = fm ? fm->alloc(size + kChannelPrefix, kFixedMayFail | kFixedZero)
                   : ::operator new(size + kChannelPrefix, std::nothrow);
  if (!block) throw std::bad_alloc();
  *static_cast<FixedMalloc**>(block) = fm;
  return static_cast<char*>(block) + kChannelPrefix;
}

void MixerChannel::operator delete(void* memory) {
  if (!memory) return;
  void* block = static_cast<char*>(memory) - kChannelPrefix;
  FixedMalloc* fm = *static_cast<FixedMalloc**>(block);
  if (!fm) {
    ::operator delete(block);
  } else if (fm == FixedMalloc::instance()) {
    fm->free(block);
  }
  // Otherwise the heap that held the block is gone, and the block with it.
}

// A conservative root of the player's collector (no collector: no root)
// over the starter's fields, linked once they hold their first values.
MixerChannel::MixerChannel(SoundCompletionTarget* playerTarget, const void* creatorContext)
    : CollectorRoot(collectorOfPlayer(playerTarget), &player,
                    size_t(reinterpret_cast<const char*>(&heldOwner + 1) - reinterpret_cast<const char*>(&player)),
                    kConservative),
      player(playerTarget),
      creator(creatorContext) {
  linkRoot();
}

MixerChannel::~MixerChannel() {
  unlinkRoot();
  if (SoundMixer* owner = mixer.load()) {
    MutexLocker lock(owner->soundLock());
    stopped = true;
    // The list holds a reference, so a listed channel is never destroyed
    // here; this is only a guard for owners that bypass the counts.
  }
}

void MixerChannel::retain() { ++references_; }

void MixerChannel::release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

void MixerChannel::stop() {
  SoundMixer* owner = mixer;
  if (!owner) return;
  {
    MutexLocker lock(owner->soundLock());
    if (mixer) stopped = true;
  }
  owner->purgeStoppedChannels();
}

void MixerChannel::setTransform(int32_t volume, int32_t leftToLeft, int32_t rightToLeft, int32_t leftToRight,
                                int32_t rightToRight) {
  SoundMixer* owner = mixer;
  auto apply = [&] {
    if (!transform) transform = std::make_unique<SoundTransformRecord>();
    *transform = SoundTransformRecord{volume, leftToLeft, rightToLeft, leftToRight, rightToRight};
  };
  if (owner) {
    MutexLocker lock(owner->soundLock());
    apply();
  } else {
    apply();
  }
}

void MixerChannel::ensureTimeStretcher() {
  if (!timeStretcher) timeStretcher = std::make_unique<AudioTimeStretcher>();
}

int32_t MixerChannel::stretchHeldFrames() const {
  if (!timeStretcher) return 0;
  return timeStretcher->heldFrames() + int32_t(double(stretchedFramesLeft) * timeStretcher->inputPerOutput());
}

int32_t MixerChannel::streamFrameIndex() const {
  if (!mixer || !sound || sound->streamBlockSamples == 0) return 0;
  const int32_t shift = soundRateShift(sound->format);
  int32_t played = samplesPlayed >> shift;
  int32_t extra = 0;
  if (!noData) extra = (std::min(mixer.load()->now() - lastBufferTime, 63) * 44) >> shift;
  return (played + extra + sound->streamBlockSamples / 2) / sound->streamBlockSamples;
}

int32_t MixerChannel::msSinceLastBlock() const {
  const SoundMixer* m = mixer.load();
  return m ? m->now() - lastBufferTime : 0;
}

void MixerChannel::accountBuffer(int32_t index, int32_t dueTime) {
  samplesPlayed += perBufferSamples[index];
  lastBufferSamples = perBufferSamples[index];
  if (perBufferSamples[index] != 0) lastBufferTime = dueTime;
  else if (noData) starved = 1;
  perBufferSamples[index] = 0;
}

// ---- SoundMixer

SoundMixer::SoundMixer() : clock_(getTimerMilliseconds) {}

SoundMixer::~SoundMixer() = default;

void SoundMixer::setClock(Clock clock) {
  clock_ = clock ? clock : getTimerMilliseconds;
  clockInstalled_ = clock != nullptr;
}

void SoundMixer::init() {
  channels_ = nullptr;
  idleBlocks_ = 0;
  uint32_t format = 0;
  int32_t count = 4, bytes = 4096;
  queryOutputFormat(&format, &count, &bytes);
  outputFormat_ = format;
  bufferCount_ = std::clamp(count, 1, int32_t(kMaxBuffers));
  blockFrames44_ = (bytes / soundBytesPerFrame(format)) << soundRateShift(format);
}

uint8_t* SoundMixer::takeScratchBuffer() {
  if (scratchUsed_ >= kMaxChannels) return nullptr;
  auto& slot = scratch_[scratchUsed_++];
  if (!slot) {
    slot.reset(new uint8_t[size_t(scratchBytes_)]);
    std::memset(slot.get(), 0, size_t(scratchBytes_));
  }
  return slot.get();
}

bool SoundMixer::addChannel(MixerChannel* channel, int32_t movieVersion) {
  channel->inPoint = std::max(channel->inPoint, 0);
  channel->outPoint = std::max(channel->outPoint, 0);
  int32_t all = 0, old = 0;
  {
    MutexLocker lock(soundLock());
    for (MixerChannel* c = channels_; c; c = c->next) {
      if (c->stopped) continue;
      ++all;
      if (c->movieVersion < 8) ++old;
    }
  }
  if (all >= kMaxChannels || (movieVersion <= 7 && old >= 8)) {
    if (!channel->isStream() && (channel->soundInfoFlags & MixerChannel::kStopSound)) stopSound(channel->sound);
    return false;
  }
  bool wasOpen;
  // The channel that opens the output is listed before the decode thread
  // mixes its first block: it holds the sound lock from the open until the
  // channel is in the list, so the first sound always starts in the block
  // after the silent one, however the threads are scheduled.
  struct FirstFillHold {
    PlatformCriticalSection* section = nullptr;
    ~FirstFillHold() {
      if (section) section->leave();
    }
  } hold;
  {
    MutexLocker serial(outputLock());
    wasOpen = isOutputOpen();
    if (!wasOpen) {
      hold.section = soundLock();
      hold.section->enter();
      // A held start keeps the first mixed block waiting until the
      // player's frame has added all its sounds.
      openHeldBy_ = channel->startHeld ? channel->player : nullptr;
      startOutput();
      if (!isOutputOpen()) {
        openHeldBy_ = nullptr;
        stopAllChannels();
        return false;
      }
    }
  }
  if (wasOpen) {
    MutexLocker lock(soundLock());
    idleBlocks_ = 0;
  }
  if (channel->isScriptSound() || (channel->source && channel->source->isNetStream())) {
    MutexLocker lock(soundLock());
    captureOn_ = true;
  }
  if (!channel->startPending && !startChannel(channel)) return false;
  channel->previousFrameSaved = false;
  channel->movieVersion = movieVersion;
  purgeStoppedChannels();
  {
    MutexLocker lock(soundLock());
    channel->retain();
    channel->mixer = this;
    channel->next = nullptr;
    MixerChannel** tail = &channels_;
    while (*tail) tail = &(*tail)->next;
    *tail = channel;
    listChanged();
    if (channel->player) channel->player->soundActive(true);
  }
  return true;
}

void SoundMixer::releaseHeldStarts(SoundCompletionTarget* player) {
  MutexLocker lock(soundLock());
  for (MixerChannel* c = channels_; c; c = c->next)
    if (c->player == player) c->startHeld = false;
  // Only an open held by this player keeps the decode thread waiting. Held
  // channels are otherwise just skipped until now and join the next block
  // mixed, which the played buffers call for: waking the thread at every
  // frame step (as before) had it look at the slots and sleep again, a
  // thread hand-off per frame for nothing.
  if (openHeldBy_ != player) return;
  openHeldBy_ = nullptr;
  heldStartsReleased();
}

void SoundMixer::markStoppedAndPurge(MixerChannel* channel) {
  {
    MutexLocker lock(soundLock());
    channel->stopped = true;
  }
  purgeStoppedChannels();
}

bool SoundMixer::startChannel(MixerChannel* channel) {
  SoundData* sound = channel->sound;
  if (!channel->decoder) {
    uint32_t field = sound ? soundCodecField(sound->format) : 0xF;
    channel->decoder = channel->player ? channel->player->createDecoder(field) : createSoundDecoder(field);
    if (!channel->decoder) {
      markStoppedAndPurge(channel);
      return false;
    }
  }
  std::memset(channel->perBufferSamples, 0, sizeof channel->perBufferSamples);
  channel->lastBufferSamples = 0;
  if (channel->isStream()) {
    channel->startTime = channel->lastBufferTime = now();
    channel->decoder->open(sound, true, sound->scanOnOpen);
    return true;
  }
  if (channel->soundInfoFlags & MixerChannel::kStopSound) {
    markStoppedAndPurge(channel);
    stopSound(sound);
    return false;
  }
  if ((channel->soundInfoFlags & MixerChannel::kNoMultiple) && isSoundPlaying(sound)) {
    markStoppedAndPurge(channel);
    return false;
  }
  const int32_t shift = soundRateShift(sound->format);
  channel->position = channel->inPoint >> shift;
  channel->end = std::min<int64_t>(channel->outPoint >> shift, sound->sampleCount);
  channel->envelopeClock = 0;
  // A channel started again (after a purge) records its first pass afresh.
  channel->passState = channel->loopsLeft > 1 ? MixerChannel::kPassWanted : MixerChannel::kPassNotKept;
  if (channel->position >= channel->end) {
    markStoppedAndPurge(channel);
    return false;
  }
  channel->decoder->open(sound, true, false);
  channel->decoder->decode(nullptr, channel->position);
  return true;
}

void SoundMixer::startPendingChannels(SoundCompletionTarget* player) {
  // The walk holds the sound lock only to step and to start channels; a
  // pump (script listeners, which may stop or start channels) runs without
  // it, on a channel this walk retains. When the list changed meanwhile the
  // walk starts again from the head, skipping channels it already visited.
  uint32_t serial;
  {
    MutexLocker lock(soundLock());
    serial = ++walkSerial_;
  }
  for (;;) {
    MixerChannel* current = nullptr;
    uint32_t generation;
    {
      MutexLocker lock(soundLock());
      generation = generation_.load();
      current = channels_;
      while (current && current->walkStamp == serial) current = current->next;
      if (current) current->retain();
    }
    bool restart = false;
    while (current && !restart) {
      bool pump = false;
      bool failed = false;
      {
        MutexLocker lock(soundLock());
        current->walkStamp = serial;
        if (current->player == player && current->startPending && current->sound && current->sound->format != 0 &&
            current->mixer) {
          if (startChannel(current)) {
            current->startPending = false;
            pump = current->isScriptSound();
          } else {
            failed = true;
          }
        }
        if (!failed && current->mixer && current->player == player && current->sound &&
            soundCodecId(current->sound->format) == kCodecScript)
          pump = true;
      }
      if (pump && current->source) current->source->pumpSampleData(*current);
      MixerChannel* next = nullptr;
      {
        MutexLocker lock(soundLock());
        if (failed || generation_.load() != generation) {
          restart = true;
        } else {
          next = current->next;
          while (next && next->walkStamp == serial) next = next->next;
          if (next) next->retain();
        }
        current->release();
      }
      current = next;
    }
    if (!restart) return;
  }
}

bool SoundMixer::isSoundPlaying(const SoundData* sound) {
  MutexLocker lock(soundLock());
  for (MixerChannel* c = channels_; c; c = c->next)
    if (c->sound == sound && !c->stopped) return true;
  return false;
}

namespace {
// The head is read under the lock too: another player's thread may be
// adding the first channel or purging the head meanwhile.
template <typename Match>
void markMatching(SoundMixer& mixer, Match match) {
  MutexLocker lock(mixer.soundLock());
  for (MixerChannel* c = mixer.firstChannel(); c; c = c->next)
    if (match(c)) c->stopped = true;
}
}  // namespace

void SoundMixer::stopSound(const SoundData* sound) {
  markMatching(*this, [&](MixerChannel* c) { return c->sound == sound; });
  purgeStoppedChannels();
}

void SoundMixer::stopAllChannels() {
  markMatching(*this, [](MixerChannel*) { return true; });
  purgeStoppedChannels();
}

void SoundMixer::stopPlayerSounds(SoundCompletionTarget* player) {
  markMatching(*this, [&](MixerChannel* c) { return c->player == player; });
  purgeStoppedChannels();
}

void SoundMixer::stopSoundsOfOwner(const void* owner) {
  markMatching(*this, [&](MixerChannel* c) { return c->source && c->source->owner() == owner; });
  purgeStoppedChannels();
}

void SoundMixer::stopSoundsOfData(const void* dataOwner) {
  markMatching(*this, [&](MixerChannel* c) { return c->sound && c->sound->owner == dataOwner; });
  purgeStoppedChannels();
}

void SoundMixer::stopSoundsOfTimeline(const void* timeline, const char* name) {
  markMatching(*this, [&](MixerChannel* c) {
    if (c->stoppingTimeline != timeline) return false;
    if (!name) return true;
    const char* own = c->source ? c->source->definitionName() : nullptr;
    return own && std::strcmp(own, name) == 0;
  });
  purgeStoppedChannels();
}

void SoundMixer::stopAllAccessible(const void* context, SoundCompletionTarget* player, AccessCheck canAccess) {
  markMatching(*this,
               [&](MixerChannel* c) { return c->player == player && canAccess && canAccess(context, c->creator); });
  purgeStoppedChannels();
}

bool SoundMixer::anyChannelInaccessible(const void* context, AccessCheck canAccess) {
  MutexLocker lock(soundLock());
  for (MixerChannel* c = channels_; c; c = c->next)
    if (canAccess && !canAccess(context, c->creator)) return true;
  return false;
}

void SoundMixer::detachTimeline(const void* timeline) {
  for (MixerChannel* c = channels_; c; c = c->next) {
    if (c->timeline != timeline) continue;
    const void* root = transformProvider_ ? transformProvider_->rootTimeline(c->player) : nullptr;
    c->timeline = root == timeline ? nullptr : root;
  }
}

void SoundMixer::purgeStoppedChannels() {
  std::vector<MixerChannel*> completed;
  {
    MutexLocker lock(soundLock());
    const bool open = isOutputOpen();
    MixerChannel** link = &channels_;
    while (MixerChannel* c = *link) {
      if (!c->stopped) {
        link = &c->next;
        continue;
      }
      if (c->movieVersion >= 10) {
        for (int32_t& samples : c->perBufferSamples) {
          c->samplesPlayed += samples;
          samples = 0;
        }
        c->lastBufferSamples = 0;
      }
      if (open && c->player) c->player->soundStopped();
      dropPass(c);
      *link = c->next;
      c->stopped = false;
      c->mixer = nullptr;
      c->next = nullptr;
      listChanged();
      if (c->complete && c->player && c->source && c->source->wantsCompletion()) {
        completed.push_back(c);  // with the list's reference
      } else {
        c->release();
      }
    }
  }
  // The player's completion list has a lock of its own.
  for (MixerChannel* c : completed) c->player->queueSoundCompletion(c);
}

void SoundMixer::fillBuffer(int32_t index, bool silence) {
  if (index < 0 || index >= kMaxBuffers) return;
  if (dueTimes_[index] != 0) {
    for (MixerChannel* c = channels_; c; c = c->next)
      if (!c->startHeld) c->accountBuffer(index, dueTimes_[index]);
    dueTimes_[index] = 0;
  }
  if (!buffers_[index]) return;
  MixerBufferDescriptor& d = descriptors_[index];
  willFillBuffer(d);
  if (silence) std::memset(d.data, soundSilenceByte(outputFormat_), size_t(d.length));
  else mixSoundChannels(index);
  d.busy = 1;
  submitBuffer(d);
}

void SoundMixer::bufferQueued(int32_t index, int32_t delayMs) {
  if (index < 0 || index >= kMaxBuffers) return;
  descriptors_[index].busy = 0;
  int32_t due = now() + delayMs;
  dueTimes_[index] = due == 0 ? 1 : due;
}

bool SoundMixer::isBufferFree(int32_t index) const {
  return index >= 0 && index < kMaxBuffers && index < bufferCount_ && !descriptors_[index].busy;
}

void SoundMixer::freeBuffers() {
  for (auto& b : buffers_) b.reset();
  for (auto& s : scratch_) s.reset();
  for (auto& d : descriptors_) d = MixerBufferDescriptor{};
}

void SoundMixer::startOutput() {
  MutexLocker serial(outputLock());
  if (isOutputOpen()) return;
  idleBlocks_ = 0;
  const int32_t frames = blockFrames44_ >> soundRateShift(outputFormat_);
  if (!(buffers_[0] && frames == blockFrames_)) {
    freeBuffers();
    blockFrames_ = frames;
    blockBytes_ = frames * soundBytesPerFrame(outputFormat_);
    for (int32_t i = 0; i < bufferCount_; ++i) {
      buffers_[i].reset(new uint8_t[size_t(blockBytes_)]);
      descriptors_[i] = MixerBufferDescriptor{0, buffers_[i].get(), blockBytes_, i, {}};
      prepareBuffer(descriptors_[i]);
    }
  }
  scratchBytes_ = blockFrames44_ * 4;
  std::memset(dueTimes_, 0, sizeof dueTimes_);
  if (buffers_[0]) openOutput(outputFormat_);
  else closeOutputFor(nullptr);
  // The hint goes out under the lock: once it is let go, another player's
  // thread may purge its channels and free the player itself.
  MutexLocker lock(soundLock());
  if (channels_ && channels_->player) channels_->player->soundActive(true);
}

void SoundMixer::closeOutputFor(SoundCompletionTarget*) {
  MutexLocker serial(outputLock());
  if (!isOutputOpen()) return;
  {
    MutexLocker lock(soundLock());
    if (channels_ && channels_->player) channels_->player->soundActive(false);
  }
  closeOutput();
  MutexLocker lock(soundLock());
  openHeldBy_ = nullptr;  // a later open (a resume) has no frame to wait for
  for (auto& d : descriptors_) d.busy = 0;
  for (MixerChannel* c = channels_; c; c = c->next) c->lastBufferTime = 0;
}

void SoundMixer::playerPaused(SoundCompletionTarget* player) {
  MutexLocker serial(outputLock());
  if (!isOutputOpen()) return;
  bool all = true;
  {
    MutexLocker lock(soundLock());
    for (MixerChannel* c = channels_; c; c = c->next)
      if (c->player != player) all = false;
  }
  if (all) closeOutputFor(nullptr);
}

void SoundMixer::playerResumed(SoundCompletionTarget* player) {
  MutexLocker serial(outputLock());
  if (isOutputOpen()) return;
  {
    MutexLocker lock(soundLock());
    for (MixerChannel* c = channels_; c; c = c->next) {
      if (c->player == player) {
        c->fadeIn = true;
        break;
      }
    }
  }
  startOutput();
}

void SoundMixer::checkIdle() {
  if (int64_t(idleBlocks_) * blockFrames44_ > 441000 && shouldCloseWhenIdle()) closeOutputFor(nullptr);
}

void SoundMixer::shutdown() {
  MutexLocker serial(outputLock());
  stopAllChannels();
  closeOutputFor(nullptr);
  freeBuffers();
  std::memset(leftCapture_, 0, sizeof leftCapture_);
  std::memset(rightCapture_, 0, sizeof rightCapture_);
  disposeOutput();
}

void SoundMixer::setPlaybackMode(int32_t mode) {
  if (playbackMode_.exchange(mode) != mode) applyPlaybackMode();
}

}  // namespace tq
