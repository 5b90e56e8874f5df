// The check layer of the API natives: the one place their argument checks,
// conversions and standard errors are raised from. Every native raises
// SecurityError 2000, ArgumentError 2001/2005/2008, TypeError 2007, RangeError
// 2027 and the security-sandbox violations only through these operations (a
// test scans the native folders for those numbers anywhere else), so the
// class, number and argument texts of each stay exactly one thing.
//
// Each operation takes the toplevel; the thin forms take the native object
// (its class's toplevel). A check returns or raises: the raised error unwinds
// to the innermost exception frame, so nothing after it runs, and checks run
// before a native changes anything.
//
// Seams:
// - BitmapData has no native object yet: `bitmapDataArgument` asks the
//   resolver the display classes install (`setBitmapDataResolver`); without
//   one every value is refused (2005 "0", "BitmapData").
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class ClassClosure;
class MethodEnv;
class ScriptObject;
class SecurityContext;
class String;
class TimelineThread;
class Toplevel;
struct ColorTransformRecord;
struct MATRIX;
namespace pc {
class Frame;
}

// Error 3731 ("This feature is not available within this context."), an
// IllegalOperationError, for the natives this player offers only in its
// root (not a worker's) context: the one place the file, desktop and web
// view natives raise it from.
[[noreturn]] void throwIllegalOperationOnPlayer(Toplevel* toplevel);

// SecurityError's number in the builtin library's class table.
inline constexpr uint32_t kSecurityErrorClassNumber = 24;

// An enumeration table: entries in order, ended by an entry whose name is
// null.
struct EnumEntry {
  const char* name;
  int32_t value;
};
// The same with the index of one of the player's constant strings for the
// name, ended by an entry with index 0.
struct EnumConstantEntry {
  int32_t nameIndex;
  int32_t value;
};

// Records the conversions take.
struct EdgeRect {
  double left, top, right, bottom;
};
struct DoublePoint {
  double x, y;
};

// Refused URL access verdicts (0 and 1 raise nothing).
enum class ViolationKind : int32_t {
  kNone = 0,
  kAllowed = 1,
  kSandbox = 2,            // 2193
  kPolicyFlagNotSet = 3,   // 2122
  kNoPolicyGranted = 4,    // 2123
  kRemoteToLocal = 5,      // 2148
  kLocalToInternet = 6,    // 2028
  kForbiddenProtocol = 7,  // 2147
  kNetworkingMode = 8,     // 2146
  kPort = 9,               // 2156
  kBrowserScripting = 10,  // 2169
  kUserInteraction = 11,   // 2176
};

// --- code context lookups (SecurityError 2000 when no script code runs) ---
SecurityContext* currentSecurityContext(Toplevel* toplevel);
// Local-trusted, application or runtime content (false for null).
bool isTrustedSandbox(const SecurityContext* context);
// The player's code context record of the innermost running code.
void* currentCodeContext(Toplevel* toplevel);
TimelineThread* currentCodeContextMovie(Toplevel* toplevel);

// --- null, negative and argument-count checks ---------------------------------
// Each takes where the toplevel comes from: the toplevel itself, a native
// object or class object (its class's toplevel), a method environment or
// a body's frame. The passing path is inline (a compare and a branch) and
// never looks the toplevel up; the raise is out of line.
namespace check_raise {
[[noreturn]] void nullArgument(Toplevel* toplevel, const char* name);
// The same number and text as an ArgumentError (the few members whose
// null check raises that class).
[[noreturn]] void nullArgumentAsArgumentError(Toplevel* toplevel, const char* name);
[[noreturn]] void negativeArgument(Toplevel* toplevel, int32_t value, const char* name);
[[noreturn]] void tooFewArguments(Toplevel* toplevel, int32_t count, int32_t minimum);
[[noreturn]] void notAcceptedValue(Toplevel* toplevel, const char* name);
// ArgumentError 2005 naming the parameter and the type (or values) it takes.
[[noreturn]] void incorrectType(Toplevel* toplevel, const char* name, const char* type);
[[noreturn]] void noUserAction(Toplevel* toplevel);
inline Toplevel* toplevelOf(Toplevel* toplevel) { return toplevel; }
Toplevel* toplevelOf(ScriptObject* self);
Toplevel* toplevelOf(ClassClosure* self);
Toplevel* toplevelOf(MethodEnv* env);
Toplevel* toplevelOf(const pc::Frame& frame);
}  // namespace check_raise

