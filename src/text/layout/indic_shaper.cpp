/*
 * Shapes runs of Indic and Khmer text in two stages that share their state through the layout
 * buffer. analyseIndic comes first, on characters: it splits two-part vowels, removes joiners and
 * leaves a category and join masks on the entries of each syllable. shapeIndic then applies
 * substitution features one at a time, and the test of a pass reads those categories and masks to
 * accept or refuse a match. Between the basic and the presentation passes reorderSyllable sorts
 * each syllable into drawing order. Both stages answer the new end of the range, because entries
 * come and go on the way.
 */
#include "text/layout/indic_shaper.h"

#include <algorithm>
#include <iterator>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/feature_application.h"
#include "text/layout/opentype_layout.h"
#include "text/layout/script_shapers.h"
#include "text/unicode/unicode.h"

namespace tq::text {

namespace {

// Takes a four-letter literal; the fifth char is the terminator. Being constexpr, it can serve as
// a case label in firstGenerationTag.
constexpr uint32_t indicTag(const char (&s)[5]) { return makeLayoutTag(s[0], s[1], s[2], s[3]); }

constexpr int32_t kZwnj = 0x200C, kZwj = 0x200D;
// Also the size of the stack arrays in analyseSyllable and reorderSyllable, so both compare their
// length with it before filling them.
constexpr int32_t kMaxSyllable = 64;  // longer syllables keep their order

uint32_t typeOf(uint32_t category) { return category & 7; }
// The mask at i describes the joint between entry i - 1 and entry i, which is why everyInnerJoin
// starts one past the first component.
uint32_t maskAt(const LayoutBuffer* b, int32_t i) { return b->clusters[i].word1 & kJoinLigatureMask; }
// word1 carries other fields beside the join mask, so only the mask bits are replaced.
void setJoinMask(LayoutBuffer* b, int32_t i, uint32_t mask) {
  b->clusters[i].word1 = (b->clusters[i].word1 & ~kJoinLigatureMask) | (mask & kJoinLigatureMask);
}
// analyseSyllable writes 3 for a plain joint, 1 where a ZWJ stood and 0 where a ZWNJ stood. A 1
// fails both joinsAll and joinsNone, so a half form can still match there but a conjunct cannot.
bool joinsAll(uint32_t mask) { return (mask & 3) == 3; }
bool joinsNone(uint32_t mask) { return (mask & 3) == 0; }
bool startsAtom(const LayoutBuffer* b, int32_t i) { return (b->clusters[i].word0 & kClusterGrapheme) != 0; }
bool endsLine(int32_t c) { return c == 9 || c == 10 || c == 13 || c == 0x85 || c == 0x2028 || c == 0x2029; }

uint32_t categoryAt(const LayoutBuffer* b, int32_t i) { return shapingCategory(b->entries[i]); }
// Looks the category up afresh from the character code, while categoryAt reads the one stored on
// the entry. The two differ inside the core, where analyseSyllable stores simplified values.
uint32_t characterCategory(const LayoutBuffer* b, int32_t i) {
  const LayoutEntry& e = b->entries[i];
  return e.kind() == kEntryCharacter ? indicCategory(e.code) : 0;
}
bool isJoiner(const LayoutBuffer* b, int32_t i) {
  const LayoutEntry& e = b->entries[i];
  return e.kind() == kEntryCharacter && (e.code == kZwj || e.code == kZwnj);
}

// Two-part vowels split into their parts in place; answers how many entries
// the vowel became.
int32_t decomposeVowel(LayoutBuffer* b, int32_t i) {
  // Passes only dependent vowels with the two-part bit: type 4 plus bit 3 gives 0x0C.
  if ((characterCategory(b, i) & 0x0F) != 0x0C) return 1;
  int32_t parts[3];
  int32_t n = 2;
  switch (b->entries[i].code) {
    case 0x09CB: parts[0] = 0x09C7, parts[1] = 0x09BE; break;
    case 0x09CC: parts[0] = 0x09C7, parts[1] = 0x09D7; break;
    case 0x0B48: parts[0] = 0x0B47, parts[1] = 0x0B56; break;
    case 0x0B4B: parts[0] = 0x0B47, parts[1] = 0x0B3E; break;
    case 0x0B4C: parts[0] = 0x0B47, parts[1] = 0x0B57; break;
    case 0x0BCA: parts[0] = 0x0BC6, parts[1] = 0x0BBE; break;
    case 0x0BCB: parts[0] = 0x0BC7, parts[1] = 0x0BBE; break;
    case 0x0BCC: parts[0] = 0x0BC6, parts[1] = 0x0BD7; break;
    case 0x0C48: parts[0] = 0x0C46, parts[1] = 0x0C56; break;
    case 0x0CC0: parts[0] = 0x0CBF, parts[1] = 0x0CD5; break;
    case 0x0CC7: parts[0] = 0x0CC6, parts[1] = 0x0CD5; break;
    case 0x0CC8: parts[0] = 0x0CC6, parts[1] = 0x0CD6; break;
    case 0x0CCA: parts[0] = 0x0CC6, parts[1] = 0x0CC2; break;
    // Splits straight into three marks, because the parts are not split again. No part in this
    // table is itself a case here, so a second call on a split vowel changes nothing.
    case 0x0CCB: parts[0] = 0x0CC6, parts[1] = 0x0CC2, parts[2] = 0x0CD5, n = 3; break;
    case 0x0D4A: parts[0] = 0x0D46, parts[1] = 0x0D3E; break;
    case 0x0D4B: parts[0] = 0x0D47, parts[1] = 0x0D3E; break;
    case 0x0D4C: parts[0] = 0x0D46, parts[1] = 0x0D57; break;
    case 0x0DDA: parts[0] = 0x0DD9, parts[1] = 0x0DCA; break;
    case 0x0DDC: parts[0] = 0x0DD9, parts[1] = 0x0DCF; break;
    case 0x0DDD: parts[0] = 0x0DD9, parts[1] = 0x0DCF, parts[2] = 0x0DCA, n = 3; break;
    case 0x0DDE: parts[0] = 0x0DD9, parts[1] = 0x0DDF; break;
    default: return 1;
  }
  replaceWithGlyphs(b, i, parts, n);
  // After an error the answer is 1, so the callers' end arithmetic adds nothing.
  return b->error == 0 ? n : 1;
}

void setCategory(LayoutBuffer* b, int32_t i, uint32_t category) { setShapingCategory(b->entries[i], category); }

// One syllable [s, e): categories and join masks; answers the new end.
int32_t analyseSyllable(LayoutBuffer* b, int32_t s, int32_t e) {
  // The core (consonants, independent vowels, nuktas and viramas) is read first with simplified
  // categories, then reph and below-base or post-base pairs get their form flags back, and last
  // the signs after the core get their full categories.
  int32_t p = s, elements = 0, shifter = -1;
  while (p < e && b->error == 0) {
    e += decomposeVowel(b, p) - 1;
    uint32_t type = typeOf(characterCategory(b, p));
    // A dependent vowel, a modifier or an unclassified entry ends the core; the last loop handles
    // it.
    if (type == 0 || type == 4 || type == 6) break;
    // Stored without form flags, so that rphf, pref, blwf and pstf refuse this consonant unless a
    // later step restores its flags.
    setCategory(b, p, 1);
    ++elements;
    ++p;
    int32_t joiner = 0;
    if (p < e && isJoiner(b, p)) {
      joiner = b->entries[p].code;
      // Joiners leave the buffer and live on only as the join mask of a neighbouring entry.
      removeEntry(b, p);
      --e;
    }
    if (p < e && typeOf(characterCategory(b, p)) == 5) {
      uint32_t nukta = characterCategory(b, p);
      // 0x25 is a nukta-like sign in the above position: abvfTest accepts it and blwfTest does
      // not. A ZWNJ before the sign thus keeps it from taking a below form.
      setCategory(b, p, joiner == kZwnj ? 0x25 : nukta);
      setJoinMask(b, p, 3);
      // Bit 0x40 on a nukta-like sign marks a register shifter; with several in the core the last
      // one is remembered.
      if ((nukta & 0x40) != 0) shifter = p;
      ++p;
    }
    if (p < e) setJoinMask(b, p, joiner == kZwj ? 1 : joiner == kZwnj ? 0 : 3);
    if (p < e && typeOf(characterCategory(b, p)) == 2) {
      setCategory(b, p, 2);
      int32_t virama = p++;
      if (p < e && isJoiner(b, p)) {
        bool zwj = b->entries[p].code == kZwj;
        removeEntry(b, p);
        --e;
        // For consonant, virama, ZWJ, consonant the virama gets 1 and the next consonant 0: half
        // may take the first two, but nothing that requires a join may reach across. A ZWNJ puts 0
        // on the virama too, which also stops the half form.
        setJoinMask(b, virama, zwj ? 1 : 0);
        if (p < e) setJoinMask(b, p, 0);
      } else if (p < e) {
        setJoinMask(b, p, 3);
      }
    }
  }
  if (b->error != 0) return e;
  const int32_t coreEnd = p;
  // A final explicit virama stays: no half form or conjunct takes it.
  if (elements > 1 && categoryAt(b, coreEnd - 1) == 2) {
    int32_t v = coreEnd - 1;
    bool after = coreEnd >= e || joinsAll(maskAt(b, coreEnd));
    // A 0 here makes noInnerJoinNone refuse half for the last consonant. A virama that had a ZWJ
    // holds 1 and is left alone, so the half form asked for stays possible.
    if (joinsAll(maskAt(b, v)) && after) setJoinMask(b, v, 0);
  }
  // Reph: a syllable-initial RA with its virama.
  uint32_t first = characterCategory(b, s);
  // RA needs another element to sit on and a plain joint to its virama, so RA, virama, ZWJ makes
  // no reph. Both entries get the flagged category because rphfTest wants it on every component;
  // the virama then no longer reads as 2, which also keeps the backward loop below off this pair.
  if (elements > 1 && typeOf(first) == 1 && (first & 0x10) != 0 && s + 1 < coreEnd && categoryAt(b, s + 1) == 2 &&
      joinsAll(maskAt(b, s + 1))) {
    setCategory(b, s, first);
    setCategory(b, s + 1, first);
  }
  // Below-base and post-base forms, from the end of the core backward.
  int32_t q = coreEnd - 1;
  if (q > s && typeOf(categoryAt(b, q)) == 5) --q;
  // Takes virama and consonant pairs off the end until a consonant without form flags turns up,
  // which stays as the base. The bound q - 1 > s leaves at least one entry before the virama.
  while (q - 1 > s && categoryAt(b, q - 1) == 2 && joinsAll(maskAt(b, q - 1))) {
    uint32_t c = characterCategory(b, q);
    if (typeOf(c) != 1 || (c & 0xC0) == 0) break;
    // The reph bit is cleared so that a RA in below-base position is not taken by rphf. With 0x40
    // set, virama and consonant both pass blwfTest.
    setCategory(b, q - 1, c & ~0x10u);
    setCategory(b, q, c & ~0x10u);
    q -= 2;
    if (q > s && typeOf(categoryAt(b, q)) == 5) --q;
  }
  // A register shifter goes to the end of the core.
  int32_t shifterAt = -1;
  if (shifter >= 0 && shifter < coreEnd - 1 && coreEnd - shifter <= kMaxSyllable) {
    int32_t order[kMaxSyllable];
    int32_t n = coreEnd - shifter;
    // Each slot names the entry that moves into it: for n = 3 the order is 1, 2, 0, which puts the
    // shifter last.
    for (int32_t k = 0; k + 1 < n; ++k) order[k] = k + 1;
    order[n - 1] = 0;
    permuteEntries(b, shifter, order, n);
    shifterAt = coreEnd - 1;
  } else if (shifter >= 0) {
    shifterAt = shifter;
  }
  // The rest of the syllable.
  int32_t pending = -1;
  for (p = coreEnd; p < e && b->error == 0;) {
    if (isJoiner(b, p)) {
      // The joiner is remembered for the entry after it; of several in a row the last counts.
      pending = b->entries[p].code == kZwj ? 1 : 0;
      removeEntry(b, p);
      --e;
      continue;
    }
    int32_t n = decomposeVowel(b, p);
    e += n - 1;
    // Without a pending joiner the first entry after the core keeps the mask the core loop gave
    // it, which may record a joiner removed there.
    if (pending >= 0) {
      setJoinMask(b, p, static_cast<uint32_t>(pending));
    } else if (p > coreEnd) {
      setJoinMask(b, p, 3);
    }
    pending = -1;
    for (int32_t k = 0; k < n; ++k) {
      uint32_t c = characterCategory(b, p + k);
      setCategory(b, p + k, c);
      if (k > 0) setJoinMask(b, p + k, 3);
      // An above-base vowel takes the room over the base, so the shifter becomes 0x35, a sign in
      // the below position that blwfTest accepts.
      if (shifterAt >= 0 && typeOf(c) == 4 && (c & 0x30) == 0x20) setCategory(b, shifterAt, 0x35);
    }
    p += n;
  }
  return e;
}

// Feature passes, one feature at a time, with a predicate per sequence.
using SequenceTest = bool (*)(const LayoutBuffer* b, const int32_t* p, int32_t n);

bool everyInnerJoin(const LayoutBuffer* b, const int32_t* p, int32_t n, bool (*test)(uint32_t)) {
  // Walks every index between the first and last component, so entries the lookup skipped are
  // tested as well. A single component has no inner joint and passes.
  for (int32_t i = p[0] + 1; i <= p[n - 1]; ++i) {
    if (!test(maskAt(b, i))) return false;
  }
  return true;
}
template <typename F>
bool everyComponent(const LayoutBuffer* b, const int32_t* p, int32_t n, F test) {
  for (int32_t k = 0; k < n; ++k) {
    if (!test(categoryAt(b, p[k]))) return false;
  }
  return true;
}

bool innerJoinsAll(const LayoutBuffer* b, const int32_t* p, int32_t n) { return everyInnerJoin(b, p, n, joinsAll); }
bool noInnerJoinNone(const LayoutBuffer* b, const int32_t* p, int32_t n) {
  return everyInnerJoin(b, p, n, [](uint32_t m) { return !joinsNone(m); });
}
bool akhnTest(const LayoutBuffer* b, const int32_t* p, int32_t n) {
  return everyComponent(b, p, n, [](uint32_t c) { return typeOf(c) == 1 || typeOf(c) == 2; }) && innerJoinsAll(b, p, n);
}
// Only the pair flagged by the reph step of analyseSyllable can pass, since other core consonants
// have lost bit 0x10.
bool rphfTest(const LayoutBuffer* b, const int32_t* p, int32_t n) {
  return everyComponent(b, p, n, [](uint32_t c) { return typeOf(c) == 1 && (c & 0x10) != 0; });
}
bool prefTest(const LayoutBuffer* b, const int32_t* p, int32_t n) {
  return everyComponent(b, p, n, [](uint32_t c) { return typeOf(c) == 1 && (c & 0xC0) == 0xC0; });
}
bool blwfTest(const LayoutBuffer* b, const int32_t* p, int32_t n) {
  return everyComponent(b, p, n, [](uint32_t c) {
    return (typeOf(c) == 1 && (c & 0xC0) == 0x40) || (typeOf(c) == 5 && (c & 0x30) == 0x30);
  });
}
bool abvfTest(const LayoutBuffer* b, const int32_t* p, int32_t n) {
  return everyComponent(b, p, n, [](uint32_t c) { return typeOf(c) >= 4 && (c & 0x30) == 0x20; });
}
bool pstfTest(const LayoutBuffer* b, const int32_t* p, int32_t n) {
  return everyComponent(b, p, n, [](uint32_t c) {
    return (typeOf(c) == 1 && (c & 0xC0) == 0x80) || (typeOf(c) == 4 && (c & 0x30) == 0x10);
  });
}
bool startsWords(const LayoutBuffer* b, const int32_t* p, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    if ((b->clusters[p[k]].word0 & kClusterWord) == 0) return false;
  }
  return true;
}

// filter must stay the first member: passFilter is handed its address and casts it back to reach
// test.
struct PassFilter {
  LookupFilter filter;
  SequenceTest test;
};

int32_t passFilter(LookupFilter* self, LayoutBuffer* b, const int32_t* p, int32_t n, const int32_t*, int32_t) {
  for (int32_t k = 0; k < n; ++k) {
    // Space substitutes are refused before the test is looked at, so this holds for passes with a
    // null test too.
    if (b->entries[p[k]].kind() == kEntrySpaceSubstitute) return 0;
  }
  SequenceTest test = reinterpret_cast<PassFilter*>(self)->test;
  return test == nullptr || test(b, p, n) ? 1 : 0;
}

struct Pass {
  uint32_t tag;
  SequenceTest test;
};

int32_t runPasses(LayoutBuffer* b, fonts::SfntFont* font, uint32_t script, uint32_t language, const Pass* passes,
                  int32_t count, int32_t first, int32_t end) {
  PassFilter filter{{passFilter, nullptr}, nullptr};
  for (int32_t k = 0; k < count && b->error == 0; ++k) {
    filter.test = passes[k].test;
    // Each feature works on the output of the one before, and the new end must be carried on
    // because a substitution can change the number of entries.
    end = applyLayoutFeatures(font, kTagGsub, script, language, &passes[k].tag, 1, b, first, end, first, end,
                              &filter.filter);
  }
  return end;
}

// Drawing order inside a syllable.
enum Place : int {
  // Below all other places, so a kept reph stays in front.
  kRephKept = -1,
  kCoreBeforeVirama = 0,
  kPreBaseMatra,
  kPreBaseReordering,
  kCore,
  kAttachedAbove,
  kAttachedBelow,
  kAttachedPost,
  kBelowForm,
  kBelowMatra,
  kBelowModifier,
  kAboveMatra,
  kRephAfterAbove,
  kPostForm,
  kPostMatra,
  kRephAfterPost,
  kAboveModifier,
  kPostModifier,
  // Never sorted on: reorderSyllable replaces it with the place of the entry before.
  kSameAsPrevious,
};

int placeOf(uint32_t c) {
  uint32_t pos = c & 0x30;
  switch (typeOf(c)) {
    case 1:
      switch (c & 0xC0) {
        case 0xC0: return kPreBaseReordering;
        case 0x40: return kBelowForm;
        case 0x80: return kPostForm;
        default: return kCore;
      }
    case 2: case 3: return kCore;
    case 4:
      // Bit 0x40 on a dependent vowel puts it next to the core, ahead of below-base and post-base
      // forms.
      if ((c & 0x40) != 0) {
        return pos == 0x20 ? kAttachedAbove : pos == 0x30 ? kAttachedBelow : pos == 0x10 ? kAttachedPost : kPreBaseMatra;
      }
      return pos == 0x00 ? kPreBaseMatra : pos == 0x10 ? kPostMatra : pos == 0x20 ? kAboveMatra : kBelowMatra;
    case 6:
      return pos == 0x30 ? kBelowModifier : pos == 0x20 ? kAboveModifier : pos == 0x10 ? kPostModifier : kSameAsPrevious;
    default: return kSameAsPrevious;
  }
}

void reorderSyllable(LayoutBuffer* b, int32_t s, int32_t e) {
  int32_t n = e - s;
  if (n < 2 || n > kMaxSyllable) return;
  int places[kMaxSyllable];
  int32_t reph = 0;
  while (reph < n && typeOf(categoryAt(b, s + reph)) == 1 && (categoryAt(b, s + reph) & 0x10) != 0) ++reph;
  // A category of 2 still present here marks a visible virama. Core entries up to it stay in
  // front, so for KA, virama, SSA and a pre-base vowel the places are 0, 0, 3, 1 and the vowel
  // lands between the virama and SSA.
  int32_t lastVirama = -1;
  for (int32_t k = reph; k < n; ++k) {
    if (categoryAt(b, s + k) == 2) lastVirama = k;
  }
  int previous = kCore;
  for (int32_t k = reph; k < n; ++k) {
    int place = placeOf(categoryAt(b, s + k));
    // Nukta-like signs travel with the entry they follow.
    if (place == kSameAsPrevious) place = previous;
    if (place == kCore && k <= lastVirama) place = kCoreBeforeVirama;
    places[k] = place;
    previous = place;
  }
  // With a visible virama the reph stays at the start; otherwise bit 0x20 of its category chooses
  // between after the post-base signs and after the above-base ones.
  int rephPlace = lastVirama >= 0 ? kRephKept : (categoryAt(b, s) & 0x20) != 0 ? kRephAfterPost : kRephAfterAbove;
  for (int32_t k = 0; k < reph; ++k) places[k] = rephPlace;
  int32_t order[kMaxSyllable];
  for (int32_t k = 0; k < n; ++k) order[k] = k;
  // Must be stable: entries of equal place keep their typed order.
  std::stable_sort(order, order + n, [&](int32_t x, int32_t y) { return places[x] < places[y]; });
  bool moved = false;
  for (int32_t k = 0; k < n; ++k) moved = moved || order[k] != k;
  if (moved) permuteEntries(b, s, order, n);
}

uint32_t firstGenerationTag(uint32_t tag) {
  switch (tag) {
    case indicTag("dev2"): return indicTag("deva");
    case indicTag("bng2"): return indicTag("beng");
    case indicTag("gjr2"): return indicTag("gujr");
    case indicTag("gur2"): return indicTag("guru");
    case indicTag("knd2"): return indicTag("knda");
    case indicTag("mlm2"): return indicTag("mlym");
    case indicTag("ory2"): return indicTag("orya");
    case indicTag("tml2"): return indicTag("taml");
    case indicTag("tel2"): return indicTag("telu");
    default: return 0;
  }
}

const FeatureRecord kIndicPositionings[] = {
    {indicTag("abvm"), nullptr, 0, kSelectAlways, 0, 0, 0},
    {indicTag("blwm"), nullptr, 0, kSelectAlways, 0, 0, 0},
    {indicTag("dist"), nullptr, 0, kSelectAlways, 0, 0, 0},
};

}  // namespace

