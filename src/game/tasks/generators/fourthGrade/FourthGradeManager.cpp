// FourthGradeManager: the fourth grade's products: the tables to 10 and
// 12, one-digit numbers times two-, three- and four-digit ones, two-digit
// products, and products of numbers ending in zeros.
//
// Each draw takes its numbers first, then (with the all-types setting) the
// asked part. A draw repeating one of the last three tasks is drawn again,
// at most kMaxTaskDraws times (then the last is kept). A mode without a
// rule here returns at once and keeps the last task.
#include "bodies/FourthGradeManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/fourthGrade/FourthGradeRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"

namespace game::impl {

using game::games_fourthGrade::FourthGradeManager;
using game::games_fourthGrade::FourthGradeRenderer;

namespace {

constexpr int32_t kFourthMultiply = 13;

using game::tasks::TwoOperandTask;

game::tasks::FrameNames fourthGradeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// One draw of the rule of `mode`; false for a mode without one. Mode 93's
// second number starts at 10 from the fourth range option on.
bool drawFourthGradeTask(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                        TwoOperandTask& t) {
  auto r = [&] { return random.next(); };
  auto pick = [&](int32_t from, int32_t to) { return double(game::tasks::randomInt(random.next(), from, to)); };
  auto set = [&](double left, double right) {
    t.left = left, t.right = right, t.result = left * right, t.sign = kFourthMultiply;
  };
  auto coin = [&](double a, double b) {
    if (r() > 0.5) set(a, b);
    else set(b, a);
  };
  auto by = [&](int32_t a, int32_t b, int32_t c, int32_t d) { return range == 0 ? a : range == 1 ? b : range == 2 ? c : d; };
  switch (mode) {
    case 90:
    case 91: {
      const int32_t top = mode == 90 ? 10 : 12;
      const double a = pick(1, top), b = pick(1, top);
      set(a, b);
      return true;
    }
    case 92:
    case 93:
    case 94: {
      const double a = pick(1, 9);
      double b;
      if (mode == 92) b = pick(10, by(30, 50, 70, 99));
      else if (mode == 93) b = pick(by(100, 100, 100, 10), by(300, 500, 700, 999));
      else b = pick(1000, by(3000, 5000, 7000, 9999));
      coin(a, b);
      return true;
    }
    case 95: {
      const int32_t m = by(30, 50, 70, 99);
      const double a = pick(10, m), b = pick(10, m);
      coin(a, b);
      return true;
    }
    case 96: {
      double a = pick(1, 12), b = pick(1, 12);
      // 10, 11 and 12 always get one zero; the others one or two.
      // Each coin is drawn whatever the number.
      const double q1 = r();
      a *= a >= 10 || q1 < 0.5 ? 10 : 100;
      const double q2 = r();
      b *= b >= 10 || q2 < 0.5 ? 10 : 100;
      set(a, b);
      return true;
    }
    default: return false;
  }
}

}  // namespace

TQ_TWO_OPERAND_GENERATOR(FourthGradeManager, FourthGradeRenderer, fourthGradeNames, drawFourthGradeTask)

}  // namespace game::impl
