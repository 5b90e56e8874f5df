// The three-operand task line every three-operand display shares: three
// numbers joined by two equal signs, the equals sign and the child's answer
// (always the result, so nothing moves while the child writes), on one line
// from x 50. The displays differ only in the line's top and in whether a
// negative second or third number is bracketed; TQ_THREE_OPERAND_DISPLAY
// writes a display's ten steps from that.
#pragma once

#include <cstdint>

#include "tasks/displays/task_line.h"

namespace game::tasks {

// Handles to the widgets of one line, in reading order, as in 2 + 3 + 4 = 9. It keeps no state of
// its own: step 1 stores the handles in the display's fields, and the macro's NAME##_line gathers
// them into a fresh struct whenever a step needs them. NAME##_line therefore works only after step
// 1.
struct ThreeOperandLine {
  // Both makeThreeOperandLine and NAME##_line fill these by position, and all have the same type.
  // A change in their order has to be made in both places, since the compiler would accept a
  // mismatch and the widgets would trade roles. Step 8 passes on only five of them, leaving out
  // sign2 and operand3, because the asked part is always the result.
  NN<game::Operand> operand1, sign1, operand2, sign2, operand3, equals, result;

  // Const because the handles stay the same; it is the widgets behind them that change. Step 2
  // calls it with false and step 5 with true. The latter also shows the result, which step 4 has
  // emptied by then, so no old answer appears with the new task.
  void setVisible(bool v) const {
    for (NN<game::Operand> o : {operand1, sign1, operand2, sign2, operand3, equals, result}) o.set_visible(v);
  }
};

// Seven new widgets, the equals sign drawn, each added at index 1 of the
// game screen in field order.
inline ThreeOperandLine makeThreeOperandLine(pc::Frame& f, game::Main app, NN<game::views::GameView> view) {
  auto make = [&] { return f.construct<game::Operand>(app); };
  // Initialisers in braces are evaluated from left to right, so the widgets are also constructed
  // in field order.
  ThreeOperandLine line{make(), make(), make(), make(), make(), make(), make()};
  // The equals sign is the same for every task and can be drawn at once. The two signs wait for
  // step 3 and the three numbers for step 4.
  line.equals.setValue(kEqualsSign);
  // All go in at the same index, so this list's order determines how they are stacked, and
  // reordering it can change which widget lies over another.
  for (NN<game::Operand> o :
       {line.operand1, line.sign1, line.operand2, line.sign2, line.operand3, line.equals, line.result})
    view.addChildAt(o, 1);
  // The caller has to keep these handles: step 1 copies them into the display's fields, which the
  // later steps read.
  return line;
}

// The numbers drawn, the widgets chained from (left, top) without gaps,
// the answer emptied and hidden at x 0.
inline void layOutThreeOperandLine(const ThreeOperandLine& line, double n1, double n2, double n3, bool brackets,
                                   double left, double top) {
  // The two operator signs are not drawn here. Step 3 has to have drawn them already, because the
  // loop below places each widget by the widths of those before it.
  line.equals.setValue(kEqualsSign);
  line.operand1.setFloatValue(n1);
  // The last argument asks for brackets. With brackets on, -3 is bracketed, while 3 and 0 are not;
  // with brackets off, as the third-grade display has it, -3 stays bare. The first number takes no
  // such argument, as no sign stands before it.
  line.operand2.setFloatValue(n2, false, false, brackets && n2 < 0);
  line.operand3.setFloatValue(n3, false, false, brackets && n3 < 0);
  // The chain starts only after the numbers are drawn, so the widths it adds up are those of the
  // current task and not of the one before.
  double x = left;
  // With left at 50 and widths of 30, 20, 30, 20, 30 and 20, the widgets stand at 50, 80, 100,
  // 130, 150 and 180. The result is left out because its place is settled in step 9, which puts it
  // at the equals sign's right edge, here 180 + 20 = 200.
  for (NN<game::Operand> o : {line.operand1, line.sign1, line.operand2, line.sign2, line.operand3, line.equals}) {
    o.set_x(x);
    o.set_y(top);
    x += o.width();
  }
  // This x only holds until step 9 replaces it. The y set next is final, since step 9 changes just
  // x and visibility.
  line.result.set_x(0);
  line.result.set_y(top);
  // Empties the widget so that the previous task's answer is gone before step 5 shows the line.
  // Step 10 clears and hides the result in the same way after a wrong answer, without moving it.
  line.result.clear();
  line.result.set_visible(false);
}

}  // namespace game::tasks

