// The native cores of the text engine's value objects: element formats,
// font descriptions, tab stops and justifiers. They hold the compact
// stored form of every property, make the value checks that are not a
// name lookup, keep the lock, and (justifiers) create the layout engine's
// JustifierPolicy once. No script type appears here: names, null checks
// and the errors themselves belong to the script natives, which call a
// setter only after the lock and name checks passed.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "text/fonts/base/engine_error.h"

namespace tq::text {
class JustifierPolicy;
}

namespace tq::text::engine {

// What a checked setter answers; a refused value leaves the stored one.
enum class SetResult { kStored, kLocked, kInvalid };

struct FontDescriptionCore {
  int32_t renderingMode = 0;  // 0 "cff", 1 "normal"
  uint8_t fontLookup = 0;     // 0 "device", 1 "embeddedCFF"
  uint8_t italic = 0;
  uint8_t bold = 0;
  int32_t cffHinting = 1;  // 1 "horizontalStem", 0 "none"
  uint8_t locked = 0;
  // Style bits as fonts are filed: bold 1, italic 2.
  uint8_t styleBits() const { return uint8_t((bold ? 1 : 0) | (italic ? 2 : 0)); }
};

struct ElementFormatCore {
  int32_t alignmentBaseline = 6;
  double alpha = 1;
  double baselineShift = 0;
  uint32_t color = 0;
  int32_t dominantBaseline = 3;
  double fontSize = 12;
  double trackingRight = 0;
  double trackingLeft = 0;
  int32_t typographicCase = 0;
  int32_t breakOpportunity = 0;
  int32_t digitCase = 0;
  int32_t digitWidth = 0;
  int32_t ligatureLevel = 3;
  int32_t kerning = 1;
  int32_t textRotation = 4;
  uint8_t locked = 0;

  // NaN is 0, then clamped to [0, 1].
  SetResult setAlpha(double value);
  // NaN is 0; a negative size is refused.
  SetResult setFontSize(double value);
  // NaN is 0.
  SetResult setTrackingLeft(double value);
  SetResult setTrackingRight(double value);
  SetResult setBaselineShift(double value);
  SetResult setColor(uint32_t value);
};

struct TabStopCore {
  int32_t alignment = 0;  // "start"
  double position = 0;
  // Below 0 is refused; anything else (NaN too) is stored.
  SetResult setPosition(double value);
};

// A justifier: the line justification of both kinds, the spacings of the
// space justifier, the style of the East-Asian one, and the policy made
// from them on first use, owned until the justifier goes.
class JustifierCore {
 public:
  enum Kind { kBase, kSpace, kEastAsian };
  explicit JustifierCore(Kind kind);
  ~JustifierCore();
  JustifierCore(const JustifierCore&) = delete;
  JustifierCore& operator=(const JustifierCore&) = delete;

  Kind kind() const { return kind_; }
  int32_t lineJustification = 0;
  // Space justifier.
  bool letterSpacing = false;
  double minimumSpacing = 0.5, optimumSpacing = 1.0, maximumSpacing = 1.5;
  // East-Asian justifier.
  int32_t justificationStyle = 0;
  bool composeTrailingIdeographicSpaces = false;

  // The spacings keep minimum <= optimum <= maximum and minimum >= 0; a
  // comparison with NaN is false, so NaN is stored.
  SetResult setMinimumSpacing(double x);
  SetResult setOptimumSpacing(double x);
  SetResult setMaximumSpacing(double x);
  void cloneSpacing(const JustifierCore& source);

  // The policy, made on first use from the values held then and the
  // locale (UTF-8; null reads as no locale); later calls answer the same
  // policy. Null for the base kind, and on failure with *error set (kind
  // 1 when memory ran out), so the next call tries again.
  JustifierPolicy* policy(const char* localeUtf8, fonts::EngineErrorCode* error);
  bool hasPolicy() const { return policy_ != nullptr; }

 private:
  Kind kind_;
  std::unique_ptr<JustifierPolicy> policy_;
};

// A spacing fraction in 2048ths: x * 2048 + 0.5 toward zero, saturated to
// int32 (NaN gives 0).
int32_t spacingUnits(double x);

// The script error an engine error word is raised as: 1000 when memory
// ran out (kind 1), 2161 for anything else.
int32_t scriptErrorForEngineError(fonts::EngineErrorCode code);

}  // namespace tq::text::engine
