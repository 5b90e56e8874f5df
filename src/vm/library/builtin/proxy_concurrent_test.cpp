// Proxy, Mutex, Condition and the memory intrinsics as the declared library
// binds them: the Proxy defaults' errors, the handlers the class object
// finds under the library's glint_proxy URI, construction and the errors of
// the concurrency classes, a terminated waiter's unwinding, casi32's range.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <climits>
#include <cstring>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "vm/builtins/concurrent/concurrent_objects.h"
#include "vm/builtins/proxy/proxy_object.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/exception.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/workers/isolate.h"
#include "vm/library/builtin/builtin_block.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

class ProxyConcurrentLibraryTest : public BuiltinLibraryCoreTest {
 protected:
  Atom str(const char* s) { return core_->internStringLatin1(s)->toAtom(); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom num(double d) { return atomFromDouble(heap_->c(), d); }
  // The error a call raised, "Class #id", or "" when none.
  template <class F>
  std::string raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      // By class: the glint.errors classes take Error's name.
      std::string cls = Traits::print(static_cast<ScriptObject*>(atomPointer(v))->traits());
      return cls.substr(cls.rfind(':') + 1) + " #" + text(top()->getPublicProperty(v, "errorID"));
    }
    return "";
  }
  ScriptObject* construct(uint32_t number, std::initializer_list<Atom> args = {}) {
    Atom argv[4] = {kNullObjectAtom};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(cls(number)->construct(argc, argv)));
  }
  MutexObject* mutex() { return static_cast<MutexObject*>(construct(MutexObject::kClassNumber)); }
  ConditionObject* condition(MutexObject* m) {
    return static_cast<ConditionObject*>(construct(ConditionObject::kClassNumber, {m->toAtom()}));
  }
};

// The class object finds all nine handlers under the library's proxy
// namespace; a Proxy that overrides nothing raises each default's error.
// (The multiname forms, call and descendants, need the QName class: the
// proxy's own tests run them over a stand-in.)
TEST_F(ProxyConcurrentLibraryTest, ProxyDefaultsRaiseTheirErrors) {
  auto* proxyClass = static_cast<ProxyClass*>(cls(ProxyClass::kClassNumber));
  for (uint32_t h = 0; h < ProxyClass::kHandlerCount; ++h)
    EXPECT_EQ(bindingKind(proxyClass->binding(ProxyClass::Handler(h))), BindingKind::Method)
        << ProxyClass::kHandlerNames[h];
  auto* p = static_cast<ProxyObject*>(construct(ProxyClass::kClassNumber));
  Atom x = str("x");
  struct Row {
    const char* what;
    std::function<void()> op;
    const char* error;
  };
  const Row rows[] = {
      {"get", [&] { p->getAtomProperty(x); }, "IllegalOperationError #2088"},
      {"set", [&] { p->setUintProperty(1, x); }, "IllegalOperationError #2089"},
      {"has", [&] { p->hasUintProperty(2); }, "IllegalOperationError #2091"},
      {"delete", [&] { p->deleteAtomProperty(x); }, "IllegalOperationError #2092"},
      {"next name index", [&] { p->nextNameIndex(0); }, "IllegalOperationError #2105"},
      {"next name", [&] { p->nextName(1); }, "IllegalOperationError #2106"},
      {"next value", [&] { p->nextValue(1); }, "IllegalOperationError #2107"},
  };
  for (const Row& r : rows) EXPECT_EQ(raised(r.op), r.error) << r.what;
}

