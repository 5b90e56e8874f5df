// Mutex's and Condition's precompiled half: the constructors run the native
// initialisers (called directly: the bodies cannot name private natives).
#include "bodies/Concurrent.bodies.h"
#include "builtin/glint/concurrent/Condition.h"
#include "builtin/glint/concurrent/Mutex.h"
#include "vm/builtins/concurrent/concurrent_objects.h"
#include "vm/exec/pcrt/support.h"

namespace builtin::impl {

void Mutex_ctor(pc::FrameOf<builtin::glint_concurrent::Mutex>&, NN<builtin::glint_concurrent::Mutex> self) {
  static_cast<tq::MutexObject*>(self.p)->ctor();
}

void Condition_ctor(pc::FrameOf<builtin::glint_concurrent::Condition>&, NN<builtin::glint_concurrent::Condition> self,
                    builtin::glint_concurrent::Mutex mutex) {
  static_cast<tq::ConditionObject*>(self.p)->ctor(pc::Value(mutex));
}

}  // namespace builtin::impl
