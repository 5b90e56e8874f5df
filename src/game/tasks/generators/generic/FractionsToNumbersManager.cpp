// FractionsToNumbersManager: a fraction or mixed number over 10 or 100 to
// be written as a decimal (2 3/4 = 2.75); the decimal is asked and judged
// by value. Some modes show the fraction in lowest terms.
//
// A draw repeating one of the last three is drawn again, at most
// kMaxTaskDraws times; a mode without a rule returns at once.
#include "bodies/FractionsToNumbersManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/generic/FractionsToNumbersRenderer.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"
#include "tasks/rounding.h"

namespace game::impl {

using game::games_generic::FractionsToNumbersManager;
using game::games_generic::FractionsToNumbersRenderer;
using game::utils::Fraction;

namespace {

game::tasks::FrameNames fractionsToNumbersNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// A mode's rule: the largest whole part, the bounds of the second draw
// below which the numerator is 1-9 over 100 and then 1-9 over 10 (else
// 1-99 over 100), and whether the fraction is shown in lowest terms.
struct FractionToNumberRule {
  int32_t mode, maxWhole;
  double hundredthsBelow, tenthsBelow;
  bool reduced;
};
constexpr FractionToNumberRule kFractionToNumberRules[] = {
    {146, 9, 0.1, 0.5, false}, {124, 9, 0.2, 0.4, true},   {147, 9, 0.2, 0.4, true},
    {159, 99, 0.2, 0.35, true}, {195, 99, 0.2, 0.35, true},
};

}  // namespace

void FractionsToNumbersManager_ctor(pc::FrameOf<FractionsToNumbersManager>& f, NN<FractionsToNumbersManager> self) {
  f.superConstruct<builtin::Object>(self);
  self.set_mNumResult(std::nan(""));
  self.set_mLOperandFraction(f.construct<Fraction>());
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(
      f.construct<FractionsToNumbersRenderer>(game::games_generic::FractionsToNumbersManager(self)));
}

void FractionsToNumbersManager_step2Start(pc::FrameOf<FractionsToNumbersManager>& f,
                                          NN<FractionsToNumbersManager> self, int32_t taskMode, int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void FractionsToNumbersManager_step3GenerateTask(pc::FrameOf<FractionsToNumbersManager>& f,
                                                 NN<FractionsToNumbersManager> self) {
  const FractionToNumberRule* rule = nullptr;
  for (const FractionToNumberRule& r : kFractionToNumberRules)
    if (r.mode == self.mConfigTaskMode()) rule = &r;
  if (!rule) return;
  game::tasks::RandomDraws random(f, fractionsToNumbersNames());
  auto ri = [&](int32_t from, int32_t to) { return double(game::tasks::randomInt(random.next(), from, to)); };
  NN<Fraction> shown = f.deref(self.mLOperandFraction());
  builtin::Array list = mDontRepeat(self);
  for (int32_t draw = 1;; ++draw) {
    const double w = random.next() < 0.15 ? 0 : ri(0, rule->maxWhole);
    const double s = random.next();
    double t = 0, q = 100;
    if (s < rule->hundredthsBelow) t = ri(1, 9);
    else if (s < rule->tenthsBelow) t = ri(1, 9), q = 10;
    else t = ri(1, 99);
    self.set_mNumResult(game::tasks::fixed6(f, w + t / q));
    shown.setFration(t, q, w);
    if (rule->reduced) shown.reduceFractionAsInteger();
    NN<builtin::Array> task(f.newArray(shown.mValueLeft(), shown.mValueTop(), shown.mValueBottom()).object());
    if (game::tasks::taskIsKept(f, list, task, draw)) {
      FractionsToNumbersManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

bool FractionsToNumbersManager_step4ProcessAnswer(pc::FrameOf<FractionsToNumbersManager>& f,
                                                  NN<FractionsToNumbersManager> self, builtin::Array result) {
  const bool right = FractionsToNumbersManager_converResultToNumber(f, self, result) == self.mNumResult();
  f.deref(self.mNativeTaskRenderer()).step8SetAnswerValue(result, !right, right);
  return right;
}

TQ_GENERATOR_FRAME(FractionsToNumbersManager, fractionsToNumbersNames)

}  // namespace game::impl
