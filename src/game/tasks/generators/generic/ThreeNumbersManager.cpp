// ThreeNumbersManager: the one-line tasks of the generic units (left
// operand, sign, right operand, result, one of them asked), the task cycle
// and the answer check.
//
// The asked part is drawn once per task for the all-types setting; a draw
// that repeats one of the last three tasks is drawn again, at most
// kMaxTaskDraws times (then the last is kept). A right operand written as
// the answer goes into its widget bracketed when negative, so 5 - (-3)
// reads as meant when it is coloured.
//
// Not built yet: the rules of the modes (division, decimals, signed whole
// numbers, sums and differences within a range, the tables). Until they
// land every mode is one without a rule, whose task making returns at once
// and leaves the last task as it was.
#include "bodies/ThreeNumbersManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/generic/ThreeNumbersRenderer.h"
#include "game/views/GameView.h"
#include "tasks/task_frame.h"

namespace game::impl {

using game::games_generic::ThreeNumbersManager;
using game::games_generic::ThreeNumbersRenderer;

namespace {

constexpr int32_t kThreeNumbersTypeAll = 3;

game::tasks::FrameNames threeNumbersNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

struct ThreeNumbersTask {
  double left, right, result;
  int32_t sign;
};

// One draw of the rule of `mode`; false for a mode without a rule (every
// mode, until the rules land).
bool drawThreeNumbersTask(pc::Frame&, const game::tasks::FrameNames&, int32_t mode, int32_t range,
                          ThreeNumbersTask&) {
  return false;
}

}  // namespace

void ThreeNumbersManager_ctor(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumOperand1(nan);
  self.set_mNumOperand2(nan);
  self.set_mNumResult(nan);
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(f.construct<ThreeNumbersRenderer>(game::games_generic::ThreeNumbersManager(self)));
  set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));
}

void ThreeNumbersManager_step2Start(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                    int32_t taskMode, int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void ThreeNumbersManager_step3GenerateTask(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self) {
  const game::tasks::FrameNames n = threeNumbersNames();
  const int32_t mode = self.mConfigTaskMode(), range = mTaskRange(self);
  builtin::Array list = mDontRepeat(self);
  ThreeNumbersTask t{};
  // A mode without a rule: nothing to draw, the last task stays.
  if (!drawThreeNumbersTask(f, n, mode, range, t)) return;
  // The asked part once per task: a retry keeps it.
  if (mConfigTaskType(self) == kThreeNumbersTypeAll)
    self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(game::tasks::randomNumber(f, n) * 3)))));
  NN<ThreeNumbersRenderer> display = f.deref(self.mNativeTaskRenderer());
  for (int32_t draw = 1;; ++draw) {
    if (draw > 1) drawThreeNumbersTask(f, n, mode, range, t);
    display.step3SetOperatorSign(t.sign);
    self.set_mNumOperand1(t.left);
    self.set_mNumOperand2(t.right);
    self.set_mNumResult(t.result);
    NN<builtin::Array> task(f.newArray(t.left, t.right, t.result, self.mTaskMode()).object());
    if (!game::tasks::taskWasUsed(f, list, task) || draw >= game::tasks::kMaxTaskDraws) {
      ThreeNumbersManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

bool ThreeNumbersManager_step4ProcessAnswer(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                            builtin::Array result) {
  const double answer = ThreeNumbersManager_converResultToNumber(f, self, result);
  NN<ThreeNumbersRenderer> display = f.deref(self.mNativeTaskRenderer());
  bool right = false;
  switch (self.mTaskType()) {
    case 2: right = answer == self.mNumOperand1(); break;
    case 1: {
      right = answer == self.mNumOperand2();
      f.deref(display.mOperand2()).setFloatValue(answer, false, false, answer < 0, false);
      break;
    }
    case 0: right = answer == self.mNumResult(); break;
    default: break;
  }
  display.step8SetAnswerValue(result, !right, right);
  return right;
}

int32_t ThreeNumbersManager_getRandomInt(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                         int32_t from, int32_t to) {
  return game::tasks::randomInt(f, threeNumbersNames(), from, to);
}

double ThreeNumbersManager_converResultToNumber(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                                builtin::Array result) {
  return game::tasks::answerNumber(f, threeNumbersNames(), pc::Value(result));
}

void ThreeNumbersManager_resetDontRepeatArray(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self) {
  set_mDontRepeat(self, f.construct<builtin::Array>());
}

void ThreeNumbersManager_updateDontRepeatList(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                              builtin::Array task) {
  uint32_t pointer = mDontRepeatArrayPointer(self);
  game::tasks::rememberTask(f, mDontRepeat(self), mConfigDontRepeatDepth(self), pointer,
                            f.deref(task));
  set_mDontRepeatArrayPointer(self, pointer);
}

bool ThreeNumbersManager_wasTaskAlreadyUsed(pc::FrameOf<ThreeNumbersManager>& f, NN<ThreeNumbersManager> self,
                                            builtin::Array task) {
  return game::tasks::taskWasUsed(f, mDontRepeat(self), f.deref(task));
}

}  // namespace game::impl
