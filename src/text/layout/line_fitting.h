// Line fitting: fitLine measures atom after atom of a shaped LayoutBuffer
// into a WidthAccumulator, keeps the best break candidates, and chooses the
// line end (the last fitting break opportunity, an emergency break inside a
// word, or a compressed overflowing candidate when the justifier prefers
// it). It lays out tab stops, tries discretionary hyphens, writes the
// justification spacing of every cluster and fits nested groups.
#pragma once

#include <cstdint>

#include "text/layout/justification.h"
#include "text/layout/layout_buffer.h"

namespace tq::text {

struct LineFitResult {
  int32_t trailingStart;
  int32_t lineEnd;
  int32_t naturalWidth;
  int32_t justifiedWidth;
  int32_t hasTabs;
  int32_t reserved;
};

enum TabAlignment : int32_t { kTabNone = 0, kTabStart = 1, kTabCentre = 2, kTabDecimal = 3, kTabEnd = 4 };

// Tab stops: the first stop beyond position (layout units from the line
// start), with its alignment and, for decimal stops, the token.
class TabStopQuery {
 public:
  virtual ~TabStopQuery() = default;
  virtual bool findStop(int32_t position, int32_t* stop, int32_t* alignment, const uint16_t** token,
                        int32_t* tokenLength) = 0;
  // Whether a tab narrower than one layout unit is widened to one pixel.
  virtual bool widenSmallTab(int32_t width) { return true; }
  // Whether the text at textIndex starts with the token.
  virtual bool startsWithToken(int32_t textIndex, const uint16_t* token, int32_t tokenLength) = 0;
};

// Discretionary hyphens of a text range. begin answers an iterator (or
// null); next moves to the next hyphen point; build answers a temporary
// shaped buffer holding the word hyphenated there, with the word's entries
// [first, end); release gives it back.
class HyphenationProvider {
 public:
  virtual ~HyphenationProvider() = default;
  virtual void* begin(int32_t textStart, int32_t textEnd) = 0;
  virtual bool next(void* iterator) = 0;
  virtual LayoutBuffer* build(void* iterator, int32_t* first, int32_t* end) = 0;
  virtual void release(LayoutBuffer* buffer) = 0;
  virtual void end(void* iterator) = 0;
};

constexpr int32_t kUnlimitedWidth = INT32_MAX;

// Answers the paragraph end after undoing and applying hyphenation trials.
int32_t fitLine(LayoutBuffer* buffer, int32_t lineStart, int32_t paragraphEnd, int32_t width, bool emergency,
                int32_t reserved, const JustifierPolicy* policy, TabStopQuery* tabs,
                HyphenationProvider* hyphenation, LineFitResult* result);

}  // namespace tq::text
