// ThirdGradeThreeOperandsManager: the third grade's sums of three numbers up to two and three
// digits, products of three one-digit numbers, and sums of three decimals
// (stored through six decimals, so 0.1 + 0.2 + 0.4 is 0.7).
//
// The result is always asked; the frame is the three-operand generators'
// (three_operand_frame.h). A mode without a rule here returns at once and
// keeps the last task.
#include "bodies/ThirdGradeThreeOperandsManager.bodies.h"

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/thirdGrade/ThirdGradeThreeOperandsRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generators/three_operand_frame.h"

namespace game::impl {

using game::games_thirdGrade::ThirdGradeThreeOperandsManager;
using game::games_thirdGrade::ThirdGradeThreeOperandsRenderer;

namespace {

game::tasks::FrameNames thirdGradeThreeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// The rules of modes 51, 52, 67, 88 and 144. Mode 88's hundredths run to
// 100, so a drawn number may be whole.
bool drawThirdGradeThree(pc::Frame& f, game::tasks::RandomDraws& random, int32_t mode, int32_t range,
                         game::tasks::ThreeOperandTask& t) {
  auto pick = [&](int32_t from, int32_t to) { return double(game::tasks::randomInt(random.next(), from, to)); };
  switch (mode) {
    case 51:
    case 52: {
      const int32_t m = mode == 51 ? (range == 0 ? 30 : range == 1 ? 50 : range == 2 ? 70 : 99)
                                   : (range == 0 ? 200 : range == 1 ? 300 : range == 2 ? 500 : 999);
      t.sign = 11;
      t.a = pick(1, m);
      t.b = pick(1, m);
      t.c = pick(1, m);
      t.result = double(pc::toInt32(t.a + t.b + t.c));
      return true;
    }
    case 67:
      t.sign = 13;
      t.a = pick(1, 9);
      t.b = pick(1, 9);
      t.c = pick(1, 9);
      t.result = double(pc::toInt32(t.a * t.b * t.c));
      return true;
    case 88:
    case 144: {
      auto one = [&] {
        const double whole = pick(0, 9);
        if (range == 0) return whole + pick(1, 9) / 10;
        return whole + pick(1, mode == 88 ? 100 : 99) / 100;
      };
      t.sign = 11;
      t.a = one();
      t.b = one();
      t.c = one();
      t.result = game::tasks::fix6(f, t.a + t.b + t.c);
      t.a = game::tasks::fix6(f, t.a);
      t.b = game::tasks::fix6(f, t.b);
      t.c = game::tasks::fix6(f, t.c);
      return true;
    }
    default: return false;
  }
}

}  // namespace

TQ_THREE_OPERAND_GENERATOR(ThirdGradeThreeOperandsManager, ThirdGradeThreeOperandsRenderer,
                           thirdGradeThreeNames, drawThirdGradeThree)

}  // namespace game::impl
