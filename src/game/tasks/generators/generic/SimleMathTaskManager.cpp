// SimleMathTaskManager: the four operations on whole numbers up to the
// limit the range option sets (10, 20, 50, 100, 200 or 1000), one
// operation or a mix per level, any of the three numbers asked.
//
// Each operation draws until its numbers meet their limits (the retry flag
// mTaskIsValid); a division draws its quotient, then divisors each below
// the last until the dividend fits. A draw repeating one of the last three
// tasks draws the numbers again (the operation and the asked part stay),
// at most kMaxTaskDraws times.
//
// A range option outside 0-5 has no limit: with it no rule could ever
// meet its limits, so step2Start starts no level and says so on one line.
#include "bodies/SimleMathTaskManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/generic/SimpleMathTaskRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"

namespace game::impl {

using game::games_generic::SimleMathTaskManager;
using game::games_generic::SimpleMathTaskRenderer;

namespace {

// The task type that draws the asked part anew for each task; 0, 1 and 2 fix it to the result, the
// right operand or the left operand.
constexpr int32_t kSimpleMathTypeAll = 3;

game::tasks::FrameNames simpleMathNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// The limit of a range option, 0 for none.
int32_t simpleMathLimit(int32_t range) {
  // Indexed by the range option, so the order of the entries is part of the rule: option 2 means
  // 50.
  static constexpr int32_t kLimits[] = {10, 20, 50, 100, 200, 1000};
  return range >= 0 && range <= 5 ? kLimits[range] : 0;
}

// Picks one list element from a draw r that is at least 0 and below 1. The product is cut to an
// index from 0 to count - 1, so count must not exceed the list's length: r = 0.7 with count 3
// gives index 2.
int32_t simpleMathElement(pc::Frame& f, builtin::Array list, double r, int32_t count) {
  return f.toInt32(f.deref(list).at(uint32_t(pc::toInt32(r * count))));
}

}  // namespace

// The limits set here are placeholders up to 100. A level start replaces them from the range
// option, except the largest right operand of a division, which the generator resets for each
// draw.
void SimleMathTaskManager_ctor(pc::FrameOf<SimleMathTaskManager>& f, NN<SimleMathTaskManager> self) {
  f.superConstruct<builtin::Object>(self);
  set_mConfigDontRepeatDepth(self, 3u);
  set_mPluConfigMinLeftOperand(self, 1);
  set_mPluConfigMinRightOperand(self, 1);
  set_mPluConfigMinResult(self, 1);
  set_mMinConfigMinLeftOperand(self, 1);
  set_mMinConfigMinRightOperand(self, 1);
  set_mMinConfigMinResult(self, 1);
  set_mMulConfigMinLeftOperand(self, 1);
  set_mMulConfigMinRightOperand(self, 1);
  set_mMulConfigMinResult(self, 1);
  set_mPluConfigMaxLeftOperand(self, 100);
  set_mPluConfigMaxRightOperand(self, 100);
  set_mPluConfigMaxResult(self, 100);
  set_mMinConfigMaxLeftOperand(self, 100);
  set_mMinConfigMaxRightOperand(self, 100);
  set_mMinConfigMaxResult(self, 100);
  set_mMulConfigMaxLeftOperand(self, 100);
  set_mMulConfigMaxRightOperand(self, 100);
  set_mMulConfigMaxResult(self, 100);
  set_mDivConfigMax(self, 100);
  set_mDivConfigMaxResult(self, 100);
  set_mDivConfigMaxRightOperand(self, 100);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(
      f.construct<SimpleMathTaskRenderer>(game::games_generic::SimleMathTaskManager(self)));
  set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));
  // The operation codes are the cases of the generator's switch: 0 adds, 1 subtracts, 2 multiplies
  // and 3 divides.
  set_mModesAll(self, f.construct<builtin::Array>(int32_t(0), int32_t(1), int32_t(2), int32_t(3)));
  set_mModesPlusMinus(self, f.construct<builtin::Array>(int32_t(0), int32_t(1)));
  set_mModesMultiplyDivide(self, f.construct<builtin::Array>(int32_t(2), int32_t(3)));
}

