// What the result-fraction generators share: the frame's start, the task
// loop over a rule (the record of the result's whole part, numerator and
// denominator, drawn again while it repeats a remembered one, at most
// kMaxTaskDraws times), and the check of the parts the display stored
// against mResultFraction (fraction_entry.h), by value.
#pragma once

#include "game/utils/Fraction.h"
#include "tasks/displays/fraction_entry.h"
#include "tasks/generator_frame.h"

namespace game::tasks {

// Runs `rule` (false: a mode without one, nothing drawn) until the result
// is not a remembered task; then remembers it and clears the answer flags.
template <class M, class Rule, class Remember>
void makeResultFractionTask(pc::Frame& f, NN<M> self, builtin::Array list, Rule&& rule, Remember&& remember) {
  NN<builtin::Array> task = f.construct<builtin::Array>();
  for (int32_t draw = 1;; ++draw) {
    if (!rule()) return;
    NN<game::utils::Fraction> r = f.deref(self.mResultFraction());
    f.setIndex(task, 0, f.number(r.mValueLeft()));
    f.setIndex(task, 1, f.number(r.mValueTop()));
    f.setIndex(task, 2, f.number(r.mValueBottom()));
    if (!taskWasUsed(f, list, task) || draw >= kMaxTaskDraws) break;
  }
  remember(task);
  clearFractionAnswerFlags(self);
}

}  // namespace game::tasks

// The frame's start of generator CLS (body prefix NAME).
#define TQ_FRACTION_GENERATOR_START(NAME, CLS)                                                              \
  void NAME##_step2Start(pc::FrameOf<CLS>& f, NN<CLS> self, int32_t taskMode, int32_t taskType) {         \
    self.set_mConfigTaskMode(taskMode);                                                                     \
    self.set_mTaskMode(taskMode);                                                                           \
    set_mConfigTaskType(self, taskType);                                                                    \
    set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());                   \
    set_mDontRepeat(self, f.construct<builtin::Array>());                                                   \
    f.deref(f.deref(mApp(self)).mGameView()).setNextTask();                                                 \
  }

// The check of generator CLS (body prefix NAME) whose display DISPLAY holds
// the result group: the answer array is not read.
#define TQ_RESULT_FRACTION_CHECK(NAME, CLS, DISPLAY)                                                        \
  bool NAME##_step4ProcessAnswer(pc::FrameOf<CLS>& f, NN<CLS> self, builtin::Array) {                       \
    self.set_mCurrentTaskCompleted(false);                                                                  \
    NN<DISPLAY> d = f.deref(self.mNativeTaskRenderer());                                                    \
    const game::tasks::FractionGroup g{f.deref(mResFracLeftOperand(d)), f.deref(mResFracTopOperand(d)),     \
                                       f.deref(mResFracSeparator(d)), f.deref(mResFracBottomOperand(d))};   \
    if (game::tasks::judgeFractionParts(self, f.deref(self.mResultFraction()), g))                          \
      self.set_mCurrentTaskCompleted(true);                                                                 \
    d.step9SetFinalPositionAndShowAnswer();                                                                 \
    return self.mCurrentTaskCompleted();                                                                    \
  }
