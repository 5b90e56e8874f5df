// ThirdGradeBalanceEquationsRenderer: the balance equation at y 240, one of
// its four numbers asked, the part after it following the writing. The
// layout, the shift and the answer's place are the balance line's
// (balance_line.h).
#include "bodies/ThirdGradeBalanceEquationsRenderer.bodies.h"

#include <cmath>

#include "game/games/thirdGrade/ThirdGradeBalanceEquationsManager.h"
#include "tasks/displays/balance_line.h"

namespace game::impl {

using game::games_thirdGrade::ThirdGradeBalanceEquationsManager;
using game::games_thirdGrade::ThirdGradeBalanceEquationsRenderer;

TQ_BALANCE_DISPLAY(ThirdGradeBalanceEquationsRenderer, ThirdGradeBalanceEquationsRenderer, ThirdGradeBalanceEquationsManager, 240)

}  // namespace game::impl
