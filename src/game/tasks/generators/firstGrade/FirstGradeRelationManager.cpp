// FirstGradeRelationManager: an addition and the subtraction that undoes
// it, on two lines; line 1 is shown complete and one number of line 2,
// drawn for every task whatever the player chose, is asked.
//
// Mode 23 shows the addition first (a + b = s above s - a = b or s - b =
// a), mode 118 the subtraction first. A draw repeating one of the last
// three first lines is drawn again (sign, numbers and asked part), at most
// kMaxTaskDraws times; any other mode returns at once and keeps the last
// task.
#include "bodies/FirstGradeRelationManager.bodies.h"

#include <cmath>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/firstGrade/FirstGradeRelationRenderer.h"
#include "game/views/GameView.h"
#include "tasks/task_frame.h"

namespace game::impl {

using game::games_firstGrade::FirstGradeRelationManager;
using game::games_firstGrade::FirstGradeRelationRenderer;

namespace {

constexpr int32_t kRelationPlus = 11, kRelationMinus = 12;

game::tasks::FrameNames relationNames() { return {"Math"_n, "random"_n, "toFixed"_n}; }

}  // namespace

// The six numbers start as NaN, which compares equal to nothing, so no answer can count as right
// before a task is generated. mApp has to be set before the engine is read through it.
void FirstGradeRelationManager_ctor(pc::FrameOf<FirstGradeRelationManager>& f, NN<FirstGradeRelationManager> self) {
  f.superConstruct<builtin::Object>(self);
  const double nan = std::nan("");
  self.set_mNumTask1Operand1(nan);
  self.set_mNumTask1Operand2(nan);
  self.set_mNumTask1Result(nan);
  self.set_mNumTask2Operand1(nan);
  self.set_mNumTask2Operand2(nan);
  self.set_mNumTask2Result(nan);
  set_mConfigDontRepeatDepth(self, 3u);
  set_mApp(self, f.classOf<game::AppSettings>().mApp());
  set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());
  self.set_mNativeTaskRenderer(
      f.construct<FirstGradeRelationRenderer>(game::games_firstGrade::FirstGradeRelationManager(self)));
  set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));
}

void FirstGradeRelationManager_step2Start(pc::FrameOf<FirstGradeRelationManager>& f,
                                          NN<FirstGradeRelationManager> self, int32_t taskMode, int32_t taskType) {
  self.set_mConfigTaskMode(taskMode);
  self.set_mTaskMode(taskMode);
  set_mConfigTaskType(self, taskType);
  self.set_mTaskType(taskType);
  set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());
  set_mDontRepeat(self, f.construct<builtin::Array>());
  // Comes last so that whatever it triggers finds the new mode, the range and the empty list in
  // place.
  f.deref(f.deref(mApp(self)).mGameView()).setNextTask();
}

