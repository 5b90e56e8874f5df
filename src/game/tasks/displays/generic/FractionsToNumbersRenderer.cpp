// FractionsToNumbersRenderer: a fraction or mixed number, the equals sign
// and the child's decimal answer after it (2 3/4 = 2.75). The fraction is
// placed as the fraction tasks place a known fraction; no shift while the
// child writes.
#include "bodies/FractionsToNumbersRenderer.bodies.h"

#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/generic/FractionsToNumbersManager.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/displays/fraction_layout.h"

namespace game::impl {

using game::Operand;
using game::games_generic::FractionsToNumbersManager;
using game::games_generic::FractionsToNumbersRenderer;

namespace {

// Shows a given fraction or mixed number, an equals sign and the child's decimal answer in one row
// on the game view. Construction creates the widgets and hides them; step4 then reads the fraction
// from the task manager, fills and places the row, and step5 makes it visible. The answer comes
// later: step8 draws it, step9 sets it beside the equals sign and step10 wipes it. The steps talk
// to each other only through the widgets and position fields, so step4 has to run before step9,
// which reads the row top and the place of the equals sign.
constexpr double kFractionToNumberLeft = 50, kFractionToNumberTop = 230;

// The order is whole part, numerator, bar, denominator, as FractionGroup's members left, top, bar
// and bottom are used below. Three of the four are Operands, so a swapped pair would still
// compile. The fields are filled by step1.
game::tasks::FractionGroup fractionToNumberGroup(pc::Frame& f, NN<FractionsToNumbersRenderer> self) {
  return {f.deref(mLFracLeftOperand(self)), f.deref(mLFracTopOperand(self)), f.deref(mLFracSeparator(self)),
          f.deref(mLFracBottomOperand(self))};
}

}  // namespace

void FractionsToNumbersRenderer_ctor(pc::FrameOf<FractionsToNumbersRenderer>& f, NN<FractionsToNumbersRenderer> self,
                                     FractionsToNumbersManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  // Read through the mApp field stored on the line above, so the two lines can't change places.
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  // step1 needs mApp and mGameView, and step2 needs the widgets step1 creates. Hiding them at once
  // keeps the row off the screen until step5.
  FractionsToNumbersRenderer_step1Initialize(f, self);
  FractionsToNumbersRenderer_step2HideTask(f, self);
}

void FractionsToNumbersRenderer_step1Initialize(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                                NN<FractionsToNumbersRenderer> self) {
  game::Main app = mApp(self);
  NN<Operand> left = f.construct<Operand>(app), top = f.construct<Operand>(app);
  NN<api::glint_display::Bitmap> bar = game::tasks::newFractionBar(f);
  NN<Operand> bottom = f.construct<Operand>(app), equals = f.construct<Operand>(app),
              result = f.construct<Operand>(app);
  equals.setValue(game::tasks::kFractionEqualsSign);
  set_mLFracLeftOperand(self, left);
  set_mLFracTopOperand(self, top);
  set_mLFracSeparator(self, bar);
  set_mLFracBottomOperand(self, bottom);
  set_mEquals(self, equals);
  set_mResult(self, result);
  NN<game::views::GameView> view = f.deref(mGameView(self));
  // Each widget goes in at the same index 1, so the order of these calls decides how they stack
  // where they overlap.
  view.addChildAt(left, 1);
  view.addChildAt(top, 1);
  view.addChildAt(bar, 1);
  view.addChildAt(bottom, 1);
  view.addChildAt(equals, 1);
  view.addChildAt(result, 1);
}

// Changes visibility only; values and positions stay in the widgets until step4 writes them again.
void FractionsToNumbersRenderer_step2HideTask(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                              NN<FractionsToNumbersRenderer> self) {
  game::tasks::FractionGroup g = fractionToNumberGroup(f, self);
  g.left.set_visible(false);
  g.top.set_visible(false);
  g.bar.set_visible(false);
  g.bottom.set_visible(false);
  f.deref(mEquals(self)).set_visible(false);
  f.deref(mResult(self)).set_visible(false);
}

// The row has no operator, so the sign passed in is ignored.
void FractionsToNumbersRenderer_step3SetOperatorSign(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                                     NN<FractionsToNumbersRenderer> self, int32_t) {}

void FractionsToNumbersRenderer_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                                                     NN<FractionsToNumbersRenderer> self) {
  NN<Operand> equals = f.deref(mEquals(self)), result = f.deref(mResult(self));
  // Written before the layout because step9 later uses the width of this widget to place the
  // answer.
  equals.setValue(game::tasks::kFractionEqualsSign);
  set_TASK_POSITION_LEFT(self, kFractionToNumberLeft);
  set_TASK_POSITION_TOP(self, kFractionToNumberTop);
  NN<game::utils::Fraction> v = f.deref(f.deref(mNativeTaskManager(self)).mLOperandFraction());
  game::tasks::FractionGroup g = fractionToNumberGroup(f, self);
  // For 2 3/4 this writes 2, 3 and 4. For 3/4 the whole part is written as 0, but the flag given
  // to placeKnownFraction and the test in step5 keep it out of the row.
  g.left.setIntegerValue(pc::toInt32(v.mValueLeft()));
  g.top.setIntegerValue(pc::toInt32(v.mValueTop()));
  g.bottom.setIntegerValue(pc::toInt32(v.mValueBottom()));
  // Has to come before the placement, which takes the stored height.
  set_mOperandHeight(self, game::tasks::rowHeight(f, mOperandHeightDefault(self)));
  const double top = TASK_POSITION_TOP(self);
  const double end =
      game::tasks::placeKnownFraction(g, v.mValueLeft() != 0, TASK_POSITION_LEFT(self), top, mOperandHeight(self));
  // The returned end of the fraction doesn't include the gap, so it is added here.
  equals.set_x(end + mGap(self));
  equals.set_y(top);
  // Only a provisional x; step9 works out the real one from the equals sign.
  result.set_x(0);
  result.set_y(top);
  // Removes an answer left from the previous task, so that step5 shows an empty widget.
  result.clear();
  result.set_visible(false);
}

