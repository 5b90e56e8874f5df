// ThreeNumbersRenderer: the three-numbers task line; a negative right operand is bracketed, so 5 - (-3) reads as meant.
// The line's layout, its shift while the child writes and the answer's
// reveal are the one-line display's (task_line.h).
#include "bodies/ThreeNumbersRenderer.bodies.h"

#include <cmath>

#include "game/games/generic/ThreeNumbersManager.h"
#include "tasks/displays/task_line.h"

namespace game::impl {

using game::games_generic::ThreeNumbersRenderer;
using game::games_generic::ThreeNumbersManager;

namespace {

// The right operand is public (its generator writes answers into it): the
// line's steps reach it as they reach the private widgets.
game::Operand mOperand2(NN<ThreeNumbersRenderer> self) { return self.mOperand2(); }
void set_mOperand2(NN<ThreeNumbersRenderer> self, game::Operand v) { self.set_mOperand2(v); }

// The three numbers; a right operand below 0 in brackets.
void fillThreeNumbersLine(pc::Frame&, const game::tasks::TaskLine& line, NN<ThreeNumbersManager> m, int32_t) {
  line.operand1.setFloatValue(m.mNumOperand1());
  line.operand2.setFloatValue(m.mNumOperand2(), false, false, m.mNumOperand2() < 0);
  line.result.setFloatValue(m.mNumResult());
}
}  // namespace

TQ_TASK_LINE_DISPLAY(ThreeNumbersRenderer, ThreeNumbersRenderer, ThreeNumbersManager, fillThreeNumbersLine, 220, 250)

}  // namespace game::impl
