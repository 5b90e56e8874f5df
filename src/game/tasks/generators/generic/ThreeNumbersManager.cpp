// ThreeNumbersManager: the one-line tasks of the generic units (left
// operand, sign, right operand, result, one of them asked), the task cycle,
// the rules of its modes and the answer check.
//
// The asked part is drawn once per task for the all-types setting, before
// the first draw of the numbers; a draw that repeats one of the last three
// tasks is drawn again, at most kMaxTaskDraws times (then the last is
// kept). A right operand written as the answer goes into its widget
// bracketed when negative, so 5 - (-3) reads as meant when it is coloured.
//
// The rules: divisions built back from a divisor and a whole quotient
// (125-131), decimals (142, 143, 150-157, 180, 181, 183, 184) rounded to six
// decimals as script's toFixed(6) reads them, signed whole numbers
// (196-199), sums and differences up to the configured range value with the
// asked part fixed by the mode (215-232), and the tables (233-282; the
// mixed products and quotients 257-262 also fix the asked part). Each draws
// from Math.random in the order its rule is told, so a seed pins the tasks.
// Any other mode has no rule: task making returns at once and leaves the
// last task as it was.
//
// The sums within a range read their limit from the configured range
// values; below 4 a mode has at most three tasks, all remembered by the
// no-repeat list, and with 0 (the unfilled default) it would pose 1 + 0.
// Such a level is not started: one line names the game type, mode and
// value.
#include "bodies/ThreeNumbersManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/generic/ThreeNumbersRenderer.h"
#include "game/views/GameView.h"
#include "tasks/task_frame.h"

namespace game::impl {

using game::games_generic::ThreeNumbersManager;
using game::games_generic::ThreeNumbersRenderer;

namespace {
namespace three_numbers_rules {

constexpr int32_t kThreeNumbersTypeAll = 3;

game::tasks::FrameNames threeNumbersNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

struct ThreeNumbersTask {
  double left, right, result;
  int32_t sign;
  int32_t type;  // the asked part the rule fixes, or -1
};

constexpr int32_t kPlus = 11, kMinus = 12, kMultiply = 13, kDivide = 14;

// Whether `mode` has a rule (so its draws may start).
bool hasThreeNumbersRule(int32_t mode) {
  return (mode >= 125 && mode <= 131) || mode == 142 || mode == 143 || (mode >= 150 && mode <= 157) ||
         mode == 180 || mode == 181 || mode == 183 || mode == 184 || (mode >= 196 && mode <= 199) ||
         (mode >= 215 && mode <= 282);
}

// The limit of the sums within a range: the configured value of the
// range option (the fourth for options 3 and beyond).
int32_t rangeLimit(pc::Frame& f, int32_t range) {
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  switch (range) {
    case 0: return s.RANGE_1_INT_VALUE();
    case 1: return s.RANGE_2_INT_VALUE();
    case 2: return s.RANGE_3_INT_VALUE();
    default: return s.RANGE_4_INT_VALUE();
  }
}

// The draws of one task, in the order the rules tell them.
class Draws {
 public:
  Draws(pc::Frame& f, const game::tasks::FrameNames& n) : rd_(f, n) {}
  double r() { return rd_.next(); }
  int32_t ri(int32_t from, int32_t to) { return game::tasks::randomInt(rd_.next(), from, to); }
  // Digits never ending in 0: 100 becomes 101.
  int32_t digits() {
    int32_t n = r() < 0.5 ? ri(1, 9999) : ri(1, 99999);
    return n % 10 == 0 ? n + 1 : n;
  }
  // A whole part from 0 to `whole` and a fraction of `places` digits,
  // never 0.
  double decimal(int32_t whole, int32_t scale) {
    const double w = ri(0, whole);
    return w + double(ri(1, scale - 1)) / scale;
  }

