// FourthGradeManager: the fourth grade's products: the tables to 10 and
// 12, one-digit numbers times two-, three- and four-digit ones, two-digit
// products, and products of numbers ending in zeros.
//
// Each draw takes its numbers first, then (with the all-types setting) the
// asked part. A draw repeating one of the last three tasks is drawn again,
// at most kMaxTaskDraws times (then the last is kept). A mode without a
// rule here returns at once and keeps the last task.
#include "bodies/FourthGradeManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/fourthGrade/FourthGradeRenderer.h"
#include "game/views/GameView.h"
#include "tasks/generator_frame.h"
#include "tasks/task_frame.h"

namespace game::impl {

using game::games_fourthGrade::FourthGradeManager;
using game::games_fourthGrade::FourthGradeRenderer;

namespace {

constexpr int32_t kFourthMultiply = 13, kFourthTypeAll = 3;

game::tasks::FrameNames fourthGradeNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

struct FourthGradeTask {
  double left, right, result;
  int32_t sign;
};

// One draw of the rule of `mode`; false for a mode without one. Mode 93's
// second number starts at 10 from the fourth range option on.
bool drawFourthGradeTask(game::tasks::RandomDraws& random, int32_t mode, int32_t range, FourthGradeTask& t) {
  auto r = [&] { return random.next(); };
  auto pick = [&](int32_t from, int32_t to) { return double(game::tasks::randomInt(random.next(), from, to)); };
  auto set = [&](double left, double right) {
    t.left = left, t.right = right, t.result = left * right, t.sign = kFourthMultiply;
  };
  auto coin = [&](double a, double b) {
    if (r() > 0.5) set(a, b);
    else set(b, a);
  };
  auto by = [&](int32_t a, int32_t b, int32_t c, int32_t d) { return range == 0 ? a : range == 1 ? b : range == 2 ? c : d; };
  switch (mode) {
    case 90:
    case 91: {
      const int32_t top = mode == 90 ? 10 : 12;
      const double a = pick(1, top), b = pick(1, top);
      set(a, b);
      return true;
    }
    case 92:
    case 93:
    case 94: {
      const double a = pick(1, 9);
      double b;
      if (mode == 92) b = pick(10, by(30, 50, 70, 99));
      else if (mode == 93) b = pick(by(100, 100, 100, 10), by(300, 500, 700, 999));
      else b = pick(1000, by(3000, 5000, 7000, 9999));
      coin(a, b);
      return true;
    }
    case 95: {
      const int32_t m = by(30, 50, 70, 99);
      const double a = pick(10, m), b = pick(10, m);
      coin(a, b);
      return true;
    }
    case 96: {
      double a = pick(1, 12), b = pick(1, 12);
      // 10, 11 and 12 always get one zero; the others one or two.
      // Each coin is drawn whatever the number.
      const double q1 = r();
      a *= a >= 10 || q1 < 0.5 ? 10 : 100;
      const double q2 = r();
      b *= b >= 10 || q2 < 0.5 ? 10 : 100;
      set(a, b);
      return true;
    }
    default: return false;
  }
}

}  // namespace

void FourthGradeManager_ctor(pc::FrameOf<FourthGradeManager>& f, NN<FourthGradeManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumOperand1(nan);
  self.set_mNumOperand2(nan);
  self.set_mNumResult(nan);
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(f.construct<FourthGradeRenderer>(game::games_fourthGrade::FourthGradeManager(self)));
  set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));
}

void FourthGradeManager_step2Start(pc::FrameOf<FourthGradeManager>& f, NN<FourthGradeManager> self, int32_t taskMode,
                                   int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void FourthGradeManager_step3GenerateTask(pc::FrameOf<FourthGradeManager>& f, NN<FourthGradeManager> self) {
  game::tasks::RandomDraws random(f, fourthGradeNames());
  const int32_t mode = self.mConfigTaskMode(), range = mTaskRange(self);
  NN<FourthGradeRenderer> display = f.deref(self.mNativeTaskRenderer());
  builtin::Array list = mDontRepeat(self);
  FourthGradeTask t{};
  for (int32_t draw = 1;; ++draw) {
    if (!drawFourthGradeTask(random, mode, range, t)) return;
    display.step3SetOperatorSign(t.sign);
    self.set_mNumOperand1(t.left);
    self.set_mNumOperand2(t.right);
    self.set_mNumResult(t.result);
    if (mConfigTaskType(self) == kFourthTypeAll)
      self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(random.next() * 3)))));
    NN<builtin::Array> task(f.newArray(t.left, t.right, t.result, self.mTaskMode()).object());
    if (!game::tasks::taskWasUsed(f, list, task) || draw >= game::tasks::kMaxTaskDraws) {
      FourthGradeManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

bool FourthGradeManager_step4ProcessAnswer(pc::FrameOf<FourthGradeManager>& f, NN<FourthGradeManager> self,
                                           builtin::Array result) {
  const double answer = FourthGradeManager_converResultToNumber(f, self, result);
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

TQ_GENERATOR_FRAME(FourthGradeManager, fourthGradeNames)

}  // namespace game::impl
