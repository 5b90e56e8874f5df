// No screen reader bridge exists on this platform: events are refused
// everywhere, and property updates in the main player (a worker has no
// display to describe, so there they are quietly nothing).
#include "api/library/ui/Accessibility.native.h"

#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

namespace {
constexpr int32_t kFeatureNotAvailable = 2014;
}  // namespace

void AccessibilityClass::sendEvent(api::glint_display::DisplayObject, uint32_t, uint32_t, bool) {
  toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
}

void AccessibilityClass::updateProperties() {
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(this->core());
  if (core && !core->isPrimordial()) return;
  toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
}

}  // namespace api::natives
