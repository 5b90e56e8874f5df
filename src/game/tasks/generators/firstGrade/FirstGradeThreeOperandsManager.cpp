// FirstGradeThreeOperandsManager: the first grade's sums of three numbers from 1 to 10.
//
// The result is always asked; the frame is the three-operand generators'
// (three_operand_frame.h). A mode without a rule here returns at once and
// keeps the last task.
#include "bodies/FirstGradeThreeOperandsManager.bodies.h"

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/firstGrade/FirstGradeThreeOperandsRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/three_operand_frame.h"

namespace game::impl {

using game::games_firstGrade::FirstGradeThreeOperandsManager;
using game::games_firstGrade::FirstGradeThreeOperandsRenderer;

namespace {

game::tasks::FrameNames firstGradeThreeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// Mode 17: three numbers from 1 to 10 and their sum.
bool drawFirstGradeThree(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t,
                         game::tasks::ThreeOperandTask& t) {
  if (mode != 17) return false;
  auto one = [&] { return double(pc::toInt32(random.next() * 10 + 1)); };
  t.sign = 11;
  t.a = one();
  t.b = one();
  t.c = one();
  t.result = t.a + t.b + t.c;
  return true;
}

}  // namespace

TQ_THREE_OPERAND_GENERATOR(FirstGradeThreeOperandsManager, FirstGradeThreeOperandsRenderer,
                           firstGradeThreeNames, drawFirstGradeThree)

}  // namespace game::impl
