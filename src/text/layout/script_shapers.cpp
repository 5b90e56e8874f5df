/*
 * Turns runs of characters into shaped glyphs with rules chosen by script. analyseRun works on
 * character codes and leaves a shaping category in the entries of scripts that need one;
 * shapeSegment runs later, when the codes are glyph ids, and reads those categories instead of the
 * characters. Both edit the shared LayoutBuffer in place, and entries may be split, merged or
 * removed, so a caller has to continue with the returned end rather than the one it passed. Errors
 * collect in the buffer's error field, which stops the loops that change the entry count.
 */
#include "text/layout/script_shapers.h"

#include <iterator>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/feature_application.h"
#include "text/layout/indic_shaper.h"
#include "text/layout/layout_sites.h"
#include "text/layout/opentype_layout.h"
#include "text/unicode/unicode.h"

namespace tq::text {

namespace {

constexpr uint32_t shaperTag(const char (&s)[5]) { return makeLayoutTag(s[0], s[1], s[2], s[3]); }

bool atomStart(const LayoutBuffer* b, int32_t i) { return (b->clusters[i].word0 & kClusterGrapheme) != 0; }
// The entry at i belongs to the atom whatever its flag says, so the result is at least i + 1 and
// loops that step from atom to atom make progress.
int32_t atomEndFrom(const LayoutBuffer* b, int32_t i, int32_t end) {
  int32_t k = i + 1;
  while (k < end && !atomStart(b, k)) ++k;
  return k;
}
bool isLineEnd(int32_t c) { return c == 9 || c == 10 || c == 13 || c == 0x85 || c == 0x2028 || c == 0x2029; }
void setMask(LayoutBuffer* b, int32_t i, uint32_t mask) {
  b->clusters[i].word1 = (b->clusters[i].word1 & ~kJoinLigatureMask) | (mask & kJoinLigatureMask);
}

// Zero advance for nonspacing marks.
void zeroMarks(LayoutBuffer* b, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    // This tests the character code, so it has to run while entries still hold characters and not
    // glyph ids.
    if (e.kind() == kEntryCharacter && isNonSpacingMark(e.code)) e.flags |= kFlagZeroAdvance;
  }
}

// Arabic joining forms. A letter that can join backward after one that can
// join forward links them; the chain's letters become initial, medial and
// final, a lone letter isolated; transparent letters keep out of it.
void analyseJoining(LayoutBuffer* b, int32_t first, int32_t end) {
  // A letter's form depends on its successor, so prev holds the last letter whose form is still
  // open. It is settled either when the next letter links to it or by close(), which gives final
  // (3) if it was joined backward and isolated (0) if not.
  int32_t prev = -1;
  bool prevJoinedBack = false, prevJoinsForward = false;
  auto close = [&] {
    if (prev >= 0) setShapingCategory(b->entries[prev], prevJoinedBack ? 3 : 0);
    prev = -1;
  };
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    if (e.kind() != kEntryCharacter) {
      close();
      continue;
    }
    int type = joiningType(e.code);
    // prev stays untouched here, so a mark does not break the chain: BEH FATHA BEH becomes 1, 4,
    // 3.
    if (type == 2) {
      setShapingCategory(e, 4);
      continue;
    }
    // Types 1 and 3 join on both sides, 5 only backward and 4 only forward; other types end the
    // chain. In BEH BEH BEH the second letter makes the first initial (1), the third makes the
    // second medial (2), and the last close() makes the third final (3).
    bool joinsBack = type == 1 || type == 3 || type == 5;
    bool joined = false;
    if (prev >= 0 && joinsBack && prevJoinsForward) {
      setShapingCategory(b->entries[prev], prevJoinedBack ? 2 : 1);
      joined = true;
    } else {
      close();
    }
    prev = i;
    prevJoinedBack = joined;
    prevJoinsForward = type == 1 || type == 3 || type == 4;
  }
  close();
}

