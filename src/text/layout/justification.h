// Justification and spacing: the JustifierPolicy (a justification style:
// which classes are spaces, how far each gap may stretch or shrink, how to
// choose between two break candidates) with its two implementations, the
// space justifier and the East-Asian justifier; and the WidthAccumulator,
// which sums a line's natural width with its stretch and shrink per
// priority level and distributes the difference to a target width.
//
// Widths are layout units (11 fraction bits); factors are fractions of 2048.
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::text {

// min/opt/max are fractions of 2048 of a width; levels order the stretch
// and shrink (lower levels are used first); priority -1 = none.
struct SpacingRule {
  int32_t shrinkLevel;
  int32_t minimum;
  int32_t optimum;
  int32_t maximum;
  int32_t stretchLevel;
  int32_t priority;
};

// Fixed-point helpers (rounded, saturated to int32).
int32_t mulFix11(int32_t a, int32_t b);
int32_t divFix11(int32_t a, int32_t b);
int32_t mulDivRound(int32_t a, int32_t b, int32_t c);

struct Segment {
  int32_t length;  // level units (2048 = one level)
  int32_t amount;  // layout units
};

class WidthAccumulator {
 public:
  explicit WidthAccumulator(EngineAllocator* allocator) : allocator_(allocator) {}
  ~WidthAccumulator();
  WidthAccumulator(const WidthAccumulator&) = delete;
  WidthAccumulator& operator=(const WidthAccumulator&) = delete;

  void copyFrom(const WidthAccumulator& other);
  void reset();
  void add(const SpacingRule* rule, int32_t w);
  void addPlain(int32_t w) { width_ += w; }
  // Empties the stretch and shrink lists (nothing spreads across a tab).
  void clearAdjustments();
  int32_t width() const { return width_; }
  int32_t bestPriority() const { return bestPriority_; }
  int32_t priorityWidth() const { return priorityWidth_; }
  EngineErrorCode error() const { return error_; }
  int32_t totalStretch() const;
  int32_t totalShrink() const;

  struct Distribution {
    int32_t levelPosition = 0;  // 1/2048 level units, negative when shrinking
    int32_t priorityReached = -1;
    int32_t priorityShareWidth = 0;
    int32_t priorityShareFactor = 0;
    int32_t priorityWidth = 0;
  };
  // Answers the width reached.
  int32_t distribute(int32_t target, Distribution* out, bool skipOddLevels = true) const;
  bool fits(int32_t width) const;
  // The least-adjustment measure: tier 0 with the level position when the
  // lists suffice, priority + 1 with the share when the priority class is
  // needed, INT32_MAX with the shortfall otherwise.
  void adjustmentNeeded(int32_t width, int32_t* tier, int32_t* amount) const;

 private:
  struct List {
    Segment* segments = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
  };
  void insert(List& list, int32_t levelStart, int32_t amount);
  bool copyList(List& to, const List& from);
  void freeList(List& list);
  int32_t walk(const List& list, int32_t remaining, bool skipOdd, int32_t* position) const;

  EngineAllocator* allocator_;
  EngineErrorCode error_ = 0;
  int32_t width_ = 0;
  List stretch_;
  List shrink_;
  int32_t bestPriority_ = INT32_MAX;
  int32_t priorityWidth_ = 0;
};

// The spacing of one piece (rule, w) after distribution.
int32_t spacingForPiece(const WidthAccumulator::Distribution& d, const SpacingRule* rule, int32_t w,
                        bool noStretch);

enum JustificationMode : int32_t {
  kJustifyNone = 0,
  kJustifyAllButLast = 1,
  kJustifyAll = 2,
  kJustifyAllButMandatory = 3,
};

class JustifierPolicy {
 public:
  virtual ~JustifierPolicy() = default;
  int32_t eastAsian = 0;
  int32_t lineJustification = kJustifyNone;

  virtual int punctuationWidthClass(int32_t code, bool vertical) const { return 3; }
  virtual void classify(LayoutBuffer* buffer, int32_t first, int32_t end) const = 0;
  virtual bool isWhiteSpace(int cls) const = 0;
  virtual const SpacingRule* spacingRule(int cls) const = 0;
  // side 0: the neighbour is on the right; 1: on the left.
  virtual const SpacingRule* pairRule(int own, int neighbour, int side) const = 0;
  virtual bool needsNoPairPass() const = 0;
  virtual bool needsPairPassToJustify(const WidthAccumulator& a) const = 0;
  virtual bool trackingApplies(int own, int neighbour, int side) const = 0;
  // Answers true to keep the fitting candidate, false to take the
  // overflowing one compressed.
  virtual bool chooseBreak(const WidthAccumulator& fitting, int32_t fittingEnd, const WidthAccumulator& overflowing,
                           int32_t overflowingEnd, int32_t width, const LayoutBuffer* buffer) const = 0;
};

// Justification classes of the space justifier.
enum SpaceClass : int {
  kJcOther = 0,
  kJcTab = 1,
  kJcLineEnd = 2,
  kJcGraphic = 3,
  kJcGroup = 4,
  kJcSpace = 5,
  kJcFixedSpace = 6,
  kJcNarrowSpace = 7,
};

class SpaceJustifier final : public JustifierPolicy {
 public:
  // locale: language such as "fr", "th"; spacings are fractions of 2048.
  SpaceJustifier(const char* locale, bool letterSpacing, int32_t minimum = 1024, int32_t optimum = 2048,
                 int32_t maximum = 3072);
  void classify(LayoutBuffer* buffer, int32_t first, int32_t end) const override;
  bool isWhiteSpace(int cls) const override;
  const SpacingRule* spacingRule(int cls) const override;
  const SpacingRule* pairRule(int own, int neighbour, int side) const override;
  bool needsNoPairPass() const override { return letterRule_.maximum == 0; }
  bool needsPairPassToJustify(const WidthAccumulator& a) const override {
    return a.bestPriority() == INT32_MAX || a.bestPriority() >= 2;
  }
  bool trackingApplies(int own, int neighbour, int side) const override;
  bool chooseBreak(const WidthAccumulator& fitting, int32_t fittingEnd, const WidthAccumulator& overflowing,
                   int32_t overflowingEnd, int32_t width, const LayoutBuffer* buffer) const override;

 private:
  bool french_;
  SpacingRule spaceRule_;
  SpacingRule fixedRule_{1, 2048, 2048, 2048, 1, 1};
  SpacingRule narrowRule_{1, 1024, 1024, 1024, 1, 1};
  SpacingRule letterRule_{2, 0, 0, 0, 2, 2};
};

// Least adjustment between two candidates (true keeps the fitting one).
bool leastAdjustmentKeepsFitting(const WidthAccumulator& fitting, const WidthAccumulator& overflowing,
                                 int32_t width);

class EastAsianJustifier final : public JustifierPolicy {
 public:
  enum Style { kPushInKinsoku = 0, kPushOutOnly = 1, kLeastAdjustment = 2 };
  EastAsianJustifier(const char* locale, Style style, bool composeTrailingIdeographicSpaces);
  int punctuationWidthClass(int32_t code, bool vertical) const override;
  void classify(LayoutBuffer* buffer, int32_t first, int32_t end) const override;
  bool isWhiteSpace(int cls) const override;
  const SpacingRule* spacingRule(int cls) const override { return nullptr; }
  const SpacingRule* pairRule(int own, int neighbour, int side) const override;
  bool needsNoPairPass() const override { return false; }
  bool needsPairPassToJustify(const WidthAccumulator&) const override { return true; }
  bool trackingApplies(int own, int neighbour, int side) const override;
  bool chooseBreak(const WidthAccumulator& fitting, int32_t fittingEnd, const WidthAccumulator& overflowing,
                   int32_t overflowingEnd, int32_t width, const LayoutBuffer* buffer) const override;

  // The class of one character (before the atom rules).
  static int characterClass(int32_t code, bool vertical);

 private:
  Style style_;
  bool composeTrailing_;
};

inline int justificationClass(const LayoutEntry& e) {
  return static_cast<int>((e.flags & kFlagJustifyMask) >> kFlagJustifyShift);
}
inline void setJustificationClass(LayoutEntry& e, int cls) {
  e.flags = (e.flags & ~kFlagJustifyMask) | ((static_cast<uint32_t>(cls) << kFlagJustifyShift) & kFlagJustifyMask);
}

}  // namespace tq::text
