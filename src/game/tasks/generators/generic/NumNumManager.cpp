// NumNumManager: a decimal number to round to a whole number (up to three
// decimals), to tenths or to hundredths (the last decimal never 0); the
// rounded number is asked and judged by value.
//
// Rounding goes through rounding.h, which rounds the digits shown rather
// than the binary product (0.145 rounds to 0.15). Both numbers are kept to
// six decimals. A draw repeating one of the last three is drawn again, at
// most kMaxTaskDraws times; a mode without a rule returns at once.
#include "bodies/NumNumManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/generic/NumNumRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"
#include "tasks/rounding.h"

namespace game::impl {

using game::games_generic::NumNumManager;
using game::games_generic::NumNumRenderer;

namespace {

game::tasks::FrameNames numNumNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

}  // namespace

void NumNumManager_ctor(pc::FrameOf<NumNumManager>& f, NN<NumNumManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumOperand1(nan);
  self.set_mNumResult(nan);
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(f.construct<NumNumRenderer>(game::games_generic::NumNumManager(self)));
}

void NumNumManager_step2Start(pc::FrameOf<NumNumManager>& f, NN<NumNumManager> self, int32_t taskMode,
                              int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void NumNumManager_step3GenerateTask(pc::FrameOf<NumNumManager>& f, NN<NumNumManager> self) {
  const int32_t mode = self.mConfigTaskMode();
  if (mode != 148 && mode != 149 && mode != 203) return;
  game::tasks::RandomDraws random(f, numNumNames());
  auto r = [&] { return random.next(); };
  auto ri = [&](int32_t from, int32_t to) { return double(game::tasks::randomInt(r(), from, to)); };
  // k + 1 for a multiple of 10, so the last decimal is never 0.
  auto adjusted = [](double k) { return std::fmod(k, 10) == 0 ? k + 1 : k; };
  builtin::Array list = mDontRepeat(self);
  for (int32_t draw = 1;; ++draw) {
    double x = 0, result = 0;
    if (mode == 148) {
      const double c = r(), w = ri(0, 99);
      if (c < 0.2) x = w + ri(1, 9) / 10;
      else if (c < 0.6) x = w + ri(1, 99) / 100;
      else x = w + ri(1, 999) / 1000;
      result = game::tasks::roundDecimal(f, x, 1);
    } else if (mode == 149) {
      const double c = r(), w = ri(0, 99);
      x = c < 0.5 ? w + adjusted(ri(1, 99)) / 100 : w + adjusted(ri(1, 999)) / 1000;
      result = game::tasks::roundDecimal(f, x, 10);
    } else {
      x = adjusted(ri(1, 999)) / 1000;
      result = game::tasks::roundDecimal(f, x, 100);
    }
    self.set_mNumOperand1(game::tasks::fixed6(f, x));
    self.set_mNumResult(game::tasks::fixed6(f, result));
    NN<builtin::Array> task(f.newArray(self.mNumOperand1()).object());
    if (game::tasks::taskIsKept(f, list, task, draw)) {
      NumNumManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

bool NumNumManager_step4ProcessAnswer(pc::FrameOf<NumNumManager>& f, NN<NumNumManager> self,
                                      builtin::Array result) {
  const bool right = NumNumManager_converResultToNumber(f, self, result) == self.mNumResult();
  f.deref(self.mNativeTaskRenderer()).step8SetAnswerValue(result, !right, right);
  return right;
}

TQ_GENERATOR_FRAME(NumNumManager, numNumNames)

}  // namespace game::impl
