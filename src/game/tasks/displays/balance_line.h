// The balance-equation line both balance displays share: two numbers and a
// sign on each side of the equals sign (7 + 5 = 4 + 8), one of the four
// numbers asked. Its place is at least 200 wide (or as wide as the right
// number); the widgets after it are the shift group, which follows the
// writing as the one-line display's does, up to where its last member ends
// at the design width.
//
// An answer at least as wide as a middle gap goes where the one-line
// displays put one: right after the widget before the gap, with the shift
// group moved on behind it (never at x 0 over the first number).
#pragma once

#include <cstdint>

#include "tasks/displays/task_line.h"

namespace game::tasks {

// Lays out a seven-widget equation, keeps a gap for the asked number and moves the widgets behind
// that gap. The macro at the end turns the functions into a display's steps: the constructor
// creates and hides the line, the signs are drawn, step 4 measures and places, and step 5 shows
// it. While the player writes, step 6 may change the group's left edge and step 7 applies it;
// steps 8 and 9 then draw and place the answer. The shift state lives in the display's fields, so
// each step that changes it works on a copy and stores it back.
inline constexpr double kBalanceMinimumGap = 200;

// Holds handles to widgets that the display also keeps in its own fields, so a line can be rebuilt
// for every step at no cost in state. The order in the array is relied on everywhere: even places
// are numbers, odd places are signs, and layout runs from left to right by index.
struct BalanceLine {
  NN<game::Operand> w[7];  // left 1, left sign, left 2, equals, right 1, right sign, right 2

