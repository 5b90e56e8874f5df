// ThirdGradeManager: the third grade's one-line whole-number tasks (sums,
// differences, products and quotients up to four and five digits, the
// single tables) and its sums and differences of decimals, stored through
// six decimals as script's toFixed(6) reads them.
//
// Each draw takes its numbers first, then the asked part: the two
// complete-the-sentence modes (54 and 122) ask the left or the right
// operand whatever the player chose; with the all-types setting the others
// draw one of the three. A draw repeating one of the last three tasks is
// drawn again, at most kMaxTaskDraws times (then the last is kept). A mode
// without a rule here (the others of the grade belong to other generators)
// returns at once and keeps the last task.
#include "bodies/ThirdGradeManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/thirdGrade/ThirdGradeRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"
#include "tasks/task_frame.h"

namespace game::impl {

using game::games_thirdGrade::ThirdGradeManager;
using game::games_thirdGrade::ThirdGradeRenderer;

namespace {

constexpr int32_t kThirdPlus = 11, kThirdMinus = 12, kThirdMultiply = 13, kThirdDivide = 14;
constexpr int32_t kThirdAskedRight = 1, kThirdAskedLeft = 2;

game::tasks::FrameNames thirdGradeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

using game::tasks::TwoOperandTask;

// One draw of the rule of `mode`; false for a mode without one.
bool drawThirdGradeTask(pc::Frame& f, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                        TwoOperandTask& t) {
  auto r = [&] { return random.next(); };
  auto pick = [&](int32_t from, int32_t to) { return double(game::tasks::randomInt(random.next(), from, to)); };
  auto set = [&](double left, double right, double result, int32_t sign) {
    t.left = left, t.right = right, t.result = result, t.sign = sign;
  };
  // The two numbers in coin order: a fresh draw above 0.5 keeps them.
  auto coin = [&](double a, double b, double result, int32_t sign) {
    if (r() > 0.5) set(a, b, result, sign);
    else set(b, a, result, sign);
  };
  auto by = [&](int32_t a, int32_t b, int32_t c, int32_t d) { return range == 0 ? a : range == 1 ? b : range == 2 ? c : d; };
  auto small = [&] {  // 2, 3, 4, 5 or 10
    const double q = r();
    return q < 0.2 ? 2.0 : q < 0.4 ? 3.0 : q < 0.6 ? 4.0 : q < 0.8 ? 5.0 : 10.0;
  };
  auto large = [&] {  // 6 to 9
    const double q = r();
    return q < 0.25 ? 6.0 : q < 0.5 ? 7.0 : q < 0.75 ? 8.0 : 9.0;
  };
  switch (mode) {
    case 49:
    case 54: {
      const double s = pick(2, mode == 49 ? 100 : by(200, 300, 500, 999)), a = pick(1, int32_t(s) - 1);
      set(a, s - a, s, kThirdPlus);
      return true;
    }
    case 50: {
      const int32_t m = by(200, 300, 500, 999);
      const double x = pick(100, m), y = pick(1, m);
      coin(x, y, x + y, kThirdPlus);
      return true;
    }
    case 53: {
      const int32_t m = by(2000, 3000, 5000, 9999);
      const double x = pick(1000, m), y = pick(1000, m);
      coin(x, y, x + y, kThirdPlus);
      return true;
    }
    case 55:
    case 56:
    case 57:
    case 122:
    case 58: {
      double x, y;
      if (mode == 55) x = pick(2, 100), y = pick(1, int32_t(x) - 1);
      else if (mode == 56) x = pick(12, by(30, 50, 70, 99)), y = pick(10, int32_t(x) - 1);
      else if (mode == 57) x = pick(102, by(200, 300, 500, 999)), y = pick(100, int32_t(x) - 1);
      else if (mode == 122) x = pick(102, by(200, 300, 500, 999)), y = pick(1, int32_t(x) - 1);
      else x = pick(range == 0 || range == 1 ? 1002 : 10002, by(5000, 9999, 50000, 99999)), y = pick(1, int32_t(x) - 1);
      set(x, y, x - y, kThirdMinus);
      return true;
    }
    case 60:
    case 61: {
      const double factor = mode == 60 ? small() : large(), k = pick(1, 10);
      coin(factor, k, factor * k, kThirdMultiply);
      return true;
    }
    case 62:
    case 63: {
      const int32_t top = mode == 62 ? 10 : 12;
      const double a = pick(1, top), b = pick(1, top);
      set(a, b, a * b, kThirdMultiply);
      return true;
    }
    case 64:
    case 68: {
      const double a = pick(1, 9), b = pick(1, 9);
      double x = a * 10;
      if (mode == 64) {
        const double q = r();
        x = q < 0.33 ? a * 10 : q < 0.66 ? a * 100 : a * 1000;
      }
      coin(x, b, x * b, kThirdMultiply);
      return true;
    }
    case 65:
    case 66: {
      const double a = pick(1, 9);
      const double b = mode == 65 ? pick(10, by(30, 50, 70, 99)) : pick(100, by(300, 500, 700, 999));
      coin(a, b, a * b, kThirdMultiply);
      return true;
    }
    case 69:
    case 70: {
      const double d = mode == 69 ? small() : large(), k = pick(1, 10);
      set(d * k, d, k, kThirdDivide);
      return true;
    }
    case 71:
    case 72: {
      const int32_t top = mode == 71 ? 10 : 12;
      const double a = pick(1, top), b = pick(1, top);
      set(a * b, a, b, kThirdDivide);
      return true;
    }
    case 73: {
      const double a = pick(1, 12), b = pick(1, 12);
      const double q = r() < 0.5 ? b * 10 : b * 100;
      set(a * q, a, q, kThirdDivide);
      return true;
    }
    case 86:
    case 87: {
      const int32_t m = range == 0 ? 9 : range == 1 ? 99 : 999;
      const double d = range == 0 ? 10 : range == 1 ? 100 : 1000;
      double left, right;
      if (mode == 86) {
        const double w = pick(0, 9);
        left = w + pick(1, m) / d;
        const double w2 = pick(0, 9);
        right = w2 + pick(1, m) / d;
        t.result = left + right;
      } else {
        // The right operand's whole part and fraction below the left one's.
        const double w = pick(0, 9), fr = pick(2, m);
        left = w + fr / d;
        const double w2 = pick(0, int32_t(w)), f2 = pick(1, int32_t(fr) - 1);
        right = w2 + f2 / d;
        t.result = left - right;
      }
      t.sign = mode == 86 ? kThirdPlus : kThirdMinus;
      t.left = game::tasks::fix6(f, left);
      t.right = game::tasks::fix6(f, right);
      t.result = game::tasks::fix6(f, t.result);
      return true;
    }
    default: break;
  }
  // Dividing and multiplying by n.
  if (mode == 212 || (mode >= 74 && mode <= 82)) {
    const double n = mode == 212 ? 1 : mode - 72, k = pick(1, 12);
    set(n * k, n, k, kThirdDivide);
    return true;
  }
  if (mode == 213 || mode == 214 || (mode >= 204 && mode <= 211)) {
    const double n = mode == 213 ? 1 : mode == 214 ? 10 : mode - 202;
    const bool keep = r() > 0.5;
    const double k = pick(1, 10);
    if (keep) set(n, k, n * k, kThirdMultiply);
    else set(k, n, n * k, kThirdMultiply);
    return true;
  }
  return false;
}

// The level the view is at, for the modes whose numbers grow with it.
void thirdGradeStartsLevel(pc::Frame& f, NN<ThirdGradeManager> self) {
  set_mGameLevel(self, f.deref(f.deref(mApp(self)).mGameView()).mCurrentGameLevel());
}

// Completing the sentence asks an operand, never the result.
bool thirdGradeAsksOperand(pc::Frame&, NN<ThirdGradeManager> self, game::tasks::RandomDraws& random,
                           int32_t mode) {
  if (mode != 54 && mode != 122) return false;
  self.set_mTaskType(random.next() > 0.5 ? kThirdAskedLeft : kThirdAskedRight);
  return true;
}

}  // namespace

TQ_TWO_OPERAND_GENERATOR_WITH(ThirdGradeManager, ThirdGradeRenderer, thirdGradeNames, drawThirdGradeTask,
                              thirdGradeStartsLevel, thirdGradeAsksOperand)

}  // namespace game::impl
