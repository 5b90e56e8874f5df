// SoundManager: the fourteen effects, each played once from its start on a
// channel of its own, and the spoken sounds of the drag-and-drop mode (the
// numbers 1 to 10, minus, plus, equals and six praises in German or
// English): one spoken sound at a time, a solved task read aloud as a chain
// of five, a praise drawn without repeating the last three, and one request
// queued while a spoken sound plays. The end of a praise or of a read-out
// is told to the drag-and-drop game engine, when there is one.
//
// Two things keep the chain sound when channels overlap:
// - The spoken sound's "soundComplete" listener is taken off the channel
//   that ended, and an end from a channel that is no longer the current
//   spoken one changes nothing. After resetSoundManager (which leaves the
//   playing channel hooked) the old sound's end would otherwise clear the
//   playing flag while the next sound plays and unhook the next channel, so
//   its end (a praise, a read-out part) would never be reported.
// - The success effect keeps its own channel, so a spoken sound playing at
//   that moment keeps its channel and stopSound stops the right sound.
// - A sound that gets no channel (no sound output, or every channel in use)
//   counts as ended at once: the chain goes on to its next part, the queue
//   is served and the engine is told, as at a real end, instead of the
//   listener being added to nothing. The end handling runs as a loop, so a
//   run of silent parts never nests.
#include "bodies/SoundManager.bodies.h"

#include "api/glint/events/Event.h"
#include "api/glint/media/Sound.h"
#include "api/glint/media/SoundChannel.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/utils/drag_and_drop/DragAndDropGameEngine.h"
#include "game/views/DragAndDropTaskView.h"

namespace game::impl {

using api::glint_media::Sound;
using game::SoundManager;

namespace {

constexpr int32_t kMinus = 0, kPlus = 11, kEquals = 12, kFirstPraise = 13, kLastPraise = 18;
constexpr int32_t kTypeNone = 0, kTypeSimple = 1, kTypeComplex = 2;

Sound load(pc::Frame& f, pc::Value cls) { return f.coerce<Sound>(f.construct(cls)); }

void playOnce(pc::Frame& f, Sound sound) { f.call(pc::Value(f.deref(sound)), "play"_n); }

// The drag-and-drop game engine hears that a praise or a read-out ended;
// until that screen and its engine exist there is no one to tell.
void tellEngine(pc::Frame& f) {
  game::Main app = f.classOf<AppSettings>().mApp();
  if (!app.p) return;
  game::views::DragAndDropTaskView view = f.deref(app).mDragAndDropView();
  if (!view.p) return;
  game::utils_drag_and_drop::DragAndDropGameEngine engine = f.deref(view).mGameEngine();
  if (!engine.p) return;
  f.deref(engine).onSuccessSoundFinish();
}

// Entry `index` of the spoken table started on the spoken channel, its end
// listened for; false when it got no channel.
bool startSpoken(pc::Frame& f, NN<SoundManager> self, int32_t index) {
  pc::Value sound = f.getIndex(pc::Value(mSoundArray(self)), uint32_t(index));
  pc::Value channel = f.call(sound, "play"_n);
  set_mSoundChannel(self, f.coerce<api::glint_media::SoundChannel>(channel));
  if (channel.isNull()) return false;
  f.call(channel, "addEventListener"_n, "soundComplete"_s, pc::Value(mSoundCompleteListener(self)));
  return true;
}

// What asking for a spoken sound did.
enum class Asked { kNothing, kPlaying, kSilent };

Asked askSound(pc::Frame& f, NN<SoundManager> self, int32_t sndIndex, bool force) {
  if (!mIsSoundPlaying(self)) {
    set_mIsSoundPlaying(self, true);
    set_mIndexOfPlayingSound(self, sndIndex);
    return startSpoken(f, self, sndIndex) ? Asked::kPlaying : Asked::kSilent;
  }
  if (force) {
    set_mSimpleSoundIndex(self, sndIndex);
    set_mForcedSoundType(self, kTypeSimple);
  }
  return Asked::kNothing;
}

Asked askReadOut(pc::Frame& f, NN<SoundManager> self, int32_t sndIndex1, int32_t sndIndex2, int32_t sndIndex3) {
  set_mComplexSoundIndex1(self, sndIndex1);
  set_mComplexSoundIndex2(self, sndIndex2);
  set_mComplexSoundIndex3(self, sndIndex3);
  if (mIsSoundPlaying(self)) {
    set_mForcedSoundType(self, kTypeComplex);
    return Asked::kNothing;
  }
  set_mIsSoundPlaying(self, true);
  set_mComplexSoundProgress(self, 1);
  return startSpoken(f, self, sndIndex1) ? Asked::kPlaying : Asked::kSilent;
}

// The spoken sound ended: the praise told, the chain's next part, then the
// queue; again for each next sound that gets no channel (a chain has five
// parts and one queued request, so the bound is never reached).
void spokenEnded(pc::Frame& f, NN<SoundManager> self) {
  for (uint32_t round : f.loop(64)) {
    (void)round;
    set_mIsSoundPlaying(self, false);
    const int32_t playing = mIndexOfPlayingSound(self);
    if (playing >= kFirstPraise && playing <= kLastPraise) tellEngine(f);
    Asked next = Asked::kNothing;
    switch (mComplexSoundProgress(self)) {
      case 1: {
        const int32_t mode = f.classOf<AppSettings>().GAME_MODE();
        next = askSound(f, self, mode >= 215 && mode <= 217 ? kPlus : kMinus, false);
        set_mComplexSoundProgress(self, 2);
        break;
      }
      case 2:
        next = askSound(f, self, mComplexSoundIndex2(self), false);
        set_mComplexSoundProgress(self, 3);
        break;
      case 3:
        next = askSound(f, self, kEquals, false);
        set_mComplexSoundProgress(self, 4);
        break;
      case 4:
        next = askSound(f, self, mComplexSoundIndex3(self), false);
        set_mComplexSoundProgress(self, 5);
        break;
      case 5:
        set_mComplexSoundProgress(self, 0);
        tellEngine(f);
        break;
      default:
        break;
    }
    if (mComplexSoundProgress(self) == 0) {
      const int32_t queued = mForcedSoundType(self);
      if (queued == kTypeComplex || queued == kTypeSimple) {
        next = queued == kTypeComplex ? askReadOut(f, self, mComplexSoundIndex1(self), mComplexSoundIndex2(self),
                                                   mComplexSoundIndex3(self))
                                      : askSound(f, self, mSimpleSoundIndex(self), false);
        set_mForcedSoundType(self, kTypeNone);
      }
    }
    if (next != Asked::kSilent) return;
  }
}

void dispatchTo(NN<SoundManager> self, uint32_t at, api::glint_events::Event event) {
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::link::SoundManager[at]), 1, a);
}

}  // namespace

