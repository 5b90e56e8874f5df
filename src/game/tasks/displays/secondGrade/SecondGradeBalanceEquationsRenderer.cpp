// SecondGradeBalanceEquationsRenderer: the balance equation at y 220, one of
// its four numbers asked, the part after it following the writing. The
// layout, the shift and the answer's place are the balance line's
// (balance_line.h).
#include "bodies/SecondGradeBalanceEquationsRenderer.bodies.h"

#include <cmath>

#include "game/games/secondGrade/SecondGradeBalanceEquationsManager.h"
#include "tasks/displays/balance_line.h"

namespace game::impl {

using game::games_secondGrade::SecondGradeBalanceEquationsManager;
using game::games_secondGrade::SecondGradeBalanceEquationsRenderer;

TQ_BALANCE_DISPLAY(SecondGradeBalanceEquationsRenderer, SecondGradeBalanceEquationsRenderer, SecondGradeBalanceEquationsManager, 220)

}  // namespace game::impl
