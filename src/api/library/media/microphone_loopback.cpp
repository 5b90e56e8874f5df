/*
 * Plays a microphone back to its own user by carrying packets between two threads. The device
 * hands packets to deliver, which queues them under waitingLock_, and play empties that queue on
 * the player's thread into the object's own stream player. playing_ is guarded by the same lock
 * and decides whether packets are still accepted. An attachment on the player lists the running
 * loop-backs, so they can be stopped when the player ends. Lifetime tokens tell a loop-back
 * whether its list and its device still exist before it touches either.
 */
#include "api/library/media/microphone_loopback.h"

#include <algorithm>
#include <vector>

#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/player_sound.h"

namespace api::natives {

using namespace tq;

// A player's running loop-backs (a player attachment).
class MicrophoneLoopBacks final : public CorePlayer::Attachment {
 public:
  ~MicrophoneLoopBacks() override {
    // Moved out first, so the loop runs over a local vector. The list's own lifetime token has not
    // expired yet here, which is why playerEnding clears list_ before stopping: unlist then leaves
    // this list alone.
    std::vector<MicrophoneLoopBack*> ending = std::move(running_);
    for (MicrophoneLoopBack* l : ending) l->playerEnding();
  }
  static MicrophoneLoopBacks* of(CorePlayer& player) {
    auto* m = static_cast<MicrophoneLoopBacks*>(player.attachment(&kKey));
    // The attachment is made on first use, keyed by the address of kKey.
    if (!m)
      m = static_cast<MicrophoneLoopBacks*>(player.setAttachment(&kKey, std::make_unique<MicrophoneLoopBacks>()));
    return m;
  }
  void add(MicrophoneLoopBack* l) { running_.push_back(l); }
  void remove(MicrophoneLoopBack* l) { running_.erase(std::remove(running_.begin(), running_.end(), l), running_.end()); }
  std::weak_ptr<const void> lifetime() const { return alive_; }

 private:
  static constexpr char kKey = 0;  // compared only
  std::vector<MicrophoneLoopBack*> running_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

MicrophoneLoopBack::MicrophoneLoopBack(CorePlayer* player, MicrophoneDevice* device)
    : player_(player), device_(device), deviceLifetime_(device->lifetime()) {
  CoreGlobals* globals = player->globals();
  MicrophoneLoopBacks* list = MicrophoneLoopBacks::of(*player);
  list->add(this);
  list_ = list;
  listLifetime_ = list->lifetime();
  stream_ = std::make_unique<StreamAudioPlayer>(static_cast<StreamAudioHost*>(this), nullptr,
                                                globals ? getStreamAudioPlayerRegistry(*globals) : nullptr);
  {
    // Set before addConsumer, because deliver drops packets while playing_ is false.
    MutexLocker lock(waitingLock_.section());
    playing_ = true;
  }
  device_->addConsumer(this);
}

MicrophoneLoopBack::~MicrophoneLoopBack() {
  stop(true);
  // A stream player whose globals (and registry) went first is left alone.
  if (stream_) (void)stream_.release();
}

void MicrophoneLoopBack::deliver(const MicrophonePacket& packet) {
  MutexLocker lock(waitingLock_.section());
  if (!playing_) return;
  // A full queue loses its oldest packet: with 64 waiting, the next one pushes out the first and
  // the size stays 64.
  if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
  waiting_.push_back(packet);
}

void MicrophoneLoopBack::play(const SoundTransformRecord* transform) {
  if (!stream_) return;
  std::deque<MicrophonePacket> taken;
  {
    // The queue is swapped out whole, so the lock is not held while packets are played and deliver
    // is not kept waiting.
    MutexLocker lock(waitingLock_.section());
    taken.swap(waiting_);
  }
  for (MicrophonePacket& packet : taken) {
    if (packet.payload.empty()) continue;  // a silence mark: nothing to hear
    uint32_t streamId = 0;
    if (transform) {
      // The trailer is five 32-bit values, low byte first, 20 bytes in all: a volume of 100 is
      // appended as 100, 0, 0, 0. The stream id tells the stream player that the trailer is there.
      const int32_t t[5] = {transform->volume, transform->leftToLeft, transform->rightToLeft,
                            transform->leftToRight, transform->rightToRight};
      for (int32_t v : t)
        for (int k = 0; k < 4; ++k) packet.payload.push_back(uint8_t(uint32_t(v) >> (8 * k)));
      streamId = StreamAudioPlayer::kTransformTrailerStream;
    }
    stream_->playMessage(packet.payload.data(), uint32_t(packet.payload.size()), uint32_t(packet.timeMs), streamId,
                         this, nullptr);
  }
}

void MicrophoneLoopBack::playerEnding() {
  list_ = nullptr;
  stop(false);
}

void MicrophoneLoopBack::stop(bool endMessage) {
  unlist();
  {
    MutexLocker lock(waitingLock_.section());
    // Makes a second stop harmless: after playerEnding, the destructor's call returns here.
    if (!playing_) return;
    playing_ = false;
    waiting_.clear();
  }
  if (deviceLifetime_.expired()) return;  // the globals went: the device and the registry with them
  device_->removeConsumer(this);
  if (endMessage && stream_) {
    // The end message has zero length, but still gets a valid pointer.
    const uint8_t none = 0;
    stream_->playMessage(&none, 0, uint32_t(timerMs()), 0, this, nullptr);
  }
  stream_.reset();
}

void MicrophoneLoopBack::unlist() {
  if (list_ && !listLifetime_.expired()) list_->remove(this);
  list_ = nullptr;
}

int32_t MicrophoneLoopBack::timerMs() { return player_->currentTime(); }

bool MicrophoneLoopBack::convert8kAnd16kAudio() const {
  CoreGlobals* globals = player_->globals();
  return globals && globals->config().convert8kAnd16kAudio;
}

SoundTransformRecord MicrophoneLoopBack::globalSoundTransform() const {
  PlayerSound* sound = player_->playerSound();
  return sound ? sound->globalSoundTransform() : SoundTransformRecord{};
}

// The loop-back plays as a timeline's sound (one with a display object).
SoundTransformRecord MicrophoneLoopBack::timelineTransform(const void*, bool* hasDisplay) {
  *hasDisplay = true;
  return {};
}

}  // namespace api::natives
