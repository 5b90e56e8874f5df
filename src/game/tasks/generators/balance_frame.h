// The frame of the balance-equation generators: a1 op b1 = a2 op b2, one of
// the four numbers asked, drawn for every attempt after the numbers
// whatever the player chose. The record is the four numbers. A draw
// repeating one of the last three records is drawn again at most
// kMaxTaskDraws times (then the last is kept).
//
// TQ_BALANCE_GENERATOR writes a generator's operations over its fields
// from its rule DRAW(f, random, mode, range, task) (false for a mode
// without one: the last task stays) and NAMES, the body file's own name
// literals (the literal scan reads each body file on its own). The start
// and the frame operations are every generator's (generator_frame.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "tasks/generator_frame.h"

namespace game::tasks {

struct BalanceTask {
  double left1, left2, right1, right2;
  int32_t sign;
};

// The two pairs on their sides: a fresh draw above 0.5 keeps (a, b) on the
// left.
inline void balanceSides(RandomDraws& random, double a, double b, double c, double d, BalanceTask& t) {
  if (random.next() > 0.5) t.left1 = a, t.left2 = b, t.right1 = c, t.right2 = d;
  else t.left1 = c, t.left2 = d, t.right1 = a, t.right2 = b;
}

}  // namespace game::tasks

#define TQ_BALANCE_GENERATOR(CLS, RENDERER, NAMES, DRAW)                                                             \
  void CLS##_ctor(pc::FrameOf<CLS>& f, NN<CLS> self) {                                                               \
    f.superConstruct<builtin::Object>(self);                                                                         \
    const double nan = std::nan("");                                                                                 \
    self.set_mNumLeftOperand1(nan);                                                                                  \
    self.set_mNumLeftOperand2(nan);                                                                                  \
    self.set_mNumRightOperand1(nan);                                                                                 \
    self.set_mNumRightOperand2(nan);                                                                                 \
    set_mConfigDontRepeatDepth(self, 3u);                                                                            \
    set_mApp(self, f.classOf<game::AppSettings>().mApp());                                                           \
    set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());                                                        \
    self.set_mNativeTaskRenderer(f.construct<RENDERER>(CLS(self)));                                                  \
    set_mTypesAll(self, f.construct<builtin::Array>(int32_t(0), int32_t(1), int32_t(2), int32_t(3)));                \
  }                                                                                                                  \
  TQ_GENERATOR_START(CLS)                                                                                            \
  void CLS##_step3GenerateTask(pc::FrameOf<CLS>& f, NN<CLS> self) {                                                  \
    game::tasks::RandomDraws random(f, NAMES());                                                                     \
    const int32_t mode = self.mConfigTaskMode(), range = mTaskRange(self);                                           \
    builtin::Array list = mDontRepeat(self);                                                                         \
    game::tasks::BalanceTask t{};                                                                                    \
    for (int32_t draw = 1;; ++draw) {                                                                                \
      if (!DRAW(f, random, mode, range, t)) return;                                                                  \
      f.deref(self.mNativeTaskRenderer()).step3SetOperatorSign(t.sign);                                              \
      self.set_mNumLeftOperand1(t.left1);                                                                            \
      self.set_mNumLeftOperand2(t.left2);                                                                            \
      self.set_mNumRightOperand1(t.right1);                                                                          \
      self.set_mNumRightOperand2(t.right2);                                                                          \
      self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(random.next() * 4)))));          \
      NN<builtin::Array> task(f.newArray(t.left1, t.left2, t.right1, t.right2).object());                            \
      if (game::tasks::taskIsKept(f, list, task, draw)) {                                                            \
        CLS##_updateDontRepeatList(f, self, task);                                                                   \
        return;                                                                                                      \
      }                                                                                                              \
    }                                                                                                                \
  }                                                                                                                  \
  bool CLS##_step4ProcessAnswer(pc::FrameOf<CLS>& f, NN<CLS> self, builtin::Array result) {                          \
    const double answer = CLS##_converResultToNumber(f, self, result);                                               \
    bool right = false;                                                                                              \
    switch (self.mTaskType()) {                                                                                      \
      case 0: right = answer == self.mNumLeftOperand1(); break;                                                      \
      case 1: right = answer == self.mNumLeftOperand2(); break;                                                      \
      case 2: right = answer == self.mNumRightOperand1(); break;                                                     \
      case 3: right = answer == self.mNumRightOperand2(); break;                                                     \
      default: break;                                                                                                \
    }                                                                                                                \
    f.deref(self.mNativeTaskRenderer()).step8SetAnswerValue(result, !right, right);                                  \
    return right;                                                                                                    \
  }                                                                                                                  \
  TQ_GENERATOR_FRAME(CLS, NAMES)