// Construction, ownership errors and the condition's checks, as script
// sees them; the core runs in a worker group, so workers are supported.
TEST_F(ProxyConcurrentLibraryTest, MutexAndConditionChecks) {
  EXPECT_TRUE(static_cast<MutexClass*>(cls(MutexObject::kClassNumber))->get_isSupported());
  EXPECT_TRUE(static_cast<ConditionClass*>(cls(ConditionObject::kClassNumber))->get_isSupported());
  MutexObject* m = mutex();
  EXPECT_EQ(raised([&] { construct(ConditionObject::kClassNumber, {kNullObjectAtom}); }), "ArgumentError #2007");
  ConditionObject* c = condition(m);
  EXPECT_EQ(c->mutexObject(), m);
  // The mutex getter (a native) through its binding.
  EXPECT_EQ(top()->getPublicProperty(c->toAtom(), "mutex"), m->toAtom());
  // Ownership: lock twice, unlock twice, a third unlock is refused.
  m->lock();
  m->lock();
  m->unlock();
  m->unlock();
  EXPECT_EQ(raised([&] { m->unlock(); }), "IllegalOperationError #1514");
  EXPECT_TRUE(m->tryLock());
  m->unlock();
  // Condition calls need the mutex, and a valid timeout.
  EXPECT_EQ(raised([&] { c->wait(-1); }), "IllegalOperationError #1518");
  EXPECT_EQ(raised([&] { c->notify(); }), "IllegalOperationError #1516");
  EXPECT_EQ(raised([&] { c->notifyAll(); }), "IllegalOperationError #1517");
  m->lock();
  for (double bad : {-2.0, -0.5, double(-INFINITY), double(NAN)}) EXPECT_EQ(raised([&] { c->wait(bad); }), "ArgumentError #1515") << bad;
  EXPECT_TRUE(c->wait(0));  // timed out, the mutex taken back
  EXPECT_TRUE(c->wait(0.2));
  EXPECT_TRUE(m->state()->ownedByCaller());
  c->notify();
  c->notifyAll();
  m->unlock();
}

