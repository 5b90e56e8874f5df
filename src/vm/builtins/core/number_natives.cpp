#include "vm/builtins/core/number_natives.h"

#include <cmath>

#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string_numbers.h"
#include "vm/core/values/number_to_text.h"
#include "vm/core/values/random_state.h"

namespace tq {

String* numberConvert(Toplevel* toplevel, double value, int32_t digits, int32_t mode) {
  ScriptCore* core = toplevel->core();
  const bool precision = mode == kNumberModePrecision;
  const int32_t low = precision ? 1 : 0;
  const int32_t high = precision ? 21 : 20;
  // The count is taken as unsigned, so a negative one is out of range too.
  if (digits < low || digits > high) {
    toplevel->throwRangeError(
        1002, {core->intToString(digits), core->intToString(low), core->intToString(high)});
  }
  NumberTextMode textMode = mode == kNumberModeFixed         ? NumberTextMode::kFixed
                            : mode == kNumberModeExponential ? NumberTextMode::kExponential
                                                             : NumberTextMode::kPrecision;
  return numberToString(core, textMode, digits, value, core->currentCompatibilityBits());
}

String* numberToStringRadix(Toplevel* toplevel, double value, int32_t radix) {
  ScriptCore* core = toplevel->core();
  // A non-finite value is tested before the radix: NaN with radix 1 is "NaN".
  if (radix == 10 || !std::isfinite(value)) return core->doubleToString(value);
  RadixTextBuffer buffer;
  std::optional<std::string_view> text = doubleToRadixText(buffer, radix, value);
  if (!text) toplevel->throwRangeError(1003, {core->intToString(radix)});
  return core->newStringLatin1(text->data(), static_cast<int32_t>(text->size()));
}

double numberMinValue() {
  // Read at run time: where subnormals flush to zero the smallest normal
  // value is the least positive Number there is.
  volatile double smallest = 5e-324;
  return smallest == 0 ? 2.2250738585072014e-308 : smallest;
}

double floatMinValue() {
  volatile float smallest = 1.401298464324817e-45f;
  return smallest == 0 ? 1.1754943508222875e-38 : double(smallest);
}

double exactRound(double x) {
  // From 2^52 on every double is an integer; NaN and the infinities stay.
  if (!(std::fabs(x) < 4503599627370496.0)) return x;
  const double below = std::floor(x);
  // Exact: the fraction of a double below 2^52 is itself a double.
  const double r = x - below >= 0.5 ? below + 1 : below;
  return r == 0 ? 0.0 : r;
}

float exactRoundFloat(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return x;  // 2^23
  const float below = std::floor(x);
  const float r = x - below >= 0.5f ? below + 1 : below;
  return r == 0 ? 0.0f : r;
}

double minOfTwo(double x, double y, bool keepFirstZero) {
  if (std::isnan(x)) return x;
  if (std::isnan(y)) return y;
  if (x < y) return x;
  if (x == y && x == 0 && std::signbit(x)) return keepFirstZero ? x : y;
  return y;
}

double maxOfTwo(double x, double y, bool keepFirstZero) {
  if (std::isnan(x)) return x;
  if (std::isnan(y)) return y;
  if (x > y) return x;
  if (x == y && x == 0 && !std::signbit(x)) return keepFirstZero ? x : y;
  return y;
}

namespace {

template <bool kMax>
double fold(double x, double y, const Atom* rest, int32_t restCount) {
  double result = x;
  // False once a NaN has become the result.
  auto take = [&result](double candidate) {
    if (std::isnan(candidate)) {
      result = candidate;
      return false;
    }
    const bool better = kMax ? candidate > result : candidate < result;
    const bool zeroWins =
        candidate == result && candidate == 0 && std::signbit(candidate) != kMax;
    if (better || zeroWins) result = candidate;
    return true;
  };
  if (!take(x) || !take(y)) return result;
  for (int32_t i = 0; i < restCount; ++i) {
    if (!take(atomToNumber(rest[i]))) break;
  }
  return result;
}

}  // namespace

double foldMin(double x, double y, const Atom* rest, int32_t restCount) {
  return fold<false>(x, y, rest, restCount);
}

double foldMax(double x, double y, const Atom* rest, int32_t restCount) {
  return fold<true>(x, y, rest, restCount);
}

namespace {

template <bool kMax>
float floatFold(const Atom* values, int32_t count) {
  double result = kMax ? -HUGE_VALF : HUGE_VALF;
  for (int32_t i = 0; i < count; ++i) {
    const double x = atomToFloat(values[i]);
    if (std::isnan(x)) return static_cast<float>(x);
    const bool better = kMax ? x > result : x < result;
    // Of two zeros, the one of the fold's sign side wins.
    const bool zeroWins = x == result && x == 0 && std::signbit(result) == kMax;
    if (better || zeroWins) result = x;
  }
  return static_cast<float>(result);
}

}  // namespace

float floatMax(const Atom* values, int32_t count) {
  return floatFold<true>(values, count);
}

float floatMin(const Atom* values, int32_t count) {
  return floatFold<false>(values, count);
}

double mathRandom(RandomState& state) {
  return state.nextDouble();
}

float floatRandom(RandomState& state) {
  return static_cast<float>(state.nextDouble());
}

}  // namespace tq
