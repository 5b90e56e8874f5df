// ThreeFractionsRenderer: A op B = C of fractions and mixed numbers, one
// of the three missing; the child writes its whole part, numerator and
// denominator on separate boards through three square input buttons.
//
// Layout: the row (its top TASK_POSITION_TOP, mOperandHeight high) holds
// the signs and whole parts; each bar is centred in it, numerators stand in
// the band above the bar and denominators start below it. The missing
// fraction keeps room for its input buttons until the answer is accepted;
// each entry re-lays it out (and what follows it) for the parts written.
//
// Entry: each recognised part is stored in the generator's answer state;
// when the parts written so far already make the right answer the display
// hands it to the game screen at once (processFractionInput), which closes
// the board and has the generator judge and colour it.
#include "bodies/ThreeFractionsRenderer.bodies.h"

#include "api/glint/display/SimpleButton.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/generic/ThreeFractionsManager.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/displays/fraction_layout.h"

namespace game::impl {

using game::Operand;
using game::games_generic::ThreeFractionsManager;
using game::games_generic::ThreeFractionsRenderer;
using game::tasks::FractionGroup;

namespace {

constexpr int32_t kThreeFracRed = 2;
constexpr uint32_t kBoardTop = 1, kBoardBottom = 2, kBoardLeft = 3;

struct ThreeFractionsWidgets {
  FractionGroup left, right, result;
  NN<Operand> sign, equals;
};

ThreeFractionsWidgets threeFractionsWidgets(pc::Frame& f, NN<ThreeFractionsRenderer> s) {
  return {{f.deref(mLFracLeftOperand(s)), f.deref(mLFracTopOperand(s)), f.deref(mLFracSeparator(s)),
           f.deref(mLFracBottomOperand(s))},
          {f.deref(mRFracLeftOperand(s)), f.deref(mRFracTopOperand(s)), f.deref(mRFracSeparator(s)),
           f.deref(mRFracBottomOperand(s))},
          {f.deref(mResFracLeftOperand(s)), f.deref(mResFracTopOperand(s)), f.deref(mResFracSeparator(s)),
           f.deref(mResFracBottomOperand(s))},
          f.deref(mOperator(s)),
          f.deref(mEquals(s))};
}

NN<game::views::GameView> threeFractionsView(pc::Frame& f, NN<ThreeFractionsRenderer> s) {
  return f.deref(mGameView(s));
}

struct InputButtons {
  NN<api::glint_display::SimpleButton> left, top, bottom;
};
InputButtons inputButtons(pc::Frame& f, NN<game::views::GameView> view) {
  return {f.deref(view.mBtnFracInputLeft()), f.deref(view.mBtnFracInputTop()), f.deref(view.mBtnFracInputBottom())};
}

// The task type's missing group and the generator's fraction for it; null
// for a type without one.
const FractionGroup* missingGroup(const ThreeFractionsWidgets& w, int32_t type) {
  switch (type) {
    case 0: return &w.result;
    case 1: return &w.right;
    case 2: return &w.left;
    default: return nullptr;
  }
}
game::utils::Fraction askedFraction(NN<ThreeFractionsManager> m, int32_t type) {
  switch (type) {
    case 0: return m.mResultFraction();
    case 1: return m.mROperandFraction();
    default: return m.mLOperandFraction();
  }
}

void setGroupVisible(const FractionGroup& g, bool left, bool rest) {
  g.left.set_visible(left);
  g.top.set_visible(rest);
  g.bar.set_visible(rest);
  g.bottom.set_visible(rest);
}

void writeKnown(pc::Frame& f, const FractionGroup& g, game::utils::Fraction value) {
  NN<game::utils::Fraction> v = f.deref(value);
  g.left.setIntegerValue(pc::toInt32(v.mValueLeft()));
  g.top.setIntegerValue(pc::toInt32(v.mValueTop()));
  g.bottom.setIntegerValue(pc::toInt32(v.mValueBottom()));
}

bool hasWhole(pc::Frame& f, game::utils::Fraction value) { return f.deref(value).mValueLeft() != 0; }

// The x parts of a known fraction's placement, its bar keeping its width.
double replaceKnownAcross(const FractionGroup& g, bool whole, double x, double gap) {
  double w = g.top.width();
  if (g.bottom.width() > w) w = g.bottom.width();
  if (whole) {
    g.left.set_x(x);
    x += g.left.width();
  }
  g.bar.set_x(x);
  g.top.set_x(x + (w - g.top.width()) * 0.5);
  g.bottom.set_x(x + (w - g.bottom.width()) * 0.5);
  return x + w + gap;
}

// Whether the entered parts make the right answer (no part unreadable).
bool enteredPartsAreRight(pc::Frame& f, NN<ThreeFractionsManager> m, int32_t type) {
  if (m.mCurrentAnswerTopRecognitionError() || m.mCurrentAnswerBottomRecognitionError() ||
      m.mCurrentAnswerLeftRecognitionError())
    return false;
  NN<game::utils::Fraction> asked = f.deref(askedFraction(m, type));
  if (m.mCurrentAnswerTopEntered() && m.mCurrentAnswerBottomEntered())
    return asked.compare(m.mCurrentAnswerTop(), m.mCurrentAnswerBottom(),
                         m.mCurrentAnswerLeftEntered() ? m.mCurrentAnswerLeft() : 0.0);
  if (m.mCurrentAnswerLeftEntered() && !m.mCurrentAnswerTopEntered() && !m.mCurrentAnswerBottomEntered())
    return asked.compare(0, 1, m.mCurrentAnswerLeft());
  return false;
}

// The right answer handed over: the entered parts shown, the board closed
// and the answer judged by the game screen, the input buttons hidden, and
// the bar hidden for a whole part alone.
void handOver(pc::Frame& f, NN<ThreeFractionsRenderer> self, const FractionGroup& g, NN<ThreeFractionsManager> m,
              bool showParts) {
  if (showParts) {
    if (m.mCurrentAnswerTopEntered()) g.top.set_visible(true);
    if (m.mCurrentAnswerBottomEntered()) g.bottom.set_visible(true);
    if (m.mCurrentAnswerLeftEntered()) g.left.set_visible(true);
  }
  NN<game::views::GameView> view = threeFractionsView(f, self);
  view.processFractionInput();
  InputButtons b = inputButtons(f, view);
  b.top.set_visible(false);
  b.bottom.set_visible(false);
  b.left.set_visible(false);
  if (m.mCurrentAnswerLeftEntered() && !m.mCurrentAnswerTopEntered() && !m.mCurrentAnswerBottomEntered())
    g.bar.set_visible(false);
}

void normalColourIfRed(NN<Operand> o, bool entered) {
  if (entered && o.mCurrentColor() == kThreeFracRed) o.setLastValueInNormalColor();
}

}  // namespace

void ThreeFractionsRenderer_ctor(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self,
                                 ThreeFractionsManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  ThreeFractionsRenderer_step1Initialize(f, self);
  ThreeFractionsRenderer_step2HideTask(f, self);
}

void ThreeFractionsRenderer_step1Initialize(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self) {
  game::Main app = mApp(self);
  auto number = [&] { return f.construct<Operand>(app); };
  NN<Operand> ll = number(), lt = number();
  NN<api::glint_display::Bitmap> lb = game::tasks::newFractionBar(f);
  NN<Operand> lo = number(), op = number(), rl = number(), rt = number();
  NN<api::glint_display::Bitmap> rb = game::tasks::newFractionBar(f);
  NN<Operand> ro = number(), eq = number(), sl = number(), st = number();
  NN<api::glint_display::Bitmap> sb = game::tasks::newFractionBar(f);
  NN<Operand> so = number();
  set_mLFracLeftOperand(self, ll);
  set_mLFracTopOperand(self, lt);
  set_mLFracSeparator(self, lb);
  set_mLFracBottomOperand(self, lo);
  set_mOperator(self, op);
  set_mRFracLeftOperand(self, rl);
  set_mRFracTopOperand(self, rt);
  set_mRFracSeparator(self, rb);
  set_mRFracBottomOperand(self, ro);
  set_mEquals(self, eq);
  set_mResFracLeftOperand(self, sl);
  set_mResFracTopOperand(self, st);
  set_mResFracSeparator(self, sb);
  set_mResFracBottomOperand(self, so);
  eq.setValue(game::tasks::kFractionEqualsSign);
  NN<game::views::GameView> view = threeFractionsView(f, self);
  for (pc::Value o : {pc::Value(ll), pc::Value(lt), pc::Value(lb), pc::Value(lo), pc::Value(op), pc::Value(rl),
                      pc::Value(rt), pc::Value(rb), pc::Value(ro), pc::Value(eq), pc::Value(sl), pc::Value(st),
                      pc::Value(sb), pc::Value(so)})
    view.addChildAt(f.deref(f.coerce<api::glint_display::DisplayObject>(o)), 1);
}

void ThreeFractionsRenderer_step2HideTask(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self) {
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  setGroupVisible(w.left, false, false);
  w.sign.set_visible(false);
  setGroupVisible(w.right, false, false);
  w.equals.set_visible(false);
  setGroupVisible(w.result, false, false);
}

void ThreeFractionsRenderer_step3SetOperatorSign(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                 NN<ThreeFractionsRenderer> self, int32_t sign) {
  f.deref(mOperator(self)).setValue(sign);
}

void ThreeFractionsRenderer_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                                 NN<ThreeFractionsRenderer> self) {
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  w.equals.setValue(game::tasks::kFractionEqualsSign);
  set_TASK_POSITION_LEFT(self, 50.0);
  set_TASK_POSITION_TOP(self, f.classOf<game::AppSettings>().USE_MATH_SHOT() ? 250.0 : 310.0);
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  const int32_t type = m.mTaskType();
  const FractionGroup* missing = missingGroup(w, type);
  if (!missing) return;
  if (type != 2) writeKnown(f, w.left, m.mLOperandFraction());
  if (type != 1) writeKnown(f, w.right, m.mROperandFraction());
  if (type != 0) writeKnown(f, w.result, m.mResultFraction());
  set_mOperandHeight(self, game::tasks::rowHeight(f, mOperandHeightDefault(self)));
  const double top = TASK_POSITION_TOP(self), height = mOperandHeight(self), gap = mGap(self);
  const double size = mFracInputButtonSize(self);
  InputButtons b = inputButtons(f, threeFractionsView(f, self));
  auto known = [&](const FractionGroup& g, game::utils::Fraction v, double x) {
    return game::tasks::placeKnownFraction(g, hasWhole(f, v), x, top, height) + gap;
  };
  auto sign = [&](NN<Operand> s, double x) {
    s.set_x(x);
    s.set_y(top);
    return x + s.width() + gap;
  };
  auto placeMissing = [&](const FractionGroup& g, double x) {
    g.bar.set_width(mDefaultSeparatorWidth(self));
    b.left.set_x(x);
    b.left.set_y(top + (height - size) * 0.5);
    if (self.mWithLeftInput()) x += size + gap;
    g.bar.set_x(x);
    g.bar.set_y(top + (height - g.bar.height()) * 0.5);
    b.top.set_x(x);
    b.bottom.set_x(x);
    if (size < height - gap) {
      b.top.set_y(g.bar.y() - size - (height - size) * 0.5);
      b.bottom.set_y(g.bar.y() + g.bar.height() + (height - size) * 0.5);
    } else {
      b.top.set_y(g.bar.y() - size - mHalfGap(self));
      b.bottom.set_y(g.bar.y() + g.bar.height() + mHalfGap(self));
    }
    return x + g.bar.width() + gap;
  };
  double x = TASK_POSITION_LEFT(self);
  switch (type) {
    case 0:
      x = known(w.left, m.mLOperandFraction(), x);
      x = sign(w.sign, x);
      x = known(w.right, m.mROperandFraction(), x);
      x = sign(w.equals, x);
      placeMissing(w.result, x);
      break;
    case 1:
      x = known(w.left, m.mLOperandFraction(), x);
      x = sign(w.sign, x);
      x = placeMissing(w.right, x);
      x = sign(w.equals, x);
      known(w.result, m.mResultFraction(), x);
      break;
    default:
      x = placeMissing(w.left, x);
      x = sign(w.sign, x);
      x = known(w.right, m.mROperandFraction(), x);
      x = sign(w.equals, x);
      known(w.result, m.mResultFraction(), x);
      break;
  }
  const FractionGroup& g = *missing;
  g.left.clear();
  g.top.clear();
  g.bottom.clear();
  g.left.set_y(top);
  g.top.set_y(g.bar.y() - height);
  g.bottom.set_y(g.bar.y() + g.bar.height());
}

