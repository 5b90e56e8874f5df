// KindergartenManager: sums and differences within 5 and within 10, both
// addends, the subtrahend and the difference at least 1; any of the three
// numbers asked.
//
// The sign reaches the display before the numbers are drawn; with the
// all-types setting each draw also draws the asked part. A draw repeating
// one of the last three tasks is drawn again, at most kMaxTaskDraws times.
// A mode without a rule returns at once and keeps the last task.
#include "bodies/KindergartenManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/kindergarten/KindergartenRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"

namespace game::impl {

using game::games_kindergarten::KindergartenManager;
using game::games_kindergarten::KindergartenRenderer;

namespace {

constexpr int32_t kKindergartenPlus = 11, kKindergartenMinus = 12, kKindergartenTypeAll = 3;

game::tasks::FrameNames kindergartenNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

}  // namespace

void KindergartenManager_ctor(pc::FrameOf<KindergartenManager>& f, NN<KindergartenManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumOperand1(nan);
  self.set_mNumOperand2(nan);
  self.set_mNumResult(nan);
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(
      f.construct<KindergartenRenderer>(game::games_kindergarten::KindergartenManager(self)));
  set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));
}

void KindergartenManager_step2Start(pc::FrameOf<KindergartenManager>& f, NN<KindergartenManager> self,
                                    int32_t taskMode, int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void KindergartenManager_step3GenerateTask(pc::FrameOf<KindergartenManager>& f, NN<KindergartenManager> self) {
  const int32_t mode = self.mConfigTaskMode();
  double limit = 0;
  bool plus = true;
  switch (mode) {
    case 7: limit = 5; break;
    case 8: limit = 10; break;
    case 9: limit = 5, plus = false; break;
    case 10: limit = 10, plus = false; break;
    default: return;
  }
  game::tasks::RandomDraws random(f, kindergartenNames());
  auto cut = [](double v) { return double(pc::toInt32(v)); };
  NN<KindergartenRenderer> display = f.deref(self.mNativeTaskRenderer());
  builtin::Array list = mDontRepeat(self);
  for (int32_t draw = 1;; ++draw) {
    display.step3SetOperatorSign(plus ? kKindergartenPlus : kKindergartenMinus);
    // The sum (or minuend) from 2 to the limit, then its split.
    const double s = cut(random.next() * (limit - 1) + 2);
    const double a = cut((s - 1) * random.next() + 1);
    if (plus) {
      self.set_mNumOperand1(a);
      self.set_mNumOperand2(s - a);
      self.set_mNumResult(s);
    } else {
      self.set_mNumOperand1(s);
      self.set_mNumOperand2(a);
      self.set_mNumResult(s - a);
    }
    if (mConfigTaskType(self) == kKindergartenTypeAll)
      self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(random.next() * 3)))));
    NN<builtin::Array> task(
        f.newArray(self.mNumOperand1(), self.mNumOperand2(), self.mNumResult(), self.mTaskMode()).object());
    if (!game::tasks::taskWasUsed(f, list, task) || draw >= game::tasks::kMaxTaskDraws) {
      KindergartenManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

bool KindergartenManager_step4ProcessAnswer(pc::FrameOf<KindergartenManager>& f, NN<KindergartenManager> self,
                                            builtin::Array result) {
  const double answer = KindergartenManager_converResultToNumber(f, self, result);
  bool right = false;
  switch (self.mTaskType()) {
    case 2: right = answer == self.mNumOperand1(); break;
    case 1: right = answer == self.mNumOperand2(); break;
    case 0: right = answer == self.mNumResult(); break;
    default: break;
  }
  f.deref(self.mNativeTaskRenderer()).step8SetAnswerValue(result, !right, right);
  return right;
}

TQ_GENERATOR_FRAME(KindergartenManager, kindergartenNames)

}  // namespace game::impl