  void setVisible(bool v) const {
    // Makes no exception for the asked number, so showing the line also turns on the widget that
    // layOutBalanceLine hid. By then it has been cleared.
    for (NN<game::Operand> o : w) o.set_visible(v);
  }
  // The widget of the asked number (types 0 to 3), or -1.
  static int32_t askedIndex(int32_t type) {
    // The result is twice the type, since a sign sits between each pair of numbers: type 2 gives
    // place 4, the first number on the right. Callers test for -1 and leave the line where it is,
    // so an unknown type never indexes the array.
    switch (type) {
      case 0: return 0;
      case 1: return 2;
      case 2: return 4;
      case 3: return 6;
      default: return -1;
    }
  }
};

// The place of the group behind the gap. currentX is the left edge of its first widget and maxX
// the furthest that edge may go when following the writing. Each shift entry is the distance from
// currentX to a later widget, starting with the second. Five entries are enough for the longest
// group, six widgets when the first number is asked; shorter groups leave the remaining entries as
// they were.
struct BalanceShift {
  // Until the first layout the display's constructor fills all of these with NaN, so positions
  // mean nothing before step 4 has run.
  double maxX, currentX, shift[5];
};

inline BalanceLine makeBalanceLine(pc::Frame& f, game::Main app, NN<game::views::GameView> view) {
  auto make = [&] { return f.construct<game::Operand>(app); };
  BalanceLine line{{make(), make(), make(), make(), make(), make(), make()}};
  // The equals sign is the same for every task, so it is set here; the other two signs wait for
  // step 3 and the numbers for step 4.
  line.w[3].setValue(kEqualsSign);
  // Every widget is inserted at index 1, which pushes the earlier ones up, so the first number
  // ends above the last in the stack. The view's child at index 0 stays beneath them all.
  for (NN<game::Operand> o : line.w) view.addChildAt(o, 1);
  return line;
}

// The shift group at its current left edge; only x moves.
inline void positionBalanceGroup(const BalanceLine& line, const BalanceShift& shift, int32_t type) {
  const int32_t asked = BalanceLine::askedIndex(type);
  // When the last number is asked nothing stands behind it, so there is no group to move.
  if (asked < 0 || asked == 6) return;
  // The first widget of the group stands at currentX itself and has no entry, which is why the
  // index is k - asked - 2. With place 2 asked, widget 3 goes to currentX, widget 4 to currentX +
  // shift[0] and widget 6 to currentX + shift[2].
  for (int32_t k = asked + 1; k < 7; ++k)
    line.w[k].set_x(k == asked + 1 ? shift.currentX : shift.currentX + shift.shift[k - asked - 2]);
}

// Needs the two operator signs drawn beforehand, as their widths count in every sum here. The
// asked number is written like the others for the sake of its width, and cleared at the end. An
// unknown type still changes the values but moves nothing and leaves the shift state alone.
inline void layOutBalanceLine(const BalanceLine& line, BalanceShift& shift, int32_t type, const double numbers[4],
                              double left, double top, double gameWidth) {
  line.w[3].setValue(kEqualsSign);
  line.w[0].setFloatValue(numbers[0]);
  line.w[2].setFloatValue(numbers[1]);
  line.w[4].setFloatValue(numbers[2]);
  line.w[6].setFloatValue(numbers[3]);
  const int32_t asked = BalanceLine::askedIndex(type);
  if (asked < 0) return;
  double x = left;
  // Widgets before the gap are set edge to edge and stay there. With left 40 and widths 30 and 20,
  // they go to 40 and 70, and x ends at 90, where the gap begins.
  for (int32_t k = 0; k < asked; ++k) {
    line.w[k].set_x(x);
    line.w[k].set_y(top);
    x += line.w[k].width();
  }
  if (asked == 6) {
    // With the last number asked the group is empty, so both edges are reset and values from an
    // earlier task do not linger.
    shift.maxX = shift.currentX = 0;
  } else {
    const double place = line.w[asked].width();
    // The gap is measured from the true number while its widget still holds it. A number 60 wide
    // gets the minimum, so a gap starting at 90 puts the group at 290; one 250 wide would put it
    // at 340.
    shift.currentX = x + (place > kBalanceMinimumGap ? place : kBalanceMinimumGap);
    double group = 0;
    for (int32_t k = asked + 1; k < 7; ++k) {
      line.w[k].set_y(top);
      group += line.w[k].width();
      // The running sum already includes this widget, so its own width is taken off to get its
      // left edge. For group widths 20, 30, 20 and 40 the entries become 20, 50 and 70, and the
      // sum ends at 110.
      if (k > asked + 1) shift.shift[k - asked - 2] = group - line.w[k].width();
    }
    // At this left edge the last widget ends exactly at the game width: a width of 1000 and a
    // group of 110 give 890.
    shift.maxX = gameWidth - group;
    // Comes after currentX and all the entries are known, since it turns them into positions; the
    // loop above set only y.
    positionBalanceGroup(line, shift, type);
  }
  NN<game::Operand> answer = line.w[asked];
  // A waiting position only; placeBalanceAnswer works out the real x once the answer has been
  // drawn and its width is known.
  answer.set_x(0);
  answer.set_y(top);
  // Must follow the measuring above, which needs the number still in the widget.
  answer.clear();
  answer.set_visible(false);
}

// Fills the asked widget from the recognised result without moving or showing it.
// placeBalanceAnswer has to come after this, because it goes by the width of what is drawn here.
inline void drawBalanceAnswer(pc::Frame& f, const BalanceLine& line, int32_t type, pc::Value result, bool red,
                              bool green) {
  const int32_t asked = BalanceLine::askedIndex(type);
  if (asked < 0) return;
  NN<builtin::Array> a = f.deref(f.coerce<builtin::Array>(result));
  // Slots 1 to 8 are read as integers and slot 0 is skipped. The two colour flags go between slots
  // 6 and 7 in the call, so the order of the arguments matters.
  auto e = [&](uint32_t i) { return f.toInt32(a.at(i)); };
  line.w[asked].setValue(e(1), e(2), e(3), e(4), e(5), e(6), red, green, e(7), e(8));
}

// Works from where the widgets stand now, after any shifting during writing, and not from the
// first layout. It may change the shift state, so the caller has to store that afterwards, as step
// 9 does.
inline void placeBalanceAnswer(const BalanceLine& line, BalanceShift& shift, int32_t type, double left) {
  const int32_t asked = BalanceLine::askedIndex(type);
  if (asked < 0) return;
  NN<game::Operand> answer = line.w[asked];
  const double width = answer.width();
  switch (asked) {
    // The first number is set against its sign, right edge to left edge: a sign at 260 and an
    // answer 70 wide give 190. The group stays put.
    case 0: answer.set_x(line.w[1].x() - width); break;
    case 2:
    case 4: {
      NN<game::Operand> before = line.w[asked - 1], after = line.w[asked + 1];
      // The free space runs from the right edge of the widget before to the left edge of the one
      // after, so it includes any widening made while the player wrote.
      const double start = before.x() + before.width(), gap = after.x() - start;
      if (gap > width) {
        // A narrower answer is centred and the group stays. With the gap from 90 to 290 and a
        // width of 60, x is 90 + 140 / 2 = 160.
        answer.set_x(start + (gap - width) * 0.5);
      } else {
        answer.set_x(start);
        // The group's new left edge is the answer's right edge: a width of 220 from 90 gives 310.
        // If the answer just fills the gap, this equals the edge it already had and nothing
        // visibly moves.
        shift.currentX = start + width;
        positionBalanceGroup(line, shift, type);
      }
      break;
    }
    default: {
      // With the last number asked there is no usable currentX, so the left edge is found by
      // adding up the six widgets before it, the same sum the layout used.
      double x = left;
      for (int32_t k = 0; k < 6; ++k) x += line.w[k].width();
      answer.set_x(x);
    }
  }
  // Shown only after it has been placed, so the answer does not appear at its waiting position.
  answer.set_visible(true);
}

}  // namespace game::tasks