// Thai and Lao: SARA AM splits into nikhahit and sara aa, the nikhahit
// going before the tone marks in front of it; every entry gets its Thai index.
int32_t analyseThai(LayoutBuffer* b, int32_t first, int32_t end) {
  for (int32_t i = first; i < end && b->error == 0; ++i) {
    LayoutEntry& e = b->entries[i];
    if (e.kind() != kEntryCharacter || (e.code != 0x0E33 && e.code != 0x0EB3)) continue;
    bool lao = e.code == 0x0EB3;
    const int32_t split[2] = {lao ? 0x0ECD : 0x0E4D, lao ? 0x0EB2 : 0x0E32};
    replaceWithGlyphs(b, i, split, 2);
    if (b->error != 0) break;
    ++end;
    int32_t toneFirst = lao ? 0x0EC8 : 0x0E48;
    int32_t j = i;
    // Only the four tone marks starting at toneFirst are stepped over, and never past the start of
    // the range.
    while (j > first && b->entries[j - 1].kind() == kEntryCharacter && b->entries[j - 1].code >= toneFirst &&
           b->entries[j - 1].code <= toneFirst + 3) {
      --j;
    }
    if (j < i) {
      int32_t order[8];
      int32_t n = i - j + 1;
      // The order array limits this to seven tone marks; a longer row keeps its typed order.
      if (n <= 8) {
        // Rotates the nikhahit to the front. For 0E01 0E48 0E33 the split gives 0E01 0E48 0E4D
        // 0E32; with j = 1 and n = 2 the order is {1, 0}, and the result is 0E01 0E4D 0E48 0E32.
        order[0] = n - 1;
        for (int32_t k = 1; k < n; ++k) order[k] = k - 1;
        permuteEntries(b, j, order, n);
      }
    }
    ++i;
  }
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    int32_t c = e.code;
    // The low part of the code is kept because the code itself is later replaced by a glyph id:
    // U+0E48 is stored as 0x48. Zero means no Thai character, which is also what Lao entries get.
    setShapingCategory(e, e.kind() == kEntryCharacter && c >= 0x0E01 && c <= 0x0E4F ? static_cast<uint32_t>(c - 0x0E00) : 0);
  }
  return end;
}

// Thai positional forms from the private use area, for fonts without GSUB.
int thaiClass(int32_t c) {
  switch (c) {
    case 0x0E1B: case 0x0E1D: case 0x0E1F: case 0x0E2C: return 2;
    case 0x0E0E: case 0x0E0F: case 0x0E24: case 0x0E26: return 3;
    case 0x0E0D: case 0x0E10: return 4;
    case 0x0E31: case 0x0E34: case 0x0E35: case 0x0E36: case 0x0E37: case 0x0E47: case 0x0E4D: return 5;
    case 0x0E38: case 0x0E39: case 0x0E3A: return 6;
    case 0x0E48: case 0x0E49: case 0x0E4A: case 0x0E4B: case 0x0E4C: case 0x0E4E: return 7;
    default: return c >= 0x0E01 && c <= 0x0E2E ? 1 : 0;
  }
}

int32_t leftShiftedAbove(int32_t c) {
  switch (c) {
    case 0x0E31: return 0xF710;
    case 0x0E47: return 0xF712;
    case 0x0E4D: return 0xF711;
    // Only U+0E34..U+0E37 may arrive here, giving U+F701..U+F704; the caller ensures it by passing
    // class 5 characters only.
    default: return 0xF701 + (c - 0x0E34);
  }
}

// Tone marks are U+0E48..U+0E4C and U+0E4E; the private forms cover the first five.
int32_t toneForm(int32_t c, int32_t base) { return c <= 0x0E4C ? base + (c - 0x0E48) : c; }

void thaiPositionalForms(LayoutBuffer* b, int32_t first, int32_t end, fonts::SfntFont* font) {
  // These three describe the current base and whether a mark already sits above it. Any entry of
  // class 0 to 4 restarts them, including entries without a Thai index.
  int baseClass = 0;
  int32_t base = -1;
  bool above = false;
  auto put = [&](int32_t i, int32_t code) {
    // Entries hold glyph ids by now, so the private code is mapped through the font first; a form
    // the font lacks becomes glyph 0.
    b->entries[i].code = static_cast<int32_t>(fonts::glyphForChar(&b->error, font, static_cast<uint32_t>(code)));
  };
  for (int32_t i = first; i < end; ++i) {
    uint32_t index = shapingCategory(b->entries[i]);
    int32_t c = index != 0 ? 0x0E00 + static_cast<int32_t>(index) : 0;
    int cls = thaiClass(c);
    if (cls == 5) {
      // For 0E1B 0E34 0E48 the vowel takes U+F701 and sets above, so the tone takes U+F713;
      // without the vowel it would take U+F705.
      if (baseClass == 2) put(i, leftShiftedAbove(c));
      above = true;
    } else if (cls == 7) {
      if (baseClass == 2) {
        put(i, toneForm(c, above ? 0xF713 : 0xF705));
      } else if (!above && c != 0x0E4E) {
        put(i, toneForm(c, 0xF70A));
      }
    } else if (cls == 6) {
      if (baseClass == 3) {
        put(i, 0xF718 + (c - 0x0E38));
      } else if (baseClass == 4 && base >= 0) {
        bool nyo = shapingCategory(b->entries[base]) == 0x0D;
        // Here the glyph already written for the base is replaced, while the vowel keeps its own.
        put(base, nyo ? 0xF70F : 0xF700);
      }
    } else {
      baseClass = cls;
      base = i;
      above = false;
    }
  }
}