// The locks' telemetry spans, only while telemetry is on: lock's opens and
// closes once the mutex is held (while another thread holds it, nothing is
// open), tryLock's and wait's cover the call; an error before the wait
// opens none.
TEST_F(ProxyConcurrentLibraryTest, LocksReportTelemetrySpans) {
  static int telemetryObject;
  static std::vector<std::string> events;
  static std::atomic<int> open{0};
  events.clear();
  DiagnosticsHooks& hooks = diagnosticsHooks();
  hooks.beginSpan.store([](void* t, const char* name) -> void* {
    EXPECT_EQ(t, &telemetryObject);
    events.push_back(std::string("+") + name);
    open.fetch_add(1);
    return const_cast<char*>(name);
  });
  hooks.endSpan.store([](void*, void* token) {
    events.push_back(std::string("-") + static_cast<const char*>(token));
    open.fetch_sub(1);
  });
  MutexObject* m = mutex();
  ConditionObject* c = condition(m);
  m->lock();
  m->unlock();
  EXPECT_TRUE(events.empty());
  core_->setTelemetryHook(&telemetryObject);
  // Held elsewhere: the lock waits with no span open, then marks the
  // acquisition.
  std::atomic<int> step{0};
  std::thread holder([&] {
    m->state()->lock(nullptr);
    step.store(1);
    while (step.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(open.load(), 0);
    m->state()->unlock();
  });
  while (step.load() < 1) std::this_thread::yield();
  EXPECT_FALSE(m->tryLock());
  step.store(2);
  m->lock();
  holder.join();
  EXPECT_TRUE(m->tryLock());
  EXPECT_TRUE(c->wait(1));
  m->unlock();
  m->unlock();
  EXPECT_EQ(raised([&] { c->wait(0); }), "IllegalOperationError #1518");
  core_->setTelemetryHook(nullptr);
  m->lock();
  m->unlock();
  hooks.beginSpan.store(nullptr);
  hooks.endSpan.store(nullptr);
  const std::vector<std::string> expected = {
      "+.player.mutex.trylock", "-.player.mutex.trylock", "+.player.mutex.lock",    "-.player.mutex.lock",
      "+.player.mutex.trylock", "-.player.mutex.trylock", "+.player.condition.wait", "-.player.condition.wait"};
  EXPECT_EQ(events, expected);
}

// A condition that reaches this toplevel again (from another worker) is
// the registered object; one that arrives new answers mutex with the Mutex
// this toplevel already has for its state.
TEST_F(ProxyConcurrentLibraryTest, SharedStatesMapToOneObjectPerToplevel) {
  MutexObject* m = mutex();
  ConditionObject* c = condition(m);
  EXPECT_EQ(ConditionObject::wrapperFor(top(), c->state()), c);
  EXPECT_EQ(MutexObject::wrapperFor(top(), m->state()), m);
  SharedRef<ConditionState> arrived(new ConditionState(m->state()));
  ConditionObject* other = ConditionObject::wrapperFor(top(), arrived.get());
  EXPECT_NE(other, c);
  EXPECT_EQ(other->mutexObject(), m);
}

// Transfers carry the states: each receiving toplevel answers its one
// object for a state (the sender's toplevel its own), and a condition's
// mutex there is that toplevel's Mutex for the mutex state. Across two
// cores on two threads a waiter on the received condition is woken by a
// notification from the sender's side.
TEST_F(ProxyConcurrentLibraryTest, TransfersCarryTheStates) {
  MutexObject* m = mutex();
  ConditionObject* c = condition(m);
  MutexTransfer mt(m->state());
  ConditionTransfer ct(c->state());
  EXPECT_EQ(mt.materialize(top()), m->toAtom());
  EXPECT_EQ(ct.materialize(top()), c->toAtom());
  GCRoot<Toplevel> other(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
  Atom m2 = mt.materialize(other.get());
  auto* c2 = static_cast<ConditionObject*>(atomPointer(ct.materialize(other.get())));
  EXPECT_NE(m2, m->toAtom());
  EXPECT_EQ(mt.materialize(other.get()), m2);
  EXPECT_EQ(c2->mutexObject()->toAtom(), m2);
  EXPECT_EQ(c2->state(), c->state());

  std::atomic<int> step{0};
  std::thread receiver([&] {
    installRecordBuiltinLibraryLoader();
    testing::ThreadHeap heap;
    exec::ExecutionManager exec;
    testing::WorkerTestCore core(heap.c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(core);
    GCRoot<Toplevel> there(heap.c(), createBuiltinToplevel(&core, nullptr));
    auto* cond = static_cast<ConditionObject*>(atomPointer(ct.materialize(there.get())));
    MutexObject* mx = cond->mutexObject();
    EXPECT_EQ(mx->state(), m->state());
    mx->lock();
    step.store(1);
    // Woken by the sender's notification, not by the timeout.
    EXPECT_FALSE(cond->wait(60000));
    mx->unlock();
  });
  while (step.load() < 1) std::this_thread::yield();
  m->lock();  // free once the receiver waits
  c->notify();
  m->unlock();
  receiver.join();
}

// A worker terminated while it waits for a mutex unwinds with the
// uncatchable 1513 and does not own the mutex.
TEST_F(ProxyConcurrentLibraryTest, ATerminatedWaiterUnwindsWithoutTheMutex) {
  MutexObject* m = mutex();
  SharedRef<MutexState> state(m->state());
  std::atomic<bool> held{false}, release{false};
  std::thread owner([&] {
    state->lock(nullptr);
    held = true;
    while (!release) std::this_thread::yield();
    state->unlock();
  });
  while (!held) std::this_thread::yield();
  Isolate* self = isolateOfCore(core_.get());
  ASSERT_NE(self, nullptr);
  std::thread killer([&] {
    while (!state->hasWaiters()) std::this_thread::yield();
    self->interrupt();
    self->wakeWaits();
  });
  uint32_t flags = 0;
  int32_t id = 0;
  try {
    m->lock();
  } catch (const ScriptException& x) {
    flags = x.exception->flags();
    id = atomToInt32(top()->getPublicProperty(x.exception->value(), "errorID"));
  }
  killer.join();
  EXPECT_EQ(id, 1513);
  EXPECT_TRUE(flags & Exception::kNotCatchableByScript);
  EXPECT_FALSE(state->ownedByCaller());
  release = true;
  owner.join();
  EXPECT_FALSE(state->ownedByCaller());
}

// casi32 swaps a word of the caller's domain memory (the default 1024
// bytes here) and answers what the word held; any address that is not an
// aligned word inside the memory is refused.
TEST_F(ProxyConcurrentLibraryTest, Casi32SwapsAlignedWordsInsideTheMemory) {
  ScriptObject* global = top()->builtinGlobal();
  DomainEnv* env = top()->builtinEnv()->domainEnv();
  auto word = [&](int32_t at) {
    int32_t v;
    std::memcpy(&v, env->memoryBase() + at, 4);
    return v;
  };
  EXPECT_EQ(casi32Native(global, 0, 0, 5), 0);
  EXPECT_EQ(word(0), 5);
  EXPECT_EQ(casi32Native(global, 0, 0, 7), 5);  // not swapped
  EXPECT_EQ(word(0), 5);
  EXPECT_EQ(casi32Native(global, 1020, 0, -1), 0);
  EXPECT_EQ(word(1020), -1);
  for (int32_t bad : {2, 1021, 1022, 1024, -4, INT32_MIN})
    EXPECT_EQ(raised([&] { casi32Native(global, bad, 0, 1); }), "RangeError #1506") << bad;
  mfenceNative(global);
}

}  // namespace
}  // namespace tq
