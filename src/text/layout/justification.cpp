/*
 * Works out how far a line can stretch or shrink and shares the difference among its pieces.
 * WidthAccumulator sums the optimum widths and keeps stretch and shrink amounts by level;
 * distribute turns a target width into a level position and, once the stretch levels are used up,
 * a share by priority. spacingForPiece reads that result for one piece, so it needs the same rule
 * and width that were given to add. The justifiers first store a class on each entry, and their
 * rule lookups work on these classes. Spacing factors are fixed point, with 2048 standing for one.
 */
#include "text/layout/justification.h"

#include <algorithm>
#include <cstring>

#include "text/unicode/unicode.h"

namespace tq::text {

namespace {
int32_t saturate(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
// Rounds half away from zero.
int64_t divRound(int64_t a, int64_t b) {
  // Division by zero answers the 32-bit limit on the side of a's sign, and 0 / 0 the upper one.
  if (b == 0) return a >= 0 ? INT32_MAX : INT32_MIN;
  bool negative = (a < 0) != (b < 0);
  int64_t ua = a < 0 ? -a : a, ub = b < 0 ? -b : b;
  // Works on magnitudes so that both signs round alike: -7 / 2 becomes (7 + 1) / 2 = 4, then -4.
  int64_t q = (ua + ub / 2) / ub;
  return negative ? -q : q;
}
}  // namespace

// Multiplies by a factor in 2048ths. The added 1024 rounds halves upward, so a product of 1024
// gives 1 and one of -1024 gives 0, unlike divRound, which rounds both away from zero.
int32_t mulFix11(int32_t a, int32_t b) { return saturate((static_cast<int64_t>(a) * b + 1024) >> 11); }
// Answers a / b in 2048ths: 100 over 400 gives 512.
int32_t divFix11(int32_t a, int32_t b) { return saturate(divRound(static_cast<int64_t>(a) * 2048, b)); }
int32_t mulDivRound(int32_t a, int32_t b, int32_t c) {
  return saturate(divRound(static_cast<int64_t>(a) * b, c));
}

// ---- WidthAccumulator ----

WidthAccumulator::~WidthAccumulator() {
  freeList(stretch_);
  freeList(shrink_);
}

void WidthAccumulator::freeList(List& list) {
  if (list.segments != nullptr) allocator_->release(list.segments);
  // Leaves a valid empty list behind, with no pointer to the released block.
  list = List{};
}

bool WidthAccumulator::copyList(List& to, const List& from) {
  // Storage only grows; a target with enough capacity is reused without a call to the allocator.
  if (to.capacity < from.count) {
    void* p = allocator_->reallocate(to.segments, sizeof(Segment) * static_cast<size_t>(from.count));
    if (p == nullptr) return false;
    to.segments = static_cast<Segment*>(p);
    to.capacity = from.count;
  }
  // An empty source may have a null pointer, which memcpy must not be given.
  if (from.count > 0) std::memcpy(to.segments, from.segments, sizeof(Segment) * static_cast<size_t>(from.count));
  to.count = from.count;
  return true;
}

void WidthAccumulator::copyFrom(const WidthAccumulator& o) {
  if (this == &o) return;
  width_ = o.width_;
  bestPriority_ = o.bestPriority_;
  priorityWidth_ = o.priorityWidth_;
  // An error already recorded here stays; the other's is taken over only when there was none.
  if (error_ == 0) error_ = o.error_;
  if (!copyList(stretch_, o.stretch_) || !copyList(shrink_, o.shrink_)) {
    fonts::setFirstError(&error_, fonts::makeError(0x640, 63, fonts::kErrAlloc));
  }
}

// Keeps the storage for the next line, and leaves error_ as it is.
void WidthAccumulator::reset() {
  width_ = 0;
  stretch_.count = 0;
  shrink_.count = 0;
  // INT32_MAX means that no priority has been seen, so the first rule with a smaller one takes
  // over.
  bestPriority_ = INT32_MAX;
  priorityWidth_ = 0;
}

// Unlike reset this keeps the width and the priority totals, so distribute can still share out
// space by priority.
void WidthAccumulator::clearAdjustments() {
  stretch_.count = 0;
  shrink_.count = 0;
}

// Inserts amount over [start, start + 2048) level units: splits segments at
// the interval bounds, adds to the segments inside, appends a gap when the
// list ends before the interval.
void WidthAccumulator::insert(List& list, int32_t start, int32_t amount) {
  // Segments lie end to end from 0 and store no position: a segment starts where the lengths
  // before it add up to. Level k covers the 2048 units from k * 2048.
  const int32_t end = start + 2048;
  // Worst case: two splits and a gap and a new segment.
  if (list.count + 3 > list.capacity) {
    // One growth step always makes enough room: a small list goes to 8, and doubling a larger one
    // adds at least three slots.
    int32_t cap = std::max(8, list.capacity * 2);
    void* p = allocator_->reallocate(list.segments, sizeof(Segment) * static_cast<size_t>(cap));
    if (p == nullptr) {
      fonts::setFirstError(&error_, fonts::makeError(0x641, 63, fonts::kErrAlloc));
      return;
    }
    list.segments = static_cast<Segment*>(p);
    list.capacity = cap;
  }
  auto splitAt = [&](int32_t at) {
    int32_t pos = 0;
    for (int32_t i = 0; i < list.count; ++i) {
      Segment& s = list.segments[i];
      // Strict on both sides, so a bound that falls on a segment edge splits nothing and no empty
      // segment arises.
      if (at > pos && at < pos + s.length) {
        int32_t leftLength = at - pos;
        int32_t leftAmount = mulDivRound(s.amount, leftLength, s.length);
        // The right half gets the remainder instead of its own rounded share, so the total is
        // kept: an amount of 5 split in the middle becomes 3 and 2.
        Segment right{s.length - leftLength, s.amount - leftAmount};
        s.length = leftLength;
        s.amount = leftAmount;
        std::memmove(&list.segments[i + 2], &list.segments[i + 1], sizeof(Segment) * static_cast<size_t>(list.count - i - 1));
        list.segments[i + 1] = right;
        ++list.count;
        return;
      }
      pos += s.length;
    }
  };
  splitAt(start);
  splitAt(end);
  int32_t pos = 0;
  int32_t remaining = amount;
  int32_t covered = start;
  for (int32_t i = 0; i < list.count; ++i) {
    Segment& s = list.segments[i];
    // After the two splits a segment lies either wholly inside the interval or wholly outside, so
    // no partial overlap has to be handled.
    if (pos >= start && pos + s.length <= end) {
      int32_t part = mulDivRound(amount, s.length, 2048);
      s.amount += part;
      remaining -= part;
      covered = pos + s.length;
    }
    pos += s.length;
  }
  if (pos < start) {
    // The zero-amount gap holds the position: the first insert at level 1 into an empty list gives
    // {2048, 0} followed by {2048, amount}.
    list.segments[list.count++] = {start - pos, 0};
    pos = start;
    covered = start;
  }
  if (covered < end) {
    // Covers only the part of the interval the list did not reach, with what the segments inside
    // have not taken.
    list.segments[list.count++] = {end - std::max(covered, pos), remaining};
  } else if (remaining != 0) {
    // Rounding left-over goes to the last segment inside the interval.
    for (int32_t i = list.count - 1, p = pos; i >= 0; --i) {
      p -= list.segments[i].length;
      if (p < end) {
        list.segments[i].amount += remaining;
        break;
      }
    }
  }
}

void WidthAccumulator::add(const SpacingRule* rule, int32_t w) {
  if (rule == nullptr) return;
  // Only the optimum goes into the width; the room up to maximum and down to minimum goes into the
  // lists. For w = 1000 with minimum 0 and optimum 512, the width grows by 250 and the shrink list
  // by 250.
  width_ += mulFix11(w, rule->optimum);
  if (rule->priority >= 0) {
    // The smallest priority number wins, and a better one drops the width gathered for the one
    // before. A negative priority takes no part.
    if (rule->priority < bestPriority_) {
      bestPriority_ = rule->priority;
      priorityWidth_ = 0;
    }
    if (rule->priority == bestPriority_) priorityWidth_ += w;
  }
  if (rule->maximum != rule->optimum) insert(stretch_, rule->stretchLevel * 2048, mulFix11(w, rule->maximum - rule->optimum));
  if (rule->optimum != rule->minimum) insert(shrink_, rule->shrinkLevel * 2048, mulFix11(w, rule->optimum - rule->minimum));
}

int32_t WidthAccumulator::totalStretch() const {
  int32_t t = 0;
  for (int32_t i = 0; i < stretch_.count; ++i) t += stretch_.segments[i].amount;
  return t;
}
int32_t WidthAccumulator::totalShrink() const {
  int32_t t = 0;
  for (int32_t i = 0; i < shrink_.count; ++i) t += shrink_.segments[i].amount;
  return t;
}

// Uses up remaining from the lowest level upward, answers what the list could not absorb and sets
// position to the point reached. With segments {2048, 100} and {2048, 200} and 150 to place, the
// first is used up, the second gives 50 of 200, and the position is 2048 + 512 = 2560.
int32_t WidthAccumulator::walk(const List& list, int32_t remaining, bool skipOdd, int32_t* position) const {
  int32_t pos = 0;
  for (int32_t i = 0; i < list.count && remaining > 0; ++i) {
    const Segment& s = list.segments[i];
    bool odd = ((pos / 2048) & 1) != 0;
    if (skipOdd && odd) {
      // A skipped level gives nothing, but the position still moves past it, so the levels after
      // it keep their place.
      pos += s.length;
      continue;
    }
    if (s.amount > remaining) {
      // remaining is above zero here and amount is larger still, so the divisor cannot be zero.
      pos += mulDivRound(s.length, remaining, s.amount);
      remaining = 0;
      break;
    }
    remaining -= s.amount;
    pos += s.length;
  }
  *position = pos;
  return remaining;
}

int32_t WidthAccumulator::distribute(int32_t target, Distribution* out, bool skipOdd) const {
  Distribution d;
  int64_t diff = static_cast<int64_t>(target) - width_;
  int32_t left = 0;
  if (diff > 0) {
    int32_t pos = 0;
    left = walk(stretch_, saturate(diff), skipOdd, &pos);
    d.levelPosition = pos;
    // Stretch beyond all levels is shared among the pieces of the best priority in proportion to
    // their width. Shrinking has no such reserve: what the levels cannot give stays as left.
    if (left > 0 && bestPriority_ != INT32_MAX && priorityWidth_ > 0) {
      d.priorityReached = bestPriority_;
      d.priorityShareFactor = divFix11(left, priorityWidth_);
      d.priorityShareWidth = left;
      d.priorityWidth = priorityWidth_;
      left = 0;
    }
  } else if (diff < 0) {
    int32_t pos = 0;
    // Both results are negated so that the sign tells the direction: a position below zero means
    // shrinking, and a negative left adds to the width reached.
    left = -walk(shrink_, saturate(-diff), skipOdd, &pos);
    d.levelPosition = -pos;
  }
  if (out != nullptr) *out = d;
  // Answers the width actually reached. A width of 1100 with 60 of shrink and a target of 1000
  // leaves -40, so the answer is 1040.
  return saturate(static_cast<int64_t>(target) - left);
}

// A line that cannot stretch far enough still fits; only one that cannot shrink enough does not.
bool WidthAccumulator::fits(int32_t width) const { return distribute(width, nullptr) <= width; }

void WidthAccumulator::adjustmentNeeded(int32_t width, int32_t* tier, int32_t* amount) const {
  Distribution d;
  int32_t reached = distribute(width, &d);
  // Tiers rank the kinds of adjustment from best to worst: 0 for levels alone, priority + 1 when
  // space had to be shared by priority, and INT32_MAX when the width cannot be reached. The + 1
  // keeps priority 0 apart from the level tier.
  if (reached != width) {
    *tier = INT32_MAX;
    *amount = reached > width ? reached - width : width - reached;
  } else if (d.priorityReached >= 0) {
    *tier = d.priorityReached + 1;
    *amount = d.priorityShareWidth;
  } else {
    *tier = 0;
    *amount = d.levelPosition < 0 ? -d.levelPosition : d.levelPosition;
  }
}

int32_t spacingForPiece(const WidthAccumulator::Distribution& d, const SpacingRule* rule, int32_t w, bool noStretch) {
  if (rule == nullptr) return 0;
  // Returns before the priority share too, so such a piece gets exactly its optimum.
  if (noStretch) return mulFix11(w, rule->optimum);
  int32_t factor = rule->optimum;
  int32_t pos = d.levelPosition;
  if (pos > 0) {
    // Within the rule's own level the factor runs linearly from optimum to maximum. For level 1
    // and position 2560 it is 512 past the start, a quarter of the way.
    int32_t start = rule->stretchLevel * 2048;
    if (pos <= start) factor = rule->optimum;
    else if (pos >= start + 2048) factor = rule->maximum;
    else factor = rule->optimum + mulFix11(pos - start, rule->maximum - rule->optimum);
  } else if (pos < 0) {
    // The same for shrinking, with the position made positive and the factor falling towards
    // minimum.
    int32_t p = -pos;
    int32_t start = rule->shrinkLevel * 2048;
    if (p <= start) factor = rule->optimum;
    else if (p >= start + 2048) factor = rule->minimum;
    else factor = rule->optimum - mulFix11(p - start, rule->optimum - rule->minimum);
  }
  int32_t spacing = mulFix11(w, factor);
  if (d.priorityReached >= 0 && rule->priority == d.priorityReached && d.priorityWidth > 0) {
    // The piece's part of the shared space: a width of 200 out of 400 with 100 to share adds 50.
    spacing += mulDivRound(w, d.priorityShareWidth, d.priorityWidth);
  }
  return spacing;
}

bool leastAdjustmentKeepsFitting(const WidthAccumulator& fitting, const WidthAccumulator& overflowing, int32_t width) {
  int32_t ft, fa, ot, oa;
  fitting.adjustmentNeeded(width, &ft, &fa);
  overflowing.adjustmentNeeded(width, &ot, &oa);
  // The tier decides first and the amount only within the same tier; a tie keeps the fitting
  // break.
  return ft < ot || (ft == ot && fa <= oa);
}

// ---- Space justifier ----

namespace {

// Applies cls to the atoms of [first, end): f(atomFirst, atomEnd) -> class.
template <typename F>
void forEachAtom(LayoutBuffer* b, int32_t first, int32_t end, F f) {
  for (int32_t i = first; i < end;) {
    int32_t j = i + 1;
    while (j < end && (b->clusters[j].word0 & kClusterGrapheme) == 0) ++j;
    // The class is chosen once from the whole atom and then written to all of its entries, so a
    // cluster never carries mixed classes.
    int cls = f(i, j);
    for (int32_t k = i; k < j; ++k) setJustificationClass(b->entries[k], cls);
    i = j;
  }
}

}  // namespace

SpaceJustifier::SpaceJustifier(const char* locale, bool letterSpacing, int32_t minimum, int32_t optimum,
                               int32_t maximum)
    : spaceRule_{0, minimum, optimum, maximum, 0, 0} {
  eastAsian = 0;
  auto is = [&](const char* lang) {
    size_t n = std::strlen(lang);
    // The language must end at the end of the string or at a separator: "fr-CA" counts as "fr",
    // "frr" does not.
    return locale != nullptr && std::strncmp(locale, lang, n) == 0 &&
           (locale[n] == 0 || locale[n] == '-' || locale[n] == '_');
  };
  french_ = is("fr");
  // Thai and Lao are written without spaces between words, so letter spacing has to be allowed to
  // stretch for a line to be justified.
  if (letterSpacing || is("th") || is("lo")) letterRule_.maximum = 2048;
}

void SpaceJustifier::classify(LayoutBuffer* b, int32_t first, int32_t end) const {
  forEachAtom(b, first, end, [&](int32_t i, int32_t j) {
    int32_t c = b->entries[i].code;
    if (j - i == 1 && c == 9) return static_cast<int>(kJcTab);
    // Tested before the atom length, so a carriage return and line feed in one atom still count as
    // a line end.
    if (c == 10 || c == 13 || c == 133 || c == 8232 || c == 8233) return static_cast<int>(kJcLineEnd);
    // A space that carries marks is no plain space and gets no space rule.
    if (j - i != 1) return static_cast<int>(kJcOther);
    if (c == 32) {
      if (french_) {
        // Neighbours are looked up in the whole buffer, not just in [first, end), so a space at
        // the edge of the range is classed like one in the middle; -1 stands for no neighbour.
        int32_t before = i > 0 ? b->entries[i - 1].code : -1;
        int32_t after = j < b->count ? b->entries[j].code : -1;
        int cls = -1;
        if (before == 171 || after == 187 || after == ':') cls = kJcFixedSpace;
        else if (after == '!' || after == '?' || after == ';') cls = kJcNarrowSpace;
        if (cls >= 0) {
          ClusterRecord& r = b->clusters[j];
          if ((r.word1 & kJoinBreakMask) == 0) r.word1 |= kBreakNone << kJoinBreakShift;
          return cls;
        }
      }
      return static_cast<int>(kJcSpace);
    }
    return isWhiteSpace(c) ? static_cast<int>(kJcFixedSpace) : static_cast<int>(kJcOther);
  });
}

bool SpaceJustifier::isWhiteSpace(int cls) const {
  return cls == kJcLineEnd || cls == kJcSpace || cls == kJcFixedSpace || cls == kJcNarrowSpace;
}

const SpacingRule* SpaceJustifier::spacingRule(int cls) const {
  switch (cls) {
    case kJcSpace: return &spaceRule_;
    case kJcFixedSpace: return &fixedRule_;
    case kJcNarrowSpace: return &narrowRule_;
    // A null rule means no spacing of its own; add and spacingForPiece both accept it.
    default: return nullptr;
  }
}

const SpacingRule* SpaceJustifier::pairRule(int own, int neighbour, int) const {
  // Not symmetric: a fixed space takes no letter spacing of its own, but an entry next to one
  // does.
  if (own == kJcTab || own == kJcFixedSpace || neighbour == kJcTab || neighbour == kJcLineEnd) return nullptr;
  return &letterRule_;
}

bool SpaceJustifier::trackingApplies(int own, int neighbour, int) const {
  // The same exclusions as in pairRule, so tracking and letter spacing apply to the same pairs.
  return !(own == kJcTab || own == kJcFixedSpace || neighbour == kJcTab || neighbour == kJcLineEnd);
}

bool SpaceJustifier::chooseBreak(const WidthAccumulator& fitting, int32_t, const WidthAccumulator& overflowing,
                                 int32_t, int32_t width, const LayoutBuffer*) const {
  return leastAdjustmentKeepsFitting(fitting, overflowing, width);
}

// ---- East-Asian justifier ----
//
// Classes: 1 tab, 2 line end, 5 closing brackets, 6 full stops and commas,
// 7 small kana and marks that never start a line, 10 opening brackets,
// 12 middle dots, colons and semicolons, 24 ideographic space, 30
// ideographs and kana, 37 other (Latin, digits, the en dash horizontally),
// 38 a lone non-CJK space.
namespace {

// Indexed by a nibble of pairByte, with widths in 2048ths. Rule 8 has no width range at all, so it
// adds nothing to the lists; its pieces gain space only when distribute shares left-over stretch
// by priority.
constexpr SpacingRule kEaRules[9] = {
    {0, 0, 0, 0, 0, -1},          // unused (nibble 0)
    {0, 0, 0, 2048, 0, 0},        // 1
    {0, 0, 0, 1024, 0, 0},        // 2
    {0, 256, 512, 1024, 0, 0},    // 3
    {1, 0, 512, 512, 1, 1},       // 4
    {0, 0, 1024, 1024, 0, 0},     // 5
    {2, 0, 1024, 1024, 2, 2},     // 6
    {3, 0, 1024, 1024, 3, 3},     // 7
    {9, 0, 0, 0, 9, 9},           // 8
};

// Class to group: 0 other, 1 tab, 2 line end, 3 closing, 4 stop/comma,
// 5 small kana, 6 opening, 7 middle dot, 8 ideographic space, 9 ideograph,
// 10 Latin (others unused).
int groupOf(int cls) {
  // Folds the sparse class numbers into a few groups, so that pairByte can compare small values; a
  // class without a case falls into group 0 and gets no spacing.
  switch (cls) {
    case 1: return 1;
    case 2: return 2;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 10: return 6;
    case 12: return 7;
    case 24: return 8;
    case 30: return 9;
    case 37: case 38: return 10;
    default: return 0;
  }
}

// High nibble: space after the left cluster; low: before the right one.
// Ideographs and kana stretch evenly (rule 8, lowest priority); Latin next
// to ideographs gets a quarter em that may shrink away (rule 4).
uint8_t pairByte(int left, int right) {
  if (left == 1 || right == 1 || right == 2) return 0;
  // The low nibble is 0, so the left cluster alone carries the space between the two.
  if (left == 9 && right == 9) return 0x80;
  if (left == 9 && right == 5) return 0x80;
  if (left == 5 && (right == 9 || right == 5)) return 0x80;
  // Both nibbles hold 4, so pairRule answers rule 4 whichever side asks.
  if ((left == 9 && right == 10) || (left == 10 && right == 9)) return 0x44;
  return 0;
}

}  // namespace

EastAsianJustifier::EastAsianJustifier(const char*, Style style, bool composeTrailing)
    : style_(style), composeTrailing_(composeTrailing) {
  eastAsian = 1;
}

int EastAsianJustifier::characterClass(int32_t c, bool vertical) {
  if (c == 9) return 1;
  if (c == 10 || c == 13 || c == 133 || c == 8232 || c == 8233) return 2;
  if (c == 8211) return vertical ? 30 : 37;
  // Must come before the width test below, which would class this fullwidth space as an ideograph.
  if (c == 0x3000) return 24;
  // The listed punctuation is also wide or fullwidth, so it has to be picked out before
  // eastAsianWidth is asked.
  switch (c) {
    case 0x3001: case 0x3002: case 0xFF0C: case 0xFF0E: return 6;
    case 0x3009: case 0x300B: case 0x300D: case 0x300F: case 0x3011: case 0x3015: case 0x3017:
    case 0x3019: case 0x301B: case 0xFF09: case 0xFF3D: case 0xFF5D: return 5;
    case 0x3008: case 0x300A: case 0x300C: case 0x300E: case 0x3010: case 0x3014: case 0x3016:
    case 0x3018: case 0x301A: case 0xFF08: case 0xFF3B: case 0xFF5B: return 10;
    case 0x30FB: case 0xFF1A: case 0xFF1B: return 12;
    case 0x30FC: case 0x3005: case 0x309D: case 0x309E: case 0x30FD: case 0x30FE: return 7;
    default: break;
  }
  if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA)) {
    // Small kana never start a line.
    static const int32_t kSmall[] = {0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087,
                                     0x308E, 0x3095, 0x3096, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3,
                                     0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6};
    for (int32_t s : kSmall) {
      if (s == c) return 7;
    }
    return 30;
  }
  int ea = eastAsianWidth(c);
  if (ea == 5 || ea == 1) return 30;  // wide and fullwidth
  if (c == 32) return 38;
  return 37;
}

