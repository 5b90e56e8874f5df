/*
 * Wraps an ICU DecimalFormat whose locale and style are fixed at creation and whose symbols,
 * affixes and digit counts can be read and changed afterwards. The constructors leave the format
 * null when ICU yields no decimal format, and the two create functions turn that state into a null
 * Ref. The property and formatting calls test for it again before they touch the format. Setters
 * first compare with the current value, then edit the ICU object in place, so a change shows in
 * the next formatting call.
 */
#include "standin/corefoundation/number_formatter.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <algorithm>
#include <cmath>

namespace tq::standin {

namespace {

// Both conversions copy and pass the length explicitly: embedded zero units survive, and ICU's
// buffer need not be terminated.
icu::UnicodeString icuText(const std::u16string& s) { return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())); }
std::u16string numberText(const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), static_cast<size_t>(s.length())); }

}  // namespace

struct CFNumberFormatter::Impl {
  // Null marks a formatter that could not be built; valid() tests exactly this.
  std::unique_ptr<icu::DecimalFormat> format;
  // Reading the decimal format is not safe while another thread changes it;
  // one formatter belongs to one script object, used from its thread.
};

CFNumberFormatter::CFNumberFormatter(const CFLocale* locale, CFNumberFormatterStyle style)
    : style_(style), impl_(new Impl) {
  // Holds the count of the current locale until the constructor ends, since the raw pointer below
  // owns nothing.
  Ref<CFLocale> current;
  if (!locale) {
    current = CFLocaleCopyCurrent();
    locale = current.get();
  }
  icu::Locale loc(locale->identifier().c_str());
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> nf(style == kCFNumberFormatterCurrencyStyle
                                            ? icu::NumberFormat::createCurrencyInstance(loc, err)
                                            : icu::NumberFormat::createInstance(loc, err));
  // Returning here leaves the format null, which the create function reports as null.
  if (U_FAILURE(err) || !nf) return;
  // ICU's factory answers the base type and may pick a formatter that is not a DecimalFormat, for
  // instance for a rule-based numbering system. The cast then fails, nf frees the object and this
  // formatter stays invalid. On success ownership moves from nf to impl_, so one owner remains.
  if (auto* df = dynamic_cast<icu::DecimalFormat*>(nf.get())) {
    nf.release();
    impl_->format.reset(df);
  }
}

// Needs a non-null source, which CFNumberFormatterCreateCopy checks beforehand. The clone is
// independent: later changes to either formatter do not reach the other.
CFNumberFormatter::CFNumberFormatter(const CFNumberFormatter* other) : style_(other->style_), impl_(new Impl) {
  if (other->valid()) impl_->format.reset(other->impl().format->clone());
}

CFNumberFormatter::~CFNumberFormatter() = default;
bool CFNumberFormatter::valid() const { return impl_->format != nullptr; }

Ref<CFNumberFormatter> CFNumberFormatterCreate(const CFLocale* locale, CFNumberFormatterStyle style) {
  // The constructor treats any style but currency as decimal, so unknown values have to be turned
  // away here.
  if (style != kCFNumberFormatterDecimalStyle && style != kCFNumberFormatterCurrencyStyle) return nullptr;
  Ref<CFNumberFormatter> f = make<CFNumberFormatter>(locale, style);
  return f->valid() ? f : nullptr;
}

Ref<CFNumberFormatter> CFNumberFormatterCreateCopy(const CFNumberFormatter* f) {
  if (!f || !f->valid()) return nullptr;
  Ref<CFNumberFormatter> copy = make<CFNumberFormatter>(f);
  return copy->valid() ? copy : nullptr;
}

namespace {

// Maps the keys that live in ICU's symbol table. False means the key is kept elsewhere, as the
// currency code and the affixes are, and then *out is left unset.
bool symbolOf(CFNumberFormatterKey key, icu::DecimalFormatSymbols::ENumberFormatSymbol* out) {
  using S = icu::DecimalFormatSymbols;
  switch (key) {
    case CFNumberFormatterKey::DecimalSeparator: *out = S::kDecimalSeparatorSymbol; return true;
    case CFNumberFormatterKey::GroupingSeparator: *out = S::kGroupingSeparatorSymbol; return true;
    case CFNumberFormatterKey::MinusSign: *out = S::kMinusSignSymbol; return true;
    case CFNumberFormatterKey::CurrencySymbol: *out = S::kCurrencySymbol; return true;
    case CFNumberFormatterKey::CurrencyDecimalSeparator: *out = S::kMonetarySeparatorSymbol; return true;
    case CFNumberFormatterKey::CurrencyGroupingSeparator: *out = S::kMonetaryGroupingSeparatorSymbol; return true;
    case CFNumberFormatterKey::ZeroSymbol: *out = S::kZeroDigitSymbol; return true;
    default: return false;
  }
}

}  // namespace

