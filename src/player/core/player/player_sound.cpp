#include "player/core/player/player_sound.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "stage/list/display_node.h"
#include "player/movie/timeline/loaded_movie.h"
#include "script2/objects/object.h"
#include "sound/codecs/sound_format.h"
#include "sound/mixer/sound_mixer_output.h"

namespace tq {

struct PlayerSound::SharedSound {
  std::vector<uint8_t> bytes;
  SoundData data;
};

// A definition's event sound: completes into the player's list.
class PlayerSound::EventSource final : public MixerChannelSource {
 public:
  explicit EventSource(const void* owner) : owner_(owner) {}
  bool wantsCompletion() const override { return true; }
  const void* owner() const override { return owner_; }

 private:
  const void* owner_;
};

// A timeline's stream: blocks copied in by the player's thread, taken by
// the mixer's fetch; both under the sound lock.
class PlayerSound::StreamSource final : public MixerChannelSource {
 public:
  struct Block {
    std::vector<uint8_t> bytes;
    int32_t samples = 0;
    int32_t skip = 0;
    bool last = false;  // the stream pauses or ends after it
    uint32_t format = 0;  // net-stream PCM: the block's own format (0: the stream's)
    int64_t timeMs = -1;  // net-stream PCM: the stream time of its first frame
  };
  StreamSource(const void* owner, uint32_t format, int32_t blockSamples, bool netStream = false)
      : owner_(owner), netStream_(netStream) {
    data.format = format;
    data.streamBlockSamples = blockSamples;
  }
  bool isStream() const override { return true; }
  bool isNetStream() const override { return netStream_; }
  int32_t catchUpHint() const override { return catchUp; }
  const void* owner() const override { return owner_; }
  bool fetch(MixerChannel& channel) override {
    if (pending.empty() || paused) return false;
    current_ = std::move(pending.front());
    pending.pop_front();
    queuedSamples -= current_.samples;
    if (current_.format) data.format = current_.format;
    data.data = current_.bytes.data();
    data.dataLength = int32_t(current_.bytes.size());
    data.sampleCount = uint32_t(std::max(current_.samples, 0));
    data.dataComplete = current_.last;
    if (netStream_ && current_.timeMs >= 0) {
      // The stamp of frame 0 (of the frames counted at 44.1 kHz) follows the
      // blocks' own stamps, moved only when they are more than 50 ms off;
      // a move counts from this block's first frame on, when it is heard.
      const double expected = baseMs + double(fetched44k) * 1000.0 / 44100.0;
      if (!baseSet || std::abs(expected - double(current_.timeMs)) > 50.0) {
        baseMs = double(current_.timeMs) - double(fetched44k) * 1000.0 / 44100.0;
        baseSet = true;
        if (bases.size() >= 64) bases.pop_front();
        bases.push_back({fetched44k, baseMs});
      }
    }
    if (netStream_) fetched44k += uint64_t(data.sampleCount) << soundRateShift(data.format);
    // The MP3 decoder gives a block's last frame with the next block (it
    // needs that frame's header): frames a block owes when it is replaced
    // are the next one's to play, so the stream's last block (marked
    // last, decoded whole) plays its own and the one it was owed.
    // At most a frame's worth: a stream that decodes nothing owes no more.
    const int32_t owed = soundCodecId(data.format) == kCodecMp3 ? std::clamp(channel.blockFramesLeft, 0, 1152) : 0;
    channel.blockFramesLeft = owed + int32_t(data.sampleCount);
    if (channel.decoder) {
      channel.decoder->open(&data, false, false);
      if (current_.skip > 0) channel.decoder->decode(nullptr, current_.skip);
    }
    return true;
  }

  SoundData data;
  std::deque<Block> pending;
  int64_t queuedSamples = 0;
  // A net-stream sound whose stream is paused: nothing more is fetched.
  bool paused = false;
  // Net-stream sound: how much faster its stream wants it played to bring
  // an overfull buffer back (the time stretcher's hint; 0: normal speed).
  int32_t catchUp = 0;
  // Net-stream position: frames fetched (at 44.1 kHz) and the stream time
  // of frame 0.
  uint64_t fetched44k = 0;
  double baseMs = 0;
  bool baseSet = false;
  // The channel's count is only believed once a block due ahead was
  // accounted: the first blocks after the output opens are counted as
  // due when mixed, long before they are heard.
  bool positionTrusted = false;
  // The stamp of frame 0 from each frame on (frames at 44.1 kHz), oldest
  // first: what is mixed ahead must not move what is heard now.
  std::deque<std::pair<uint64_t, double>> bases;

