// The progress model's test documents: a stand-in document object, the
// model's reading and writing of both shared objects, its level records,
// and damaged stored values for it to meet on its next start.
#include "bodies/ProgressDoc.bodies.h"

#include "api/glint/net/SharedObject.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/views/GameView.h"
#include "game/views/MainView.h"
#include "gamedocs/tq/gamedocs/DamageDoc.h"
#include "gamedocs/tq/gamedocs/LevelsDoc.h"
#include "gamedocs/tq/gamedocs/ProgressDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"

namespace gamedocs::impl {

using api::glint_net::SharedObject;
using game::AppSettings;
using game::GameEngine;
using tq_gamedocs::DamageDoc;
using tq_gamedocs::LevelsDoc;
using tq_gamedocs::ProgressDoc;
using tq_gamedocs::StandInMain;

namespace {

template <class B>
void tracedProgress(pc::Frame& f, pc::StrLit what, B body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

void traceLevel(pc::Frame& f, pc::StrLit what, NN<GameEngine> e, uint32_t level) {
  imports::trace(f, what, e.getLevelType(level), e.isLevelUnlocked(level), e.getLevelNumberOfStars(level),
                 e.getLevelNumberOfStartToUnlock(level));
}

NN<GameEngine> openedEngine(pc::Frame& f) {
  return f.deref(f.construct<StandInMain>().mGameEngine());
}

}  // namespace

// Main's own constructor is the whole start-up, which is not built yet;
// this one leaves it out and sets what the progress model and the loader
// read: the notation, the progress model, the level selection screen and
// the game screen.
void StandInMain_ctor(pc::FrameOf<StandInMain>& f, NN<StandInMain> self) {
  // Main's own start values, which its constructor would have stored.
  self.set_VIEW_MAIN(0);
  self.set_VIEW_INFO(1);
  self.set_VIEW_GAME(2);
  self.set_VIEW_SELECTION(3);
  self.set_VIEW_DRAG_N_DROP(4);
  self.set_mScale(1.0);
  self.set_GAME_WIDTH(1280.0);
  self.set_GAME_HEIGHT(800.0);
  self.set_mMathLocalization(1);
  self.set_mDecimalLocalization(1);
  f.classOf<AppSettings>().set_mApp(game::Main(self));
  // The level selection screen shows the stored progress as it is made, so
  // the progress model comes first, as in the start-up.
  self.set_mGameEngine(f.construct<GameEngine>(game::Main(self)));
  self.set_mMainView(f.construct<game::views::MainView>(game::Main(self)));
  self.set_mGameView(f.construct<game::views::GameView>(game::Main(self)));
}

void ProgressDoc_ctor(pc::FrameOf<ProgressDoc>& f, NN<ProgressDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  tracedProgress(f, "progress"_s, [&] {
    NN<GameEngine> e = openedEngine(f);
    NN<game::Main> app = f.deref(f.classOf<AppSettings>().mApp());
    imports::trace(f, "selected app"_s, e.getSelectedApp());
    imports::trace(f, "notation"_s, app.mMathLocalization(), app.mDecimalLocalization());
    imports::trace(f, "first flags"_s, e.mFirstBirdLaunched(), e.mFirstVivavorCompleted(), e.mFirstTrickShotCompleted());
    f.classOf<AppSettings>().setRanges(false, false, true, true, true, true);
    e.inializeForBundle();
    imports::trace(f, "choice"_s, e.getGameTaskRange(), e.getGameTaskType());
    imports::trace(f, "stars"_s, e.getTotalNumberOfStars(), e.hasGameProgress());
    traceLevel(f, "level 0"_s, e, 0);
    traceLevel(f, "level 1"_s, e, 1);
    traceLevel(f, "level 14"_s, e, 14);
    imports::trace(f, "bundle totals"_s, e.getTotalNumberOfStarsBundle(0), e.getTotalNumberOfStarsBundle(7));
  });
  imports::trace(f, "done"_s);
}

void LevelsDoc_ctor(pc::FrameOf<LevelsDoc>& f, NN<LevelsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  tracedProgress(f, "levels"_s, [&] {
    NN<AppSettings::Class> settings = f.classOf<AppSettings>();
    NN<GameEngine> e = openedEngine(f);
    e.inializeForBundle();
    for (int i = 0; i < 4; ++i) e.levelCompleted(0);
    imports::trace(f, "regular"_s, e.getLevelNumberOfStars(0), e.getTotalNumberOfStars());
    e.levelCompleted(14);
    e.levelCompleted(14);
    imports::trace(f, "big star"_s, e.getLevelNumberOfStars(14), e.getTotalNumberOfStars());
    // A record of a type that is neither: nothing is recorded.
    pc::Value record2 = f.getIndex(f.getIndex(f.getIndex(pc::Value(e.mGameProgress()), 0), 0), 2);
    f.call(record2, "splice"_n, int32_t(0), int32_t(1), int32_t(5));
    e.levelCompleted(2);
    imports::trace(f, "unknown type"_s, e.getLevelNumberOfStars(2), e.getTotalNumberOfStars(), e.hasGameProgress());
    e.unlockLevel(3);
    imports::trace(f, "unlocked"_s, e.isLevelUnlocked(3), e.isLevelUnlocked(4));
    e.setGameTaskType(2);
    e.setGameTaskRange(1);
    imports::trace(f, "other choice"_s, e.getTotalNumberOfStars(), e.getLevelNumberOfStars(0));
    e.setGameTaskType(0);
    e.setGameTaskRange(0);
    // Storage suffix 3 keeps its own tables; resetting them leaves 0's.
    settings.set_GAME_STORAGE_SUFFIX(3);
    e.inializeForBundle();
    imports::trace(f, "suffix 3"_s, e.getTotalNumberOfStars(), e.getLevelNumberOfStars(0), e.hasGameProgress());
    e.levelCompleted(1);
    imports::trace(f, "suffix totals"_s, e.getTotalNumberOfStarsBundle(0), e.getTotalNumberOfStarsBundle(3),
                   e.getTotalNumberOfStarsBundle(9));
    e.resetGameProgress();
    imports::trace(f, "suffix 3 reset"_s, e.getTotalNumberOfStarsBundle(0), e.getTotalNumberOfStarsBundle(3),
                   e.hasGameProgress());
    // Random progress: levels 0-2 three stars, 3-8 two or three, 9-13 one
    // to three, the star level one without counting; all unlocked.
    e.generateRandomGameProgress();
    bool within = true;
    int32_t sum = 0;
    for (uint32_t k = 0; k < 15; ++k) {
      const int32_t s = e.getLevelNumberOfStars(k);
      const int32_t low = k < 3 ? 3 : k < 9 ? 2 : k < 14 ? 1 : 1, high = k < 14 ? 3 : 1;
      within = within && s >= low && s <= high && e.isLevelUnlocked(k) == 1;
      if (k != 14) sum += s;
    }
    imports::trace(f, "random"_s, within, sum == e.getTotalNumberOfStars());
    settings.set_GAME_STORAGE_SUFFIX(0);
  });
  imports::trace(f, "done"_s);
}

void DamageDoc_ctor(pc::FrameOf<DamageDoc>& f, NN<DamageDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SharedObject::Class> cls = f.classOf<SharedObject>();
  NN<SharedObject> progress = f.deref(cls.getLocal(f.str("appData"_s), nullptr, false));
  // A million elements where six ranges belong.
  NN<builtin::Array> wide = f.construct<builtin::Array>();
  f.set(wide, "length"_n, int32_t(1000000));
  f.call(wide, "splice"_n, int32_t(999999), int32_t(1), int32_t(7));
  progress.setProperty(f.str("gameProgress"_s), wide);
  // Nested arrays two thousand deep where the totals' rows belong.
  pc::Value deep = f.construct<builtin::Array>();
  for (int i = 0; i < 2000; ++i) {
    NN<builtin::Array> outer = f.construct<builtin::Array>();
    f.call(outer, "push"_n, deep);
    deep = outer;
  }
  progress.setProperty(f.str("totalNumberOfStars"_s), deep);
  progress.setProperty(f.str("gameTaskRange"_s), pc::Value::of(9));
  progress.setProperty(f.str("gameTaskType"_s), pc::Value::of(f.str("two"_s)));
  imports::trace(f, "progress flush"_s, progress.flush(0));
  NN<SharedObject> config = f.deref(cls.getLocal(f.str("appConfig"_s), nullptr, false));
  config.setProperty(f.str("mathLocalization"_s), pc::Value::of(7));
  config.setProperty(f.str("decimalLocalization"_s), pc::Value::of(0));
  imports::trace(f, "config flush"_s, config.flush(0));
}

}  // namespace gamedocs::impl
