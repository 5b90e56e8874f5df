// ThreeFractionsManager: A op B = C of fractions and mixed numbers, one of
// the three asked (the all-types setting draws which once per task): sums
// and differences with like denominators (kept, not reduced) and unlike
// ones (mixed numbers in lowest terms), tenths and hundredths, products and
// quotients (reduced, some as mixed numbers).
//
// A rule repeats all its draws while its retry condition holds: a result
// with numerator 0, or a whole result, is only ever asked, never shown. A
// draw repeating one of the last four tasks is drawn again (the asked part
// stays), at most kMaxTaskDraws times; a mode without a rule returns at
// once. The answer is judged by value from the parts the display stored.
#include "bodies/ThreeFractionsManager.bodies.h"

#include <cmath>

#include "bodies/ThreeFractionsRenderer.bodies.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/generic/ThreeFractionsRenderer.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/displays/fraction_entry.h"
#include "tasks/generator_frame.h"

namespace game::impl {

using game::games_generic::ThreeFractionsManager;
using game::games_generic::ThreeFractionsRenderer;
using game::utils::Fraction;

namespace {

// The operator codes the display takes; they are not the mode numbers that the rules switch on.
constexpr int32_t kFracPlus = 11, kFracMinus = 12, kFracTimes = 13, kFracDivide = 14;

game::tasks::FrameNames threeFractionsNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// The largest denominator and the largest whole part of a level; in each level below, w is d - 1.
struct Limits {
  double d, w;
};
// A range other than 0 or 1 gets the largest level here, whereas fourLevels falls back to its
// smallest.
Limits threeLevels(int32_t r) { return r == 0 ? Limits{6, 5} : r == 1 ? Limits{10, 9} : Limits{20, 19}; }
Limits fourLevels(int32_t r) {
  return r == 3 ? Limits{100, 99} : r == 2 ? Limits{50, 49} : r == 1 ? Limits{20, 19} : Limits{10, 9};
}
// The same denominators as fourLevels, for the rules without whole parts.
double likeLimit(int32_t r) { return r == 3 ? 100 : r == 2 ? 50 : r == 1 ? 20 : 10; }

// One rule's run: sign, whole-part input and every draw, repeated while the
// retry holds. False for a mode without a rule.
bool drawThreeFractions(pc::Frame& f, game::tasks::RandomDraws& random, NN<ThreeFractionsManager> self,
                        NN<ThreeFractionsRenderer> display) {
  auto r = [&] { return random.next(); };
  auto pick = [&](double a, double b) { return double(game::tasks::randomInt(r(), int32_t(a), int32_t(b))); };
  // Cuts a double to a whole 32-bit value, used where a bound or a cross product has been worked
  // out in doubles.
  auto trunc = [](double v) { return double(pc::toInt32(v)); };
  // The type is read from mTaskType, which the caller has already settled, and not from the
  // configured type, which may still stand for a random choice.
  const int32_t mode = self.mConfigTaskMode(), range = mTaskRange(self), type = self.mTaskType();
  // Both operand objects are refilled in place by each draw, so they hold the last draw when the
  // function returns. The result field, in contrast, is given a new value each time.
  NN<Fraction> L = f.deref(self.mLOperandFraction()), R = f.deref(self.mROperandFraction());
  auto cls = f.classOf<Fraction>();
  // Reads the field anew at each call, because the rules replace the result between calls; a
  // reference taken once would point at an earlier draw's result.
  auto result = [&]() { return f.deref(self.mResultFraction()); };
  // A sum such as 1/4 + 3/4 leaves no numerator to show. That is accepted only for type 0, where
  // the result is the part asked.
  auto zeroNumerator = [&] { return result().mValueTop() == 0 && type != 0; };
  // The test for a result that has been reduced as an improper fraction, where a whole number has
  // denominator 1. It must therefore run after the reduction: 24/12 is noticed only once it is
  // 2/1.
  auto wholeResult = [&] { return result().mValueBottom() == 1 && type != 0; };
  auto begin = [&](int32_t sign, bool withLeft) {
    display.step3SetOperatorSign(sign);
    display.set_mWithLeftInput(withLeft);
  };
  // d2 drawn again while it equals d1.
  auto otherDenominator = [&](double D, double d1) {
    double d2;
    do d2 = pick(2, D);
    while (d2 == d1);
    return d2;
  };
  switch (mode) {
    case 132: {
      // Below range 3 the sum stays under 1, so no whole part is needed. Leaving room for the
      // second numerator takes d of at least 3: d = 8 and t1 = 5 let t2 go up to 2, for at most
      // 7/8. In range 3 the numerators are independent and the sum may pass 1.
      const double D = likeLimit(range);
      begin(kFracPlus, range == 3);
      double d, t1, t2;
      if (range == 3) {
        d = pick(2, D), t1 = pick(1, d - 1), t2 = pick(1, d - 1);
      } else {
        d = pick(3, D), t1 = pick(1, d - 2), t2 = pick(1, trunc(d - t1 - 1));
      }
      L.setFration(t1, d, 0);
      R.setFration(t2, d, 0);
      // The last argument is true in every rule with a shared denominator and false in those with
      // different ones; it goes with keeping the denominator or reducing to lowest terms.
      self.set_mResultFraction(cls.add(L, R, true));
      return true;
    }
    case 160: {
      const double D = likeLimit(range);
      // The operands are proper fractions, so a whole part can be needed only when the sum is
      // asked.
      begin(kFracPlus, type == 0);
      do {
        const double d = pick(2, D), t1 = pick(1, d - 1), t2 = pick(1, d - 1);
        L.setFration(t1, d, 0);
        R.setFration(t2, d, 0);
        self.set_mResultFraction(cls.add(L, R, true));
      } while (zeroNumerator());
      return true;
    }
    case 134:
    case 162:
    case 187: {
      const Limits lim = mode == 187 ? fourLevels(range) : range == 1 ? Limits{100, 99} : Limits{20, 19};
      begin(kFracPlus, true);
      // Mode 187 gives no whole part in about a fifth of the draws at any level; the other modes
      // draw 0 as often as any other value, which is 1 in 20 with a limit of 19.
      auto whole = [&] { return mode == 187 ? (r() < 0.2 ? 0 : pick(1, lim.w)) : pick(0, lim.w); };
      do {
        // One denominator serves both operands; only whole part and numerator are drawn
        // separately.
        const double w1 = whole(), d = pick(2, lim.d), t1 = pick(1, d - 1);
        L.setFration(t1, d, w1);
        const double w2 = whole(), t2 = pick(1, d - 1);
        R.setFration(t2, d, w2);
        self.set_mResultFraction(cls.add(L, R, true));
      } while (zeroNumerator());
      return true;
    }
    case 133:
    case 161: {
      const double D = likeLimit(range);
      begin(kFracMinus, false);
      // Each bound leaves room for the next: t1 is at least 2 and t2 stays below it, so the
      // difference is positive and below 1 without a retry. The tightest case is d = 3, which
      // gives 2/3 - 1/3.
      const double d = pick(3, D), t1 = pick(2, d - 1), t2 = pick(1, t1 - 1);
      L.setFration(t1, d, 0);
      R.setFration(t2, d, 0);
      self.set_mResultFraction(cls.subtract(L, R, true));
      return true;
    }
    case 135:
    case 163:
    case 189: {
      const Limits lim = mode == 189 ? fourLevels(range) : range == 1 ? Limits{100, 99} : Limits{20, 19};
      begin(kFracMinus, true);
      do {
        // The smaller-mixed draw: R below L, so the difference is positive.
        const double w1 = mode == 189 ? (r() < 0.1 ? 0 : pick(1, lim.w)) : pick(0, lim.w);
        double d, t1;
        // Without a whole part, L needs a numerator of at least 2 so that something smaller is
        // left for R, and that needs d of at least 3. With a whole part, even 1 1/2 leaves 1/2 or
        // 1.
        if (w1 > 0) d = pick(2, lim.d), t1 = pick(1, d - 1);
        else d = pick(3, lim.d), t1 = pick(2, d - 1);
        L.setFration(t1, d, w1);
        // Counts R in parts of d, up to one part less than L. For L = 2 3/4 that is 1 to 10
        // quarters, and 7 quarters become 1 3/4.
        const double m = pick(1, trunc(w1 * d + t1 - 1));
        R.setFrationCalcLeft(m, d);
        // Dropping the whole part only makes R smaller, so the difference stays positive.
        if (mode == 189 && r() < 0.1) R.set_mValueLeft(0.0);
        // The retry also looks at R: a whole number such as 8 quarters is drawn again unless R is
        // the part asked.
        self.set_mResultFraction(cls.subtract(L, R, true));
      } while (zeroNumerator() || (R.mValueTop() == 0 && type != 1));
      return true;
    }
    case 136:
    case 164: {
      const double D = range == 1 ? 20 : 10;
      begin(kFracPlus, type == 0);
      do {
        // The declarators run from left to right, so d1 is known when the second denominator is
        // drawn to differ from it.
        const double d1 = pick(2, D), t1 = pick(1, d1 - 1), d2 = otherDenominator(D, d1), t2 = pick(1, d2 - 1);
        L.setFration(t1, d1, 0);
        R.setFration(t2, d2, 0);
        self.set_mResultFraction(cls.add(L, R, false));
      } while (zeroNumerator());
      return true;
    }
    case 138: {
      begin(kFracPlus, true);
      // An even chance decides which side has the tenths. The sum can pass 1, as 7/10 + 45/100
      // does, so the whole part's input is on.
      if (r() < 0.5) {
        const double a = pick(1, 9), b = pick(1, 99);
        L.setFration(a, 10, 0);
        R.setFration(b, 100, 0);
      } else {
        const double a = pick(1, 99), b = pick(1, 9);
        L.setFration(a, 100, 0);
        R.setFration(b, 10, 0);
      }
      self.set_mResultFraction(cls.add(L, R, false));
      return true;
    }
    case 139:
    case 167:
    case 188: {
      // Mode 188 has four levels and reaches 100 at range 3; the other two modes have three and
      // reach it at range 2.
      const Limits lim = mode == 188 ? fourLevels(range)
                         : range == 2 ? Limits{100, 99}
                         : range == 1 ? Limits{20, 19}
                                      : Limits{10, 9};
      begin(kFracPlus, true);
      auto whole = [&] { return mode == 188 ? (r() < 0.2 ? 0 : pick(1, lim.w)) : pick(0, lim.w); };
      do {
        const double w1 = whole(), d1 = pick(2, lim.d), t1 = pick(1, d1 - 1);
        L.setFration(t1, d1, w1);
        const double w2 = whole(), d2 = otherDenominator(lim.d, d1), t2 = pick(1, d2 - 1);
        R.setFration(t2, d2, w2);
        self.set_mResultFraction(cls.add(L, R, false));
      } while (zeroNumerator());
      return true;
    }
    case 137:
    case 165: {
      const double D = range == 1 ? 20 : 10;
      begin(kFracMinus, false);
      do {
        double d1, t1, d2, t2;
        // Equal values are rejected by cross-multiplying, which stays exact in whole numbers: 1/2
        // and 2/4 both give 4. Different denominators alone would not rule this out.
        do {
          d1 = pick(2, D), t1 = pick(1, d1 - 1), d2 = otherDenominator(D, d1), t2 = pick(1, d2 - 1);
        } while (t1 * d2 == t2 * d1);
        // The larger fraction goes left so that the difference is positive. For 1/3 and 2/5 the
        // products are 5 and 6, so the task becomes 2/5 - 1/3 = 1/15.
        if (t1 * d2 > t2 * d1) {
          L.setFration(t1, d1, 0);
          R.setFration(t2, d2, 0);
        } else {
          L.setFration(t2, d2, 0);
          R.setFration(t1, d1, 0);
        }
        self.set_mResultFraction(cls.subtract(L, R, false));
      } while (zeroNumerator());
      return true;
    }
    case 140:
    case 168:
    case 190: {
      const Limits lim = mode == 190 ? fourLevels(range)
                         : range == 2 ? Limits{100, 99}
                         : range == 1 ? Limits{20, 19}
                                      : Limits{10, 9};
      begin(kFracMinus, true);
      auto whole = [&] { return mode == 190 ? (r() < 0.1 ? 0 : pick(1, lim.w)) : pick(0, lim.w); };
      do {
        double w1, d1, t1, w2, d2, t2, a, b;
        do {
          w1 = whole(), d1 = pick(2, lim.d), t1 = pick(1, d1 - 1);
          w2 = whole(), d2 = otherDenominator(lim.d, d1), t2 = pick(1, d2 - 1);
          // Both mixed numbers as counts over the common denominator d1 * d2, so they compare
          // without division. 2 3/4 and 1 5/6 give 11 * 6 = 66 and 11 * 4 = 44. At the highest
          // level the counts stay below a million, well inside 32 bits.
          a = trunc((w1 * d1 + t1) * d2), b = trunc((w2 * d2 + t2) * d1);
        } while (a == b);
        if (a > b) {
          L.setFration(t1, d1, w1);
          R.setFration(t2, d2, w2);
        } else {
          L.setFration(t2, d2, w2);
          R.setFration(t1, d1, w1);
        }
        // Two different values can still differ by a whole number, as in 2 1/2 - 1 2/4 = 1, so the
        // retry on numerator 0 is needed besides the test for equality.
        self.set_mResultFraction(cls.subtract(L, R, false));
      } while (zeroNumerator());
      return true;
    }
    case 170:
    case 176: {
      const double D = range == 1 ? 20 : 10;
      const bool divide = mode == 176;
      begin(divide ? kFracDivide : kFracTimes, divide);
      do {
        const double d1 = pick(2, D), t1 = pick(1, d1 - 1);
        L.setFration(t1, d1, 0);
        const double d2 = pick(2, D), t2 = pick(1, d2 - 1);
        R.setFration(t2, d2, 0);
        // The product of two proper fractions is below 1, so it cannot be whole, and the rule ends
        // after one pass.
        if (!divide) {
          self.set_mResultFraction(cls.multiply(L, R));
          return true;
        }
        self.set_mResultFraction(cls.divide(L, R));
        // Reduced before the loop's test, which recognises a whole quotient by its denominator 1:
        // 3/4 divided by 3/8 becomes 2/1 and is drawn again unless the result is asked.
        result().reduceFractionAsInteger();
      } while (wholeResult());
      // Split into whole part and fraction only after the loop, so the test above still sees the
      // improper form.
      result().calcLeft();
      // Replaces the setting made at the start of the rule: only the quotient can have a whole
      // part here, so the input is needed only when it is the part asked.
      display.set_mWithLeftInput(type == 0);
      return true;
    }
    case 172: {
      const Limits lim = threeLevels(range);
      begin(kFracTimes, true);
      do {
        // Exactly one operand gets a whole part of at least 1, on either side with equal chance;
        // the other is a proper fraction.
        if (r() < 0.5) {
          const double w = pick(1, lim.w), d1 = pick(2, lim.d), t1 = pick(1, d1 - 1);
          L.setFration(t1, d1, w);
          const double d2 = pick(2, lim.d), t2 = pick(1, d2 - 1);
          R.setFration(t2, d2, 0);
        } else {
          const double d1 = pick(2, lim.d), t1 = pick(1, d1 - 1);
          L.setFration(t1, d1, 0);
          const double w = pick(1, lim.w), d2 = pick(2, lim.d), t2 = pick(1, d2 - 1);
          R.setFration(t2, d2, w);
        }
        self.set_mResultFraction(cls.multiply(L, R));
        result().reduceFractionAsInteger();
      } while (wholeResult());
      return true;
    }
    case 173:
    case 191:
    case 177:
    case 193: {
      const Limits lim = threeLevels(range);
      // Two independent choices over four modes: 177 and 193 divide, while 191 and 193 show the
      // result as a mixed number. Modes 173 and 177 leave it improper.
      const bool divide = mode == 177 || mode == 193, mixed = mode == 191 || mode == 193;
      begin(divide ? kFracDivide : kFracTimes, true);
      do {
        // Either whole part may be 0, so a task can also consist of two proper fractions.
        const double w1 = pick(0, lim.w), d1 = pick(2, lim.d), t1 = pick(1, d1 - 1);
        L.setFration(t1, d1, w1);
        const double w2 = pick(0, lim.w), d2 = pick(2, lim.d), t2 = pick(1, d2 - 1);
        R.setFration(t2, d2, w2);
        self.set_mResultFraction(divide ? cls.divide(L, R) : cls.multiply(L, R));
        result().reduceFractionAsInteger();
      } while (wholeResult());
      if (mixed) result().calcLeft();
      return true;
    }
    // Tells the caller that nothing was drawn; fields and display keep the task before.
    default: return false;
  }
}

}  // namespace

void ThreeFractionsManager_ctor(pc::FrameOf<ThreeFractionsManager>& f, NN<ThreeFractionsManager> self) {
  f.superConstruct<builtin::Object>(self);
  // NaN marks the answer parts as not entered yet; 0 would pass for a real entry.
  const double nan = std::nan("");
  self.set_mCurrentAnswerTop(nan);
  self.set_mCurrentAnswerBottom(nan);
  self.set_mCurrentAnswerLeft(nan);
  self.set_mLOperandFraction(f.construct<Fraction>());
  self.set_mROperandFraction(f.construct<Fraction>());
  self.set_mResultFraction(f.construct<Fraction>());
  set_mConfigDontRepeatDepth(self, 4u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(
      f.construct<ThreeFractionsRenderer>(game::games_generic::ThreeFractionsManager(self)));
  set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));
}

