// The perspective a node gets of its own when a movie's root object is
// placed: 55 degrees, centred on the movie's frame, placed by the node's
// matrix to the stage's device units at its stage's factor (4 off stage).
#pragma once

#include "geometry/geometry.h"
#include "stage/render/projection_record.h"

namespace tq {

class CoreDisplayObject;

// Fills out; false (out kept as it was) for an empty frame.
bool defaultPerspective(const CoreDisplayObject* node, const SRECT& movieFrame,
                        ProjectionRecord& out);

}  // namespace tq
