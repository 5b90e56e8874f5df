/*
 * Breaks one line off a shaped paragraph and writes its spacing back into the buffer. A walk
 * measures atoms into one running state and copies that state wherever the line might end;
 * fitLineMode then picks one of these copies, possibly after trying hyphenated words, and finish
 * turns the pick into marks and spacing. Measuring is not read-only: it sets tab advances, decimal
 * side flags and break values in the buffer, so finish has to bring the last tab back in step with
 * the chosen copy. Replacements left by an earlier fit are undone before anything is measured,
 * because they shift entry indexes and the paragraph end.
 */
#include "text/layout/line_fitting.h"

#include <algorithm>

#include "text/layout/layout_sites.h"

namespace tq::text {

namespace {

// One measuring state; copied when a candidate is recorded.
struct MeasureState {
  explicit MeasureState(EngineAllocator* a) : acc(a) {}
  WidthAccumulator acc;
  // Entries up to measuredEnd are in acc; those from there to pendingEnd are white space seen but
  // not yet counted. After "aaa " with 10 px letters the two are 3 and 4 and the width is still 30
  // px.
  int32_t measuredEnd = 0;
  int32_t pendingEnd = 0;
  // Set while the last tab is centred, decimal or end aligned, so that later atoms take their
  // share out of its width.
  int32_t tabPending = 0;
  int32_t tabAlignment = kTabNone;
  int32_t tabIndex = -1;
  int32_t tabWidth = 0;
  int32_t lastTabEnd = -1;  // entries before it are not stretched
  int32_t hasTabs = 0;
  int32_t previousAtom = -1;  // first entry of the last measured atom

  void reset() {
    acc.reset();
    measuredEnd = pendingEnd = 0;
    tabPending = 0;
    tabAlignment = kTabNone;
    tabIndex = -1;
    tabWidth = 0;
    lastTabEnd = -1;
    hasTabs = 0;
    previousAtom = -1;
  }
  // The tab fields must travel with the widths: finish reads them from the chosen copy, not from
  // the running state.
  void copyFrom(const MeasureState& o) {
    acc.copyFrom(o.acc);
    measuredEnd = o.measuredEnd;
    pendingEnd = o.pendingEnd;
    tabPending = o.tabPending;
    tabAlignment = o.tabAlignment;
    tabIndex = o.tabIndex;
    tabWidth = o.tabWidth;
    lastTabEnd = o.lastTabEnd;
    hasTabs = o.hasTabs;
    previousAtom = o.previousAtom;
  }
};

// A possible line end with the measurements that lead up to it. Check valid before reading end,
// since clearing valid leaves the old end in place.
struct Candidate {
  explicit Candidate(EngineAllocator* a) : state(a) {}
  MeasureState state;
  int32_t end = -1;
  bool valid = false;
  void record(const MeasureState& s, int32_t at) {
    state.copyFrom(s);
    end = at;
    valid = true;
  }
};

struct Fitter {
  LayoutBuffer* b;
  const JustifierPolicy* policy;
  TabStopQuery* tabs;
  int32_t width;
  // Has to follow every change in the entry count, since atomEnd and the break tests stop at it.
  int32_t paragraphEnd;
  bool pairPass;

  // An atom runs up to the next entry flagged as a grapheme start, or to the paragraph end. Entry
  // i is not tested itself, so the result is at least i + 1 and loops always advance.
  int32_t atomEnd(int32_t i) const {
    int32_t j = i + 1;
    while (j < paragraphEnd && (b->clusters[j].word0 & kClusterGrapheme) == 0) ++j;
    return j;
  }
  int classOf(int32_t i) const { return justificationClass(b->entries[i]); }
  int32_t advanceOf(int32_t i, int32_t j) const {
    // Summed in 64 bits and clamped, so a very long atom cannot overflow the 32-bit width.
    int64_t sum = 0;
    for (int32_t k = i; k < j; ++k) sum += b->entries[k].xAdvance;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  }