void FirstGradeRelationManager_step3GenerateTask(pc::FrameOf<FirstGradeRelationManager>& f,
                                                 NN<FirstGradeRelationManager> self) {
  const int32_t mode = self.mConfigTaskMode();
  // Leaves before any random number is drawn or any field or sign is changed.
  if (mode != 23 && mode != 118) return;
  game::tasks::RandomDraws random(f, relationNames());
  auto r = [&] { return random.next(); };
  auto cut = [](double v) { return double(pc::toInt32(v)); };
  NN<FirstGradeRelationRenderer> display = f.deref(self.mNativeTaskRenderer());
  builtin::Array list = mDontRepeat(self);
  for (int32_t draw = 1;; ++draw) {
    display.step3SetOperatorSign(mode == 23 ? kRelationMinus : kRelationPlus);
    // The sum runs from 2 to 10 for range 0 and from 2 to 20 otherwise; a draw of 0.5 in range 0
    // gives 6.5, cut to 6. Starting at 2 leaves at least 1 for each addend.
    const double s = mTaskRange(self) == 0 ? cut(r() * 9 + 2) : cut(r() * 19 + 2);
    double a = 1, b = 1;
    // A sum of 2 splits only as 1 + 1, so no draw is spent on it. Otherwise a lies between 1 and s
    // - 1: with s = 10, a draw of 0.7 gives 7.3, cut to 7, and b = 3.
    if (s != 2) {
      a = cut((s - 1) * r() + 1);
      b = s - a;
    }
    // The subtraction takes away a or b: a fresh draw above 0.5 keeps a.
    const bool first = r() > 0.5;
    // With a = 7, b = 3 and first true, mode 23 puts 7 + 3 = 10 above 10 - 7 = 3, and mode 118
    // swaps the two lines. With first false the subtraction is 10 - 3 = 7.
    if (mode == 23) {
      self.set_mNumTask1Operand1(a);
      self.set_mNumTask1Operand2(b);
      self.set_mNumTask1Result(s);
      self.set_mNumTask2Operand1(s);
      self.set_mNumTask2Operand2(first ? a : b);
      self.set_mNumTask2Result(first ? b : a);
    } else {
      self.set_mNumTask2Operand1(a);
      self.set_mNumTask2Operand2(b);
      self.set_mNumTask2Result(s);
      self.set_mNumTask1Operand1(s);
      self.set_mNumTask1Operand2(first ? a : b);
      self.set_mNumTask1Result(first ? b : a);
    }
    self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(r() * 3)))));
    NN<builtin::Array> task(
        f.newArray(self.mNumTask1Operand1(), self.mNumTask1Operand2(), self.mNumTask1Result()).object());
    // The attempt number is passed along so that the redrawing ends. A rejected draw needs no
    // undoing, since the next pass overwrites the sign, all six numbers and the asked part.
    if (game::tasks::taskIsKept(f, list, task, draw)) {
      FirstGradeRelationManager_updateDontRepeatList(f, self, task);
      return;
    }
  }
}

bool FirstGradeRelationManager_step4ProcessAnswer(pc::FrameOf<FirstGradeRelationManager>& f,
                                                  NN<FirstGradeRelationManager> self, builtin::Array result) {
  const double answer = FirstGradeRelationManager_converResultToNumber(f, self, result);
  bool right = false;
  switch (self.mTaskType()) {
    case 2: right = answer == self.mNumTask2Operand1(); break;
    case 1: right = answer == self.mNumTask2Operand2(); break;
    case 0: right = answer == self.mNumTask2Result(); break;
    default: break;
  }
  f.deref(self.mNativeTaskRenderer()).step8SetAnswerValue(result, !right, right);
  return right;
}

int32_t FirstGradeRelationManager_getRandomInt(pc::FrameOf<FirstGradeRelationManager>& f,
                                               NN<FirstGradeRelationManager> self, int32_t from, int32_t to) {
  return game::tasks::randomInt(f, relationNames(), from, to);
}

double FirstGradeRelationManager_converResultToNumber(pc::FrameOf<FirstGradeRelationManager>& f,
                                                      NN<FirstGradeRelationManager> self, builtin::Array result) {
  return game::tasks::answerNumber(f, relationNames(), pc::Value(result));
}

// Installs a new array instead of emptying the old one, so a list handle fetched earlier no longer
// refers to the field's list.
void FirstGradeRelationManager_resetDontRepeatArray(pc::FrameOf<FirstGradeRelationManager>& f,
                                                    NN<FirstGradeRelationManager> self) {
  set_mDontRepeat(self, f.construct<builtin::Array>());
}

void FirstGradeRelationManager_updateDontRepeatList(pc::FrameOf<FirstGradeRelationManager>& f,
                                                    NN<FirstGradeRelationManager> self, builtin::Array task) {
  // The position is worked on in a local and must be stored back afterwards, or the next record
  // would start from the old position.
  uint32_t pointer = mDontRepeatArrayPointer(self);
  game::tasks::rememberTask(f, mDontRepeat(self), mConfigDontRepeatDepth(self), pointer, f.deref(task));
  set_mDontRepeatArrayPointer(self, pointer);
}

bool FirstGradeRelationManager_wasTaskAlreadyUsed(pc::FrameOf<FirstGradeRelationManager>& f,
                                                  NN<FirstGradeRelationManager> self, builtin::Array task) {
  return game::tasks::taskWasUsed(f, mDontRepeat(self), f.deref(task));
}

}  // namespace game::impl
