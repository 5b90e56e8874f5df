/*
 * Formats and parses numbers and money around a CFNumberFormatter whose properties can be changed
 * one by one. A core holds two formatters for the same locale and style: one takes the changes,
 * the other keeps the locale's defaults and answers for properties not set. A setter checks and
 * stores its value, raises a bit in setFlags and calls applyAll, which finds or builds the
 * formatter for that configuration; formatting then runs it and swaps the digits. Parsing does not
 * use the platform's parser: a Scanner finds the number with the core's symbols, and parseCurrency
 * matches what surrounds it against kAffixRows.
 */
#include "ios/locale/numeric_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tq::ios {

namespace st = tq::standin;
using Key = st::CFNumberFormatterKey;
using NumKey = st::CFNumberFormatterNumberKey;

namespace {

// Status is optional. Internal calls pass null on purpose, because the getters reset the status to
// 0 and would wipe out what the outer method has reported.
void setNumericStatus(LocaleStatus* status, LocaleStatus code) {
  if (status) *status = code;
}

// One layout of sign, currency and number, with # for the number and $ for the currency. The index
// is the public format number within its kind. Rows whose masks share a bit place the sign alike,
// whatever their spacing or missing currency: "-#" has 224 = 32 + 64 + 128 and so agrees with
// "-$#", "$-#" and "-#$".
struct AffixRow {
  const char16_t* pattern;
  int index, kind, mask;
};
// Kinds: 1 negative currency, 2 positive currency, 3 negative number, 4 bare.
const AffixRow kAffixRows[] = {
    {u"($#)", 0, 1, 1},    {u"-$#", 1, 1, 32},   {u"$-#", 2, 1, 64},    {u"$#-", 3, 1, 4},
    {u"(#$)", 4, 1, 2},    {u"-#$", 5, 1, 128},  {u"#-$", 6, 1, 16},    {u"#$-", 7, 1, 8},
    {u"-# $", 8, 1, 128},  {u"-$ #", 9, 1, 32},  {u"# $-", 10, 1, 8},   {u"$ #-", 11, 1, 4},
    {u"$ -#", 12, 1, 64},  {u"#- $", 13, 1, 16}, {u"($ #)", 14, 1, 1},  {u"(# $)", 15, 1, 2},
    {u"$#", 0, 2, 256},    {u"#$", 1, 2, 512},   {u"$ #", 2, 2, 256},   {u"# $", 3, 2, 512},
    {u"#", 0, 4, 768},     {u"(#)", 0, 3, 3},    {u"(# )", 0, 3, 3},    {u"( #)", 0, 3, 3},
    {u"-#", 1, 3, 224},    {u"- #", 2, 3, 224},  {u"#-", 3, 3, 28},     {u"# -", 4, 3, 28},
};

// Kind 3 has three rows with index 0 that differ in spaces; the first, "(#)", is found, so the
// order of the table decides what is written. An unused index gives null.
const AffixRow* rowByIndex(int kind, int index) {
  for (const AffixRow& r : kAffixRows)
    if (r.kind == kind && r.index == index) return &r;
  return nullptr;
}

const AffixRow* rowByPattern(std::u16string_view pattern) {
  for (const AffixRow& r : kAffixRows)
    if (pattern == r.pattern) return &r;
  return nullptr;
}

// Indexed by property number, as is kTextFlags, so the order must follow the property constants.
// Both tables mark bits in the same setFlags, and together they use each of its low 16 bits once;
// a reused bit would make one property look set when another is.
const uint32_t kNumericFlags[] = {0x1, 0x2, 0x4, 0x2000, 0x4000, 0x8, 0x800, 0x1000};
const uint32_t kTextFlags[] = {0x10, 0x20, 0x400, 0x8000, 0x40, 0x100, 0x200, 0x80};
// There are seven keys for eight text properties: getTextProperty builds the grouping pattern from
// two sizes and returns before it would look here.
const Key kTextKeys[] = {Key::DecimalSeparator,         Key::GroupingSeparator, Key::MinusSign,
                         Key::CurrencyCode,             Key::CurrencySymbol,    Key::CurrencyDecimalSeparator,
                         Key::CurrencyGroupingSeparator};

// Special spaces count too: the narrow no-break space U+202F normalizes to a plain one.
bool isSpace(char32_t c) { return normalizeCharacter(c) == U' '; }

std::u16string encode(char32_t c) {
  if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
  char16_t p[2];
  encodeSurrogatePair(c, p, nullptr);
  return std::u16string(p, 2);
}

// The whole name is compared, so a name with keywords after it does not match. setNumericProperty
// uses this to refuse changes of the sign and currency layouts.
bool isRefusingLocale(const NumericFormatCore* core) {
  if (!core->locales.actual) return false;
  const std::string& n = core->locales.actual->name;
  return n == "or-IN" || n == "en-IN" || n == "ml-IN" || n == "kn-IN" || n == "ur-IN";
}

// Accepts a lone star, or a first group of 1 to 9 followed by groups that each add a semicolon and
// a digit, with a star allowed only at the end. "3;2;*" passes: the pair at 1 is a digit, the pair
// at 3 is the star and ends exactly at the size 5. applyAllTo indexes the text without checks and
// depends on this form.
bool validGroupingPattern(std::u16string_view p) {
  if (p == u"*") return true;
  if (p.empty() || p.size() > 9 || p.back() == u';') return false;
  if (p[0] < u'1' || p[0] > u'9') return false;
  size_t i = 1;
  while (i < p.size()) {
    if (p[i] != u';' || i + 1 >= p.size()) return false;
    char16_t d = p[i + 1];
    if (d == u'*') return i + 2 == p.size();
    if (d < u'0' || d > u'9') return false;
    i += 2;
  }
  return true;
}

// Finds which numbered format the locale itself uses by turning its prefix and suffix into a
// pattern and looking that up. A prefix "-$" with an empty suffix gives "-$#", which is format 1
// of kind 1. A layout outside the table reports unsupported and returns 1.
int32_t defaultAffixFormat(const NumericFormatCore* core, bool negative, int kind, LocaleStatus* status) {
  const st::CFNumberFormatter* f = core->defaults.get();
  std::u16string minus = st::CFNumberFormatterCopyProperty(f, Key::MinusSign);
  std::u16string pre = st::CFNumberFormatterCopyProperty(f, negative ? Key::NegativePrefix : Key::PositivePrefix);
  std::u16string suf = st::CFNumberFormatterCopyProperty(f, negative ? Key::NegativeSuffix : Key::PositiveSuffix);
  size_t a, b;
  std::u16string pattern = affixToPattern(pre, minus, &a, &b) + u"#" + affixToPattern(suf, minus, &a, &b);
  for (const AffixRow& r : kAffixRows)
    if (r.kind == kind && pattern == r.pattern) return r.index;
  setNumericStatus(status, kLocaleUnsupported);
  return 1;
}

// Fills one side of a row with the core's real texts; applyRow has already cut the pattern at #.
// In currency mode 1 the $ stands for the ISO code instead of the symbol.
std::u16string expandTemplate(const NumericFormatCore* core, std::u16string_view t) {
  std::u16string out;
  for (char16_t c : t) {
    if (c == u' ')
      out += u' ';
    else if (c == u'$')
      out += core->currencyMode == 1 ? getTextProperty(core, kTextCurrencyIsoCode, nullptr)
                                     : getTextProperty(core, kTextCurrencySymbol, nullptr);
    else if (c == u'(' || c == u')')
      out += c;
    else if (c == u'-')
      out += getTextProperty(core, kTextNegativeSymbol, nullptr);
    // Texts set through setTextProperty stay below this, with at most 127 units of symbol, 3 of
    // minus sign and a space; the cap bounds defaults, whose length is not checked.
    if (out.size() > 191) out.resize(191);
  }
  return out;
}

// A null row leaves the affixes of the formatter as they are. For "-$ #" the prefix becomes minus,
// currency and space, and the suffix is written as empty, which clears an earlier one.
void applyRow(NumericFormatCore* core, const AffixRow* row, bool positive) {
  if (!row) return;
  std::u16string_view p(row->pattern);
  size_t hash = p.find(u'#');
  std::u16string pre = expandTemplate(core, p.substr(0, hash));
  std::u16string suf = expandTemplate(core, p.substr(hash + 1));
  st::CFNumberFormatterSetProperty(core->formatter.get(), positive ? Key::PositivePrefix : Key::NegativePrefix, pre);
  st::CFNumberFormatterSetProperty(core->formatter.get(), positive ? Key::PositiveSuffix : Key::NegativeSuffix, suf);
}

// Packs the settings that applyAllTo reads into one string that serves as a lookup key. A new
// setting must be added here as well, or applyAll would hand back a kept formatter that was built
// with another value of it.
std::u16string configurationKey(const NumericFormatCore* core) {
  std::u16string key;
  auto add = [&](uint32_t v) {
    // A UTF-16 unit holds 16 bits, so each 32-bit value takes two, low half first.
    key += static_cast<char16_t>(v & 0xFFFF);
    key += static_cast<char16_t>(v >> 16);
  };
  add(core->attributes);
  add(core->setFlags);
  add(static_cast<uint32_t>(core->fractionalDigits));
  add(core->digitsType);
  add(static_cast<uint32_t>(core->negativeNumberFormat));
  add(static_cast<uint32_t>(core->negativeCurrencyFormat));
  add(static_cast<uint32_t>(core->positiveCurrencyFormat));
  add(static_cast<uint32_t>(core->currencyMode));
  for (const std::u16string& t : core->texts) {
    // The length goes before each text so that neighbours cannot run together: "ab" and "c" would
    // otherwise give the same key as "a" and "bc".
    add(static_cast<uint32_t>(t.size()));
    key += t;
  }
  return key;
}

void applyAllTo(NumericFormatCore* core);

// Takes the formatter of the current configuration: a kept one, or a copy
// of the current formatter with every property applied.
void applyAll(NumericFormatCore* core) {
  std::u16string key = configurationKey(core);
  // A hit saves the rebuild, which pays off when formatCurrency switches back and forth between
  // symbol and code.
  for (auto& [k, f] : core->kept) {
    if (k == key) {
      core->formatter = f;
      return;
    }
  }
  // The current formatter is also held in kept under its old key, so changing it in place would
  // spoil that entry. On the first call kept is empty and the new formatter is changed directly.
  if (!core->kept.empty()) {
    st::Ref<st::CFNumberFormatter> copy = st::CFNumberFormatterCreateCopy(core->formatter.get());
    if (copy) core->formatter = copy;
  }
  applyAllTo(core);
  // The entry added first goes first; a hit does not move an entry, so this is order of age, not
  // of use. Dropping it releases only the reference held by the list.
  if (core->kept.size() >= NumericFormatCore::kKeptFormatters) core->kept.erase(core->kept.begin());
  core->kept.emplace_back(std::move(key), core->formatter);
}

// Writes the configuration onto the formatter. Numbers go through getNumericProperty, so an unset
// one is written with the locale's default, while unset separators and minus signs are not written
// and keep the platform's text.
void applyAllTo(NumericFormatCore* core) {
  st::CFNumberFormatter* f = core->formatter.get();
  auto textIf = [&](int index, Key key) {
    if (core->setFlags & kTextFlags[index]) st::CFNumberFormatterSetProperty(f, key, core->texts[index]);
  };
  if (core->kind == kNumberFormatKind) {
    textIf(kTextDecimalSeparator, Key::DecimalSeparator);
    textIf(kTextGroupingSeparator, Key::GroupingSeparator);
  } else {
    // Written on every pass, unlike the separators, because currencyMode can change without any
    // flag being raised. In mode 1 the ISO code takes the place of the symbol.
    st::CFNumberFormatterSetProperty(f, Key::CurrencySymbol,
                                     core->currencyMode == 1 ? getTextProperty(core, kTextCurrencyIsoCode, nullptr)
                                                             : getTextProperty(core, kTextCurrencySymbol, nullptr));
    textIf(kTextCurrencyDecimalSeparator, Key::CurrencyDecimalSeparator);
    textIf(kTextCurrencyGroupingSeparator, Key::CurrencyGroupingSeparator);
  }
  // Common step.
  st::CFNumberFormatterSetNumberProperty(f, NumKey::UseGroupingSeparator,
                                         static_cast<double>(getNumericProperty(core, kNumUseGrouping, nullptr)));
  textIf(kTextNegativeSymbol, Key::MinusSign);
  // The setter accepts any value up to the 32-bit maximum, so the platform's limit is applied
  // here; the getter still returns the number that was asked for.
  int64_t fraction = std::min<int64_t>(getNumericProperty(core, kNumFractionalDigits, nullptr),
                                       st::kCFNumberFormatterMaxFractionDigits);
  st::CFNumberFormatterSetNumberProperty(f, NumKey::MaxFractionDigits, static_cast<double>(fraction));
  st::CFNumberFormatterSetNumberProperty(f, NumKey::MinIntegerDigits,
                                         getNumericProperty(core, kNumLeadingZero, nullptr) ? 1 : 0);
  // Equal minimum and maximum pad with zeros: with two digits 1.5 shows as 1.50, and with a
  // minimum of 0 as 1.5.
  st::CFNumberFormatterSetNumberProperty(
      f, NumKey::MinFractionDigits,
      getNumericProperty(core, kNumTrailingZeros, nullptr) ? static_cast<double>(fraction) : 0);
  if (core->setFlags & kNumericFlags[kNumDigitsType])
    st::CFNumberFormatterSetProperty(f, Key::ZeroSymbol, encode(core->digitsType));
  std::u16string gp = getTextProperty(core, kTextGroupingPattern, nullptr);
  // The pattern "*" names no size, so the formatter keeps the sizes it has.
  if (!gp.empty() && gp[0] >= u'0' && gp[0] <= u'9') {
    int primary = gp[0] - u'0';
    // With "3" alone the second group must never close, and 1024 digits is out of reach: 1234567
    // becomes 1234,567. "3;*" repeats the first size for 1,234,567, and "3;2;*" gives 12,34,567.
    int secondary = 1024;
    if (gp.size() >= 3) secondary = gp[2] == u'*' ? primary : gp[2] - u'0';
    st::CFNumberFormatterSetNumberProperty(f, NumKey::GroupingSize, primary);
    st::CFNumberFormatterSetNumberProperty(f, NumKey::SecondaryGroupingSize, secondary);
  }
  // Affixes last: they expand the texts set above.
  if (core->kind == kNumberFormatKind) {
    // Only a format that was set is written; otherwise the locale's own affixes stay, including
    // layouts that no row describes.
    if (core->setFlags & kNumericFlags[kNumNegativeNumberFormat])
      applyRow(core, rowByIndex(3, core->negativeNumberFormat), false);
  } else {
    if (core->setFlags & kNumericFlags[kNumNegativeCurrencyFormat])
      applyRow(core, rowByIndex(1, core->negativeCurrencyFormat), false);
    if (core->setFlags & kNumericFlags[kNumPositiveCurrencyFormat])
      applyRow(core, rowByIndex(2, core->positiveCurrencyFormat), true);
    // With no increment, rounding follows from the fraction digits alone.
    st::CFNumberFormatterSetNumberProperty(f, NumKey::RoundingIncrement, 0);
  }
}

// Gives the zero of the locale's own digits. If the platform names none, the number 0 is formatted
// and its text taken, provided it is one code point in one or two units. 0 means that the zero is
// unknown, and callers test for it.
char32_t defaultZero(const NumericFormatCore* core) {
  std::u16string z = st::CFNumberFormatterCopyProperty(core->defaults.get(), Key::ZeroSymbol);
  if (z.empty()) st::CFNumberFormatterCreateStringWithInt64(core->defaults.get(), 0, &z);
  if (z.size() == 1) return z[0];
  size_t units = 0;
  if (z.size() == 2) {
    char32_t c = decodeCodePoint(z, 0, &units);
    if (units == 2) return c;
  }
  return 0;
}

// Shifts each of the locale's digits by its distance from zero: from U+0030 to U+0660 the digit 3
// becomes U+0663. Characters outside the ten source digits pass through, so digits that the
// formatter has already written in the wanted set stay as they are.
std::u16string substituteDigits(const NumericFormatCore* core, std::u16string text) {
  if (!(core->setFlags & kNumericFlags[kNumDigitsType])) return text;
  char32_t from = defaultZero(core);
  if (from == core->digitsType || from == 0) return text;
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t units = 1;
    char32_t c = decodeCodePoint(text, i, &units);
    if (c >= from && c <= from + 9)
      out += encode(core->digitsType + (c - from));
    else
      out.append(text, i, units);
    // Moves on by whole code points; going unit by unit would split digits beyond U+FFFF.
    i += units;
  }
  return out;
}

}  // namespace

