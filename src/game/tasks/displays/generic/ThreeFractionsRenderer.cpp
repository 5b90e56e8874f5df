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
#include "tasks/displays/fraction_entry.h"

namespace game::impl {

using game::Operand;
using game::games_generic::ThreeFractionsManager;
using game::games_generic::ThreeFractionsRenderer;
using game::tasks::FractionGroup;

namespace {

// Handles a row of two operands and a result, all fractions, where the task type decides which one
// the child fills in: 0 the result, 1 the right operand, 2 the left. The widgets live in fields of
// the renderer and are collected into this struct anew by each step that works on the row. Step4
// writes the known fractions and lays everything out, and step5 shows it and brings up the input
// buttons. Steps 8 and 10 enter or wipe one part and pass step9 as a callback, which moves the
// missing fraction's followers to fit its new width.
struct ThreeFractionsWidgets {
  FractionGroup left, right, result;
  NN<Operand> sign, equals;
};

// The nested braces follow the struct's order: left, right, result, sign, equals, and inside each
// group whole part, numerator, bar, denominator. All fourteen fields must have been set by step1.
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

// The task type's missing group and the generator's fraction for it; null
// for a type without one.
const FractionGroup* missingGroup(const ThreeFractionsWidgets& w, int32_t type) {
  // The pointer leads into w, so the caller must keep its ThreeFractionsWidgets alive while using
  // it. For 1/2 + ? = 3/4 the type is 1 and the right group is returned.
  switch (type) {
    case 0: return &w.result;
    case 1: return &w.right;
    case 2: return &w.left;
    default: return nullptr;
  }
}
// Must pair the types with the same fractions as missingGroup. A type other than 0 or 1 falls to
// the left operand here, so only missingGroup's null tells an unknown type apart.
game::utils::Fraction askedFraction(NN<ThreeFractionsManager> m, int32_t type) {
  switch (type) {
    case 0: return m.mResultFraction();
    case 1: return m.mROperandFraction();
    default: return m.mLOperandFraction();
  }
}

// The whole part has its own flag because a plain fraction shows without it: 3/4 is shown with
// false, true.
void setGroupVisible(const FractionGroup& g, bool left, bool rest) {
  g.left.set_visible(left);
  g.top.set_visible(rest);
  g.bar.set_visible(rest);
  g.bottom.set_visible(rest);
}

// Also writes a whole part of 0; the layout and setGroupVisible leave it out by asking hasWhole.
void writeKnown(pc::Frame& f, const FractionGroup& g, game::utils::Fraction value) {
  NN<game::utils::Fraction> v = f.deref(value);
  g.left.setIntegerValue(pc::toInt32(v.mValueLeft()));
  g.top.setIntegerValue(pc::toInt32(v.mValueTop()));
  g.bottom.setIntegerValue(pc::toInt32(v.mValueBottom()));
}

// Placing, showing and moving a known fraction all use this one test, so they can't disagree on
// whether a whole part takes room.
bool hasWhole(pc::Frame& f, game::utils::Fraction value) { return f.deref(value).mValueLeft() != 0; }

// The x parts of a known fraction's placement, its bar keeping its width.
double replaceKnownAcross(const FractionGroup& g, bool whole, double x, double gap) {
  // The wider of the two numbers sets the width of the column, and the narrower is centred in it.
  // With x = 100, gap 10, a numerator 20 wide and a denominator 50 wide and no whole part, the bar
  // and denominator go to 100, the numerator to 115, and 160 is returned. A whole part 30 wide
  // moves all of this by 30. No y is touched, so step4 must have placed the fraction before.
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

// Reads the current row top and height, so it gives the right sizes only after step4 has stored
// them.
game::tasks::MissingFractionSizes missingSizes(pc::Frame& f, NN<ThreeFractionsRenderer> self) {
  return {mFracInputButtonSize(self), mGap(self), mHalfGap(self), mDefaultSeparatorWidth(self), mOperandHeight(self),
          TASK_POSITION_TOP(self), self.mWithLeftInput()};
}

}  // namespace

void ThreeFractionsRenderer_ctor(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self,
                                 ThreeFractionsManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  // Comes after mApp and mGameView are set, as it reads both, and before step2, which hides the
  // widgets it creates.
  ThreeFractionsRenderer_step1Initialize(f, self);
  ThreeFractionsRenderer_step2HideTask(f, self);
}

void ThreeFractionsRenderer_step1Initialize(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self) {
  game::Main app = mApp(self);
  auto number = [&] { return f.construct<Operand>(app); };
  // The first letter tells the fraction: l for the left operand, r for the right, s for the
  // result. The second tells the part: l whole, t numerator, b bar, o denominator.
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
  // The bars are bitmaps and the rest Operands, so each is wrapped in pc::Value for one common
  // list and coerced back to a DisplayObject. The index is 1 for all, so the list order decides
  // the stacking.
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

// step4 and step9 place what follows the operator by its width, so the sign has to be drawn before
// either of them runs.
void ThreeFractionsRenderer_step3SetOperatorSign(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                 NN<ThreeFractionsRenderer> self, int32_t sign) {
  game::tasks::drawFractionSign(f, f.deref(mOperator(self)), sign, "constructor"_n);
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
  // A type without a missing fraction ends here: the row's position and equals sign are set, but
  // no number is written or placed.
  if (!missing) return;
  // Each test skips the fraction being asked for, so its value never gets into the widgets. This
  // has to come before the layout, which measures the written numbers.
  if (type != 2) writeKnown(f, w.left, m.mLOperandFraction());
  if (type != 1) writeKnown(f, w.right, m.mROperandFraction());
  if (type != 0) writeKnown(f, w.result, m.mResultFraction());
  // Precedes both the local copy below and missingSizes, which reads the field again.
  set_mOperandHeight(self, game::tasks::rowHeight(f, mOperandHeightDefault(self)));
  const double top = TASK_POSITION_TOP(self), height = mOperandHeight(self), gap = mGap(self);
  game::tasks::FractionInputButtons b = game::tasks::fractionInputButtons(f, threeFractionsView(f, self));
  // Returns the x for the next widget, gap included, so the calls in the switch can be chained.
  auto known = [&](const FractionGroup& g, game::utils::Fraction v, double x) {
    return game::tasks::placeKnownFraction(g, hasWhole(f, v), x, top, height) + gap;
  };
  auto sign = [&](NN<Operand> s, double x) {
    s.set_x(x);
    s.set_y(top);
    return x + s.width() + gap;
  };
  const game::tasks::MissingFractionSizes sizes = missingSizes(f, self);
  // Unlike known and sign, this adds no gap of its own; the x returned by placeMissingFraction is
  // used for the next sign as it is.
  auto placeMissing = [&](const FractionGroup& g, double x) { return game::tasks::placeMissingFraction(g, b, sizes, x); };
  double x = TASK_POSITION_LEFT(self);
  // The row always runs left operand, sign, right operand, equals, result; the cases differ only
  // in which of the three goes through placeMissing. Each call hands its x to the next, so their
  // order is the order on the screen.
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
    // Can only be type 2, because the null check above has already returned for unknown types.
    default:
      x = placeMissing(w.left, x);
      x = sign(w.sign, x);
      x = known(w.right, m.mROperandFraction(), x);
      x = sign(w.equals, x);
      known(w.result, m.mResultFraction(), x);
      break;
  }
  // Done after the placement; this clears what the child wrote for an earlier task.
  game::tasks::emptyMissingFraction(*missing, sizes);
}

void ThreeFractionsRenderer_step5ShowTask(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self) {
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  const int32_t type = m.mTaskType();
  if (const FractionGroup* missing = missingGroup(w, type)) {
    // Known fractions are shown whole, except for a whole part of 0, which step4 gave no room.
    if (type != 2) setGroupVisible(w.left, hasWhole(f, m.mLOperandFraction()), true);
    if (type != 1) setGroupVisible(w.right, hasWhole(f, m.mROperandFraction()), true);
    if (type != 0) setGroupVisible(w.result, hasWhole(f, m.mResultFraction()), true);
    w.sign.set_visible(true);
    w.equals.set_visible(true);
    // Hides the group completely and then shows the bar again, so the two lines must stay in this
    // order. Numbers left visible by an earlier task disappear here.
    setGroupVisible(*missing, false, false);
    missing->bar.set_visible(true);
  }
  NN<game::views::GameView> view = threeFractionsView(f, self);
  const bool withLeft = self.mWithLeftInput();
  // In this mode the buttons aren't shown now; flags on the view record which ones are wanted, and
  // the method returns before touching the buttons themselves.
  if (view.mDontEnableFracInputButtonsOnStep5()) {
    view.set_mShowFracInputTopOnEnableAnswerInput(true);
    view.set_mShowFracInputBottomOnEnableAnswerInput(true);
    if (withLeft) view.set_mShowFracInputLeftOnEnableAnswerInput(true);
    return;
  }
  game::tasks::FractionInputButtons b = game::tasks::fractionInputButtons(f, view);
  b.top.set_visible(true);
  b.bottom.set_visible(true);
  // The button for the whole part is used only if the task has one to enter; otherwise its
  // visibility is left unchanged.
  if (withLeft) b.left.set_visible(true);
}

void ThreeFractionsRenderer_step6OnBoardPaint(pc::FrameOf<ThreeFractionsRenderer>& f, NN<ThreeFractionsRenderer> self,
                                              double) {}

void ThreeFractionsRenderer_step7PositionShiftableObjects(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                          NN<ThreeFractionsRenderer> self) {}

void ThreeFractionsRenderer_step8SetAnswerValue(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                NN<ThreeFractionsRenderer> self, builtin::Array result, bool showInRed,
                                                bool showInGreen) {
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  const int32_t type = m.mTaskType();
  // The group pointer leads into the local w, and the callback holds f and self by reference, so
  // both are valid only during this call. The callback runs the new layout through step9.
  game::tasks::enterFractionPart(f, m, missingGroup(w, type), threeFractionsView(f, self),
                                 f.deref(askedFraction(m, type)), result, showInRed, showInGreen,
                                 [&] { ThreeFractionsRenderer_step9SetFinalPositionAndShowAnswer(f, self); });
}

// Sets the missing fraction for the parts written so far and moves everything to its right. What
// stands to its left keeps its place from step4, and the followers change only in x.
void ThreeFractionsRenderer_step9SetFinalPositionAndShowAnswer(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                               NN<ThreeFractionsRenderer> self) {
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  const int32_t type = m.mTaskType();
  const FractionGroup* missing = missingGroup(w, type);
  if (!missing) return;
  const FractionGroup& g = *missing;
  NN<game::views::GameView> view = threeFractionsView(f, self);
  game::tasks::FractionInputButtons b = game::tasks::fractionInputButtons(f, view);
  const double size = mFracInputButtonSize(self), gap = mGap(self);
  const bool completed = m.mCurrentTaskCompleted();
  double x = game::tasks::placeMissingAnswer(g, b, view.mCurrentFracBoard(), completed, missingSizes(f, self));
  // The result is the last thing in the row, so nothing has to follow it.
  if (type == 0) return;
  x += gap;
  // Until the task is completed, room for one input button is kept after each visible number. With
  // x = 300, gap 10 and a button size of 60, a numerator at 260 that is 50 wide reaches 370, so x
  // becomes 380. If it reached only 295, x would stay 300. Hidden parts take no room.
  if (!completed) {
    for (NN<Operand> part : {g.top, g.bottom}) {
      if (!part.visible()) continue;
      const double e = part.x() + part.width() + size;
      if (e > x) x = e + gap;
    }
  }
  // Only a missing left operand has the operator and the right operand after it. With the right
  // one missing, both the sign and the left operand stand before it and must not move.
  if (type == 2) {
    w.sign.set_x(x);
    x += w.sign.width() + gap;
    x = replaceKnownAcross(w.right, hasWhole(f, m.mROperandFraction()), x, gap);
  }
  // Common to types 1 and 2: the equals sign and then the known result close the row. The returned
  // x isn't needed any more.
  w.equals.set_x(x);
  x += w.equals.width() + gap;
  replaceKnownAcross(w.result, hasWhole(f, m.mResultFraction()), x, gap);
}

void ThreeFractionsRenderer_step10HideIncorrectAnswer(pc::FrameOf<ThreeFractionsRenderer>& f,
                                                      NN<ThreeFractionsRenderer> self) {
  NN<ThreeFractionsManager> m = f.deref(mNativeTaskManager(self));
  ThreeFractionsWidgets w = threeFractionsWidgets(f, self);
  const int32_t type = m.mTaskType();
  // Counterpart of step8 with the same group, fraction and callback, so the row can be laid out
  // again once a part has been wiped.
  game::tasks::wipeFractionPart(f, m, missingGroup(w, type), threeFractionsView(f, self),
                                f.deref(askedFraction(m, type)),
                                [&] { ThreeFractionsRenderer_step9SetFinalPositionAndShowAnswer(f, self); });
}

}  // namespace game::impl