// Tibetan: vowel decompositions, then the marks of each stack in their
// canonical drawing order.
int tibetanKey(int32_t c) {
  if (c == 0x0F39) return 1;
  if (c >= 0x0F90 && c <= 0x0FBC) return 2;
  switch (c) {
    case 0x0F71: return 3;
    case 0x0F74: return 4;
    case 0x0F84: return 5;
    case 0x0F72: case 0x0F7A: case 0x0F7B: case 0x0F7C: case 0x0F7D: case 0x0F7E: case 0x0F80: return 6;
    case 0x0F82: case 0x0F83: return 7;
    case 0x0F86: case 0x0F87: return 8;
    case 0x0F18: case 0x0F35: case 0x0F37: case 0x0F7F: case 0x0FC6: return 9;
    default: return 0;
  }
}

int32_t analyseTibetan(LayoutBuffer* b, int32_t first, int32_t end) {
  for (int32_t i = first; i < end && b->error == 0; ++i) {
    if (b->entries[i].kind() != kEntryCharacter) continue;
    int32_t parts[3];
    int32_t n = 0;
    switch (b->entries[i].code) {
      case 0x0F73: parts[0] = 0x0F71, parts[1] = 0x0F72, n = 2; break;
      case 0x0F75: parts[0] = 0x0F71, parts[1] = 0x0F74, n = 2; break;
      case 0x0F76: parts[0] = 0x0FB2, parts[1] = 0x0F80, n = 2; break;
      case 0x0F77: parts[0] = 0x0FB2, parts[1] = 0x0F71, parts[2] = 0x0F80, n = 3; break;
      case 0x0F78: parts[0] = 0x0FB3, parts[1] = 0x0F80, n = 2; break;
      case 0x0F79: parts[0] = 0x0FB3, parts[1] = 0x0F71, parts[2] = 0x0F80, n = 3; break;
      case 0x0F81: parts[0] = 0x0F71, parts[1] = 0x0F80, n = 2; break;
      default: break;
    }
    if (n == 0) continue;
    replaceWithGlyphs(b, i, parts, n);
    end += n - 1;
    // Steps over the new parts, which need no further splitting.
    i += n - 1;
  }
  for (int32_t i = first; i < end && b->error == 0;) {
    int32_t atomEnd = atomEndFrom(b, i, end);
    const LayoutEntry& e = b->entries[i];
    if (e.kind() != kEntryCharacter) {
      i = atomEnd;
      continue;
    }
    if (e.code == 9 || e.code == 0x2028 || e.code == 0x2029) {
      b->entries[i].code = 32;
      ligateRange(b, i, atomEnd, 32);
      end -= atomEnd - i - 1;
      i = i + 1;
      continue;
    }
    if (isControlOrIgnorable(e.code)) {
      bool keepsStart = atomEnd - i > 1;
      removeEntry(b, i);
      --end;
      --atomEnd;
      // The next entry has moved into slot i and must now start the atom, or it would be counted
      // with the atom before it.
      if (keepsStart) b->clusters[i].word0 |= kClusterGrapheme;
      i = atomEnd;
      continue;
    }
    int32_t n = atomEnd - i;
    // With fewer than three entries there is at most one mark and nothing to order; above 32 the
    // order array would overflow.
    if (n >= 3 && n <= 32) {
      int32_t order[32];
      order[0] = 0;
      int32_t w = 1;
      // One pass per key makes a stable sort: equal keys keep their typed order, and the base
      // stays in slot 0. 0F40 0F7E 0F71 0F90 has mark keys 6, 3, 2, so the order is {0, 3, 2, 1}
      // and the result 0F40 0F90 0F71 0F7E. The passes must cover every value tibetanKey returns,
      // or slots of order stay unset.
      for (int key = 0; key <= 9; ++key) {
        for (int32_t k = 1; k < n; ++k) {
          const LayoutEntry& m = b->entries[i + k];
          int mk = m.kind() == kEntryCharacter ? tibetanKey(m.code) : 0;
          if (mk == key) order[w++] = k;
        }
      }
      permuteEntries(b, i, order, n);
    }
    i = atomEnd;
  }
  return end;
}

