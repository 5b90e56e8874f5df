// FirstGradeRelationRenderer: two related tasks one above the other. Line 1
// is complete and shows the opposite operation of line 2; line 2 is the
// one-line display's task line (task_line.h) with its asked part, its shift
// group stopping 103 short of the design width, the answer's reveal and
// hiding. Line 1 is placed once per task and never moves; no number is
// bracketed.
#include "bodies/FirstGradeRelationRenderer.bodies.h"

#include <cmath>

#include "game/games/firstGrade/FirstGradeRelationManager.h"
#include "tasks/displays/task_line.h"

namespace game::impl {

using game::games_firstGrade::FirstGradeRelationManager;
using game::games_firstGrade::FirstGradeRelationRenderer;

namespace {

constexpr double kLineOneTop = 120, kLineGap = 90, kShiftMargin = 103;
constexpr int32_t kLinePlus = 11, kLineMinus = 12;

// The initialiser is positional (first number, sign, second number, equals, result) and all five
// entries are operand widgets, so swapped entries would still compile. The line is a set of
// references: showing or moving through a temporary line reaches the widgets held in the fields.
game::tasks::TaskLine relation_lineOne(pc::Frame& f, NN<FirstGradeRelationRenderer> self) {
  return {f.deref(mOperand1_1(self)), f.deref(mOperator1(self)), f.deref(mOperand1_2(self)), f.deref(mEquals1(self)),
          f.deref(mResult1(self))};
}
game::tasks::TaskLine relation_lineTwo(pc::Frame& f, NN<FirstGradeRelationRenderer> self) {
  return {f.deref(mOperand2_1(self)), f.deref(mOperator2(self)), f.deref(mOperand2_2(self)), f.deref(mEquals2(self)),
          f.deref(mResult2(self))};
}
// A working copy of the five shift fields. Changes a helper makes to it are lost unless
// relation_keep stores them again.
game::tasks::LineShift relation_shiftOf(NN<FirstGradeRelationRenderer> self) {
  return {mShiftMaxX(self), mShiftCurrentX(self), mShift1(self), mShift2(self), mShift3(self)};
}
// Counterpart of relation_shiftOf; the steps that let a helper change the shift (4, 6 and 9) end
// their change with this call.
void relation_keep(NN<FirstGradeRelationRenderer> self, const game::tasks::LineShift& s) {
  set_mShiftMaxX(self, s.maxX);
  set_mShiftCurrentX(self, s.currentX);
  set_mShift1(self, s.shift1);
  set_mShift2(self, s.shift2);
  set_mShift3(self, s.shift3);
}
// Read from the manager on each call rather than cached, so the steps follow the manager's current
// task.
int32_t relation_typeOf(pc::Frame& f, NN<FirstGradeRelationRenderer> self) {
  return f.deref(mNativeTaskManager(self)).mTaskType();
}

}  // namespace

void FirstGradeRelationRenderer_ctor(pc::FrameOf<FirstGradeRelationRenderer>& f, NN<FirstGradeRelationRenderer> self,
                                     FirstGradeRelationManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  // NaN stands for "not computed yet"; step 4 stores the first values worked out by a layout.
  relation_keep(self, {nan, nan, nan, nan, nan});
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  // Reads through mApp, so the line above must come first; step 1 in turn needs both mApp and
  // mGameView.
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  // Step 2 dereferences the ten widget fields that step 1 fills, so this order is fixed.
  FirstGradeRelationRenderer_step1Initialize(f, self);
  FirstGradeRelationRenderer_step2HideTask(f, self);
}

void FirstGradeRelationRenderer_step1Initialize(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                                NN<FirstGradeRelationRenderer> self) {
  NN<game::views::GameView> view = f.deref(mGameView(self));
  // One call per line gives each its own five widgets, kept in separate fields from which the
  // later steps rebuild the line.
  const game::tasks::TaskLine one = game::tasks::makeTaskLine(f, mApp(self), view);
  const game::tasks::TaskLine two = game::tasks::makeTaskLine(f, mApp(self), view);
  set_mOperand1_1(self, one.operand1);
  set_mOperator1(self, one.sign);
  set_mOperand1_2(self, one.operand2);
  set_mEquals1(self, one.equals);
  set_mResult1(self, one.result);
  set_mOperand2_1(self, two.operand1);
  set_mOperator2(self, two.sign);
  set_mOperand2_2(self, two.operand2);
  set_mEquals2(self, two.equals);
  set_mResult2(self, two.result);
}

void FirstGradeRelationRenderer_step2HideTask(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                              NN<FirstGradeRelationRenderer> self) {
  relation_lineOne(f, self).setVisible(false);
  relation_lineTwo(f, self).setVisible(false);
}

// Line 2 shows the generator's operation, line 1 the opposite one.
void FirstGradeRelationRenderer_step3SetOperatorSign(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                                     NN<FirstGradeRelationRenderer> self, int32_t sign) {
  const bool minus = sign == kLineMinus;
  game::tasks::drawSign(f, f.deref(mOperator1(self)), minus ? kLinePlus : kLineMinus);
  game::tasks::drawSign(f, f.deref(mOperator2(self)), minus ? kLineMinus : kLinePlus);
}

void FirstGradeRelationRenderer_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                                                     NN<FirstGradeRelationRenderer> self) {
  const game::tasks::TaskLine one = relation_lineOne(f, self), two = relation_lineTwo(f, self);
  one.equals.setValue(game::tasks::kEqualsSign);
  two.equals.setValue(game::tasks::kEqualsSign);
  set_TASK_POSITION_LEFT(self, game::tasks::kLineLeft);
  set_TASK_POSITION_TOP(self, kLineOneTop);
  NN<FirstGradeRelationManager> m = f.deref(mNativeTaskManager(self));
  // Numbers and equals signs go in before any placing, because the loop below adds up widget
  // widths. The operator's width counts too, so step 3 should have drawn the signs by now.
  one.operand1.setFloatValue(m.mNumTask1Operand1());
  one.operand2.setFloatValue(m.mNumTask1Operand2());
  one.result.setFloatValue(m.mNumTask1Result());
  two.operand1.setFloatValue(m.mNumTask2Operand1());
  two.operand2.setFloatValue(m.mNumTask2Operand2());
  two.result.setFloatValue(m.mNumTask2Result());
  double x = game::tasks::kLineLeft;
  // Widgets sit edge to edge: with widths 60, 40, 60 and 40 for the first four, the offsets from
  // kLineLeft are 0, 60, 100, 160 and 200.
  for (NN<game::Operand> o : {one.operand1, one.sign, one.operand2, one.equals, one.result}) {
    o.set_x(x);
    o.set_y(kLineOneTop);
    x += o.width();
  }
  set_TASK_POSITION_TOP(self, kLineOneTop + (one.operand1.height() + kLineGap));
  game::tasks::LineShift shift = relation_shiftOf(self);
  // The right limit is the game width less 103, for example 921 for a width of 1024.
  game::tasks::layOutTaskLine(two, shift, m.mTaskType(), game::tasks::kLineLeft, TASK_POSITION_TOP(self),
                              f.deref(mApp(self)).GAME_WIDTH() - kShiftMargin);
  relation_keep(self, shift);
}

