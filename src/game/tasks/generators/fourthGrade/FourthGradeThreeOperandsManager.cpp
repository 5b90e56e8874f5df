// FourthGradeThreeOperandsManager: products of three numbers up to 10 and the sums,
// differences and products of three signed whole numbers.
//
// The result is always asked; the frame is the three-operand generators'
// (three_operand_frame.h). A mode without a rule here returns at once and
// keeps the last task.
#include "bodies/FourthGradeThreeOperandsManager.bodies.h"

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/fourthGrade/FourthGradeThreeOperandsRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/three_operand_frame.h"

namespace game::impl {

using game::games_fourthGrade::FourthGradeThreeOperandsManager;
using game::games_fourthGrade::FourthGradeThreeOperandsRenderer;

namespace {

game::tasks::FrameNames fourthGradeThreeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// A second and a third negative number likelier after a positive one.
void signThree(game::tasks::RandomDraws& random, game::tasks::ThreeOperandTask& t) {
  const bool a = random.next() < 0.5;
  if (a) t.a = -t.a;
  const double first = a ? 0.5 : 0.7;
  const bool b = random.next() < first;
  if (b) t.b = -t.b;
  if (random.next() < (b ? 0.6 : first)) t.c = -t.c;
}

// The rules of modes 97 and 200 to 202.
bool drawFourthGradeThree(pc::Frame&, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                          game::tasks::ThreeOperandTask& t) {
  auto pick = [&](int32_t from, int32_t to) { return double(game::tasks::randomInt(random.next(), from, to)); };
  switch (mode) {
    case 97:
      t.sign = 13;
      t.a = pick(1, 10);
      t.b = pick(1, 10);
      t.c = pick(1, 10);
      t.result = double(pc::toInt32(t.a * t.b * t.c));
      return true;
    case 200:
    case 201:
    case 202: {
      const int32_t m = mode == 202 ? (range == 0 ? 10 : 20) : (range == 0 ? 10 : range == 1 ? 20 : 100);
      t.sign = mode == 200 ? 11 : mode == 201 ? 12 : 13;
      t.a = pick(1, m);
      t.b = pick(1, m);
      t.c = pick(1, m);
      signThree(random, t);
      t.result = mode == 200 ? t.a + t.b + t.c : mode == 201 ? t.a - t.b - t.c : t.a * t.b * t.c;
      return true;
    }
    default: return false;
  }
}

}  // namespace

TQ_THREE_OPERAND_GENERATOR(FourthGradeThreeOperandsManager, FourthGradeThreeOperandsRenderer,
                           fourthGradeThreeNames, drawFourthGradeThree)

}  // namespace game::impl
