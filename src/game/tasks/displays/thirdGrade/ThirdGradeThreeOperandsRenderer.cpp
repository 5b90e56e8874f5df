// ThirdGradeThreeOperandsRenderer: three numbers, two signs and the asked
// result on one line, at y 240. The layout and the answer's
// place are the three-operand line's (three_operand_line.h).
#include "bodies/ThirdGradeThreeOperandsRenderer.bodies.h"

#include "game/games/thirdGrade/ThirdGradeThreeOperandsManager.h"
#include "tasks/displays/three_operand_line.h"

namespace game::impl {

using game::games_thirdGrade::ThirdGradeThreeOperandsManager;
using game::games_thirdGrade::ThirdGradeThreeOperandsRenderer;

TQ_THREE_OPERAND_DISPLAY(ThirdGradeThreeOperandsRenderer, ThirdGradeThreeOperandsRenderer, ThirdGradeThreeOperandsManager, false,
                         240, 240)

}  // namespace game::impl
