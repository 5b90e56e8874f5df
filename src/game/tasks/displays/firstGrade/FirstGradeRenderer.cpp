// FirstGradeRenderer: the first-grade task line, lower on the screen without the slingshot game.
// The line's layout, its shift while the child writes and the answer's
// reveal are the one-line display's (task_line.h).
#include "bodies/FirstGradeRenderer.bodies.h"

#include <cmath>

#include "game/games/firstGrade/FirstGradeManager.h"
#include "tasks/displays/task_line.h"

namespace game::impl {

using game::games_firstGrade::FirstGradeRenderer;
using game::games_firstGrade::FirstGradeManager;

namespace {

// The three numbers as they are, none bracketed.
void fillFirstGradeLine(pc::Frame&, const game::tasks::TaskLine& line, NN<FirstGradeManager> m, int32_t) {
  line.operand1.setFloatValue(m.mNumOperand1());
  line.operand2.setFloatValue(m.mNumOperand2());
  line.result.setFloatValue(m.mNumResult());
}
}  // namespace

TQ_TASK_LINE_DISPLAY(FirstGradeRenderer, FirstGradeRenderer, FirstGradeManager, fillFirstGradeLine, 250, 310)

}  // namespace game::impl
