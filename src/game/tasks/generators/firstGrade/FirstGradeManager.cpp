// FirstGradeManager: the first grade's sums and differences within 10, 18
// and 20, tens, doubles, two-digit differences, and the series adding and
// subtracting k for k from 1 to 10; every number whole and not negative.
//
// Each task is drawn again while it repeats one of the last three, at most
// kMaxTaskDraws times (then the last draw is kept); with the all-types
// setting each draw also draws the asked part anew. A mode without a rule
// here returns at once and leaves the last task as it was.
#include "bodies/FirstGradeManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/firstGrade/FirstGradeRenderer.h"
#include "game/views/GameView.h"
#include "tasks/task_frame.h"

namespace game::impl {

using game::games_firstGrade::FirstGradeManager;
using game::games_firstGrade::FirstGradeRenderer;

namespace {

constexpr int32_t kPlus = 11, kMinus = 12, kTypeAll = 3;

game::tasks::FrameNames firstGradeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

// One draw of the rule of `mode` into (left, right, result) with its sign;
// false for a mode without a rule.
struct FirstGradeTask {
  double left, right, result;
  int32_t sign;
};

bool drawFirstGradeTask(game::tasks::RandomDraws& random, int32_t mode, int32_t range, FirstGradeTask& t) {
  auto r = [&] { return random.next(); };
  auto cut = [](double v) { return double(pc::toInt32(v)); };
  const bool range0 = range == 0;
  auto sum = [&](double limit) {  // S from 2 to limit, a from 1 to S - 1
    const double s = cut(r() * (limit - 1) + 2);
    const double a = cut((s - 1) * r() + 1);
    t = {a, s - a, s, kPlus};
  };
  auto difference = [&](double limit) {  // M from 2 to limit, s from 1 to M - 1
    const double m = cut(r() * (limit - 1) + 2);
    const double s = cut((m - 1) * r() + 1);
    t = {m, s, m - s, kMinus};
  };
  switch (mode) {
    case 11: sum(10); return true;
    case 12: sum(18); return true;
    case 13: sum(20); return true;
    case 18: difference(10); return true;
    case 19: difference(18); return true;
    case 20: difference(20); return true;
    case 14: {  // a multiple of 10 and a unit, either way round
      const double tens = cut(r() * 10 + 1);
      const double u = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
      t = r() > 0.5 ? FirstGradeTask{10 * tens, u, 10 * tens + u, kPlus} : FirstGradeTask{u, 10 * tens, 10 * tens + u, kPlus};
      return true;
    }
    case 15: {
      const double t1 = cut(r() * 10 + 1), t2 = cut(r() * 10 + 1);
      t = {10 * t1, 10 * t2, 10 * t1 + 10 * t2, kPlus};
      return true;
    }
    case 16: {
      const double v = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
      t = {v, v, 2 * v, kPlus};
      return true;
    }
    case 21: {
      const double tens = cut(r() * 9 + 2);
      const double s = cut((tens - 1) * r() + 1);
      t = {10 * tens, 10 * s, 10 * (tens - s), kMinus};
      return true;
    }
    case 22: {
      const double tens = range0 ? cut(r() * 10 + 1) : cut(r() * 9 + 2);
      const double u = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
      t = {10 * tens, u, 10 * tens - u, kMinus};
      return true;
    }
    case 24: {
      const double a = cut(r() * 90 + 10), b = cut(r() * 9 + 1);
      t = {a, b, a - b, kMinus};
      return true;
    }
    case 25: {
      const int32_t upper = range == 0 ? 30 : range == 1 ? 50 : 99;
      const double a = game::tasks::randomInt(r(), 11, upper);
      const double b = game::tasks::randomInt(r(), 10, int32_t(a) - 1);
      t = {a, b, a - b, kMinus};
      return true;
    }
    default: break;
  }
  if (mode >= 98 && mode <= 107) {  // subtracting k = mode - 97
    static constexpr double kSpan[10][2] = {{10, 19}, {10, 18}, {10, 17}, {10, 16}, {10, 15},
                                            {10, 14}, {10, 13}, {10, 12}, {11, 21}, {10, 20}};
    const int32_t k = mode - 97;
    const double v = cut(r() * kSpan[k - 1][range0 ? 0 : 1] + (k + 1));
    t = {v, double(k), v - k, kMinus};
    return true;
  }
  if (mode >= 108 && mode <= 117) {  // adding k = mode - 107, either way round
    const double k = mode - 107;
    const double v = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
    t = r() > 0.5 ? FirstGradeTask{k, v, v + k, kPlus} : FirstGradeTask{v, k, v + k, kPlus};
    return true;
  }
  return false;
}

}  // namespace

void FirstGradeManager_ctor(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumOperand1(nan);
  self.set_mNumOperand2(nan);
  self.set_mNumResult(nan);
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(f.construct<FirstGradeRenderer>(game::games_firstGrade::FirstGradeManager(self)));
  set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));
}

void FirstGradeManager_step2Start(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self, int32_t taskMode,
                                  int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void FirstGradeManager_step3GenerateTask(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self) {
  game::tasks::RandomDraws random(f, firstGradeNames());
  const int32_t mode = self.mConfigTaskMode(), range = mTaskRange(self);
  NN<FirstGradeRenderer> display = f.deref(self.mNativeTaskRenderer());
  builtin::Array list = mDontRepeat(self);
  FirstGradeTask t{};
  for (int32_t draw = 1;; ++draw) {
    if (!drawFirstGradeTask(random, mode, range, t)) return;
    display.step3SetOperatorSign(t.sign);
    self.set_mNumOperand1(t.left);
    self.set_mNumOperand2(t.right);
    self.set_mNumResult(t.result);
    if (mConfigTaskType(self) == kTypeAll)
      self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(random.next() * 3)))));
    NN<builtin::Array> task(f.newArray(t.left, t.right, t.result, self.mTaskMode()).object());
    if (!game::tasks::taskWasUsed(f, list, task) || draw >= game::tasks::kMaxTaskDraws) {
      FirstGradeManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

bool FirstGradeManager_step4ProcessAnswer(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self,
                                          builtin::Array result) {
  const double answer = FirstGradeManager_converResultToNumber(f, self, result);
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

int32_t FirstGradeManager_getRandomInt(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self, int32_t from,
                                       int32_t to) {
  return game::tasks::randomInt(f, firstGradeNames(), from, to);
}

double FirstGradeManager_converResultToNumber(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self,
                                              builtin::Array result) {
  return game::tasks::answerNumber(f, firstGradeNames(), pc::Value(result));
}

void FirstGradeManager_resetDontRepeatArray(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self) {
  set_mDontRepeat(self, f.construct<builtin::Array>());
}

void FirstGradeManager_updateDontRepeatList(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self,
                                            builtin::Array task) {
  uint32_t pointer = mDontRepeatArrayPointer(self);
  game::tasks::rememberTask(f, mDontRepeat(self), mConfigDontRepeatDepth(self), pointer,
                            f.deref(task));
  set_mDontRepeatArrayPointer(self, pointer);
}

bool FirstGradeManager_wasTaskAlreadyUsed(pc::FrameOf<FirstGradeManager>& f, NN<FirstGradeManager> self,
                                          builtin::Array task) {
  return game::tasks::taskWasUsed(f, mDontRepeat(self), f.deref(task));
}

}  // namespace game::impl