void ThreeFractionsManager_step2Start(pc::FrameOf<ThreeFractionsManager>& f, NN<ThreeFractionsManager> self,
                                      int32_t taskMode, int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  // A type of 3 stands here only until the generator replaces it with the part drawn for the task.
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  // Comes after the mode, range and new list are stored, since drawing a task reads all of them.
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void ThreeFractionsManager_step3GenerateTask(pc::FrameOf<ThreeFractionsManager>& f, NN<ThreeFractionsManager> self) {
  game::tasks::RandomDraws random(f, threeFractionsNames());
  // Drawn before the loop because the retry conditions depend on which part is asked. The draw
  // times 3, cut to a whole number, gives an index from 0 to 2.
  if (mConfigTaskType(self) == 3)
    self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(random.next() * 3)))));
  NN<ThreeFractionsRenderer> display = f.deref(self.mNativeTaskRenderer());
  builtin::Array list = mDontRepeat(self);
  // One array serves all draws: a rejected draw's entries are overwritten by the next, and only
  // the kept one is recorded.
  NN<builtin::Array> task = f.construct<builtin::Array>();
  for (int32_t draw = 1;; ++draw) {
    // Leaves before the list of recent tasks and the answer flags are touched.
    if (!drawThreeFractions(f, random, self, display)) return;
    const int32_t type = self.mTaskType();
    if (type >= 0 && type <= 2) {
      NN<Fraction> asked = f.deref(type == 0 ? self.mResultFraction()
                                   : type == 1 ? self.mROperandFraction()
                                               : self.mLOperandFraction());
      // Only the asked fraction identifies a task, so 1/2 + 1/4 and 1/8 + 5/8 match when their
      // sums have the same parts. Unreduced sums with different parts, such as 2/4 and 3/6, do
      // not.
      f.setIndex(task, 0, f.number(asked.mValueLeft()));
      f.setIndex(task, 1, f.number(asked.mValueTop()));
      f.setIndex(task, 2, f.number(asked.mValueBottom()));
    }
    if (game::tasks::taskIsKept(f, list, task, draw)) break;
  }
  ThreeFractionsManager_updateDontRepeatList(f, self, task);
  // Done only for a task that was kept, so the new task starts without flags from the previous
  // answer.
  game::tasks::clearFractionAnswerFlags(self);
}

