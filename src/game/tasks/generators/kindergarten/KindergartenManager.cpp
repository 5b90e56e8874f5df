// KindergartenManager: sums and differences within 5 and within 10, both
// addends, the subtrahend and the difference at least 1; any of the three
// numbers asked.
//
// The frame is the two-operand generators' (generator_frame.h): with the
// all-types setting each draw also draws the asked part; a draw repeating
// one of the last three tasks is drawn again, at most kMaxTaskDraws times.
// A mode without a rule returns at once and keeps the last task.
#include "bodies/KindergartenManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/kindergarten/KindergartenRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"

namespace game::impl {

using game::games_kindergarten::KindergartenManager;
using game::games_kindergarten::KindergartenRenderer;

namespace {

constexpr int32_t kKindergartenPlus = 11, kKindergartenMinus = 12;

game::tasks::FrameNames kindergartenNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// One draw of the rule of `mode`: the sum (or minuend) from 2 to the limit,
// then its split; false for a mode without a rule.
bool drawKindergartenTask(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t,
                          game::tasks::TwoOperandTask& t) {
  double limit = 0;
  bool plus = true;
  switch (mode) {
    case 7: limit = 5; break;
    case 8: limit = 10; break;
    case 9: limit = 5, plus = false; break;
    case 10: limit = 10, plus = false; break;
    default: return false;
  }
  auto cut = [](double v) { return double(pc::toInt32(v)); };
  const double s = cut(random.next() * (limit - 1) + 2);
  const double a = cut((s - 1) * random.next() + 1);
  if (plus) t = {a, s - a, s, kKindergartenPlus};
  else t = {s, a, s - a, kKindergartenMinus};
  return true;
}

}  // namespace

TQ_TWO_OPERAND_GENERATOR(KindergartenManager, KindergartenRenderer, kindergartenNames, drawKindergartenTask)

}  // namespace game::impl