// Reduces the text on one side of a number to marks, spaces and at most one $. A mark or space is
// taken off the front, then off the back, and whatever is left counts as the currency without
// being checked. "(€ " gives "($ " with the currency from 1 to 2; equal start and end mean that
// there is none.
std::u16string affixToPattern(std::u16string_view affix, std::u16string_view minus, size_t* currencyStart,
                              size_t* currencyEnd) {
  *currencyStart = *currencyEnd = 0;
  size_t pos = 0, end = affix.size();
  // One directional mark in front, which some locales place before the sign, is not part of the
  // layout.
  if (pos < end && isDirectionalMark(affix[pos])) ++pos;
  // Returns the mark found at a position, or 0, and its length, since the minus sign can be longer
  // than one unit. The position must lie inside the affix.
  auto markAt = [&](size_t at, size_t* len) -> char16_t {
    char16_t c = affix[at];
    *len = 1;
    if (c == u'(' || c == u')') return c;
    if (!minus.empty() && affix.substr(at, minus.size()) == minus) {
      *len = minus.size();
      return u'-';
    }
    return 0;
  };
  std::u16string lead, trail;
  if (pos < end) {
    size_t len;
    if (char16_t m = markAt(pos, &len)) {
      lead += m;
      pos += len;
      if (pos < end && isSpace(affix[pos])) lead += u' ', ++pos;
    } else if (isSpace(affix[pos])) {
      lead += u' ';
      ++pos;
    }
  }
  if (end > pos) {
    char16_t last = affix[end - 1];
    // The length test keeps the subtraction from wrapping, and it stops a minus already taken off
    // the front from being counted again at the back: the affix "-" must give "-", not "--".
    bool minusLast = !minus.empty() && end - pos >= minus.size() && affix.substr(end - minus.size(), minus.size()) == minus;
    if (last == u'(' || last == u')' || minusLast) {
      trail = minusLast && !(last == u'(' || last == u')') ? u"-" : std::u16string(1, last);
      end -= minusLast && !(last == u'(' || last == u')') ? minus.size() : 1;
      // A space before the closing mark goes in front of it in the pattern, so "$ -" comes out in
      // the same order and matches the row "$ -#".
      if (end > pos && isSpace(affix[end - 1])) trail.insert(trail.begin(), u' '), --end;
    } else if (isSpace(last)) {
      trail = u" ";
      --end;
    }
  }
  std::u16string out = lead;
  if (end > pos) {
    out += u'$';
    *currencyStart = pos;
    *currencyEnd = end;
  }
  out += trail;
  if (out.size() > 7) out.resize(7);
  return out;
}

