// SoundManager: its making with the mini games' nine effect sounds loaded
// (split, launch, puff, explosion, bounce, won, lost, slow motion and its
// end), and their playing: each starts its sound once from the beginning
// on a channel of its own, stopping nothing and reporting nothing. The
// other sounds, the spoken numbers and their queue are pending for the
// sound work.
#include "bodies/SoundManager.bodies.h"

#include "api/glint/media/Sound.h"
#include "game/AssetFactory.h"

namespace game::impl {

using api::glint_media::Sound;

namespace {

Sound load(pc::Frame& f, pc::Value cls) { return f.coerce<Sound>(f.construct(cls)); }

void playOnce(pc::Frame& f, Sound sound) { f.call(pc::Value(f.deref(sound)), "play"_n); }

}  // namespace

void SoundManager_ctor(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) {
  f.superConstruct<builtin::Object>(self);
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  set_mPoof(self, load(f, a.SndPoof()));
  set_mExplostion(self, load(f, a.SndExplosion()));
  set_mWhoosh(self, load(f, a.SndWhoosh()));
  set_mWon(self, load(f, a.SndWon()));
  set_mLost(self, load(f, a.SndLost()));
  set_mSplit(self, load(f, a.SndSplit()));
  set_mTimeWarp(self, load(f, a.SndTimeWarp()));
  set_mEndTimeWarp(self, load(f, a.SndEndTimeWarp()));
  set_mPong(self, load(f, a.SndPong()));
}

void SoundManager_playBirdPoof(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) { playOnce(f, mPoof(self)); }
void SoundManager_playExplosion(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) {
  playOnce(f, mExplostion(self));
}
void SoundManager_playWhoosh(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) { playOnce(f, mWhoosh(self)); }
void SoundManager_playWon(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) { playOnce(f, mWon(self)); }
void SoundManager_playLost(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) { playOnce(f, mLost(self)); }
void SoundManager_playSplit(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) { playOnce(f, mSplit(self)); }
void SoundManager_playTimeWarp(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) {
  playOnce(f, mTimeWarp(self));
}
void SoundManager_playEndTimeWarp(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) {
  playOnce(f, mEndTimeWarp(self));
}
void SoundManager_playPong(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) { playOnce(f, mPong(self)); }

}  // namespace game::impl
