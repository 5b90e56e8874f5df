// RangeAndTypeButtonRenderer, the option button logic: only the end of its
// button handler is built here (the chosen game type and mode made active,
// which loads their generator). Which game modes a type and mode enable
// first, and the button texts, are pending for the menu screens' work.
#include "bodies/RangeAndTypeButtonRenderer.bodies.h"

#include "game/AppSettings.h"
#include "game/games/RangeAndTypeButtonRenderer.h"

namespace game::impl {

using game::games::RangeAndTypeButtonRenderer;

void RangeAndTypeButtonRenderer_onButtonClick(pc::FrameOf<RangeAndTypeButtonRenderer>& f,
                                              NN<RangeAndTypeButtonRenderer> self, int32_t type, int32_t range,
                                              bool showMathLocalization, bool useDivisionMathLocalization,
                                              bool showDecimalLocalization, bool useMultiBoardInput) {
  f.classOf<game::AppSettings>().activateGameTypeBundle(type, range, showMathLocalization, useDivisionMathLocalization,
                                                        showDecimalLocalization, useMultiBoardInput);
}

}  // namespace game::impl