// By value from the parts the display stored; the array is not read. An
// unreadable part, or a numerator without its denominator, judges nothing.
bool ThreeFractionsManager_step4ProcessAnswer(pc::FrameOf<ThreeFractionsManager>& f, NN<ThreeFractionsManager> self,
                                              builtin::Array) {
  // Reset first, so the outcome stays false unless this answer is judged right.
  self.set_mCurrentTaskCompleted(false);
  NN<ThreeFractionsRenderer> display = f.deref(self.mNativeTaskRenderer());
  const int32_t type = self.mTaskType();
  if (type >= 0 && type <= 2) {
    // Must choose by the same codes as the generator: 0 for the result, 1 for the right operand
    // and 2 for the left.
    NN<Fraction> asked = f.deref(type == 0 ? self.mResultFraction()
                                 : type == 1 ? self.mROperandFraction()
                                             : self.mLOperandFraction());
    // The display's four fields for the asked fraction, in the order whole part, numerator,
    // separator, denominator. They must belong to the same fraction as the one picked above, or
    // the entry would be judged against another part of the task.
    const game::tasks::FractionGroup group =
        type == 0 ? game::tasks::FractionGroup{f.deref(mResFracLeftOperand(display)), f.deref(mResFracTopOperand(display)),
                                               f.deref(mResFracSeparator(display)), f.deref(mResFracBottomOperand(display))}
        : type == 1 ? game::tasks::FractionGroup{f.deref(mRFracLeftOperand(display)), f.deref(mRFracTopOperand(display)),
                                                 f.deref(mRFracSeparator(display)), f.deref(mRFracBottomOperand(display))}
                    : game::tasks::FractionGroup{f.deref(mLFracLeftOperand(display)), f.deref(mLFracTopOperand(display)),
                                                 f.deref(mLFracSeparator(display)), f.deref(mLFracBottomOperand(display))};
    if (game::tasks::judgeFractionParts(self, asked, group)) self.set_mCurrentTaskCompleted(true);
  }
  // Runs for right and wrong answers alike, and only after the outcome is stored in the field.
  display.step9SetFinalPositionAndShowAnswer();
  return self.mCurrentTaskCompleted();
}

TQ_GENERATOR_FRAME(ThreeFractionsManager, threeFractionsNames)

}  // namespace game::impl
