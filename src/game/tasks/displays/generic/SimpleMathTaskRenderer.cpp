// SimpleMathTaskRenderer: the simple-task line of whole numbers; a type without an asked part leaves the widgets as they were.
// The line's layout, its shift while the child writes and the answer's
// reveal are the one-line display's (task_line.h).
#include "bodies/SimpleMathTaskRenderer.bodies.h"

#include <cmath>

#include "game/games/generic/SimleMathTaskManager.h"
#include "tasks/displays/task_line.h"

namespace game::impl {

using game::games_generic::SimpleMathTaskRenderer;
using game::games_generic::SimleMathTaskManager;

namespace {

// The whole numbers, only for a type with an asked part.
void fillSimpleMathLine(pc::Frame&, const game::tasks::TaskLine& line, NN<SimleMathTaskManager> m, int32_t type) {
  if (type < game::tasks::kAskedResult || type > game::tasks::kAskedLeft) return;
  line.operand1.setIntegerValue(m.mMathOperand1(), false, false, -1, 0, false, false);
  line.operand2.setIntegerValue(m.mMathOperand2(), false, false, -1, 0, false, false);
  line.result.setIntegerValue(m.mMathResult(), false, false, -1, 0, false, false);
}
}  // namespace

TQ_TASK_LINE_DISPLAY(SimpleMathTaskRenderer, SimpleMathTaskRenderer, SimleMathTaskManager, fillSimpleMathLine, 220, 220)

}  // namespace game::impl