void FractionsToNumbersRenderer_step5ShowTask(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                              NN<FractionsToNumbersRenderer> self) {
  game::tasks::FractionGroup g = fractionToNumberGroup(f, self);
  // The same test as in step4. The two must agree, or a whole part of 0 would appear at a place
  // the layout never gave it.
  g.left.set_visible(f.deref(f.deref(mNativeTaskManager(self)).mLOperandFraction()).mValueLeft() != 0);
  g.top.set_visible(true);
  g.bar.set_visible(true);
  g.bottom.set_visible(true);
  f.deref(mEquals(self)).set_visible(true);
  f.deref(mResult(self)).set_visible(true);
}

void FractionsToNumbersRenderer_step6OnBoardPaint(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                                  NN<FractionsToNumbersRenderer> self, double) {}

void FractionsToNumbersRenderer_step7PositionShiftableObjects(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                                              NN<FractionsToNumbersRenderer> self) {}

// Draws the reply into the result widget with the colour flags; placing it and making sure it is
// visible is left to step9.
void FractionsToNumbersRenderer_step8SetAnswerValue(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                                    NN<FractionsToNumbersRenderer> self, builtin::Array result,
                                                    bool showInRed, bool showInGreen) {
  game::tasks::drawReply(f, f.deref(mResult(self)), pc::Value(result), showInRed, showInGreen);
}

void FractionsToNumbersRenderer_step9SetFinalPositionAndShowAnswer(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                                                   NN<FractionsToNumbersRenderer> self) {
  NN<Operand> equals = f.deref(mEquals(self)), result = f.deref(mResult(self));
  // The answer starts right at the edge of the equals sign, with no gap: a sign at 200 that is 40
  // wide puts it at 240. Being left aligned, it doesn't depend on the answer's own width.
  result.set_x(equals.x() + equals.width());
  result.set_y(TASK_POSITION_TOP(self));
  result.set_visible(true);
}

// Undoes step8 and step9 for a wrong answer. The position is left as it is, since step9 sets it
// again for the next one.
void FractionsToNumbersRenderer_step10HideIncorrectAnswer(pc::FrameOf<FractionsToNumbersRenderer>& f,
                                                          NN<FractionsToNumbersRenderer> self) {
  NN<Operand> result = f.deref(mResult(self));
  result.clear();
  result.set_visible(false);
}

}  // namespace game::impl