void SoundManager_ctor(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  f.superConstruct<builtin::Object>(self);
  auto act = f.newActivation<SoundManager_ctor_Act>();
  act.set_owner(self);
  set_mSoundCompleteListener(self,
                             pc::handleOf<pc::ObjectHandle>(f.newClosure(kFn_SoundManager_ctor_soundEnded, act).object()));
  set_mSuccessSoundCompleteListener(
      self, pc::handleOf<pc::ObjectHandle>(f.newClosure(kFn_SoundManager_ctor_successEnded, act).object()));
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  set_mTrash(self, load(f, a.SndTrash()));
  set_mPoof(self, load(f, a.SndPoof()));
  set_mExplostion(self, load(f, a.SndExplosion()));
  set_mWhoosh(self, load(f, a.SndWhoosh()));
  set_mClick(self, load(f, a.SndClick()));
  set_mWon(self, load(f, a.SndWon()));
  set_mLost(self, load(f, a.SndLost()));
  set_mSplit(self, load(f, a.SndSplit()));
  set_mTimeWarpEnabled(self, load(f, a.SndTimeWarpEnabled()));
  set_mTimeWarp(self, load(f, a.SndTimeWarp()));
  set_mEndTimeWarp(self, load(f, a.SndEndTimeWarp()));
  set_mPong(self, load(f, a.SndPong()));
  set_mStar(self, load(f, a.SndStar()));
  set_mSuccess(self, load(f, a.SndSuccess()));

  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (!s.ENABLE_DRAG_N_DROP_MODE()) return;
  const bool german = s.DRAG_N_DROP_LANGUAGE() == s.GERMAN_LANGUAGE();
  if (!german && s.DRAG_N_DROP_LANGUAGE() != s.ENGLISH_LANGUAGE()) return;
  pc::Value table = f.construct(f.getDefinition("Array"_n), 18);
  const pc::Value classes[19] = {
      german ? a.DeSndMinus() : a.EnSndMinus(),       german ? a.DeSnd1() : a.EnSnd1(),
      german ? a.DeSnd2() : a.EnSnd2(),               german ? a.DeSnd3() : a.EnSnd3(),
      german ? a.DeSnd4() : a.EnSnd4(),               german ? a.DeSnd5() : a.EnSnd5(),
      german ? a.DeSnd6() : a.EnSnd6(),               german ? a.DeSnd7() : a.EnSnd7(),
      german ? a.DeSnd8() : a.EnSnd8(),               german ? a.DeSnd9() : a.EnSnd9(),
      german ? a.DeSnd10() : a.EnSnd10(),             german ? a.DeSndPlus() : a.EnSndPlus(),
      german ? a.DeSndEquals() : a.EnSndEquals(),     german ? a.DeSndSuccess1() : a.EnSndSuccess1(),
      german ? a.DeSndSuccess2() : a.EnSndSuccess2(), german ? a.DeSndSuccess3() : a.EnSndSuccess3(),
      german ? a.DeSndSuccess4() : a.EnSndSuccess4(), german ? a.DeSndSuccess5() : a.EnSndSuccess5(),
      german ? a.DeSndSuccess6() : a.EnSndSuccess6()};
  for (uint32_t i = 0; i < 19; ++i) f.setIndex(table, i, f.construct(classes[i]));
  set_mSoundArray(self, f.coerce<builtin::Array>(table));
}

