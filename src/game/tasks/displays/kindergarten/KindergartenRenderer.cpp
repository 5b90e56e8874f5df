// KindergartenRenderer: the kindergarten task line, lower on the screen without the slingshot game.
// The line's layout, its shift while the child writes and the answer's
// reveal are the one-line display's (task_line.h).
#include "bodies/KindergartenRenderer.bodies.h"

#include <cmath>

#include "game/games/kindergarten/KindergartenManager.h"
#include "tasks/displays/task_line.h"

namespace game::impl {

using game::games_kindergarten::KindergartenRenderer;
using game::games_kindergarten::KindergartenManager;

namespace {

// The three numbers as they are, none bracketed.
void fillKindergartenLine(pc::Frame&, const game::tasks::TaskLine& line, NN<KindergartenManager> m, int32_t) {
  line.operand1.setFloatValue(m.mNumOperand1());
  line.operand2.setFloatValue(m.mNumOperand2());
  line.result.setFloatValue(m.mNumResult());
}
}  // namespace

TQ_TASK_LINE_DISPLAY(KindergartenRenderer, KindergartenRenderer, KindergartenManager, fillKindergartenLine, 250, 310)

}  // namespace game::impl