// Returns null with a status on a bad kind, an unresolved locale or a missing platform formatter.
// A null core is accepted by the other methods, which answer with an error or, in one case, false.
std::unique_ptr<NumericFormatCore> createNumericFormatCore(const LocaleRecord* request, int kind,
                                                           LocaleStatus* status) {
  setNumericStatus(status, 0);
  if (kind != kNumberFormatKind && kind != kCurrencyFormatKind) {
    setNumericStatus(status, kLocaleIllegalArgument);
    return nullptr;
  }
  auto core = std::make_unique<NumericFormatCore>();
  core->kind = kind;
  // Kept apart from the caller's status so that a warning from the lookup survives to the end: a
  // request for de-XX can succeed with a core for de-DE and still report the fallback.
  LocaleStatus s = 0;
  openLocalePair(&core->locales, request, "numberformat", &s);
  if (!core->locales.actual) {
    setNumericStatus(status, kLocaleMemoryAllocation);
    return nullptr;
  }
  auto style = kind == kCurrencyFormatKind ? st::kCFNumberFormatterCurrencyStyle : st::kCFNumberFormatterDecimalStyle;
  const st::CFLocale* locale = core->locales.actual->platform.get();
  core->formatter = st::CFNumberFormatterCreate(locale, style);
  // Two separate formatters, because the getters need values that no setter has changed. Sharing
  // one would make an earlier change look like the locale's default.
  core->defaults = st::CFNumberFormatterCreate(locale, style);
  if (!core->formatter || !core->defaults) {
    setNumericStatus(status, kLocalePlatformApiFailed);
    return nullptr;
  }
  // A currency core shows the symbol until asked for the code.
  applyAll(core.get());
  setNumericStatus(status, s);
  return core;
}