void ThreeFractionsRenderer_step5ShowTask(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self) {
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  const int32_t type = m.mTaskType();
  if (const FractionGroup* missing = missingGroup(w, type)) {
    if (type != 2) setGroupVisible(w.left, hasWhole(f, m.mLOperandFraction()), true);
    if (type != 1) setGroupVisible(w.right, hasWhole(f, m.mROperandFraction()), true);
    if (type != 0) setGroupVisible(w.result, hasWhole(f, m.mResultFraction()), true);
    w.sign.set_visible(true);
    w.equals.set_visible(true);
    setGroupVisible(*missing, false, false);
    missing->bar.set_visible(true);
  }
  NN<game::views::GameView> view = threeFractionsView(f, self);
  const bool withLeft = self.mWithLeftInput();
  if (view.mDontEnableFracInputButtonsOnStep5()) {
    view.set_mShowFracInputTopOnEnableAnswerInput(true);
    view.set_mShowFracInputBottomOnEnableAnswerInput(true);
    if (withLeft) view.set_mShowFracInputLeftOnEnableAnswerInput(true);
    return;
  }
  InputButtons b = inputButtons(f, view);
  b.top.set_visible(true);
  b.bottom.set_visible(true);
  if (withLeft) b.left.set_visible(true);
}

void ThreeFractionsRenderer_step6OnBoardPaint(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self,
                                              double) {}

