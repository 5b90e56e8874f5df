// SecondGradeThreeOperandsRenderer: three numbers, two signs and the asked
// result on one line, lower on the screen without the slingshot game. The layout and the answer's
// place are the three-operand line's (three_operand_line.h).
#include "bodies/SecondGradeThreeOperandsRenderer.bodies.h"

#include "game/games/secondGrade/SecondGradeThreeOperandsManager.h"
#include "tasks/displays/three_operand_line.h"

namespace game::impl {

using game::games_secondGrade::SecondGradeThreeOperandsManager;
using game::games_secondGrade::SecondGradeThreeOperandsRenderer;

TQ_THREE_OPERAND_DISPLAY(SecondGradeThreeOperandsRenderer, SecondGradeThreeOperandsRenderer, SecondGradeThreeOperandsManager, false,
                         250, 310)

}  // namespace game::impl