// Gives the stored value once the property was set, and the locale's default until then. An affix
// format with no row in the table returns 1 and reports unsupported through the status.
int64_t getNumericProperty(const NumericFormatCore* core, int index, LocaleStatus* status) {
  setNumericStatus(status, 0);
  if (!core || index < 0 || index > 7) {
    setNumericStatus(status, kLocaleIllegalArgument);
    return 0;
  }
  bool set = core->setFlags & kNumericFlags[index];
  const st::CFNumberFormatter* d = core->defaults.get();
  switch (index) {
    case kNumFractionalDigits:
      return set ? core->fractionalDigits
                 : static_cast<int64_t>(st::CFNumberFormatterCopyNumberProperty(d, NumKey::MaxFractionDigits));
    case kNumUseGrouping:
      return set ? (core->attributes & 1) != 0 : st::CFNumberFormatterCopyNumberProperty(d, NumKey::UseGroupingSeparator) != 0;
    case kNumDigitsType: return set ? core->digitsType : defaultZero(core);
    case kNumLeadingZero:
      return set ? (core->attributes & 2) != 0 : st::CFNumberFormatterCopyNumberProperty(d, NumKey::MinIntegerDigits) != 0;
    case kNumTrailingZeros:
      // The platform has no such switch, so it is inferred: 2 and 2 fraction digits mean that
      // zeros are kept, 0 and 3 mean that they are not.
      return set ? (core->attributes & 4) != 0
                 : st::CFNumberFormatterCopyNumberProperty(d, NumKey::MaxFractionDigits) ==
                       st::CFNumberFormatterCopyNumberProperty(d, NumKey::MinFractionDigits);
    case kNumNegativeNumberFormat: return set ? core->negativeNumberFormat : defaultAffixFormat(core, true, 3, status);
    case kNumNegativeCurrencyFormat:
      return set ? core->negativeCurrencyFormat : defaultAffixFormat(core, true, 1, status);
    default: return set ? core->positiveCurrencyFormat : defaultAffixFormat(core, false, 2, status);
  }
}

