#pragma once
// A number formatter of the core services over ICU's decimal formatter:
// decimal or currency style for a locale, its properties (separators, signs,
// currency texts, zero digit, grouping, digit counts, affixes, rounding
// increment) and formatting of doubles and 64-bit integers.
#include <cstdint>
#include <memory>
#include <string>

#include "standin/corefoundation/locale.h"

namespace tq::standin {

enum CFNumberFormatterStyle : int { kCFNumberFormatterDecimalStyle = 1, kCFNumberFormatterCurrencyStyle = 2 };

enum class CFNumberFormatterKey : int {
  DecimalSeparator,
  GroupingSeparator,
  MinusSign,
  CurrencyCode,
  CurrencySymbol,
  CurrencyDecimalSeparator,
  CurrencyGroupingSeparator,
  ZeroSymbol,
  PositivePrefix,
  PositiveSuffix,
  NegativePrefix,
  NegativeSuffix,
};

enum class CFNumberFormatterNumberKey : int {
  UseGroupingSeparator,
  MaxFractionDigits,
  MinFractionDigits,
  MinIntegerDigits,
  GroupingSize,
  SecondaryGroupingSize,
  RoundingIncrement,
};

// ICU's largest fraction digit count; larger requests are capped here.
constexpr int32_t kCFNumberFormatterMaxFractionDigits = 999;

class CFNumberFormatter : public Object {
 public:
  CFNumberFormatter(const CFLocale* locale, CFNumberFormatterStyle style);
  // A copy of another formatter with all its properties.
  explicit CFNumberFormatter(const CFNumberFormatter* other);
  ~CFNumberFormatter() override;
  bool valid() const;
  CFNumberFormatterStyle style() const { return style_; }
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  CFNumberFormatterStyle style_;
  std::unique_ptr<Impl> impl_;
};

// Null when ICU refuses; a null locale is the current one.
Ref<CFNumberFormatter> CFNumberFormatterCreate(const CFLocale* locale, CFNumberFormatterStyle style);
Ref<CFNumberFormatter> CFNumberFormatterCreateCopy(const CFNumberFormatter* f);
std::u16string CFNumberFormatterCopyProperty(const CFNumberFormatter* f, CFNumberFormatterKey key);
void CFNumberFormatterSetProperty(CFNumberFormatter* f, CFNumberFormatterKey key, const std::u16string& value);
double CFNumberFormatterCopyNumberProperty(const CFNumberFormatter* f, CFNumberFormatterNumberKey key);
void CFNumberFormatterSetNumberProperty(CFNumberFormatter* f, CFNumberFormatterNumberKey key, double value);
// False when no text could be made.
bool CFNumberFormatterCreateStringWithValue(const CFNumberFormatter* f, double value, std::u16string* out);
bool CFNumberFormatterCreateStringWithInt64(const CFNumberFormatter* f, int64_t value, std::u16string* out);

}  // namespace tq::standin