// Khmer split vowels: the left part U+17C1 goes in front as its own entry.
int32_t splitKhmerVowels(LayoutBuffer* b, int32_t first, int32_t end) {
  for (int32_t i = first; i < end && b->error == 0; ++i) {
    int32_t c = b->entries[i].code;
    if (b->entries[i].kind() != kEntryCharacter) continue;
    if (c == 0x17BE || c == 0x17BF || c == 0x17C0 || c == 0x17C4 || c == 0x17C5) {
      const int32_t parts[2] = {0x17C1, c};
      replaceWithGlyphs(b, i, parts, 2);
      ++end;
      // The right part keeps the original code, so without this step the loop would meet it again
      // and split it endlessly.
      ++i;
    }
  }
  return end;
}

// Arabic: a positional feature acts where every component has its form.
int32_t hasForm(const LayoutBuffer* b, const int32_t* p, int32_t n, int32_t form) {
  for (int32_t k = 0; k < n; ++k) {
    if (shapingCategory(b->entries[p[k]]) != static_cast<uint32_t>(form)) return 0;
  }
  return 1;
}

// The number after hasForm is the joining form that analyseJoining stored for the letters this
// feature serves.
const FeatureRecord kArabicSubstitutions[] = {
    {shaperTag("init"), hasForm, 1, kSelectAlways, 0, 0, 0}, {shaperTag("medi"), hasForm, 2, kSelectAlways, 0, 0, 0},
    {shaperTag("fina"), hasForm, 3, kSelectAlways, 0, 0, 0}, {shaperTag("isol"), hasForm, 0, kSelectAlways, 0, 0, 0},
    {shaperTag("calt"), nullptr, 0, kSelectAlways, 0, 0, 0}, {shaperTag("cswh"), nullptr, 0, kSelectAlways, 0, 0, 0},
    {shaperTag("mset"), nullptr, 0, kSelectAlways, 0, 0, 0},
};
const FeatureRecord kArabicPositionings[] = {{shaperTag("curs"), nullptr, 0, kSelectAlways, 0, 0, 0}};
const FeatureRecord kTibetanSubstitutions[] = {{shaperTag("abvs"), nullptr, 0, kSelectAlways, 0, 0, 0},
                                               {shaperTag("blws"), nullptr, 0, kSelectAlways, 0, 0, 0}};
const FeatureRecord kTibetanPositionings[] = {{shaperTag("abvm"), nullptr, 0, kSelectAlways, 0, 0, 0},
                                              {shaperTag("blwm"), nullptr, 0, kSelectAlways, 0, 0, 0}};

}  // namespace

// The order must be a permutation of 0..n-1, which is not checked. A range outside the buffer or
// longer than 64 entries is left unchanged without an error.
void permuteEntries(LayoutBuffer* b, int32_t first, const int32_t* order, int32_t n) {
  constexpr int32_t kMax = 64;
  if (n <= 1 || n > kMax || first < 0 || first + n > b->count) return;
  LayoutEntry saved[kMax];
  uint32_t masks[kMax];
  for (int32_t k = 0; k < n; ++k) {
    saved[k] = b->entries[first + k];
    // The mask before the first entry belongs to the outer join and stays there, so that entry
    // carries 3 to its new slot. With order {1, 0}, slot 1 receives old entry 0 and mask 3.
    masks[k] = k == 0 ? 3u : b->clusters[first + k].word1 & kJoinLigatureMask;
  }
  for (int32_t k = 0; k < n; ++k) {
    b->entries[first + k] = saved[order[k]];
    if (k > 0) setMask(b, first + k, masks[order[k]]);
  }
}

