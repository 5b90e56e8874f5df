// SecondGradeThreeOperandsManager: the second grade's sums of three one-digit numbers (1 to 10)
// and of three numbers up to two digits by the range option.
//
// The result is always asked; the frame is the three-operand generators'
// (three_operand_frame.h). A mode without a rule here returns at once and
// keeps the last task.
#include "bodies/SecondGradeThreeOperandsManager.bodies.h"

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/secondGrade/SecondGradeThreeOperandsRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/three_operand_frame.h"

namespace game::impl {

using game::games_secondGrade::SecondGradeThreeOperandsManager;
using game::games_secondGrade::SecondGradeThreeOperandsRenderer;

namespace {

game::tasks::FrameNames secondGradeThreeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// Mode 28: three numbers from 1 to 10; mode 33: three from 1 to 30, 50 or
// 99 by the range option.
bool drawSecondGradeThree(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                          game::tasks::ThreeOperandTask& t) {
  if (mode != 28 && mode != 33) return false;
  const int32_t m = range == 0 ? 30 : range == 1 ? 50 : 99;
  auto one = [&] {
    return mode == 28 ? double(pc::toInt32(random.next() * 10 + 1)) : double(game::tasks::randomInt(random.next(), 1, m));
  };
  t.sign = 11;
  t.a = one();
  t.b = one();
  t.c = one();
  t.result = double(pc::toInt32(t.a + t.b + t.c));
  return true;
}

}  // namespace

TQ_THREE_OPERAND_GENERATOR(SecondGradeThreeOperandsManager, SecondGradeThreeOperandsRenderer,
                           secondGradeThreeNames, drawSecondGradeThree)

}  // namespace game::impl
