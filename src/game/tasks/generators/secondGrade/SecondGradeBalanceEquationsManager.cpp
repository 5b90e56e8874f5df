// SecondGradeBalanceEquationsManager: equal differences p - q = u - v up to 10, 20, 30,
// 50 or 99 by the range option, the two sides never the same pair.
//
// The frame is the balance generators' (balance_frame.h). A mode without a
// rule here returns at once and keeps the last task.
#include "bodies/SecondGradeBalanceEquationsManager.bodies.h"

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/secondGrade/SecondGradeBalanceEquationsRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/balance_frame.h"

namespace game::impl {

using game::games_secondGrade::SecondGradeBalanceEquationsManager;
using game::games_secondGrade::SecondGradeBalanceEquationsRenderer;

namespace {

game::tasks::FrameNames secondGradeBalanceNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// Mode 120. The sides are drawn again while they would be the same pair,
// within the frame's bound on draws.
bool drawSecondGradeBalance(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                            game::tasks::BalanceTask& t) {
  if (mode != 120) return false;
  auto pick = [&](int32_t from, int32_t to) { return game::tasks::randomInt(random.next(), from, to); };
  const int32_t m = range == 0 ? 10 : range == 1 ? 20 : range == 2 ? 30 : range == 3 ? 50 : 99;
  t.sign = 12;
  int32_t p = 0, q = 0, d = 0, u = 0;
  for (int32_t draw = 1; draw <= game::tasks::kMaxTaskDraws; ++draw) {
    p = pick(2, m);
    q = pick(1, p - 1);
    d = p - q;
    u = pick(d + 1, m);
    if (u != p) break;
  }
  game::tasks::balanceSides(random, p, q, u, u - d, t);
  return true;
}

}  // namespace

TQ_BALANCE_GENERATOR(SecondGradeBalanceEquationsManager, SecondGradeBalanceEquationsRenderer,
                     secondGradeBalanceNames, drawSecondGradeBalance)

}  // namespace game::impl
