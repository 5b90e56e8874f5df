// SecondGradeRenderer: the second-grade task line; a negative right operand shows without brackets.
// The line's layout, its shift while the child writes and the answer's
// reveal are the one-line display's (task_line.h).
#include "bodies/SecondGradeRenderer.bodies.h"

#include <cmath>

#include "game/games/secondGrade/SecondGradeManager.h"
#include "tasks/displays/task_line.h"

namespace game::impl {

using game::games_secondGrade::SecondGradeRenderer;
using game::games_secondGrade::SecondGradeManager;

namespace {

// The three numbers as they are, none bracketed.
void fillSecondGradeLine(pc::Frame&, const game::tasks::TaskLine& line, NN<SecondGradeManager> m, int32_t) {
  line.operand1.setFloatValue(m.mNumOperand1());
  line.operand2.setFloatValue(m.mNumOperand2());
  line.result.setFloatValue(m.mNumResult());
}
}  // namespace

TQ_TASK_LINE_DISPLAY(SecondGradeRenderer, SecondGradeRenderer, SecondGradeManager, fillSecondGradeLine, 220, 220)

}  // namespace game::impl