void SimleMathTaskManager_step2Start(pc::FrameOf<SimleMathTaskManager>& f, NN<SimleMathTaskManager> self,
                                     int32_t taskMode, int32_t taskType) {
  const int32_t range = f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange();
  const int32_t v = simpleMathLimit(range);
  // Checked before any field is written, so a refused range leaves the earlier limits, mode and
  // list of recent tasks untouched.
  if (v == 0) {
    imports::trace(f, "SimleMathTaskManager: range option"_s, range, "has no limits; no level starts"_s);
    return;
  }
  set_mPluConfigMinLeftOperand(self, 1);
  set_mPluConfigMaxLeftOperand(self, v);
  set_mPluConfigMinRightOperand(self, 1);
  set_mPluConfigMaxRightOperand(self, v);
  // Both operands are at least 1, so 2 is the smallest sum possible.
  set_mPluConfigMinResult(self, 2);
  set_mPluConfigMaxResult(self, v);
  set_mMinConfigMinLeftOperand(self, 1);
  set_mMinConfigMaxLeftOperand(self, v);
  set_mMinConfigMinRightOperand(self, 1);
  set_mMinConfigMaxRightOperand(self, v);
  set_mMinConfigMinResult(self, 1);
  set_mMinConfigMaxResult(self, v);
  // Factors start at 2, which keeps out multiplying by 1 and makes 4 the smallest product.
  set_mMulConfigMinLeftOperand(self, 2);
  set_mMulConfigMaxLeftOperand(self, v);
  set_mMulConfigMinRightOperand(self, 2);
  set_mMulConfigMaxRightOperand(self, v);
  set_mMulConfigMinResult(self, 4);
  set_mMulConfigMaxResult(self, v);
  set_mDivConfigMax(self, v);
  // Half the limit, because the smallest divisor is 2: with a limit of 50 the quotient goes up to
  // 25, and 25 times 2 still fits.
  set_mDivConfigMaxResult(self, pc::toInt32(v * 0.5));
  self.set_mConfigTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  // A new list for each level, so tasks of the level before do not count as repeats.
  set_mDontRepeat(self, f.construct<builtin::Array>());
  // Comes last, so the limits, the mode and the empty list are in place before a task is asked
  // for.
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void SimleMathTaskManager_step3GenerateTask(pc::FrameOf<SimleMathTaskManager>& f, NN<SimleMathTaskManager> self) {
  game::tasks::RandomDraws random(f, simpleMathNames());
  auto r = [&] { return random.next(); };
  const int32_t config = self.mConfigTaskMode();
  // Settings 0 to 3 fix the operation; 4, 5 and 6 draw it from plus and minus, all four, or times
  // and divide. Any other value leaves mTaskMode as it was.
  if (config >= 0 && config <= 3) self.set_mTaskMode(config);
  else if (config == 4) self.set_mTaskMode(simpleMathElement(f, mModesPlusMinus(self), r(), 2));
  else if (config == 5) self.set_mTaskMode(simpleMathElement(f, mModesAll(self), r(), 4));
  else if (config == 6) self.set_mTaskMode(simpleMathElement(f, mModesMultiplyDivide(self), r(), 2));
  const int32_t op = self.mTaskMode();
  static constexpr int32_t kSigns[] = {11, 12, 13, 14};
  // A code outside 0 to 3 gets the division sign, in line with the switch below, whose default
  // case divides.
  f.deref(self.mNativeTaskRenderer()).step3SetOperatorSign(op >= 0 && op <= 3 ? kSigns[op] : kSigns[3]);
  const int32_t type = mConfigTaskType(self);
  if (type >= 0 && type <= 2) self.set_mTaskType(type);
  else if (type == kSimpleMathTypeAll) self.set_mTaskType(simpleMathElement(f, mTypesAll(self), r(), 3));

  // min + (max - min + 1) * r, cut to int.
  auto ri = [&](int32_t from, int32_t to) { return game::tasks::randomInt(r(), from, to); };
  // Both ends count as inside.
  auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  builtin::Array list = mDontRepeat(self);
  for (int32_t draw = 1;; ++draw) {
    int32_t left = 0, right = 0, result = 0;
    switch (op) {
      case 0:
        // The sum is drawn first and the right operand follows from it, so only the right operand
        // can miss its limits. With a limit of 10, sum 6 and left 8 give -2 and are drawn again;
        // sum 6 and left 2 give 4.
        do {
          set_mTaskIsValid(self, true);
          result = ri(mPluConfigMinResult(self), mPluConfigMaxResult(self));
          left = ri(mPluConfigMinLeftOperand(self), mPluConfigMaxLeftOperand(self));
          right = result - left;
          if (!within(result, mPluConfigMinResult(self), mPluConfigMaxResult(self)) ||
              !within(right, mPluConfigMinRightOperand(self), mPluConfigMaxRightOperand(self)))
            set_mTaskIsValid(self, false);
        } while (!mTaskIsValid(self));
        break;
      case 1:
        do {
          set_mTaskIsValid(self, true);
          left = ri(mMinConfigMinLeftOperand(self), mMinConfigMaxLeftOperand(self));
          // Runs from 1 to left - 1, which keeps the difference positive: left = 9 and r = 0.5
          // give 5, leaving 4. For left = 1 the formula gives 1, the result is 0 and the pair is
          // drawn again.
          right = pc::toInt32(r() * (double(left) - 1) + 1);
          result = left - right;
          if (!within(result, mMinConfigMinResult(self), mMinConfigMaxResult(self)) ||
              !within(right, mMinConfigMinRightOperand(self), mMinConfigMaxRightOperand(self)))
            set_mTaskIsValid(self, false);
        } while (!mTaskIsValid(self));
        break;
      case 2:
        do {
          set_mTaskIsValid(self, true);
          left = ri(mMulConfigMinLeftOperand(self), mMulConfigMaxLeftOperand(self));
          right = ri(mMulConfigMinRightOperand(self), mMulConfigMaxRightOperand(self));
          // The factors are drawn independently and too large a product is rejected: with a limit
          // of 10, 4 times 3 is drawn again. Even 1000 times 1000 fits in 32 bits, so the product
          // cannot wrap before it is checked.
          result = pc::imul(left, right);
          if (!within(result, mMulConfigMinResult(self), mMulConfigMaxResult(self))) set_mTaskIsValid(self, false);
        } while (!mTaskIsValid(self));
        break;
      default: {
        // Each divisor below the last, so the loop stops by divisor 2 (a
        // quotient too large even for 2 stops there too).
        const int32_t quotient = pc::toInt32(r() * mDivConfigMaxResult(self) + 1);
        // The loop below lowers this bound, so it must be put back for each draw or later
        // divisions would get only small divisors.
        set_mDivConfigMaxRightOperand(self, mDivConfigMax(self));
        int32_t divisor = 0, dividend = 0;
        do {
          // Drawn from 2 to the current bound. With limit 50 and quotient 20, divisor 26 gives 520
          // and lowers the bound to 25, 4 gives 80 and lowers it to 3, 3 gives 60 and lowers it to
          // 2, and 2 gives 40, which fits.
          divisor = pc::toInt32(r() * (double(mDivConfigMaxRightOperand(self)) - 1) + 2);
          set_mDivConfigMaxRightOperand(self, divisor - 1);
          dividend = pc::imul(quotient, divisor);
        } while (dividend > mDivConfigMax(self) && divisor > 2);
        left = dividend, right = divisor, result = quotient;
        break;
      }
    }
    self.set_mMathOperand1(left);
    self.set_mMathOperand2(right);
    self.set_mMathResult(result);
    // What a repeat is judged by: the operands and the operation, which between them settle the
    // result. The asked part is left out.
    NN<builtin::Array> task(f.newArray(left, right, pc::Value::undefined(), self.mTaskMode()).object());
    if (game::tasks::taskIsKept(f, list, task, draw)) {
      SimleMathTaskManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

// The digits in 1 to 6 read as a whole number of its own: the minus flag
// and the separator are not read.
bool SimleMathTaskManager_step4ProcessAnswer(pc::FrameOf<SimleMathTaskManager>& f, NN<SimleMathTaskManager> self,
                                             builtin::Array result) {
  NN<builtin::Array> a = f.deref(result);
  const pc::Value absent = pc::Value::of(-1);
  int32_t value = 0;
  double weight = 1;
  // Read from the last position back, so the units come first and the weight grows only with a
  // digit that is present. Entries 5 and 6 holding 4 and 2 give 2 + 40 = 42, and blanks between
  // digits do not change that. With no digit the value is 0, which no task asks for, as all its
  // numbers are at least 1.
  for (uint32_t i = 6; i >= 1; --i) {
    const pc::Value e = a.at(i);
    if (f.equals(e, absent)) continue;
    value = pc::toInt32(double(value) + weight * f.toNumber(e));
    weight *= 10;
  }
  bool right = false;
  // The codes match those the generator stores: 0 asks the result, 1 the right operand and 2 the
  // left one. Any other type counts as wrong.
  switch (self.mTaskType()) {
    case 0: right = value == self.mMathResult(); break;
    case 1: right = value == self.mMathOperand2(); break;
    case 2: right = value == self.mMathOperand1(); break;
    default: break;
  }
  // The display gets both flags, wrong first and then right, and is told the outcome whether or
  // not the answer is right.
  f.deref(self.mNativeTaskRenderer()).step8SetAnswerValue(result, !right, right);
  return right;
}

TQ_GENERATOR_FRAME(SimleMathTaskManager, simpleMathNames)

}  // namespace game::impl