 private:
  game::tasks::RandomDraws rd_;
};

int32_t cut(double x) { return pc::toInt32(x); }

// Both signs of a signed task: half start negative; after a negative left
// operand the right one is negative in half, after a positive one in 70 %.
void signed2(Draws& d, double a, double b, ThreeNumbersTask& t) {
  double threshold;
  if (d.r() < 0.5) t.left = -a, threshold = 0.5;
  else t.left = a, threshold = 0.7;
  t.right = d.r() < threshold ? -b : b;
}

void division(Draws& d, int32_t mode, int32_t range, ThreeNumbersTask& t) {
  const int32_t l3 = range == 1 ? 500 : range == 2 ? 700 : range == 3 ? 999 : 300;
  const int32_t l4 = range == 1 ? 5000 : range == 2 ? 7000 : range == 3 ? 9999 : 3000;
  int32_t div = 0, q = 0;
  auto small = [&](double oneRate) { return d.r() < oneRate ? d.ri(1, 9) : d.ri(2, 9); };
  switch (mode) {
    case 125: div = d.ri(1, 12), q = d.ri(1, 12); break;
    case 126: div = small(0.4), q = d.ri(cut(10.0 / div + 1), cut(99.0 / div)); break;
    case 127: div = small(0.2), q = d.ri(cut(100.0 / div + 1), cut(double(l3) / div)); break;
    case 128: div = d.ri(10, 99), q = d.ri(cut(100.0 / div + 1), cut(double(l3) / div)); break;
    case 129: div = small(0.2), q = d.ri(cut(1000.0 / div + 1), cut(double(l4) / div)); break;
    case 130: div = d.ri(10, 99), q = d.ri(cut(1000.0 / div + 1), cut(double(l4) / div)); break;
    default: {  // 131: a quotient ending in zeros
      const int32_t k = d.ri(1, 12);
      const double r = d.r();
      q = r < 0.3 ? 10 * k : r < 0.66 ? 100 * k : 1000 * k;
      div = d.ri(1, 12);
    }
  }
  t.sign = kDivide;
  t.left = double(div) * q, t.right = div, t.result = q;
}

void decimals(pc::Frame& f, Draws& d, int32_t mode, int32_t range, ThreeNumbersTask& t) {
  const bool r0 = range == 0;
  switch (mode) {
    case 142:
    case 150:
    case 180: {
      const int32_t whole = mode == 180 && !r0 ? 99 : 9, scale = r0 ? 100 : 1000;
      t.sign = kPlus;
      t.left = d.decimal(whole, scale);
      t.right = d.decimal(whole, scale);
      t.result = t.left + t.right;
      break;
    }
    case 143:
    case 151:
    case 181: {
      // The right operand's whole part and fraction both below the left
      // one's: a positive result without borrowing.
      const int32_t whole = mode == 181 && !r0 ? 99 : 9, p = r0 ? 100 : 1000;
      t.sign = kMinus;
      const int32_t w = d.ri(0, whole), fr = d.ri(2, p - 1);
      t.left = w + double(fr) / p;
      const int32_t w2 = d.ri(0, w), f2 = d.ri(1, fr - 1);
      t.right = w2 + double(f2) / p;
      t.result = t.left - t.right;
      break;
    }
    case 153: {
      t.sign = kMultiply;
      t.left = r0 ? d.decimal(9, 10) : d.decimal(9, 100);
      int32_t k = d.ri(1, 9);
      // A factor 1 kept only a quarter of the times it is drawn.
      if (k == 1 && d.r() > 0.25) k = d.ri(1, 9);
      t.right = k;
      t.result = t.left * t.right;
      break;
    }
    case 154: {
      t.sign = kMultiply;
      const int32_t scale = r0 ? 10 : 100;
      t.left = d.decimal(9, scale);
      t.right = d.decimal(9, scale);
      t.result = t.left * t.right;
      break;
    }
    case 152:
    case 183: {
      // The scale never below the power of ten: the product is at most
      // the digits.
      t.sign = kMultiply;
      const int32_t n = d.digits();
      const double r = d.r(), r2 = d.r();
      double p, s;
      if (r < 0.2) p = 10, s = r2 < 0.1 ? 10 : r2 < 0.4 ? 100 : r2 < 0.7 ? 1000 : 10000;
      else if (r < 0.5) p = 100, s = r2 < 0.2 ? 100 : r2 < 0.6 ? 1000 : 10000;
      else if (r < 0.75) p = 1000, s = r2 < 0.2 ? 1000 : r2 < 0.6 ? 10000 : 100000;
      else p = 10000, s = r2 < 0.5 ? 10000 : 100000;
      t.left = n / s;
      t.right = p;
      t.result = t.left * p;
      break;
    }
    case 155:
    case 184: {
      t.sign = kDivide;
      const int32_t n = d.digits();
      const double r = d.r();
      double p, s;
      if (r < 0.2) {
        const double r2 = d.r();
        p = 10, s = r2 < 0.2 ? 10 : r2 < 0.5 ? 100 : r2 < 0.8 ? 1000 : 10000;
      } else if (r < 0.5) {
        const double r2 = d.r();
        p = 100, s = r2 < 0.33 ? 10 : r2 < 0.7 ? 100 : 1000;
      } else if (r < 0.8) {
        p = 1000, s = 100;
      } else {
        p = 10000, s = 10;
      }
      t.left = n / s;
      t.right = p;
      t.result = t.left / p;
      break;
    }
    case 156: {
      // Never the quotients 0.1, 0.2, 1 or 2.
      t.sign = kDivide;
      int32_t m = d.ri(2, 20);
      if (m == 10 || m == 20) ++m;
      double div = d.ri(2, 20);
      const bool tenths = d.r() < 0.7 || div > 12;
      t.result = tenths ? m / 10.0 : m / 100.0;
      t.left = game::tasks::fix6(f, div * t.result);
      if (std::round(t.left) != t.left) {
        // A whole dividend where the scaling gives one; the quotient stays.
        const double k = d.r() < 0.7 || div > 12 ? 10 : 100;
        t.left *= k;
        div *= k;
      }
      t.right = div;
      break;
    }
    default: {  // 157
      t.sign = kDivide;
      if (r0) {
        int32_t q = d.ri(2, 20);
        if (q % 10 == 0) ++q;
        const int32_t div = d.ri(2, cut(99.0 / q));
        t.left = double(q) * div / 10;
        t.right = div / 10.0;
        t.result = q;
      } else {
        int32_t q = d.ri(2, 30);
        if (q % 10 == 0) ++q;
        const int32_t div = d.ri(2, cut(999.0 / q));
        t.left = double(q) * div / 100;
        if (div < 100) t.right = div / 10.0, t.result = q / 10.0;
        else t.right = div / 100.0, t.result = q;
      }
    }
  }
  t.left = game::tasks::fix6(f, t.left);
  t.right = game::tasks::fix6(f, t.right);
  t.result = game::tasks::fix6(f, t.result);
}

void signedWhole(Draws& d, int32_t mode, int32_t range, ThreeNumbersTask& t) {
  if (mode == 199) {
    t.sign = kDivide;
    const bool wide = d.r() >= 0.6;
    int32_t b, c;
    if (range == 0) b = wide ? d.ri(1, 10) : d.ri(2, 5), c = 20;
    else if (range == 1) b = wide ? d.ri(1, 50) : d.ri(2, 20), c = 100;
    else b = wide ? d.ri(1, 500) : d.ri(2, 100), c = 1000;
    const int32_t top = cut(double(c) / b);
    const int32_t q = d.r() < 0.6 ? d.ri(2, top) : d.ri(1, top);
    signed2(d, double(q) * b, b, t);
    t.result = t.left / t.right;
    return;
  }
  const int32_t n = mode == 198 ? (range == 0 ? 10 : range == 1 ? 20 : range == 2 ? 50 : 100)
                                : (range == 0 ? 10 : range == 1 ? 20 : range == 2 ? 100 : 1000);
  const int32_t a = d.ri(1, n), b = d.ri(1, n);
  signed2(d, a, b, t);
  t.sign = mode == 196 ? kPlus : mode == 197 ? kMinus : kMultiply;
  t.result = mode == 196 ? t.left + t.right : mode == 197 ? t.left - t.right : t.left * t.right;
}

void withinRange(pc::Frame& f, Draws& d, int32_t mode, int32_t range, ThreeNumbersTask& t) {
  const int32_t group = mode - 215;
  const bool plus = group % 6 < 3;
  t.sign = plus ? kPlus : kMinus;
  const double r = d.r();
  const int32_t limit = rangeLimit(f, range);
  const int32_t big = cut(2 + r * (limit - 1));
  const int32_t part = cut(1 + d.r() * (big - 1));
  if (plus) t.left = part, t.right = big - part, t.result = big;
  else t.left = big, t.right = part, t.result = big - part;
  t.type = group % 3;
}

void tables(Draws& d, int32_t mode, int32_t range, ThreeNumbersTask& t) {
  if (mode >= 257 && mode <= 262) {
    const bool small = range == 0;
    const int32_t limit = small ? 50 : 100;
    t.sign = mode <= 259 ? kMultiply : kDivide;
    const double r = d.r();
    const int32_t a = r > 0.9 ? d.ri(1, small ? 25 : 50) : r > 0.7 ? d.ri(2, small ? 16 : 33) : d.ri(3, small ? 12 : 25);
    const int32_t h = cut(double(limit) / a);
    const bool wide = d.r() > 0.8;
    const int32_t b = h < 4 ? (wide ? d.ri(1, h) : d.ri(2, h)) : (wide ? d.ri(2, h) : d.ri(3, h));
    const bool first = d.r() > 0.5;
    if (mode <= 259) {
      t.left = first ? a : b, t.right = first ? b : a, t.result = double(a) * b;
    } else {
      t.left = double(a) * b, t.result = first ? a : b, t.right = first ? b : a;
    }
    t.type = (mode - 257) % 3;
    return;
  }
  t.sign = kMultiply;
  int32_t k, n;
  bool fixedFirst;
  if (mode <= 256) {
    fixedFirst = mode <= 244;
    k = fixedFirst ? mode - 232 : mode - 244;
    n = range != 0 ? d.ri(1, 12) : d.ri(1, 10);
  } else {
    fixedFirst = mode <= 272;
    k = fixedFirst ? mode - 262 : mode - 272;
    n = d.ri(1, 10);
  }
  t.left = fixedFirst ? k : n;
  t.right = fixedFirst ? n : k;
  t.result = double(k) * n;
}

// One draw of the rule of `mode` (which has one).
void drawThreeNumbersTask(pc::Frame& f, Draws& d, int32_t mode, int32_t range, ThreeNumbersTask& t) {
  t.type = -1;
  if (mode <= 131) division(d, mode, range, t);
  else if (mode <= 184) decimals(f, d, mode, range, t);
  else if (mode <= 199) signedWhole(d, mode, range, t);
  else if (mode <= 232) withinRange(f, d, mode, range, t);
  else tables(d, mode, range, t);
}

}  // namespace three_numbers_rules
}  // namespace

using namespace three_numbers_rules;

void ThreeNumbersManager_ctor(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumOperand1(nan);
  self.set_mNumOperand2(nan);
  self.set_mNumResult(nan);
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(f.construct<ThreeNumbersRenderer>(game::games_generic::ThreeNumbersManager(self)));
  set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));
}