// A refused value leaves the core unchanged, because the flag and the rebuild come after the
// checks.
void setNumericProperty(NumericFormatCore* core, int index, int64_t value, LocaleStatus* status) {
  setNumericStatus(status, 0);
  if (!core || index < 0 || index > 7 || value < 0 || value > std::numeric_limits<int32_t>::max()) {
    setNumericStatus(status, kLocaleIllegalArgument);
    return;
  }
  // Relies on the three affix formats having the highest property indices; a new property placed
  // behind them would be refused for these locales too.
  if (index >= kNumNegativeNumberFormat && isRefusingLocale(core)) {
    setNumericStatus(status, kLocaleUnsupported);
    return;
  }
  auto v = static_cast<int32_t>(value);
  bool ok = true;
  switch (index) {
    case kNumFractionalDigits: core->fractionalDigits = v; break;
    case kNumUseGrouping: core->attributes = v ? core->attributes | 1 : core->attributes & ~1u; break;
    case kNumLeadingZero: core->attributes = v ? core->attributes | 2 : core->attributes & ~2u; break;
    case kNumTrailingZeros: core->attributes = v ? core->attributes | 4 : core->attributes & ~4u; break;
    // The bound 1114102 is 0x10FFFF minus 9, so the nine digits after the zero still lie within
    // the code point range when substituteDigits adds their offset.
    case kNumDigitsType:
      // Only the zero of a decimal digit set can stand for the digits.
      ok = v <= 1114102 && isValidCodePoint(static_cast<char32_t>(v)) &&
           st::CFCharacterIsDecimalZero(static_cast<char32_t>(v));
      if (ok) core->digitsType = static_cast<uint32_t>(v);
      break;
    // The limits 4, 15 and 3 are the highest indices of kinds 3, 1 and 2 in kAffixRows, so
    // rowByIndex finds a row for each accepted value. More rows need higher limits here.
    case kNumNegativeNumberFormat: ok = v <= 4; if (ok) core->negativeNumberFormat = v; break;
    case kNumNegativeCurrencyFormat: ok = v <= 15; if (ok) core->negativeCurrencyFormat = v; break;
    default: ok = v <= 3; if (ok) core->positiveCurrencyFormat = v; break;
  }
  if (!ok) {
    setNumericStatus(status, kLocaleInvalidAttrValue);
    return;
  }
  // The flag must be up before applyAll, since both the configuration key and the writing of
  // properties read it.
  core->setFlags |= kNumericFlags[index];
  applyAll(core);
}