 private:
  const void* owner_;
  bool netStream_;
  Block current_;
};

PlayerSound::PlayerSound(SoundMixerHost& globals, int32_t movieVersion)
    : globals_(globals), movieVersion_(movieVersion) {}

PlayerSound::~PlayerSound() {
  releaseStarts();  // the output's first block never waits on a player that went
  // Streams go first; their timelines forget the handles (a timeline that
  // goes later must not hand a stale one back).
  while (!streams_.empty()) {
    Stream* s = streams_.back().get();
    if (SoundStreamState* st = s->timeline->soundState()) st->channel = nullptr;
    stopStreamChannel(reinterpret_cast<TimelineStreamChannel*>(s));
  }
  while (!netSounds_.empty()) stopNetStreamSound(netSounds_.back().get());
  stopAll();  // script channels drop their peers here
  runSoundCompletions();
  // Whatever the mixer still lists is stopped: purge, then drop our holds.
  if (mixer_) {
    mixer_->purgeStoppedChannels();
    mixer_->closeOutputFor(this);
  }
  runSoundCompletions();
  for (Playing& p : playing_) p.channel->release();
  playing_.clear();
}

PlayerSound::CellHold::CellHold(script2::SampleCountCell* cell) : cell_(cell) {
  if (cell_) cell_->retain();
}

PlayerSound::CellHold& PlayerSound::CellHold::operator=(CellHold&& other) noexcept {
  if (this != &other) {
    if (cell_) cell_->release();
    cell_ = other.cell_;
    other.cell_ = nullptr;
  }
  return *this;
}

PlayerSound::CellHold::~CellHold() {
  if (cell_) cell_->release();
}

std::shared_ptr<PlayerSound::SharedSound> PlayerSound::soundFor(const CharacterDef& def) {
  SoundKey key{def.owner, def.id, def.data, def.dataLength, def.soundFormat};
  if (auto found = sounds_.find(key); found != sounds_.end())
    if (std::shared_ptr<SharedSound> s = found->second.lock()) return s;
  auto s = std::make_shared<SharedSound>();
  if (def.data && def.dataLength > 0) s->bytes.assign(def.data, def.data + def.dataLength);
  s->data.format = def.soundFormat;
  s->data.sampleCount = def.soundSampleCount;
  s->data.data = s->bytes.data();
  s->data.dataLength = int32_t(s->bytes.size());
  s->data.seekSamples = int16_t(def.soundSeekSamples);
  s->data.dataComplete = true;
  measureSoundData(s->data);
  sounds_[key] = s;
  // Forget records no channel uses any more.
  for (auto it = sounds_.begin(); it != sounds_.end();) it = it->second.expired() ? sounds_.erase(it) : std::next(it);
  return s;
}

void PlayerSound::startEventSound(TimelineThread& timeline, const CharacterDef& def, const SoundStartInfo& start) {
  if (!isKnownSoundCodec(def.soundFormat)) return;
  if (!mixer_) mixer_ = getSoundMixer(globals_);
  std::shared_ptr<SharedSound> sound = soundFor(def);
  auto source = std::make_unique<EventSource>(timeline.movie());
  auto* channel = new MixerChannel(this, nullptr);
  channel->source = source.get();
  channel->sound = &sound->data;
  channel->timeline = &timeline;
  channel->tag = &def;
  channel->soundInfoFlags = start.flags & (MixerChannel::kNoMultiple | MixerChannel::kStopSound);
  channel->buttonSound = start.buttonSound;
  channel->loopsLeft = std::max(start.loops, 1);
  if (start.hasInPoint) channel->inPoint = int32_t(std::min<uint32_t>(start.inPoint, 0x7FFFFFFF));
  if (start.hasOutPoint) channel->outPoint = int32_t(std::min<uint32_t>(start.outPoint, 0x7FFFFFFF));
  channel->envelope.count = start.envelopeCount;
  for (int i = 0; i < start.envelopeCount; ++i)
    channel->envelope.points[i] = {start.envelope[i].position, start.envelope[i].left, start.envelope[i].right};
  channel->retain();  // the starter's reference
  channel->startHeld = holdingStarts_;
  walkTimelineTransform(&timeline);
  if (!mixer_->addChannel(channel, movieVersion_)) {
    channel->release();
    return;
  }
  playing_.push_back({channel, std::move(sound), std::move(source), CellHold(start.positionCell)});
}

namespace {

// From the timeline's display object up to (not including) the root: each
// sprite with a timeline of its own adds that timeline's transform. A
// timeline without a display object plays through its own.
SoundTransformRecord walkedTransform(const TimelineThread* timeline, const void* root) {
  SoundTransformRecord a;
  auto* d = static_cast<const CoreDisplayObject*>(timeline->displayObject());
  if (!d) {
    if (const SoundStreamState* s = timeline->soundState()) combineTransforms(&a, a, s->transform);
    return a;
  }
  for (const CoreDisplayObject* n = d; n && n != root; n = n->parent()) {
    const int32_t kind = n->kind();
    if (kind != DisplayCharacterDef::kSprite && kind != DisplayCharacterDef::kScriptClip &&
        kind != DisplayCharacterDef::kPlayerObject)
      continue;
    auto* t = static_cast<const TimelineThread*>(n->timeline());
    if (const SoundStreamState* s = t ? t->soundState() : nullptr) combineTransforms(&a, a, s->transform);
  }
  return a;
}

}  // namespace

SoundTransformRecord PlayerSound::timelineSoundTransform(const void* timeline) const {
  auto it = timelineTransforms_.find(timeline);
  return it == timelineTransforms_.end() ? SoundTransformRecord{} : it->second;
}

void PlayerSound::walkTimelineTransform(const TimelineThread* timeline) {
  const SoundTransformRecord t = walkedTransform(timeline, rootDisplay_);
  MutexLocker lock(mixer_->soundLock());
  timelineTransforms_[timeline] = t;
}

void PlayerSound::refreshTimelineTransforms(const void* rootDisplayObject) {
  rootDisplay_ = rootDisplayObject;
  if (!mixer_) return;
  // The timelines the channels name (the mixer moves a destroyed one's
  // channels to the root, under its lock).
  std::vector<const void*> timelines;
  {
    MutexLocker lock(mixer_->soundLock());
    for (const Playing& p : playing_)
      if (p.channel->timeline) timelines.push_back(p.channel->timeline);
    for (const auto& s : streams_)
      if (s->channel && s->channel->timeline) timelines.push_back(s->channel->timeline);
  }
  std::map<const void*, SoundTransformRecord> walked;
  for (const void* t : timelines)
    if (!walked.count(t)) walked[t] = walkedTransform(static_cast<const TimelineThread*>(t), rootDisplayObject);
  MutexLocker lock(mixer_->soundLock());
  timelineTransforms_.swap(walked);
}

void PlayerSound::queueSoundCompletion(MixerChannel* channel) { putSoundCompletion(channel); }

void PlayerSound::putSoundCompletion(MixerChannel* channel) {
  if (!channel) return;
  auto* record = new PendingCompletion{channel, nullptr};
  std::lock_guard<std::mutex> lock(soundLock_);
  record->next = pendingCompletions_;
  pendingCompletions_ = record;
}

MixerChannel* PlayerSound::takeSoundCompletion() {
  PendingCompletion* record;
  {
    std::lock_guard<std::mutex> lock(soundLock_);
    record = pendingCompletions_;
    if (!record) return nullptr;
    pendingCompletions_ = record->next;
  }
  MixerChannel* channel = record->channel;
  delete record;
  return channel;
}

int32_t PlayerSound::runSoundCompletions() {
  // Channels the mixing marked stopped (played out) leave the list here;
  // the completed ones come back through queueSoundCompletion.
  if (mixer_) mixer_->purgeStoppedChannels();
  feedStreams();
  // The list gives the newest first; script hears them as they completed.
  std::vector<MixerChannel*> done;
  while (MixerChannel* c = takeSoundCompletion()) done.push_back(c);
  std::reverse(done.begin(), done.end());
  settleScriptChannels(done);
  // Event sounds of timelines have no listener: the completion only hands
  // back the list's reference.
  for (MixerChannel* c : done) c->release();
  if (!mixer_ || (playing_.empty() && streamCells_.empty())) return int32_t(done.size());
  // A channel only its starter holds is out of the mixer for good.
  std::vector<Playing> finished;
  {
    MutexLocker lock(mixer_->soundLock());
    // Script-2 Sounds read where their sound is (in 44.1 kHz samples) as
    // of this step, never how far the mixing thread has got since.
    for (const Playing& p : playing_)
      if (script2::SampleCountCell* cell = p.cell.get())
        cell->set(p.channel->position << soundRateShift(p.sound->data.format));
    // A stream counts from the frame it began at; until the mixer plays it
    // the cell keeps what a seek wrote.
    for (const auto& [timeline, hold] : streamCells_)
      for (const auto& s : streams_)
        if (s->timeline == timeline && s->added && !s->refused) {
          const int64_t before = int64_t(s->startFrame) * s->source->data.streamBlockSamples
                                 << soundRateShift(s->source->data.format);
          hold.get()->set(int32_t(std::min<int64_t>(before + s->channel->samplesPlayed, INT32_MAX)));
        }
    auto keep = std::stable_partition(playing_.begin(), playing_.end(),
                                      [](const Playing& p) { return p.channel->referenceCount() > 1; });
    std::move(keep, playing_.end(), std::back_inserter(finished));
    playing_.erase(keep, playing_.end());
  }
  for (Playing& p : finished) p.channel->release();
  return int32_t(done.size());
}

TimelineStreamChannel* PlayerSound::startStreamChannel(TimelineThread& timeline, const SoundStreamState& state,
                                                      int64_t startSample) {
  const uint32_t format = state.streamFormat;
  if (!isKnownSoundCodec(format)) return nullptr;
  if (!mixer_) mixer_ = getSoundMixer(globals_);
  auto stream = std::make_unique<Stream>();
  stream->timeline = &timeline;
  stream->source = std::make_unique<StreamSource>(timeline.movie(), format, state.samplesPerBlock);
  auto* channel = new MixerChannel(this, nullptr);
  channel->source = stream->source.get();
  channel->sound = &stream->source->data;
  channel->timeline = &timeline;
  channel->retain();  // the starter's reference
  walkTimelineTransform(&timeline);
  stream->channel = channel;
  stream->startFrame = std::max(state.framesFed, 0);
  streams_.push_back(std::move(stream));
  (void)startSample;  // the lead compares the mixer's block count with the frames
  return reinterpret_cast<TimelineStreamChannel*>(streams_.back().get());
}

void PlayerSound::setStreamPositionCell(const TimelineThread* timeline, script2::SampleCountCell* cell) {
  auto it = std::find_if(streamCells_.begin(), streamCells_.end(), [&](const auto& c) { return c.first == timeline; });
  if (it != streamCells_.end()) streamCells_.erase(it);
  if (timeline && cell) streamCells_.emplace_back(timeline, CellHold(cell));
}

void PlayerSound::stopStreamChannel(TimelineStreamChannel* handle) {
  auto* stream = reinterpret_cast<Stream*>(handle);
  auto it = std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s.get() == stream; });
  if (it == streams_.end()) return;
  std::unique_ptr<Stream> gone = std::move(*it);
  streams_.erase(it);
  releaseStreamChannel(gone->channel, gone->added);
}