void SoundManager_ctor_soundEnded(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  dispatchTo(f.deref(f.closureScope<SoundManager_ctor_Act>().owner()), game::link::SoundManager_at::L_onSoundComplete,
             event);
}

void SoundManager_ctor_successEnded(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  dispatchTo(f.deref(f.closureScope<SoundManager_ctor_Act>().owner()),
             game::link::SoundManager_at::L_onSuccessSoundComplete, event);
}

void SoundManager_playTrash(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mTrash(self)); }
void SoundManager_playBirdPoof(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mPoof(self)); }
void SoundManager_playExplosion(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  playOnce(f, mExplostion(self));
}
void SoundManager_playWhoosh(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mWhoosh(self)); }
void SoundManager_playClick(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mClick(self)); }
void SoundManager_playWon(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mWon(self)); }
void SoundManager_playLost(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mLost(self)); }
void SoundManager_playSplit(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mSplit(self)); }
void SoundManager_playTimeWarpEnabled(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  playOnce(f, mTimeWarpEnabled(self));
}
void SoundManager_playTimeWarp(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  playOnce(f, mTimeWarp(self));
}
void SoundManager_playEndTimeWarp(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  playOnce(f, mEndTimeWarp(self));
}
void SoundManager_playPong(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mPong(self)); }
void SoundManager_playStar(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) { playOnce(f, mStar(self)); }

void SoundManager_playSuccess(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  pc::Value channel = f.call(pc::Value(f.deref(mSuccess(self))), "play"_n);
  set_mSuccessSoundChannel(self, f.coerce<api::glint_media::SoundChannel>(channel));
  if (channel.isNull()) {
    tellEngine(f);
    return;
  }
  f.call(channel, "addEventListener"_n, "soundComplete"_s, pc::Value(mSuccessSoundCompleteListener(self)));
}

void SoundManager_playSound(pc::FrameOf<SoundManager>& f, NN<SoundManager> self, int32_t sndIndex, bool force) {
  if (askSound(f, self, sndIndex, force) == Asked::kSilent) spokenEnded(f, self);
}

void SoundManager_playComplexSuccessSound(pc::FrameOf<SoundManager>& f, NN<SoundManager> self, int32_t sndIndex1,
                                          int32_t sndIndex2, int32_t sndIndex3) {
  if (askReadOut(f, self, sndIndex1, sndIndex2, sndIndex3) == Asked::kSilent) spokenEnded(f, self);
}

void SoundManager_playRandomSuccessSound(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  pc::Value math = f.getDefinition("Math"_n);
  auto draw = [&] { return pc::toInt32(6 * f.toNumber(f.call(math, "random"_n)) + 13); };
  int32_t k = draw();
  while (k == mLastSuccessSound1(self) || k == mLastSuccessSound2(self) || k == mLastSuccessSound3(self)) k = draw();
  set_mLastSuccessSound3(self, mLastSuccessSound2(self));
  set_mLastSuccessSound2(self, mLastSuccessSound1(self));
  set_mLastSuccessSound1(self, k);
  SoundManager_playSound(f, self, k, true);
}

void SoundManager_stopSound(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  if (!mIsSoundPlaying(self)) return;
  set_mIsSoundPlaying(self, false);
  pc::Value channel = pc::Value(mSoundChannel(self));
  f.call(channel, "removeEventListener"_n, "soundComplete"_s, pc::Value(mSoundCompleteListener(self)));
  f.call(channel, "stop"_n);
}

void SoundManager_resetSoundManager(pc::FrameOf<SoundManager>& f, NN<SoundManager> self) {
  set_mComplexSoundIndex1(self, 0);
  set_mComplexSoundIndex2(self, 0);
  set_mComplexSoundIndex3(self, 0);
  set_mComplexSoundProgress(self, 0);
  set_mSimpleSoundIndex(self, 0);
  set_mForcedSoundType(self, kTypeNone);
  set_mIndexOfPlayingSound(self, 0);
  set_mIsSoundPlaying(self, false);
}

void SoundManager_onSoundComplete(pc::FrameOf<SoundManager>& f, NN<SoundManager> self,
                                  api::glint_events::Event event) {
  pc::Value ended = f.get(pc::Value(f.deref(event)), "target"_n);
  f.call(ended, "removeEventListener"_n, "soundComplete"_s, pc::Value(mSoundCompleteListener(self)));
  if (!f.strictEquals(ended, pc::Value(mSoundChannel(self)))) return;
  spokenEnded(f, self);
}

void SoundManager_onSuccessSoundComplete(pc::FrameOf<SoundManager>& f, NN<SoundManager> self,
                                         api::glint_events::Event event) {
  pc::Value ended = f.get(pc::Value(f.deref(event)), "target"_n);
  f.call(ended, "removeEventListener"_n, "soundComplete"_s, pc::Value(mSuccessSoundCompleteListener(self)));
  tellEngine(f);
}

}  // namespace game::impl