std::u16string getTextProperty(const NumericFormatCore* core, int index, LocaleStatus* status) {
  setNumericStatus(status, 0);
  if (!core || index < 0 || index > 7) {
    setNumericStatus(status, kLocaleIllegalArgument);
    return {};
  }
  if (core->setFlags & kTextFlags[index]) return core->texts[index];
  if (index == kTextGroupingPattern) {
    // Sizes 3 and 0 give "3;*", sizes 3 and 2 give "3;2;*". Clamping to 0 through 9 keeps each
    // size one character, which applyAllTo counts on when it reads the pattern by position.
    int g = static_cast<int>(st::CFNumberFormatterCopyNumberProperty(core->defaults.get(), NumKey::GroupingSize));
    int s = static_cast<int>(st::CFNumberFormatterCopyNumberProperty(core->defaults.get(), NumKey::SecondaryGroupingSize));
    std::u16string out(1, static_cast<char16_t>(u'0' + std::clamp(g, 0, 9)));
    if (s != 0) out += u';', out += static_cast<char16_t>(u'0' + std::clamp(s, 0, 9));
    return out + u";*";
  }
  std::u16string t = st::CFNumberFormatterCopyProperty(core->defaults.get(), kTextKeys[index]);
  // A locale without a currency gets the generic sign, or XXX, the ISO code for no currency, so
  // the currency place in a layout does not end up empty.
  if (t.empty() && index == kTextCurrencySymbol) return u"\u00A4";
  if (t.empty() && index == kTextCurrencyIsoCode) return u"XXX";
  return t;
}

// Empty text is refused for each property, so a symbol cannot be removed this way. An ISO code
// must be three capitals from A to Z; separators and the minus sign may have up to three units.
void setTextProperty(NumericFormatCore* core, int index, std::u16string_view text, LocaleStatus* status) {
  setNumericStatus(status, 0);
  bool ok = core && index >= 0 && index <= 7 && !text.empty();
  if (ok) {
    switch (index) {
      case kTextCurrencySymbol: ok = text.size() <= 127; break;
      case kTextCurrencyIsoCode:
        ok = text.size() == 3;
        for (char16_t c : text) ok = ok && c >= u'A' && c <= u'Z';
        break;
      case kTextGroupingPattern: ok = validGroupingPattern(text); break;
      default: ok = text.size() <= 3; break;
    }
  }
  if (!ok) {
    setNumericStatus(status, kLocaleIllegalArgument);
    return;
  }
  // The text is copied, so the caller's buffer need not outlive the call.
  core->texts[index].assign(text);
  core->setFlags |= kTextFlags[index];
  applyAll(core);
}

// Whole numbers have their own path because a double holds integers exactly only up to 2 to the
// power 53.
std::u16string formatInteger(NumericFormatCore* core, int64_t value, LocaleStatus* status) {
  setNumericStatus(status, 0);
  std::u16string out;
  if (!core || !st::CFNumberFormatterCreateStringWithInt64(core->formatter.get(), value, &out)) {
    setNumericStatus(status, kLocalePlatformApiFailed);
    return {};
  }
  return substituteDigits(core, std::move(out));
}

std::u16string formatDouble(NumericFormatCore* core, double value, LocaleStatus* status) {
  // NaN gets a fixed text before the core or the status is looked at.
  if (std::isnan(value)) return u"NaN";
  setNumericStatus(status, 0);
  std::u16string out;
  if (!core || !st::CFNumberFormatterCreateStringWithValue(core->formatter.get(), value, &out)) {
    setNumericStatus(status, kLocalePlatformApiFailed);
    return {};
  }
  return substituteDigits(core, std::move(out));
}

// The choice between symbol and code is stored in the core, and the formatter is switched only
// when it differs from the last call. A core for plain numbers ignores withSymbol.
std::u16string formatCurrency(NumericFormatCore* core, double value, bool withSymbol, LocaleStatus* status) {
  if (std::isnan(value)) return u"NaN";
  if (core && core->kind == kCurrencyFormatKind) {
    int mode = withSymbol ? 0 : 1;
    if (mode != core->currencyMode) {
      core->currencyMode = mode;
      applyAll(core);
    }
  }
  return formatDouble(core, value, status);
}

namespace {

// Reads a number from a view of the text, which must outlive the scanner. The symbols are fetched
// once beforehand because scanNumber may make many attempts. The format uses the negative number
// indices: 0 parentheses, 1 and 2 minus in front, 3 and 4 minus behind.
struct Scanner {
  const NumericFormatCore* core;
  std::u16string_view text;
  int mode;
  int32_t format;
  std::u16string minus, grouping, decimal;
  char32_t zero;

  bool matchAt(size_t at, std::u16string_view token) const {
    // An empty token must not match, or a missing grouping separator would be found at every
    // position. The comparison is on normalized characters, so U+2212 in the text matches a plain
    // minus.
    if (token.empty() || at + token.size() > text.size()) return false;
    return compareNormalized(text.substr(at, token.size()), token) == 0;
  }
  // Gives the digit's value or -1. Digits of other scripts are read through normalization, so
  // U+0663 is 3, and the core's own set is tried after that. Past the end units is left untouched.
  int digitAt(size_t at, size_t* units) const {
    if (at >= text.size()) return -1;
    char32_t raw = decodeCodePoint(text, at, units);
    char32_t c = normalizeCharacter(raw);
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (zero && raw >= zero && raw <= zero + 9) return static_cast<int>(raw - zero);
    return -1;
  }
  bool spaceAt(size_t at) const { return at < text.size() && isParserWhitespace(text[at]); }

