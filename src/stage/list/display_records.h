// The record forms of the node's matrix that the render code wants (16.16
// or float, whatever the player keeps), the inverse of a float record, and
// the unit conversions of the display properties: script pixels to twips,
// alpha to the 8.8 multiplier. Every double that becomes an integer here
// saturates (NaN gives 0): a script value of 1e12 pixels pins the node at
// the integer limit instead of wrapping it to the other side.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "render/pixels/color_transform.h"

namespace tq {

class CoreDisplayObject;

struct FixedMatrixRecord {
  int32_t a, b, c, d, tx, ty;
};
struct FloatMatrixRecord {
  float a, b, c, d, tx, ty;
};

// a..d as doubles times 65536, truncated toward zero and saturated; tx, ty
// copied.
FixedMatrixRecord toFixedRecord(const MATRIX& m);
FloatMatrixRecord toFloatRecord(const MATRIX& m);
// In place; a singular matrix becomes the identity without translation.
void invertFloatRecord(FloatMatrixRecord& m);

// Script pixels to twips: x 20, truncated toward zero, saturated; NaN 0.
int32_t pixelsToTwips(double pixels);
inline double twipsToPixels(int32_t twips) { return twips / 20.0; }
// The display property's alpha (percent) to the 16-bit multiplier:
// x 2.56 truncated, saturated to the 16-bit range; NaN 0.
int16_t alphaPercentToMultiplier(double percent);

// The one conversion pair per native form of the script value classes.
// Every native that takes or gives a script Matrix or ColorTransform goes
// through these, so the rules below are the only ones.
//
// A script Matrix's fields: a..d as numbers, tx and ty in pixels.
struct ScriptMatrixFields {
  double a, b, c, d, tx, ty;
};
// To the record in the caller's form: a..d through setFromDoubles (the
// fixed form truncates and saturates), tx and ty through pixelsToTwips. A
// NaN element of the float form keeps its payload bits (a signalling NaN
// stays signalling), so a record read out and written back is unchanged
// word for word.
MATRIX matrixFromScript(const ScriptMatrixFields& fields, MatrixForm form);
// From the record: getA..getD (NaN payloads kept as above), twips / 20.
ScriptMatrixFields scriptMatrixFromRecord(const MATRIX& m);

// A script ColorTransform's fields, in their declaration order.
struct ScriptColorTransformFields {
  double redMultiplier, greenMultiplier, blueMultiplier, alphaMultiplier;
  double redOffset, greenOffset, blueOffset, alphaOffset;
};
// Multipliers as 8.8 fixed point (x 256), offsets as integers, each
// truncated toward zero and saturated to the 16-bit range (NaN 0): a
// multiplier of 200 stays the largest multiplier instead of wrapping to a
// negative one. The record comes back classified.
ColorTransformRecord colorTransformFromScript(const ScriptColorTransformFields& fields);
// Multipliers / 256, offsets as they are.
ScriptColorTransformFields scriptColorTransformFromRecord(const ColorTransformRecord& record);

// The 2D display properties of a node as the DisplayObject natives set and
// read them (pixels, and alpha as a fraction).
void setDisplayX(CoreDisplayObject* node, double pixels);
void setDisplayY(CoreDisplayObject* node, double pixels);
double displayX(const CoreDisplayObject* node);
double displayY(const CoreDisplayObject* node);
void setDisplayAlpha(CoreDisplayObject* node, double fraction);
double displayAlpha(const CoreDisplayObject* node);
void setDisplayVisible(CoreDisplayObject* node, bool visible);

}  // namespace tq
