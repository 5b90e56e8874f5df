// SecondGradeManager: the second grade's one-line whole-number tasks: sums
// and differences up to 20, 100 and 1000, with multiples of 10 and 100,
// the tables and division facts up to 10.
//
// Each draw takes its numbers first, then (with the all-types setting) the
// asked part, so a task drawn again for repeating one of the last three
// may ask another part. The draws are retried at most kMaxTaskDraws times
// (then the last is kept). A mode without a rule here (the three-addend
// modes belong to another generator) returns at once and leaves the last
// task and sign as they were.
#include "bodies/SecondGradeManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/secondGrade/SecondGradeRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"

namespace game::impl {

using game::games_secondGrade::SecondGradeManager;
using game::games_secondGrade::SecondGradeRenderer;

namespace {

constexpr int32_t kSecondPlus = 11, kSecondMinus = 12, kSecondMultiply = 13, kSecondDivide = 14;

using game::tasks::TwoOperandTask;

game::tasks::FrameNames secondGradeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// One draw of the rule of `mode`; false for a mode without one.
bool drawSecondGradeTask(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                        TwoOperandTask& t) {
  auto r = [&] { return random.next(); };
  auto pick = [&](int32_t from, int32_t to) { return double(game::tasks::randomInt(random.next(), from, to)); };
  auto set = [&](double left, double right, double result, int32_t sign) {
    t.left = left, t.right = right, t.result = result, t.sign = sign;
  };
  // The two numbers in random order: a fresh draw above 0.5 keeps them.
  auto either = [&](double a, double b, double result, int32_t sign) {
    if (r() > 0.5) set(a, b, result, sign);
    else set(b, a, result, sign);
  };
  const int32_t m2 = range == 0 ? 30 : range == 1 ? 50 : range == 2 ? 70 : 99;
  const int32_t m3 = range == 0 ? 200 : range == 1 ? 300 : range == 2 ? 500 : 999;
  switch (mode) {
    case 26:
    case 27: {
      const double s = pick(2, mode == 26 ? 20 : 100), a = pick(1, int32_t(s) - 1);
      set(a, s - a, s, kSecondPlus);
      return true;
    }
    case 29: {
      const double a = pick(1, 9), b = pick(10, 99);
      either(a, b, a + b, kSecondPlus);
      return true;
    }
    case 30: {
      const double a = 10 * pick(1, 10), b = 10 * pick(1, 10);
      either(a, b, a + b, kSecondPlus);
      return true;
    }
    case 31: {
      double a = pick(1, 9);
      a *= r() > 0.5 ? 10 : 100;
      double b;
      if (r() < 0.33) b = 10 * pick(1, 9);
      else if (r() < 0.66) b = 100 * pick(1, 9);
      else b = pick(1, 999);
      either(a, b, a + b, kSecondPlus);
      return true;
    }
    case 32: {
      const int32_t m = range == 0 ? 60 : range == 1 ? 80 : 99;
      const double a = pick(10, m), b = pick(10, m);
      set(a, b, a + b, kSecondPlus);
      return true;
    }
    case 34: {
      const double a = pick(100, m3), b = pick(1, m3);
      either(a, b, a + b, kSecondPlus);
      return true;
    }
    case 35: {
      const double s = pick(2, 20), b = pick(1, int32_t(s) - 1);
      set(s, b, s - b, kSecondMinus);
      return true;
    }
    case 36: {
      const double a = pick(10, m2), b = pick(1, 9);
      set(a, b, a - b, kSecondMinus);
      return true;
    }
    case 37: {
      const double a = pick(12, m2), b = pick(10, int32_t(a) - 1);
      set(a, b, a - b, kSecondMinus);
      return true;
    }
    case 38:
    case 39: {
      const double unit = mode == 38 ? 10 : 100;
      const double s = pick(2, mode == 38 ? 10 : 20), b = pick(1, int32_t(s) - 1);
      set(unit * s, unit * b, unit * (s - b), kSecondMinus);
      return true;
    }
    case 40: {
      // Five forms, the minuend always first.
      double a, b;
      if (r() > 0.5) {
        const double s = pick(2, 10);
        if (r() > 0.5) a = 10 * s, b = 10 * pick(1, int32_t(s) - 1);
        else a = 10 * s, b = pick(1, int32_t(10 * s) - 1);
      } else {
        const double q3 = r();
        if (q3 < 0.33) {
          const double s = pick(2, 9);
          a = 100 * s, b = 100 * pick(1, int32_t(s) - 1);
        } else if (q3 < 0.66) {
          const double s = pick(1, 9);
          a = 100 * s, b = 10 * pick(1, 9);
        } else {
          const double s = pick(1, 9);
          a = 100 * s, b = pick(1, int32_t(100 * s) - 1);
        }
      }
      set(a, b, a - b, kSecondMinus);
      return true;
    }
    case 41: {
      const double a = pick(100, m3), b = pick(1, int32_t(a) - 1);
      set(a, b, a - b, kSecondMinus);
      return true;
    }
    case 42:
    case 44:
    case 45: {
      const double q = r();
      double factor;
      if (mode == 42) factor = q < 0.33 ? 2 : q < 0.66 ? 3 : 4;
      else if (mode == 44) factor = q < 0.2 ? 2 : q < 0.4 ? 3 : q < 0.6 ? 4 : q < 0.8 ? 5 : 10;
      else factor = q < 0.25 ? 6 : q < 0.5 ? 7 : q < 0.75 ? 8 : 9;
      const double n = pick(1, 10);
      either(factor, n, factor * n, kSecondMultiply);
      return true;
    }
    case 43:
    case 46: {
      const int32_t top = mode == 43 ? 5 : 10;
      const double a = pick(1, top), b = pick(1, top);
      set(a, b, a * b, kSecondMultiply);
      return true;
    }
    case 47:
    case 48: {
      const int32_t top = mode == 47 ? 5 : 10;
      const double a = pick(1, top), b = pick(1, top);
      set(a * b, a, b, kSecondDivide);
      return true;
    }
    default: return false;
  }
}

}  // namespace

TQ_TWO_OPERAND_GENERATOR(SecondGradeManager, SecondGradeRenderer, secondGradeNames, drawSecondGradeTask)

}  // namespace game::impl