void PlayerSound::releaseStreamChannel(MixerChannel* channel, bool added) {
  // Stopped and purged under the sound lock: no fetch runs on it after this.
  if (added) {
    channel->stop();
    if (mixer_) mixer_->purgeStoppedChannels();
  }
  channel->release();
}

void PlayerSound::streamBlock(TimelineStreamChannel* handle, const StreamSoundBlock& block) {
  auto* stream = reinterpret_cast<Stream*>(handle);
  if (!mixer_ || !block.data || block.length <= 0) return;
  StreamSource::Block b;
  b.bytes.assign(block.data, block.data + block.length);
  b.samples = block.samples;
  b.skip = block.skipSamples;
  MutexLocker lock(mixer_->soundLock());
  stream->source->queuedSamples += b.samples;
  stream->source->pending.push_back(std::move(b));
}

void PlayerSound::streamPaused(TimelineStreamChannel* handle) {
  auto* stream = reinterpret_cast<Stream*>(handle);
  if (!mixer_) return;
  MutexLocker lock(mixer_->soundLock());
  // The newest block given is the last for now; when the mixer already
  // holds it, the block it decodes is.
  if (!stream->source->pending.empty())
    stream->source->pending.back().last = true;
  else
    stream->source->data.dataComplete = true;
}

void PlayerSound::feedStreams() {
  if (!mixer_) return;
  for (size_t i = 0; i < streams_.size(); ++i) {
    Stream* s = streams_[i].get();
    const int64_t wanted = soundRateHz(s->source->data.format) / 2;  // half a second ahead
    for (int frames = 0; frames < 256; ++frames) {
      int64_t queued;
      {
        MutexLocker lock(mixer_->soundLock());
        queued = s->source->queuedSamples;
      }
      if (queued >= wanted) break;
      // The feeder may stop the stream (its timeline's end): look again.
      if (!feedStreamSound(*s->timeline)) break;
      if (i >= streams_.size() || streams_[i].get() != s) break;
    }
    if (i >= streams_.size() || streams_[i].get() != s) continue;
    // A stream reaches the mixer with data to play: one that opens starved
    // would hold the output's first blocks empty.
    if (!s->added && !s->refused && s->source->queuedSamples > 0) {
      s->channel->startHeld = holdingStarts_;
      if (mixer_->addChannel(s->channel, movieVersion_))
        s->added = true;
      else
        s->refused = true;
    }
  }
}