uint32_t indicCategory(int32_t code) {
  if (code >= 0x0900 && code < 0x0E00) return kIndicCategories[code - 0x0900];
  // The second block follows the 0x500 entries of the first, so U+1780 is at index 0x500 and
  // U+17FF at 0x57F.
  if (code >= 0x1780 && code < 0x1800) return kIndicCategories[0x500 + code - 0x1780];
  // Space, no-break space and dotted circle count as consonants, so that signs have something to
  // sit on.
  return code == 0x20 || code == 0xA0 || code == 0x25CC ? 1 : 0;
}

int32_t analyseIndic(LayoutBuffer* b, int32_t first, int32_t end) {
  for (int32_t i = first; i < end && b->error == 0;) {
    int32_t atomEnd = i + 1;
    while (atomEnd < end && !startsAtom(b, atomEnd)) ++atomEnd;
    const LayoutEntry& e = b->entries[i];
    if (e.kind() != kEntryCharacter) {
      i = atomEnd;
      continue;
    }
    if (endsLine(e.code) || isControlOrIgnorable(e.code)) {
      int32_t next = handleControls(b, i, atomEnd, 15, 0);
      // The atom may have grown or shrunk, and end moves by the same amount: an atom ending at 7
      // that now ends at 8 adds one.
      end += next - atomEnd;
      i = next;
      continue;
    }
    int32_t next = analyseSyllable(b, i, atomEnd);
    end += next - atomEnd;
    i = next;
  }
  return end;
}

