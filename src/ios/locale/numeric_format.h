#pragma once
// The number and currency formatter core: properties set by script code
// override the locale's defaults and are pushed into the platform number
// formatter; output gets our digit substitution; parsing is our own scanner
// over the formatter's current separators, digits, signs and affixes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ios/locale/locale_services.h"
#include "standin/corefoundation/number_formatter.h"

namespace tq::ios {

enum NumericFormatKind : int { kNumberFormatKind = 1, kCurrencyFormatKind = 2 };

enum NumericProperty : int {
  kNumFractionalDigits = 0,
  kNumUseGrouping = 1,
  kNumDigitsType = 2,
  kNumLeadingZero = 3,
  kNumTrailingZeros = 4,
  kNumNegativeNumberFormat = 5,
  kNumNegativeCurrencyFormat = 6,
  kNumPositiveCurrencyFormat = 7,
};

enum TextProperty : int {
  kTextDecimalSeparator = 0,
  kTextGroupingSeparator = 1,
  kTextNegativeSymbol = 2,
  kTextCurrencyIsoCode = 3,
  kTextCurrencySymbol = 4,
  kTextCurrencyDecimalSeparator = 5,
  kTextCurrencyGroupingSeparator = 6,
  kTextGroupingPattern = 7,
};

struct NumericFormatCore {
  uint32_t attributes = 0;  // 1 useGrouping, 2 leadingZero, 4 trailingZeros
  uint32_t setFlags = 0;
  int32_t fractionalDigits = -1;
  uint32_t digitsType = 0;
  int32_t negativeNumberFormat = -1;
  int32_t negativeCurrencyFormat = -1;
  int32_t positiveCurrencyFormat = -1;
  LocalePair locales;
  int kind = kNumberFormatKind;
  standin::Ref<standin::CFNumberFormatter> formatter;
  // The locale's defaults, read from a formatter that is never changed.
  standin::Ref<standin::CFNumberFormatter> defaults;
  int currencyMode = 0;  // 0 the symbol is shown, 1 the ISO code
  std::u16string texts[8];
  // The last few configurations with their platform formatters: going back
  // to one reuses its formatter (ICU rebuilds a formatter on every change
  // and compiles it only after a few uses).
  static constexpr size_t kKeptFormatters = 4;
  std::vector<std::pair<std::u16string, standin::Ref<standin::CFNumberFormatter>>> kept;
};

// 6 for another kind, 11 when the platform has no formatter.
std::unique_ptr<NumericFormatCore> createNumericFormatCore(const LocaleRecord* request, int kind,
                                                           LocaleStatus* status);

// The explicit value when set, else the locale's. The status only tells a
// default that has no row in the affix table (12, value 1).
int64_t getNumericProperty(const NumericFormatCore* core, int index, LocaleStatus* status);
// Values are signed 32-bit (below 0: 6). fractionalDigits is stored as set;
// the platform gets at most its own maximum.
void setNumericProperty(NumericFormatCore* core, int index, int64_t value, LocaleStatus* status);
std::u16string getTextProperty(const NumericFormatCore* core, int index, LocaleStatus* status);
void setTextProperty(NumericFormatCore* core, int index, std::u16string_view text, LocaleStatus* status);

std::u16string formatInteger(NumericFormatCore* core, int64_t value, LocaleStatus* status);
// "NaN" for NaN without touching the status.
std::u16string formatDouble(NumericFormatCore* core, double value, LocaleStatus* status);
// withSymbol false shows the ISO code.
std::u16string formatCurrency(NumericFormatCore* core, double value, bool withSymbol, LocaleStatus* status);

struct NumberScan {
  double value = 0;
  int32_t start = 0;
  int32_t end = 0;
};
enum ScanMode : int { kScanParseNumber = 0, kScanParse = 1, kScanCurrency = 2 };
// Scans from each start position in turn until a number is read; 4 when
// none is.
NumberScan scanNumber(const NumericFormatCore* core, std::u16string_view text, int mode, LocaleStatus* status);
// The value only when the whole text is the number, else NaN with 4.
double parseNumber(const NumericFormatCore* core, std::u16string_view text, LocaleStatus* status);
// On failure (NaN, 2147483647, 2147483647).
NumberScan parseNumberResult(const NumericFormatCore* core, std::u16string_view text, LocaleStatus* status);

struct CurrencyParse {
  double value = 0;
  std::u16string currency;
};
// On failure (NaN, "").
CurrencyParse parseCurrency(const NumericFormatCore* core, std::u16string_view text, LocaleStatus* status);
void setCurrency(NumericFormatCore* core, std::u16string_view isoCode, std::u16string_view symbol,
                 LocaleStatus* status);
bool formattingWithCurrencySymbolIsSafe(const NumericFormatCore* core, std::u16string_view isoCode,
                                        LocaleStatus* status);

// The affix table's pattern for an affix ("$" the currency text, "-" the
// minus text, "(", ")", " "), with the span of its currency text.
std::u16string affixToPattern(std::u16string_view affix, std::u16string_view minus, size_t* currencyStart,
                              size_t* currencyEnd);

}  // namespace tq::ios
