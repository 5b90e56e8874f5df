// ThirdGradeSimpleFractionsManager: a fraction not in lowest terms (kp/kq)
// to be written in lowest terms (p/q); only p/q itself is right, part by
// part (an equivalent fraction that is not in lowest terms is wrong).
#include "bodies/ThirdGradeSimpleFractionsManager.bodies.h"

#include <cmath>

#include "bodies/ThirdGradeSimpleFractionsRenderer.bodies.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/thirdGrade/ThirdGradeSimpleFractionsRenderer.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"

namespace game::impl {

using game::games_thirdGrade::ThirdGradeSimpleFractionsManager;
using game::games_thirdGrade::ThirdGradeSimpleFractionsRenderer;
using game::utils::Fraction;

namespace {

// Builds a reducible fraction by reducing a random one and multiplying it up again, keeping the
// reduced form as the answer. Starting a level stores the mode and range and empties the repeat
// list before the view is asked for the next task. Generating a task fills the left fraction with
// what is shown and the right one with the answer, then clears the entry flags. The check relies
// on those flags and compares the two entered numbers with the right fraction.
game::tasks::FrameNames simpleFractionsNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

}  // namespace

void ThirdGradeSimpleFractionsManager_ctor(pc::FrameOf<ThirdGradeSimpleFractionsManager>& f,
                                           NN<ThirdGradeSimpleFractionsManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mCurrentAnswerTop(nan);
  self.set_mCurrentAnswerBottom(nan);
  self.set_mCurrentAnswerLeft(nan);
  self.set_mLeftFraction(f.construct<Fraction>());
  self.set_mRightFraction(f.construct<Fraction>());
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(f.construct<ThirdGradeSimpleFractionsRenderer>(
      game::games_thirdGrade::ThirdGradeSimpleFractionsManager(self)));
}

void ThirdGradeSimpleFractionsManager_step2Start(pc::FrameOf<ThirdGradeSimpleFractionsManager>& f,
                                                 NN<ThirdGradeSimpleFractionsManager> self, int32_t taskMode,
                                                 int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void ThirdGradeSimpleFractionsManager_step3GenerateTask(pc::FrameOf<ThirdGradeSimpleFractionsManager>& f,
                                                        NN<ThirdGradeSimpleFractionsManager> self) {
  const int32_t mode = self.mConfigTaskMode(), r = mTaskRange(self);
  // Leaves before anything changes, so both fractions, the repeat list and the entry flags still
  // belong to the last task.
  if (mode != 85 && mode != 186) return;
  game::tasks::RandomDraws random(f, simpleFractionsNames());
  auto pick = [&](double a, double b) { return double(game::tasks::randomInt(random.next(), int32_t(a), int32_t(b))); };
  auto trunc = [](double v) { return double(pc::toInt32(v)); };
  const double M = r == 3 ? 100 : r == 2 ? 50 : r == 1 ? 20 : 10;
  NN<Fraction> shown = f.deref(self.mLeftFraction()), lowest = f.deref(self.mRightFraction());
  builtin::Array list = mDontRepeat(self);
  NN<builtin::Array> task = f.construct<builtin::Array>();
  for (int32_t draw = 1;; ++draw) {
    // d stops at half of M so that a multiplier of 2 still fits below: in range 1, M is 20 and d
    // runs from 2 to 10.
    const double d = pick(2, trunc(M * 0.5)), t = pick(1, d - 1);
    shown.setFration(t, d, 0);
    lowest.setFration(t, d, 0);
    shown.reduceFractionAsInteger();
    lowest.reduceFractionAsInteger();
    // A multiplier of at least 2 makes the shown fraction reducible, and the upper bound keeps its
    // denominator within M. With M = 20, a drawn 6/8 reduces to 3/4, the multiplier is 2 to 5, and
    // 5 shows 15/20.
    shown.multiplyAsInteger(pc::toInt32(pick(2, trunc(M / trunc(lowest.mValueBottom())))));
    // Repeats are compared on the fraction as shown, so 2/4 and 3/6 are different tasks although
    // both reduce to 1/2.
    f.setIndex(task, 0, f.number(shown.mValueTop()));
    f.setIndex(task, 1, f.number(shown.mValueBottom()));
    if (game::tasks::taskIsKept(f, list, task, draw)) break;
  }
  ThirdGradeSimpleFractionsManager_updateDontRepeatList(f, self, task);
  // The old numbers stay in place; a part counts as written by its flag, not by its value.
  self.set_mCurrentAnswerTopEntered(false);
  self.set_mCurrentAnswerBottomEntered(false);
}

// Both parts written: exactly the lowest terms, both written green or red.
// One part alone judges nothing; its red returns to the normal colour.
bool ThirdGradeSimpleFractionsManager_step4ProcessAnswer(pc::FrameOf<ThirdGradeSimpleFractionsManager>& f,
                                                         NN<ThirdGradeSimpleFractionsManager> self, builtin::Array) {
  NN<ThirdGradeSimpleFractionsRenderer> d = f.deref(self.mNativeTaskRenderer());
  NN<game::Operand> top = f.deref(mRFracTopOperand(d)), bottom = f.deref(mRFracBottomOperand(d));
  bool right = false;
  const bool t = self.mCurrentAnswerTopEntered(), b = self.mCurrentAnswerBottomEntered();
  if (t && b) {
    // The verdict covers the pair: if the answer is 3/4, entering 3/8 turns the matching 3 red as
    // well, and 6/8 is wrong despite its equal value.
    right = f.deref(self.mRightFraction()).compareExact(self.mCurrentAnswerTop(), self.mCurrentAnswerBottom(), 0);
    top.setFloatValue(self.mCurrentAnswerTop(), !right, right);
    bottom.setFloatValue(self.mCurrentAnswerBottom(), !right, right);
  } else {
    constexpr int32_t kRed = 2;
    // A red part was coloured by an earlier wrong pair; with the other part now missing, that
    // verdict no longer applies.
    if (t && top.mCurrentColor() == kRed) top.setLastValueInNormalColor();
    if (b && bottom.mCurrentColor() == kRed) bottom.setLastValueInNormalColor();
  }
  // Runs for a half-written answer too, which then returns false.
  d.step9SetFinalPositionAndShowAnswer();
  return right;
}

TQ_GENERATOR_FRAME(ThirdGradeSimpleFractionsManager, simpleFractionsNames)

}  // namespace game::impl
