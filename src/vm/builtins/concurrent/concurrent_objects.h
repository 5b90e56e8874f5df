// The script objects of Mutex (class 51) and Condition (class 52), and the
// domain memory intrinsics casi32 and mfence of their script.
//
// Each object holds one counted reference to its shared state
// (shared_state.h) and is registered as its toplevel's wrapper of that
// state, so a state that reaches a worker again (a channel, a shared
// property) answers the same object there. A wait that the worker's
// termination or script timeout ends unwinds (1513, or the timeout error)
// without the mutex held.
//
// Lock, tryLock and wait are telemetry spans (".player.mutex.lock",
// ".player.mutex.trylock", ".player.condition.wait") through the core's
// diagnostics hooks. Not built here: the channel items that carry the
// states between workers (the player's message channels).
#pragma once

#include <cstdint>

#include "vm/builtins/concurrent/shared_state.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/value.h"
#include "vm/exec/workers/channel_item.h"

namespace tq {

// Whether this toplevel's player supports workers: for now, whether its
// core runs inside a worker group. Seam: the player's own test.
bool workersSupported(Toplevel* toplevel);

class MutexObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 51;
  static ScriptObject* createInstance(ClassClosure* cls);
  // The toplevel's Mutex for a state: the one registered for it, else a new
  // one made and registered without running the constructor.
  static MutexObject* wrapperFor(Toplevel* toplevel, MutexState* state);

  MutexObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}
  // Unlocks what the destroying thread still owns, then lets the state go.
  ~MutexObject() override;

  // --- natives -----------------------------------------------------------------------------
  // Error 1520 without worker support.
  void ctor();
  void lock();
  bool tryLock();
  // IllegalOperationError 1514 for a caller that does not own the mutex.
  void unlock();

  MutexState* state() const { return state_.get(); }

 private:
  SharedRef<MutexState> state_;
};

class MutexClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  using ClassClosure::ClassClosure;
  bool get_isSupported() { return workersSupported(toplevel()); }
};

class ConditionObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 52;
  static ScriptObject* createInstance(ClassClosure* cls);
  // The toplevel's Condition for a state (as MutexObject::wrapperFor); its
  // mutex property is filled on first read.
  static ConditionObject* wrapperFor(Toplevel* toplevel, ConditionState* state);

  ConditionObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}
  ~ConditionObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // --- natives -----------------------------------------------------------------------------
  // Error 1519 without worker support; ArgumentError 2007 ("mutex") for
  // null. The value is a Mutex (the script constructor's typed parameter).
  void ctor(pc::Value mutex);
  // The condition's Mutex in this toplevel.
  MutexObject* mutexObject();
  // The mutex getter: that Mutex as a value.
  pc::Value get_mutex();
  // ArgumentError 1515 for a negative timeout other than -1 (and NaN);
  // IllegalOperationError 1518 when the caller does not own the mutex. True
  // when the timeout passed without a notification.
  bool wait(double timeoutMs);
  // IllegalOperationError 1516 / 1517 when the caller does not own the mutex.
  void notify();
  void notifyAll();

  ConditionState* state() const { return state_.get(); }

 private:
  GCMemberRC<ScriptObject> mutex_;
  SharedRef<ConditionState> state_;
};

class ConditionClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  using ClassClosure::ClassClosure;
  bool get_isSupported() { return workersSupported(toplevel()); }
};

// A Mutex or Condition on its way to another worker (a channel message or
// a shared property): the same state, counted while in flight; each
// receiving toplevel answers its one object for that state.
class MutexTransfer final : public ChannelItem {
 public:
  explicit MutexTransfer(MutexState* state) : state_(state) {}
  Atom materialize(Toplevel* toplevel) override;
  MutexState* state() const { return state_.get(); }

 private:
  SharedRef<MutexState> state_;
};

class ConditionTransfer final : public ChannelItem {
 public:
  explicit ConditionTransfer(ConditionState* state) : state_(state) {}
  Atom materialize(Toplevel* toplevel) override;
  ConditionState* state() const { return state_.get(); }

 private:
  SharedRef<ConditionState> state_;
};

// kestrel.intrinsics.memory: `self` is the defining script's global.
void mfenceNative(ScriptObject* self);
// Compare-and-swap of the 32-bit word at `address` of the calling code's
// domain memory; answers the word's former value. RangeError 1506 for an
// address that is negative, not a multiple of 4 or past the last word.
int32_t casi32Native(ScriptObject* self, int32_t address, int32_t expected, int32_t value);

}  // namespace tq
