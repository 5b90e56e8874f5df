// Coercions of script-2 values for natives: equality, primitives, string
// objects, boxing, new plain and array objects, and the readers of
// rectangles, points, matrices and number lists. No helper throws: a wrong
// kind or a missing member gives false, NaN, 0, the empty string or an
// unchanged value. Helpers that may run script (valueOf, toString, the
// wrapper constructors) check the liveness of what they read afterwards.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "script2/objects/convert.h"

namespace tq::script2 {

// Abstract equality.
bool script2Equals(Script2Runtime& rt, const Script2Value& left, const Script2Value& right);

// The string of a value: strings, names and String wrappers as they stand
// when their version-5 flag agrees with the governing version, small
// integers through the index names; otherwise a new string of the value's
// text.
Script2String* toStringObject(Script2Runtime& rt, const Script2Value& v);
// A native's string parameter: objects other than String wrappers warn and
// give the empty string.
Script2Value toStringValueParameter(Script2Runtime& rt, const Script2Value& v);

// Wraps a number, string or boolean in its global wrapper object; objects
// and clip references as they stand. False for undefined and null (out set
// to them) and every other kind (out untouched).
bool boxPrimitive(Script2Runtime& rt, const Script2Value& v, Script2Value* out);
// Objects, undefined and null stay; any other value becomes its object (or
// undefined when it has none).
void ensureObjectValue(Script2Runtime& rt, Script2Value& v);

// A new plain object with at least 4 member slots, recording the host's
// current security contexts and registered with an attached debugger.
Script2Object* createObject(Script2Runtime& rt, uint32_t capacity);
// A new array object of length 0 with the "Array" class.
Script2Object* newArrayObject(Script2Runtime& rt, uint32_t lengthHint);
// The record capacity newArrayObject gives an array for that hint.
uint32_t arrayRecordCapacity(uint32_t lengthHint);
// Whether a native constructor may turn the object into its own kind.
bool isPlainObject(Script2Object* o);

// x, y, width, height: xMax = truncate(width + xMin); members that are
// objects convert through valueOf. Fields read before a missing member stay
// written.
bool toRectangle(Script2Runtime& rt, const Script2Value& v, SRECT* out);
// The strict form: object members are refused with a warning, out is
// written only on success, and the sums saturate instead of wrapping.
bool safeToRect(Script2Runtime& rt, const Script2Value& v, SRECT* out);
bool toPoint(Script2Runtime& rt, const Script2Value& v, SPOINT* out);
// Identity in the out matrix's own form, then a, b, c, d and tx, ty (pixels
// to twips).
bool toMatrix(Script2Runtime& rt, const Script2Value& v, MATRIX* out);
// toMatrix into a local matrix; out changes only on success.
bool toMatrixInto(Script2Runtime& rt, const Script2Value& v, MATRIX* out);

// The native state of a ColorTransform object (kind 37): its peer, a block
// of the system allocator freed by the object's destroy callback. The
// identity has multipliers 1 and offsets 0.
struct Script2ColorTransform {
  double redMultiplier = 1, redOffset = 0;
  double greenMultiplier = 1, greenOffset = 0;
  double blueMultiplier = 1, blueOffset = 0;
  double alphaMultiplier = 1, alphaOffset = 0;
};
// Copies the whole state of a ColorTransform object; false (out untouched)
// for any other value, and for a kind-37 object without its state.
bool toColorTransformRecord(Script2Runtime& rt, const Script2Value& v, Script2ColorTransform* out);

// Replaces v by a new array object holding the named members of v as plain
// numbers (missing ones skipped); v becomes undefined when its object dies
// during the copy, and stays as it was when it has no object.
void copyNamedNumbers(Script2Runtime& rt, Script2Value& v, const char* const* names, int count);
void snapshotRectangleArgument(Script2Runtime& rt, Script2Value& v);
void snapshotPointArgument(Script2Runtime& rt, Script2Value& v);
void snapshotMatrixArgument(Script2Runtime& rt, Script2Value& v);

// The ceiling of a length or count that script controls: a larger one
// builds nothing and warns.
inline constexpr int64_t kScriptLengthCeiling = int64_t(1) << 24;

// Replaces v by a new array of its first count elements as numbers (-1:
// its length). Answers the count, or -1 when nothing was copied (no object,
// a count beyond kScriptLengthCeiling, or the source died meanwhile, which
// leaves v undefined). A negative length counts as 0.
int32_t copyNumberArray(Script2Runtime& rt, Script2Value& v, int32_t count);
// The same with 0 meaning the source's length.
void copyNumberArrayAll(Script2Runtime& rt, Script2Value& v, int32_t count);
Script2Value makeNumberArray(Script2Runtime& rt, const float* values, uint32_t count);
// A list of file type filters: object elements become plain objects with
// "description" and "extension" (only both together) and "macType" texts.
void copyFileFilterList(Script2Runtime& rt, Script2Value& v);

}  // namespace tq::script2