  // One attempt from `from`; false when no number is read there. *skipped
  // is where the attempt's leading whitespace ended: attempts from inside
  // that whitespace fare the same, so the caller goes on from there.
  bool attempt(size_t from, NumberScan* out, size_t* skipped) const {
    size_t i = from, n = text.size();
    if (mode == kScanParseNumber)
      while (spaceAt(i)) ++i;
    *skipped = i;
    bool prefix = false, suffix = false;
    std::u16string_view open = format == 0 ? std::u16string_view(u"(") : std::u16string_view(minus);
    std::u16string_view close = format == 0 ? std::u16string_view(u")") : std::u16string_view(minus);
    // With formats 3 and 4 the minus stands behind the number, so none is looked for here. In
    // currency mode signs are left alone, as parseCurrency judges both sides itself.
    if (mode != kScanCurrency && format != 3 && format != 4) {
      size_t j = i;
      if (j < n && isDirectionalMark(text[j])) ++j;
      if (matchAt(j, open)) {
        prefix = true;
        i = j + open.size();
        if (spaceAt(i)) ++i;
      }
    }
    size_t numberStart = i;
    std::string digits;
    size_t units = 1;
    // Group sizes are not checked, so "1,2,3" reads as 123. A separator is skipped only when a
    // digit follows it, which ends the number in "1, 2" after the 1.
    for (int d; (d = digitAt(i, &units)) >= 0;) {
      digits += static_cast<char>('0' + d);
      i += units;
      size_t after = i + grouping.size();
      size_t u2;
      if (matchAt(i, grouping) && digitAt(after, &u2) >= 0) i = after;
    }
    if (matchAt(i, decimal)) {
      size_t j = i + decimal.size();
      std::string fraction;
      for (int d; (d = digitAt(j, &units)) >= 0; j += units) fraction += static_cast<char>('0' + d);
      // "5." and ".5" both count as numbers, but a lone separator is not taken.
      if (!fraction.empty() || !digits.empty()) {
        digits += '.';
        digits += fraction;
        i = j;
      }
    }
    if (digits.empty() || digits == ".") return false;
    if (mode != kScanCurrency && format != 1 && format != 2) {
      size_t j = i;
      if (spaceAt(j) && matchAt(j + 1, close)) ++j;
      // In format 0 a closing parenthesis belongs to the number only if an opening one was found;
      // the check after this block refuses "(5" without its partner.
      if (matchAt(j, close) && !(format == 0 && !prefix)) {
        suffix = true;
        i = j + close.size();
      }
    }
    if (format == 0 && prefix && !suffix) return false;
    size_t end = i;
    if (mode == kScanParseNumber)
      while (spaceAt(end)) ++end;
    double v = 0;
    // The digits were gathered as plain ASCII with a point, whatever the text used, so this step
    // does not depend on the locale.
    if (!parseDecimalText(digits, &v, true)) return false;
    out->value = (prefix || suffix) ? -v : v;
    // For parseNumber the leading whitespace is part of the span, just as the trailing whitespace
    // was added to the end, because it requires the span to cover the whole text. Otherwise the
    // span begins at the sign's attempt or at the first digit.
    out->start = static_cast<int32_t>(mode == kScanParseNumber || prefix ? from : numberStart);
    if (prefix && mode != kScanParseNumber) out->start = static_cast<int32_t>(from);
    out->end = static_cast<int32_t>(end);
    return true;
  }
};

// The format stays 1, a minus in front, for currency mode and for currency cores; only a number
// core brings its own. Currency mode also reads with the currency separators, which a locale may
// define differently.
Scanner makeScanner(const NumericFormatCore* core, std::u16string_view text, int mode) {
  Scanner s{core, text, mode, 1, {}, {}, {}, 0};
  bool currency = mode == kScanCurrency;
  s.minus = getTextProperty(core, kTextNegativeSymbol, nullptr);
  s.grouping = getTextProperty(core, currency ? kTextCurrencyGroupingSeparator : kTextGroupingSeparator, nullptr);
  s.decimal = getTextProperty(core, currency ? kTextCurrencyDecimalSeparator : kTextDecimalSeparator, nullptr);
  s.zero = static_cast<char32_t>(getNumericProperty(core, kNumDigitsType, nullptr));
  if (!currency && core->kind == kNumberFormatKind)
    s.format = static_cast<int32_t>(getNumericProperty(core, kNumNegativeNumberFormat, nullptr));
  return s;
}

}  // namespace