// TypeError 2007 (%1 = name) when the pointer is null.
template <class Where>
inline void throwIfNull(Where&& where, const void* pointer, const char* name) {
  if (!pointer) [[unlikely]]
    check_raise::nullArgument(check_raise::toplevelOf(where), name);
}
// ArgumentError 2007 (%1 = name) when the pointer is null.
template <class Where>
inline void throwIfNullAsArgumentError(Where&& where, const void* pointer, const char* name) {
  if (!pointer) [[unlikely]]
    check_raise::nullArgumentAsArgumentError(check_raise::toplevelOf(where), name);
}
inline void checkArgumentNotNull(ScriptObject* self, const void* pointer, const char* name) {
  throwIfNull(self, pointer, name);
}
inline void checkClassArgumentNotNull(ClassClosure* self, const void* pointer, const char* name) {
  throwIfNull(self, pointer, name);
}
// RangeError 2027 (%1 = name, %2 = the value) when value < 0.
template <class Where>
inline void throwIfNegative(Where&& where, int32_t value, const char* name) {
  if (value < 0) [[unlikely]]
    check_raise::negativeArgument(check_raise::toplevelOf(where), value, name);
}
inline void checkArgumentNonNegative(ScriptObject* self, int32_t value, const char* name) {
  throwIfNegative(self, value, name);
}
// IllegalOperationError 2176 unless the call comes from a user's action or
// from privileged code (dialogs, the clipboard).
template <class Where>
inline void throwIfNotUserAction(Where&& where, bool userActionOrPrivileged) {
  if (!userActionOrPrivileged) [[unlikely]]
    check_raise::noUserAction(check_raise::toplevelOf(where));
}
// ArgumentError 2008 (%1 = name) when the value is neither of the two.
template <class Where>
inline void throwIfNotEither(Where&& where, uint32_t value, uint32_t a, uint32_t b, const char* name) {
  if (value != a && value != b) [[unlikely]]
    check_raise::notAcceptedValue(check_raise::toplevelOf(where), name);
}
// The byte order a data stream's `endian` names: "bigEndian" (0) or
// "littleEndian" (1); a null name is TypeError 2007 naming `nullName`,
// another name ArgumentError 2008 naming "type".
namespace check_raise {
uint32_t endianByName(Toplevel* toplevel, String* type, const char* nullName);
}
template <class Where>
inline uint32_t endianByName(Where&& where, String* type, const char* nullName) {
  return check_raise::endianByName(check_raise::toplevelOf(where), type, nullName);
}
inline const char* endianName(uint32_t endian) { return endian == 1 ? "littleEndian" : "bigEndian"; }
// ArgumentError 2001 (%1 = count, %2 = minimum) when count < minimum.
template <class Where>
inline void throwIfTooFewArguments(Where&& where, int32_t count, int32_t minimum) {
  if (count < minimum) [[unlikely]]
    check_raise::tooFewArguments(check_raise::toplevelOf(where), count, minimum);
}

// --- enumeration strings ---------------------------------------------------------
// The value whose name equals the whole text (exact case); null: 2007; no
// match: ArgumentError 2008 naming the parameter.
int32_t checkEnumArgument(Toplevel* toplevel, const EnumEntry* table, const char* name, String* value);
int32_t checkEnumConstantArgument(Toplevel* toplevel, const EnumConstantEntry* table, const char* name,
                                  String* value);
// ArgumentError 2008 naming the parameter, for validators that compare a
// value with texts of their own (class constants read at the call).
[[noreturn]] void throwNotAcceptedValue(Toplevel* toplevel, const char* name);
// The name of the first entry with the value, as a new String; else 2008.
String* enumNameForValue(Toplevel* toplevel, const EnumEntry* table, const char* name, int32_t value);
// 0..15 ("opaque" .. "shader", constant strings 246-261); else 2008
// naming "blendMode".
int32_t blendModeFromString(Toplevel* toplevel, String* value);
inline constexpr int32_t kBlendModeFirstConstant = 246;

// --- values ----------------------------------------------------------------------
// XML and XMLList through toXMLString, anything else through ToString.
String* argumentToString(Toplevel* toplevel, Atom value);
// The Array object, else null.
ScriptObject* asArray(Toplevel* toplevel, Atom value);
// Not an Array: ArgumentError 2005 ("0", "Array"); else `count` floats,
// ToNumber of each element and 0 past the array's length.
void readNumberArray(Toplevel* toplevel, Atom value, float* out, uint32_t count);
// The native bitmap data of a BitmapData argument (a Bitmap gives its
// bitmapData first); anything else, or data without valid pixels:
// ArgumentError 2005 ("0", "BitmapData").
void* bitmapDataArgument(Toplevel* toplevel, Atom value);
// ArgumentError 2005 ("Parameter %1 is of the incorrect type. Should be
// type %2.") with the two texts given.
[[noreturn]] void throwIncorrectType(Toplevel* toplevel, const char* argument, const char* type);
// The display classes' answer: the native data with valid pixels behind a
// value, or null.
using BitmapDataResolver = void* (*)(Toplevel* toplevel, Atom value);
void setBitmapDataResolver(BitmapDataResolver resolver);

// --- geometry conversions ----------------------------------------------------------
// New objects of the script geometry classes (ColorTransform 34, Matrix 75,
// Point 84, Rectangle 92) made by their constructors; the matrix and colour
// transform arguments come from the display records' one conversion pair
// (`scriptMatrixFromRecord`, `scriptColorTransformFromRecord`).
ScriptObject* createRectangle(Toplevel* toplevel, int32_t x, int32_t y, int32_t width, int32_t height);
ScriptObject* createRectangleFromEdges(Toplevel* toplevel, const EdgeRect& edges);
ScriptObject* createPoint(Toplevel* toplevel, const DoublePoint& point);
ScriptObject* createColorTransform(Toplevel* toplevel, const ColorTransformRecord& record);
ScriptObject* createMatrix(Toplevel* toplevel, const MATRIX& record);
// The constructor arguments of those conversions.
void rectangleFromEdgesArguments(const EdgeRect& edges, double out[4]);
// Multipliers red, green, blue, alpha (8.8 fixed point / 256), then the
// offsets in the same order.
void colorTransformArguments(const ColorTransformRecord& record, double out[8]);
// a, b, c, d in floating point, then tx and ty from twips to pixels.
void matrixArguments(const MATRIX& record, double out[6]);

// --- security violations --------------------------------------------------------------
// Raises the SecurityError of a refused verdict; kinds 0 and 1 return.
void throwSecurityViolation(Toplevel* toplevel, ViolationKind kind, const char* operation,
                            const char* callerUrl, const char* targetUrl);
// Kind 9's protocol name: "http", "https", "ftp" or "<unknown>".
const char* violationProtocolName(const char* url);
// Kind 8's networking mode of the toplevel's player: "all", "internal" or
// "none" (`PlayerScriptCore::setNetworkingMode`).
const char* allowNetworkingModeName(Toplevel* toplevel);

}  // namespace tq