void ThreeNumbersManager_step2Start(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                    int32_t taskMode, int32_t taskType) {
  const int32_t range = f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange();
  // Too few sums within the range to pose a level: the generator is left
  // as it was.
  if (taskMode >= 215 && taskMode <= 232) {
    const int32_t limit = rangeLimit(f, range);
    if (limit < 4) {
      imports::trace(f, "ThreeNumbersManager: too few tasks to start a level for game type"_s,
                     f.classOf<game::AppSettings>().ACTIVE_GAME_TYPE(), "mode"_s, taskMode, "range value"_s, limit);
      return;
    }
  }
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, range);
  set_mDontRepeat(self, f.construct<builtin::Array>());
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void ThreeNumbersManager_step3GenerateTask(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self) {
  const int32_t mode = self.mConfigTaskMode(), range = mTaskRange(self);
  // A mode without a rule: nothing to draw, the last task stays.
  if (!hasThreeNumbersRule(mode)) return;
  Draws d(f, threeNumbersNames());
  // The asked part once per task, before the numbers: a retry keeps it.
  if (mConfigTaskType(self) == kThreeNumbersTypeAll)
    self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(d.r() * 3)))));
  builtin::Array list = mDontRepeat(self);
  NN<ThreeNumbersRenderer> display = f.deref(self.mNativeTaskRenderer());
  ThreeNumbersTask t{};
  for (int32_t draw = 1;; ++draw) {
    drawThreeNumbersTask(f, d, mode, range, t);
    display.step3SetOperatorSign(t.sign);
    self.set_mNumOperand1(t.left);
    self.set_mNumOperand2(t.right);
    self.set_mNumResult(t.result);
    if (t.type >= 0) self.set_mTaskType(t.type);
    NN<builtin::Array> task(f.newArray(t.left, t.right, t.result, self.mTaskMode()).object());
    if (game::tasks::taskIsKept(f, list, task, draw)) {
      ThreeNumbersManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

bool ThreeNumbersManager_step4ProcessAnswer(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                            builtin::Array result) {
  const double answer = ThreeNumbersManager_converResultToNumber(f, self, result);
  NN<ThreeNumbersRenderer> display = f.deref(self.mNativeTaskRenderer());
  bool right = false;
  switch (self.mTaskType()) {
    case 2: right = answer == self.mNumOperand1(); break;
    case 1: {
      right = answer == self.mNumOperand2();
      f.deref(display.mOperand2()).setFloatValue(answer, false, false, answer < 0, false);
      break;
    }
    case 0: right = answer == self.mNumResult(); break;
    default: break;
  }
  display.step8SetAnswerValue(result, !right, right);
  return right;
}

int32_t ThreeNumbersManager_getRandomInt(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                         int32_t from, int32_t to) {
  return game::tasks::randomInt(f, threeNumbersNames(), from, to);
}

double ThreeNumbersManager_converResultToNumber(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                                builtin::Array result) {
  return game::tasks::answerNumber(f, threeNumbersNames(), pc::Value(result));
}

void ThreeNumbersManager_resetDontRepeatArray(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self) {
  set_mDontRepeat(self, f.construct<builtin::Array>());
}

void ThreeNumbersManager_updateDontRepeatList(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                              builtin::Array task) {
  uint32_t pointer = mDontRepeatArrayPointer(self);
  game::tasks::rememberTask(f, mDontRepeat(self), mConfigDontRepeatDepth(self), pointer,
                            f.deref(task));
  set_mDontRepeatArrayPointer(self, pointer);
}

bool ThreeNumbersManager_wasTaskAlreadyUsed(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                            builtin::Array task) {
  return game::tasks::taskWasUsed(f, mDontRepeat(self), f.deref(task));
}

}  // namespace game::impl