// A NetStream's sound: 16-bit (or 8-bit) PCM at one of the mixer's four
// rates, queued as it was decoded; the channel joins the mixer with its
// first block, so it never opens starved.
struct PlayerSound::NetStreamSound {
  MixerChannel* channel = nullptr;
  std::unique_ptr<StreamSource> source;
  bool added = false;
  bool refused = false;
};

PlayerSound::NetStreamSound* PlayerSound::startNetStreamSound(const void* owner) {
  if (!mixer_) mixer_ = getSoundMixer(globals_);
  auto sound = std::make_unique<NetStreamSound>();
  sound->source = std::make_unique<StreamSource>(owner, soundFormatWord(kCodecPcmLittleEndian, 3, true, true), 1024,
                                                 true);
  auto* channel = new MixerChannel(this, nullptr);
  channel->source = sound->source.get();
  channel->sound = &sound->source->data;
  // Its stream may ask it to catch up; at hint 0 the stretcher passes the
  // sound through untouched until it first does.
  channel->ensureTimeStretcher();
  channel->retain();  // the starter's reference
  sound->channel = channel;
  netSounds_.push_back(std::move(sound));
  return netSounds_.back().get();
}

bool PlayerSound::netStreamPcm(NetStreamSound* sound, const uint8_t* pcm, size_t bytes, uint32_t rateHz,
                               int32_t channels, int32_t bytesPerSample, int64_t timeMs) {
  if (!mixer_ || !pcm || bytes == 0 || !ownsNetSound(sound)) return false;
  int32_t rateIndex = -1;
  for (int32_t i = 0; i < 4; ++i)
    if (uint32_t(soundRateHz(soundFormatWord(0, uint32_t(i), true, false))) == rateHz) rateIndex = i;
  // Only what the mixer's stream path plays; the audio stage gives nothing
  // else, so anything else is dropped rather than played at a wrong pitch.
  if (rateIndex < 0 || (channels != 1 && channels != 2) || (bytesPerSample != 1 && bytesPerSample != 2)) return false;
  StreamSource::Block b;
  b.format = soundFormatWord(bytesPerSample == 2 ? kCodecPcmLittleEndian : kCodecPcm, uint32_t(rateIndex),
                             bytesPerSample == 2, channels == 2);
  const size_t frame = size_t(channels * bytesPerSample);
  b.samples = int32_t(std::min<size_t>(bytes / frame, 1 << 20));
  if (b.samples == 0) return false;
  b.bytes.assign(pcm, pcm + size_t(b.samples) * frame);
  b.timeMs = timeMs;
  {
    MutexLocker lock(mixer_->soundLock());
    sound->source->queuedSamples += b.samples;
    sound->source->pending.push_back(std::move(b));
  }
  if (!sound->added && !sound->refused) {
    sound->channel->startHeld = holdingStarts_;
    if (mixer_->addChannel(sound->channel, movieVersion_))
      sound->added = true;
    else
      sound->refused = true;
  }
  return sound->added;
}

