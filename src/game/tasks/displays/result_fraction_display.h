// The steps the result-fraction displays share: their missing fraction is
// always the result group, entered part by part (fraction_entry.h) and
// compared with the generator's mResultFraction. TQ_RESULT_FRACTION_STEPS
// writes steps 6 to 10 of display CLS (body prefix NAME) over generator
// MANAGER, expanded in the display's body file after its body header, with
// HELP_group(f, self) returning the result group and HELP_sizes(self) the
// missing fraction's sizes (TQ_RESULT_FRACTION_SIZES writes it).
#pragma once

#include "tasks/displays/fraction_entry.h"

#define TQ_RESULT_FRACTION_SIZES(NAME, CLS)                                                                   \
  game::tasks::MissingFractionSizes NAME##_sizes(NN<CLS> self) {                                              \
    return {mFracInputButtonSize(self), mGap(self), mHalfGap(self), mDefaultSeparatorWidth(self),            \
            mOperandHeight(self), TASK_POSITION_TOP(self), self.mWithLeftInput()};                           \
  }

#define TQ_RESULT_FRACTION_STEPS(NAME, HELP, CLS, MANAGER)                                                          \
  void NAME##_step6OnBoardPaint(pc::FrameOf<CLS>& f, NN<CLS> self, double) {}                                 \
  void NAME##_step7PositionShiftableObjects(pc::FrameOf<CLS>& f, NN<CLS> self) {}                             \
  void NAME##_step8SetAnswerValue(pc::FrameOf<CLS>& f, NN<CLS> self, builtin::Array result, bool showInRed,  \
                                  bool showInGreen) {                                                         \
    NN<MANAGER> m = f.deref(mNativeTaskManager(self));                                                        \
    const game::tasks::FractionGroup g = HELP##_group(f, self);                                               \
    game::tasks::enterFractionPart(f, m, &g, f.deref(mGameView(self)), f.deref(m.mResultFraction()), result,  \
                                   showInRed, showInGreen,                                                    \
                                   [&] { NAME##_step9SetFinalPositionAndShowAnswer(f, self); });              \
  }                                                                                                           \
  void NAME##_step9SetFinalPositionAndShowAnswer(pc::FrameOf<CLS>& f, NN<CLS> self) {                         \
    NN<game::views::GameView> view = f.deref(mGameView(self));                                                \
    game::tasks::placeMissingAnswer(HELP##_group(f, self), game::tasks::fractionInputButtons(f, view),        \
                                    view.mCurrentFracBoard(),                                                 \
                                    f.deref(mNativeTaskManager(self)).mCurrentTaskCompleted(),                \
                                    HELP##_sizes(self));                                                      \
  }                                                                                                           \
  void NAME##_step10HideIncorrectAnswer(pc::FrameOf<CLS>& f, NN<CLS> self) {                                  \
    NN<MANAGER> m = f.deref(mNativeTaskManager(self));                                                        \
    const game::tasks::FractionGroup g = HELP##_group(f, self);                                               \
    game::tasks::wipeFractionPart(f, m, &g, f.deref(mGameView(self)), f.deref(m.mResultFraction()),           \
                                  [&] { NAME##_step9SetFinalPositionAndShowAnswer(f, self); });               \
  }
