// The part-by-part entry of a missing fraction, shared by the fraction
// displays: the recognised part of the open board stored in the
// generator's answer state, the right answer handed to the game screen the
// moment the parts written make it, a wiped part taken back out; and the
// missing fraction's placement while it is entered.
//
// M is the generator: its public answer state (mCurrentAnswerTop and the
// eight fields beside it) and converResultToNumber. The comparison
// fraction is the generator's fraction for the missing group.
#pragma once

#include <cstdint>

#include "api/glint/display/SimpleButton.h"
#include "game/Operand.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/displays/fraction_layout.h"
#include "vm/exec/pc/frame.h"

namespace game::tasks {

inline constexpr uint32_t kFracBoardTop = 1, kFracBoardBottom = 2, kFracBoardLeft = 3;
inline constexpr int32_t kOperandRed = 2;

struct FractionInputButtons {
  NN<api::glint_display::SimpleButton> left, top, bottom;
};
inline FractionInputButtons fractionInputButtons(pc::Frame& f, NN<game::views::GameView> view) {
  return {f.deref(view.mBtnFracInputLeft()), f.deref(view.mBtnFracInputTop()), f.deref(view.mBtnFracInputBottom())};
}

inline bool isFractionBoard(uint32_t board) {
  return board == kFracBoardTop || board == kFracBoardBottom || board == kFracBoardLeft;
}
inline NN<game::Operand> partOf(const FractionGroup& g, uint32_t board) {
  return board == kFracBoardTop ? g.top : board == kFracBoardBottom ? g.bottom : g.left;
}

// The sizes the missing fraction is placed with.
struct MissingFractionSizes {
  double buttonSize, gap, halfGap, defaultWidth, rowHeight, top;
  bool withLeft;
};

// The missing fraction from x: the left button centred in the row, room
// for it when there is a whole-part input, the bar at its default width
// centred in the row, the numerator and denominator buttons at its start,
// centred in their bands (a row too small for them puts them half a gap
// off the bar). Returns where the next item starts.
inline double placeMissingFraction(const FractionGroup& g, const FractionInputButtons& b,
                                   const MissingFractionSizes& s, double x) {
  g.bar.set_width(s.defaultWidth);
  b.left.set_x(x);
  b.left.set_y(s.top + (s.rowHeight - s.buttonSize) * 0.5);
  if (s.withLeft) x += s.buttonSize + s.gap;
  g.bar.set_x(x);
  g.bar.set_y(s.top + (s.rowHeight - g.bar.height()) * 0.5);
  b.top.set_x(x);
  b.bottom.set_x(x);
  if (s.buttonSize < s.rowHeight - s.gap) {
    b.top.set_y(g.bar.y() - s.buttonSize - (s.rowHeight - s.buttonSize) * 0.5);
    b.bottom.set_y(g.bar.y() + g.bar.height() + (s.rowHeight - s.buttonSize) * 0.5);
  } else {
    b.top.set_y(g.bar.y() - s.buttonSize - s.halfGap);
    b.bottom.set_y(g.bar.y() + g.bar.height() + s.halfGap);
  }
  return x + g.bar.width() + s.gap;
}

// Once the whole row is placed: the missing numbers emptied, in the row
// and its bands.
inline void emptyMissingFraction(const FractionGroup& g, const MissingFractionSizes& s) {
  g.left.clear();
  g.top.clear();
  g.bottom.clear();
  g.left.set_y(s.top);
  g.top.set_y(g.bar.y() - s.rowHeight);
  g.bottom.set_y(g.bar.y() + g.bar.height());
}

// The missing fraction laid out for the parts written so far: the part of
// the open board shown unless empty; room for the left button until the
// answer is accepted; the bar as wide as the wider number (at least its
// default width); a shown button after its number. Returns where the bar
// ends.
inline double placeMissingAnswer(const FractionGroup& g, const FractionInputButtons& b, uint32_t board,
                                 bool completed, const MissingFractionSizes& s) {
  if (isFractionBoard(board)) {
    NN<game::Operand> part = partOf(g, board);
    if (!part.mClear()) part.set_visible(true);
  }
  double x = b.left.x();
  if (!completed && s.withLeft) x += s.buttonSize;
  if (s.withLeft) {
    if (g.left.mClear()) {
      x += s.gap;
    } else {
      g.left.set_x(x);
      x += g.left.width();
    }
  }
  const double wTop = g.top.visible() ? g.top.width() : s.buttonSize;
  const double wBottom = g.bottom.visible() ? g.bottom.width() : s.buttonSize;
  double w = s.defaultWidth;
  if (wTop > w) w = wTop;
  if (wBottom > w) w = wBottom;
  g.bar.set_x(x);
  g.bar.set_width(w);
  g.top.set_x(x + (w - wTop) * 0.5);
  if (b.top.visible()) b.top.set_x(g.top.visible() ? g.top.x() + g.top.width() : g.top.x());
  g.bottom.set_x(x + (w - wBottom) * 0.5);
  if (b.bottom.visible()) b.bottom.set_x(g.bottom.visible() ? g.bottom.x() + g.bottom.width() : g.bottom.x());
  return x + w;
}

// Whether the entered parts make the right answer: numerator and
// denominator (with the whole part when written), or the whole part alone;
// never while a part is unreadable.
template <class M>
bool enteredPartsAreRight(NN<M> m, NN<game::utils::Fraction> asked) {
  if (m.mCurrentAnswerTopRecognitionError() || m.mCurrentAnswerBottomRecognitionError() ||
      m.mCurrentAnswerLeftRecognitionError())
    return false;
  if (m.mCurrentAnswerTopEntered() && m.mCurrentAnswerBottomEntered())
    return asked.compare(m.mCurrentAnswerTop(), m.mCurrentAnswerBottom(),
                         m.mCurrentAnswerLeftEntered() ? m.mCurrentAnswerLeft() : 0.0);
  if (m.mCurrentAnswerLeftEntered() && !m.mCurrentAnswerTopEntered() && !m.mCurrentAnswerBottomEntered())
    return asked.compare(0, 1, m.mCurrentAnswerLeft());
  return false;
}

// The right answer handed over: the entered parts shown (on an entry), the
// board closed and the answer judged by the game screen, the input buttons
// hidden, the bar hidden for a whole part alone.
template <class M>
void handOverFraction(pc::Frame& f, NN<M> m, const FractionGroup& g, NN<game::views::GameView> view,
                      bool showParts) {
  if (showParts) {
    if (m.mCurrentAnswerTopEntered()) g.top.set_visible(true);
    if (m.mCurrentAnswerBottomEntered()) g.bottom.set_visible(true);
    if (m.mCurrentAnswerLeftEntered()) g.left.set_visible(true);
  }
  view.processFractionInput();
  FractionInputButtons b = fractionInputButtons(f, view);
  b.top.set_visible(false);
  b.bottom.set_visible(false);
  b.left.set_visible(false);
  if (m.mCurrentAnswerLeftEntered() && !m.mCurrentAnswerTopEntered() && !m.mCurrentAnswerBottomEntered())
    g.bar.set_visible(false);
}

inline void normalColourIfRed(NN<game::Operand> o, bool entered) {
  if (entered && o.mCurrentColor() == kOperandRed) o.setLastValueInNormalColor();
}

// The recognised reply of the open board stored (element 1 = 10: nothing
// read, the part unreadable), the right answer handed over at once, or else
// the digits written into the part, the fraction re-laid out (`relayout`)
// and the other parts' red returned to normal. `g` is null for a task
// without a missing fraction: the part is still stored, nothing is shown.
template <class M, class Relayout>
void enterFractionPart(pc::Frame& f, NN<M> m, const FractionGroup* g, NN<game::views::GameView> view,
                       NN<game::utils::Fraction> asked, builtin::Array result, bool red, bool green,
                       Relayout&& relayout) {
  const uint32_t board = view.mCurrentFracBoard();
  if (!isFractionBoard(board)) return;
  NN<builtin::Array> reply = f.deref(result);
  const bool unread = f.equals(reply.at(1), pc::Value::of(10));
  const double value = unread ? 0 : m.converResultToNumber(result);
  if (board == kFracBoardTop) {
    if (!unread) m.set_mCurrentAnswerTop(value);
    m.set_mCurrentAnswerTopEntered(!unread);
    m.set_mCurrentAnswerTopRecognitionError(unread);
  } else if (board == kFracBoardBottom) {
    if (!unread) m.set_mCurrentAnswerBottom(value);
    m.set_mCurrentAnswerBottomEntered(!unread);
    m.set_mCurrentAnswerBottomRecognitionError(unread);
  } else {
    if (!unread) m.set_mCurrentAnswerLeft(value);
    m.set_mCurrentAnswerLeftEntered(!unread);
    m.set_mCurrentAnswerLeftRecognitionError(unread);
  }
  if (!g) return;
  if (!unread && enteredPartsAreRight(m, asked)) {
    handOverFraction(f, m, *g, view, true);
    return;
  }
  auto e = [&](uint32_t i) { return f.toInt32(reply.at(i)); };
  partOf(*g, board).setValue(e(1), e(2), e(3), e(4), e(5), e(6), red, green, e(7), e(8));
  relayout();
  if (board != kFracBoardTop) normalColourIfRed(g->top, m.mCurrentAnswerTopEntered());
  if (board != kFracBoardBottom) normalColourIfRed(g->bottom, m.mCurrentAnswerBottomEntered());
  if (board != kFracBoardLeft) normalColourIfRed(g->left, m.mCurrentAnswerLeftEntered());
}

// The part of the open board wiped; when what remains is the right answer
// it is handed over, else red parts return to normal and the fraction is
// re-laid out.
template <class M, class Relayout>
void wipeFractionPart(pc::Frame& f, NN<M> m, const FractionGroup* g, NN<game::views::GameView> view,
                      NN<game::utils::Fraction> asked, Relayout&& relayout) {
  const uint32_t board = view.mCurrentFracBoard();
  if (g && isFractionBoard(board)) {
    NN<game::Operand> part = partOf(*g, board);
    part.clear();
    part.set_visible(false);
    if (board == kFracBoardTop) {
      m.set_mCurrentAnswerTopEntered(false);
      m.set_mCurrentAnswerTopRecognitionError(false);
    } else if (board == kFracBoardBottom) {
      m.set_mCurrentAnswerBottomEntered(false);
      m.set_mCurrentAnswerBottomRecognitionError(false);
    } else {
      m.set_mCurrentAnswerLeftEntered(false);
      m.set_mCurrentAnswerLeftRecognitionError(false);
    }
    const bool noError = !m.mCurrentAnswerTopRecognitionError() && !m.mCurrentAnswerBottomRecognitionError() &&
                         !m.mCurrentAnswerLeftRecognitionError();
    bool complete = false;
    if (noError) {
      if (board == kFracBoardTop && !m.mCurrentAnswerBottomEntered() && m.mCurrentAnswerLeftEntered())
        complete = asked.compare(0, 1, m.mCurrentAnswerLeft());
      else if (board == kFracBoardBottom && !m.mCurrentAnswerTopEntered() && m.mCurrentAnswerLeftEntered())
        complete = asked.compare(0, 1, m.mCurrentAnswerLeft());
      else if (board == kFracBoardLeft && m.mCurrentAnswerTopEntered() && m.mCurrentAnswerBottomEntered())
        complete = asked.compare(m.mCurrentAnswerTop(), m.mCurrentAnswerBottom(), 0);
    }
    if (complete) {
      handOverFraction(f, m, *g, view, false);
      return;
    }
  }
  if (g) {
    normalColourIfRed(g->top, m.mCurrentAnswerTopEntered());
    normalColourIfRed(g->bottom, m.mCurrentAnswerBottomEntered());
    normalColourIfRed(g->left, m.mCurrentAnswerLeftEntered());
  }
  relayout();
}

// The generator's check of the parts the display stored, by value: an
// unreadable part judges nothing; the whole part alone (its widget at
// scale 1), or numerator and denominator with the whole part when written;
// right parts green, wrong ones red. Returns whether the answer is right;
// the caller ends with the display's final layout.
template <class M>
bool judgeFractionParts(NN<M> m, NN<game::utils::Fraction> asked, const FractionGroup& g) {
  if (m.mCurrentAnswerTopRecognitionError() || m.mCurrentAnswerBottomRecognitionError() ||
      m.mCurrentAnswerLeftRecognitionError())
    return false;
  const bool t = m.mCurrentAnswerTopEntered(), b = m.mCurrentAnswerBottomEntered(), l = m.mCurrentAnswerLeftEntered();
  if (l && !t && !b) {
    g.left.set_scaleX(1.0);
    g.left.set_scaleY(1.0);
    const bool right = asked.compare(0, 1, m.mCurrentAnswerLeft());
    g.left.setFloatValue(m.mCurrentAnswerLeft(), !right, right);
    return right;
  }
  if (!t || !b) return false;
  const bool right = asked.compare(m.mCurrentAnswerTop(), m.mCurrentAnswerBottom(), l ? m.mCurrentAnswerLeft() : 0.0);
  g.top.setFloatValue(m.mCurrentAnswerTop(), !right, right);
  g.bottom.setFloatValue(m.mCurrentAnswerBottom(), !right, right);
  if (l) g.left.setFloatValue(m.mCurrentAnswerLeft(), !right, right);
  return right;
}

// The input buttons offered with a shown task, or left for the game screen
// to show when it enables the answer input.
inline void offerFractionInput(pc::Frame& f, NN<game::views::GameView> view, bool withLeft) {
  if (view.mDontEnableFracInputButtonsOnStep5()) {
    view.set_mShowFracInputTopOnEnableAnswerInput(true);
    view.set_mShowFracInputBottomOnEnableAnswerInput(true);
    if (withLeft) view.set_mShowFracInputLeftOnEnableAnswerInput(true);
    return;
  }
  FractionInputButtons b = fractionInputButtons(f, view);
  b.top.set_visible(true);
  b.bottom.set_visible(true);
  if (withLeft) b.left.set_visible(true);
}

// Clears the entered and unreadable flags and the verdict of a new task.
template <class M>
void clearFractionAnswerFlags(NN<M> m) {
  m.set_mCurrentAnswerTopEntered(false);
  m.set_mCurrentAnswerBottomEntered(false);
  m.set_mCurrentAnswerLeftEntered(false);
  m.set_mCurrentAnswerTopRecognitionError(false);
  m.set_mCurrentAnswerBottomRecognitionError(false);
  m.set_mCurrentAnswerLeftRecognitionError(false);
  m.set_mCurrentTaskCompleted(false);
}

}  // namespace game::tasks