// Tries each start in turn and returns the first number found: in "abc 12" the attempt at 4
// succeeds with start 4 and end 6. With no number the result keeps its initial values and the
// status tells of the failure.
NumberScan scanNumber(const NumericFormatCore* core, std::u16string_view text, int mode, LocaleStatus* status) {
  setNumericStatus(status, 0);
  NumberScan r;
  if (!core || text.empty()) {
    setNumericStatus(status, core ? kLocaleParseError : kLocaleIllegalArgument);
    return r;
  }
  Scanner s = makeScanner(core, text, mode);
  for (size_t from = 0; from < text.size();) {
    size_t skipped = from;
    if (s.attempt(from, &r, &skipped)) return r;
    // The step of at least one guarantees an end. Jumping over whitespace that was already skipped
    // keeps a long run of blanks from being read again from each position inside it.
    from = std::max(from + 1, skipped);
  }
  setNumericStatus(status, kLocaleParseError);
  return r;
}

double parseNumber(const NumericFormatCore* core, std::u16string_view text, LocaleStatus* status) {
  NumberScan r = scanNumber(core, text, kScanParseNumber, status);
  if (localeFailed(status)) return std::numeric_limits<double>::quiet_NaN();
  // The whole text must be used, so " 12 " passes while "12x" gives NaN.
  if (r.start != 0 || static_cast<size_t>(r.end) != text.size()) {
    setNumericStatus(status, kLocaleParseError);
    return std::numeric_limits<double>::quiet_NaN();
  }
  return r.value;
}

// Accepts a number anywhere in the text and returns where it stood. On failure both positions hold
// the largest 32-bit value, so they cannot be taken for a real span.
NumberScan parseNumberResult(const NumericFormatCore* core, std::u16string_view text, LocaleStatus* status) {
  NumberScan r = scanNumber(core, text, kScanParse, status);
  if (localeFailed(status)) return {std::numeric_limits<double>::quiet_NaN(), 2147483647, 2147483647};
  return r;
}

// Scans the bare number first, then turns the text on both sides into a pattern and looks up its
// sign and layout. "-$5" gives "-$#" with mask 32, which fits negative format 1 and returns -5
// with "$"; under format 0, whose mask is 1, it is a parse error.
CurrencyParse parseCurrency(const NumericFormatCore* core, std::u16string_view text, LocaleStatus* status) {
  CurrencyParse fail{std::numeric_limits<double>::quiet_NaN(), {}};
  setNumericStatus(status, 0);
  // Outer whitespace must go before the sides are examined, as it would otherwise enter the
  // pattern and match no row. The positions of the scan refer to the trimmed text.
  size_t a = 0, b = text.size();
  while (a < b && isParserWhitespace(text[a])) ++a;
  while (b > a && isParserWhitespace(text[b - 1])) --b;
  std::u16string_view t = text.substr(a, b - a);
  NumberScan scan = scanNumber(core, t, kScanCurrency, status);
  if (localeFailed(status)) return fail;
  std::u16string minus = getTextProperty(core, kTextNegativeSymbol, nullptr);
  std::u16string_view pre = t.substr(0, static_cast<size_t>(scan.start));
  std::u16string_view suf = t.substr(static_cast<size_t>(scan.end));
  size_t ps, pe, ss, se;
  std::u16string pattern = affixToPattern(pre, minus, &ps, &pe) + u"#" + affixToPattern(suf, minus, &ss, &se);
  const AffixRow* row = rowByPattern(pattern);
  if (!row) {
    setNumericStatus(status, kLocaleParseError);
    return fail;
  }
  bool negative = row->kind == 1 || row->kind == 3;
  int current = static_cast<int>(
      getNumericProperty(core, negative ? kNumNegativeCurrencyFormat : kNumPositiveCurrencyFormat, nullptr));
  // The core's format is looked up among the currency kinds even when the text had no currency.
  // "-5" has mask 224 and so passes under format 1 with mask 32, but not under format 0, where
  // "(5)" would.
  const AffixRow* want = rowByIndex(negative ? 1 : 2, current);
  if (!want || !(want->mask & row->mask)) {
    setNumericStatus(status, kLocaleParseError);
    return fail;
  }
  CurrencyParse r;
  r.value = negative ? -scan.value : scan.value;
  // The currency is returned as written, without comparing it to the core's symbol or code, so
  // that is up to the caller. It stays empty for a bare number.
  if (pe > ps)
    r.currency.assign(pre.substr(ps, pe - ps));
  else if (se > ss)
    r.currency.assign(suf.substr(ss, se - ss));
  return r;
}

void setCurrency(NumericFormatCore* core, std::u16string_view isoCode, std::u16string_view symbol,
                 LocaleStatus* status) {
  setTextProperty(core, kTextCurrencyIsoCode, isoCode, status);
  // If the code is refused, the symbol is left alone, so a new symbol is not paired with an old
  // code.
  if (localeFailed(status)) return;
  setTextProperty(core, kTextCurrencySymbol, symbol, status);
}

// The symbol belongs to the core's own ISO code, so an amount in another currency must not be
// shown with it: a core for EUR answers false to USD. A null core gives false with status 0.
bool formattingWithCurrencySymbolIsSafe(const NumericFormatCore* core, std::u16string_view isoCode,
                                        LocaleStatus* status) {
  setNumericStatus(status, 0);
  return core && getTextProperty(core, kTextCurrencyIsoCode, nullptr) == isoCode;
}

}  // namespace tq::ios
