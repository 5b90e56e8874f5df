// The one-line task display every single-line display shares: five operand
// widgets on the game screen (left operand, sign, right operand, equals,
// result), the asked one empty until the answer is drawn into it, and the
// shift group (the widgets right of the asked one) moving right as the
// child writes, never past the design width and never back during a task.
//
// The displays differ only in how they fill the numbers and where the line
// sits; TQ_TASK_LINE_DISPLAY writes a display's ten steps over its own
// fields from that, so the layout rules live here once.
#pragma once

#include <cstdint>

#include "game/AppSettings.h"
#include "game/AssetFactory_ImgDivide.h"
#include "game/AssetFactory_ImgDivideEN.h"
#include "game/AssetFactory_ImgMultiply.h"
#include "game/AssetFactory_ImgMultiplyEN.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/views/GameView.h"
#include "vm/exec/pc/frame.h"

// The operand widget's last drawn value, read to leave a sign as it is.
#include "bodies/Operand.bodies.h"

namespace game::tasks {

// Pixels of the design.
inline constexpr double kLineLeft = 50;
inline constexpr double kRightOperandSpace = 300;
inline constexpr double kLeftOperandSpace = 350;
inline constexpr double kShiftTrigger = 70;
inline constexpr double kShiftLead = 60;

inline constexpr int32_t kAskedResult = 0, kAskedRight = 1, kAskedLeft = 2;
inline constexpr int32_t kEqualsSign = 15;

struct TaskLine {
  NN<game::Operand> operand1, sign, operand2, equals, result;