// The ten steps of a balance display class CLS (its body prefix NAME) over
// its fields, its generator MANAGER, the line at TOP. Expanded in the
// display's own body file.
#define TQ_BALANCE_DISPLAY(NAME, CLS, MANAGER, TOP)                                                                 \
  namespace {                                                                                                      \
  game::tasks::BalanceLine NAME##_line(pc::Frame& f, NN<CLS> self) {                                               \
    return {{f.deref(mLOperand1(self)), f.deref(mLOperator(self)), f.deref(mLOperand2(self)),                      \
             f.deref(mEquals(self)), f.deref(mROperand1(self)), f.deref(mROperator(self)),                         \
             f.deref(mROperand2(self))}};                                                                          \
  }                                                                                                                \
  game::tasks::BalanceShift NAME##_shift(NN<CLS> self) {                                                           \
    return {mShiftMaxX(self), mShiftCurrentX(self),                                                                \
            {mShift1(self), mShift2(self), mShift3(self), mShift4(self), mShift5(self)}};                          \
  }                                                                                                                \
  void NAME##_keep(NN<CLS> self, const game::tasks::BalanceShift& s) {                                             \
    set_mShiftMaxX(self, s.maxX);                                                                                  \
    set_mShiftCurrentX(self, s.currentX);                                                                          \
    set_mShift1(self, s.shift[0]);                                                                                 \
    set_mShift2(self, s.shift[1]);                                                                                 \
    set_mShift3(self, s.shift[2]);                                                                                 \
    set_mShift4(self, s.shift[3]);                                                                                 \
    set_mShift5(self, s.shift[4]);                                                                                 \
  }                                                                                                                \
  int32_t NAME##_type(pc::Frame& f, NN<CLS> self) { return f.deref(mNativeTaskManager(self)).mTaskType(); }        \
  }                                                                                                                \
  void NAME##_ctor(pc::FrameOf<CLS>& f, NN<CLS> self, MANAGER taskManager) {                                      \
    f.superConstruct<builtin::Object>(self);                                                                       \
    const double nan = std::nan("");                                                                               \
    NAME##_keep(self, {nan, nan, {nan, nan, nan, nan, nan}});                                                      \
    set_mApp(self, f.classOf<game::AppSettings>().mApp());                                                         \
    set_mGameView(self, f.deref(mApp(self)).mGameView());                                                          \
    set_mNativeTaskManager(self, taskManager);                                                                     \
    NAME##_step1Initialize(f, self);                                                                               \
    NAME##_step2HideTask(f, self);                                                                                 \
  }                                                                                                                \
  void NAME##_step1Initialize(pc::FrameOf<CLS>& f, NN<CLS> self) {                                                 \
    game::tasks::BalanceLine line = game::tasks::makeBalanceLine(f, mApp(self), f.deref(mGameView(self)));         \
    set_mLOperand1(self, line.w[0]);                                                                               \
    set_mLOperator(self, line.w[1]);                                                                               \
    set_mLOperand2(self, line.w[2]);                                                                               \
    set_mEquals(self, line.w[3]);                                                                                  \
    set_mROperand1(self, line.w[4]);                                                                               \
    set_mROperator(self, line.w[5]);                                                                               \
    set_mROperand2(self, line.w[6]);                                                                               \
  }                                                                                                                \
  void NAME##_step2HideTask(pc::FrameOf<CLS>& f, NN<CLS> self) { NAME##_line(f, self).setVisible(false); }         \
  void NAME##_step3SetOperatorSign(pc::FrameOf<CLS>& f, NN<CLS> self, int32_t sign) {                             \
    game::tasks::drawSign(f, f.deref(mLOperator(self)), sign);                                                     \
    game::tasks::drawSign(f, f.deref(mROperator(self)), sign);                                                     \
  }                                                                                                                \
  void NAME##_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<CLS>& f, NN<CLS> self) {                           \
    set_TASK_POSITION_LEFT(self, game::tasks::kLineLeft);                                                          \
    set_TASK_POSITION_TOP(self, double(TOP));                                                                      \
    NN<MANAGER> m = f.deref(mNativeTaskManager(self));                                                             \
    const double numbers[4] = {m.mNumLeftOperand1(), m.mNumLeftOperand2(), m.mNumRightOperand1(),                  \
                               m.mNumRightOperand2()};                                                             \
    game::tasks::BalanceShift shift = NAME##_shift(self);                                                          \
    game::tasks::layOutBalanceLine(NAME##_line(f, self), shift, m.mTaskType(), numbers, TASK_POSITION_LEFT(self),  \
                                   TASK_POSITION_TOP(self), f.deref(mApp(self)).GAME_WIDTH());                     \
    NAME##_keep(self, shift);                                                                                      \
  }                                                                                                                \
  void NAME##_step5ShowTask(pc::FrameOf<CLS>& f, NN<CLS> self) { NAME##_line(f, self).setVisible(true); }          \
  void NAME##_step6OnBoardPaint(pc::FrameOf<CLS>& f, NN<CLS> self, double x) {                                    \
    game::tasks::BalanceShift shift = NAME##_shift(self);                                                          \
    game::tasks::LineShift s{shift.maxX, shift.currentX, 0, 0, 0};                                                 \
    if (!game::tasks::followWriting(s, x)) return;                                                                 \
    shift.currentX = s.currentX;                                                                                   \
    NAME##_keep(self, shift);                                                                                      \
    NAME##_step7PositionShiftableObjects(f, self);                                                                 \
  }                                                                                                                \
  void NAME##_step7PositionShiftableObjects(pc::FrameOf<CLS>& f, NN<CLS> self) {                                  \
    game::tasks::positionBalanceGroup(NAME##_line(f, self), NAME##_shift(self), NAME##_type(f, self));             \
  }                                                                                                                \
  void NAME##_step8SetAnswerValue(pc::FrameOf<CLS>& f, NN<CLS> self, builtin::Array result, bool showInRed,        \
                                  bool showInGreen) {                                                              \
    game::tasks::drawBalanceAnswer(f, NAME##_line(f, self), NAME##_type(f, self), pc::Value(result), showInRed,    \
                                   showInGreen);                                                                   \
  }                                                                                                                \
  void NAME##_step9SetFinalPositionAndShowAnswer(pc::FrameOf<CLS>& f, NN<CLS> self) {                             \
    game::tasks::BalanceShift shift = NAME##_shift(self);                                                          \
    game::tasks::placeBalanceAnswer(NAME##_line(f, self), shift, NAME##_type(f, self), TASK_POSITION_LEFT(self));  \
    NAME##_keep(self, shift);                                                                                      \
  }                                                                                                                \
  void NAME##_step10HideIncorrectAnswer(pc::FrameOf<CLS>& f, NN<CLS> self) {                                      \
    const int32_t asked = game::tasks::BalanceLine::askedIndex(NAME##_type(f, self));                              \
    if (asked < 0) return;                                                                                         \
    NN<game::Operand> o = NAME##_line(f, self).w[asked];                                                           \
    o.clear();                                                                                                     \
    o.set_visible(false);                                                                                          \
  }