PlayerSound::NetStreamPosition PlayerSound::netStreamPosition(const NetStreamSound* sound) const {
  NetStreamPosition p;
  if (!mixer_ || !ownsNetSound(sound) || !sound->added || sound->refused) return p;
  MutexLocker lock(mixer_->soundLock());
  StreamSource& src = *sound->source;
  const MixerChannel& c = *sound->channel;
  if (src.paused || !src.baseSet) return p;
  const int64_t heard = c.samplesPlayed;
  if (heard > 0 && c.msSinceLastBlock() < 0) src.positionTrusted = true;
  if (heard <= 0 || !src.positionTrusted) {
    p.state = NetStreamPosition::kWaiting;
    return p;
  }
  // Played to the end of what it was given.
  if (c.starved && src.pending.empty()) return p;
  // The frames accounted are those of the blocks mixed and handed to the
  // output; the last is due to have played at its due time, which lies
  // ahead while it is still queued (so this is negative then). Past it, at
  // most a block's time more.
  const double since = std::min(double(c.msSinceLastBlock()), 1024 * 1000.0 / 44100.0);
  const double heard44k = double(heard) + since * 44.1;
  while (src.bases.size() > 1 && double(src.bases[1].first) <= heard44k) src.bases.pop_front();
  const double base = src.bases.empty() ? src.baseMs : src.bases.front().second;
  p.state = NetStreamPosition::kHeard;
  p.ms = base + heard44k * 1000.0 / 44100.0;
  return p;
}

