// FractionsWholeNumbersManager: a fraction or mixed number multiplied or
// divided by a whole number, or a whole number divided by a fraction; the
// result asked as an improper fraction in lowest terms, judged by value.
#include "bodies/FractionsWholeNumbersManager.bodies.h"

#include <cmath>

#include "bodies/FractionsWholeNumbersRenderer.bodies.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/generic/FractionsWholeNumbersRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/result_fraction_generator.h"

namespace game::impl {

using game::games_generic::FractionsWholeNumbersManager;
using game::games_generic::FractionsWholeNumbersRenderer;
using game::utils::Fraction;

namespace {

// The names of the host functions that both RandomDraws and the generator frame below are given; a
// single list keeps the two in step.
game::tasks::FrameNames wholeNumbersNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

}  // namespace

void FractionsWholeNumbersManager_ctor(pc::FrameOf<FractionsWholeNumbersManager>& f,
                                       NN<FractionsWholeNumbersManager> self) {
  // The numbers start as NaN, which equals no number, not even itself, so nothing compares as
  // right before a task exists. mApp must be set before mGameEngine, which is read through it.
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumOperand2(nan);
  self.set_mCurrentAnswerTop(nan);
  self.set_mCurrentAnswerBottom(nan);
  self.set_mCurrentAnswerLeft(nan);
  self.set_mLOperandFraction(f.construct<Fraction>());
  self.set_mResultFraction(f.construct<Fraction>());
  set_mConfigDontRepeatDepth(self, 4u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(
      f.construct<FractionsWholeNumbersRenderer>(game::games_generic::FractionsWholeNumbersManager(self)));
}

TQ_FRACTION_GENERATOR_START(FractionsWholeNumbersManager, FractionsWholeNumbersManager)

void FractionsWholeNumbersManager_step3GenerateTask(pc::FrameOf<FractionsWholeNumbersManager>& f,
                                                    NN<FractionsWholeNumbersManager> self) {
  // Cleared here because the rule only ever sets it to true; without this a swapped task would
  // leave the next one swapped as well.
  self.set_mSwapOperatorsOrder(false);
  game::tasks::RandomDraws random(f, wholeNumbersNames());
  auto pick = [&](double a, double b) { return double(game::tasks::randomInt(random.next(), int32_t(a), int32_t(b))); };
  const int32_t mode = self.mConfigTaskMode(), r = mTaskRange(self);
  NN<FractionsWholeNumbersRenderer> display = f.deref(self.mNativeTaskRenderer());
  NN<Fraction> L = f.deref(self.mLOperandFraction());
  auto cls = f.classOf<Fraction>();
  // The largest denominator for modes with three levels: 6, 10, and 20 for every other range. D4
  // has a fourth level of 50, so range 2 stays at 20 there.
  const double D3 = r == 0 ? 6 : r == 1 ? 10 : 20;
  const double D4 = r == 0 ? 6 : r == 1 ? 10 : r == 2 ? 20 : 50;
  // Draws one complete task into the fields and the display. It returns false for a mode it does
  // not know, before anything but the swap flag has been touched.
  auto rule = [&]() -> bool {
    auto swap = [&] {
      if (random.next() > 0.5) self.set_mSwapOperatorsOrder(true);
    };
    // A proper fraction, with a whole part from 0 to W if asked for. The numerator ends at d - 1
    // and d starts at 2, so the fraction is above 0 and below 1: d = 2 leaves only 1/2.
    auto fraction = [&](double D, double W, bool whole) {
      const double w = whole ? pick(0, W) : 0, d = pick(2, D), t = pick(1, d - 1);
      L.setFration(t, d, w);
    };
    game::utils::Fraction result;
    double n = 0;
    switch (mode) {
      case 141:
      case 169:
      case 171:
      case 192: {
        const double D = mode == 141 ? (r == 0 ? 10 : 20) : mode == 192 ? D4 : D3;
        display.step3SetOperatorSign(13);
        display.set_mWithLeftInput(true);
        // Swapping changes only the order shown, since a product is the same either way.
        swap();
        fraction(D, D - 1, mode == 171 || mode == 192);
        // Mode 141 keeps the whole factor at one digit even when its denominators go up to 20.
        // Starting at 2 avoids multiplying by 1.
        n = mode == 141 ? pick(2, 9) : pick(2, D);
        result = cls.multiplyByInteger(L, n);
        break;
      }
      case 174:
      case 175:
      case 194: {
        const double D = mode == 194 ? D4 : D3;
        display.step3SetOperatorSign(14);
        // In mode 174 a proper fraction is divided by at least 2, so the result stays below 1 and
        // needs no whole part: 3/4 divided by 2 is 3/8.
        display.set_mWithLeftInput(mode != 174);
        // Division does not commute, so the order is fixed here instead of drawn and must agree
        // with the call that computes the result: with n = 6 and L = 3/4, mode 175 gives 8.
        if (mode == 175) self.set_mSwapOperatorsOrder(true);
        fraction(D, D - 1, mode == 194);
        n = pick(2, D);
        result = mode == 175 ? cls.divideIntegerByFraction(n, L) : cls.divideByInteger(L, n);
        break;
      }
      default: return false;
    }
    self.set_mNumOperand2(n);
    self.set_mResultFraction(result);
    // The field and this handle refer to the same fraction, so reducing after the store also
    // changes the stored result.
    f.deref(result).reduceFractionAsInteger();
    return true;
  };
  game::tasks::makeResultFractionTask(f, self, mDontRepeat(self), rule, [&](NN<builtin::Array> task) {
    FractionsWholeNumbersManager_updateDontRepeatList(f, self, task);
  });
}

TQ_RESULT_FRACTION_CHECK(FractionsWholeNumbersManager, FractionsWholeNumbersManager, FractionsWholeNumbersRenderer)

TQ_GENERATOR_FRAME(FractionsWholeNumbersManager, wholeNumbersNames)

}  // namespace game::impl