  // The space a gap adds on one side: the pair rule and, where the policy
  // says so, tracking (as a fraction of the font size).
  void addGap(MeasureState& s, int32_t own, int32_t neighbour, int side) const {
    // Each gap is added in two halves, side 0 after the left atom and side 1 before the right one,
    // each scaled by the font size of its own atom.
    const LayoutEntry& e = b->entries[own];
    int oc = classOf(own), nc = classOf(neighbour);
    s.acc.add(policy->pairRule(oc, nc, side), e.fontSize);
    if (policy->trackingApplies(oc, nc, side)) {
      int32_t t = side == 0 ? e.extension->trackingAfter : e.extension->trackingBefore;
      if (t != 0) s.acc.addPlain(mulFix11(t, e.fontSize));
    }
  }

  void measureAtom(MeasureState& s, int32_t i, int32_t j) const {
    if (pairPass && s.previousAtom >= 0) {
      addGap(s, s.previousAtom, i, 0);
      addGap(s, i, s.previousAtom, 1);
    }
    int32_t advance = advanceOf(i, j);
    const SpacingRule* rule = policy->spacingRule(classOf(i));
    // Read after the gap was added, so only the atom's own width counts towards the tab's share
    // below.
    int32_t before = s.acc.width();
    if (rule != nullptr) {
      s.acc.add(rule, advance);
    } else {
      s.acc.addPlain(advance);
    }
    // The tab gives up width as the text after it grows, which holds that text against the stop.
    // With an end tab of 100 px and two 10 px atoms, the tab goes to 90 and then 80 px while the
    // total stays at 100 px; a centred tab gives up half as much and ends at 90 px.
    if (s.tabPending && s.tabAlignment != kTabStart) {
      int32_t added = s.acc.width() - before;
      int32_t share = 0;
      if (s.tabAlignment == kTabCentre) {
        share = added / 2;
      } else if (s.tabAlignment == kTabEnd) {
        share = added;
      } else {  // decimal: by the side of the atom
        int side = static_cast<int>((b->entries[i].flags >> kFlagDecimalShift) & 3);
        share = side == 1 ? added : side == 2 ? added / 2 : 0;
      }
      // The tab cannot shrink below zero. Once it is used up, further atoms widen the line as
      // usual.
      int32_t amount = std::max(0, std::min(s.tabWidth, share));
      if (amount > 0) {
        b->entries[s.tabIndex].xAdvance -= amount;
        b->entries[s.tabIndex].trailingExtent = b->entries[s.tabIndex].xAdvance;
        s.tabWidth -= amount;
        s.acc.addPlain(-amount);
      }
    }
    s.previousAtom = i;
  }

  // Called when something other than white space follows, which proves that the held-back spaces
  // lie inside the line and take up room.
  void measurePending(MeasureState& s) const {
    for (int32_t i = s.measuredEnd; i < s.pendingEnd;) {
      int32_t j = atomEnd(i);
      measureAtom(s, i, j);
      i = j;
    }
    s.measuredEnd = s.pendingEnd;
  }

  // Side 1 is before the token, 2 the token itself and 0 after it. For "\t12.5" the digits 1 and 2
  // take their full width from the tab, the point half of its width and the 5 nothing. Every entry
  // up to end is rewritten, so no side from an earlier tab survives.
  void markDecimalSides(int32_t tabIndex, int32_t end, int32_t tokenAt, int32_t tokenEnd) const {
    for (int32_t k = tabIndex + 1; k < end; ++k) {
      uint32_t side = k < tokenAt ? 1u : (k < tokenEnd ? 2u : 0u);
      LayoutEntry& e = b->entries[k];
      e.flags = (e.flags & ~(3u << kFlagDecimalShift)) | (side << kFlagDecimalShift);
    }
  }

