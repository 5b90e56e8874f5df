// The value cores (engine_formats.h).
#include "text/engine/engine_formats.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "text/layout/justification.h"
#include "text/unicode/unicode.h"

namespace tq::text::engine {

namespace {

// Checks and stores the values of formats, tab stops and justifiers, and builds a justifier's
// layout policy from them. The element format setters test the lock before the value. Each spacing
// setter checks against the neighbours stored at that moment, so the order of calls matters when a
// range is moved. policy() fixes the values it reads: setters still succeed afterwards, but the
// policy already made does not follow them.
constexpr int32_t kModuleTextEngine = 0x41;
constexpr int32_t kKindMemory = 1;

double zeroForNaN(double v) { return std::isnan(v) ? 0.0 : v; }

SetResult store(uint8_t locked, double* field, double value) {
  if (locked) return SetResult::kLocked;
  *field = value;
  return SetResult::kStored;
}

}  // namespace

SetResult ElementFormatCore::setAlpha(double value) {
  // NaN has to be replaced first, because std::clamp only compares and would hand NaN through.
  return store(locked, &alpha, std::clamp(zeroForNaN(value), 0.0, 1.0));
}

SetResult ElementFormatCore::setFontSize(double value) {
  if (locked) return SetResult::kLocked;
  value = zeroForNaN(value);
  if (value < 0) return SetResult::kInvalid;
  fontSize = value;
  return SetResult::kStored;
}

SetResult ElementFormatCore::setTrackingLeft(double value) { return store(locked, &trackingLeft, zeroForNaN(value)); }
SetResult ElementFormatCore::setTrackingRight(double value) {
  return store(locked, &trackingRight, zeroForNaN(value));
}
// Unlike the format's other double setters, this one keeps NaN.
SetResult ElementFormatCore::setBaselineShift(double value) { return store(locked, &baselineShift, value); }

SetResult ElementFormatCore::setColor(uint32_t value) {
  if (locked) return SetResult::kLocked;
  color = value;
  return SetResult::kStored;
}

SetResult TabStopCore::setPosition(double value) {
  if (value < 0) return SetResult::kInvalid;
  position = value;
  return SetResult::kStored;
}

JustifierCore::JustifierCore(Kind kind) : kind_(kind) {
  if (kind == kEastAsian) lineJustification = 1;
}

// Defined here, where JustifierPolicy is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
JustifierCore::~JustifierCore() = default;

SetResult JustifierCore::setMinimumSpacing(double x) {
  if (x < 0 || x > optimumSpacing) return SetResult::kInvalid;
  minimumSpacing = x;
  return SetResult::kStored;
}

SetResult JustifierCore::setOptimumSpacing(double x) {
  // To move from 0.5, 1, 1.5 to an optimum of 2, the maximum has to be raised first.
  if (x < minimumSpacing || x > maximumSpacing) return SetResult::kInvalid;
  optimumSpacing = x;
  return SetResult::kStored;
}

SetResult JustifierCore::setMaximumSpacing(double x) {
  if (x < optimumSpacing) return SetResult::kInvalid;
  maximumSpacing = x;
  return SetResult::kStored;
}

void JustifierCore::cloneSpacing(const JustifierCore& source) {
  // Copied without the setters, whose checks depend on order: bringing 2, 2, 3 onto 0.5, 1, 1.5
  // would be refused at the minimum.
  minimumSpacing = source.minimumSpacing;
  optimumSpacing = source.optimumSpacing;
  maximumSpacing = source.maximumSpacing;
}

int32_t spacingUnits(double x) {
  if (std::isnan(x)) return 0;
  const double v = std::trunc(x * 2048 + 0.5);
  // Saturates before the cast, because converting an out-of-range double to int32_t is undefined.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

JustifierPolicy* JustifierCore::policy(const char* localeUtf8, fonts::EngineErrorCode* error) {
  if (policy_ || kind_ == kBase) return policy_.get();
  const LocaleEntry* entry = localeUtf8 ? parseLocaleTag(localeUtf8, int(std::strlen(localeUtf8))) : nullptr;
  const char* language = entry ? localeLanguage(entry) : "";
  JustifierPolicy* made = nullptr;
  if (kind_ == kSpace) {
    made = new (std::nothrow) SpaceJustifier(language, letterSpacing, spacingUnits(minimumSpacing),
                                             spacingUnits(optimumSpacing), spacingUnits(maximumSpacing));
  } else {
    // justificationStyle is a plain public int, so it is clamped before the cast to the enum: 7
    // becomes 2.
    made = new (std::nothrow)
        EastAsianJustifier(language, static_cast<EastAsianJustifier::Style>(std::clamp(justificationStyle, 0, 2)),
                           composeTrailingIdeographicSpaces);
  }
  if (!made) {
    fonts::setFirstError(error, fonts::makeError(1, kModuleTextEngine, kKindMemory));
    return nullptr;
  }
  policy_.reset(made);
  policy_->lineJustification = std::clamp(lineJustification, 0, 3);
  return made;
}

int32_t scriptErrorForEngineError(fonts::EngineErrorCode code) {
  return fonts::errorKind(code) == kKindMemory ? 1000 : 2161;
}

}  // namespace tq::text::engine
