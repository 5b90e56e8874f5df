/*
 * Compares UTF-16 texts by locale through the platform's comparison, with the switches held as
 * attribute bits. The setters change the bits and then rebuild the platform flags from them. The
 * comparison reads only those flags, so code that writes the bits directly must call applyOptions
 * before comparing.
 */
#include "ios/locale/collator.h"

#include <new>
#include <string>

namespace tq::ios {

namespace st = tq::standin;

void CollatorRecord::applyOptions(CollatorRecord* c) {
  if (!c) return;
  // Symbols and kana type have no flag here, so their bits are stored but do not alter a
  // comparison. Attributes 33 (1 + 32) give localized, case-insensitive and numeric.
  uint64_t o = st::kCFCompareLocalized;
  if (c->attributes & kCollatorIgnoreCase) o |= st::kCFCompareCaseInsensitive;
  if (c->attributes & kCollatorNumericComparison) o |= st::kCFCompareNumerically;
  if (c->attributes & kCollatorIgnoreDiacritics) o |= st::kCFCompareDiacriticInsensitive;
  if (c->attributes & kCollatorIgnoreCharacterWidth) o |= st::kCFCompareWidthInsensitive;
  c->compareOptions = o;
}

int32_t CollatorRecord::compare(const CollatorRecord* c, const char16_t* text1, int64_t count1,
                                const char16_t* text2, int64_t count2, LocaleStatus* status) {
  if (!status) return 0;
  *status = 0;
  if (!c || !text1 || !text2) {
    *status = kLocaleIllegalArgument;
    return 0;
  }
  size_t n1 = count1 < 0 ? std::char_traits<char16_t>::length(text1) : static_cast<size_t>(count1);
  size_t n2 = count2 < 0 ? std::char_traits<char16_t>::length(text2) : static_cast<size_t>(count2);
  // With one text empty the order is settled here, and the status stays 0 even when no locale
  // record was resolved.
  if (n1 == 0 || n2 == 0) return n1 == n2 ? 0 : (n1 == 0 ? -1 : 1);
  // The texts are compared where they are: no platform strings are made.
  const st::CFLocale* locale = nullptr;
  if (c->locales.actual)
    locale = c->locales.actual->platform.get();
  else
    *status = kLocaleIllegalArgument;
  // A missing locale record is reported through the status, yet the comparison still runs, with a
  // null locale, and its result is returned.
  st::CFComparisonResult r = st::CFStringCompareCharactersWithOptionsAndLocale(
      text1, static_cast<long>(n1), text2, static_cast<long>(n2), c->compareOptions, locale);
  return r == st::kCFCompareLessThan ? -1 : r == st::kCFCompareGreaterThan ? 1 : 0;
}

void checkCollatorAttributeSupport(uint32_t attribute, LocaleStatus* status) {
  // Writes only on a match, so the caller clears the status beforehand.
  if (status && (attribute == kCollatorIgnoreSymbols || attribute == kCollatorIgnoreKanaType))
    *status = kLocaleUnsupported;
}

std::unique_ptr<CollatorRecord> createCollatorCore(const LocaleRecord* request, LocaleStatus* status) {
  if (status) *status = 0;
  std::unique_ptr<CollatorRecord> c(new (std::nothrow) CollatorRecord());
  if (!c) {
    if (status) *status = kLocaleMemoryAllocation;
    return nullptr;
  }
  CollatorRecord::applyOptions(c.get());
  openLocalePair(&c->locales, request, "collation", status);
  // Both halves of the pair are required; this failure replaces whatever status the resolution
  // left.
  if (!c->locales.actual || !c->locales.requested) {
    if (status) *status = kLocaleMemoryAllocation;
    return nullptr;
  }
  return c;
}

namespace {

bool validBit(uint32_t bit) {
  // Accepts exactly one known bit: 0, 64 and combinations such as 3 are refused.
  switch (bit) {
    case kCollatorIgnoreCase: case kCollatorIgnoreSymbols: case kCollatorIgnoreKanaType:
    case kCollatorIgnoreDiacritics: case kCollatorIgnoreCharacterWidth: case kCollatorNumericComparison:
      return true;
    default:
      return false;
  }
}

}  // namespace

void setCollatorOption(CollatorRecord* core, uint32_t bit, bool on, LocaleStatus* status) {
  if (status) *status = 0;
  if (!core || !validBit(bit)) {
    if (status) *status = kLocaleIllegalArgument;
    return;
  }
  // May leave the unsupported status, which does not stop the change below.
  checkCollatorAttributeSupport(bit, status);
  if (on)
    core->attributes |= bit;
  else
    core->attributes &= ~bit;
  CollatorRecord::applyOptions(core);
}

bool getCollatorOption(const CollatorRecord* core, uint32_t bit) { return core && (core->attributes & bit) != 0; }

void applyCollatorMode(CollatorRecord* core, int mode, LocaleStatus* status) {
  if (status) *status = 0;
  constexpr uint32_t kMatching = kCollatorIgnoreCase | kCollatorIgnoreSymbols | kCollatorIgnoreKanaType |
                                 kCollatorIgnoreDiacritics | kCollatorIgnoreCharacterWidth;
  if (!core || (mode != kCollatorSorting && mode != kCollatorMatching)) {
    if (status) *status = kLocaleIllegalArgument;
    return;
  }
  if (mode == kCollatorMatching)
    core->attributes |= kMatching;
  else
    core->attributes &= ~kMatching;
  // Numeric comparison is cleared in both modes, so it has to be set again after a mode change.
  // Attributes 63 become 31 for matching and 0 for sorting.
  core->attributes &= ~static_cast<uint32_t>(kCollatorNumericComparison);
  CollatorRecord::applyOptions(core);
}

}  // namespace tq::ios
