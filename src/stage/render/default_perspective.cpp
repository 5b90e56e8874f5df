/*
 * Composes the node's matrix with everything above it and hands the result to initForRect as the
 * placement of the frame's projection.
 */
#include "stage/render/default_perspective.h"

#include "stage/render/display_geometry.h"

namespace tq {

bool defaultPerspective(const CoreDisplayObject* node, const SRECT& movieFrame,
                        ProjectionRecord& out) {
  if (!node || movieFrame.isEmpty() || movieFrame.xmax <= movieFrame.xmin ||
      movieFrame.ymax <= movieFrame.ymin)
    return false;
  MATRIX own = node->matrix(), toStage = matrixToStage(node).matrix, screen;
  MATRIX::concat(own, toStage, screen);
  const int factor = node->stage() ? node->stage()->factor() : 4;
  // Filled aside and copied last, so no early return touches out.
  ProjectionRecord made;
  made.initForRect(&screen, factor, movieFrame, 55.0);
  out = made;
  return true;
}

}  // namespace tq
