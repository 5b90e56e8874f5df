/*
 * Turns ranges of a LayoutBuffer into positioned glyphs by rewriting the entries in place. Each
 * text run passes through character analysis, cluster mapping, segment shaping, chain resolution
 * and scaling, in that order, since each stage reads what the one before left in the entries.
 * Several steps can change the number of entries, so run ends and the range end are corrected
 * after each and the caller gets the new end. The buffer's error field is shared by all stages,
 * and a set error stops the loops. The case and symbol passes work on character entries, so they
 * have to run before shaping turns those into glyphs.
 */
#include "text/layout/shaping.h"

#include <algorithm>

#include "text/fonts/base/fixed_math.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/feature_application.h"
#include "text/layout/layout_sites.h"
#include "text/layout/script_shapers.h"
#include "text/unicode/unicode.h"

namespace tq::text {

namespace {

// Also the size of the stack arrays in mapCluster, which refuses a longer cluster for every font.
constexpr int kMaxAtom = 32;  // longer clusters map character by character

void setKind(LayoutEntry& e, uint32_t kind) { e.flags = (e.flags & ~kFlagKindMask) | kind; }
uint32_t scriptOf(const LayoutEntry& e) { return (e.flags2 & kFlags2ScriptMask) >> kFlags2ScriptShift; }

// Scales font units to layout units, rounding halves away from zero: value -3, size 10 and upem 4
// give (-30 - 2) / 4 = -8 for the exact -7.5. The product is taken in 64 bits because value * size
// can exceed 32.
int32_t toLayout(int32_t value, int32_t size, uint32_t upem) {
  if (upem == 0 || value == 0) return 0;  // most offsets are 0: no division
  return static_cast<int32_t>((static_cast<int64_t>(value) * size + (value >= 0 ? 1 : -1) * static_cast<int64_t>(upem / 2)) /
                              static_cast<int64_t>(upem));
}

// The width of a space-like character the font lacks, in layout units; -1
// when it is not one.
int32_t spaceWidth(EngineErrorCode* e, fonts::SfntFont* font, int32_t code, int32_t em) {
  // The width is borrowed from a character of the same font; if the font lacks that one too, the
  // advance of glyph 0 is used.
  auto advanceOf = [&](uint32_t c) {
    return toLayout(fonts::advanceWidth(e, font, fonts::glyphForChar(e, font, c)), em, fonts::unitsPerEm(font));
  };
  // The fixed widths are integer fractions of em, rounded down: with em 250, U+2009 gives 31.
  switch (code) {
    case 0x00A0: return advanceOf(0x20);
    case 0x2007: return advanceOf(0x30);
    case 0x2008: return advanceOf(0x2E);
    case 0x2000: case 0x2002: return em / 2;
    case 0x2001: case 0x2003: case 0x3000: return em;
    case 0x2004: return em / 3;
    case 0x2005: return em / 4;
    case 0x2006: return em / 6;
    case 0x2009: case 0x202F: return em / 8;
    case 0x200A: return em / 24;
    case 0x200B: return 0;
    case 0x205F: return em / 5;
    default: return -1;
  }
}

// Maps one character entry; false when the font has no glyph for it.
bool mapSingle(LayoutBuffer* b, int32_t i, fonts::SfntFont* font) {
  LayoutEntry& entry = b->entries[i];
  uint32_t glyph = fonts::glyphForChar(&b->error, font, static_cast<uint32_t>(entry.code));
  if (glyph != 0) {
    entry.code = static_cast<int32_t>(glyph);
    setKind(entry, kEntryGlyph);
    return true;
  }
  // A substitute is drawn with the font's own space glyph, so a font without one cannot supply it
  // and the cluster moves on to fallback.
  uint32_t space = fonts::glyphForChar(&b->error, font, 0x20);
  int32_t width = space != 0 ? spaceWidth(&b->error, font, entry.code, entry.fontSize) : -1;
  if (width < 0) return false;
  entry.code = static_cast<int32_t>(space);
  // The width is already in layout units; the separate kind keeps scaleEntries from scaling it a
  // second time.
  setKind(entry, kEntrySpaceSubstitute);
  entry.xAdvance = width;
  entry.trailingExtent = width;
  return true;
}

// Maps the cluster [i, atomEnd) with the font: answers the new atom end, or
// -1 when the font cannot map it (nothing changed then).
int32_t mapCluster(LayoutBuffer* b, int32_t i, int32_t atomEnd, fonts::SfntFont* font) {
  int32_t n = atomEnd - i;
  if (n == 1) return mapSingle(b, i, font) ? atomEnd : -1;
  EngineErrorCode* e = &b->error;
  int32_t codes[kMaxAtom];
  bool all = n <= kMaxAtom;
  // The codes are copied first because composeSequence needs them as one array; the second bound
  // keeps an oversized cluster inside it.
  for (int32_t k = 0; k < n && k < kMaxAtom; ++k) codes[k] = b->entries[i + k].code;
  uint32_t glyphs[kMaxAtom];
  // Reading the second entry is in range because single-entry clusters have returned above.
  bool variation = isVariationSelector(b->entries[i + 1].code);
  for (int32_t k = 0; k < n && all; ++k) {
    // The selector needs no glyph of its own, so a font without one still qualifies. glyphs[1]
    // stays unset and is not read on the variation path.
    if (variation && k == 1) continue;
    glyphs[k] = fonts::glyphForChar(e, font, static_cast<uint32_t>(codes[k]));
    if (glyphs[k] == 0) all = false;
  }
  // Entries are written only once every lookup has succeeded, which lets the next candidate font
  // start from the original characters.
  if (all) {
    if (variation) {
      uint32_t g = fonts::glyphForVariation(e, font, static_cast<uint32_t>(codes[0]), static_cast<uint32_t>(codes[1]));
      // Base and selector merge into one entry, with the plain base glyph when the font has no
      // variant. Later entries move down by one, so glyphs[k] belongs at i + k - 1: for the
      // cluster [10, 14), glyphs[2] goes to 11, glyphs[3] to 12, and the new end is 13.
      ligateRange(b, i, i + 2, static_cast<int32_t>(g != 0 ? g : glyphs[0]));
      setKind(b->entries[i], kEntryGlyph);
      for (int32_t k = 2; k < n; ++k) {
        b->entries[i + k - 1].code = static_cast<int32_t>(glyphs[k]);
        setKind(b->entries[i + k - 1], kEntryGlyph);
      }
      return atomEnd - 1;
    }
    for (int32_t k = 0; k < n; ++k) {
      b->entries[i + k].code = static_cast<int32_t>(glyphs[k]);
      setKind(b->entries[i + k], kEntryGlyph);
    }
    return atomEnd;
  }
  // codes holds only the first kMaxAtom characters here, so composing from it would lose the rest.
  if (n > kMaxAtom) return -1;
  // Last resort for a font that lacks one of the parts: a single character equal to the whole
  // sequence, which leaves one entry.
  int32_t composite = composeSequence(codes, n);
  uint32_t g = composite >= 0 ? fonts::glyphForChar(e, font, static_cast<uint32_t>(composite)) : 0;
  if (g == 0) return -1;
  ligateRange(b, i, atomEnd, static_cast<int32_t>(g));
  setKind(b->entries[i], kEntryGlyph);
  return i + 1;
}

// The entry's resolver, then the fallback source: the first candidate that
// maps the whole cluster wins. Answers the new atom end, or -1.
struct FallbackTrial {
  LayoutBuffer* buffer;
  int32_t first, end, mapped;
  fonts::SfntFont* own;
};

bool tryCandidate(void* context, fonts::SfntFont* font) {
  auto* t = static_cast<FallbackTrial*>(context);
  // The entry's own font has failed already and is passed over. With an error set the answer is
  // true, which ends the search while mapped stays -1.
  if (font == nullptr || font == t->own || t->buffer->error != 0) return t->buffer->error != 0;
  int32_t mapped = mapCluster(t->buffer, t->first, t->end, font);
  if (mapped < 0) return false;
  // Only the entries that remain after mapping are marked. Their font must be replaced because
  // segmentation compares it and scaling takes the units per em from it.
  for (int32_t i = t->first; i < mapped; ++i) {
    LayoutEntry& e = t->buffer->entries[i];
    e.font = font;
    e.flags |= kFlagFallbackFont;
  }
  t->mapped = mapped;
  return true;
}

int32_t mapWithFallback(LayoutBuffer* b, int32_t first, int32_t end, int32_t script,
                        fonts::FontCandidateSource* fallback) {
  const LayoutEntry& e = b->entries[first];
  FallbackTrial trial{b, first, end, -1, static_cast<fonts::SfntFont*>(e.font)};
  // For text entries content is the locale, while for graphics shapeRange reads the same field as
  // a box.
  const auto* locale = static_cast<const LocaleEntry*>(e.content);
  const uint64_t* caller = e.caller;
  // Code, locale and caller are read before any candidate is tried, since a successful one
  // rewrites the entry that e refers to.
  int32_t character = e.code;
  fonts::FontCandidateSource* sources[2] = {static_cast<fonts::FontCandidateSource*>(e.fontResolver), fallback};
  for (fonts::FontCandidateSource* source : sources) {
    if (source == nullptr || source->offer == nullptr) continue;
    if (source->offer(source, script, character, locale, caller, tryCandidate, &trial) || b->error != 0) break;
  }
  return trial.mapped;
}

// Fonts and locales are compared by pointer. Script and level are not compared because the
// surrounding run already shares them. Both entries must have an extension.
bool sameSegment(const LayoutEntry& a, const LayoutEntry& c) {
  return a.fontSize == c.fontSize && a.font == c.font && a.content == c.content && a.rotation() == c.rotation() &&
         a.extension->baselineShift == c.extension->baselineShift &&
         a.extension->alignmentBaseline == c.extension->alignmentBaseline &&
         a.extension->dominantBaseline == c.extension->dominantBaseline;
}

// The flag on entry i joins it to entry i - 1, so the link between p and p + 1 is read at p + 1.
bool attached(const LayoutBuffer* b, int32_t i) { return (b->clusters[i].word1 & kJoinAttached) != 0; }

// Vertical placement along cursive chains: each root (a glyph positioning
// did not move vertically) clears its own y and hands the y advances along
// its chain as offsets; every y advance read is the one before clearing.
void resolveChains(LayoutBuffer* b, int32_t first, int32_t end) {
  auto ya = [&](int32_t i) { return b->entries[i].extension->yAdvance; };
  auto shiftY = [&](int32_t i, int64_t by) {
    LayoutEntry& e = b->entries[i];
    // Besides moving the glyph this sets its y advance to 0, so callers must read ya(i) first.
    setPlacement(b, i, e.extension->xOffset, static_cast<int32_t>(e.extension->yOffset + by), e.xAdvance, 0);
  };
  for (int32_t r = first; r < end && b->error == 0; ++r) {
    LayoutEntry& root = b->entries[r];
    if ((root.flags2 & kFlags2VerticallyUnmoved) == 0) continue;
    // A root with no neighbour joined to it inside the range keeps its y values. The flag on the
    // first entry is ignored, as it points outside the range.
    if (!((r > first && attached(b, r)) || (r + 1 < end && attached(b, r + 1)))) continue;
    // Saved before the root is cleared below, because both directions still need them.
    const int64_t E = root.extension->yOffset, o = root.extension->yAdvance;
    const bool rtl = (root.level() & 1) != 0;
    setPlacement(b, r, root.extension->xOffset, 0, root.xAdvance, 0);
    int64_t sum = 0;  // backward: ya(p + 1) + ... + ya(r - 1)
    for (int32_t p = r - 1; p >= first && attached(b, p + 1); --p) {
      int32_t own = ya(p);
      // Left to right, an entry before the root moves by its own y advance plus those between it
      // and the root: with 20 and 10 before the root, the nearer moves by 10 and the farther by
      // 30. Right to left, its own advance is left out and the root's o - E is added.
      shiftY(p, rtl ? (o - E) + sum : sum + own);
      sum += own;
    }
    sum = 0;  // forward: ya(r + 1) + ... + ya(k - 1)
    for (int32_t k = r + 1; k < end && attached(b, k); ++k) {
      int32_t own = ya(k);
      // The mirror of the backward case. Left to right with E = 10, o = 30 and following y
      // advances 5 and 7, the entries move by 20 and 25; right to left they move by 5 and 12.
      shiftY(k, rtl ? sum + own : (o - E) + sum);
      sum += own;
    }
  }
}

void scaleEntries(LayoutBuffer* b, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    if (e.kind() != kEntryGlyph) continue;  // space substitutes are sized already
    uint32_t upem = fonts::unitsPerEm(static_cast<fonts::SfntFont*>(e.font));
    int32_t s = e.fontSize;
    const EntryExtension* x = e.extension;
    // The common case of horizontal text: setPlacement and setExtents are not needed when the
    // extension values are all zero.
    if (x->xOffset == 0 && x->yOffset == 0 && x->yAdvance == 0 && x->leadingExtent == 0) {
      // Zeros scale to zeros: only the entry's own fields change.
      e.xAdvance = toLayout(e.xAdvance, s, upem);
      e.trailingExtent = toLayout(e.trailingExtent, s, upem);
      continue;
    }
    setPlacement(b, i, toLayout(x->xOffset, s, upem), toLayout(x->yOffset, s, upem), toLayout(e.xAdvance, s, upem),
                 toLayout(x->yAdvance, s, upem));
    setExtents(b, i, toLayout(x->leadingExtent, s, upem), toLayout(e.trailingExtent, s, upem));
  }
}

}  // namespace