// An empty result can mean an invalid formatter, an unmapped key or a property that is itself
// empty; callers cannot tell these apart.
std::u16string CFNumberFormatterCopyProperty(const CFNumberFormatter* f, CFNumberFormatterKey key) {
  if (!f || !f->valid()) return {};
  icu::DecimalFormat& df = *f->impl().format;
  icu::UnicodeString out;
  icu::DecimalFormatSymbols::ENumberFormatSymbol sym;
  switch (key) {
    case CFNumberFormatterKey::CurrencyCode: return std::u16string(df.getCurrency());
    case CFNumberFormatterKey::PositivePrefix: df.getPositivePrefix(out); break;
    case CFNumberFormatterKey::PositiveSuffix: df.getPositiveSuffix(out); break;
    case CFNumberFormatterKey::NegativePrefix: df.getNegativePrefix(out); break;
    case CFNumberFormatterKey::NegativeSuffix: df.getNegativeSuffix(out); break;
    default:
      if (!symbolOf(key, &sym)) return {};
      out = df.getDecimalFormatSymbols()->getSymbol(sym);
  }
  return numberText(out);
}

void CFNumberFormatterSetProperty(CFNumberFormatter* f, CFNumberFormatterKey key, const std::u16string& value) {
  if (!f || !f->valid()) return;
  // ICU rebuilds its formatter on every change: an unchanged value is not
  // set again.
  if (CFNumberFormatterCopyProperty(f, key) == value) return;
  icu::DecimalFormat& df = *f->impl().format;
  icu::DecimalFormatSymbols::ENumberFormatSymbol sym;
  switch (key) {
    case CFNumberFormatterKey::CurrencyCode: {
      // A currency code has three letters; a value of another length is ignored and the old code
      // stays.
      if (value.size() != 3) return;
      // setCurrency reads a zero-terminated string, hence the fourth unit.
      char16_t code[4] = {value[0], value[1], value[2], 0};
      // Setting the code brings its symbol; keep the symbol the caller set.
      icu::UnicodeString keep = df.getDecimalFormatSymbols()->getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol);
      UErrorCode err = U_ZERO_ERROR;
      df.setCurrency(code, err);
      // The format hands out its symbols as const, so a change is made on a copy that is then set
      // back whole. A formatter showing "$" that is given the code "EUR" therefore still has "$"
      // as its symbol, even if "$" came from the locale and not from a caller.
      icu::DecimalFormatSymbols syms(*df.getDecimalFormatSymbols());
      syms.setSymbol(icu::DecimalFormatSymbols::kCurrencySymbol, keep);
      df.setDecimalFormatSymbols(syms);
      return;
    }
    case CFNumberFormatterKey::PositivePrefix: df.setPositivePrefix(icuText(value)); return;
    case CFNumberFormatterKey::PositiveSuffix: df.setPositiveSuffix(icuText(value)); return;
    case CFNumberFormatterKey::NegativePrefix: df.setNegativePrefix(icuText(value)); return;
    case CFNumberFormatterKey::NegativeSuffix: df.setNegativeSuffix(icuText(value)); return;
    default:
      if (!symbolOf(key, &sym)) return;
      icu::DecimalFormatSymbols syms(*df.getDecimalFormatSymbols());
      // The last argument makes a new zero digit bring its other digits along: setting U+0660 also
      // sets one to nine to U+0661 through U+0669.
      syms.setSymbol(sym, icuText(value), true);
      // Patterns with a doubled currency sign read the international symbol, so both entries get
      // the same text.
      if (sym == icu::DecimalFormatSymbols::kCurrencySymbol)
        syms.setSymbol(icu::DecimalFormatSymbols::kIntlCurrencySymbol, icuText(value));
      df.setDecimalFormatSymbols(syms);
  }
}

