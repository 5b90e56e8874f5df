/*
 * Turns the format bits of a segment's entries into lists of OpenType features and drives
 * substitution, measuring, kerning and positioning with them. For each layout table the step
 * reduces the segment to the set of selector values that occur in it, keeps the records that
 * match, and passes their tags to the lookups. The lookups call back with indices into that same
 * list, and the filter then tests the exact glyph sequence, so the first choice may be coarse. One
 * feature list on the stack serves both tables and is refilled between them. Substitution can move
 * the end of the segment, so every later stage works with the end it returned. Errors collect in
 * the buffer, and the stages check it before going on.
 */
#include "text/layout/feature_application.h"

#include <iterator>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/layout/opentype_layout.h"
#include "text/unicode/unicode.h"

namespace tq::text {

namespace {

// The array reference of length 5 admits four characters plus the terminator, so a tag of another
// length does not compile; shorter tags are padded, as in "lao ".
constexpr uint32_t tagOf(const char (&s)[5]) { return makeLayoutTag(s[0], s[1], s[2], s[3]); }
// Selector value v is represented by bit v, so one mask can name several accepted values: values 1
// and 2 give 2 | 4 = 6. The argument must stay below 32, which callers ensure by masking the field
// first.
constexpr uint32_t bit(uint32_t v) { return 1u << v; }

// Both wrappers fix the rotation themselves and ignore the record's parameter. A sequence with
// rotation 2 or 3 satisfies neither, so features guarded by them do not act on it.
int32_t notRotated(const LayoutBuffer* b, const int32_t* p, int32_t n, int32_t) { return allRotated(b, p, n, 0); }
int32_t rotatedOnce(const LayoutBuffer* b, const int32_t* p, int32_t n, int32_t) { return allRotated(b, p, n, 1); }

constexpr uint32_t kCapsOrTitle = bit(1) | bit(2);

// Substitution features in application order.
const FeatureRecord kSubstitutions[] = {
    {tagOf("case"), nullptr, 0, kSelectTypographicCase, kCapsOrTitle, 0, 0},
    {tagOf("titl"), nullptr, 0, kSelectTypographicCase, bit(1), kSelectTitleFlag, bit(1)},
    {tagOf("ccmp"), nullptr, 0, kSelectAlways, 0, 0, 0},
    {tagOf("locl"), nullptr, 0, kSelectAlways, 0, 0, 0},
    {tagOf("vert"), rotatedOnce, 1, kSelectAlways, 0, 0, 0},
    {tagOf("lnum"), nullptr, 0, kSelectDigitCase, bit(1), 0, 0},
    {tagOf("onum"), nullptr, 0, kSelectDigitCase, bit(2), 0, 0},
    {tagOf("pnum"), nullptr, 0, kSelectDigitWidth, bit(1), 0, 0},
    {tagOf("tnum"), nullptr, 0, kSelectDigitWidth, bit(2), 0, 0},
    {tagOf("zero"), nullptr, 0, kSelectSlashedZero, bit(1), 0, 0},
    {tagOf("c2sc"), nullptr, 0, kSelectTypographicCase, bit(3), 0, 0},
    {tagOf("smcp"), nullptr, 0, kSelectTypographicCase, bit(4), 0, 0},
    {tagOf("jp78"), nullptr, 0, kSelectCjkForm, bit(1), 0, 0},
    {tagOf("jp83"), nullptr, 0, kSelectCjkForm, bit(2), 0, 0},
    {tagOf("jp90"), nullptr, 0, kSelectCjkForm, bit(3), 0, 0},
    {tagOf("jp04"), nullptr, 0, kSelectCjkForm, bit(4), 0, 0},
    {tagOf("expt"), nullptr, 0, kSelectCjkForm, bit(5), 0, 0},
    {tagOf("hojo"), nullptr, 0, kSelectCjkForm, bit(6), 0, 0},
    {tagOf("nlck"), nullptr, 0, kSelectCjkForm, bit(7), 0, 0},
    {tagOf("trad"), nullptr, 0, kSelectCjkForm, bit(8), 0, 0},
    {tagOf("tnam"), nullptr, 0, kSelectCjkForm, bit(9), 0, 0},
    {tagOf("simp"), nullptr, 0, kSelectCjkForm, bit(10), 0, 0},
    {tagOf("hkna"), notRotated, 0, kSelectKanaVariant, bit(1), 0, 0},
    {tagOf("vkna"), rotatedOnce, 1, kSelectKanaVariant, bit(1), 0, 0},
    {tagOf("fwid"), nullptr, 0, kSelectWidthVariant, bit(1), 0, 0},
    {tagOf("hwid"), nullptr, 0, kSelectWidthVariant, bit(2), 0, 0},
    {tagOf("qwid"), nullptr, 0, kSelectWidthVariant, bit(3), 0, 0},
    {tagOf("twid"), nullptr, 0, kSelectWidthVariant, bit(4), 0, 0},
    {tagOf("pwid"), nullptr, 0, kSelectWidthVariant, bit(5), 0, 0},
    {tagOf("pkna"), nullptr, 0, kSelectProportionalKana, bit(1), 0, 0},
    {tagOf("ital"), nullptr, 0, kSelectItalic, bit(1), 0, 0},
    {tagOf("rlig"), nullptr, 0, kSelectLigatureBit0, bit(1), 0, 0},
    {tagOf("liga"), nullptr, 0, kSelectLigatureBit0 + 1, bit(1), 0, 0},
    {tagOf("clig"), nullptr, 0, kSelectLigatureBit0 + 1, bit(1), 0, 0},
    {tagOf("dlig"), nullptr, 0, kSelectLigatureBit0 + 2, bit(1), 0, 0},
    {tagOf("hlig"), nullptr, 0, kSelectLigatureBit0 + 3, bit(1), 0, 0},
};

// "palt" and "vpal" share a selector and are told apart by their predicates alone: both may be
// kept for a run, but one sequence can pass just one of them. "kern" asks for join value 1, the
// same value that enables the legacy kerning in applyOpenTypeStep.
const FeatureRecord kPositionings[] = {
    {tagOf("cpsp"), nullptr, 0, kSelectTypographicCase, kCapsOrTitle, 0, 0},
    {tagOf("palt"), notRotated, 0, kSelectProportionalAlternates, bit(1), 0, 0},
    {tagOf("vpal"), rotatedOnce, 1, kSelectProportionalAlternates, bit(1), 0, 0},
    {tagOf("mark"), nullptr, 0, kSelectAlways, 0, 0, 0},
    {tagOf("mkmk"), nullptr, 0, kSelectAlways, 0, 0, 0},
    {tagOf("kern"), nullptr, 0, kSelectJoinKerning, bit(1), 0, 0},
};

// Room for the 36 standard substitutions and at least 60 extras from a shaper. collect refuses a
// longer list, and the step then ends with an error.
constexpr int kMaxFeatures = 96;

// These values sit on the join before an entry, not on the entry itself, so a sequence of n glyphs
// must be tested between its glyphs.
bool isJoinSelector(int s) { return s == kSelectJoinKerning || (s >= kSelectLigatureBit0 && s < kSelectLigatureBit0 + 4); }

// Which values of each selector occur over [first, end) (joins: inside it).
struct Summary {
  // Bit v of present[k] is set when selector k has value v somewhere in the range.
  uint32_t present[kSelectorCount];
};
// The shifts and masks here must stay equal to those in selectorValue. If they drift apart, a
// feature is dropped for the whole run although its entries ask for it, and the filter gets no
// chance to correct that.
void summarise(const LayoutBuffer* b, int32_t first, int32_t end, Summary* s) {
  for (int k = 0; k < kSelectorCount; ++k) s->present[k] = 0;
  s->present[kSelectAlways] = 1;
  // The fields are read once per entry (selectorValue's layout, unrolled);
  // runs of entries with the same settings, the usual case, add nothing
  // after their first entry.
  uint32_t* p = s->present;
  constexpr uint32_t kEntryBits = 0x7FC;      // flags2 bits 2-10
  constexpr uint32_t kSelectionBits = 0x7FF;  // openTypeSelection bits 0-10
  const uint32_t joinBits = kJoinKerningMask | 0xFu;
  // The masked fields have at most 11 bits, so all ones cannot equal the first entry's f2 or sel,
  // and that entry is recorded.
  uint32_t lastF2 = ~0u, lastSel = ~0u, lastW1 = ~0u;
  for (int32_t i = first; i < end; ++i) {
    const LayoutEntry& e = b->entries[i];
    uint32_t f2 = e.flags2 & kEntryBits, sel = e.extension->openTypeSelection & kSelectionBits;
    if (f2 != lastF2 || sel != lastSel) {
      lastF2 = f2;
      lastSel = sel;
      // Example: f2 = 0x04 gives case value 1 and sets bit 1, which keeps both "case" and "titl".
      p[kSelectTypographicCase] |= bit((f2 >> 2) & 7);
      p[kSelectTitleFlag] |= bit((f2 >> 5) & 1);
      p[kSelectDigitCase] |= bit((f2 >> 6) & 3);
      p[kSelectDigitWidth] |= bit((f2 >> 8) & 3);
      p[kSelectSlashedZero] |= bit((f2 >> 10) & 1);
      p[kSelectCjkForm] |= bit(sel & 0xF);
      p[kSelectKanaVariant] |= bit((sel >> 4) & 1);
      p[kSelectWidthVariant] |= bit((sel >> 5) & 7);
      p[kSelectProportionalKana] |= bit((sel >> 8) & 1);
      p[kSelectProportionalAlternates] |= bit((sel >> 9) & 1);
      p[kSelectItalic] |= bit((sel >> 10) & 1);
    }
    // The join at first leads to the entry before the range. A range of one entry therefore
    // records no join value, and ligature and kerning features are not kept for it.
    if (i == first) continue;  // joins: only those inside the range
    uint32_t w1 = b->clusters[i].word1 & joinBits;
    if (w1 == lastW1) continue;
    lastW1 = w1;
    p[kSelectJoinKerning] |= bit((w1 & kJoinKerningMask) >> kJoinKerningShift);
    for (int k = 0; k < 4; ++k) p[kSelectLigatureBit0 + k] |= bit((w1 >> k) & 1);
  }
}

// A test for the run as a whole: one matching entry is enough to keep the feature, and the filter
// later holds it back from the sequences that did not ask for it.
bool kept(const FeatureRecord& f, const Summary& s) {
  if (f.selector == kSelectAlways) return true;
  if ((s.present[f.selector] & f.values) != 0) return true;
  return f.orSelector != 0 && (s.present[f.orSelector] & f.orValues) != 0;
}

// Needs n of at least 1 and positions in ascending order, since the join test reads p[0] and p[n -
// 1].
bool selectorAccepts(const LayoutBuffer* b, int selector, uint32_t values, const int32_t* p, int32_t n) {
  if (isJoinSelector(selector)) {
    // Walks all entries between the first and last position, including those the lookup skipped:
    // for positions 4 and 6 the joins at 5 and 6 must both accept. With one glyph the loop is
    // empty and the answer is true.
    for (int32_t i = p[0] + 1; i <= p[n - 1]; ++i) {
      if ((bit(selectorValue(b, i, selector) & 31) & values) == 0) return false;
    }
    return true;
  }
  for (int32_t k = 0; k < n; ++k) {
    if ((bit(selectorValue(b, p[k], selector) & 31) & values) == 0) return false;
  }
  return true;
}

// One selector has to accept the whole sequence. If the first glyph of a pair passes just the main
// selector and the second just the alternative, the feature does not act.
bool featureAccepts(const FeatureRecord& f, const LayoutBuffer* b, const int32_t* p, int32_t n) {
  if (f.selector != kSelectAlways && !selectorAccepts(b, f.selector, f.values, p, n) &&
      !(f.orSelector != 0 && selectorAccepts(b, f.orSelector, f.orValues, p, n))) {
    return false;
  }
  return f.predicate == nullptr || f.predicate(b, p, n, f.parameter) != 0;
}

// The filter the lookups consult: no space substitutes, and one of the
// features that brought the lookup accepts the sequence.
struct ActiveFeatures {
  // Must stay the first member: the callbacks receive a pointer to the filter and cast it back to
  // the enclosing ActiveFeatures.
  LookupFilter filter;
  // Points into the static tables or the shaper's extra array, so that array must live until the
  // lookups are done. records and tags run in parallel, and a request index refers to both.
  const FeatureRecord* records[kMaxFeatures];
  uint32_t tags[kMaxFeatures];
  int32_t count = 0;
};

int32_t filterFunction(LookupFilter* self, LayoutBuffer* b, const int32_t* p, int32_t n, const int32_t* requests,
                       int32_t requestCount) {
  auto* a = reinterpret_cast<ActiveFeatures*>(self);
  for (int32_t k = 0; k < n; ++k) {
    if (b->entries[p[k]].kind() == kEntrySpaceSubstitute) return 0;
  }
  // One accepting feature is enough. Indices outside the list are passed over, and an empty
  // request list answers 0.
  for (int32_t r = 0; r < requestCount; ++r) {
    if (requests[r] >= 0 && requests[r] < a->count && featureAccepts(*a->records[requests[r]], b, p, n)) return 1;
  }
  return 0;
}

// Writes each entry's featureMask for the first 32 features: what the
// filter answers for that entry alone. The answer depends only on the
// entry's flags, flags2 and selection bits, so it is computed once per
// distinct combination (a run repeats few).
void writeFeatureMasks(LookupFilter* self, LayoutBuffer* b, int32_t first, int32_t end) {
  auto* a = reinterpret_cast<ActiveFeatures*>(self);
  struct Slot {
    uint64_t key = ~uint64_t{0};
    uint32_t selection = 0;
    uint32_t mask = 0;
  };
  constexpr uint32_t kSlots = 32;
  Slot slots[kSlots];
  // A mask has 32 bits, so features at index 32 and above get none and cannot be judged from
  // featureMask.
  const int32_t masked = a->count < 32 ? a->count : 32;
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    uint64_t key = (static_cast<uint64_t>(e.flags) << 32) | e.flags2;
    uint32_t selection = e.extension->openTypeSelection;
    // A direct-mapped cache: the hash just picks the slot, and the full key is compared below. Two
    // combinations that share a slot evict each other, which costs a new computation but cannot
    // give a wrong mask. kSlots must stay a power of two for the masking to work.
    Slot& slot = slots[(e.flags2 ^ (e.flags2 >> 20) ^ (e.flags >> 14) ^ selection) & (kSlots - 1)];
    if (slot.key != key || slot.selection != selection) {
      uint32_t mask = 0;
      const int32_t at = i;  // (the loop's own index stays in a register)
      // With a single position, join selectors accept trivially, so a set bit for "liga" or "kern"
      // says nothing about the joins; those need the filter with the full sequence.
      for (int32_t k = 0; k < masked; ++k) {
        const int32_t request = k;
        if (filterFunction(&a->filter, b, &at, 1, &request, 1) != 0) mask |= 1u << k;
      }
      slot.key = key;
      slot.selection = selection;
      slot.mask = mask;
    }
    e.featureMask = slot.mask;
  }
}

// Collects the standard features a run keeps, then the shaper's extras.
bool collect(ActiveFeatures* a, const FeatureRecord* standard, int32_t standardCount, const FeatureRecord* extra,
             int32_t extraCount, const Summary& s) {
  a->filter.function = filterFunction;
  // Cleared on each call, so a caller that wants entry masks has to set it after collecting. The
  // substitution stage does so; the positioning stage leaves it null.
  a->filter.writeMasks = nullptr;
  a->count = 0;
  for (int32_t k = 0; k < standardCount + extraCount; ++k) {
    const FeatureRecord& f = k < standardCount ? standard[k] : extra[k - standardCount];
    if (!kept(f, s)) continue;
    // Reached when one more feature than the array holds would be kept. The list is incomplete
    // then, and the caller gives up instead of applying part of it.
    if (a->count == kMaxFeatures) return false;
    a->records[a->count] = &f;
    a->tags[a->count] = f.tag;
    ++a->count;
  }
  return true;
}

// Rounds to nearest with halves away from zero, for positive d: 5 / 2 gives 3 and -5 / 2 gives -3.
// The negative case is mirrored because integer division truncates toward zero.
int32_t roundedDivide(int64_t n, int64_t d) { return static_cast<int32_t>(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d)); }

}  // namespace

