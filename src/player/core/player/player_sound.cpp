#include "player/core/player/player_sound.h"

#include <algorithm>

#include "player/movie/timeline/loaded_movie.h"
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

PlayerSound::PlayerSound(SoundMixerHost& globals, int32_t movieVersion)
    : globals_(globals), movieVersion_(movieVersion) {}

PlayerSound::~PlayerSound() {
  stopAll();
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
  channel->loopsLeft = std::max(start.loops, 1);
  if (start.hasInPoint) channel->inPoint = int32_t(std::min<uint32_t>(start.inPoint, 0x7FFFFFFF));
  if (start.hasOutPoint) channel->outPoint = int32_t(std::min<uint32_t>(start.outPoint, 0x7FFFFFFF));
  channel->envelope.count = start.envelopeCount;
  for (int i = 0; i < start.envelopeCount; ++i)
    channel->envelope.points[i] = {start.envelope[i].position, start.envelope[i].left, start.envelope[i].right};
  channel->retain();  // the starter's reference
  if (!mixer_->addChannel(channel, movieVersion_)) {
    channel->release();
    return;
  }
  playing_.push_back({channel, std::move(sound), std::move(source)});
}

void PlayerSound::queueSoundCompletion(MixerChannel* channel) {
  std::lock_guard<std::mutex> lock(completedLock_);
  completed_.push_back(channel);
}

int32_t PlayerSound::runSoundCompletions() {
  // Channels the mixing marked stopped (played out) leave the list here;
  // the completed ones come back through queueSoundCompletion.
  if (mixer_) mixer_->purgeStoppedChannels();
  std::vector<MixerChannel*> done;
  {
    std::lock_guard<std::mutex> lock(completedLock_);
    done.swap(completed_);
  }
  // Event sounds of timelines have no listener: the completion only hands
  // back the list's reference.
  for (MixerChannel* c : done) c->release();
  if (!mixer_ || playing_.empty()) return int32_t(done.size());
  // A channel only its starter holds is out of the mixer for good.
  std::vector<Playing> finished;
  {
    MutexLocker lock(mixer_->soundLock());
    auto keep = std::stable_partition(playing_.begin(), playing_.end(),
                                      [](const Playing& p) { return p.channel->referenceCount() > 1; });
    std::move(keep, playing_.end(), std::back_inserter(finished));
    playing_.erase(keep, playing_.end());
  }
  for (Playing& p : finished) p.channel->release();
  return int32_t(done.size());
}

void PlayerSound::stopAll() {
  if (mixer_) mixer_->stopPlayerSounds(this);
}

}  // namespace tq