int EastAsianJustifier::punctuationWidthClass(int32_t code, bool vertical) const {
  int cls = characterClass(code, vertical);
  if (cls == 5 || cls == 6) return 1;  // closing half
  if (cls == 10) return 0;             // opening half
  if (cls == 12) return 2;             // centred
  return 3;
}

void EastAsianJustifier::classify(LayoutBuffer* b, int32_t first, int32_t end) const {
  forEachAtom(b, first, end, [&](int32_t i, int32_t j) {
    const LayoutEntry& e = b->entries[i];
    // The low bit of the rotation field decides the direction, which here only matters for the
    // class of the en dash.
    bool vertical = (((e.flags & kFlagRotationMask) >> kFlagRotationShift) & 1) != 0;
    int cls = characterClass(e.code, vertical);
    // Class 38 is for a space on its own. With marks attached it becomes 37, so isWhiteSpace no
    // longer counts it.
    if (cls == 38 && j - i != 1) cls = 37;
    return cls;
  });
}

bool EastAsianJustifier::isWhiteSpace(int cls) const {
  // The ideographic space counts as white space only while composeTrailing_ is off.
  return cls == 2 || cls == 38 || (cls == 24 && !composeTrailing_);
}

const SpacingRule* EastAsianJustifier::pairRule(int own, int neighbour, int side) const {
  // On side 0 own is the left cluster and takes the high nibble; otherwise the pair is turned
  // round and own takes the low one. Between two ideographs the byte is 0x80, so side 0 gets rule
  // 8 and the other side null.
  uint8_t byte = side == 0 ? pairByte(groupOf(own), groupOf(neighbour)) : pairByte(groupOf(neighbour), groupOf(own));
  int rule = side == 0 ? (byte >> 4) : (byte & 0xF);
  return rule == 0 ? nullptr : &kEaRules[rule];
}