void PlayerSound::setNetStreamTransform(NetStreamSound* sound, const SoundTransformRecord& t) {
  if (!ownsNetSound(sound)) return;
  sound->channel->setTransform(t.volume, t.leftToLeft, t.rightToLeft, t.leftToRight, t.rightToRight);
}

void PlayerSound::setNetStreamPaused(NetStreamSound* sound, bool paused) {
  if (!mixer_ || !ownsNetSound(sound)) return;
  MutexLocker lock(mixer_->soundLock());
  sound->source->paused = paused;
}

void PlayerSound::setNetStreamCatchUp(NetStreamSound* sound, int32_t hint) {
  if (!ownsNetSound(sound)) return;
  if (!mixer_) {
    sound->source->catchUp = hint;
    return;
  }
  MutexLocker lock(mixer_->soundLock());
  sound->source->catchUp = hint;
}

bool PlayerSound::ownsNetSound(const NetStreamSound* sound) const {
  return sound && std::any_of(netSounds_.begin(), netSounds_.end(), [&](const auto& s) { return s.get() == sound; });
}

void PlayerSound::stopNetStreamSound(NetStreamSound* sound) {
  auto it = std::find_if(netSounds_.begin(), netSounds_.end(), [&](const auto& s) { return s.get() == sound; });
  if (it == netSounds_.end()) return;
  std::unique_ptr<NetStreamSound> gone = std::move(*it);
  netSounds_.erase(it);
  releaseStreamChannel(gone->channel, gone->added);
}

bool PlayerSound::streamHoldsTimeline(TimelineThread& timeline) {
  if (streams_.empty() || !mixer_) return false;
  for (const auto& s : streams_) {
    if (s->timeline != &timeline) continue;
    if (!s->added || s->refused || s->source->data.streamBlockSamples == 0 || !timeline.isPlaying()) return false;
    const SoundStreamState* st = timeline.soundState();
    if (!st || st->ended) return false;
    int32_t index;
    {
      MutexLocker lock(mixer_->soundLock());
      if (s->channel->stopped || !s->channel->mixer) return false;
      index = s->channel->streamFrameIndex();
    }
    return s->startFrame + index < timeline.currentFrame();
  }
  return false;
}