  // The widget of the asked part, or null for a type without one.
  game::Operand asked(int32_t type) const {
    switch (type) {
      case kAskedResult: return result;
      case kAskedRight: return operand2;
      case kAskedLeft: return operand1;
      default: return game::Operand{};
    }
  }
  void setVisible(bool v) const {
    for (NN<game::Operand> o : {operand1, sign, operand2, equals, result}) o.set_visible(v);
  }
};

// Where the shift group stands and may go, and its members' offsets.
struct LineShift {
  double maxX, currentX, shift1, shift2, shift3;
};

// Five new widgets, the equals sign drawn, each added at index 1 of the game
// screen (so each later one ends up below the earlier ones).
inline TaskLine makeTaskLine(pc::Frame& f, game::Main app, NN<game::views::GameView> view) {
  TaskLine line{f.construct<game::Operand>(app), f.construct<game::Operand>(app), f.construct<game::Operand>(app),
                f.construct<game::Operand>(app), f.construct<game::Operand>(app)};
  line.equals.setValue(kEqualsSign);
  for (NN<game::Operand> o : {line.operand1, line.sign, line.operand2, line.equals, line.result})
    view.addChildAt(o, 1);
  return line;
}

// The sign drawn into its widget. A sign already showing there exactly as
// this call would draw it (normal colour, no other parts, no brackets, the
// current scale, the picture of the current notation) is left as it is:
// the generator names its sign on every draw, and drawing it anew costs a
// picture each time. Plus and minus have one picture in both notations;
// the times and division signs have one per notation, so the picture
// showing is checked against the notation.
inline void drawSign(pc::Frame& f, NN<game::Operand> sign, int32_t code) {
  using namespace game::impl;
  constexpr int32_t kPlus = 11, kMinus = 12, kTimes = 13, kDivide = 14, kNormal = 1;
  const double scale = f.classOf<game::AppSettings>().REDUCED_RENDERING_SCALE();
  const bool showing = code >= kPlus && code <= kDivide && !sign.mClear() && sign.mCurrentColor() == kNormal &&
                       mLastValuePart1(sign) == code && mLastValuePart2(sign) == -1 && mLastValuePart3(sign) == -1 &&
                       mLastValuePart4(sign) == -1 && mLastValuePart5(sign) == -1 && mLastValuePart6(sign) == -1 &&
                       mLastValueNegativeFlag(sign) == -1 && mLastValueCommaPosition(sign) == -1 &&
                       !mWrapInBrackets(sign) && sign.scaleX() == (scale != 1 ? scale : 1.0) &&
                       sign.numChildren() == 1;
  if (showing && (code == kPlus || code == kMinus)) return;
  if (showing) {
    const bool us = f.deref(mApp(sign)).mMathLocalization() == 1;
    const pc::Value picture(sign.getChildAt(0));
    const bool same = code == kTimes ? (us ? f.is<game::AssetFactory_ImgMultiplyEN>(picture)
                                           : f.is<game::AssetFactory_ImgMultiply>(picture))
                                     : (us ? f.is<game::AssetFactory_ImgDivideEN>(picture)
                                           : f.is<game::AssetFactory_ImgDivide>(picture));
    if (same) return;
  }
  sign.setValue(code);
}

// The shift group at shift.currentX; only x moves.
inline void positionShiftGroup(const TaskLine& line, const LineShift& shift, int32_t type) {
  const double c = shift.currentX;
  if (type == kAskedRight) {
    line.equals.set_x(c);
    line.result.set_x(c + shift.shift1);
  } else if (type == kAskedLeft) {
    line.sign.set_x(c);
    line.operand2.set_x(c + shift.shift1);
    line.equals.set_x(c + shift.shift2);
    line.result.set_x(c + shift.shift3);
  }
}

// Lays the filled line out at (left, top) with the asked widget empty and
// hidden at x 0; a type without an asked part places and hides nothing.
inline void layOutTaskLine(const TaskLine& line, LineShift& shift, int32_t type, double left, double top,
                           double gameWidth) {
  auto w = [](NN<game::Operand> o) { return o.width(); };
  NN<game::Operand> asked = line.result;
  switch (type) {
    case kAskedLeft:
      shift.currentX = left + kLeftOperandSpace;
      shift.maxX = gameWidth - w(line.sign) - w(line.operand2) - w(line.equals) - w(line.result);
      shift.shift1 = w(line.sign);
      shift.shift2 = shift.shift1 + w(line.operand2);
      shift.shift3 = shift.shift2 + w(line.equals);
      for (NN<game::Operand> o : {line.sign, line.operand2, line.equals, line.result}) o.set_y(top);
      positionShiftGroup(line, shift, type);
      asked = line.operand1;
      break;
    case kAskedRight:
      line.operand1.set_x(left);
      line.operand1.set_y(top);
      line.sign.set_x(left + w(line.operand1));
      line.sign.set_y(top);
      shift.currentX = left + w(line.operand1) + w(line.sign) + kRightOperandSpace;
      shift.maxX = gameWidth - w(line.equals) - w(line.result);
      shift.shift1 = w(line.equals);
      line.equals.set_y(top);
      line.result.set_y(top);
      positionShiftGroup(line, shift, type);
      asked = line.operand2;
      break;
    case kAskedResult: {
      double x = left;
      for (NN<game::Operand> o : {line.operand1, line.sign, line.operand2, line.equals}) {
        o.set_x(x);
        o.set_y(top);
        x += w(o);
      }
      shift.maxX = shift.currentX = 0;
      break;
    }
    default: return;
  }
  asked.set_x(0);
  asked.set_y(top);
  asked.clear();
  asked.set_visible(false);
}

// The writing reached board x: the group moves once its left edge is more
// than the trigger distance behind, to the lead distance, at most to maxX.
// Comparisons with NaN (before the first layout) move nothing.
inline bool followWriting(LineShift& shift, double x) {
  if (!(shift.currentX < x - kShiftTrigger && shift.currentX < shift.maxX)) return false;
  shift.currentX = x - kShiftLead;
  if (shift.currentX > shift.maxX) shift.currentX = shift.maxX;
  return true;
}

// Elements 1 to 6 the parts, 7 the minus flag, 8 the separator's place, each
// converted to int (a missing one reads 0), drawn into the asked widget.
inline void drawAnswer(pc::Frame& f, const TaskLine& line, int32_t type, pc::Value result, bool red, bool green) {
  game::Operand asked = line.asked(type);
  if (!asked.p) return;
  NN<builtin::Array> a = f.deref(f.coerce<builtin::Array>(result));
  auto e = [&](uint32_t i) { return f.toInt32(a.at(i)); };
  NN<game::Operand>(asked.p).setValue(e(1), e(2), e(3), e(4), e(5), e(6), red, green, e(7), e(8));
}

// The answer at its final place: the result after the equals sign; a right
// operand centred in its gap when narrower, else right after the sign with
// the rest following it; a left operand against the sign's left edge, or at
// the line's left edge pushing the rest right. Then shown.
inline void placeAnswer(const TaskLine& line, LineShift& shift, int32_t type, double left) {
  auto w = [](NN<game::Operand> o) { return o.width(); };
  switch (type) {
    case kAskedResult:
      line.result.set_x(left + w(line.operand1) + w(line.sign) + w(line.operand2) + w(line.equals));
      break;
    case kAskedRight: {
      const double gap = line.equals.x() - line.sign.x() - w(line.sign);
      const double start = left + w(line.operand1) + w(line.sign);
      if (gap > w(line.operand2)) {
        line.operand2.set_x(start + (gap - w(line.operand2)) * 0.5);
      } else {
        line.operand2.set_x(start);
        shift.currentX = start + w(line.operand2);
        positionShiftGroup(line, shift, type);
      }
      break;
    }
    case kAskedLeft:
      line.operand1.set_x(line.sign.x() - w(line.operand1));
      if (line.operand1.x() < left) {
        line.operand1.set_x(left);
        shift.currentX = left + w(line.operand1);
        positionShiftGroup(line, shift, type);
      }
      break;
    default: return;
  }
  NN<game::Operand>(line.asked(type).p).set_visible(true);
}

// A wrong answer emptied and hidden; the group stays where it is.
inline void hideAnswer(const TaskLine& line, int32_t type) {
  game::Operand asked = line.asked(type);
  if (!asked.p) return;
  NN<game::Operand> o(asked.p);
  o.clear();
  o.set_visible(false);
}

}  // namespace game::tasks

