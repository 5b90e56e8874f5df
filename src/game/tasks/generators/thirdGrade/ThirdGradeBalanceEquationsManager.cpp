// ThirdGradeBalanceEquationsManager: equal sums a + b = c + d and equal differences
// a - b = c - d up to two and three digits by the range option.
//
// The frame is the balance generators' (balance_frame.h). A mode without a
// rule here returns at once and keeps the last task.
#include "bodies/ThirdGradeBalanceEquationsManager.bodies.h"

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/thirdGrade/ThirdGradeBalanceEquationsRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/balance_frame.h"

namespace game::impl {

using game::games_thirdGrade::ThirdGradeBalanceEquationsManager;
using game::games_thirdGrade::ThirdGradeBalanceEquationsRenderer;

namespace {

game::tasks::FrameNames thirdGradeBalanceNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// Modes 121 and 119 (sums), 123 and 59 (differences, drawn again while
// both sides would be the same pair, within the frame's bound on draws).
bool drawThirdGradeBalance(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                           game::tasks::BalanceTask& t) {
  auto pick = [&](int32_t from, int32_t to) { return game::tasks::randomInt(random.next(), from, to); };
  auto limit = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
    return range == 0 ? a : range == 1 ? b : range == 2 ? c : d;
  };
  switch (mode) {
    case 121:
    case 119: {
      const int32_t m = mode == 121 ? limit(30, 50, 70, 99) : limit(200, 300, 500, 999);
      t.sign = 11;
      const int32_t a = pick(1, m), b = pick(1, m), s = a + b;
      const int32_t c = s > m ? pick(s - m, m) : pick(1, s - 1);
      game::tasks::balanceSides(random, a, b, c, s - c, t);
      return true;
    }
    case 123:
    case 59: {
      const int32_t m = mode == 123 ? limit(30, 50, 70, 99) : limit(100, 200, 500, 999);
      t.sign = 12;
      int32_t a = 0, b = 0, k = 0, c = 0;
      for (int32_t draw = 1; draw <= game::tasks::kMaxTaskDraws; ++draw) {
        a = pick(2, m);
        b = pick(1, a - 1);
        k = a - b;
        c = pick(k + 1, m);
        if (c != a) break;
      }
      game::tasks::balanceSides(random, a, b, c, c - k, t);
      return true;
    }
    default: return false;
  }
}

}  // namespace

TQ_BALANCE_GENERATOR(ThirdGradeBalanceEquationsManager, ThirdGradeBalanceEquationsRenderer,
                     thirdGradeBalanceNames, drawThirdGradeBalance)

}  // namespace game::impl