// Returns the end of the range after merges and insertions, which callers must use in place of the
// one they passed. With an error set, processing stops early and part of the range may be
// unshaped.
int32_t shapeRange(LayoutBuffer* b, int32_t first, int32_t end, fonts::FontCandidateSource* fallback,
                   int32_t hintingSize) {
  if (b->error != 0) return end;
  if (first < 0 || end > b->count || first > end) {
    fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(LayoutSite::ShapeRange), kModShaping,
                                                     fonts::kErrState));
    return end;
  }
  int32_t i = first;
  while (i < end && b->error == 0) {
    LayoutEntry& e = b->entries[i];
    if (e.kind() == kEntryGraphic) {
      const int32_t* box = static_cast<const int32_t*>(e.content);
      int32_t left = 0, right = 0;
      if (box != nullptr) {
        // Rotation picks which pair of box edges lies along the line, and with which sign. For the
        // box {0, 200, 80, -20}, left and right are 0 and 200, then -80 and 20, then -200 and 0,
        // then -20 and 80 for rotations 0 to 3. A null box gives zero size.
        switch (e.rotation() & 3) {
          case 0: left = box[0]; right = box[1]; break;
          case 1: left = -box[2]; right = -box[3]; break;
          case 2: left = -box[1]; right = -box[0]; break;
          default: left = box[3]; right = box[2]; break;
        }
      }
      setPlacement(b, i, -left, 0, right - left, 0);
      setExtents(b, i, -left, right);
      ++i;
      continue;
    }
    if (e.kind() == kEntryGroup) {
      LayoutBuffer* nested = groupBuffer(e);
      int32_t leading = 0, trailing = 0;
      if (nested != nullptr) {
        // The nested buffer is shaped completely first, since its entries' advances are summed
        // below. Its new end can be ignored because nested->count is read again afterwards.
        shapeRange(nested, 0, nested->count, fallback, hintingSize);
        if (nested->error != 0) fonts::setFirstError(&b->error, nested->error);
        // For a group the font field holds an array of integers, not a font.
        const int32_t* record = static_cast<const int32_t*>(e.font);
        int rotation = e.rotation();
        // A quarter turn takes its extents from the record: with record[6] = 80 and record[7] =
        // -20, rotation 1 gives leading 80 and trailing 20, and rotation 3 swaps them. Without a
        // record the summed width is used instead.
        if ((rotation & 1) != 0 && record != nullptr) {
          leading = rotation == 1 ? record[6] : -record[7];
          trailing = rotation == 1 ? -record[7] : record[6];
        } else {
          int32_t w = 0;
          for (int32_t k = 0; k < nested->count; ++k) {
            const LayoutEntry& n = nested->entries[k];
            if (((n.flags & kFlagJustifyMask) >> kFlagJustifyShift) == 2) continue;
            w += n.extension->spacingBefore + n.xAdvance + n.spacingAfter;
          }
          // A half turn puts the whole width on the leading side; the advance is w either way.
          leading = rotation == 2 ? w : 0;
          trailing = rotation == 2 ? 0 : w;
        }
      }
      setPlacement(b, i, leading, 0, leading + trailing, 0);
      setExtents(b, i, leading, trailing);
      ++i;
      continue;
    }
    if (!e.isText()) {
      ++i;
      continue;
    }
    // A run of one script and level.
    uint32_t script = scriptOf(e);
    // Script and level are copied out because e must not be relied on once analyseRun has changed
    // the entries.
    int level = e.level();
    int32_t runEnd = i + 1;
    while (runEnd < end && b->entries[runEnd].isText() && scriptOf(b->entries[runEnd]) == script &&
           b->entries[runEnd].level() == level) {
      ++runEnd;
    }
    // The script's shaper prepares the characters.
    {
      int32_t analysed = analyseRun(b, i, runEnd, static_cast<int32_t>(script));
      end += analysed - runEnd;
      runEnd = analysed;
      if (b->error != 0) break;
      // The analysis can leave the run empty; i then already stands at the next entry, and end has
      // shrunk accordingly.
      if (i >= runEnd) continue;
    }
    // Cluster mapping.
    for (int32_t k = i; k < runEnd && b->error == 0;) {
      if (b->entries[k].kind() != kEntryCharacter) {
        ++k;
        continue;
      }
      int32_t atomEnd = k + 1;
      // A cluster runs up to the next entry flagged as a grapheme start, or to a non-character
      // entry or the run end. It holds at least one entry, so the loop advances.
      while (atomEnd < runEnd && (b->clusters[atomEnd].word0 & kClusterGrapheme) == 0 &&
             b->entries[atomEnd].kind() == kEntryCharacter) {
        ++atomEnd;
      }
      auto* font = static_cast<fonts::SfntFont*>(b->entries[k].font);
      int32_t mapped = font != nullptr ? mapCluster(b, k, atomEnd, font) : -1;
      if (mapped < 0 && b->error == 0) mapped = mapWithFallback(b, k, atomEnd, static_cast<int32_t>(script), fallback);
      if (mapped < 0) {
        // No font maps it: each character with the entry's font, missing ones to glyph 0.
        for (int32_t m = k; m < atomEnd; ++m) {
          LayoutEntry& c = b->entries[m];
          auto* f = static_cast<fonts::SfntFont*>(c.font);
          c.code = f != nullptr ? static_cast<int32_t>(fonts::glyphForChar(&b->error, f, static_cast<uint32_t>(c.code))) : 0;
          setKind(c, kEntryGlyph);
        }
        mapped = atomEnd;
      }
      // Mapping can shorten the cluster: if [10, 13) composes into one glyph, mapped is 11, both
      // ends drop by 2 and the next cluster starts at 11.
      runEnd += mapped - atomEnd;
      end += mapped - atomEnd;
      k = mapped;
    }
    // Segments through the script's shaper and the OpenType step.
    for (int32_t s = i; s < runEnd && b->error == 0;) {
      int32_t segEnd = s + 1;
      while (segEnd < runEnd && sameSegment(b->entries[s], b->entries[segEnd])) ++segEnd;
      int32_t newEnd = segEnd;
      // Entries without a font have nothing to shape with and keep the glyph 0 they were given.
      if (b->entries[s].font != nullptr) {
        newEnd = shapeSegment(b, s, segEnd, hintingSize, static_cast<int32_t>(script));
      }
      runEnd += newEnd - segEnd;
      end += newEnd - segEnd;
      s = newEnd;
    }
    if (b->error != 0) break;
    // Chains are resolved while offsets and advances are still in font units, so the y sums are
    // rounded once, in scaleEntries.
    resolveChains(b, i, runEnd);
    scaleEntries(b, i, runEnd);
    i = runEnd;
  }
  return end;
}