// The ten steps of a three-operand display class CLS (its body prefix NAME)
// over its fields, its generator MANAGER; BRACKETS brackets a negative
// second or third number; the line's top is TOP_SHOT when USE_MATH_SHOT is
// set, TOP_PLAIN otherwise. Expanded in the display's own body file.
#define TQ_THREE_OPERAND_DISPLAY(NAME, CLS, MANAGER, BRACKETS, TOP_SHOT, TOP_PLAIN)                                \
  namespace {                                                                                                      \
  game::tasks::ThreeOperandLine NAME##_line(pc::Frame& f, NN<CLS> self) {                                          \
    return {f.deref(mOperand1(self)), f.deref(mOperator1(self)), f.deref(mOperand2(self)),                         \
            f.deref(mOperator2(self)), f.deref(mOperand3(self)), f.deref(mEquals(self)), f.deref(mResult(self))};  \
  }                                                                                                                \
  }                                                                                                                \
  void NAME##_ctor(pc::FrameOf<CLS>& f, NN<CLS> self, MANAGER taskManager) {                                      \
    f.superConstruct<builtin::Object>(self);                                                                       \
    set_mApp(self, f.classOf<game::AppSettings>().mApp());                                                         \
    set_mGameView(self, f.deref(mApp(self)).mGameView());                                                          \
    set_mNativeTaskManager(self, taskManager);                                                                     \
    NAME##_step1Initialize(f, self);                                                                               \
    NAME##_step2HideTask(f, self);                                                                                 \
  }                                                                                                                \
  void NAME##_step1Initialize(pc::FrameOf<CLS>& f, NN<CLS> self) {                                                 \
    game::tasks::ThreeOperandLine line = game::tasks::makeThreeOperandLine(f, mApp(self), f.deref(mGameView(self))); \
    set_mOperand1(self, line.operand1);                                                                            \
    set_mOperator1(self, line.sign1);                                                                              \
    set_mOperand2(self, line.operand2);                                                                            \
    set_mOperator2(self, line.sign2);                                                                              \
    set_mOperand3(self, line.operand3);                                                                            \
    set_mEquals(self, line.equals);                                                                                \
    set_mResult(self, line.result);                                                                                \
  }                                                                                                                \
  void NAME##_step2HideTask(pc::FrameOf<CLS>& f, NN<CLS> self) { NAME##_line(f, self).setVisible(false); }         \
  void NAME##_step3SetOperatorSign(pc::FrameOf<CLS>& f, NN<CLS> self, int32_t sign) {                             \
    game::tasks::drawSign(f, f.deref(mOperator1(self)), sign);                                                     \
    game::tasks::drawSign(f, f.deref(mOperator2(self)), sign);                                                     \
  }                                                                                                                \
  void NAME##_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<CLS>& f, NN<CLS> self) {                           \
    set_TASK_POSITION_LEFT(self, game::tasks::kLineLeft);                                                          \
    set_TASK_POSITION_TOP(self, f.classOf<game::AppSettings>().USE_MATH_SHOT() ? double(TOP_SHOT)                  \
                                                                                : double(TOP_PLAIN));             \
    NN<MANAGER> m = f.deref(mNativeTaskManager(self));                                                             \
    game::tasks::layOutThreeOperandLine(NAME##_line(f, self), m.mNumOperand1(), m.mNumOperand2(),                 \
                                        m.mNumOperand3(), BRACKETS, TASK_POSITION_LEFT(self),                      \
                                        TASK_POSITION_TOP(self));                                                  \
  }                                                                                                                \
  void NAME##_step5ShowTask(pc::FrameOf<CLS>& f, NN<CLS> self) { NAME##_line(f, self).setVisible(true); }          \
  void NAME##_step6OnBoardPaint(pc::FrameOf<CLS>&, NN<CLS>, double) {}                                            \
  void NAME##_step7PositionShiftableObjects(pc::FrameOf<CLS>&, NN<CLS>) {}                                        \
  void NAME##_step8SetAnswerValue(pc::FrameOf<CLS>& f, NN<CLS> self, builtin::Array result, bool showInRed,        \
                                  bool showInGreen) {                                                              \
    game::tasks::ThreeOperandLine l = NAME##_line(f, self);                                                        \
    game::tasks::drawAnswer(f, {l.operand1, l.sign1, l.operand2, l.equals, l.result}, game::tasks::kAskedResult,   \
                            pc::Value(result), showInRed, showInGreen);                                            \
  }                                                                                                                \
  void NAME##_step9SetFinalPositionAndShowAnswer(pc::FrameOf<CLS>& f, NN<CLS> self) {                             \
    game::tasks::ThreeOperandLine l = NAME##_line(f, self);                                                        \
    l.result.set_x(l.equals.x() + l.equals.width());                                                               \
    l.result.set_visible(true);                                                                                    \
  }                                                                                                                \
  void NAME##_step10HideIncorrectAnswer(pc::FrameOf<CLS>& f, NN<CLS> self) {                                      \
    game::Operand r = mResult(self);                                                                               \
    f.deref(r).clear();                                                                                            \
    f.deref(r).set_visible(false);                                                                                 \
  }
