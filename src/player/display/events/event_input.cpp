// Stage coordinates of an event's local point.
#include "player/display/events/event_input.h"

#include "geometry/geometry.h"
#include "stage/list/display_node.h"

namespace tq {

namespace {

// Whole twentieths of a pixel, truncated toward zero and held in range.
int32_t toTwips(double pixels) {
  double t = std::trunc(pixels * 20.0);
  if (!(t == t)) return 0;
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(t);
}

}  // namespace

double stageCoordinateOf(const CoreDisplayObject* target, double localX, double localY,
                         bool wantY) {
  if (!target) return 0;
  SPOINT p{toTwips(localX), toTwips(localY)};
  for (const CoreDisplayObject* n = target; n; n = n->parent()) p = n->matrix().transformPoint(p);
  return (wantY ? p.y : p.x) / 20.0;
}

}  // namespace tq
