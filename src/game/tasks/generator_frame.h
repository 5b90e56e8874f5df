// The frame operations every task generator has in the same form: the
// random whole number, the number a reply spells, and the no-repeat list's
// three operations. TQ_GENERATOR_FRAME writes them for one generator over
// its own fields (the bodies header of the generator declares them).
//
// The body file using it names a function returning the names the frame
// calls ("Math", "random", "toFixed"): the literal scan reads each body
// file on its own, so the names are written where they are used.
#pragma once

#include "tasks/task_frame.h"

#define TQ_GENERATOR_FRAME(Gen, names)                                                                              \
  int32_t Gen##_getRandomInt(pc::FrameOf<Gen>& f, NN<Gen> self, int32_t from, int32_t to) {                   \
    return game::tasks::randomInt(f, names(), from, to);                                                  \
  }                                                                                                            \
  double Gen##_converResultToNumber(pc::FrameOf<Gen>& f, NN<Gen> self, builtin::Array result) {               \
    return game::tasks::answerNumber(f, names(), pc::Value(result));                                      \
  }                                                                                                            \
  void Gen##_resetDontRepeatArray(pc::FrameOf<Gen>& f, NN<Gen> self) {                                         \
    set_mDontRepeat(self, f.construct<builtin::Array>());                                                      \
  }                                                                                                            \
  void Gen##_updateDontRepeatList(pc::FrameOf<Gen>& f, NN<Gen> self, builtin::Array task) {                   \
    uint32_t pointer = mDontRepeatArrayPointer(self);                                                          \
    game::tasks::rememberTask(f, mDontRepeat(self), mConfigDontRepeatDepth(self), pointer, f.deref(task));     \
    set_mDontRepeatArrayPointer(self, pointer);                                                                \
  }                                                                                                            \
  bool Gen##_wasTaskAlreadyUsed(pc::FrameOf<Gen>& f, NN<Gen> self, builtin::Array task) {                     \
    return game::tasks::taskWasUsed(f, mDontRepeat(self), f.deref(task));                                      \
  }
