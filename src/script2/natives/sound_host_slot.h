// Where a script-2 native family built above the player core finds the
// player's side of the Sound class: the runtime's host (the player) has
// this base, and the family casts its host to it. The host type itself is
// the sound layer's (`sound/script2/script2_sound_host.h`), opaque here, so
// the player core includes no sound header for it.
#pragma once

namespace tq {

class Script2SoundHost;

class Script2SoundHostSlot {
 public:
  // Told when the host is taken back (replaced or cleared), while the
  // player still stands: the host lets go of what it holds of the player.
  using Release = void (*)(Script2SoundHost* host);

  Script2SoundHost* script2SoundHost() const { return soundHost_; }
  void setScript2SoundHost(Script2SoundHost* host, Release release = nullptr) {
    Script2SoundHost* old = soundHost_;
    const Release oldRelease = release_;
    soundHost_ = host;
    release_ = release;
    if (old && old != host && oldRelease) oldRelease(old);
  }

 protected:
  ~Script2SoundHostSlot() = default;

 private:
  Script2SoundHost* soundHost_ = nullptr;
  Release release_ = nullptr;
};

}  // namespace tq