void remapSymbolCodes(LayoutBuffer* b, int32_t first, int32_t end) {
  // A bad range is ignored here without setting an error, unlike in shapeRange.
  if (b->error != 0 || first < 0 || end > b->count) return;
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    auto* font = static_cast<fonts::SfntFont*>(e.font);
    if (e.kind() != kEntryCharacter || font == nullptr || font->symbolCmap == 0 || e.code < 0) continue;
    e.code = static_cast<int32_t>(fonts::symbolCharFor(&b->error, font, static_cast<uint32_t>(e.code)));
  }
}

int32_t applyCaseTransform(LayoutBuffer* b, int32_t first, int32_t end, int32_t kind) {
  if (b->error != 0 || first < 0 || end > b->count || kind < kCaseToUpper || kind > kCaseToSmallCaps) return end;
  // The typographic case occupies bits 2 to 4 of flags2.
  constexpr uint32_t kCaseShift = 2, kCaseMask = 7u << kCaseShift;
  for (int32_t i = first; i < end && b->error == 0; ++i) {
    LayoutEntry& e = b->entries[i];
    if (e.kind() != kEntryCharacter) continue;
    uint32_t flags = usesTurkicCasing(static_cast<const LocaleEntry*>(e.content)) ? uint32_t{kCaseTurkic} : 0u;
    int32_t out[3];
    int n = kind == kCaseToLower ? toLowerCase(e.code, flags, out) : toUpperCase(e.code, flags, out);
    bool changed = n != 1 || out[0] != e.code;
    // 99 is a marker for lower case, where the field is left untouched; it is never stored.
    uint32_t typographic = kind == kCaseToUpper ? 2 : kind == kCaseToSmallCaps ? (changed ? 3 : 0) : 99;
    // Set even when the character does not change, so small capitals also reset a previous value
    // to 0.
    if (typographic != 99) e.flags2 = (e.flags2 & ~kCaseMask) | (typographic << kCaseShift);
    if (!changed || n < 1) continue;
    replaceWithGlyphs(b, i, out, n);
    end += n - 1;
    // Steps over the results so they are not transformed again. For a character that becomes two,
    // both end and i grow by 1.
    i += n - 1;
  }
  return end;
}

}  // namespace tq::text
