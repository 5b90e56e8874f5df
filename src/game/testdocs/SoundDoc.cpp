// The sound manager's test document: scripts of spoken-sound requests over
// a fake sound clock (the document ends each sound by dispatching
// "soundComplete" on its channel), with tracing sounds in the spoken table
// and a tracing drag-and-drop engine.
#include "bodies/SoundDoc.bodies.h"

#include <cstdlib>

#include "api/glint/events/Event.h"
#include "api/glint/media/Sound.h"
#include "api/glint/media/SoundChannel.h"
#include "bodies/SoundManager.bodies.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/views/DragAndDropTaskView.h"
#include "gamedocs/tq/gamedocs/SoundDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/TracingDragAndDropEngine.h"
#include "gamedocs/tq/gamedocs/TracingSound.h"

namespace gamedocs::impl {

using namespace tq_gamedocs;
using game::SoundManager;

namespace {

struct SoundCase {
  pc::StrLit label;
  // "s<i>" playSound, "S<i>" playSound forced, "c<a>,<b>,<c>" the read-out,
  // "r" a praise, "e" the spoken channel ends, "E<i>" the last channel of
  // entry i ends, "x" stopSound, "z" resetSoundManager, "w" playSuccess,
  // "W" the success channel ends, "m<mode>" the game mode, "n" no
  // drag-and-drop screen, "q<i>" entry i gets no channel, "h<i>" whether
  // entry i's last channel is still listened to.
  const char* script;
};

// The fake clock's end of a sound: its real channel is stopped (so real
// channels never run out), then its end dispatched.
void endSound(pc::Frame& f, pc::Value channel) {
  if (channel.isNull() || channel.isUndefined()) return;
  f.call(channel, "stop"_n);
  f.call(channel, "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::Event"_n), "soundComplete"_s));
}

void runSoundCase(pc::Frame& f, NN<game::Main> app, const SoundCase& c) {
  NN<SoundManager> sm = f.construct<SoundManager>();
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  pc::Value table = f.newArray();
  for (int32_t i = 0; i < 19; ++i)
    f.setIndex(table, uint32_t(i),
               pc::Value(f.construct<TracingSound>(i, f.coerce<api::glint_media::Sound>(f.construct(a.SndClick())))));
  game::impl::set_mSoundArray(sm, f.coerce<builtin::Array>(table));
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  s.set_GAME_MODE(218);
  app.set_mDragAndDropView(f.construct<game::views::DragAndDropTaskView>(game::Main(app)));
  f.deref(app.mDragAndDropView()).set_mGameEngine(f.construct<TracingDragAndDropEngine>(game::Main(app)));
  const char* p = c.script;
  auto number = [&] {
    char* e = nullptr;
    const long v = std::strtol(p, &e, 10);
    p = e;
    return int32_t(v);
  };
  while (*p) {
    const char op = *p++;
    if (op == ' ' || op == ',') continue;
    if (op == 's' || op == 'S') {
      const int32_t i = number();
      sm.playSound(i, op == 'S');
    } else if (op == 'c') {
      const int32_t x = number();
      ++p;
      const int32_t y = number();
      ++p;
      const int32_t z = number();
      sm.playComplexSuccessSound(x, y, z);
    } else if (op == 'r') {
      sm.playRandomSuccessSound();
    } else if (op == 'e') {
      imports::trace(f, "end"_s);
      endSound(f, pc::Value(game::impl::mSoundChannel(sm)));
    } else if (op == 'E') {
      const int32_t i = number();
      imports::trace(f, "end entry"_s, i);
      NN<TracingSound> entry = f.deref(f.coerce<TracingSound>(f.getIndex(table, uint32_t(i))));
      endSound(f, pc::Value(entry.mChannel()));
    } else if (op == 'x') {
      sm.stopSound();
    } else if (op == 'z') {
      sm.resetSoundManager();
    } else if (op == 'w') {
      sm.playSuccess();
    } else if (op == 'W') {
      imports::trace(f, "end success"_s);
      endSound(f, pc::Value(game::impl::mSuccessSoundChannel(sm)));
    } else if (op == 'h') {
      const int32_t i = number();
      NN<TracingSound> entry = f.deref(f.coerce<TracingSound>(f.getIndex(table, uint32_t(i))));
      imports::trace(f, "hooked"_s, i, f.call(pc::Value(entry.mChannel()), "hasEventListener"_n, "soundComplete"_s));
    } else if (op == 'q') {
      f.deref(f.coerce<TracingSound>(f.getIndex(table, uint32_t(number())))).set_mSilent(true);
    } else if (op == 'm') {
      s.set_GAME_MODE(number());
    } else if (op == 'n') {
      app.set_mDragAndDropView(game::views::DragAndDropTaskView());
    }
  }
  imports::trace(f, "case"_s, c.label, "playing"_s, game::impl::mIsSoundPlaying(sm), "progress"_s,
                 game::impl::mComplexSoundProgress(sm), "queued"_s, game::impl::mForcedSoundType(sm));
  // Nothing of this case may still answer a later end.
  if (game::impl::mIsSoundPlaying(sm)) sm.stopSound();
}

}  // namespace