  void measureTab(MeasureState& s, int32_t i, int32_t j) const {
    // Spaces before a tab count in full, and the stop is looked up from the position after them.
    measurePending(s);
    LayoutEntry& tab = b->entries[i];
    tab.xAdvance = 0;
    int32_t current = s.acc.width();
    int32_t stop = 0, alignment = kTabStart;
    const uint16_t* token = nullptr;
    int32_t tokenLength = 0;
    // A stop beyond the line width is treated like no stop at all.
    bool found = tabs->findStop(current, &stop, &alignment, &token, &tokenLength) &&
                 (width == kUnlimitedWidth || stop <= width);
    int32_t tabWidth;
    if (found) {
      tabWidth = stop - current;
    } else {
      alignment = kTabStart;
      // Without a stop the tab fills the rest of the line: after 20 px of text in a 100 px line it
      // becomes 80 px. If the text already reaches past the width, this is negative and the
      // small-tab step below replaces it.
      tabWidth = width == kUnlimitedWidth ? 0 : width - current;
      ClusterRecord& after = b->clusters[j];
      // Only a missing break is raised to an allowed one; a required break after the tab stays
      // required.
      if (after.breakValue() == kBreakNone) {
        after.word1 = (after.word1 & ~kJoinBreakMask) | (kBreakAllowed << kJoinBreakShift);
      }
    }
    if (tabWidth < 1) tabWidth = tabs->widenSmallTab(tabWidth) ? 2048 : 0;
    s.acc.addPlain(tabWidth);
    // Goes together with lastTabEnd: finish does not stretch atoms up to this tab, because moving
    // them would pull the tab off its stop.
    s.acc.clearAdjustments();
    tab.xAdvance = tabWidth;
    tab.trailingExtent = tabWidth;
    setExtensionField(b, i, &EntryExtension::leadingExtent, 0);
    s.hasTabs = 1;
    s.lastTabEnd = j;
    s.tabPending = alignment != kTabStart;
    s.tabAlignment = alignment;
    s.tabIndex = i;
    s.tabWidth = tabWidth;
    if (alignment == kTabDecimal) {
      int32_t tokenAt = -1, tokenEnd = -1;
      // The search for the token ends at the next tab, since a token behind that one belongs to
      // another column. A null token skips the loop and gives an end tab.
      for (int32_t k = j; k < paragraphEnd && token != nullptr; k = atomEnd(k)) {
        if (classOf(k) == kJcTab) break;
        if (tabs->startsWithToken(static_cast<int32_t>(b->clusters[k].word0 & kClusterTextIndexMask), token,
                                  tokenLength)) {
          tokenAt = k;
          tokenEnd = atomEnd(k);
          break;
        }
      }
      if (tokenAt < 0) {
        s.tabAlignment = kTabEnd;  // no token: an end tab
      } else {
        markDecimalSides(i, paragraphEnd, tokenAt, tokenEnd);
      }
    }
    s.measuredEnd = s.pendingEnd = j;
    s.previousAtom = i;
  }

  // Measures the atom at i; answers the index after it.
  int32_t measureCluster(MeasureState& s, int32_t i) const {
    // White space only moves pendingEnd, so a line ending here leaves it out of its width. Any
    // other atom first brings in the pending spaces and then itself, in that order, so that the
    // pair rules see the true neighbours. Without a tab query, a tab is handled by its class like
    // other entries.
    int32_t j = atomEnd(i);
    int cls = classOf(i);
    if (cls == kJcTab && tabs != nullptr) {
      measureTab(s, i, j);
    } else if (policy->isWhiteSpace(cls)) {
      s.pendingEnd = j;
    } else {
      measurePending(s);
      measureAtom(s, i, j);
      s.measuredEnd = s.pendingEnd = j;
    }
    return j;
  }