void ThreeFractionsRenderer_step7PositionShiftableObjects(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                          NN<ThreeFractionsRenderer> self) {}

void ThreeFractionsRenderer_step8SetAnswerValue(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                NN<ThreeFractionsRenderer> self, builtin::Array result, bool showInRed,
                                                bool showInGreen) {
  NN<game::views::GameView> view = threeFractionsView(f, self);
  const uint32_t board = view.mCurrentFracBoard();
  if (board != kBoardTop && board != kBoardBottom && board != kBoardLeft) return;
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  NN<builtin::Array> reply = f.deref(result);
  const bool unread = f.equals(reply.at(1), pc::Value::of(10));
  const double value = unread ? 0 : m.converResultToNumber(result);
  bool entered = false;
  switch (board) {
    case kBoardTop:
      if (!unread) m.set_mCurrentAnswerTop(value);
      m.set_mCurrentAnswerTopEntered(!unread);
      m.set_mCurrentAnswerTopRecognitionError(unread);
      entered = m.mCurrentAnswerTopEntered();
      break;
    case kBoardBottom:
      if (!unread) m.set_mCurrentAnswerBottom(value);
      m.set_mCurrentAnswerBottomEntered(!unread);
      m.set_mCurrentAnswerBottomRecognitionError(unread);
      entered = m.mCurrentAnswerBottomEntered();
      break;
    default:
      if (!unread) m.set_mCurrentAnswerLeft(value);
      m.set_mCurrentAnswerLeftEntered(!unread);
      m.set_mCurrentAnswerLeftRecognitionError(unread);
      entered = m.mCurrentAnswerLeftEntered();
      break;
  }
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  const int32_t type = m.mTaskType();
  const FractionGroup* g = missingGroup(w, type);
  if (!g) return;
  if (entered && enteredPartsAreRight(f, m, type)) {
    handOver(f, self, *g, m, true);
    return;
  }
  NN<Operand> part = board == kBoardTop ? g->top : board == kBoardBottom ? g->bottom : g->left;
  auto e = [&](uint32_t i) { return f.toInt32(reply.at(i)); };
  part.setValue(e(1), e(2), e(3), e(4), e(5), e(6), showInRed, showInGreen, e(7), e(8));
  ThreeFractionsRenderer_step9SetFinalPositionAndShowAnswer(f, self);
  if (board != kBoardTop) normalColourIfRed(g->top, m.mCurrentAnswerTopEntered());
  if (board != kBoardBottom) normalColourIfRed(g->bottom, m.mCurrentAnswerBottomEntered());
  if (board != kBoardLeft) normalColourIfRed(g->left, m.mCurrentAnswerLeftEntered());
}

