// ThirdGradeFractionsManager: sums and differences of two fractions with
// like denominators; the result asked as a mixed number in lowest terms,
// judged by value.
#include "bodies/ThirdGradeFractionsManager.bodies.h"

#include <cmath>

#include "bodies/ThirdGradeFractionsRenderer.bodies.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/thirdGrade/ThirdGradeFractionsRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/result_fraction_generator.h"

namespace game::impl {

using game::games_thirdGrade::ThirdGradeFractionsManager;
using game::games_thirdGrade::ThirdGradeFractionsRenderer;
using game::utils::Fraction;

namespace {

// Draws two proper fractions over one denominator and adds or subtracts them, while the shared
// loop rejects repeated results. Starting a level stores its mode and range, empties the repeat
// list and asks the view for the next task. Generating a task refills the two operand fractions
// and replaces the result fraction, which the check later compares with the parts held by the
// display.
game::tasks::FrameNames thirdGradeFractionsNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

}  // namespace

void ThirdGradeFractionsManager_ctor(pc::FrameOf<ThirdGradeFractionsManager>& f, NN<ThirdGradeFractionsManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mCurrentAnswerTop(nan);
  self.set_mCurrentAnswerBottom(nan);
  self.set_mCurrentAnswerLeft(nan);
  // Each draw writes into the two operand fractions, so they must exist before the first task; the
  // result fraction is replaced by each sum or difference.
  self.set_mLOperandFraction(f.construct<Fraction>());
  self.set_mROperandFraction(f.construct<Fraction>());
  self.set_mResultFraction(f.construct<Fraction>());
  set_mConfigDontRepeatDepth(self, 4u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(
      f.construct<ThirdGradeFractionsRenderer>(game::games_thirdGrade::ThirdGradeFractionsManager(self)));
}

// The frame's start; the whole-part input is offered unless the level
// subtracts.
void ThirdGradeFractionsManager_step2Start(pc::FrameOf<ThirdGradeFractionsManager>& f,
                                           NN<ThirdGradeFractionsManager> self, int32_t taskMode, int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  // For mode 83 this is provisional: each draw sets it again, to true only in range 3.
  f.deref(self.mNativeTaskRenderer()).set_mWithLeftInput(taskMode != 84);
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void ThirdGradeFractionsManager_step3GenerateTask(pc::FrameOf<ThirdGradeFractionsManager>& f,
                                                  NN<ThirdGradeFractionsManager> self) {
  game::tasks::RandomDraws random(f, thirdGradeFractionsNames());
  auto pick = [&](double a, double b) { return double(game::tasks::randomInt(random.next(), int32_t(a), int32_t(b))); };
  const int32_t mode = self.mConfigTaskMode(), r = mTaskRange(self);
  NN<ThirdGradeFractionsRenderer> display = f.deref(self.mNativeTaskRenderer());
  NN<Fraction> L = f.deref(self.mLOperandFraction()), R = f.deref(self.mROperandFraction());
  auto cls = f.classOf<Fraction>();
  const double D = r == 3 ? 100 : r == 2 ? 50 : r == 1 ? 20 : 10;
  auto rule = [&]() -> bool {
    if (mode == 83) {
      display.step3SetOperatorSign(11);
      display.set_mWithLeftInput(r == 3);
      if (r == 3) {
        // Both numerators run up to d - 1, so the sum may pass 1: 5/8 + 6/8 gives 11/8, which has
        // a whole part.
        const double d = pick(2, D), t1 = pick(1, d - 1);
        L.setFration(t1, d, 0);
        R.setFration(pick(1, d - 1), d, 0);
      } else {
        // Keeps the sum below 1, as the whole-part input is off: with d = 8 and t1 = 5 the second
        // numerator is 1 or 2, at most 7/8 in total.
        const double d = pick(3, D), t1 = pick(1, d - 2);
        L.setFration(t1, d, 0);
        R.setFration(pick(1, double(pc::toInt32(d - t1 - 1))), d, 0);
      }
      self.set_mResultFraction(cls.add(L, R, false));
      return true;
    }
    if (mode == 84) {
      display.step3SetOperatorSign(12);
      // t1 starts at 2 to leave a smaller numerator of at least 1, so the difference stays
      // positive; d must then be at least 3.
      const double d = pick(3, D), t1 = pick(2, d - 1);
      L.setFration(t1, d, 0);
      R.setFration(pick(1, t1 - 1), d, 0);
      self.set_mResultFraction(cls.subtract(L, R, false));
      return true;
    }
    return false;
  };
  // Repeats are judged by the result alone: 1/5 + 3/5 and 2/5 + 2/5 both give 4/5 and count as the
  // same task.
  game::tasks::makeResultFractionTask(f, self, mDontRepeat(self), rule, [&](NN<builtin::Array> task) {
    ThirdGradeFractionsManager_updateDontRepeatList(f, self, task);
  });
}

TQ_RESULT_FRACTION_CHECK(ThirdGradeFractionsManager, ThirdGradeFractionsManager, ThirdGradeFractionsRenderer)

TQ_GENERATOR_FRAME(ThirdGradeFractionsManager, thirdGradeFractionsNames)

}  // namespace game::impl
