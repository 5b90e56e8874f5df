// Geometry handed back to script-2 code: the clip and stage natives give
// Rectangle, Matrix, ColorTransform and Point objects by constructing the
// movie's own classes ("glint.geom.Rectangle" and the others, read as
// variables from the calling timeline), so whatever their constructors do
// happens. The arguments are pushed last first; positions arrive in
// pixels (twips / 20), colour multipliers as 8.8 fixed point read as
// doubles. A class that is not reachable, or not an object, leaves the
// record's result undefined: nothing is reported.
//
// The clip helpers: a clip's bounds in its own or another clip's space
// (the four corners through the stage), a point object converted between a
// clip's space and the stage in place, and the scale-9 grid set from a
// rectangle object.
//
// The BitmapData wrappers and the (bitmap, rectangle, point) argument
// decoding are the BitmapData class's (bitmap_natives.h).
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "script2/objects/value.h"

namespace tq {

namespace script2 {
struct NativeCallRecord;
}

class CoreDisplayObject;
class CorePlayer;
class StageClipTree;
struct ColorTransformRecord;

// Pushes a number on the player's script-2 argument stack.
void pushNumber(CorePlayer& player, double x);

// Each stores the constructed object (or undefined) in record.result.
void makeRectangleObject(CorePlayer& player, script2::NativeCallRecord& record, int32_t x, int32_t y, int32_t width,
                         int32_t height);
void makeMatrixObject(CorePlayer& player, script2::NativeCallRecord& record, const MATRIX& m);
void makeColorTransformObject(CorePlayer& player, script2::NativeCallRecord& record, const ColorTransformRecord& c);
void makePointObject(CorePlayer& player, script2::NativeCallRecord& record, int32_t x, int32_t y);
// A new "glint.geom.Transform" of the clip (the class's one argument).
void makeTransformObject(CorePlayer& player, script2::NativeCallRecord& record, const script2::Script2Value& clip);

// The receiver's (record.self, a clip) bounds as a new object with xMin,
// xMax, yMin, yMax in pixels: in its own space, or with an argument in the
// space of the clip that argument names. Mode 1 leaves strokes out.
// Undefined when a path does not resolve.
void clipBoundsObject(StageClipTree& tree, script2::NativeCallRecord& record, int mode);
// Exactly one argument, an object with number members x and y: overwritten
// in place with the point converted from the receiver's space to the stage
// (direction 0) or back (1). Anything else changes nothing.
void convertPointSpace(StageClipTree& tree, script2::NativeCallRecord& record, int direction);
// Sets (one rectangle object argument, in pixels) or clears the object's
// scale-9 grid; the result is whether the nine cells can be laid out for
// it (false for an empty grid or a matrix that rotates or mirrors).
void setScale9GridFromValue(CoreDisplayObject* object, script2::NativeCallRecord& record);

}  // namespace tq