void ThreeFractionsRenderer_step9SetFinalPositionAndShowAnswer(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                               NN<ThreeFractionsRenderer> self) {
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  const int32_t type = m.mTaskType();
  const FractionGroup* missing = missingGroup(w, type);
  if (!missing) return;
  const FractionGroup& g = *missing;
  NN<game::views::GameView> view = threeFractionsView(f, self);
  const uint32_t board = view.mCurrentFracBoard();
  if (board == kBoardTop || board == kBoardBottom || board == kBoardLeft) {
    NN<Operand> part = board == kBoardTop ? g.top : board == kBoardBottom ? g.bottom : g.left;
    if (!part.mClear()) part.set_visible(true);
  }
  InputButtons b = inputButtons(f, view);
  const double size = mFracInputButtonSize(self), gap = mGap(self);
  const bool completed = m.mCurrentTaskCompleted(), withLeft = self.mWithLeftInput();
  double x = b.left.x();
  if (!completed && withLeft) x += size;
  if (withLeft) {
    if (g.left.mClear()) {
      x += gap;
    } else {
      g.left.set_x(x);
      x += g.left.width();
    }
  }
  const double wTop = g.top.visible() ? g.top.width() : size;
  const double wBottom = g.bottom.visible() ? g.bottom.width() : size;
  double wBar = mDefaultSeparatorWidth(self);
  if (wTop > wBar) wBar = wTop;
  if (wBottom > wBar) wBar = wBottom;
  g.bar.set_x(x);
  g.bar.set_width(wBar);
  g.top.set_x(x + (wBar - wTop) * 0.5);
  if (b.top.visible()) b.top.set_x(g.top.visible() ? g.top.x() + g.top.width() : g.top.x());
  g.bottom.set_x(x + (wBar - wBottom) * 0.5);
  if (b.bottom.visible()) b.bottom.set_x(g.bottom.visible() ? g.bottom.x() + g.bottom.width() : g.bottom.x());
  if (type == 0) return;
  x = g.bar.x() + wBar + gap;
  if (!completed) {
    for (NN<Operand> part : {g.top, g.bottom}) {
      if (!part.visible()) continue;
      const double e = part.x() + part.width() + size;
      if (e > x) x = e + gap;
    }
  }
  if (type == 2) {
    w.sign.set_x(x);
    x += w.sign.width() + gap;
    x = replaceKnownAcross(w.right, hasWhole(f, m.mROperandFraction()), x, gap);
  }
  w.equals.set_x(x);
  x += w.equals.width() + gap;
  replaceKnownAcross(w.result, hasWhole(f, m.mResultFraction()), x, gap);
}

