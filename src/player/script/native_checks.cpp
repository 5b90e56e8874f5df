// The check layer of the API natives (see native_checks.h).
#include "player/script/native_checks.h"

#include <atomic>
#include <cstring>
#include <string>

#include "geometry/geometry.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "netbase/url/parsed_url.h"
#include "stage/list/display_records.h"
#include "player/script/player_script_core.h"
#include "render/pixels/color_transform.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/pc/frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/strings/string.h"

namespace tq {
namespace {

// Error numbers of the layer.
constexpr int32_t kNoSecurityContext = 2000;
constexpr int32_t kTooFewArguments = 2001;
constexpr int32_t kIncorrectType = 2005;
constexpr int32_t kMustBeNonNull = 2007;
constexpr int32_t kNotAcceptedValue = 2008;
constexpr int32_t kMustBeNonNegative = 2027;

// API class numbers the conversions construct.
constexpr uint32_t kColorTransformClass = 34;
constexpr uint32_t kMatrixClass = 75;
constexpr uint32_t kPointClass = 84;
constexpr uint32_t kRectangleClass = 92;

// Bounds the search in blendModeFromString: with the first constant at 246, the last index tried
// is 246 + 15 = 261. It has to change together with the run of blend mode names in the constant
// strings.
constexpr int32_t kBlendModeCount = 16;

// Process-wide rather than per toplevel, so the last resolver installed answers for every player.
// Atomic because the store and the load may happen on different threads.
std::atomic<BitmapDataResolver> bitmapResolver{nullptr};

// The cast is unchecked: every toplevel handed to this layer must have a PlayerScriptCore as its
// core.
PlayerScriptCore* playerCore(Toplevel* toplevel) { return static_cast<PlayerScriptCore*>(toplevel->core()); }

// A null text is replaced by a literal, so newStringUTF8 is not handed null. That lets the raising
// functions pass on caller and target URLs that may be null.
String* cText(Toplevel* toplevel, const char* s) {
  return toplevel->core()->newStringUTF8(s ? s : "");
}

String* decimal(Toplevel* toplevel, int32_t v) { return toplevel->core()->intToString(v); }

// The raise does not return, so callers get a non-null context and need no test of their own.
void* codeContextOrThrow(Toplevel* toplevel) {
  void* context = playerCore(toplevel)->currentCodeContext();
  if (!context) toplevel->throwError(kSecurityErrorClassNumber, kNoSecurityContext);
  return context;
}

// Calls the class's script constructor with plain numbers. The argument array has nine slots, one
// for the receiver and eight for arguments, which the colour transform uses up; a conversion with
// more arguments needs a larger array.
ScriptObject* constructApi(Toplevel* toplevel, uint32_t number, const double* args, int32_t argc) {
  ClassClosure* cls = playerCore(toplevel)->apiClass(toplevel, number);
  Atom argv[9];
  // Slot 0 is the receiver's place and is filled with the null object. The arguments start at slot
  // 1, and the count given to construct leaves the receiver out: a point passes 2 with three slots
  // filled.
  argv[0] = kNullObjectAtom;
  Collector* c = toplevel->core()->collector();
  for (int32_t i = 0; i < argc; ++i) argv[i + 1] = atomFromDouble(c, args[i]);
  return static_cast<ScriptObject*>(atomPointer(cls->construct(argc, argv)));
}

// Whether the text (from its first non-blank character) starts with the
// scheme, letters compared without regard to case.
bool startsWithScheme(const char* url, const char* scheme) {
  while (*url == ' ' || *url == '\t' || *url == '\r' || *url == '\n') ++url;
  // The scheme must be given in lower case, since only the URL's letters are folded. A URL that
  // ends early is caught by its terminating zero, which differs from the scheme's next letter, so
  // nothing past the end is read.
  for (; *scheme; ++scheme, ++url) {
    char ch = *url;
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (ch != *scheme) return false;
  }
  return true;
}

// Marked as not returning so that the cases of throwSecurityViolation can end in it without a
// break.
[[noreturn]] void raiseViolation(Toplevel* toplevel, int32_t id, std::initializer_list<String*> args) {
  toplevel->throwError(kSecurityErrorClassNumber, id, args);
}

}  // namespace

bool isTrustedSandbox(const SecurityContext* context) {
  if (!context) return false;
  switch (context->sandboxType()) {
    case kSandboxLocalTrusted:
    case kSandboxRuntime:
    case kSandboxApplication:
      return true;
    // A sandbox type not listed above answers false, so a newly added type gets no privileges
    // until it is named here.
    default:
      return false;
  }
}

SecurityContext* currentSecurityContext(Toplevel* toplevel) {
  void* context = codeContextOrThrow(toplevel);
  return playerCore(toplevel)->securityContextOfCode(context);
}

void* currentCodeContext(Toplevel* toplevel) { return codeContextOrThrow(toplevel); }

TimelineThread* currentCodeContextMovie(Toplevel* toplevel) {
  void* context = codeContextOrThrow(toplevel);
  return playerCore(toplevel)->movieOfCode(context);
}

namespace check_raise {

void nullArgument(Toplevel* toplevel, const char* name) {
  toplevel->throwError(builtin_classes::kTypeError, kMustBeNonNull, {cText(toplevel, name)});
}

void nullArgumentAsArgumentError(Toplevel* toplevel, const char* name) {
  toplevel->throwError(builtin_classes::kArgumentError, kMustBeNonNull, {cText(toplevel, name)});
}

void incorrectType(Toplevel* toplevel, const char* name, const char* type) {
  toplevel->throwError(builtin_classes::kArgumentError, kIncorrectType, {cText(toplevel, name), cText(toplevel, type)});
}

// The parameters come as value, name but the message texts go as name, value: -5 for "length"
// gives the texts "length" and "-5".
void negativeArgument(Toplevel* toplevel, int32_t value, const char* name) {
  toplevel->throwError(builtin_classes::kRangeError, kMustBeNonNegative,
                       {cText(toplevel, name), decimal(toplevel, value)});
}

void tooFewArguments(Toplevel* toplevel, int32_t count, int32_t minimum) {
  toplevel->throwError(builtin_classes::kArgumentError, kTooFewArguments,
                       {decimal(toplevel, count), decimal(toplevel, minimum)});
}

void notAcceptedValue(Toplevel* toplevel, const char* name) {
  toplevel->throwError(builtin_classes::kArgumentError, kNotAcceptedValue, {cText(toplevel, name)});
}

// The same number as the user interaction verdict in throwSecurityViolation, but raised as an
// IllegalOperationError there is no SecurityError handler for; the two are not interchangeable to
// script code.
void noUserAction(Toplevel* toplevel) { toplevel->throwIllegalOperationError(2176); }

uint32_t endianByName(Toplevel* toplevel, String* type, const char* nullName) {
  if (!type) nullArgument(toplevel, nullName);
  // Reached only with a non-null string, because the null check above raises instead of returning.
  const std::string t = utf8Text(type);
  if (t == "bigEndian") return 0;
  if (t == "littleEndian") return 1;
  notAcceptedValue(toplevel, "type");
}

// These overloads let the inline checks accept different sources of a toplevel. They run only once
// a check has failed, so the passing path does not touch the object.
Toplevel* toplevelOf(ScriptObject* self) { return self->vtable()->toplevel(); }
Toplevel* toplevelOf(ClassClosure* self) { return self->vtable()->toplevel(); }
Toplevel* toplevelOf(MethodEnv* env) { return env->toplevel(); }
Toplevel* toplevelOf(const pc::Frame& frame) { return frame.toplevel(); }

}  // namespace check_raise

int32_t checkEnumArgument(Toplevel* toplevel, const EnumEntry* table, const char* name, String* value) {
  throwIfNull(toplevel, value, name);
  // Two names may share a value, and both are then accepted.
  for (const EnumEntry* e = table; e->name; ++e)
    if (value->equalsLatin1(e->name)) return e->value;
  toplevel->throwError(builtin_classes::kArgumentError, kNotAcceptedValue, {cText(toplevel, name)});
}

void throwNotAcceptedValue(Toplevel* toplevel, const char* name) {
  toplevel->throwError(builtin_classes::kArgumentError, kNotAcceptedValue, {cText(toplevel, name)});
}

int32_t checkEnumConstantArgument(Toplevel* toplevel, const EnumConstantEntry* table, const char* name,
                                  String* value) {
  throwIfNull(toplevel, value, name);
  PlayerScriptCore* core = playerCore(toplevel);
  // Interning gives equal texts one String object, so the loop can compare pointers instead of
  // characters. Without this step a string built at run time would miss its entry even with the
  // right text.
  String* interned = value->isInterned() ? value : core->internString(value);
  // Index 0 ends the table, so constant string 0 cannot serve as an enumeration name.
  for (const EnumConstantEntry* e = table; e->nameIndex; ++e)
    if (core->constantString(e->nameIndex) == interned) return e->value;
  toplevel->throwError(builtin_classes::kArgumentError, kNotAcceptedValue, {cText(toplevel, name)});
}

String* enumNameForValue(Toplevel* toplevel, const EnumEntry* table, const char* name, int32_t value) {
  // When several entries share a value the first one wins, so the preferred spelling belongs
  // earliest in the table.
  for (const EnumEntry* e = table; e->name; ++e)
    if (e->value == value) return toplevel->core()->newStringLatin1(e->name);
  toplevel->throwError(builtin_classes::kArgumentError, kNotAcceptedValue, {cText(toplevel, name)});
}

int32_t blendModeFromString(Toplevel* toplevel, String* value) {
  throwIfNull(toplevel, value, "blendMode");
  PlayerScriptCore* core = playerCore(toplevel);
  String* interned = value->isInterned() ? value : core->internString(value);
  // The offset into the run of constants is itself the result: a match with constant 249 returns
  // 3. The constants must therefore stay contiguous and in blend mode order.
  for (int32_t i = 0; i < kBlendModeCount; ++i)
    if (core->constantString(kBlendModeFirstConstant + i) == interned) return i;
  toplevel->throwError(builtin_classes::kArgumentError, kNotAcceptedValue, {cText(toplevel, "blendMode")});
}

String* argumentToString(Toplevel* toplevel, Atom value) {
  // XML is tested first because ToString reduces an element with simple content to its text alone,
  // while toXMLString keeps the markup.
  if (Toplevel::isXMLValue(value)) return toplevel->core()->toXMLString(value);
  return toplevel->core()->atomToString(value);
}

ScriptObject* asArray(Toplevel* toplevel, Atom value) {
  // Numbers, strings and other non-object atoms are turned away before the class test, so
  // atomPointer below is applied only to an object.
  if (!atomIsObject(value)) return nullptr;
  if (!toplevel->builtinClass(builtin_classes::kArray)->isType(value)) return nullptr;
  return static_cast<ScriptObject*>(atomPointer(value));
}

void readNumberArray(Toplevel* toplevel, Atom value, float* out, uint32_t count) {
  ScriptObject* array = asArray(toplevel, value);
  if (!array)
    toplevel->throwError(builtin_classes::kArgumentError, kIncorrectType,
                         {cText(toplevel, "0"), cText(toplevel, "Array")});
  // The length is read once, before any element is converted. With a count of 4, an array of 1 and
  // 2 yields 1, 2, 0, 0; elements beyond the count are ignored.
  uint32_t length = array->getLengthProperty();
  for (uint32_t i = 0; i < count; ++i)
    out[i] = i < length ? float(atomToNumber(array->getUintProperty(i))) : 0.0f;
}

void setBitmapDataResolver(BitmapDataResolver resolver) { bitmapResolver.store(resolver); }

void throwIncorrectType(Toplevel* toplevel, const char* argument, const char* type) {
  toplevel->throwError(builtin_classes::kArgumentError, kIncorrectType,
                       {cText(toplevel, argument), cText(toplevel, type)});
}

void* bitmapDataArgument(Toplevel* toplevel, Atom value) {
  // Loaded once into a local, so the pointer tested for null is the same one that is called even
  // if another resolver is installed meanwhile.
  BitmapDataResolver resolve = bitmapResolver.load();
  if (void* data = resolve ? resolve(toplevel, value) : nullptr) return data;
  toplevel->throwError(builtin_classes::kArgumentError, kIncorrectType,
                       {cText(toplevel, "0"), cText(toplevel, "BitmapData")});
}

// Turns edges into position and size: left 10, top 20, right 110, bottom 70 become 10, 20, 100,
// 50. Nothing is clamped, so a right edge below the left gives a negative width.
void rectangleFromEdgesArguments(const EdgeRect& e, double out[4]) {
  out[0] = e.left;
  out[1] = e.top;
  out[2] = e.right - e.left;
  out[3] = e.bottom - e.top;
}

void colorTransformArguments(const ColorTransformRecord& r, double out[8]) {
  const ScriptColorTransformFields v = scriptColorTransformFromRecord(r);
  // The constructor takes its arguments by position, so this order has to match its parameters:
  // the four multipliers first, then the four offsets.
  const double fields[8] = {v.redMultiplier, v.greenMultiplier, v.blueMultiplier, v.alphaMultiplier,
                            v.redOffset,     v.greenOffset,     v.blueOffset,     v.alphaOffset};
  for (int i = 0; i < 8; ++i) out[i] = fields[i];
}

void matrixArguments(const MATRIX& m, double out[6]) {
  const ScriptMatrixFields v = scriptMatrixFromRecord(m);
  out[0] = v.a;
  out[1] = v.b;
  out[2] = v.c;
  out[3] = v.d;
  out[4] = v.tx;
  out[5] = v.ty;
}

ScriptObject* createRectangle(Toplevel* toplevel, int32_t x, int32_t y, int32_t width, int32_t height) {
  const double args[4] = {double(x), double(y), double(width), double(height)};
  return constructApi(toplevel, kRectangleClass, args, 4);
}

ScriptObject* createRectangleFromEdges(Toplevel* toplevel, const EdgeRect& edges) {
  double args[4];
  rectangleFromEdgesArguments(edges, args);
  return constructApi(toplevel, kRectangleClass, args, 4);
}

ScriptObject* createPoint(Toplevel* toplevel, const DoublePoint& point) {
  const double args[2] = {point.x, point.y};
  return constructApi(toplevel, kPointClass, args, 2);
}

ScriptObject* createColorTransform(Toplevel* toplevel, const ColorTransformRecord& record) {
  double args[8];
  colorTransformArguments(record, args);
  return constructApi(toplevel, kColorTransformClass, args, 8);
}

ScriptObject* createMatrix(Toplevel* toplevel, const MATRIX& record) {
  double args[6];
  matrixArguments(record, args);
  return constructApi(toplevel, kMatrixClass, args, 6);
}

const char* violationProtocolName(const char* url) {
  if (!url) return "<unknown>";
  if (startsWithScheme(url, "http:")) return "http";
  if (startsWithScheme(url, "https:")) return "https";
  if (startsWithScheme(url, "ftp:")) return "ftp";
  return "<unknown>";
}

void throwIllegalOperationOnPlayer(Toplevel* toplevel) { toplevel->throwIllegalOperationError(3731); }

const char* allowNetworkingModeName(Toplevel* toplevel) { return playerCore(toplevel)->player()->getSandboxTypeName(); }

// Maps a verdict to its error number and message texts. The texts fill numbered places in the
// message, so their choice and order differ from case to case and cannot be made uniform.
void throwSecurityViolation(Toplevel* toplevel, ViolationKind kind, const char* operation,
                            const char* callerUrl, const char* targetUrl) {
  auto t = [&](const char* s) { return cText(toplevel, s); };
  switch (kind) {
    case ViolationKind::kNone:
    case ViolationKind::kAllowed: return;
    case ViolationKind::kSandbox: raiseViolation(toplevel, 2193, {t(operation), t(callerUrl), t(targetUrl)});
    case ViolationKind::kPolicyFlagNotSet: raiseViolation(toplevel, 2122, {t(operation), t(callerUrl), t(targetUrl)});
    case ViolationKind::kNoPolicyGranted: raiseViolation(toplevel, 2123, {t(operation), t(callerUrl), t(targetUrl)});
    // This message and the next name only the two URLs; the operation is left out.
    case ViolationKind::kRemoteToLocal: raiseViolation(toplevel, 2148, {t(callerUrl), t(targetUrl)});
    case ViolationKind::kLocalToInternet: raiseViolation(toplevel, 2028, {t(callerUrl), t(targetUrl)});
    case ViolationKind::kForbiddenProtocol: raiseViolation(toplevel, 2147, {t(targetUrl)});
    case ViolationKind::kNetworkingMode:
      raiseViolation(toplevel, 2146, {t(callerUrl), t(operation), t(allowNetworkingModeName(toplevel))});
    // The braces give the parsed URL its own scope; without them the later case labels would jump
    // past its initialization, which C++ rejects.
    case ViolationKind::kPort: {
      ParsedUrl parsed(targetUrl ? targetUrl : "", nullptr, false);
      // The port comes from the parsed URL, but the protocol name is read from the raw target
      // text, so a null target is reported as "<unknown>".
      raiseViolation(toplevel, 2156, {decimal(toplevel, parsed.port), t(violationProtocolName(targetUrl)), t(callerUrl)});
    }
    // Here the target precedes the caller, the reverse of the sandbox and policy cases.
    case ViolationKind::kBrowserScripting: raiseViolation(toplevel, 2169, {t(operation), t(targetUrl), t(callerUrl)});
    case ViolationKind::kUserInteraction: raiseViolation(toplevel, 2176, {});
  }
  // An unknown verdict is a refusal all the same.
  raiseViolation(toplevel, 2193, {t(operation), t(callerUrl), t(targetUrl)});
}

}  // namespace tq
