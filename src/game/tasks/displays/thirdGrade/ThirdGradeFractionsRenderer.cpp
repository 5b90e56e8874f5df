// ThirdGradeFractionsRenderer: fraction op fraction = ?, laid out as the
// three-fractions task with the result asked, whatever the generator's
// task type says; the result is entered part by part.
#include "bodies/ThirdGradeFractionsRenderer.bodies.h"

#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/thirdGrade/ThirdGradeFractionsManager.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/displays/result_fraction_display.h"

namespace game::impl {

using game::Operand;
using game::games_thirdGrade::ThirdGradeFractionsManager;
using game::games_thirdGrade::ThirdGradeFractionsRenderer;
using game::tasks::FractionGroup;

namespace {

// Bundles the result's four widgets in the order left, top, bar, bottom, which is how the steps
// below address them. The entries are matched by position, and left, top and bottom are all
// Operands, so swapping two of them would still compile and would put numbers in the wrong place.
FractionGroup thirdGradeFractions_group(pc::Frame& f, NN<ThirdGradeFractionsRenderer> s) {
  return {f.deref(mResFracLeftOperand(s)), f.deref(mResFracTopOperand(s)), f.deref(mResFracSeparator(s)),
          f.deref(mResFracBottomOperand(s))};
}
// The left operand as the same kind of group, so steps 2, 4 and 5 can run one loop over both known
// fractions. The group is built from the fields on each call, so it is usable only once step 1 has
// stored the widgets.
FractionGroup thirdGradeFractionsLeft(pc::Frame& f, NN<ThirdGradeFractionsRenderer> s) {
  return {f.deref(mLFracLeftOperand(s)), f.deref(mLFracTopOperand(s)), f.deref(mLFracSeparator(s)),
          f.deref(mLFracBottomOperand(s))};
}
FractionGroup thirdGradeFractionsRight(pc::Frame& f, NN<ThirdGradeFractionsRenderer> s) {
  return {f.deref(mRFracLeftOperand(s)), f.deref(mRFracTopOperand(s)), f.deref(mRFracSeparator(s)),
          f.deref(mRFracBottomOperand(s))};
}
// The prefix given here is the one step 4 uses when it asks thirdGradeFractions_sizes for the
// measurements of the result's empty slots.
TQ_RESULT_FRACTION_SIZES(thirdGradeFractions, ThirdGradeFractionsRenderer)

}  // namespace

void ThirdGradeFractionsRenderer_ctor(pc::FrameOf<ThirdGradeFractionsRenderer>& f,
                                      NN<ThirdGradeFractionsRenderer> self, ThirdGradeFractionsManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  // The order of these calls matters: the game view is reached through mApp, step 1 reads both
  // fields to build and attach the widgets, and step 2 reads the widget fields that step 1 fills.
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  ThirdGradeFractionsRenderer_step1Initialize(f, self);
  ThirdGradeFractionsRenderer_step2HideTask(f, self);
}

void ThirdGradeFractionsRenderer_step1Initialize(pc::FrameOf<ThirdGradeFractionsRenderer>& f,
                                                 NN<ThirdGradeFractionsRenderer> self) {
  game::Main app = mApp(self);
  auto number = [&] { return f.construct<Operand>(app); };
  // The widgets are built in reading order: left fraction, operator, right fraction, equals sign,
  // result. Within a fraction the order is whole part, numerator, bar, denominator.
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
  NN<game::views::GameView> view = f.deref(mGameView(self));
  // Operands and bars are of different types, so they are wrapped as values and coerced back to
  // display objects to share one loop. Each goes in at the same index 1, so the order of this list
  // decides how they are stacked.
  for (pc::Value o : {pc::Value(ll), pc::Value(lt), pc::Value(lb), pc::Value(lo), pc::Value(op), pc::Value(rl),
                      pc::Value(rt), pc::Value(rb), pc::Value(ro), pc::Value(eq), pc::Value(sl), pc::Value(st),
                      pc::Value(sb), pc::Value(so)})
    view.addChildAt(f.deref(f.coerce<api::glint_display::DisplayObject>(o)), 1);
}

// Only visibility changes here; values and positions stay as they were until step 4 sets them
// again. The input buttons belong to the game view and are not touched.
void ThirdGradeFractionsRenderer_step2HideTask(pc::FrameOf<ThirdGradeFractionsRenderer>& f,
                                               NN<ThirdGradeFractionsRenderer> self) {
  for (const FractionGroup& g : {thirdGradeFractionsLeft(f, self), thirdGradeFractionsRight(f, self)}) {
    g.left.set_visible(false);
    g.top.set_visible(false);
    g.bar.set_visible(false);
    g.bottom.set_visible(false);
  }
  f.deref(mOperator(self)).set_visible(false);
  f.deref(mEquals(self)).set_visible(false);
  const FractionGroup r = thirdGradeFractions_group(f, self);
  r.left.set_visible(false);
  r.top.set_visible(false);
  r.bar.set_visible(false);
  r.bottom.set_visible(false);
}

// Step 4 reads the operator's width to place everything to its right, so the sign has to be drawn
// before step 4 runs for that width to be the right one.
void ThirdGradeFractionsRenderer_step3SetOperatorSign(pc::FrameOf<ThirdGradeFractionsRenderer>& f,
                                                      NN<ThirdGradeFractionsRenderer> self, int32_t sign) {
  game::tasks::drawFractionSign(f, f.deref(mOperator(self)), sign, "constructor"_n);
}

// Lays the row out from left to right with a running x. The numbers are written first, because the
// positions that follow depend on how wide the earlier parts are.
void ThirdGradeFractionsRenderer_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<ThirdGradeFractionsRenderer>& f,
                                                                      NN<ThirdGradeFractionsRenderer> self) {
  NN<Operand> equals = f.deref(mEquals(self)), sign = f.deref(mOperator(self));
  equals.setValue(game::tasks::kFractionEqualsSign);
  set_TASK_POSITION_LEFT(self, 50.0);
  set_TASK_POSITION_TOP(self, f.classOf<game::AppSettings>().USE_MATH_SHOT() ? 250.0 : 310.0);
  NN<ThirdGradeFractionsManager> m = f.deref(mNativeTaskManager(self));
  NN<game::utils::Fraction> lv = f.deref(m.mLOperandFraction()), rv = f.deref(m.mROperandFraction());
  const FractionGroup l = thirdGradeFractionsLeft(f, self), r = thirdGradeFractionsRight(f, self);
  // The whole part is written even when it is 0; the placing below is told to leave it out, and
  // step 5 keeps it hidden.
  for (auto [g, v] : {std::pair{l, lv}, std::pair{r, rv}}) {
    g.left.setIntegerValue(pc::toInt32(v.mValueLeft()));
    g.top.setIntegerValue(pc::toInt32(v.mValueTop()));
    g.bottom.setIntegerValue(pc::toInt32(v.mValueBottom()));
  }
  // The height is worked out from the default and not from the last mOperandHeight, so preparing
  // one task after another cannot let it drift.
  set_mOperandHeight(self, game::tasks::rowHeight(f, mOperandHeightDefault(self)));
  const double top = TASK_POSITION_TOP(self), height = mOperandHeight(self), gap = mGap(self);
  // The flag says whether there is a whole part to make room for: 3/4 with a whole part of 0
  // passes false, 1 3/4 passes true. The returned x is where the fraction ends, and the gap is
  // added for the next item.
  double x = game::tasks::placeKnownFraction(l, lv.mValueLeft() != 0, TASK_POSITION_LEFT(self), top, height) + gap;
  sign.set_x(x);
  sign.set_y(top);
  // With x at 200, a sign 30 wide and a gap of 10, the right fraction starts at 240. The equals
  // sign is stepped over in the same way.
  x += sign.width() + gap;
  x = game::tasks::placeKnownFraction(r, rv.mValueLeft() != 0, x, top, height) + gap;
  equals.set_x(x);
  equals.set_y(top);
  x += equals.width() + gap;
  const game::tasks::MissingFractionSizes sizes = thirdGradeFractions_sizes(self);
  const FractionGroup res = thirdGradeFractions_group(f, self);
  // The result takes whatever x is left after the equals sign. It is placed together with the game
  // view's input buttons, then emptied, so an earlier task's answer does not carry over.
  game::tasks::placeMissingFraction(res, game::tasks::fractionInputButtons(f, f.deref(mGameView(self))), sizes, x);
  game::tasks::emptyMissingFraction(res, sizes);
}