void TracingSound_ctor(pc::FrameOf<TracingSound>& f, NN<TracingSound> self, int32_t label,
                       api::glint_media::Sound real) {
  f.superConstruct<api::glint_media::Sound>(self);
  self.set_mLabel(label);
  self.set_mReal(real);
}

api::glint_media::SoundChannel TracingSound_play(pc::FrameOf<TracingSound>& f, NN<TracingSound> self,
                                                 double startTime, int32_t loops,
                                                 api::glint_media::SoundTransform sndTransform) {
  imports::trace(f, "play"_s, self.mLabel());
  if (self.mSilent()) return api::glint_media::SoundChannel();
  api::glint_media::SoundChannel channel = f.deref(self.mReal()).play(0.0, 0, api::glint_media::SoundTransform());
  self.set_mChannel(channel);
  return channel;
}

void TracingDragAndDropEngine_onSuccessSoundFinish(pc::FrameOf<TracingDragAndDropEngine>& f,
                                                   NN<TracingDragAndDropEngine> self) {
  imports::trace(f, "engine finish"_s);
}

void SoundDoc_ctor(pc::FrameOf<SoundDoc>& f, NN<SoundDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> app = f.construct<StandInMain>();
  // The spoken table by the drag-and-drop mode and its language: 19 sounds
  // (the German set's last praise is its "ganz genau richtig"), or none.
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  const int32_t languages[] = {s.GERMAN_LANGUAGE(), s.ENGLISH_LANGUAGE(), 0};
  for (bool on : {true, false})
    for (int32_t language : languages) {
      s.set_ENABLE_DRAG_N_DROP_MODE(on);
      s.set_DRAG_N_DROP_LANGUAGE(language);
      NN<SoundManager> sm = f.construct<SoundManager>();
      pc::Value table = pc::Value(game::impl::mSoundArray(sm));
      if (table.isNull()) {
        imports::trace(f, "table"_s, on, language, "none"_s);
        continue;
      }
      int32_t sounds = 0;
      const uint32_t n = f.toUint32(f.get(table, "length"_n));
      for (uint32_t i = 0; i < n; ++i) sounds += f.is<api::glint_media::Sound>(f.getIndex(table, i)) ? 1 : 0;
      imports::trace(f, "table"_s, on, language, int32_t(n), sounds);
    }
  s.set_ENABLE_DRAG_N_DROP_MODE(false);
  const SoundCase cases[] = {
      // Two forced requests while a sound plays: only the second follows it.
      {"forced twice"_s, "s1 S2 S3 e e"},
      // An unforced request while a sound plays is lost.
      {"unforced lost"_s, "s1 s2 e"},
      // A read-out: first number, operator word by the mode, second
      // number, equals, result; the engine told once, at the end.
      {"read-out 218"_s, "c7,3,4 e e e e e"},
      {"read-out 215"_s, "m215 c7,3,4 e e e e e"},
      // A read-out asked while a sound plays waits for its end.
      {"read-out queued"_s, "s5 c7,3,4 e e e e e e"},
      // A praise's end is told to the engine.
      {"praise"_s, "S13 e"},
      // Ten praises, each ended before the next.
      {"praises"_s, "r e r e r e r e r e r e r e r e r e r e"},
      // stopSound during a read-out: the step stays until the reset.
      {"stopped"_s, "c7,3,4 e x"},
      {"stopped reset"_s, "c7,3,4 e x z"},
      // After a reset the old sound's end changes nothing; the new one's
      // end is still heard.
      {"reset then new"_s, "S13 z S14 E13 e"},
      // The success effect keeps its own channel: the spoken sound's end
      // is still heard (and serves the queue), and stopSound stops and
      // unhooks the spoken sound, not the effect.
      {"success during spoken"_s, "s5 S6 w E5"},
      {"stop during success"_s, "s5 w x h5"},
      // The success effect's end is told once.
      {"success end"_s, "w W W"},
      // Without a drag-and-drop screen the ends tell no one.
      {"no engine"_s, "n S13 e w W"},
      // A sound that gets no channel ends at once: a praise is told at
      // once, a silent read-out part is passed over, a silent queued
      // request is served and gone.
      {"silent praise"_s, "q13 S13"},
      {"silent part"_s, "q0 c7,3,4 e e e e"},
      {"silent queue"_s, "q6 s5 S6 e"},
      {"silent read-out"_s, "q7 q0 q3 q12 q4 c7,3,4"},
  };
  for (const SoundCase& c : cases) runSoundCase(f, app, c);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