ScriptShaping scriptShaping(int32_t code) {
  // Tags ending in 2 are the second-generation Indic script tags of OpenType. Codes without a case
  // use the default script and the default shaper, so a new script still gets the common step.
  switch (code) {
    case 1: return {tagOf("arab"), 1};
    case 2: return {tagOf("armn"), 0};
    case 4: return {tagOf("bng2"), 3};
    case 5: return {tagOf("bopo"), 0};
    case 6: return {tagOf("brai"), 0};
    case 9: return {tagOf("cans"), 0};
    case 10: return {tagOf("cher"), 0};
    case 13: return {tagOf("cyrl"), 0};
    case 14: return {tagOf("dev2"), 3};
    case 16: return {tagOf("ethi"), 0};
    case 17: return {tagOf("geor"), 0};
    case 20: return {tagOf("grek"), 0};
    case 21: return {tagOf("gjr2"), 3};
    case 22: return {tagOf("gur2"), 3};
    case 23: return {tagOf("hang"), 0};
    case 24: return {tagOf("hani"), 0};
    case 26: return {tagOf("hebr"), 2};
    case 27: case 28: case 30: return {tagOf("kana"), 0};
    case 32: return {tagOf("khmr"), 4};
    case 33: return {tagOf("knd2"), 3};
    case 34: return {tagOf("lao "), 5};
    case 35: return {tagOf("latn"), 0};
    case 38: return {tagOf("mlm2"), 3};
    case 39: return {tagOf("mong"), 0};
    case 40: return {tagOf("mymr"), 0};
    case 42: return {tagOf("ogam"), 0};
    case 47: return {tagOf("runr"), 0};
    case 43: return {tagOf("ory2"), 3};
    case 49: return {tagOf("sinh"), 3};
    case 51: return {tagOf("syrc"), 0};
    case 59: return {tagOf("thaa"), 0};
    case 55: return {tagOf("tml2"), 3};
    case 56: return {tagOf("tel2"), 3};
    case 60: return {tagOf("thai"), 5};
    case 61: return {tagOf("tibt"), 6};
    default: return {kTagDflt, 0};
  }
}