  // Keep this the last data member: fitLineMode fills the struct by position.
  int32_t mode;
  // A line may count on shrinking only when it will be justified; otherwise
  // it would be laid out at its natural width, wider than the line.
  bool fitsNow(const MeasureState& s, int32_t end) const;
};

bool lineIsJustified(int32_t mode, const LayoutBuffer* b, int32_t end, int32_t paragraphEnd) {
  switch (mode) {
    case kJustifyAll: return true;
    case kJustifyAllButLast: return end < paragraphEnd;
    case kJustifyAllButMandatory:
      return end < paragraphEnd && b->clusters[end].breakValue() != kBreakRequired;
    default: return false;
  }
}

// "aa bb cc dd" is 95 px wide with 5 px spaces. In a 90 px line it fits whole under kJustifyAll if
// the spaces can shrink enough, but under kJustifyAllButLast it would be the last line, so it
// counts as too wide and breaks after "cc ".
bool Fitter::fitsNow(const MeasureState& s, int32_t end) const {
  if (width == kUnlimitedWidth) return true;
  if (lineIsJustified(mode, b, end, paragraphEnd)) return s.acc.fits(width);
  return s.acc.width() <= width;
}

struct WalkResult {
  bool overflowed = false;
};

// Steps 3 and 4: walk from lineStart; fills the candidates.
WalkResult walk(Fitter& f, int32_t lineStart, bool emergency, Candidate& fitting, Candidate& overflowing,
                Candidate& emergencyCandidate, MeasureState& s) {
  WalkResult r;
  // Expects a freshly reset state, of which only the two ends are moved to the line start.
  s.measuredEnd = s.pendingEnd = lineStart;
  for (int32_t pos = lineStart; pos < f.paragraphEnd && f.b->error == 0;) {
    int32_t next = f.measureCluster(s, pos);
    // The break value of an entry describes the break in front of it, and the paragraph end counts
    // as a required break.
    uint32_t o = next >= f.paragraphEnd ? kBreakRequired : f.b->clusters[next].breakValue();
    pos = next;
    // Ends without a break opportunity matter only until a real one has fitted.
    if (o == kBreakNone && fitting.valid) continue;
    bool codePointStart = next >= f.paragraphEnd || (f.b->clusters[next].word0 & kClusterCodePointStart) != 0 ||
                          (f.b->clusters[next].word0 & kClusterGrapheme) != 0;
    if (!codePointStart) continue;
    bool fits = f.fitsNow(s, next);
    // The emergency candidate is the last atom end that fits: 3 for ten 10 px letters in 35 px. If
    // not even the first atom fits, as in 5 px, the emergency flag still accepts that one atom;
    // without the flag the line stays empty.
    if (!fitting.valid && f.width != kUnlimitedWidth) {
      if (fits) {
        emergencyCandidate.record(s, next);
      } else if (emergency && !emergencyCandidate.valid) {
        emergencyCandidate.record(s, next);
      }
    }
    if (o != kBreakNone) {
      // The first opportunity that does not fit ends the walk. It is kept because the justifier
      // may compress it and because it bounds the word to hyphenate.
      if (!fits) {
        overflowing.record(s, next);
        r.overflowed = true;
        return r;
      }
      fitting.record(s, next);
    }
    if (o == kBreakRequired) break;
  }
  return r;
}

void failFit(LayoutBuffer* b, int32_t kind) {
  fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(LayoutSite::FitAlloc), kModFitting, kind));
}

// Undoes replacements at or after lineStart and returns the change in entry count, which the
// caller must add to its paragraph end. Replacements before lineStart belong to earlier lines and
// stay.
int32_t restoreFrom(LayoutBuffer* b, int32_t lineStart) {
  int32_t change = 0;
  for (int32_t i = b->lastReplaced; i >= lineStart && b->error == 0; i = b->lastReplaced) {
    if (b->entries[i].extension->savedRun == nullptr) break;
    change += restoreSaved(b, i);
  }
  return change;
}

