// FourthGradeRenderer: the fourth-grade task line.
// The line's layout, its shift while the child writes and the answer's
// reveal are the one-line display's (task_line.h).
#include "bodies/FourthGradeRenderer.bodies.h"

#include <cmath>

#include "game/games/fourthGrade/FourthGradeManager.h"
#include "tasks/displays/task_line.h"

namespace game::impl {

using game::games_fourthGrade::FourthGradeRenderer;
using game::games_fourthGrade::FourthGradeManager;

namespace {

// The three numbers as they are, none bracketed.
void fillFourthGradeLine(pc::Frame&, const game::tasks::TaskLine& line, NN<FourthGradeManager> m, int32_t) {
  line.operand1.setFloatValue(m.mNumOperand1());
  line.operand2.setFloatValue(m.mNumOperand2());
  line.result.setFloatValue(m.mNumResult());
}
}  // namespace

TQ_TASK_LINE_DISPLAY(FourthGradeRenderer, FourthGradeRenderer, FourthGradeManager, fillFourthGradeLine, 220, 220)

}  // namespace game::impl