// Reads the extension before looking at the selector, so every entry needs one even when the value
// comes from flags2. kSelectAlways falls to the default and answers 0, which is why callers test
// for it beforehand.
uint32_t selectorValue(const LayoutBuffer* b, int32_t i, int selector) {
  const LayoutEntry& e = b->entries[i];
  uint32_t f2 = e.flags2, w1 = b->clusters[i].word1, sel = e.extension->openTypeSelection;
  switch (selector) {
    case kSelectTypographicCase: return (f2 >> 2) & 7;
    case kSelectTitleFlag: return (f2 >> 5) & 1;
    case kSelectDigitCase: return (f2 >> 6) & 3;
    case kSelectDigitWidth: return (f2 >> 8) & 3;
    case kSelectSlashedZero: return (f2 >> 10) & 1;
    case kSelectJoinKerning: return (w1 & kJoinKerningMask) >> kJoinKerningShift;
    case kSelectLigatureBit0: case kSelectLigatureBit0 + 1: case kSelectLigatureBit0 + 2: case kSelectLigatureBit0 + 3:
      return (w1 >> (selector - kSelectLigatureBit0)) & 1;
    case kSelectCjkForm: return sel & 0xF;
    case kSelectKanaVariant: return (sel >> 4) & 1;
    case kSelectWidthVariant: return (sel >> 5) & 7;
    case kSelectProportionalKana: return (sel >> 8) & 1;
    case kSelectProportionalAlternates: return (sel >> 9) & 1;
    case kSelectItalic: return (sel >> 10) & 1;
    default: return 0;
  }
}

