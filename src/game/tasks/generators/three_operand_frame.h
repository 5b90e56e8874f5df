// The frame of the three-operand generators: three numbers and their
// result, which is always the asked number (the task type is not used);
// the record is the three numbers alone, so the same numbers in another
// order are another task. A draw repeating one of the last three records
// is drawn again at most kMaxTaskDraws times (then the last is kept).
//
// TQ_THREE_OPERAND_GENERATOR writes a generator's operations over its fields
// from its rule DRAW(f, random, mode, range, task) (false for a mode
// without one: the last task stays) and NAMES, the body file's own name
// literals (the literal scan reads each body file on its own). The start
// and the frame operations are every generator's (generator_frame.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "tasks/generator_frame.h"

namespace game::tasks {

struct ThreeOperandTask {
  double a, b, c, result;
  int32_t sign;
};

}  // namespace game::tasks

#define TQ_THREE_OPERAND_GENERATOR(CLS, RENDERER, NAMES, DRAW)                                                       \
  void CLS##_ctor(pc::FrameOf<CLS>& f, NN<CLS> self) {                                                               \
    f.superConstruct<builtin::Object>(self);                                                                         \
    const double nan = std::nan("");                                                                                 \
    self.set_mNumOperand1(nan);                                                                                      \
    self.set_mNumOperand2(nan);                                                                                      \
    self.set_mNumOperand3(nan);                                                                                      \
    self.set_mNumResult(nan);                                                                                        \
    set_mConfigDontRepeatDepth(self, 3u);                                                                            \
    set_mApp(self, f.classOf<game::AppSettings>().mApp());                                                           \
    set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());                                                        \
    self.set_mNativeTaskRenderer(f.construct<RENDERER>(CLS(self)));                                                  \
  }                                                                                                                  \
  TQ_GENERATOR_START(CLS)                                                                                            \
  void CLS##_step3GenerateTask(pc::FrameOf<CLS>& f, NN<CLS> self) {                                                  \
    game::tasks::RandomDraws random(f, NAMES());                                                                     \
    const int32_t mode = self.mConfigTaskMode(), range = mTaskRange(self);                                           \
    builtin::Array list = mDontRepeat(self);                                                                         \
    game::tasks::ThreeOperandTask t{};                                                                               \
    for (int32_t draw = 1;; ++draw) {                                                                                \
      if (!DRAW(f, random, mode, range, t)) return;                                                                  \
      f.deref(self.mNativeTaskRenderer()).step3SetOperatorSign(t.sign);                                              \
      self.set_mNumOperand1(t.a);                                                                                    \
      self.set_mNumOperand2(t.b);                                                                                    \
      self.set_mNumOperand3(t.c);                                                                                    \
      self.set_mNumResult(t.result);                                                                                 \
      NN<builtin::Array> task(f.newArray(t.a, t.b, t.c).object());                                                   \
      if (game::tasks::taskIsKept(f, list, task, draw)) {                                                            \
        CLS##_updateDontRepeatList(f, self, task);                                                                   \
        return;                                                                                                      \
      }                                                                                                              \
    }                                                                                                                \
  }                                                                                                                  \
  bool CLS##_step4ProcessAnswer(pc::FrameOf<CLS>& f, NN<CLS> self, builtin::Array result) {                          \
    const bool right = CLS##_converResultToNumber(f, self, result) == self.mNumResult();                             \
    f.deref(self.mNativeTaskRenderer()).step8SetAnswerValue(result, !right, right);                                  \
    return right;                                                                                                    \
  }                                                                                                                  \
  TQ_GENERATOR_FRAME(CLS, NAMES)