void FirstGradeRelationRenderer_step5ShowTask(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                              NN<FirstGradeRelationRenderer> self) {
  relation_lineOne(f, self).setVisible(true);
  relation_lineTwo(f, self).setVisible(true);
}

void FirstGradeRelationRenderer_step6OnBoardPaint(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                                  NN<FirstGradeRelationRenderer> self, double x) {
  game::tasks::LineShift shift = relation_shiftOf(self);
  // On false the local copy is dropped, and both fields and widgets stay as they were.
  if (!game::tasks::followWriting(shift, x)) return;
  // Must precede step 7, which reloads the shift from the fields and would otherwise place the
  // group by the old values.
  relation_keep(self, shift);
  FirstGradeRelationRenderer_step7PositionShiftableObjects(f, self);
}

void FirstGradeRelationRenderer_step7PositionShiftableObjects(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                                              NN<FirstGradeRelationRenderer> self) {
  // Only reads the stored shift, so calling it again without a change in between works from the
  // same values.
  game::tasks::positionShiftGroup(relation_lineTwo(f, self), relation_shiftOf(self), relation_typeOf(f, self));
}

void FirstGradeRelationRenderer_step8SetAnswerValue(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                                    NN<FirstGradeRelationRenderer> self, builtin::Array result,
                                                    bool showInRed, bool showInGreen) {
  game::tasks::drawAnswer(f, relation_lineTwo(f, self), relation_typeOf(f, self), pc::Value(result), showInRed, showInGreen);
}

void FirstGradeRelationRenderer_step9SetFinalPositionAndShowAnswer(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                                                   NN<FirstGradeRelationRenderer> self) {
  game::tasks::LineShift shift = relation_shiftOf(self);
  // Relies on the left edge stored by step 4, so that step must have run for this task. The helper
  // takes the shift as a local copy, hence the store afterwards.
  game::tasks::placeAnswer(relation_lineTwo(f, self), shift, relation_typeOf(f, self), TASK_POSITION_LEFT(self));
  relation_keep(self, shift);
}

void FirstGradeRelationRenderer_step10HideIncorrectAnswer(pc::FrameOf<FirstGradeRelationRenderer>& f,
                                                          NN<FirstGradeRelationRenderer> self) {
  game::tasks::hideAnswer(relation_lineTwo(f, self), relation_typeOf(f, self));
}

}  // namespace game::impl
