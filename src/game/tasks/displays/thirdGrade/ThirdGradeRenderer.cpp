// ThirdGradeRenderer: the third-grade task line.
// The line's layout, its shift while the child writes and the answer's
// reveal are the one-line display's (task_line.h).
#include "bodies/ThirdGradeRenderer.bodies.h"

#include <cmath>

#include "game/games/thirdGrade/ThirdGradeManager.h"
#include "tasks/displays/task_line.h"

namespace game::impl {

using game::games_thirdGrade::ThirdGradeRenderer;
using game::games_thirdGrade::ThirdGradeManager;

namespace {

// The three numbers as they are, none bracketed.
void fillThirdGradeLine(pc::Frame&, const game::tasks::TaskLine& line, NN<ThirdGradeManager> m, int32_t) {
  line.operand1.setFloatValue(m.mNumOperand1());
  line.operand2.setFloatValue(m.mNumOperand2());
  line.result.setFloatValue(m.mNumResult());
}
}  // namespace

TQ_TASK_LINE_DISPLAY(ThirdGradeRenderer, ThirdGradeRenderer, ThirdGradeManager, fillThirdGradeLine, 220, 220)

}  // namespace game::impl