// Step 8: line end marks, distribution and per-cluster spacing.
void finish(Fitter& f, int32_t lineStart, const Candidate& chosen, int32_t mode, LineFitResult* result) {
  LayoutBuffer* b = f.b;
  // With no valid candidate the line is empty: it ends where it starts and its widths are 0.
  int32_t end = chosen.valid ? chosen.end : lineStart;
  const MeasureState& s = chosen.state;
  // An earlier fit may have ended a line inside this one, so old marks are cleared before the new
  // one is set.
  for (int32_t i = lineStart; i < end; ++i) b->clusters[i].word1 &= ~kJoinLineEnd;
  b->clusters[end].word1 |= kJoinLineEnd;
  int32_t natural = chosen.valid ? s.acc.width() : 0;
  bool justify = chosen.valid && f.width != kUnlimitedWidth && lineIsJustified(mode, b, end, f.paragraphEnd);
  int32_t target = justify ? f.width : natural;
  WidthAccumulator::Distribution d;
  int32_t reached = chosen.valid ? s.acc.distribute(target, &d) : 0;
  // White space from here to the line end was never measured and gets no spacing.
  int32_t trailingStart = chosen.valid ? std::min(s.measuredEnd, end) : lineStart;
  int32_t previous = -1;
  for (int32_t i = lineStart; i < end;) {
    int32_t j = f.atomEnd(i);
    if (j > end) j = end;
    int cls = f.classOf(i);
    bool trailing = i >= trailingStart;
    bool noStretch = s.lastTabEnd >= 0 && j <= s.lastTabEnd;
    int32_t before = 0, after = 0;
    if (!trailing && cls != kJcTab) {
      const SpacingRule* rule = f.policy->spacingRule(cls);
      if (rule != nullptr) {
        int32_t advance = f.advanceOf(i, j);
        // Only the difference from the natural advance is stored, and it goes behind the atom.
        after += spacingForPiece(d, rule, advance, noStretch) - advance;
      }
      // Must mirror addGap in sides, classes and font sizes; otherwise the spacing written here
      // would not add up to the width that was measured.
      if (f.pairPass) {
        const LayoutEntry& e = b->entries[i];
        if (previous >= 0) {
          before += spacingForPiece(d, f.policy->pairRule(cls, f.classOf(previous), 1), e.fontSize, noStretch);
          if (f.policy->trackingApplies(cls, f.classOf(previous), 1)) {
            before += mulFix11(e.extension->trackingBefore, e.fontSize);
          }
        }
        // The last atom before the trailing white space has no right-hand gap, as none was
        // measured there.
        int32_t nextAtom = j < trailingStart ? j : -1;
        if (nextAtom >= 0) {
          const LayoutEntry& last = b->entries[j - 1];
          after += spacingForPiece(d, f.policy->pairRule(cls, f.classOf(nextAtom), 0), e.fontSize, noStretch);
          if (f.policy->trackingApplies(cls, f.classOf(nextAtom), 0)) {
            after += mulFix11(last.extension->trackingAfter, last.fontSize);
          }
        }
      }
    }
    setExtensionField(b, i, &EntryExtension::spacingBefore, before);
    // Spacing goes behind the last entry of the atom only, so its entries are not pulled apart.
    for (int32_t k = i; k < j; ++k) b->entries[k].spacingAfter = 0;
    b->entries[j - 1].spacingAfter = after;
    if (!trailing) previous = i;
    i = j;
  }
  // The walk may have measured past the chosen end and narrowed the tab further. If two 10 px
  // atoms were chosen after a 100 px end tab but three were measured, the buffer holds 70 px and
  // this puts back 80.
  if (s.tabPending && s.tabIndex >= 0 && s.tabIndex < end) {
    b->entries[s.tabIndex].xAdvance = s.tabWidth + 0;
  }
  result->trailingStart = trailingStart;
  result->lineEnd = end;
  result->naturalWidth = natural;
  result->justifiedWidth = reached;
  result->hasTabs = chosen.valid ? s.hasTabs : 0;
  result->reserved = 0;
}

// Declared ahead because it and fitGroups call each other, once per nesting level.
int32_t fitLineMode(LayoutBuffer* b, int32_t lineStart, int32_t paragraphEnd, int32_t width, bool emergency,
                    const JustifierPolicy* policy, int32_t mode, TabStopQuery* tabs, HyphenationProvider* hyphenation,
                    LineFitResult* result);

// A group is never broken or justified by itself: it is fitted over its full length without a
// width limit, for its marks and spacing, and its error is passed up to the outer buffer.
void fitGroups(LayoutBuffer* b, int32_t first, int32_t end, const JustifierPolicy* policy, TabStopQuery* tabs) {
  for (int32_t i = first; i < end; ++i) {
    LayoutBuffer* g = groupBuffer(b->entries[i]);
    if (g == nullptr) continue;
    LineFitResult r{};
    fitLineMode(g, 0, g->count, kUnlimitedWidth, true, policy, kJustifyNone, tabs, nullptr, &r);
    if (g->error != 0) fonts::setFirstError(&b->error, g->error);
  }
}