TimelineThread* PlayerSound::soundLead(int32_t* ahead, int32_t* blockSamples, uint32_t* format) {
  if (!mixer_) return nullptr;
  for (const auto& s : streams_) {
    TimelineThread& timeline = *s->timeline;
    if (!s->added || s->refused || s->source->data.streamBlockSamples == 0 || !timeline.isPlaying()) continue;
    int32_t index;
    {
      MutexLocker lock(mixer_->soundLock());
      if (s->channel->stopped || !s->channel->mixer) continue;
      index = s->channel->streamFrameIndex();
    }
    *ahead = s->startFrame + index - timeline.currentFrame();
    *blockSamples = s->source->data.streamBlockSamples;
    *format = s->source->data.format;
    return &timeline;
  }
  return nullptr;
}

void PlayerSound::setGlobalSoundTransform(const SoundTransformRecord& record) {
  if (mixer_) {
    MutexLocker lock(mixer_->soundLock());
    globalTransform_ = record;
  } else {
    globalTransform_ = record;
  }
}

void PlayerSound::setButtonSoundTransform(const SoundTransformRecord& record) {
  if (mixer_) {
    MutexLocker lock(mixer_->soundLock());
    buttonTransform_ = record;
  } else {
    buttonTransform_ = record;
  }
}

SoundMixerOutput* PlayerSound::ensureMixer() {
  if (!mixer_) mixer_ = getSoundMixer(globals_);
  return mixer_;
}

void PlayerSound::releaseStarts() {
  holdingStarts_ = false;
  if (mixer_) mixer_->releaseHeldStarts(this);
}

bool PlayerSound::startScriptChannel(MixerChannel* channel) {
  channel->startHeld = holdingStarts_;
  if (!ensureMixer()->addChannel(channel, movieVersion_)) return false;
  channel->retain();
  scripted_.push_back(channel);
  return true;
}

void PlayerSound::settleScriptChannels(std::vector<MixerChannel*>& done) {
  if (scripted_.empty()) return;
  // Generated sound asks its listeners for more (they may start or stop
  // channels: the walk copes).
  if (mixer_) mixer_->startPendingChannels(this);
  // Each channel's progress as of this step, the completing ones included
  // (the purge took them off the mixer, so theirs is final).
  if (mixer_) {
    MutexLocker lock(mixer_->soundLock());
    for (MixerChannel* c : scripted_) static_cast<ScriptChannelSource*>(c->source)->progressed(*c);
  }
  // Completions first, in the order the mixer let go of the channels; a
  // listener may start or stop sounds, so the list is looked up each time.
  for (MixerChannel* c : done) {
    auto it = std::find(scripted_.begin(), scripted_.end(), c);
    if (it == scripted_.end()) continue;
    scripted_.erase(it);
    static_cast<ScriptChannelSource*>(c->source)->completed(*c);
    MutexLocker lock(mixer_->soundLock());
    c->release();  // ours; the list's reference goes with the other completions
  }
  // A channel the mixer no longer lists was stopped or refused, unless it
  // completed: that one is on its way through the completion list (the
  // purge unlists it before it hands it over).
  std::vector<MixerChannel*> gone;
  {
    MutexLocker lock(mixer_->soundLock());
    auto keep = std::stable_partition(scripted_.begin(), scripted_.end(),
                                      [](MixerChannel* c) { return c->mixer.load() != nullptr || c->complete; });
    gone.assign(keep, scripted_.end());
    scripted_.erase(keep, scripted_.end());
  }
  for (MixerChannel* c : gone) {
    static_cast<ScriptChannelSource*>(c->source)->released(*c);
    MutexLocker lock(mixer_->soundLock());
    c->release();
  }
}

void PlayerSound::stopAll() {
  if (mixer_) mixer_->stopPlayerSounds(this);
  // Script channels stopped with the player's content report nothing, not
  // even a completion already on its way.
  std::vector<MixerChannel*> scripted;
  scripted.swap(scripted_);
  for (MixerChannel* c : scripted) {
    static_cast<ScriptChannelSource*>(c->source)->released(*c);
    MutexLocker lock(mixer_->soundLock());
    c->release();
  }
}

}  // namespace tq
