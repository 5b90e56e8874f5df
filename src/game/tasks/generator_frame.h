// The frame operations every task generator has in the same form: the
// random whole number, the number a reply spells, and the no-repeat list's
// three operations. TQ_GENERATOR_FRAME writes them for one generator over
// its own fields (the bodies header of the generator declares them).
//
// The body file using it names a function returning the names the frame
// calls ("Math", "random", "toFixed"): the literal scan reads each body
// file on its own, so the names are written where they are used.
//
// These are macros, not templates: a generator's private fields are free
// accessors of game::impl that its bodies header alone declares (argument
// lookup on the generator's type does not find them), and its operations
// are functions named after it.
#pragma once

#include <cmath>
#include <cstdint>

#include "tasks/task_frame.h"

namespace game::tasks {

// The configured task type that asks a part drawn anew for every task.
inline constexpr int32_t kAnyAskedPart = 3;

// Two numbers, their result and the sign between them: one draw of a
// two-operand generator's rule.
struct TwoOperandTask {
  double left, right, result;
  int32_t sign;
};

// The hooks of a two-operand generator that has nothing more to do: no
// field of its own to start, and no mode that fixes the asked part.
template <class Gen>
void startNothingMore(pc::Frame&, NN<Gen>) {}
template <class Gen>
bool askedPartFixed(pc::Frame&, NN<Gen>, RandomDraws&, int32_t) {
  return false;
}

}  // namespace game::tasks

#define TQ_GENERATOR_FRAME(Gen, names)                                                                               \
  int32_t Gen##_getRandomInt(pc::FrameOf<Gen>& f, NN<Gen> self, int32_t from, int32_t to) {                          \
    return game::tasks::randomInt(f, names(), from, to);                                                             \
  }                                                                                                                  \
  double Gen##_converResultToNumber(pc::FrameOf<Gen>& f, NN<Gen> self, builtin::Array result) {                      \
    return game::tasks::answerNumber(f, names(), pc::Value(result));                                                 \
  }                                                                                                                  \
  void Gen##_resetDontRepeatArray(pc::FrameOf<Gen>& f, NN<Gen> self) {                                               \
    set_mDontRepeat(self, f.construct<builtin::Array>());                                                            \
  }                                                                                                                  \
  void Gen##_updateDontRepeatList(pc::FrameOf<Gen>& f, NN<Gen> self, builtin::Array task) {                          \
    uint32_t pointer = mDontRepeatArrayPointer(self);                                                                \
    game::tasks::rememberTask(f, mDontRepeat(self), mConfigDontRepeatDepth(self), pointer, f.deref(task));           \
    set_mDontRepeatArrayPointer(self, pointer);                                                                      \
  }                                                                                                                  \
  bool Gen##_wasTaskAlreadyUsed(pc::FrameOf<Gen>& f, NN<Gen> self, builtin::Array task) {                            \
    return game::tasks::taskWasUsed(f, mDontRepeat(self), f.deref(task));                                            \
  }

// The start every generator shares: the mode and asked part configured and
// current, the range from the engine, an empty no-repeat list, then the
// view's next task. `more(f, self)` runs before the list is made, for a
// generator that keeps more of the game's state.
#define TQ_GENERATOR_START_WITH(Gen, more)                                                                           \
  void Gen##_step2Start(pc::FrameOf<Gen>& f, NN<Gen> self, int32_t taskMode, int32_t taskType) {                     \
    self.set_mConfigTaskMode(taskMode);                                                                              \
    self.set_mTaskMode(taskMode);                                                                                    \
    set_mConfigTaskType(self, taskType);                                                                             \
    self.set_mTaskType(taskType);                                                                                    \
    set_mTaskRange(self, f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange());                             \
    more(f, self);                                                                                                   \
    set_mDontRepeat(self, f.construct<builtin::Array>());                                                            \
    f.deref(f.deref(mApp(self)).mGameView()).setNextTask();                                                          \
  }
#define TQ_GENERATOR_START(Gen) TQ_GENERATOR_START_WITH(Gen, game::tasks::startNothingMore<Gen>)

