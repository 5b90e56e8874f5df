// FractionsWholeNumbersRenderer: fraction op whole number = ? (or, with
// the order swapped, whole number op fraction = ?); the whole number
// stands in the row like a sign, the result is entered part by part.
#include "bodies/FractionsWholeNumbersRenderer.bodies.h"

#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/generic/FractionsWholeNumbersManager.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/displays/result_fraction_display.h"

namespace game::impl {

using game::Operand;
using game::games_generic::FractionsWholeNumbersManager;
using game::games_generic::FractionsWholeNumbersRenderer;
using game::tasks::FractionGroup;

namespace {

// Lays out a known fraction, an operator, a whole number and an equals sign in one row, followed
// by a result fraction whose parts are still to be entered. Step1 creates the widgets and stores
// them in fields, and the two group helpers collect those fields again for each step that needs
// them. Step4 takes the values from the task manager and moves a running x along the row, in one
// of two orders; step5 then shows the known parts and offers the input. The operator has to be
// drawn by step3 before step4 measures it.
FractionGroup wholeNumbers_group(pc::Frame& f, NN<FractionsWholeNumbersRenderer> s) {
  return {f.deref(mResFracLeftOperand(s)), f.deref(mResFracTopOperand(s)), f.deref(mResFracSeparator(s)),
          f.deref(mResFracBottomOperand(s))};
}
// The known fraction's widgets, in FractionGroup's order: whole part, numerator, bar, denominator.
// A swapped pair of Operands would compile and put a number on the wrong side of the bar.
FractionGroup wholeNumbersLeft(pc::Frame& f, NN<FractionsWholeNumbersRenderer> s) {
  return {f.deref(mLFracLeftOperand(s)), f.deref(mLFracTopOperand(s)), f.deref(mLFracSeparator(s)),
          f.deref(mLFracBottomOperand(s))};
}
// The prefix wholeNumbers ties this to the wholeNumbers_sizes call in step4; rename both together.
TQ_RESULT_FRACTION_SIZES(wholeNumbers, FractionsWholeNumbersRenderer)

}  // namespace

void FractionsWholeNumbersRenderer_ctor(pc::FrameOf<FractionsWholeNumbersRenderer>& f,
                                        NN<FractionsWholeNumbersRenderer> self,
                                        FractionsWholeNumbersManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  // Needs mApp and mGameView from the lines above, and step2 in turn needs the widgets created
  // here.
  FractionsWholeNumbersRenderer_step1Initialize(f, self);
  FractionsWholeNumbersRenderer_step2HideTask(f, self);
}

void FractionsWholeNumbersRenderer_step1Initialize(pc::FrameOf<FractionsWholeNumbersRenderer>& f,
                                                   NN<FractionsWholeNumbersRenderer> self) {
  game::Main app = mApp(self);
  auto number = [&] { return f.construct<Operand>(app); };
  // ll, lt, lb and lo become the known fraction's whole part, numerator, bar and denominator; sl,
  // st, sb and so are the same parts of the result.
  NN<Operand> ll = number(), lt = number();
  NN<api::glint_display::Bitmap> lb = game::tasks::newFractionBar(f);
  NN<Operand> lo = number(), op = number(), n = number(), eq = number(), sl = number(), st = number();
  NN<api::glint_display::Bitmap> sb = game::tasks::newFractionBar(f);
  NN<Operand> so = number();
  set_mLFracLeftOperand(self, ll);
  set_mLFracTopOperand(self, lt);
  set_mLFracSeparator(self, lb);
  set_mLFracBottomOperand(self, lo);
  set_mOperator(self, op);
  set_mOperand2(self, n);
  set_mEquals(self, eq);
  set_mResFracLeftOperand(self, sl);
  set_mResFracTopOperand(self, st);
  set_mResFracSeparator(self, sb);
  set_mResFracBottomOperand(self, so);
  eq.setValue(game::tasks::kFractionEqualsSign);
  NN<game::views::GameView> view = f.deref(mGameView(self));
  // Operands and bitmaps are different types, so they are wrapped in pc::Value to share one list
  // and coerced to DisplayObject for the call. All go in at index 1, so the list order decides the
  // stacking.
  for (pc::Value o : {pc::Value(ll), pc::Value(lt), pc::Value(lb), pc::Value(lo), pc::Value(op), pc::Value(n),
                      pc::Value(eq), pc::Value(sl), pc::Value(st), pc::Value(sb), pc::Value(so)})
    view.addChildAt(f.deref(f.coerce<api::glint_display::DisplayObject>(o)), 1);
}

void FractionsWholeNumbersRenderer_step2HideTask(pc::FrameOf<FractionsWholeNumbersRenderer>& f,
                                                 NN<FractionsWholeNumbersRenderer> self) {
  // Both fractions are hidden whole, bars included; step5 brings back only the parts that the task
  // needs.
  for (const FractionGroup& g : {wholeNumbersLeft(f, self), wholeNumbers_group(f, self)}) {
    g.left.set_visible(false);
    g.top.set_visible(false);
    g.bar.set_visible(false);
    g.bottom.set_visible(false);
  }
  f.deref(mOperator(self)).set_visible(false);
  f.deref(mOperand2(self)).set_visible(false);
  f.deref(mEquals(self)).set_visible(false);
}

// Changes the operator widget's content, and step4 reads its width, so a sign drawn after step4
// would leave the rest of the row placed for the old width.
void FractionsWholeNumbersRenderer_step3SetOperatorSign(pc::FrameOf<FractionsWholeNumbersRenderer>& f,
                                                        NN<FractionsWholeNumbersRenderer> self, int32_t sign) {
  game::tasks::drawFractionSign(f, f.deref(mOperator(self)), sign, "constructor"_n);
}

void FractionsWholeNumbersRenderer_step4PrepareConfiguredTaskForDisplay(
    pc::FrameOf<FractionsWholeNumbersRenderer>& f, NN<FractionsWholeNumbersRenderer> self) {
  NN<Operand> equals = f.deref(mEquals(self)), sign = f.deref(mOperator(self)), whole = f.deref(mOperand2(self));
  equals.setValue(game::tasks::kFractionEqualsSign);
  set_TASK_POSITION_LEFT(self, 50.0);
  // The row stands 60 units higher when USE_MATH_SHOT is on.
  set_TASK_POSITION_TOP(self, f.classOf<game::AppSettings>().USE_MATH_SHOT() ? 250.0 : 310.0);
  NN<FractionsWholeNumbersManager> m = f.deref(mNativeTaskManager(self));
  NN<game::utils::Fraction> v = f.deref(m.mLOperandFraction());
  const FractionGroup l = wholeNumbersLeft(f, self);
  // The values are written before anything is placed because the layout below works from the
  // widths of the filled widgets.
  l.left.setIntegerValue(pc::toInt32(v.mValueLeft()));
  l.top.setIntegerValue(pc::toInt32(v.mValueTop()));
  l.bottom.setIntegerValue(pc::toInt32(v.mValueBottom()));
  whole.setFloatValue(m.mNumOperand2());
  // Stored before the local height is read below; the known fraction is placed with that height.
  set_mOperandHeight(self, game::tasks::rowHeight(f, mOperandHeightDefault(self)));
  const double top = TASK_POSITION_TOP(self), height = mOperandHeight(self), gap = mGap(self);
  // Puts one widget at x on the row's top and returns the next free x. With a gap of 10, a widget
  // 50 wide placed at 100 returns 160.
  auto place = [&](NN<Operand> o, double x) {
    o.set_x(x);
    o.set_y(top);
    return x + o.width() + gap;
  };
  double x = TASK_POSITION_LEFT(self);
  const bool swapped = m.mSwapOperatorsOrder();
  // With the order swapped the row reads 3 · 1/2 = ?, otherwise 1/2 · 3 = ?. The whole number and
  // the sign are placed either here or after the fraction, never in both places.
  if (swapped) {
    x = place(whole, x);
    x = place(sign, x);
  }
  // A whole part of 0 is left out of the row by the flag. The returned end has no gap in it,
  // unlike the value from place, so the gap is added here.
  x = game::tasks::placeKnownFraction(l, v.mValueLeft() != 0, x, top, height) + gap;
  if (!swapped) {
    x = place(sign, x);
    x = place(whole, x);
  }
  x = place(equals, x);
  const game::tasks::MissingFractionSizes sizes = wholeNumbers_sizes(self);
  const FractionGroup res = wholeNumbers_group(f, self);
  // The result goes last, at the x left after the equals sign, together with the input buttons of
  // the game view.
  game::tasks::placeMissingFraction(res, game::tasks::fractionInputButtons(f, f.deref(mGameView(self))), sizes, x);
  game::tasks::emptyMissingFraction(res, sizes);
}

void FractionsWholeNumbersRenderer_step5ShowTask(pc::FrameOf<FractionsWholeNumbersRenderer>& f,
                                                 NN<FractionsWholeNumbersRenderer> self) {
  NN<FractionsWholeNumbersManager> m = f.deref(mNativeTaskManager(self));
  const FractionGroup l = wholeNumbersLeft(f, self);
  // Repeats step4's test, so the whole part is visible exactly when the layout gave it room.
  l.left.set_visible(f.deref(m.mLOperandFraction()).mValueLeft() != 0);
  l.top.set_visible(true);
  l.bar.set_visible(true);
  l.bottom.set_visible(true);
  f.deref(mOperator(self)).set_visible(true);
  f.deref(mOperand2(self)).set_visible(true);
  f.deref(mEquals(self)).set_visible(true);
  const FractionGroup res = wholeNumbers_group(f, self);
  // Of the result only the bar shows at first. The three numbers are hidden explicitly, since an
  // earlier task may have left them visible.
  res.bar.set_visible(true);
  res.left.set_visible(false);
  res.top.set_visible(false);
  res.bottom.set_visible(false);
  game::tasks::offerFractionInput(f, f.deref(mGameView(self)), self.mWithLeftInput());
}

// The prefix has to match the wholeNumbers helpers above, which supply the result group and its
// sizes.
TQ_RESULT_FRACTION_STEPS(FractionsWholeNumbersRenderer, wholeNumbers, FractionsWholeNumbersRenderer,
                         FractionsWholeNumbersManager)

}  // namespace game::impl