double CFNumberFormatterCopyNumberProperty(const CFNumberFormatter* f, CFNumberFormatterNumberKey key) {
  if (!f || !f->valid()) return 0;
  const icu::DecimalFormat& df = *f->impl().format;
  switch (key) {
    case CFNumberFormatterNumberKey::UseGroupingSeparator: return df.isGroupingUsed() ? 1 : 0;
    case CFNumberFormatterNumberKey::MaxFractionDigits: return df.getMaximumFractionDigits();
    case CFNumberFormatterNumberKey::MinFractionDigits: return df.getMinimumFractionDigits();
    case CFNumberFormatterNumberKey::MinIntegerDigits: return df.getMinimumIntegerDigits();
    case CFNumberFormatterNumberKey::GroupingSize: return df.getGroupingSize();
    case CFNumberFormatterNumberKey::SecondaryGroupingSize: {
      // Answers 0 when there is no separate secondary size. Sizes 3 and 2, as in 12,34,567, answer
      // 2; sizes 3 and 3 answer 0.
      int32_t s = df.getSecondaryGroupingSize();
      return s <= 0 || s == df.getGroupingSize() ? 0 : s;
    }
    case CFNumberFormatterNumberKey::RoundingIncrement: return df.getRoundingIncrement();
  }
  return 0;
}

void CFNumberFormatterSetNumberProperty(CFNumberFormatter* f, CFNumberFormatterNumberKey key, double value) {
  // NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
  if (!f || !f->valid() || std::isnan(value)) return;
  icu::DecimalFormat& df = *f->impl().format;
  // Clamping comes before the cast to keep the conversion in range: 2.7 becomes 2, -4 becomes 0
  // and 1e300 becomes 999. The same cap serves integer digits and grouping sizes.
  auto count = static_cast<int32_t>(std::clamp(value, 0.0, static_cast<double>(kCFNumberFormatterMaxFractionDigits)));
  // Skips ICU's rebuild when nothing changes. The three excluded keys cannot be compared this way:
  // one is a flag, one a fraction, and one has a getter that folds values.
  if (key != CFNumberFormatterNumberKey::RoundingIncrement && key != CFNumberFormatterNumberKey::UseGroupingSeparator &&
      key != CFNumberFormatterNumberKey::SecondaryGroupingSize && CFNumberFormatterCopyNumberProperty(f, key) == count)
    return;
  if (key == CFNumberFormatterNumberKey::UseGroupingSeparator &&
      CFNumberFormatterCopyNumberProperty(f, key) == (value != 0 ? 1 : 0))
    return;
  // Asks ICU directly, because the getter above answers 0 for a secondary size equal to the
  // primary. With 3 and 3, a request for 0 would look unchanged and be dropped.
  if (key == CFNumberFormatterNumberKey::SecondaryGroupingSize && df.getSecondaryGroupingSize() == count) return;
  if (key == CFNumberFormatterNumberKey::RoundingIncrement && df.getRoundingIncrement() == std::max(value, 0.0)) return;
  switch (key) {
    case CFNumberFormatterNumberKey::UseGroupingSeparator: df.setGroupingUsed(value != 0); return;
    // ICU keeps the minimum at or below the maximum by moving the other bound, so the order of
    // calls matters. From 0 to 3 digits, a minimum of 5 gives 5 to 5, and a maximum of 3 after
    // that gives 3 to 3.
    case CFNumberFormatterNumberKey::MaxFractionDigits: df.setMaximumFractionDigits(count); return;
    case CFNumberFormatterNumberKey::MinFractionDigits: df.setMinimumFractionDigits(count); return;
    case CFNumberFormatterNumberKey::MinIntegerDigits: df.setMinimumIntegerDigits(count); return;
    case CFNumberFormatterNumberKey::GroupingSize: df.setGroupingSize(count); return;
    case CFNumberFormatterNumberKey::SecondaryGroupingSize: df.setSecondaryGroupingSize(count); return;
    // Negative increments become 0, which turns increment rounding off.
    case CFNumberFormatterNumberKey::RoundingIncrement: df.setRoundingIncrement(std::max(value, 0.0)); return;
  }
}

bool CFNumberFormatterCreateStringWithValue(const CFNumberFormatter* f, double value, std::u16string* out) {
  if (!f || !f->valid() || !out) return false;
  icu::UnicodeString s;
  f->impl().format->format(value, s);
  *out = numberText(s);
  // Bogus is ICU's mark for a string it could not build. *out has been assigned by then, so the
  // return value is what tells failure from text.
  return !s.isBogus();
}

// Has its own integer path because a double holds whole numbers exactly just up to 2^53;
// 9007199254740993 would come out ending in 992.
bool CFNumberFormatterCreateStringWithInt64(const CFNumberFormatter* f, int64_t value, std::u16string* out) {
  if (!f || !f->valid() || !out) return false;
  icu::UnicodeString s;
  f->impl().format->format(value, s);
  *out = numberText(s);
  return !s.isBogus();
}

}  // namespace tq::standin
