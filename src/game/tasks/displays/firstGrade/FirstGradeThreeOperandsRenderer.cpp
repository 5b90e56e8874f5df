// FirstGradeThreeOperandsRenderer: three numbers, two signs and the asked
// result on one line, lower on the screen without the slingshot game. The layout and the answer's
// place are the three-operand line's (three_operand_line.h).
#include "bodies/FirstGradeThreeOperandsRenderer.bodies.h"

#include "game/games/firstGrade/FirstGradeThreeOperandsManager.h"
#include "tasks/displays/three_operand_line.h"

namespace game::impl {

using game::games_firstGrade::FirstGradeThreeOperandsManager;
using game::games_firstGrade::FirstGradeThreeOperandsRenderer;

TQ_THREE_OPERAND_DISPLAY(FirstGradeThreeOperandsRenderer, FirstGradeThreeOperandsRenderer, FirstGradeThreeOperandsManager, false,
                         250, 310)

}  // namespace game::impl
