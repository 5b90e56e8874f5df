// FirstGradeManager: the first grade's sums and differences within 10, 18
// and 20, tens, doubles, two-digit differences, and the series adding and
// subtracting k for k from 1 to 10; every number whole and not negative.
//
// Each task is drawn again while it repeats one of the last three, at most
// kMaxTaskDraws times (then the last draw is kept); with the all-types
// setting each draw also draws the asked part anew. A mode without a rule
// here returns at once and leaves the last task as it was.
#include "bodies/FirstGradeManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/firstGrade/FirstGradeRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"

namespace game::impl {

using game::games_firstGrade::FirstGradeManager;
using game::games_firstGrade::FirstGradeRenderer;

namespace {

constexpr int32_t kPlus = 11, kMinus = 12;

using game::tasks::TwoOperandTask;

game::tasks::FrameNames firstGradeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// One draw of the rule of `mode` into (left, right, result) with its sign;
// false for a mode without a rule.
bool drawFirstGradeTask(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                        TwoOperandTask& t) {
  auto r = [&] { return random.next(); };
  auto cut = [](double v) { return double(pc::toInt32(v)); };
  const bool range0 = range == 0;
  auto sum = [&](double limit) {  // S from 2 to limit, a from 1 to S - 1
    const double s = cut(r() * (limit - 1) + 2);
    const double a = cut((s - 1) * r() + 1);
    t = {a, s - a, s, kPlus};
  };
  auto difference = [&](double limit) {  // M from 2 to limit, s from 1 to M - 1
    const double m = cut(r() * (limit - 1) + 2);
    const double s = cut((m - 1) * r() + 1);
    t = {m, s, m - s, kMinus};
  };
  switch (mode) {
    case 11: sum(10); return true;
    case 12: sum(18); return true;
    case 13: sum(20); return true;
    case 18: difference(10); return true;
    case 19: difference(18); return true;
    case 20: difference(20); return true;
    case 14: {  // a multiple of 10 and a unit, either way round
      const double tens = cut(r() * 10 + 1);
      const double u = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
      t = r() > 0.5 ? TwoOperandTask{10 * tens, u, 10 * tens + u, kPlus} : TwoOperandTask{u, 10 * tens, 10 * tens + u, kPlus};
      return true;
    }
    case 15: {
      const double t1 = cut(r() * 10 + 1), t2 = cut(r() * 10 + 1);
      t = {10 * t1, 10 * t2, 10 * t1 + 10 * t2, kPlus};
      return true;
    }
    case 16: {
      const double v = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
      t = {v, v, 2 * v, kPlus};
      return true;
    }
    case 21: {
      const double tens = cut(r() * 9 + 2);
      const double s = cut((tens - 1) * r() + 1);
      t = {10 * tens, 10 * s, 10 * (tens - s), kMinus};
      return true;
    }
    case 22: {
      const double tens = range0 ? cut(r() * 10 + 1) : cut(r() * 9 + 2);
      const double u = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
      t = {10 * tens, u, 10 * tens - u, kMinus};
      return true;
    }
    case 24: {
      const double a = cut(r() * 90 + 10), b = cut(r() * 9 + 1);
      t = {a, b, a - b, kMinus};
      return true;
    }
    case 25: {
      const int32_t upper = range == 0 ? 30 : range == 1 ? 50 : 99;
      const double a = game::tasks::randomInt(r(), 11, upper);
      const double b = game::tasks::randomInt(r(), 10, int32_t(a) - 1);
      t = {a, b, a - b, kMinus};
      return true;
    }
    default: break;
  }
  if (mode >= 98 && mode <= 107) {  // subtracting k = mode - 97
    static constexpr double kSpan[10][2] = {{10, 19}, {10, 18}, {10, 17}, {10, 16}, {10, 15},
                                            {10, 14}, {10, 13}, {10, 12}, {11, 21}, {10, 20}};
    const int32_t k = mode - 97;
    const double v = cut(r() * kSpan[k - 1][range0 ? 0 : 1] + (k + 1));
    t = {v, double(k), v - k, kMinus};
    return true;
  }
  if (mode >= 108 && mode <= 117) {  // adding k = mode - 107, either way round
    const double k = mode - 107;
    const double v = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
    t = r() > 0.5 ? TwoOperandTask{k, v, v + k, kPlus} : TwoOperandTask{v, k, v + k, kPlus};
    return true;
  }
  return false;
}

}  // namespace

TQ_TWO_OPERAND_GENERATOR(FirstGradeManager, FirstGradeRenderer, firstGradeNames, drawFirstGradeTask)

}  // namespace game::impl