int32_t shapeIndic(LayoutBuffer* b, int32_t first, int32_t end, int32_t hintingSize, int32_t scriptCode) {
  // Font and locale come from the first entry and serve the whole range, so the range must not be
  // empty.
  auto* font = static_cast<fonts::SfntFont*>(b->entries[first].font);
  uint32_t tag = scriptShaping(scriptCode).tag;
  bool oldModel = false;
  bool gsub = fonts::hasGsub(font);
  if (gsub && layoutHasScript(&b->error, font, tag) == 0) {
    uint32_t old = firstGenerationTag(tag);
    // The old tag is used only if the font lacks the new one and has the old; with neither, the
    // new tag stays.
    if (old != 0 && layoutHasScript(&b->error, font, old) != 0) {
      tag = old;
      oldModel = true;
    }
  }
  // The old model orders a below-base, post-base or pre-base reordering
  // consonant before its virama: both carry the consonant's category.
  if (oldModel) {
    for (int32_t i = first; i + 1 < end; ++i) {
      uint32_t c = categoryAt(b, i);
      // Two equal flagged categories side by side are a virama and consonant pair from
      // analyseSyllable; the 0x10 check leaves out reph, which is already in order.
      if (typeOf(c) == 1 && (c & 0xC0) != 0 && (c & 0x10) == 0 && categoryAt(b, i + 1) == c && !startsAtom(b, i + 1)) {
        const int32_t swap[2] = {1, 0};
        permuteEntries(b, i, swap, 2);
        // Steps over the swapped pair, or its virama could be matched with a following pair of the
        // same category.
        ++i;
      }
    }
  }
  uint32_t language = openTypeLanguageTag(static_cast<const LocaleEntry*>(b->entries[first].content));
  if (gsub) {
    // The row order is the order of application: akhn claims its ligatures before reph and the
    // below-base forms, and cjct comes last, on what the others left.
    const Pass basic[] = {
        {indicTag("ccmp"), nullptr},       {indicTag("locl"), nullptr},
        {indicTag("nukt"), nullptr},       {indicTag("akhn"), akhnTest},
        {indicTag("rphf"), rphfTest},      {indicTag("rkrf"), innerJoinsAll},
        {indicTag("pref"), prefTest},      {indicTag("blwf"), oldModel ? innerJoinsAll : blwfTest},
        {indicTag("abvf"), abvfTest},      {indicTag("pstf"), pstfTest},
        {indicTag("half"), noInnerJoinNone}, {indicTag("vatu"), nullptr},
        {indicTag("cjct"), innerJoinsAll},
    };
    end = runPasses(b, font, tag, language, basic, static_cast<int32_t>(std::size(basic)), first, end);
  }
  // Syllable bounds are found again from the grapheme flags, since the passes may have moved them.
  for (int32_t s = first; s < end && b->error == 0;) {
    int32_t e = s + 1;
    while (e < end && !startsAtom(b, e)) ++e;
    reorderSyllable(b, s, e);
    s = e;
  }
  if (gsub && b->error == 0) {
    // These run after the reordering because their lookups expect glyphs in drawing order.
    const Pass presentation[] = {
        {indicTag("init"), startsWords},     {indicTag("pres"), innerJoinsAll},   {indicTag("clig"), innerJoinsAll},
        {indicTag("abvs"), noInnerJoinNone}, {indicTag("blws"), noInnerJoinNone}, {indicTag("psts"), noInnerJoinNone},
        {indicTag("haln"), nullptr},
    };
    end = runPasses(b, font, tag, language, presentation, static_cast<int32_t>(std::size(presentation)), first, end);
  }
  return applyOpenTypeStep(b, first, end, hintingSize, tag, nullptr, 0, kIndicPositionings,
                           static_cast<int32_t>(std::size(kIndicPositionings)));
}

}  // namespace tq::text
