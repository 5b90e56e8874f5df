/*
 * Serves the script-2 filter classes, 1101 to 1112: classDispatch sends method 0 to construct,
 * which reads the arguments through RecordArgs and hangs a native filter on the plain receiver,
 * and sends the other numbers to the class's own handler. In the property handlers an odd method
 * reads and the even one after it writes. Script values are converted before the filter pointer is
 * fetched, since a conversion can run script that changes the receiver. The script object owns its
 * filter through the native peer, and the destroy callback releaseNativeFilterPeer is also the
 * mark by which script2NativeFilterOf knows that the peer is a filter. Cloning and wrapping copy
 * the filter, so two script objects do not share one.
 */
#include "player/script2/filter_natives.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/core_filter_apply.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/script2_filters.h"
#include "bitmap/filters/shadow_filters.h"
#include "platform/numeric/double_to_int.h"
#include "player/core/player/core_player.h"
#include "player/script2/bitmap_natives.h"
#include "player/script2/geometry_objects.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace filter_natives {
namespace {

// The kinds in between are 29 blur, 30 glow, 31 bevel, 32 and 33 the two gradient filters, 34
// convolution and 35 colour matrix. The handlers pass these numbers to receiverFilter.
constexpr uint8_t kFirstFilterKind = 28;  // drop shadow
constexpr uint8_t kLastFilterKind = 36;   // displacement map
constexpr uint32_t kProtoAttributes = script2::kAttrDontEnum | script2::kAttrDontDelete;
constexpr double kHalfTurn = 3.141592653589793;

// NaN clamps to the low end.
double clampNumber(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// The record's receiver when it is a filter object of one of the kinds
// (lo..hi) with its native filter. Only objects can be: a primitive's
// wrapper would be of another kind, so none is made.
CoreBitmapFilter* receiverFilter(NativeCallRecord* r, uint8_t lo, uint8_t hi) {
  Script2Object* o = r->self.object();
  if (!o || o->kind() < lo || o->kind() > hi) return nullptr;
  // The callers cast the answer to the class that belongs to the kinds they asked for, so the
  // lo..hi they pass must cover only kinds of that class.
  return script2NativeFilterOf(o);
}

// --- value rules shared by the classes ---------------------------------

double number(NativeCallRecord* r) {
  // Works on a local value, so the record keeps the argument as script gave it. The argument must
  // exist; the setters test argc before they come here.
  Script2Value v = r->args[0];
  script2::script2ConvertObjectToNumber(*r->rt, v);
  return script2::script2ToNumber(*r->rt, v);
}

int32_t integer(NativeCallRecord* r) {
  Script2Value v = r->args[0];
  script2::script2ConvertObjectToNumber(*r->rt, v);
  return script2::script2ToInt32(*r->rt, v);
}

std::string text(NativeCallRecord* r) {
  Script2Value v = r->args[0];
  script2::script2ConvertObjectToString(*r->rt, v);
  char* t = script2::toCString(*r->rt, v);
  // A null text becomes an empty one, and the C string is the caller's to free.
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

void answerNumber(NativeCallRecord* r, double x) { r->result = Script2Value::fromNumber(*r->rt, x); }

// Degrees modulo 360 (sign kept), stored in radians.
double angleFrom(double degrees) { return std::fmod(degrees, 360.0) * (kHalfTurn / 180.0); }
// Does not undo the modulo: an angle set to 405 reads back as 45, while -90 stays -90.
double angleOf(double radians) { return radians * 180.0 / kHalfTurn; }
// Only the low 24 bits are replaced, so setting a colour keeps the alpha in the top byte; -1 gives
// white.
uint32_t withColor(uint32_t word, int32_t rgb) { return (word & 0xFF000000u) | (uint32_t(rgb) & 0x00FFFFFFu); }
uint32_t withAlpha(uint32_t word, double alpha) {
  // The product is truncated: 0.5 gives 127, which alphaOf reads back as about 0.498. NaN gives 0.
  return (word & 0x00FFFFFFu) | uint32_t(clampNumber(alpha, 0, 1) * 255) << 24;
}
double alphaOf(uint32_t word) { return double(word >> 24) / 255.0; }
double blurWidth(double x) { return clampNumber(x, 0, 255); }
int32_t quality(int32_t q) { return std::clamp(q, 0, 15); }
// Kept in 256ths, so 1.5 is 384. The top, 65280, is 255 * 256, and NaN becomes 0.
int32_t strength(double x) { return int32_t(clampNumber(std::trunc(x * 256), 0, 65280)); }

// "inner" and "outer" exactly; any other text is a full bevel.
void setType(CoreDropShadowFilter& f, const std::string& t) {
  f.inner = t == "inner";
  // Any text but the two names leaves inner false and sets fullBevel, so an unknown type reads
  // back as "full".
  f.fullBevel = t != "inner" && t != "outer";
}
const char* typeName(const CoreDropShadowFilter& f) { return f.fullBevel ? "full" : f.inner ? "inner" : "outer"; }

// One property of the shadow family: getter and setter over the record.
enum class Prop { kDistance, kAngle, kColor, kAlpha, kSecondColor, kSecondAlpha, kQuality, kInner, kKnockout,
                  kBlurX, kBlurY, kStrength, kHideObject, kType };

void getProp(NativeCallRecord* r, CoreDropShadowFilter& f, Prop p) {
  switch (p) {
    case Prop::kDistance: return answerNumber(r, f.distance);
    case Prop::kAngle: return answerNumber(r, angleOf(f.angle));
    case Prop::kColor: return answerNumber(r, double(f.color & 0x00FFFFFFu));
    case Prop::kAlpha: return answerNumber(r, alphaOf(f.color));
    case Prop::kSecondColor: return answerNumber(r, double(f.secondColor & 0x00FFFFFFu));
    case Prop::kSecondAlpha: return answerNumber(r, alphaOf(f.secondColor));
    case Prop::kQuality: return answerNumber(r, f.quality);
    case Prop::kInner: r->result = Script2Value::fromBoolean(f.inner); return;
    case Prop::kKnockout: r->result = Script2Value::fromBoolean(f.knockout); return;
    case Prop::kBlurX: return answerNumber(r, f.blurX);
    case Prop::kBlurY: return answerNumber(r, f.blurY);
    case Prop::kStrength: return answerNumber(r, double(f.strength) / 256.0);
    // The filter keeps the opposite of what script sees: hideObject is true when the source is not
    // drawn.
    case Prop::kHideObject: r->result = Script2Value::fromBoolean(!f.drawSource); return;
    case Prop::kType: r->result = script2::nativeText(*r->rt, typeName(f)); return;
  }
}

// The value is converted before the filter is asked for (a conversion
// may run script code).
void setProp(NativeCallRecord* r, Prop p, uint8_t lo, uint8_t hi) {
  Script2Runtime& rt = *r->rt;
  double x = 0;
  int32_t i = 0;
  bool b = false;
  std::string t;
  // The first switch only picks the conversion for the property's type and the second one stores.
  // A property that is not a plain number needs a case in both, or it would be converted as a
  // number by the default.
  switch (p) {
    case Prop::kType: t = text(r); break;
    case Prop::kInner:
    case Prop::kKnockout:
    case Prop::kHideObject: b = script2::toBoolean(rt, r->args[0]); break;
    case Prop::kColor:
    case Prop::kSecondColor:
    case Prop::kQuality: i = integer(r); break;
    default: x = number(r); break;
  }
  // The cast needs lo..hi to lie within the shadow family: 28, 30, 31 or 32 to 33. Blur, kind 29,
  // is another class and has its own handler.
  auto* f = static_cast<CoreDropShadowFilter*>(receiverFilter(r, lo, hi));
  if (!f) return;
  switch (p) {
    case Prop::kDistance: f->distance = x; break;
    case Prop::kAngle: f->angle = angleFrom(x); break;
    case Prop::kColor: f->color = withColor(f->color, i); break;
    case Prop::kAlpha: f->color = withAlpha(f->color, x); break;
    case Prop::kSecondColor: f->secondColor = withColor(f->secondColor, i); break;
    case Prop::kSecondAlpha: f->secondColor = withAlpha(f->secondColor, x); break;
    case Prop::kQuality: f->quality = quality(i); break;
    case Prop::kInner: f->inner = b; break;
    case Prop::kKnockout: f->knockout = b; break;
    case Prop::kBlurX: f->blurX = blurWidth(x); break;
    case Prop::kBlurY: f->blurY = blurWidth(x); break;
    case Prop::kStrength: f->strength = strength(x); break;
    case Prop::kHideObject: f->drawSource = !b; break;
    case Prop::kType: setType(*f, t); break;
  }
}

// A class's property table: pair k (methods 2k+1 get, 2k+2 set).
template <size_t N>
void shadowProperty(NativeCallRecord* r, const Prop (&props)[N], uint8_t lo, uint8_t hi) {
  const uintptr_t m = r->method;
  // Comes before the index is worked out: method is unsigned, so 0 would wrap round in (m - 1).
  // Methods 5 and 6, for example, both give index 2, the getter and the setter of the third entry.
  if (m < 1 || m > 2 * N) return;
  const Prop p = props[(m - 1) / 2];
  if (m % 2) {
    if (auto* f = static_cast<CoreDropShadowFilter*>(receiverFilter(r, lo, hi))) getProp(r, *f, p);
    return;
  }
  // A setter called without a value leaves the filter as it is.
  if (r->argc < 1) return;
  setProp(r, p, lo, hi);
}

// --- number lists ---------------------------------------------------------

// Argument 0 copied as a number array of at most `limit` elements (its
// conversions all run); false when it is no object or cannot be copied.
bool copyList(NativeCallRecord* r, int index, int32_t limit, Script2Value& out) {
  // The index says which argument is copied; the method setters pass 0 and the constructors the
  // argument's own place.
  if (index >= r->argc || !r->args[index].isObject()) return false;
  Script2Runtime& rt = *r->rt;
  Script2Object* source = r->args[index].object();
  if (!source) return false;
  int32_t length = std::max(source->getLength(), 0);
  // A negative limit means no limit. The cut is made before copying, so elements beyond it are
  // neither copied nor converted.
  if (limit >= 0) length = std::min(length, limit);
  // From here on out holds the script's own array until the copy succeeds, so after a false answer
  // it must not be taken for a copy.
  out = r->args[index];
  return script2::copyNumberArray(rt, out, length) >= 0 && out.isObject();
}

// The value must hold an object, so callers first need a true answer from copyList, or from
// isArray in a constructor.
int32_t listLength(const Script2Value& list) { return std::max(list.object()->getLength(), 0); }
// Meant for lists that copyList has already converted; the setters call it while they hold a
// filter pointer, where a conversion that ran script would not be allowed.
double listNumber(Script2Runtime& rt, const Script2Value& list, int32_t k) {
  Script2Value e;
  list.object()->getElement(k, &e);
  return script2::script2ToNumber(rt, e);
}
int32_t listInt32(Script2Runtime& rt, const Script2Value& list, int32_t k) {
  Script2Value e;
  list.object()->getElement(k, &e);
  return script2::script2ToInt32(rt, e);
}

Script2Value numberArray(Script2Runtime& rt, const double* values, int32_t count) {
  Script2Object* a = script2::newArrayObject(rt, uint32_t(count));
  Script2Value hold = Script2Value::fromObject(rt, a);
  for (int32_t i = 0; i < count; ++i) a->setElement(i, Script2Value::fromNumber(rt, values[i]));
  return hold;
}

// --- the classes ------------------------------------------------------------

void dropShadowMethod(NativeCallRecord* r) {
  // The order of the table is the numbering of the methods: the last entry, hideObject, is read by
  // method 21 and written by 22. An entry put in the middle would shift the methods behind it.
  static constexpr Prop kProps[] = {Prop::kDistance, Prop::kAngle, Prop::kColor, Prop::kAlpha, Prop::kQuality,
                                    Prop::kInner, Prop::kKnockout, Prop::kBlurX, Prop::kBlurY, Prop::kStrength,
                                    Prop::kHideObject};
  shadowProperty(r, kProps, 28, 28);
}

void glowMethod(NativeCallRecord* r) {
  // Without distance and angle the numbers differ from the drop shadow's: colour is methods 1 and
  // 2 here and 5 and 6 there.
  static constexpr Prop kProps[] = {Prop::kColor, Prop::kAlpha, Prop::kQuality, Prop::kInner,
                                    Prop::kKnockout, Prop::kBlurX, Prop::kBlurY, Prop::kStrength};
  shadowProperty(r, kProps, 30, 30);
}

void bevelMethod(NativeCallRecord* r) {
  // The only table with the second colour and alpha. Type comes last, as methods 23 and 24.
  static constexpr Prop kProps[] = {Prop::kDistance, Prop::kAngle, Prop::kColor, Prop::kAlpha,
                                    Prop::kSecondColor, Prop::kSecondAlpha, Prop::kQuality, Prop::kStrength,
                                    Prop::kKnockout, Prop::kBlurX, Prop::kBlurY, Prop::kType};
  shadowProperty(r, kProps, 31, 31);
}

void blurMethod(NativeCallRecord* r) {
  const uintptr_t m = r->method;
  if (m < 1 || m > 6) return;
  if (m % 2) {
    auto* f = static_cast<CoreBlurFilter*>(receiverFilter(r, 29, 29));
    if (!f) return;
    // Only 1, 3 and 5 get here, so what is neither blur width is the quality.
    answerNumber(r, m == 1 ? f->blurX : m == 3 ? f->blurY : double(f->quality));
    return;
  }
  if (r->argc < 1) return;
  double x = 0;
  int32_t q = 0;
  if (m == 6)
    q = integer(r);
  else
    x = number(r);
  // Looked up after the conversion above, for the same reason as in setProp.
  auto* f = static_cast<CoreBlurFilter*>(receiverFilter(r, 29, 29));
  if (!f) return;
  if (m == 2) f->blurX = blurWidth(x);
  if (m == 4) f->blurY = blurWidth(x);
  if (m == 6) f->quality = quality(q);
}

// Gradient glow and bevel: the colours, alphas and ratios lists (methods
// 5 to 10) beside the shadow family's properties.
void gradientMethod(NativeCallRecord* r) {
  // Pairs 2 to 4 (the lists) are answered below, never from the table.
  static constexpr Prop kProps[] = {Prop::kDistance, Prop::kAngle, Prop::kDistance, Prop::kDistance,
                                    Prop::kDistance, Prop::kBlurX, Prop::kBlurY, Prop::kQuality,
                                    Prop::kStrength, Prop::kKnockout, Prop::kType};
  const uintptr_t m = r->method;
  // The list pairs still take up indices 2 to 4 of the table, which keeps blurX at index 5 and so
  // at methods 11 and 12. Numbers outside the table are dropped by shadowProperty.
  if (m < 5 || m > 10) return shadowProperty(r, kProps, 32, 33);
  Script2Runtime& rt = *r->rt;
  // Getter and setter fall on the same list: 7 and 8 both give 1, the alphas.
  const int list = int((m - 5) / 2);  // 0 colours, 1 alphas, 2 ratios
  if (m % 2) {
    auto* f = static_cast<CoreGradientFilter*>(receiverFilter(r, 32, 33));
    if (!f) return;
    // Room for 16 stops, the most that the colour setter and the constructors' limits let in.
    double values[16];
    const int32_t n = f->stopCount();
    for (int32_t k = 0; k < n; ++k)
      values[k] = list == 0   ? double(f->stopColors()[k] & 0x00FFFFFFu)
                  : list == 1 ? alphaOf(f->stopColors()[k])
                              : double(f->stopRatios()[k]);
    r->result = numberArray(rt, values, n);
    return;
  }
  Script2Value copy;
  // The colours fix how many entries the other two lists fill.
  auto* before = static_cast<CoreGradientFilter*>(receiverFilter(r, 32, 33));
  // A colours list may have up to 16 entries, the other two no more than there are stops now. A
  // call without arguments ends here too, because copyList checks the argument count.
  if (!before || !copyList(r, 0, list == 0 ? 16 : before->stopCount(), copy)) return;
  // Fetched again because the copy may have run script; neither the earlier pointer nor the stop
  // count read from it is used past this point.
  auto* f = static_cast<CoreGradientFilter*>(receiverFilter(r, 32, 33));
  if (!f) return;
  uint32_t colors[16];
  uint8_t ratios[16];
  // All 16 places are copied, not just those in use, so that each setter changes its own part and
  // hands the rest back to setStops.
  std::memcpy(colors, f->stopColors(), sizeof colors);
  std::memcpy(ratios, f->stopRatios(), sizeof ratios);
  int32_t count = f->stopCount();
  const int32_t length = listLength(copy);
  if (list == 0) {
    count = std::min(length, 16);
    // Only the colour part changes. When the list grows from 2 to 4 entries, the two new stops
    // take the alphas and ratios already in their places.
    for (int32_t k = 0; k < count; ++k) colors[k] = withColor(colors[k], listInt32(rt, copy, k));
  } else if (list == 1) {
    for (int32_t k = 0; k < count; ++k) {
      // Rounded, unlike withAlpha: 0.5 gives 128 here and 127 there. Stops past the end of a
      // shorter list become opaque, and the number of stops stays the same.
      const uint32_t a = k < length ? uint32_t(clampNumber(listNumber(rt, copy, k) * 255 + 0.5, 0, 255)) : 255;
      colors[k] = (colors[k] & 0x00FFFFFFu) | a << 24;
    }
  } else {
    // A shorter ratios list cuts the stops: with 4 stops and 3 ratios, 3 stops remain. A longer
    // one adds none.
    count = std::min(length, count);
    for (int32_t k = 0; k < count; ++k) ratios[k] = uint8_t(std::clamp(listInt32(rt, copy, k), 0, 255));
  }
  f->setStops(count, colors, ratios);
}

// Limits both the matrix setter and the matrix argument of the constructor.
constexpr int32_t kMaxCoefficients = 15 * 15;

void convolutionMethod(NativeCallRecord* r) {
  const uintptr_t m = r->method;
  if (m < 1 || m > 18) return;
  Script2Runtime& rt = *r->rt;
  if (m % 2) {
    auto* f = static_cast<CoreConvolutionFilter*>(receiverFilter(r, 34, 34));
    if (!f) return;
    switch (m) {
      case 1: return answerNumber(r, f->columns());
      case 3: return answerNumber(r, f->rows());
      case 5:
        // Script gets a new array, so changing its elements does not change the filter until the
        // array is set again.
        r->result = script2::makeNumberArray(rt, f->matrix().data(), uint32_t(f->matrix().size()));
        return;
      case 7: return answerNumber(r, f->divisor);
      case 9: return answerNumber(r, f->bias);
      case 11: r->result = Script2Value::fromBoolean(f->preserveAlpha); return;
      case 13: r->result = Script2Value::fromBoolean(f->clamp); return;
      case 15: return answerNumber(r, double(f->defaultColor & 0x00FFFFFFu));
      case 17: return answerNumber(r, alphaOf(f->defaultColor));
    }
    return;
  }
  if (r->argc < 1) return;
  if (m == 6) {
    // The list's conversions run before the coefficients are replaced: a
    // matrix set from inside one of them is overwritten by this one. No
    // more coefficients are kept than the largest matrix (15 x 15) uses: a
    // list whose length script set to 2^24 took 52 s and 2.8 GB to copy.
    Script2Value copy;
    const bool list = copyList(r, 0, kMaxCoefficients, copy);
    auto* f = static_cast<CoreConvolutionFilter*>(receiverFilter(r, 34, 34));
    if (!f) return;
    std::vector<float>& coefficients = f->matrix();
    // Happens also when the argument is no list, so such a value empties the matrix instead of
    // leaving the old one.
    coefficients.clear();
    if (list) {
      const int32_t n = listLength(copy);
      coefficients.resize(size_t(n));
      for (int32_t k = 0; k < n; ++k) coefficients[size_t(k)] = float(listNumber(rt, copy, k));
    }
    // Columns and rows stay as they were; the call is needed because the vector now has the list's
    // length, which may be 4 for a matrix of 3 by 3.
    f->resize(f->columns(), f->rows());
    return;
  }
  bool b = false;
  double x = 0;
  int32_t i = 0;
  // Booleans are 12 and 14, integers 2, 4 and 16; what remains, 8, 10 and 18, is a number. A new
  // setter has to be placed here as well as in the switch below.
  if (m == 12 || m == 14)
    b = script2::toBoolean(rt, r->args[0]);
  else if (m == 2 || m == 4 || m == 16)
    i = integer(r);
  else
    x = number(r);
  auto* f = static_cast<CoreConvolutionFilter*>(receiverFilter(r, 34, 34));
  if (!f) return;
  switch (m) {
    // A size is held to 0..15, so 20 becomes 15, and the other dimension is passed back unchanged.
    case 2: f->resize(std::clamp(i, 0, 15), f->rows()); break;
    case 4: f->resize(f->columns(), std::clamp(i, 0, 15)); break;
    case 8: f->divisor = float(x); break;
    case 10: f->bias = float(x); break;
    case 12: f->preserveAlpha = b; break;
    case 14: f->clamp = b; break;
    case 16: f->defaultColor = withColor(f->defaultColor, i); break;
    case 18: f->defaultColor = withAlpha(f->defaultColor, x); break;
  }
}

void colorMatrixMethod(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->method == 1) {
    auto* f = static_cast<CoreColorMatrixFilter*>(receiverFilter(r, 35, 35));
    if (f) r->result = script2::makeNumberArray(rt, f->matrix(), 20);
    return;
  }
  if (r->method != 2 || r->argc < 1) return;
  // Up to 20 elements, converted first; entries past the list's end are 0,
  // as the constructor leaves them.
  Script2Value copy;
  const bool list = copyList(r, 0, 20, copy);
  auto* f = static_cast<CoreColorMatrixFilter*>(receiverFilter(r, 35, 35));
  if (!f) return;
  // Starts at zero, so a list of 5 sets the first row and clears the other 15 entries, and an
  // argument that is no list clears all 20.
  float m[20] = {};
  const int32_t n = list ? listLength(copy) : 0;
  for (int32_t k = 0; k < n; ++k) m[k] = float(listNumber(rt, copy, k));
  f->setMatrix(m);
}

// The point's x and y members as integers; (0, 0) for anything else.
SPOINT pointOf(Script2Runtime& rt, const Script2Value& v) {
  Script2Object* o = v.object();
  if (!o) return SPOINT{0, 0};
  // Holds on to the object while its members are read and converted, since a conversion may run
  // script that drops other references to it.
  Script2Value hold = Script2Value::fromObject(rt, o);
  Script2Value x, y;
  // Both members are needed: an object with x but no y gives (0, 0), not (x, 0).
  if (!script2::getMemberByName(rt, o, "x", &x, 0, nullptr) || !script2::getMemberByName(rt, o, "y", &y, 0, nullptr))
    return SPOINT{0, 0};
  // Numbers beyond the integer range stop at its end, so 1e12 becomes 2147483647.
  return SPOINT{numeric::saturatingDoubleToInt32(script2::script2ToNumber(rt, x)),
                numeric::saturatingDoubleToInt32(script2::script2ToNumber(rt, y))};
}

void displacementMethod(NativeCallRecord* r) {
  const uintptr_t m = r->method;
  if (m < 1 || m > 18) return;
  Script2Runtime& rt = *r->rt;
  if (m % 2) {
    auto* f = static_cast<CoreDisplacementMapFilter*>(receiverFilter(r, 36, 36));
    if (!f) return;
    switch (m) {
      case 1: {
        // A new BitmapData object over the same core, while it has pixels.
        BitmapDataCore* core = coreOfMapBitmap(f->map());
        auto* player = dynamic_cast<CorePlayer*>(&rt.host());
        // If there is no map, its bitmap has no pixels, or the host is not a CorePlayer, the
        // result is left untouched.
        if (core && core->isValid() && player) r->result = makeBitmapDataObject(*player, core);
        return;
      }
      case 3:
        // Takes the record itself, so no result is assigned here.
        if (auto* player = dynamic_cast<CorePlayer*>(&rt.host())) makePointObject(*player, *r, f->mapPoint.x, f->mapPoint.y);
        return;
      case 5: return answerNumber(r, f->componentX);
      case 7: return answerNumber(r, f->componentY);
      case 9: return answerNumber(r, f->scaleX());
      case 11: return answerNumber(r, f->scaleY());
      case 13: r->result = script2::nativeText(rt, f->modeName()); return;
      case 15: return answerNumber(r, double(f->color & 0x00FFFFFFu));
      case 17: return answerNumber(r, alphaOf(f->color));
    }
    return;
  }
  if (r->argc < 1) return;
  if (m == 2) {
    Script2Value given = r->args[0];
    script2::resolveClipTargetInPlace(r, given);
    BitmapDataCore* core = getBitmapDataCoreFromValue(*r, given, true);
    auto* f = static_cast<CoreDisplacementMapFilter*>(receiverFilter(r, 36, 36));
    // A value that gives no valid bitmap keeps the former map, whereas in the constructor it means
    // no map.
    if (f && core && core->isValid()) f->setMap(mapBitmapOfCore(core));
    return;
  }
  SPOINT point{0, 0};
  std::string t;
  double x = 0;
  int32_t i = 0;
  if (m == 4)
    point = pointOf(rt, r->args[0]);
  else if (m == 14)
    t = text(r);
  else if (m == 6 || m == 8 || m == 16)
    i = integer(r);
  else
    x = number(r);
  auto* f = static_cast<CoreDisplacementMapFilter*>(receiverFilter(r, 36, 36));
  if (!f) return;
  // NaN is tested first because clampNumber would turn it into the low end, -65535, instead of 0.
  auto scale = [](double v) { return std::isnan(v) ? 0.0f : float(clampNumber(v, -65535, 65535)); };
  switch (m) {
    case 4: f->mapPoint = point; break;
    case 6:
      f->componentX = i;
      // Goes with each change of a component, so that a range found for the former one is not used
      // with the new one.
      f->forgetMapRange();
      break;
    case 8:
      f->componentY = i;
      f->forgetMapRange();
      break;
    // setScale takes both axes at once, so the one not being set is read back and passed along.
    case 10: f->setScale(scale(x), f->scaleY()); break;
    case 12: f->setScale(f->scaleX(), scale(x)); break;
    case 14:
      // The names must match exactly; "Clamp" or any unknown text selects wrap, as "wrap" itself
      // does.
      f->mode = t == "clamp"    ? CoreDisplacementMapFilter::kClamp
                : t == "color"  ? CoreDisplacementMapFilter::kColor
                : t == "ignore" ? CoreDisplacementMapFilter::kIgnore
                                : CoreDisplacementMapFilter::kWrap;
      break;
    case 16: f->color = withColor(f->color, i); break;
    case 18: f->color = withAlpha(f->color, x); break;
  }
}

// --- construction -------------------------------------------------------------

// The constructors' view of the call's arguments (script-2 conversions).
class RecordArgs final : public Script2FilterArgs {
 public:
  // Keeps the record's pointer and a reference to its runtime, so it must not outlive the native
  // call; construct has it as a local.
  explicit RecordArgs(NativeCallRecord* r) : r_(r), rt_(*r->rt) {}
  // The constructors must ask this before they read an argument: most readers below index the
  // record directly. Only the list readers go through copyList, which checks the count itself.
  int32_t count() const override { return r_->argc; }
  double toNumber(int32_t i) override { return script2::script2ToNumber(rt_, converted(i)); }
  int32_t toInt32(int32_t i) override { return script2::script2ToInt32(rt_, converted(i)); }
  bool toBoolean(int32_t i) override { return script2::toBoolean(rt_, r_->args[i]); }
  std::string toText(int32_t i) override {
    Script2Value v = r_->args[i];
    script2::script2ConvertObjectToString(rt_, v);
    char* t = script2::toCString(rt_, v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }
  // Not a mere test: the first question about a list copies it and runs its conversions. The order
  // in which a constructor asks is therefore the order in which script sees them run. It also has
  // to come before the length and element readers, which need an object.
  bool isArray(int32_t i) override { return list(i).isObject(); }
  int32_t arrayLength(int32_t i) override { return listLength(list(i)); }
  double arrayNumber(int32_t i, int32_t k) override { return listNumber(rt_, list(i), k); }
  int32_t arrayInt32(int32_t i, int32_t k) override { return listInt32(rt_, list(i), k); }
  SPOINT toPoint(int32_t i) override { return pointOf(rt_, r_->args[i]); }
  // A BitmapData object, or a clip showing one (its target path resolved
  // first); a disposed bitmap gives no map.
  FilterMapBitmap* toMapBitmap(int32_t i) override {
    Script2Value v = r_->args[i];
    script2::resolveClipTargetInPlace(r_, v);
    BitmapDataCore* core = getBitmapDataCoreFromValue(*r_, v, true);
    return core && core->isValid() ? mapBitmapOfCore(core) : nullptr;
  }

  // The list arguments with the most elements any constructor reads of
  // them; copied (converted) when first asked for.
  void limitList(int32_t i, int32_t limit) {
    // Has to be called before the list is first asked for, as the copy is made once with the limit
    // that stands then.
    if (i < kMaxLists) limits_[i] = limit;
  }

 private:
  static constexpr int kMaxLists = 5;
  Script2Value converted(int32_t i) {
    Script2Value v = r_->args[i];
    script2::script2ConvertObjectToNumber(rt_, v);
    return v;
  }
  const Script2Value& list(int32_t i) {
    // Lists are kept for arguments 0 to 4, which reaches the last list of the gradient
    // constructors, argument 4. A later argument reads as no list.
    if (i >= kMaxLists) return empty_;
    if (!copied_[i]) {
      // Marked before the copy is tried, so a list that fails is not converted a second time.
      copied_[i] = true;
      // On failure the entry is emptied, since copyList may have left the script's own array in it
      // and isArray would then answer true.
      if (!copyList(r_, i, limits_[i], lists_[i])) lists_[i] = Script2Value();
    }
    return lists_[i];
  }

  NativeCallRecord* r_;
  Script2Runtime& rt_;
  Script2Value lists_[kMaxLists];
  bool copied_[kMaxLists] = {};
  int32_t limits_[kMaxLists] = {-1, -1, -1, -1, -1};
  Script2Value empty_;
};

void attachFilter(Script2Object* o, std::unique_ptr<CoreBitmapFilter> filter) {
  o->setKind(uint8_t(filter->script2Kind()));
  // Ownership passes to the script object here. The callback on the next line must follow, since
  // it both frees the filter and lets script2NativeFilterOf find it.
  o->setNativePeer(reinterpret_cast<uintptr_t>(filter.release()));
  o->setNativeDestroyCallback(&releaseNativeFilterPeer);
}

void construct(NativeCallRecord* r, FilterType type) {
  Script2Object* o = r->self.object();
  // Only a "new" on a plain object builds a filter. Called as a function, or on an object that
  // already has a filter's kind, it does nothing.
  if (!r->construct || !o || !script2::isPlainObject(o)) return;
  RecordArgs args(r);
  switch (type) {
    case FilterType::kGradientGlow:
    case FilterType::kGradientBevel:
      // The limits are set before createScript2Filter reads anything. Arguments 2 to 4 are the
      // colours, alphas and ratios, with no more than 16 stops used.
      args.limitList(2, 16);
      args.limitList(3, 16);
      args.limitList(4, 16);
      break;
    case FilterType::kConvolution: args.limitList(2, kMaxCoefficients); break;
    case FilterType::kColorMatrix: args.limitList(0, 20); break;
    default: break;
  }
  std::unique_ptr<CoreBitmapFilter> filter = createScript2Filter(type, args);
  // The conversions may have made the receiver something else meanwhile.
  if (!filter || !script2::isPlainObject(o)) {
    // Drops the receiver from the record; a filter that was made is freed with its unique_ptr, as
    // no object owns it yet.
    r->self = Script2Value();
    return;
  }
  attachFilter(o, std::move(filter));
}

void cloneMethod(NativeCallRecord* r) {
  if (r->method != 1) return;
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->self.object();
  if (!o || o->kind() < kFirstFilterKind || o->kind() > kLastFilterKind) return;
  // Made before the filter is looked up, so an object of a filter kind without a native filter
  // still answers with a plain, empty object.
  Script2Value out = Script2Value::newObject(rt);
  if (CoreBitmapFilter* f = script2NativeFilterOf(o)) {
    if (std::unique_ptr<CoreBitmapFilter> copy = f->clone()) {
      Script2Value proto;
      if (Script2Object* p = o->getProto()) proto = Script2Value::fromObject(rt, p);
      // The prototype comes from the original object and not from the class, so a clone of an
      // object with its own prototype keeps it.
      out.object()->setProto(proto, kProtoAttributes);
      out.object()->setKind(o->kind());
      out.object()->setNativePeer(reinterpret_cast<uintptr_t>(copy.release()));
      out.object()->setNativeDestroyCallback(&releaseNativeFilterPeer);
    }
  }
  r->result = out;
}

template <uint32_t ClassId>
void classDispatch(NativeCallRecord* r) {
  // The dispatcher is given only the record, so the class number is fixed by the template argument
  // and each instance takes one branch.
  switch (ClassId) {
    case 1101: return r->method == 0 ? construct(r, FilterType::kDropShadow) : dropShadowMethod(r);
    case 1102: return r->method == 0 ? construct(r, FilterType::kBlur) : blurMethod(r);
    case 1103: return r->method == 0 ? construct(r, FilterType::kGlow) : glowMethod(r);
    case 1107: return r->method == 0 ? construct(r, FilterType::kBevel) : bevelMethod(r);
    case 1108:
      if (r->method == 0) return construct(r, FilterType::kGradientGlow);
      // Both gradient classes share 1108 and its methods; only the constructor number tells them
      // apart, which is why gradientMethod accepts kinds 32 and 33.
      if (r->method == 1000) return construct(r, FilterType::kGradientBevel);
      return gradientMethod(r);
    case 1109: return r->method == 0 ? construct(r, FilterType::kConvolution) : convolutionMethod(r);
    case 1110: return r->method == 0 ? construct(r, FilterType::kColorMatrix) : colorMatrixMethod(r);
    case 1111: return r->method == 0 ? construct(r, FilterType::kDisplacementMap) : displacementMethod(r);
    case 1112: return cloneMethod(r);
  }
}

struct ClassEntry {
  uint32_t id;
  script2::NativeDispatcher dispatch;
};
// An id listed here also needs its case in classDispatch, otherwise its calls would do nothing.
constexpr ClassEntry kClasses[] = {
    {1101, &classDispatch<1101>}, {1102, &classDispatch<1102>}, {1103, &classDispatch<1103>},
    {1107, &classDispatch<1107>}, {1108, &classDispatch<1108>}, {1109, &classDispatch<1109>},
    {1110, &classDispatch<1110>}, {1111, &classDispatch<1111>}, {1112, &classDispatch<1112>},
};

}  // namespace
}  // namespace filter_natives

void installScript2FilterNatives() {
  for (const filter_natives::ClassEntry& c : filter_natives::kClasses) script2::setFamilyDispatcher(c.id, c.dispatch);
}

CoreBitmapFilter* script2NativeFilterOf(Script2Object* o) {
  if (!o || o->kind() < filter_natives::kFirstFilterKind || o->kind() > filter_natives::kLastFilterKind) return nullptr;
  const script2::Script2ObjectExtras* e = o->extras();
  // An object can hold some other native peer, so the callback is compared before the peer is cast
  // to a filter.
  if (!e || !e->nativePeer || e->destroyCallback != &releaseNativeFilterPeer) return nullptr;
  return reinterpret_cast<CoreBitmapFilter*>(e->nativePeer);
}

// Finds the class by walking from the global object, so script that has replaced it gets its
// replacement. If a step of the walk, the prototype or the clone is missing, the answer is an
// empty plain object.
Script2Value wrapNativeFilter(Script2Runtime& rt, const CoreBitmapFilter& filter) {
  Script2Value out = Script2Value::newObject(rt);
  const char* name = filter.className();
  static constexpr char kPrefix[] = "glint.filters.";
  // The prefix is compared without regard to case and cut off, its length taken without the
  // closing zero: "glint.filters.BlurFilter" leaves "BlurFilter". A name without it is used whole.
  if (strncasecmp(name, kPrefix, sizeof kPrefix - 1) == 0) name += sizeof kPrefix - 1;
  // glint, its filters and the class, each an object; then its prototype.
  Script2Object* at = rt.host().globalObject(false);
  Script2Value cls;
  for (const char* step : {"glint", "filters", name}) {
    Script2Value next;
    if (!at || !script2::getMemberByName(rt, at, step, &next, 0, nullptr) || !next.isObject()) return out;
    // After the last step cls holds the class itself, which the prototype and the constructor
    // member below are taken from.
    cls = next;
    at = next.object();
  }
  Script2Value proto;
  if (!script2::getMemberByName(rt, cls.object(), "prototype", &proto, 0, nullptr) || !proto.isObject()) return out;
  // The script object gets its own copy, so the caller keeps ownership of the filter passed in. It
  // is made after the lookups, when only the clone itself can still fail.
  std::unique_ptr<CoreBitmapFilter> copy = filter.clone();
  if (!copy) return out;
  Script2Object* o = out.object();
  filter_natives::attachFilter(o, std::move(copy));
  o->setMemberByName("constructor", cls, filter_natives::kProtoAttributes);
  o->setProto(proto, filter_natives::kProtoAttributes);
  return out;
}

void releaseNativeFilterPeer(Script2Object*, uintptr_t peer) {
  delete reinterpret_cast<CoreBitmapFilter*>(peer);
}

}  // namespace tq