void ThirdGradeFractionsRenderer_step5ShowTask(pc::FrameOf<ThirdGradeFractionsRenderer>& f,
                                               NN<ThirdGradeFractionsRenderer> self) {
  NN<ThirdGradeFractionsManager> m = f.deref(mNativeTaskManager(self));
  const FractionGroup l = thirdGradeFractionsLeft(f, self), r = thirdGradeFractionsRight(f, self);
  // The same test as in step 4: a whole part of 0 got no room in the row, so showing it would draw
  // a zero over its neighbours.
  l.left.set_visible(f.deref(m.mLOperandFraction()).mValueLeft() != 0);
  r.left.set_visible(f.deref(m.mROperandFraction()).mValueLeft() != 0);
  for (const FractionGroup& g : {l, r}) {
    g.top.set_visible(true);
    g.bar.set_visible(true);
    g.bottom.set_visible(true);
  }
  f.deref(mOperator(self)).set_visible(true);
  f.deref(mEquals(self)).set_visible(true);
  const FractionGroup res = thirdGradeFractions_group(f, self);
  // Of the result only the bar appears at first. Its three numbers stay hidden while the input
  // buttons stand in for them.
  res.bar.set_visible(true);
  res.left.set_visible(false);
  res.top.set_visible(false);
  res.bottom.set_visible(false);
  // mWithLeftInput decides whether a button for the whole part is offered along with those for
  // numerator and denominator.
  game::tasks::offerFractionInput(f, f.deref(mGameView(self)), self.mWithLeftInput());
}

TQ_RESULT_FRACTION_STEPS(ThirdGradeFractionsRenderer, thirdGradeFractions, ThirdGradeFractionsRenderer,
                         ThirdGradeFractionsManager)

}  // namespace game::impl
