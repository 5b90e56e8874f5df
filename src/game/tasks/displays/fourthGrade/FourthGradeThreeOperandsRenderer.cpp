// FourthGradeThreeOperandsRenderer: three numbers, two signs and the asked
// result on one line, at y 230, a negative second or third number bracketed. The layout and the answer's
// place are the three-operand line's (three_operand_line.h).
#include "bodies/FourthGradeThreeOperandsRenderer.bodies.h"

#include "game/games/fourthGrade/FourthGradeThreeOperandsManager.h"
#include "tasks/displays/three_operand_line.h"

namespace game::impl {

using game::games_fourthGrade::FourthGradeThreeOperandsManager;
using game::games_fourthGrade::FourthGradeThreeOperandsRenderer;

TQ_THREE_OPERAND_DISPLAY(FourthGradeThreeOperandsRenderer, FourthGradeThreeOperandsRenderer, FourthGradeThreeOperandsManager, true,
                         230, 230)

}  // namespace game::impl