void ThreeFractionsRenderer_step10HideIncorrectAnswer(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                      NN<ThreeFractionsRenderer> self) {
  NN<game::views::GameView> view = threeFractionsView(f, self);
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  const int32_t type = m.mTaskType();
  const FractionGroup* g = missingGroup(w, type);
  const uint32_t board = view.mCurrentFracBoard();
  if (g && (board == kBoardTop || board == kBoardBottom || board == kBoardLeft)) {
    NN<Operand> part = board == kBoardTop ? g->top : board == kBoardBottom ? g->bottom : g->left;
    part.clear();
    part.set_visible(false);
    if (board == kBoardTop) {
      m.set_mCurrentAnswerTopEntered(false);
      m.set_mCurrentAnswerTopRecognitionError(false);
    } else if (board == kBoardBottom) {
      m.set_mCurrentAnswerBottomEntered(false);
      m.set_mCurrentAnswerBottomRecognitionError(false);
    } else {
      m.set_mCurrentAnswerLeftEntered(false);
      m.set_mCurrentAnswerLeftRecognitionError(false);
    }
    const bool noError = !m.mCurrentAnswerTopRecognitionError() && !m.mCurrentAnswerBottomRecognitionError() &&
                         !m.mCurrentAnswerLeftRecognitionError();
    bool complete = false;
    NN<game::utils::Fraction> asked = f.deref(askedFraction(m, type));
    if (noError) {
      if (board == kBoardTop && !m.mCurrentAnswerBottomEntered() && m.mCurrentAnswerLeftEntered())
        complete = asked.compare(0, 1, m.mCurrentAnswerLeft());
      else if (board == kBoardBottom && !m.mCurrentAnswerTopEntered() && m.mCurrentAnswerLeftEntered())
        complete = asked.compare(0, 1, m.mCurrentAnswerLeft());
      else if (board == kBoardLeft && m.mCurrentAnswerTopEntered() && m.mCurrentAnswerBottomEntered())
        complete = asked.compare(m.mCurrentAnswerTop(), m.mCurrentAnswerBottom(), 0);
    }
    if (complete) {
      handOver(f, self, *g, m, false);
      return;
    }
  }
  if (g) {
    normalColourIfRed(g->top, m.mCurrentAnswerTopEntered());
    normalColourIfRed(g->bottom, m.mCurrentAnswerBottomEntered());
    normalColourIfRed(g->left, m.mCurrentAnswerLeftEntered());
  }
  ThreeFractionsRenderer_step9SetFinalPositionAndShowAnswer(f, self);
}

}  // namespace game::impl