// Returns the paragraph end adjusted for undone and kept replacements; the caller must go on with
// that value. On the early returns for errors the result is left untouched.
int32_t fitLineMode(LayoutBuffer* b, int32_t lineStart, int32_t paragraphEnd, int32_t width, bool emergency,
                    const JustifierPolicy* policy, int32_t mode, TabStopQuery* tabs, HyphenationProvider* hyphenation,
                    LineFitResult* result) {
  if (b->error != 0) return paragraphEnd;
  if (policy == nullptr || result == nullptr || lineStart < 0 || paragraphEnd > b->count || lineStart > paragraphEnd) {
    failFit(b, fonts::kErrState);
    return paragraphEnd;
  }
  // Must come before the Fitter is built, as it moves the indexes and the paragraph end.
  paragraphEnd += restoreFrom(b, lineStart);
  if (b->error != 0) return paragraphEnd;
  // Pair rules are left out of the first pass when the policy allows it and the buffer has no
  // tracking.
  Fitter f{b, policy, tabs, width, paragraphEnd, !policy->needsNoPairPass() || b->trackingPresent != 0, mode};
  EngineAllocator* a = b->allocator;
  Candidate fitting(a), overflowing(a), emergencyCandidate(a);
  MeasureState state(a);
  WalkResult walked;
  const Candidate* chosen = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    fitting.valid = overflowing.valid = emergencyCandidate.valid = false;
    state.reset();
    walked = walk(f, lineStart, emergency, fitting, overflowing, emergencyCandidate, state);
    if (b->error != 0) return paragraphEnd;
    if (fitting.valid || !emergencyCandidate.valid) {
      chosen = &fitting;
    } else if (walked.overflowed && overflowing.state.acc.width() <= emergencyCandidate.state.acc.width()) {
      // A real opportunity that is no wider than the emergency end is better. For "a bbb" in 5 px
      // with the emergency flag, both ends measure 10 px, so the line ends after the space instead
      // of before it.
      chosen = &overflowing;
    } else {
      chosen = &emergencyCandidate;
    }
    if (f.pairPass || pass == 1) break;
    bool justifying = mode != kJustifyNone;
    bool again;
    if (walked.overflowed && justifying) {
      // Measuring again with pair rules can move the break itself, so after an overflow both the
      // chosen and the overflowing line are put to the policy.
      again = policy->needsPairPassToJustify(chosen->state.acc) || policy->needsPairPassToJustify(overflowing.state.acc);
    } else {
      int32_t end = chosen->valid ? chosen->end : lineStart;
      again = chosen->valid && lineIsJustified(mode, b, end, paragraphEnd) &&
              policy->needsPairPassToJustify(chosen->state.acc);
    }
    if (!again) break;
    f.pairPass = true;
  }
  // Step 6: the justifier may prefer the overflowing candidate compressed.
  if (mode != kJustifyNone && walked.overflowed && chosen == &fitting && fitting.valid &&
      lineIsJustified(mode, b, overflowing.end, paragraphEnd) &&
      !policy->chooseBreak(fitting.state.acc, fitting.end, overflowing.state.acc, overflowing.end, width, b)) {
    chosen = &overflowing;
  }
  // Step 7: hyphenation trials between the chosen end and the overflow.
  Candidate best(a), trial(a);  // trial may become the chosen candidate
  MeasureState ts(a);
  if (walked.overflowed && hyphenation != nullptr && chosen->valid && chosen->end < overflowing.end) {
    const Candidate* base = chosen;
    int32_t wordStart = base->end;
    // The word stops before the white space that trails the overflowing line.
    int32_t wordEnd = std::max(wordStart, overflowing.state.measuredEnd);
    int32_t textStart = static_cast<int32_t>(b->clusters[wordStart].word0 & kClusterTextIndexMask);
    int32_t textEnd = static_cast<int32_t>(b->clusters[wordEnd].word0 & kClusterTextIndexMask);
    bool baseIsEmergency = chosen == &emergencyCandidate;
    // Pass 1: evaluate every point against the best so far.
    int bestPoint = -1;
    auto tf_fits = [&](const Candidate& c) { return f.fitsNow(c.state, c.end); };
    // Puts the hyphenated word in place and measures on from the base state up to the first break.
    // The replacement stays in the buffer, so the caller decides whether to undo or keep it.
    auto tryPoint = [&](void* it, Candidate* out) -> bool {
      int32_t first = 0, end = 0;
      LayoutBuffer* word = hyphenation->build(it, &first, &end);
      if (word == nullptr) return false;
      int32_t change = substituteSaved(b, wordStart, wordEnd, word, first, end);
      hyphenation->release(word);
      if (b->error != 0) return false;
      Fitter tf = f;
      tf.paragraphEnd = paragraphEnd + change;
      ts.copyFrom(base->state);
      out->valid = false;
      for (int32_t pos = wordStart; pos < tf.paragraphEnd;) {
        int32_t next = tf.measureCluster(ts, pos);
        pos = next;
        uint32_t o = next >= tf.paragraphEnd ? kBreakRequired : b->clusters[next].breakValue();
        if (o != kBreakNone) {
          out->record(ts, next);
          break;
        }
      }
      return out->valid;
    };
    void* it = hyphenation->begin(textStart, textEnd);
    int point = 0;
    while (it != nullptr && hyphenation->next(it) && b->error == 0) {
      if (tryPoint(it, &trial)) {
        const Candidate& current = bestPoint >= 0 ? best : *base;
        // The policy compares each trial with the best so far. When the base is an emergency break
        // inside a word, the first hyphen that fits wins even if the policy would not prefer it.
        bool keep = policy->chooseBreak(trial.state.acc, trial.end, current.state.acc, current.end, width, b) ||
                    (bestPoint < 0 && baseIsEmergency && trial.state.acc.fits(width));
        if (keep && tf_fits(trial)) {
          best.record(trial.state, trial.end);
          bestPoint = point;
        }
      }
      // Each trial must start from the original word, as the indexes wordStart and wordEnd refer
      // to it.
      restoreSaved(b, wordStart);
      ++point;
    }
    if (it != nullptr) hyphenation->end(it);
    // Pass 2: apply the best point again and keep it.
    if (bestPoint >= 0 && b->error == 0) {
      // The provider only moves forward, so a new iterator is stepped to the best point. For "xx
      // abcdef" in 75 px, "xx ab-" takes 50 px and "xx abcd-" 70 px; the second is point 1, so
      // next runs twice.
      it = hyphenation->begin(textStart, textEnd);
      for (int k = 0; it != nullptr && k <= bestPoint; ++k) hyphenation->next(it);
      int32_t before = b->count;
      if (it != nullptr && tryPoint(it, &trial)) {
        paragraphEnd += b->count - before;
        // finish tests for the last line against this value, so it must include the added hyphen.
        f.paragraphEnd = paragraphEnd;
        chosen = &trial;
      } else {
        restoreSaved(b, wordStart);
      }
      if (it != nullptr) hyphenation->end(it);
    }
    if (b->error != 0) return paragraphEnd;
  }
  finish(f, lineStart, *chosen, mode, result);
  fitGroups(b, lineStart, chosen->valid ? chosen->end : lineStart, policy, tabs);
  // The accumulators keep errors of their own, which reach the buffer only here, after the result
  // has been written. Callers need to check the buffer's error as well.
  for (const WidthAccumulator* acc : {&fitting.state.acc, &overflowing.state.acc, &emergencyCandidate.state.acc}) {
    if (acc->error() != 0) failFit(b, fonts::kErrAlloc);
  }
  return paragraphEnd;
}

}  // namespace

int32_t fitLine(LayoutBuffer* b, int32_t lineStart, int32_t paragraphEnd, int32_t width, bool emergency, int32_t,
                const JustifierPolicy* policy, TabStopQuery* tabs, HyphenationProvider* hyphenation,
                LineFitResult* result) {
  // A null policy is let through here and turned into a state error by fitLineMode.
  int32_t mode = policy != nullptr ? policy->lineJustification : kJustifyNone;
  return fitLineMode(b, lineStart, paragraphEnd, width, emergency, policy, mode, tabs, hyphenation, result);
}

}  // namespace tq::text
