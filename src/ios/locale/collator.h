#pragma once
// The collator of the globalization classes: six option bits, the locale
// pair resolved for "collation" and the platform compare flags derived from
// the bits, with the locale-aware three-way comparison of UTF-16 texts.
#include <cstdint>
#include <memory>

#include "ios/locale/locale_services.h"

namespace tq::ios {

enum CollatorOption : uint32_t {
  kCollatorIgnoreCase = 1,
  kCollatorIgnoreSymbols = 2,
  kCollatorIgnoreKanaType = 4,
  kCollatorIgnoreDiacritics = 8,
  kCollatorIgnoreCharacterWidth = 16,
  kCollatorNumericComparison = 32,
};

enum CollatorMode : int { kCollatorSorting = 0, kCollatorMatching = 1 };

struct CollatorRecord {
  uint32_t attributes = 0;
  LocalePair locales;
  uint64_t compareOptions = standin::kCFCompareLocalized;

  // Rebuilds compareOptions from the attributes (replaced, not merged).
  static void applyOptions(CollatorRecord* collator);
  // -1, 0 or 1. Each text is taken whole by its count (-1: up to a zero
  // unit); zero units inside a counted text take part in the comparison.
  // An empty text sorts first without asking the platform. A null status:
  // 0 and nothing done; null arguments: 6. The texts are compared in place
  // (no platform strings are made, so no allocation can fail here).
  static int32_t compare(const CollatorRecord* collator, const char16_t* text1, int64_t count1,
                         const char16_t* text2, int64_t count2, LocaleStatus* status);
};

// 12 for ignoreSymbols and ignoreKanaType (no platform counterpart); leaves
// the status alone for the other values.
void checkCollatorAttributeSupport(uint32_t attribute, LocaleStatus* status);

// A collator for the request (null: "i-default"); null with 14 when it
// cannot be made. The status carries the resolution's warnings.
std::unique_ptr<CollatorRecord> createCollatorCore(const LocaleRecord* request, LocaleStatus* status);
// Clears the status; an invalid bit gives 6 and changes nothing; bits 2 and
// 4 give 12 but still change.
void setCollatorOption(CollatorRecord* core, uint32_t bit, bool on, LocaleStatus* status);
bool getCollatorOption(const CollatorRecord* core, uint32_t bit);
// Matching sets bits 1, 2, 4, 8 and 16, sorting clears them; both clear 32.
// Any other mode gives 6.
void applyCollatorMode(CollatorRecord* core, int mode, LocaleStatus* status);
inline int32_t compareStrings(const CollatorRecord* core, const char16_t* text1, int64_t length1,
                              const char16_t* text2, int64_t length2, LocaleStatus* status) {
  return CollatorRecord::compare(core, text1, length1, text2, length2, status);
}

}  // namespace tq::ios