bool EastAsianJustifier::trackingApplies(int own, int neighbour, int) const {
  return !(own == 1 || neighbour == 1 || neighbour == 2);
}

bool EastAsianJustifier::chooseBreak(const WidthAccumulator& fitting, int32_t fittingEnd,
                                     const WidthAccumulator& overflowing, int32_t overflowingEnd, int32_t width,
                                     const LayoutBuffer* b) const {
  // Here and below, true keeps the fitting break and false takes the overflowing one.
  if (style_ == kLeastAdjustment) return leastAdjustmentKeepsFitting(fitting, overflowing, width);
  if (style_ == kPushOutOnly) return true;
  // The entry at fittingEnd would start the next line if the fitting break were kept. At the edges
  // of the buffer -1 stands in, which lies in none of the ranges tested below.
  int starting = fittingEnd < b->count ? justificationClass(b->entries[fittingEnd]) : -1;
  int ending = overflowingEnd > 0 ? justificationClass(b->entries[overflowingEnd - 1]) : -1;
  bool pushIn = (starting >= 5 && starting <= 7) || (ending >= 5 && ending <= 21) || (ending >= 25 && ending <= 27);
  // Pulling the mark into this line also requires that the longer line can shrink to the width;
  // otherwise the break stays at the fitting position.
  if (pushIn && overflowing.fits(width)) return false;
  return true;
}

}  // namespace tq::text
