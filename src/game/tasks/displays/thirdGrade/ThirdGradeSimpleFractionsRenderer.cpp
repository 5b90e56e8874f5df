// ThirdGradeSimpleFractionsRenderer: a/b = ?/? — the given fraction, the
// equals sign centred on its bar, and an empty bar with a numerator and a
// denominator input button; no whole parts. The answer is handed to the
// game screen the moment both parts equal the lowest terms exactly.
#include "bodies/ThirdGradeSimpleFractionsRenderer.bodies.h"

#include "api/glint/display/SimpleButton.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/thirdGrade/ThirdGradeSimpleFractionsManager.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "tasks/displays/fraction_entry.h"

namespace game::impl {

using game::Operand;
using game::games_thirdGrade::ThirdGradeSimpleFractionsManager;
using game::games_thirdGrade::ThirdGradeSimpleFractionsRenderer;

void ThirdGradeSimpleFractionsRenderer_ctor(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                            NN<ThirdGradeSimpleFractionsRenderer> self,
                                            ThirdGradeSimpleFractionsManager taskManager) {
  f.superConstruct<builtin::Object>(self);
  // mApp has to be set before the game view can be read through it, and both before step 1, which
  // constructs the widgets with one and attaches them to the other. Step 2 then needs the fields
  // step 1 has stored.
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameView(self, f.deref(mApp(self)).mGameView());
  set_mNativeTaskManager(self, taskManager);
  ThirdGradeSimpleFractionsRenderer_step1Initialize(f, self);
  ThirdGradeSimpleFractionsRenderer_step2HideTask(f, self);
}

void ThirdGradeSimpleFractionsRenderer_step1Initialize(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                                       NN<ThirdGradeSimpleFractionsRenderer> self) {
  game::Main app = mApp(self);
  auto number = [&] { return f.construct<Operand>(app); };
  NN<Operand> lt = number();
  NN<api::glint_display::Bitmap> lb = game::tasks::newFractionBar(f);
  NN<Operand> lo = number(), eq = number(), rt = number();
  NN<api::glint_display::Bitmap> rb = game::tasks::newFractionBar(f);
  NN<Operand> ro = number();
  set_mLFracTopOperand(self, lt);
  set_mLFracSeparator(self, lb);
  set_mLFracBottomOperand(self, lo);
  set_mEquals(self, eq);
  set_mRFracTopOperand(self, rt);
  set_mRFracSeparator(self, rb);
  set_mRFracBottomOperand(self, ro);
  eq.setValue(game::tasks::kFractionEqualsSign);
  NN<game::views::GameView> view = f.deref(mGameView(self));
  // Bars and numbers share one loop by way of pc::Value. All are inserted at index 1, so the
  // list's order settles the stacking.
  for (pc::Value o : {pc::Value(lt), pc::Value(lb), pc::Value(lo), pc::Value(eq), pc::Value(rt), pc::Value(rb),
                      pc::Value(ro)})
    view.addChildAt(f.deref(f.coerce<api::glint_display::DisplayObject>(o)), 1);
}

void ThirdGradeSimpleFractionsRenderer_step2HideTask(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                                     NN<ThirdGradeSimpleFractionsRenderer> self) {
  f.deref(mLFracTopOperand(self)).set_visible(false);
  f.deref(mLFracSeparator(self)).set_visible(false);
  f.deref(mLFracBottomOperand(self)).set_visible(false);
  f.deref(mEquals(self)).set_visible(false);
  f.deref(mRFracTopOperand(self)).set_visible(false);
  f.deref(mRFracSeparator(self)).set_visible(false);
  f.deref(mRFracBottomOperand(self)).set_visible(false);
}

// The row has no operator between its two fractions, so the sign is ignored.
void ThirdGradeSimpleFractionsRenderer_step3SetOperatorSign(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                                            NN<ThirdGradeSimpleFractionsRenderer> self, int32_t) {}

void ThirdGradeSimpleFractionsRenderer_step4PrepareConfiguredTaskForDisplay(
    pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f, NN<ThirdGradeSimpleFractionsRenderer> self) {
  NN<Operand> equals = f.deref(mEquals(self)), lt = f.deref(mLFracTopOperand(self)),
              lo = f.deref(mLFracBottomOperand(self)), rt = f.deref(mRFracTopOperand(self)),
              ro = f.deref(mRFracBottomOperand(self));
  NN<api::glint_display::Bitmap> lb = f.deref(mLFracSeparator(self)), rb = f.deref(mRFracSeparator(self));
  equals.setValue(game::tasks::kFractionEqualsSign);
  set_TASK_POSITION_LEFT(self, 50.0);
  set_TASK_POSITION_TOP(self, f.classOf<game::AppSettings>().USE_MATH_SHOT() ? 290.0 : 350.0);
  const double left = TASK_POSITION_LEFT(self), top = TASK_POSITION_TOP(self), gap = mGap(self);
  // Only the given fraction is drawn from the manager. The right one, mRightFraction, is not read
  // until step 8 compares the answer with it.
  NN<game::utils::Fraction> shown = f.deref(f.deref(mNativeTaskManager(self)).mLeftFraction());
  lt.setIntegerValue(pc::toInt32(shown.mValueTop()));
  lo.setIntegerValue(pc::toInt32(shown.mValueBottom()));
  // The bar is as wide as the wider of the two numbers, and the narrower one is centred on it.
  // With left at 50, a numerator 20 wide and a denominator 40 wide, the bar runs from 50 to 90,
  // the numerator stands at 60 and the denominator at 50.
  double w = lt.width();
  if (lo.width() > w) w = lo.width();
  // The bar itself stands at the row's top here, not in its middle.
  lb.set_width(w);
  lb.set_x(left);
  lb.set_y(top);
  lt.set_x(left + (w - lt.width()) * 0.5);
  // The numerator's lower edge rests on the bar's top, and the denominator starts at the bar's
  // lower edge.
  lt.set_y(lb.y() - lt.height());
  lo.set_x(left + (w - lo.width()) * 0.5);
  lo.set_y(lb.y() + lb.height());
  equals.set_x(left + w + gap);
  // Puts the sign's middle level with the bar's middle. With top at 350, a sign 60 high and a bar
  // 4 high, y is 350 - 28 = 322, and both middles lie at 352.
  equals.set_y(top - (equals.height() - lb.height()) * 0.5);
  // Back to the default width, since step 9 may have widened this bar for the previous answer.
  rb.set_width(mDefaultSeparatorWidth(self));
  rb.set_x(equals.x() + equals.width() + gap);
  rb.set_y(top);
  game::tasks::FractionInputButtons b = game::tasks::fractionInputButtons(f, f.deref(mGameView(self)));
  const double size = mFracInputButtonSize(self), row = mOperandHeight(self);
  b.top.set_x(rb.x());
  // Each button is centred in a row of height mOperandHeight above or below the bar. With the bar
  // at 350 and 4 high, a row of 60 and a button of 40, the upper button stands at 350 - 40 - 10 =
  // 300 and the lower one at 354 + 10 = 364.
  b.top.set_y(rb.y() - size - (row - size) * 0.5);
  b.bottom.set_x(rb.x());
  b.bottom.set_y(rb.y() + rb.height() + (row - size) * 0.5);
  rt.clear();
  ro.clear();
  // The answer's numbers share their heights with the given ones. This is their final y, as step 9
  // sets only x.
  rt.set_y(lt.y());
  ro.set_y(lo.y());
}

void ThirdGradeSimpleFractionsRenderer_step5ShowTask(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                                     NN<ThirdGradeSimpleFractionsRenderer> self) {
  f.deref(mLFracTopOperand(self)).set_visible(true);
  f.deref(mLFracSeparator(self)).set_visible(true);
  f.deref(mLFracBottomOperand(self)).set_visible(true);
  f.deref(mEquals(self)).set_visible(true);
  f.deref(mRFracSeparator(self)).set_visible(true);
  // The answer's numbers stay hidden until something is written; step 9 shows them one at a time.
  // The false below means that no whole part is asked for.
  f.deref(mRFracTopOperand(self)).set_visible(false);
  f.deref(mRFracBottomOperand(self)).set_visible(false);
  game::tasks::offerFractionInput(f, f.deref(mGameView(self)), false);
}

void ThirdGradeSimpleFractionsRenderer_step6OnBoardPaint(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                                         NN<ThirdGradeSimpleFractionsRenderer> self, double) {}

// Nothing follows the answer on the row, so nothing has to shift. The bar, numbers and buttons are
// moved by step 9 instead.
void ThirdGradeSimpleFractionsRenderer_step7PositionShiftableObjects(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                                                     NN<ThirdGradeSimpleFractionsRenderer> self) {}

// Takes one written part, numerator or denominator, according to the board in use. It records the
// part in the manager, then either finishes the task, when both parts are in and match, or draws
// the part and lays the fraction out again.
void ThirdGradeSimpleFractionsRenderer_step8SetAnswerValue(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                                           NN<ThirdGradeSimpleFractionsRenderer> self,
                                                           builtin::Array result, bool showInRed, bool showInGreen) {
  NN<game::views::GameView> view = f.deref(mGameView(self));
  const uint32_t board = view.mCurrentFracBoard();
  // With any other board there is no part to assign the result to, so the manager and the widgets
  // are left alone.
  if (board != game::tasks::kFracBoardTop && board != game::tasks::kFracBoardBottom) return;
  NN<ThirdGradeSimpleFractionsManager> m = f.deref(mNativeTaskManager(self));
  NN<builtin::Array> reply = f.deref(result);
  const bool unread = f.equals(reply.at(1), pc::Value::of(10));
  const bool top = board == game::tasks::kFracBoardTop;
  if (unread) {
    // An unread part only loses its entered flag. The number stored earlier remains in the
    // manager, but the comparison below does not use it while the flag is off. The part is still
    // drawn further down.
    top ? m.set_mCurrentAnswerTopEntered(false) : m.set_mCurrentAnswerBottomEntered(false);
  } else {
    const double value = m.converResultToNumber(result);
    if (top) {
      m.set_mCurrentAnswerTop(value);
      m.set_mCurrentAnswerTopEntered(true);
    } else {
      m.set_mCurrentAnswerBottom(value);
      m.set_mCurrentAnswerBottomEntered(true);
    }
  }
  NN<Operand> rt = f.deref(mRFracTopOperand(self)), ro = f.deref(mRFracBottomOperand(self));
  // Both flags are tested before the numbers, so a part that has not been written cannot count. If
  // the right fraction is 3/4, a 3 on the top board alone goes on to be drawn; a 4 on the bottom
  // board then completes the match. The parts may come in either order.
  if (m.mCurrentAnswerTopEntered() && m.mCurrentAnswerBottomEntered() &&
      f.deref(m.mRightFraction()).compareExact(m.mCurrentAnswerTop(), m.mCurrentAnswerBottom(), 0)) {
    rt.set_visible(true);
    ro.set_visible(true);
    // The finished answer is handed over here, and the method returns before setValue and step 9.
    // The input buttons are hidden only after that call.
    view.processFractionInput();
    game::tasks::FractionInputButtons b = game::tasks::fractionInputButtons(f, view);
    b.top.set_visible(false);
    b.bottom.set_visible(false);
    return;
  }
  // Entries 1 to 8 of the result go to the widget as integers, the two colour flags passed between
  // the sixth and the seventh.
  auto e = [&](uint32_t i) { return f.toInt32(reply.at(i)); };
  (top ? rt : ro).setValue(e(1), e(2), e(3), e(4), e(5), e(6), showInRed, showInGreen, e(7), e(8));
  // Has to follow setValue, because step 9 tests whether the part is clear and measures its width.
  ThirdGradeSimpleFractionsRenderer_step9SetFinalPositionAndShowAnswer(f, self);
}

void ThirdGradeSimpleFractionsRenderer_step9SetFinalPositionAndShowAnswer(
    pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f, NN<ThirdGradeSimpleFractionsRenderer> self) {
  NN<game::views::GameView> view = f.deref(mGameView(self));
  NN<Operand> rt = f.deref(mRFracTopOperand(self)), ro = f.deref(mRFracBottomOperand(self));
  NN<api::glint_display::Bitmap> rb = f.deref(mRFracSeparator(self));
  const uint32_t board = view.mCurrentFracBoard();
  // Only the part of the current board is brought up, and only if it holds something. That is why
  // step 10 can clear a part and call this method without the part reappearing.
  if (board == game::tasks::kFracBoardTop && !rt.mClear()) rt.set_visible(true);
  if (board == game::tasks::kFracBoardBottom && !ro.mClear()) ro.set_visible(true);
  const double size = mFracInputButtonSize(self);
  // A part not yet shown counts with its button's width. With a default of 60, a numerator 90 wide
  // and a button of 40 below, the bar becomes 90 wide, the numerator starts at the bar's left edge
  // and the denominator's slot 25 to its right.
  const double wTop = rt.visible() ? rt.width() : size, wBottom = ro.visible() ? ro.width() : size;
  double w = mDefaultSeparatorWidth(self);
  if (wTop > w) w = wTop;
  if (wBottom > w) w = wBottom;
  // The bar's x is not changed, so it grows to the right and the equals sign keeps its place.
  rb.set_width(w);
  game::tasks::FractionInputButtons b = game::tasks::fractionInputButtons(f, view);
  rt.set_x(rb.x() + (w - wTop) * 0.5);
  // A button still in view moves to the right of its number, leaving the number uncovered.
  if (b.top.visible()) b.top.set_x(rt.x() + rt.width());
  ro.set_x(rb.x() + (w - wBottom) * 0.5);
  if (b.bottom.visible()) b.bottom.set_x(ro.x() + ro.width());
}

void ThirdGradeSimpleFractionsRenderer_step10HideIncorrectAnswer(pc::FrameOf<ThirdGradeSimpleFractionsRenderer>& f,
                                                                 NN<ThirdGradeSimpleFractionsRenderer> self) {
  NN<game::views::GameView> view = f.deref(mGameView(self));
  NN<ThirdGradeSimpleFractionsManager> m = f.deref(mNativeTaskManager(self));
  const uint32_t board = view.mCurrentFracBoard();
  if (board == game::tasks::kFracBoardTop) {
    NN<Operand> rt = f.deref(mRFracTopOperand(self));
    // Only the part on the current board is withdrawn; the other one keeps its drawing and its
    // flag. Clearing the flag stops step 8 from accepting the fraction until this part is written
    // again.
    rt.clear();
    rt.set_visible(false);
    m.set_mCurrentAnswerTopEntered(false);
  } else if (board == game::tasks::kFracBoardBottom) {
    NN<Operand> ro = f.deref(mRFracBottomOperand(self));
    ro.clear();
    ro.set_visible(false);
    m.set_mCurrentAnswerBottomEntered(false);
  }
  // Needed after hiding, since the removed number no longer counts towards the bar's width. If it
  // was 90 wide and the rest fits in the default 60, the bar shrinks back to 60.
  ThirdGradeSimpleFractionsRenderer_step9SetFinalPositionAndShowAnswer(f, self);
}

}  // namespace game::impl
