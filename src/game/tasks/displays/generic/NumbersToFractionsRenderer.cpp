// NumbersToFractionsRenderer: a decimal number = ?, the fraction or mixed
// number of the same value entered part by part. No operator.
#include "bodies/NumbersToFractionsRenderer.bodies.h"

#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/generic/NumbersToFractionsManager.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/displays/result_fraction_display.h"

namespace game::impl {

using game::Operand;
using game::games_generic::NumbersToFractionsManager;
using game::games_generic::NumbersToFractionsRenderer;
using game::tasks::FractionGroup;

namespace {

// Shows a decimal number and an equals sign, followed by a fraction that the child fills in part
// by part. Construction creates the widgets and hides them, step4 writes the number from the task
// manager and lays out the row from left to right, and step5 shows it with an empty result and
// offers the input. This helper collects the result's four widgets from their fields for the steps
// that place, empty or show them as one group. Step4 must come before step5, as it is the one that
// clears the result of an earlier task.
FractionGroup numbersToFractions_group(pc::Frame& f, NN<NumbersToFractionsRenderer> s) {
  return {f.deref(mResFracLeftOperand(s)), f.deref(mResFracTopOperand(s)), f.deref(mResFracSeparator(s)),
          f.deref(mResFracBottomOperand(s))};
}
// Shares the prefix numbersToFractions with the numbersToFractions_sizes call in step4, so both
// names must change together.
TQ_RESULT_FRACTION_SIZES(numbersToFractions, NumbersToFractionsRenderer)

}  // namespace

void NumbersToFractionsRenderer_ctor(pc::FrameOf<NumbersToFractionsRenderer>& f, NN<NumbersToFractionsRenderer> self,
                                     NumbersToFractionsManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  // Relies on the mApp and mGameView fields set above; step2 relies on the widgets it stores.
  NumbersToFractionsRenderer_step1Initialize(f, self);
  NumbersToFractionsRenderer_step2HideTask(f, self);
}

void NumbersToFractionsRenderer_step1Initialize(pc::FrameOf<NumbersToFractionsRenderer>& f,
                                                NN<NumbersToFractionsRenderer> self) {
  game::Main app = mApp(self);
  auto number = [&] { return f.construct<Operand>(app); };
  // given is the decimal number and eq the equals sign; sl, st, sb and so become the result's
  // whole part, numerator, bar and denominator.
  NN<Operand> given = number(), eq = number(), sl = number(), st = number();
  NN<api::glint_display::Bitmap> sb = game::tasks::newFractionBar(f);
  NN<Operand> so = number();
  set_mLeftOperand(self, given);
  set_mEquals(self, eq);
  set_mResFracLeftOperand(self, sl);
  set_mResFracTopOperand(self, st);
  set_mResFracSeparator(self, sb);
  set_mResFracBottomOperand(self, so);
  eq.setValue(game::tasks::kFractionEqualsSign);
  NN<game::views::GameView> view = f.deref(mGameView(self));
  // Wrapping in pc::Value lets numbers and the bar bitmap go through one loop. The shared index 1
  // makes the list order matter for stacking.
  for (pc::Value o : {pc::Value(given), pc::Value(eq), pc::Value(sl), pc::Value(st), pc::Value(sb), pc::Value(so)})
    view.addChildAt(f.deref(f.coerce<api::glint_display::DisplayObject>(o)), 1);
}

void NumbersToFractionsRenderer_step2HideTask(pc::FrameOf<NumbersToFractionsRenderer>& f,
                                              NN<NumbersToFractionsRenderer> self) {
  f.deref(mLeftOperand(self)).set_visible(false);
  f.deref(mEquals(self)).set_visible(false);
  const FractionGroup res = numbersToFractions_group(f, self);
  res.left.set_visible(false);
  res.top.set_visible(false);
  res.bar.set_visible(false);
  res.bottom.set_visible(false);
}

// There is no operator widget in this row, so the sign is ignored.
void NumbersToFractionsRenderer_step3SetOperatorSign(pc::FrameOf<NumbersToFractionsRenderer>& f,
                                                     NN<NumbersToFractionsRenderer> self, int32_t) {}

void NumbersToFractionsRenderer_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<NumbersToFractionsRenderer>& f,
                                                                     NN<NumbersToFractionsRenderer> self) {
  NN<Operand> equals = f.deref(mEquals(self)), given = f.deref(mLeftOperand(self));
  equals.setValue(game::tasks::kFractionEqualsSign);
  set_TASK_POSITION_LEFT(self, 50.0);
  set_TASK_POSITION_TOP(self, f.classOf<game::AppSettings>().USE_MATH_SHOT() ? 250.0 : 310.0);
  // Must be written before the widths are added up, or the equals sign would be placed for the
  // previous number.
  given.setFloatValue(f.deref(mNativeTaskManager(self)).mNumOperand());
  set_mOperandHeight(self, game::tasks::rowHeight(f, mOperandHeightDefault(self)));
  const double top = TASK_POSITION_TOP(self), gap = mGap(self);
  given.set_x(TASK_POSITION_LEFT(self));
  given.set_y(top);
  // Running x along the row. Starting at 50, with a number 120 wide and a gap of 10, the equals
  // sign stands at 180; if that is 40 wide, the result starts at 230.
  double x = TASK_POSITION_LEFT(self) + given.width() + gap;
  equals.set_x(x);
  equals.set_y(top);
  x += equals.width() + gap;
  // Taken after the row top and height have been stored, so that the sizes belong to this task.
  const game::tasks::MissingFractionSizes sizes = numbersToFractions_sizes(self);
  const FractionGroup res = numbersToFractions_group(f, self);
  // Places the result and the view's input buttons together; the parts are emptied right after, so
  // no digits of an earlier answer remain.
  game::tasks::placeMissingFraction(res, game::tasks::fractionInputButtons(f, f.deref(mGameView(self))), sizes, x);
  game::tasks::emptyMissingFraction(res, sizes);
}

void NumbersToFractionsRenderer_step5ShowTask(pc::FrameOf<NumbersToFractionsRenderer>& f,
                                              NN<NumbersToFractionsRenderer> self) {
  f.deref(mLeftOperand(self)).set_visible(true);
  f.deref(mEquals(self)).set_visible(true);
  const FractionGroup res = numbersToFractions_group(f, self);
  // Only the bar marks the place of the answer at first; the numbers stay hidden, even if an
  // earlier task had shown them.
  res.bar.set_visible(true);
  res.left.set_visible(false);
  res.top.set_visible(false);
  res.bottom.set_visible(false);
  game::tasks::offerFractionInput(f, f.deref(mGameView(self)), self.mWithLeftInput());
}

// Takes the same prefix as the group helper and the sizes above, which therefore have to keep
// their names.
TQ_RESULT_FRACTION_STEPS(NumbersToFractionsRenderer, numbersToFractions, NumbersToFractionsRenderer,
                         NumbersToFractionsManager)

}  // namespace game::impl