// The ten steps of a one-line display class CLS (its body prefix NAME) over
// its fields, its generator MANAGER. FILL(f, line, manager, type) fills the
// number widgets; the line's top is TOP_SHOT when USE_MATH_SHOT is set,
// TOP_PLAIN otherwise. Expanded in the display's own body file, after its
// body header.
#define TQ_TASK_LINE_DISPLAY(NAME, CLS, MANAGER, FILL, TOP_SHOT, TOP_PLAIN)                                         \
  namespace {                                                                                                      \
  game::tasks::TaskLine NAME##_line(pc::Frame& f, NN<CLS> self) {                                                  \
    return {f.deref(mOperand1(self)), f.deref(mOperator(self)), f.deref(mOperand2(self)), f.deref(mEquals(self)),  \
            f.deref(mResult(self))};                                                                               \
  }                                                                                                                \
  game::tasks::LineShift NAME##_shift(NN<CLS> self) {                                                              \
    return {mShiftMaxX(self), mShiftCurrentX(self), mShift1(self), mShift2(self), mShift3(self)};                  \
  }                                                                                                                \
  void NAME##_keep(NN<CLS> self, const game::tasks::LineShift& s) {                                                \
    set_mShiftMaxX(self, s.maxX);                                                                                  \
    set_mShiftCurrentX(self, s.currentX);                                                                          \
    set_mShift1(self, s.shift1);                                                                                   \
    set_mShift2(self, s.shift2);                                                                                   \
    set_mShift3(self, s.shift3);                                                                                   \
  }                                                                                                                \
  int32_t NAME##_type(pc::Frame& f, NN<CLS> self) { return f.deref(mNativeTaskManager(self)).mTaskType(); }        \
  }                                                                                                                \
  void NAME##_ctor(pc::FrameOf<CLS>& f, NN<CLS> self, MANAGER taskManager) {                                      \
    f.superConstruct<builtin::Object>(self);                                                                       \
    const double nan = std::nan("");                                                                               \
    NAME##_keep(self, {nan, nan, nan, nan, nan});                                                                  \
    set_mApp(self, f.classOf<game::AppSettings>().mApp());                                                         \
    set_mGameView(self, f.deref(mApp(self)).mGameView());                                                          \
    set_mNativeTaskManager(self, taskManager);                                                                     \
    NAME##_step1Initialize(f, self);                                                                               \
    NAME##_step2HideTask(f, self);                                                                                 \
  }                                                                                                                \
  void NAME##_step1Initialize(pc::FrameOf<CLS>& f, NN<CLS> self) {                                                 \
    game::tasks::TaskLine line = game::tasks::makeTaskLine(f, mApp(self), f.deref(mGameView(self)));               \
    set_mOperand1(self, line.operand1);                                                                            \
    set_mOperator(self, line.sign);                                                                                \
    set_mOperand2(self, line.operand2);                                                                            \
    set_mEquals(self, line.equals);                                                                                \
    set_mResult(self, line.result);                                                                                \
  }                                                                                                                \
  void NAME##_step2HideTask(pc::FrameOf<CLS>& f, NN<CLS> self) { NAME##_line(f, self).setVisible(false); }         \
  void NAME##_step3SetOperatorSign(pc::FrameOf<CLS>& f, NN<CLS> self, int32_t sign) {                             \
    game::tasks::drawSign(f, f.deref(mOperator(self)), sign);                                                      \
  }                                                                                                                \
  void NAME##_step4PrepareConfiguredTaskForDisplay(pc::FrameOf<CLS>& f, NN<CLS> self) {                           \
    game::tasks::TaskLine line = NAME##_line(f, self);                                                             \
    line.equals.setValue(game::tasks::kEqualsSign);                                                                \
    set_TASK_POSITION_LEFT(self, game::tasks::kLineLeft);                                                          \
    set_TASK_POSITION_TOP(self, f.classOf<game::AppSettings>().USE_MATH_SHOT() ? double(TOP_SHOT)                  \
                                                                                : double(TOP_PLAIN));             \
    NN<MANAGER> manager = f.deref(mNativeTaskManager(self));                                                       \
    const int32_t type = manager.mTaskType();                                                                      \
    FILL(f, line, manager, type);                                                                                  \
    game::tasks::LineShift shift = NAME##_shift(self);                                                             \
    game::tasks::layOutTaskLine(line, shift, type, TASK_POSITION_LEFT(self), TASK_POSITION_TOP(self),              \
                                f.deref(mApp(self)).GAME_WIDTH());                                                 \
    NAME##_keep(self, shift);                                                                                      \
  }                                                                                                                \
  void NAME##_step5ShowTask(pc::FrameOf<CLS>& f, NN<CLS> self) { NAME##_line(f, self).setVisible(true); }          \
  void NAME##_step6OnBoardPaint(pc::FrameOf<CLS>& f, NN<CLS> self, double x) {                                    \
    game::tasks::LineShift shift = NAME##_shift(self);                                                             \
    if (!game::tasks::followWriting(shift, x)) return;                                                             \
    NAME##_keep(self, shift);                                                                                      \
    NAME##_step7PositionShiftableObjects(f, self);                                                                 \
  }                                                                                                                \
  void NAME##_step7PositionShiftableObjects(pc::FrameOf<CLS>& f, NN<CLS> self) {                                  \
    game::tasks::positionShiftGroup(NAME##_line(f, self), NAME##_shift(self), NAME##_type(f, self));               \
  }                                                                                                                \
  void NAME##_step8SetAnswerValue(pc::FrameOf<CLS>& f, NN<CLS> self, builtin::Array result, bool showInRed,        \
                                  bool showInGreen) {                                                              \
    game::tasks::drawAnswer(f, NAME##_line(f, self), NAME##_type(f, self), pc::Value(result), showInRed,           \
                            showInGreen);                                                                          \
  }                                                                                                                \
  void NAME##_step9SetFinalPositionAndShowAnswer(pc::FrameOf<CLS>& f, NN<CLS> self) {                             \
    game::tasks::LineShift shift = NAME##_shift(self);                                                             \
    game::tasks::placeAnswer(NAME##_line(f, self), shift, NAME##_type(f, self), TASK_POSITION_LEFT(self));         \
    NAME##_keep(self, shift);                                                                                      \
  }                                                                                                                \
  void NAME##_step10HideIncorrectAnswer(pc::FrameOf<CLS>& f, NN<CLS> self) {                                      \
    game::tasks::hideAnswer(NAME##_line(f, self), NAME##_type(f, self));                                           \
  }