// Compares exactly, so rotation 3 does not count as 1 although both are vertical. An empty
// sequence is accepted.
int32_t allRotated(const LayoutBuffer* b, const int32_t* p, int32_t n, int32_t rotation) {
  for (int32_t k = 0; k < n; ++k) {
    if (b->entries[p[k]].rotation() != rotation) return 0;
  }
  return 1;
}

int32_t applyOpenTypeStep(LayoutBuffer* b, int32_t first, int32_t end, int32_t hintingSize, uint32_t scriptTag,
                          const FeatureRecord* extraSub, int32_t extraSubCount, const FeatureRecord* extraPos,
                          int32_t extraPosCount) {
  // An earlier error turns the call into a no-op, so shapers can chain steps and check the buffer
  // once at the end.
  if (b->error != 0 || first >= end) return end;
  if (first < 0 || end > b->count || extraSubCount < 0 || extraPosCount < 0) {
    fonts::setFirstError(&b->error, fonts::makeError(0x2050, kModLayoutTables, fonts::kErrState));
    return end;
  }
  auto* font = static_cast<fonts::SfntFont*>(b->entries[first].font);
  if (font == nullptr) {
    fonts::setFirstError(&b->error, fonts::makeError(0x2051, kModLayoutTables, fonts::kErrState));
    return end;
  }
  // Font and locale are read from the first entry and used for the whole range, so the caller must
  // split segments wherever either changes.
  uint32_t language = openTypeLanguageTag(static_cast<const LocaleEntry*>(b->entries[first].content));
  Summary summary;
  ActiveFeatures active;
  EngineErrorCode* e = &b->error;
  if (fonts::hasGsub(font)) {
    summarise(b, first, end, &summary);
    if (!collect(&active, kSubstitutions, static_cast<int32_t>(std::size(kSubstitutions)), extraSub, extraSubCount,
                 summary)) {
      fonts::setFirstError(e, fonts::makeError(0x2052, kModLayoutTables, fonts::kErrMalformed));
      return end;
    }
    // Has to follow collect, which clears the pointer.
    active.filter.writeMasks = writeFeatureMasks;
    // Ligatures shorten the range and one-to-many substitutions lengthen it; the old end is not
    // valid after this call.
    end = applyLayoutFeatures(font, kTagGsub, scriptTag, language, active.tags, active.count, b, first, end, first, end,
                              &active.filter);
    if (b->error != 0) return end;
  }
  // Advances, in font units.
  uint32_t upem = fonts::unitsPerEm(font);
  // Rounds to whole pixels at 2048 units per pixel: 24576 gives 12 and 25600, twelve and a half
  // pixels, gives 13. Sizes below 1024 give 0, which turns device advances off and keeps the later
  // division by pixels from seeing zero.
  uint32_t pixels = hintingSize > 0 ? static_cast<uint32_t>((hintingSize + 1024) / 2048) : 0;
  bool device = pixels > 0 && fonts::hdmxTable(font) != nullptr;
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& entry = b->entries[i];
    // Space substitutes keep the advance they already have.
    if (entry.kind() == kEntrySpaceSubstitute) continue;
    entry.flags2 |= kFlags2VerticallyUnmoved;
    b->clusters[i].word1 &= ~kJoinAttached;
    uint32_t glyph = static_cast<uint32_t>(entry.code) & 0xFFFF;
    int rotation = entry.rotation();
    int32_t advance, leading, trailing;
    // Odd rotations are vertical: the advance is the glyph's height, and the vertical origin
    // divides it. With height 1000 and origin 880, rotation 1 gives leading 880 and trailing 120,
    // and rotation 3 the reverse. In both branches leading + trailing equals the advance.
    if (rotation & 1) {
      advance = (entry.flags & kFlagZeroAdvance) ? 0 : fonts::advanceHeight(e, font, glyph);
      int32_t origin = fonts::verticalOriginY(e, font, glyph);
      leading = rotation == 1 ? origin : advance - origin;
      trailing = advance - leading;
    } else {
      // Zero-advance entries (marks, ignorables) take no room on the line either.
      advance = (entry.flags & kFlagZeroAdvance) ? 0 : fonts::advanceWidth(e, font, glyph);
      // A zero advance stays zero, so marks gain no width from the device table.
      if (device && advance != 0) {
        int32_t px = fonts::pixelAdvanceWidth(e, font, glyph, pixels);
        // Converts whole pixels back to font units: 7 pixels at 12 per em with 2048 units is 14336
        // / 12, rounded to 1195. The product is formed in 64 bits.
        advance = roundedDivide(static_cast<int64_t>(px) * upem, pixels);
      }
      // Upside down, the glyph extends to the other side of its origin, so the whole advance
      // becomes leading.
      leading = rotation == 2 ? advance : 0;
      trailing = advance - leading;
      // Full-width punctuation is set half width; the class says which side goes.
      uint32_t punctuation = entry.flags2 & kFlags2PunctuationMask;
      // Applies to glyphs exactly one em wide; classes above 2 keep their full width. Unrotated
      // with an em of 1000, class 2 gives extents 0 and 500, class 1 gives -250 and 750, and class
      // 0 gives -500 and 1000, each with an advance of 500. A negative leading extent pulls the
      // glyph back over its blank side.
      if (advance == static_cast<int32_t>(upem) && punctuation <= 2) {
        int32_t half = advance / 2, quarter = advance / 4;
        if (punctuation == 2) {
          trailing -= half;
          advance -= half;
        } else if (punctuation == 1) {
          leading -= quarter;
          trailing -= quarter;
          advance -= 2 * quarter;
        } else {
          leading -= half;
          advance -= half;
        }
      }
    }
    const EntryExtension* x = entry.extension;
    // The shortcut holds only if the extension is already all zero. Values left by an earlier
    // placement must go through the setters below, or they would survive this measuring.
    if (leading == 0 && x->xOffset == 0 && x->yOffset == 0 && x->yAdvance == 0 && x->leadingExtent == 0) {
      // The usual entry: nothing in its extension changes.
      entry.xAdvance = advance;
      entry.trailingExtent = trailing;
    } else {
      setPlacement(b, i, leading, 0, advance, 0);
      setExtents(b, i, leading, trailing);
    }
  }
  // Legacy kerning where GPOS has no kern feature for this script and language.
  constexpr uint32_t kKern = tagOf("kern");
  bool anyKerning = false;
  for (int32_t i = first + 1; i < end && !anyKerning; ++i) anyKerning = selectorValue(b, i, kSelectJoinKerning) == 1;
  // Kerning from both sources would move a pair twice, so the legacy data is used only when GPOS
  // offers no "kern" for this script and language. The cheap tests come first, and the table
  // search runs only if some join wants kerning.
  if (anyKerning && fonts::hasKerning(font) && layoutHasFeature(e, font, kTagGpos, scriptTag, language, kKern) == 0) {
    for (int32_t i = first; i + 1 < end; ++i) {
      // The join between i and i + 1 is stored at i + 1, while the adjustment goes to the advance
      // of the left glyph.
      if (selectorValue(b, i + 1, kSelectJoinKerning) != 1) continue;
      int32_t x = 0, y = 0;
      fonts::kerningAdjustment(e, font, static_cast<uint32_t>(b->entries[i].code) & 0xFFFF,
                               static_cast<uint32_t>(b->entries[i + 1].code) & 0xFFFF, &x, &y);
      b->entries[i].xAdvance += x;
    }
  }
  if (b->error == 0 && fonts::hasGpos(font)) {
    // Summarised again because substitution may have changed the entries and the end, and because
    // without GSUB the summary has not been filled at all.
    summarise(b, first, end, &summary);
    if (!collect(&active, kPositionings, static_cast<int32_t>(std::size(kPositionings)), extraPos, extraPosCount,
                 summary)) {
      fonts::setFirstError(e, fonts::makeError(0x2053, kModLayoutTables, fonts::kErrMalformed));
      return end;
    }
    end = applyLayoutFeatures(font, kTagGpos, scriptTag, language, active.tags, active.count, b, first, end, first, end,
                              &active.filter);
  }
  return end;
}

}  // namespace tq::text
