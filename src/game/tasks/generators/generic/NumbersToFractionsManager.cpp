// NumbersToFractionsManager: a decimal number with two or three decimals
// to be written as a fraction or mixed number (over 100 or 1000, not
// reduced); any form of the same value is right.
#include "bodies/NumbersToFractionsManager.bodies.h"

#include <cmath>

#include "bodies/NumbersToFractionsRenderer.bodies.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/generic/NumbersToFractionsRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/result_fraction_generator.h"
#include "tasks/rounding.h"

namespace game::impl {

using game::games_generic::NumbersToFractionsManager;
using game::games_generic::NumbersToFractionsRenderer;
using game::utils::Fraction;

namespace {

game::tasks::FrameNames numbersToFractionsNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

}  // namespace

// Fraction objects are made once here and refilled for each draw.
void NumbersToFractionsManager_ctor(pc::FrameOf<NumbersToFractionsManager>& f, NN<NumbersToFractionsManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumOperand(nan);
  self.set_mCurrentAnswerTop(nan);
  self.set_mCurrentAnswerBottom(nan);
  self.set_mCurrentAnswerLeft(nan);
  self.set_mResultFraction(f.construct<Fraction>());
  set_mConfigDontRepeatDepth(self, 4u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(
      f.construct<NumbersToFractionsRenderer>(game::games_generic::NumbersToFractionsManager(self)));
}

TQ_FRACTION_GENERATOR_START(NumbersToFractionsManager, NumbersToFractionsManager)

void NumbersToFractionsManager_step3GenerateTask(pc::FrameOf<NumbersToFractionsManager>& f,
                                                 NN<NumbersToFractionsManager> self) {
  // The draws are taken in a fixed order within a rule: whole part, the choice of numerator kind,
  // then the numerator.
  game::tasks::RandomDraws random(f, numbersToFractionsNames());
  auto pick = [&](double a, double b) { return double(game::tasks::randomInt(random.next(), int32_t(a), int32_t(b))); };
  const int32_t mode = self.mConfigTaskMode(), r = mTaskRange(self);
  NN<NumbersToFractionsRenderer> display = f.deref(self.mNativeTaskRenderer());
  auto rule = [&]() -> bool {
    // Whole part, the bounds of the second draw below which the numerator
    // has one digit and then is a multiple of 10, the numerator's largest
    // digit run, the denominator.
    double maxWhole, ones, tens, digits, q;
    bool fixed = true;
    // Range matters only to mode 145: range 0 gives hundredths with a whole part up to 9, any
    // other range thousandths with a whole part up to 99. The order of the tests matters, because
    // the second 145 line catches what the first lets through.
    if (mode == 89) maxWhole = 9, ones = 0.2, tens = 0.3, digits = 9, q = 100;
    else if (mode == 145 && r == 0) maxWhole = 9, ones = 0.2, tens = 0.35, digits = 9, q = 100;
    else if (mode == 145) maxWhole = 99, ones = 0.2, tens = 0.4, digits = 99, q = 1000;
    else if (mode == 158) maxWhole = 99, ones = 0.2, tens = 0.5, digits = 99, q = 1000, fixed = false;
    else return false;
    // Reached only once a mode has matched, so an unknown mode leaves the display as it was. The
    // whole part's input is on even when the whole part drawn is 0, so its presence does not give
    // the answer away.
    display.set_mWithLeftInput(true);
    const double w = pick(0, maxWhole), s = random.next();
    // With mode 89, s = 0.1 gives 1 to 9 hundredths such as 0.07, s = 0.25 gives a multiple of ten
    // such as 70/100, and a larger s gives 1 to 99. The numerator runs from 1 to q - 1 in each
    // case, so the number is never whole.
    const double t = s < ones ? pick(1, digits) : s < tens ? 10 * pick(1, digits) : pick(1, q - 1);
    const double value = w + t / q;
    // Mode 158 keeps the plain double sum; the other modes go through fixed6.
    self.set_mNumOperand(fixed ? game::tasks::fixed6(f, value) : value);
    // Stored exactly as drawn, without reducing: 3.7 drawn as 70 over 100 keeps the parts 3, 70
    // and 100.
    f.deref(self.mResultFraction()).setFration(t, q, w);
    return true;
  };
  // The rule fills the fields and the second function records a task in this class's own list of
  // recent ones.
  game::tasks::makeResultFractionTask(f, self, mDontRepeat(self), rule, [&](NN<builtin::Array> task) {
    NumbersToFractionsManager_updateDontRepeatList(f, self, task);
  });
}

TQ_RESULT_FRACTION_CHECK(NumbersToFractionsManager, NumbersToFractionsManager, NumbersToFractionsRenderer)

TQ_GENERATOR_FRAME(NumbersToFractionsManager, numbersToFractionsNames)

}  // namespace game::impl