// A two-operand generator: left op right = result, any of the three asked
// (2 the left, 1 the right, 0 the result). Its rule draw(f, random, mode,
// range, task) fills a TwoOperandTask, false for a mode without one (the
// last task and sign stay). Each draw takes the numbers first, then with
// the any-part setting the asked part; a draw whose record (the numbers
// and the mode) repeats one of the last three is drawn again, at most
// kMaxTaskDraws times (then the last is kept).
//
// TQ_TWO_OPERAND_GENERATOR_WITH adds the two hooks: more(f, self) as in
// TQ_GENERATOR_START_WITH, and asked(f, self, random, mode), which may set
// the asked part itself for its mode and return true (no any-part draw).
#define TQ_TWO_OPERAND_GENERATOR_WITH(Gen, Renderer, names, draw, more, asked)                                       \
  void Gen##_ctor(pc::FrameOf<Gen>& f, NN<Gen> self) {                                                               \
    f.superConstruct<builtin::Object>(self);                                                                         \
    const double nan = std::nan("");                                                                                 \
    self.set_mNumOperand1(nan);                                                                                      \
    self.set_mNumOperand2(nan);                                                                                      \
    self.set_mNumResult(nan);                                                                                        \
    set_mConfigDontRepeatDepth(self, 3u);                                                                            \
    set_mApp(self, f.classOf<game::AppSettings>().mApp());                                                           \
    set_mGameEngine(self, f.deref(mApp(self)).mGameEngine());                                                        \
    self.set_mNativeTaskRenderer(f.construct<Renderer>(Gen(self)));                                                  \
    set_mTypesAll(self, f.construct<builtin::Array>(int32_t(2), int32_t(1), int32_t(0)));                            \
  }                                                                                                                  \
  TQ_GENERATOR_START_WITH(Gen, more)                                                                                 \
  void Gen##_step3GenerateTask(pc::FrameOf<Gen>& f, NN<Gen> self) {                                                  \
    game::tasks::RandomDraws random(f, names());                                                                     \
    const int32_t mode = self.mConfigTaskMode(), range = mTaskRange(self);                                           \
    NN<Renderer> display = f.deref(self.mNativeTaskRenderer());                                                      \
    builtin::Array list = mDontRepeat(self);                                                                         \
    game::tasks::TwoOperandTask t{};                                                                                 \
    for (int32_t attempt = 1;; ++attempt) {                                                                          \
      if (!draw(f, random, mode, range, t)) return;                                                                  \
      display.step3SetOperatorSign(t.sign);                                                                          \
      self.set_mNumOperand1(t.left);                                                                                 \
      self.set_mNumOperand2(t.right);                                                                                \
      self.set_mNumResult(t.result);                                                                                 \
      if (!asked(f, self, random, mode) && mConfigTaskType(self) == game::tasks::kAnyAskedPart)                      \
        self.set_mTaskType(f.toInt32(f.deref(mTypesAll(self)).at(uint32_t(pc::toInt32(random.next() * 3)))));        \
      NN<builtin::Array> task(f.newArray(t.left, t.right, t.result, self.mTaskMode()).object());                     \
      if (game::tasks::taskIsKept(f, list, task, attempt)) {                                                         \
        Gen##_updateDontRepeatList(f, self, task);                                                                   \
        return;                                                                                                      \
      }                                                                                                              \
    }                                                                                                                \
  }                                                                                                                  \
  bool Gen##_step4ProcessAnswer(pc::FrameOf<Gen>& f, NN<Gen> self, builtin::Array result) {                          \
    const double answer = Gen##_converResultToNumber(f, self, result);                                               \
    bool right = false;                                                                                              \
    switch (self.mTaskType()) {                                                                                      \
      case 2: right = answer == self.mNumOperand1(); break;                                                          \
      case 1: right = answer == self.mNumOperand2(); break;                                                          \
      case 0: right = answer == self.mNumResult(); break;                                                            \
      default: break;                                                                                                \
    }                                                                                                                \
    f.deref(self.mNativeTaskRenderer()).step8SetAnswerValue(result, !right, right);                                  \
    return right;                                                                                                    \
  }                                                                                                                  \
  TQ_GENERATOR_FRAME(Gen, names)
#define TQ_TWO_OPERAND_GENERATOR(Gen, Renderer, names, draw)                                                         \
  TQ_TWO_OPERAND_GENERATOR_WITH(Gen, Renderer, names, draw, game::tasks::startNothingMore<Gen>,                      \
                                game::tasks::askedPartFixed<Gen>)
