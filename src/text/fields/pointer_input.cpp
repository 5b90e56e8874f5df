// Pointer input and focus of a rich edit (pointer_input.h).
#include "text/fields/pointer_input.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "text/fields/edit_commands.h"
#include "text/fields/text_edit.h"

namespace tq::text {

namespace {

using Claim = PointerContext::Claim;

// A link opens on release only when it lies this close to the press.
constexpr int32_t kLinkSlop = 4;
// A drag scrolls sideways once it moved more than this, by the step.
constexpr int32_t kDragSlopX = 5;
constexpr int32_t kDragStepX = 16;
// Auto-scroll takes at most one step per this much player time.
constexpr int64_t kAutoScrollStepMs = 100;

// The two ends may be stored in either order, so code that needs a range goes through these
// helpers.
int64_t selectionMin(const RichEdit& e) { return std::min(e.selectionStart, e.selectionEnd); }
int64_t selectionMax(const RichEdit& e) { return std::max(e.selectionStart, e.selectionEnd); }

bool isLineEnd(char16_t u) { return u == u'\r' || u == u'\n'; }

// The caret at an index with anchor and focus there, by characters.
void placeCaret(RichEdit& e, int64_t at) {
  // Back to characters, so a later drag or Shift press does not go on extending by the words or
  // paragraphs of an earlier click.
  e.selectionUnit = 0;
  e.anchor = e.focus = at;
  setSelection(e, at, at, false, false, true);
}

// Selects afresh from the anchor to the point on each call, so dragging back shrinks the
// selection. With a surrogate pair at 4 and 5, a point at index 5 becomes 6 for an anchor at 2 and
// 4 for an anchor at 8, so the pair is taken whole.
void extendSelectionTo(RichEdit& e, int32_t x, int32_t y) {
  int64_t f = indexAtPoint(e, x, y);
  // A split pair: the focus takes the far side, away from the anchor.
  if (splitsSurrogatePair(e, f)) f += f > e.anchor ? 1 : -1;
  e.focus = f;
  selectByUnit(e, e.selectionUnit, std::min(e.anchor, e.focus), std::max(e.anchor, e.focus));
}

void selectWordAt(RichEdit& e, int32_t x, int32_t y) {
  if (e.flags & kEditPassword) {
    // A password field selects everything, so a double click does not show where its words end.
    setSelection(e, 0, e.length(), false, false, true);
  } else {
    const int64_t at = indexAtPoint(e, x, y);
    selectByUnit(e, 1, at, at);
  }
  // Set last, so that a drag following the double click extends by words.
  e.selectionUnit = 1;
}

// The cases are tried in order: a field that cannot be selected, a press inside the selection, a
// Shift extension, a declined press, and last a plain caret.
bool clickOnce(RichEdit& e, PointerContext& context, Claim claim) {
  std::string url, target;
  const bool link = linkAtPoint(e, e.downX, e.downY, &url, &target);
  if (!e.isSelectable()) {
    e.needsRedraw = 0;
    return link;
  }
  // A press on a link ignores Shift, so it never extends the selection.
  const bool extend = !link && context.shiftDown();
  int64_t at = indexAtPoint(e, e.downX, e.downY);
  if (splitsSurrogatePair(e, at)) ++at;
  const int64_t lo = selectionMin(e), hi = selectionMax(e);
  // A press inside the selection keeps it for now; the release collapses it unless a drag cleared
  // `selectOnUp` first. The range is half open: with 3 to 7 selected, a press at 3 or 6 waits,
  // while one at 7 goes on below. An empty selection never matches.
  if (!extend && lo <= at && at < hi) {
    e.selectOnUp = 1;
    return true;
  }
  if (!e.isReadOnly() && !e.platformEditing && e.compositionStart < e.compositionEnd) {
    // Both ends count as inside, so a press right after the last composed character does not end
    // the composition.
    const bool inside = e.compositionStart <= at && at <= e.compositionEnd;
    if (!inside) e.compositionStart = e.compositionEnd = 0;
    context.compositionPressed(e, inside);
  }
  if (extend) {
    // Extension starts from the lower end whatever direction the selection was made in. With 4 to
    // 8 selected, a press at 10 gives 4 to 10, at 6 gives 4 to 6, and at 2 gives 2 to 8.
    e.anchor = std::min(lo, at);
    e.focus = at >= lo ? at : hi;
    selectByUnit(e, e.selectionUnit, std::min(e.anchor, e.focus), std::max(e.anchor, e.focus));
    e.dragSelecting = 1;
    return true;
  }
  if (claim == Claim::kDeclined) {
    // The caret waits for the release, because the gesture may still turn into a scroll;
    // `dragScroll` clears this flag, and then no caret is placed.
    e.resumeOnUp = 1;
    return true;
  }
  placeCaret(e, at);
  return true;
}

void clickTwice(RichEdit& e) {
  if (!e.isSelectable()) return;
  // An existing selection is kept and only made draggable; a word is picked just when there is
  // none.
  if (e.selectionStart != e.selectionEnd) {
    e.dragSelecting = 1;
    return;
  }
  selectWordAt(e, e.downX, e.downY);
}

void clickThrice(RichEdit& e) {
  if (!e.isSelectable()) return;
  const int64_t at = indexAtPoint(e, e.downX, e.downY);
  selectByUnit(e, 2, at, at);
  // Only a paragraph that gave a selection starts a paragraph drag; otherwise anchor, unit and
  // drag state stay as they were.
  if (e.selectionStart != e.selectionEnd) {
    e.anchor = e.focus = at;
    e.selectionUnit = 2;
    e.dragSelecting = 1;
  }
}

bool pointerDown(RichEdit& e, PointerContext& context, int32_t clickCount, int32_t stageX, int32_t stageY) {
  e.lastClickMs = int32_t(context.timeMs());
  // Two copies of the press point: `downX` stays fixed for the anchor and the link lookup, while
  // `dragX` moves along with each scroll step.
  e.downX = e.dragX = e.mouseX;
  e.downY = e.dragY = e.mouseY;
  e.downStageX = stageX;
  e.downStageY = stageY;
  e.selectOnUp = 0;
  e.linkPressed = 1;
  const Claim claim = context.claim(e, kPointerPress);
  // A drag selection needs all three: the controller's claim, a selectable field and the
  // controller as focus owner. If a drag is already marked, as `setFocusOwner` does, the anchor is
  // left to the click handlers.
  if (claim != Claim::kClaimed || !e.isSelectable() || e.focusOwner != kControllerFocusOwner) {
    e.dragSelecting = 0;
  } else if (!e.dragSelecting) {
    e.selectionUnit = 0;
    e.anchor = indexAtPoint(e, e.downX, e.downY);
    e.dragSelecting = 1;
  }
  if (clickCount == 1) return clickOnce(e, context, claim);
  if (clickCount == 2) clickTwice(e);
  if (clickCount >= 3) clickThrice(e);
  return e.isSelectable();
}

bool pointerMove(RichEdit& e, PointerContext& context, int32_t type) {
  const int32_t x = e.mouseX, y = e.mouseY;
  if (!e.isSelectable()) {
    if (context.claim(e, type) != Claim::kClaimed) dragScroll(e, x, y);
    return true;
  }
  // Neither a drag nor a press is under way, so this is mere hovering and the field reports it as
  // not handled.
  if (!e.dragSelecting && !e.linkPressed) return false;
  const Claim claim = context.claim(e, type);
  if (claim == Claim::kNoController) return true;
  // An unclaimed move still selects when the controller owns the focus and the button is held;
  // otherwise it scrolls the field.
  if (claim != Claim::kClaimed && (e.focusOwner != kControllerFocusOwner || !context.buttonDown(e))) {
    dragScroll(e, x, y);
    return true;
  }
  if (!e.dragSelecting) {
    // The anchor comes from the press point, not the current one, so text passed over before the
    // drag was recognised is included.
    int64_t a = indexAtPoint(e, e.downX, e.downY);
    if (splitsSurrogatePair(e, a)) ++a;
    e.anchor = a;
    e.dragSelecting = 1;
  }
  extendSelectionTo(e, x, y);
  // Dragged on: the release leaves the selection as the drag made it.
  e.resumeOnUp = 0;
  e.selectOnUp = 0;
  return true;
}

bool pointerUp(RichEdit& e, PointerContext& context, int32_t stageX, int32_t stageY) {
  const Claim claim = context.claim(e, kPointerRelease);
  // Leaves before any state is touched, so the link press and drag marks outlive a refused
  // release.
  if (claim == Claim::kRefused) return true;
  e.linkPressed = 0;
  const int32_t x = e.mouseX, y = e.mouseY;
  std::string url, target;
  // The link must lie under the release point, and the pointer may have moved at most 4 stage
  // units on each axis. The differences are taken in 64 bits because 32-bit stage coordinates far
  // apart could overflow.
  if (linkAtPoint(e, x, y, &url, &target) && std::abs(int64_t(stageX) - e.downStageX) <= kLinkSlop &&
      std::abs(int64_t(stageY) - e.downStageY) <= kLinkSlop)
    openLink(e, context, url, target);
  if (e.selectOnUp && e.selectionStart != e.selectionEnd) placeCaret(e, indexAtPoint(e, x, y));
  e.selectOnUp = 0;
  if (claim == Claim::kDeclined) {
    if (!e.isSelectable() || !e.dragSelecting) {
      if (e.resumeOnUp) {
        // Places the caret that a declined press put off; it goes where the pointer was released,
        // not where it was pressed.
        placeCaret(e, indexAtPoint(e, x, y));
        e.resumeOnUp = 0;
      } else {
        e.needsRedraw = 0;
      }
    } else if (context.buttonDown(e)) {
      // The drag mark survives this early return, so following moves go on extending the
      // selection.
      extendSelectionTo(e, x, y);
      return true;
    }
  }
  e.dragSelecting = 0;
  return true;
}

// The caret's line moved by `lines` with its offset kept (clamped to the
// new line, before its line end).
void moveCaretByLines(RichEdit& e, int32_t lines) {
  // Measured from `selectionEnd`. On a line holding three characters and a line end, an offset of
  // 10 becomes 3, just before the line end.
  const LinePosition p = e.lineOfIndex(e.selectionEnd);
  const int32_t to = std::clamp(p.line + lines, 0, std::max(e.lineCount() - 1, 0));
  const ELine* l = e.line(to);
  if (!l) return;
  int32_t last = l->count;
  if (last > 0 && isLineEnd(l->cells[last - 1].ch)) --last;
  const int64_t at = e.indexOfLine(to, std::min(p.offset, last));
  e.anchor = e.focus = at;
  setSelection(e, at, at, true, false, true);
}

}  // namespace

LinePosition hitTest(RichEdit& e, int32_t x, int32_t y, bool nearest, bool strictBelow) {
  if (e.lineCount() == 0) return {0, 0};
  // The inner max keeps the upper limit from falling below the lower one, which `std::clamp` does
  // not allow.
  x = std::clamp(x, e.bounds[0], std::max(e.bounds[0], e.bounds[1]));
  y = std::clamp(y, e.bounds[2], std::max(e.bounds[2], e.bounds[3]));
  int32_t line = -1;
  int64_t y0 = e.bounds[2];
  for (int32_t i = std::clamp(e.scrollV, 0, e.lineCount() - 1); i < e.lineCount(); ++i) {
    const int64_t bottom = y0 + e.lineMetrics(i)->height;
    if (y0 <= y && y < bottom) {
      line = i;
      break;
    }
    // Reached for a point below the text, and also for y exactly on the bottom bound, since each
    // line excludes its own bottom.
    if (i == e.lineCount() - 1 || bottom >= e.bounds[3]) {
      if (strictBelow) return {-1, -1};
      line = i;
      break;
    }
    y0 = bottom;
  }
  const ELine* l = e.line(line);
  // Turns the view coordinate into a line coordinate by adding the scroll offset; the sum is
  // formed in 64 bits and clamped before it is narrowed.
  const int32_t o = e.indexNearestX(line, int32_t(std::clamp<int64_t>(int64_t(x) + e.scrollH, INT32_MIN, INT32_MAX)), false);
  if (o <= 0 || o > l->count) return {line, 0};
  if (!nearest) return {line, o - 1};
  const int64_t left = e.xOfIndexInLine(line, o - 1, nullptr, false) - int64_t(e.scrollH);
  const int64_t right = e.xOfIndexInLine(line, o, nullptr, false) - int64_t(e.scrollH);
  // Compares with the middle of the character without halving. For edges 10 and 20, x = 14 gives
  // 28 < 30 and the left edge, while x = 15 gives the right one.
  int32_t at = 2 * int64_t(x) < left + right ? o - 1 : o;
  // Right of a line's own line end is still this line.
  if (at == l->count && at > 0 && isLineEnd(l->cells[at - 1].ch)) --at;
  return {line, at};
}

int64_t indexAtPoint(RichEdit& e, int32_t x, int32_t y) {
  const LinePosition p = hitTest(e, x, y, true, false);
  if (p.line < 0 || !e.line(p.line)) return 0;
  return std::clamp<int64_t>(e.indexOfLine(p.line, p.offset), 0, e.length());
}

bool handlePointer(RichEdit& e, PointerContext& context, int32_t x, int32_t y, int32_t type, int32_t clickCount,
                   int32_t stageX, int32_t stageY) {
  // Assumes a repaint; the handlers reset it where nothing visible changed.
  e.needsRedraw = 1;
  if (type == kPointerCancel) {
    e.needsRedraw = 0;
    return false;
  }
  // Stored before the dispatch because the handlers read the point from the edit, and
  // `autoScrollWhileDragging` later reuses it while the pointer rests.
  e.mouseX = x;
  e.mouseY = y;
  switch (type) {
    case kPointerPress: {
      const bool handled = pointerDown(e, context, clickCount, stageX, stageY);
      e.pointerDown = 1;
      return handled;
    }
    case kPointerMove:
    case kPointerAutoScrollMove:
      return pointerMove(e, context, type);
    case kPointerRelease: {
      const bool handled = pointerUp(e, context, stageX, stageY);
      // Cleared only after the handler ran, so the default `buttonDown` still reports the button
      // as held during the release.
      e.pointerDown = 0;
      return handled;
    }
    default:
      e.needsRedraw = 0;
      return false;
  }
}

void dragScroll(RichEdit& e, int32_t x, int32_t y) {
  if (!e.pointerDown || e.lineCount() == 0) return;
  bool scrolled = false;
  // The height of the first line is the threshold for the whole field. With 20, a drag from 100
  // scrolls at 121 or 79 but not at 120, and by one line however far the pointer jumped.
  const int32_t h = e.lineMetrics(0)->height;
  if (int64_t(y) > int64_t(e.dragY) + h || int64_t(y) < int64_t(e.dragY) - h) {
    // Dragging the text down shows the line above.
    const int32_t step = y > e.dragY ? -1 : 1;
    e.dragY = y;
    const int32_t was = e.scrollV;
    e.scrollV = std::clamp(e.scrollV + step, 0, std::max(e.maxScrollV(), 0));
    if (e.scrollV != was) {
      scrolled = true;
      // The caret moves by the lines actually scrolled, which is none at either limit.
      if (e.isSelectable()) moveCaretByLines(e, e.scrollV - was);
    }
  } else if (!(e.flags & kEditWordWrap) || (e.flags & kEditScrollHSet)) {
    const int32_t was = e.scrollH;
    if (int64_t(x) < int64_t(e.dragX) - kDragSlopX) {
      e.scrollH = e.scrollH + kDragStepX;
      e.dragX = x;
    } else if (int64_t(x) > int64_t(e.dragX) + kDragSlopX) {
      e.scrollH = e.scrollH - kDragStepX;
      e.dragX = x;
    }
    // Runs even when the pointer stayed within the slop, so an offset left out of range is pulled
    // back here and counts as a scroll.
    e.scrollH = std::clamp(e.scrollH, 0, std::max(e.maxScrollH(), 0));
    scrolled = e.scrollH != was;
  }
  if (scrolled) e.needsRedraw = 1;
  // Any drag that gets this far cancels the caret a declined press put off, whether or not the
  // field moved.
  e.resumeOnUp = 0;
}

bool autoScrollWhileDragging(RichEdit& e, PointerContext& context) {
  if (!e.isSelectable() || !e.dragSelecting || e.lineCount() == 0) return false;
  if (context.claim(e, kPointerAutoScrollMove) != Claim::kClaimed && e.focusOwner == kControllerFocusOwner &&
      !context.buttonDown(e))
    return false;
  const int32_t x = e.mouseX, y = e.mouseY;
  // The edges count as inside, so scrolling starts only once the pointer is strictly beyond one.
  if (x >= e.bounds[0] && x <= e.bounds[1] && y >= e.bounds[2] && y <= e.bounds[3]) return false;
  const int64_t now = context.timeMs();
  if (now - e.lastAutoScrollMs < kAutoScrollStepMs) return false;
  // Recorded before it is known whether anything can scroll, so an attempt at the limit uses up
  // the interval too.
  e.lastAutoScrollMs = int32_t(now);
  bool scrolled = false;
  if (y < e.bounds[2] && e.scrollV > 0) {
    --e.scrollV;
    scrolled = true;
  } else if (y > e.bounds[3] && e.scrollV < e.maxScrollV()) {
    ++e.scrollV;
    scrolled = true;
  }
  if (!(e.flags & kEditWordWrap)) {
    const int32_t width = e.bounds[1] - e.bounds[0];
    // A quarter of the width but never less than 16: a width of 67 gives 16, and 68 gives 17.
    const int32_t k = width <= 67 ? 16 : width / 4;
    const LinePosition caret = e.lineOfIndex(e.selectionEnd);
    if (const ELine* l = e.line(caret.line)) {
      int32_t end = l->count;
      if (end > 0 && isLineEnd(l->cells[end - 1].ch)) --end;
      const int32_t was = e.scrollH;
      if (x > e.bounds[1] && caret.offset < end) {
        const int32_t lineWidth = e.measureLine(caret.line, l->count, true);
        e.scrollH = std::max(was, std::min(was + k, std::max(0, lineWidth - k)));
      } else if (x < e.bounds[0] && caret.offset > 0) {
        e.scrollH = std::max(0, was - k);
      }
      scrolled |= e.scrollH != was;
    }
  }
  // Replays the resting pointer as a move, so the selection grows over the text that has just come
  // into view.
  if (scrolled) handlePointer(e, context, x, y, kPointerAutoScrollMove, 0);
  return scrolled;
}

void setFocusOwner(RichEdit& e, PointerContext& context, int32_t owner) {
  // Setting the same owner again neither restarts a drag nor notifies the context.
  if (e.focusOwner == owner) return;
  e.focusOwner = owner;
  e.dragSelecting = owner == kControllerFocusOwner;
  context.focusOwnerChanged(e, owner);
}

bool linkAtPoint(RichEdit& e, int32_t x, int32_t y, std::string* url, std::string* target) {
  if (!(e.flags & kEditHtml) || e.lineCount() == 0) return false;
  // Needed before `hitTest`, which clamps the point into the text area and would find a link for
  // points outside it.
  if (x < e.bounds[0] || x > e.bounds[1] || y < e.bounds[2] || y > e.bounds[3]) return false;
  const LinePosition p = hitTest(e, x, y, false, true);
  if (p.line < 0) return false;
  ECharCell cell{};
  if (!e.cellAt(e.indexOfLine(p.line, p.offset), &cell)) return false;
  const ECharFormat* f = e.charFormatAt(cell.charFormat);
  if (!f || f->url.length() <= 0) return false;
  url->assign(f->url.text(), size_t(f->url.length()));
  // The length is bounded by the array, so a target that fills it without a terminator is still
  // read within its limits.
  target->assign(f->target, strnlen(f->target, sizeof(f->target)));
  return true;
}

void openLink(RichEdit& e, PointerContext& context, const std::string& url, const std::string& target) {
  (void)e;
  size_t i = 0;
  while (i < url.size() && (url[i] == ' ' || url[i] == '\t' || url[i] == '\r' || url[i] == '\n')) ++i;
  static constexpr char kEvent[] = "event:";
  constexpr size_t kEventLength = sizeof(kEvent) - 1;
  // For " Event:go" the scan starts at 1, the prefix matches in lower case and "go" is dispatched.
  // Too short a rest fails here, which keeps the loop below within the string.
  bool isEvent = url.size() - i >= kEventLength;
  for (size_t k = 0; isEvent && k < kEventLength; ++k)
    isEvent = std::tolower(static_cast<unsigned char>(url[i + k])) == kEvent[k];
  if (isEvent && context.hasScriptObject()) {
    context.dispatchLink(url.substr(i + kEventLength));
    return;
  }
  // Also taken by "event:" links of a field without a script object; the URL goes out unchanged,
  // leading white space included.
  context.navigate(url, target.empty() ? std::string("_self") : target);
}

void rememberSelection(RichEdit& e) {
  e.lastSelectionStart = e.selectionStart;
  e.lastSelectionEnd = e.selectionEnd;
}

void restoreSelection(RichEdit& e) {
  // Only two negative ends mean that nothing was remembered; a single negative one is passed on as
  // it is.
  if (e.lastSelectionStart < 0 && e.lastSelectionEnd < 0) {
    setSelection(e, 0, e.length(), true, false);
  } else {
    setSelection(e, e.lastSelectionStart, e.lastSelectionEnd, true, false);
  }
}

void focusLost(RichEdit& e, PointerContext& context) {
  if (context.hasScriptObject()) {
    // Must come before the collapse below, which would otherwise be what gets remembered.
    rememberSelection(e);
    e.selectionPutAside = 1;
  }
  if (e.alwaysShowSelection) return;
  // The collapsed selection at 0 is not kept as the last one.
  setSelection(e, 0, 0, true, false, false, true);
}

void focusChanged(RichEdit& e, PointerContext& context, bool gained) {
  if (gained) {
    // The selection the loss put aside comes back with the focus.
    if (e.selectionPutAside && context.hasScriptObject()) restoreSelection(e);
    // Cleared even if nothing was restored, so one loss brings the selection back at most once.
    e.selectionPutAside = 0;
    reportCaretRect(e);
  } else {
    focusLost(e, context);
  }
  // Done last for both directions; if the controller owned the focus, this also ends its drag
  // selection.
  setFocusOwner(e, context, 0);
  if ((e.flags & kEditPassword) && context.relayoutPasswordOnFocus()) e.invalidateAllMetrics();
}

}  // namespace tq::text