int32_t handleControls(LayoutBuffer* b, int32_t first, int32_t end, uint32_t zwjMask, uint32_t zwnjMask) {
  for (int32_t i = first; i < end && b->error == 0;) {
    int32_t atomEnd = atomEndFrom(b, i, end);
    if (b->entries[i].kind() == kEntryCharacter && isLineEnd(b->entries[i].code)) {
      for (int32_t k = i; k < atomEnd; ++k) {
        if (b->entries[k].kind() != kEntryCharacter) continue;
        b->entries[k].code = 32;
        // Only the first entry of the atom takes room, so CR LF in one atom is as wide as a single
        // space.
        if (k > i) b->entries[k].flags |= kFlagZeroAdvance;
      }
      i = atomEnd;
      continue;
    }
    for (int32_t k = i; k < atomEnd && b->error == 0; ++k) {
      LayoutEntry& e = b->entries[k];
      if (e.kind() != kEntryCharacter) continue;
      // A copy is needed because the entry may be overwritten below, before the test for ZWJ and
      // ZWNJ.
      int32_t c = e.code;
      if (isControlOrIgnorable(c)) {
        e.flags |= kFlagIgnorable | kFlagZeroAdvance;
        // An ignorable at the start of the range has no neighbour to vanish into, since merging
        // would reach outside the range.
        const LayoutEntry* prev = k > first ? &b->entries[k - 1] : nullptr;
        int32_t after = k + 1;
        if (prev != nullptr && prev->level() == e.level() && prev->isText() &&
            b->clusters[k].breakValue() == kBreakNone) {
          ligateRange(b, k - 1, k + 1, prev->code);
          --end;
          --atomEnd;
          // After the merge the following entry sits in slot k. It is the one whose join gets the
          // mask, and stepping k back lets the loop examine it too.
          after = k;
          --k;
        } else {
          e.code = 32;
        }
        if ((c == 0x200D || c == 0x200C) && after < end) setMask(b, after, c == 0x200D ? zwjMask : zwnjMask);
      } else if ((e.level() & 1) != 0) {
        e.code = bidiMirror(c);
      }
    }
    i = atomEnd;
  }
  return end;
}

int32_t analyseRun(LayoutBuffer* b, int32_t first, int32_t end, int32_t scriptCode) {
  if (b->error != 0 || first >= end) return end;
  switch (scriptShaping(scriptCode).shaper) {
    case 1:
      // Joining has to come before control handling, because ZWJ and ZWNJ influence the forms and
      // then vanish: BEH ZWJ leaves one BEH with the initial form.
      analyseJoining(b, first, end);
      zeroMarks(b, first, end);
      return handleControls(b, first, end, 0, 0);
    case 2:
      zeroMarks(b, first, end);
      return handleControls(b, first, end, 15, 0);
    case 3: return analyseIndic(b, first, end);
    // The split runs first, and its grown end becomes the range for the Indic analysis.
    case 4: return analyseIndic(b, first, splitKhmerVowels(b, first, end));
    case 5: return handleControls(b, first, analyseThai(b, first, end), 15, 0);
    case 6: return handleControls(b, first, analyseTibetan(b, first, end), 0, 0);
    default: return handleControls(b, first, end, 15, 0);
  }
}

int32_t shapeSegment(LayoutBuffer* b, int32_t first, int32_t end, int32_t hintingSize, int32_t scriptCode) {
  if (b->error != 0 || first >= end) return end;
  // The first entry's font stands for the whole segment; without one the segment is returned
  // unshaped.
  auto* font = static_cast<fonts::SfntFont*>(b->entries[first].font);
  if (font == nullptr) return end;
  ScriptShaping s = scriptShaping(scriptCode);
  switch (s.shaper) {
    case 1:
      return applyOpenTypeStep(b, first, end, hintingSize, s.tag, kArabicSubstitutions,
                               static_cast<int32_t>(std::size(kArabicSubstitutions)), kArabicPositionings, 1);
    case 3: case 4: return shapeIndic(b, first, end, hintingSize, scriptCode);
    case 5:
      // Glyphs are exchanged before the common step, so that it works on the final ones. The
      // categories from analyseThai must still be in place.
      if (!fonts::hasGsub(font)) thaiPositionalForms(b, first, end, font);
      return applyOpenTypeStep(b, first, end, hintingSize, s.tag, nullptr, 0, nullptr, 0);
    case 6:
      return applyOpenTypeStep(b, first, end, hintingSize, s.tag, kTibetanSubstitutions, 2, kTibetanPositionings, 2);
    default: return applyOpenTypeStep(b, first, end, hintingSize, s.tag, nullptr, 0, nullptr, 0);
  }
}

}  // namespace tq::text
