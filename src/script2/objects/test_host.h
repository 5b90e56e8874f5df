// A host for the tests of the script-2 model: version and script context
// set by the test, access that a test can refuse, function objects backed by
// C++ callables, boxing into plain wrapper objects, recorded warnings and
// faults.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/shared_tracking.h"

namespace tq::script2::testing {

// Arguments of a test function: args[0] is the first argument.
using TestFunction =
    std::function<Script2Value(Script2Object* self, Script2Value* args, uint32_t argc)>;

// A collected pointer a test host keeps for a test: in a root of its own,
// made at the first store, since the host's own memory is not traced.
// Counted targets take a counted root. Stores and release happen inside
// the target's collector.
template <class T, class Root = std::conditional_t<std::is_base_of_v<RcObjectBase, T>, GCRootRC<T>, GCRoot<T>>>
class HeldPointer {
 public:
  HeldPointer() = default;
  HeldPointer(const HeldPointer&) = delete;
  HeldPointer& operator=(const HeldPointer&) = delete;
  HeldPointer& operator=(T* p) {
    if (root_)
      *root_ = p;
    else if (p)
      root_ = std::make_unique<Root>(Collector::collectorOf(p), p);
    return *this;
  }
  T* get() const { return root_ ? root_->get() : nullptr; }
  operator T*() const { return get(); }
  void release() { root_.reset(); }

 private:
  std::unique_ptr<Root> root_;
};

// Objects a test host lists for a test, in order, each held counted by a
// root of its own (the list itself holds roots, no collected pointer).
class HeldObjects {
 public:
  void push_back(Script2Object* o) {
    roots_.push_back(std::make_unique<GCRootRC<Script2Object>>(Collector::collectorOf(o), o));
  }
  size_t size() const { return roots_.size(); }
  bool empty() const { return roots_.empty(); }
  Script2Object* operator[](size_t i) const { return roots_[i]->get(); }
  void clear() { roots_.clear(); }
  class Iterator {
   public:
    Iterator(const HeldObjects* list, size_t at) : list_(list), at_(at) {}
    Script2Object* operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const HeldObjects* list_;
    size_t at_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  std::vector<std::unique_ptr<GCRootRC<Script2Object>>> roots_;
};

// The movie version a test sets; the runtime is told of every change.
struct TestVersion {
  int value = 7;
  Script2Runtime* const* rt;
  TestVersion& operator=(int v) {
    value = v;
    if (*rt) (*rt)->movieVersionChanged();
    return *this;
  }
  operator int() const { return value; }
};

class TestHost : public Script2Host {
 public:
  Script2Runtime* rt = nullptr;
  TestVersion version{7, &rt};
  bool hasContext = false;
  Script2Context context;
  HeldPointer<Script2Object> refused;  // access to this object is refused
  std::vector<std::string> warnings;
  int faults = 0;
  int calls = 0;
  std::vector<TestFunction> functions;  // holds no collected pointer itself

  int movieVersion() override { return version; }
  int contextVersion = -1;  // the current context's movie version (-1: none)
  int currentContextMovieVersion() override { return contextVersion; }
  int rootVersion = -1;  // every clip's root timeline version (-1: none)
  int rootMovieVersionOf(Script2Timeline*) override { return rootVersion; }
  const Script2Context* scriptContext() override { return hasContext ? &context : nullptr; }
  bool canAccessObject(Script2Object* o) override { return o != refused; }
  void reportWarning(const char* text) override { warnings.push_back(text); }
  void reportFault(int) override { ++faults; }
  int changedNotices = 0, deletedNotices = 0;
  void memberChanged(Script2Object*, Script2String*) override { ++changedNotices; }
  void memberDeleted(Script2Object*, Script2String*) override { ++deletedNotices; }

  static void dispatcher(NativeCallRecord*) {}

  // The names given to tracked deletion, in call order.
  std::vector<std::string> trackedDeletes;
  bool deleteMemberTracked(Script2Object* o, const Script2Value& name) override {
    std::string text;
    if (Script2String* s = name.string())
      for (uint32_t i = 0; i < s->length(); ++i) text += char(s->chars()[i]);
    trackedDeletes.push_back(text);
    if (sharedTracking) return deleteScript2MemberTracked(o, name);
    return Script2Host::deleteMemberTracked(o, name);
  }
  void memberStoredTracked(Script2Object* o, const Script2Value& name) override {
    if (sharedTracking) markScript2MemberChanged(o, name);
  }
  // With sharedTracking the host answers as the player does: tracked
  // deletions, stores and whole-object changes go through the shared-object
  // change tracking, whose notices are counted here.
  bool sharedTracking = false;
  bool remoteSharedObjects = false;
  int coreChanges = 0;
  void sharedObjectChanged(Script2Object* o) override {
    if (sharedTracking) markScript2ObjectChanged(o);
  }
  void sharedObjectCoreChanged(Script2Object*) override { ++coreChanges; }
  bool sharedObjectIsRemote(Script2Object*) override { return remoteSharedObjects; }

  Script2Value makeFunction(TestFunction f) {
    functions.push_back(std::move(f));
    Script2Object* o = Script2Object::create(*rt);
    o->setNativeDispatcher(&TestHost::dispatcher);
    o->setNativePeer(functions.size() - 1);
    return Script2Value::fromObject(*rt, o);
  }

  // Nested calls beyond this depth are refused with the abort flag set, as
  // the player's call refuses them (a recursing valueOf ends there).
  int callDepthLimit = 1000;
  int callDepth = 0;
  bool callFunction(Script2Object* fn, Script2Object* self, uint32_t argc) override {
    ++calls;
    ValueStack& stack = rt->argumentStack();
    Script2Value args[8];
    for (uint32_t i = 0; i < argc; ++i) {
      Script2Value v = stack.pop();
      if (i < 8) args[i] = v;
    }
    if (callDepth >= callDepthLimit || rt->abortFlag) {
      rt->abortFlag = true;
      return false;
    }
    if (!fn->extras() || !fn->extras()->dispatcher) return false;
    if (fn->extras()->dispatcher != &TestHost::dispatcher) {
      // A native function object: its dispatcher through a call record.
      ++callDepth;
      Script2Value self2 = self ? Script2Value::fromObject(*rt, self) : Script2Value();
      uint32_t n = argc < 8 ? argc : 8;
      Script2Value r = callNativeFunction(*rt, fn, self2, args, int32_t(n), false);
      --callDepth;
      stack.push(r);
      return false;
    }
    size_t index = fn->extras()->nativePeer;
    if (index >= functions.size()) return false;
    TestFunction f = functions[index];
    ++callDepth;
    Script2Value r = f(self, args, argc);
    --callDepth;
    stack.push(r);
    return false;
  }

  bool hasArgumentsAccessors = false;
  bool argumentsAccessors(Script2Value* getter, Script2Value* setter) override {
    if (!hasArgumentsAccessors) return false;
    *getter = makeFunction([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
    *setter = makeFunction([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
    return true;
  }

  Script2Value boxPrimitive(const Script2Value& v) override {
    int kind = v.kind();
    uint8_t objectKind = kind == kKindBoolean                         ? 5
                         : (kind == kKindString || kind == kKindName) ? 6
                                                                      : 4;
    Script2Object* o = Script2Object::create(*rt, 4, objectKind);
    Script2Value result = Script2Value::fromObject(*rt, o);
    if (objectKind == 6) o->setCollectedPeer(v.string());
    if (objectKind == 4) {
      // A Number wrapper's peer is its double, freed with the object.
      auto* d = static_cast<double*>(std::malloc(sizeof(double)));
      *d = v.doubleValue();
      o->setNativePeer(reinterpret_cast<uintptr_t>(d));
      o->setNativeDestroyCallback([](Script2Object*, uintptr_t peer) {
        std::free(reinterpret_cast<void*>(peer));
      });
    }
    o->setMemberByName("value", v);
    return result;
  }

  bool codePage = false;
  bool useCodePage() override { return codePage; }
  int32_t jitter = 0;
  int32_t timerJitter() override { return jitter; }
  // Objects announced to the debugger, in order (only while attached).
  HeldObjects announced;
  void objectCreated(Script2Object* o) override { announced.push_back(o); }
  // Objects a native changed as a whole, in order (only while attached).
  HeldObjects changed;
  void objectMembersChanged(Script2Object* o) override { changed.push_back(o); }
  // The contexts new objects record.
  HeldPointer<GCTraceableObject> creatorContext;
  HeldPointer<GCTraceableObject> effectiveContext;
  // Lets go of what the host holds for the test, before the runtime goes.
  virtual void releaseHeld() {
    refused.release();
    announced.clear();
    changed.clear();
    creatorContext.release();
    effectiveContext.release();
  }
  void currentSecurityContexts(GCTraceableObject** creator, GCTraceableObject** effective) override {
    *creator = creatorContext;
    *effective = effectiveContext;
  }
};

// A stand-in for the player's security context: a collected object the
// objects record without knowing its type.
class FakeSecurityContext : public GCTraceableObject {
 public:
  bool gcTrace(Collector*, size_t) override { return false; }
  int domain = 0;
};

class Script2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    tq::testing::ensureHeap();
    makeCollector(CollectorConfig());
  }
  void TearDown() override { destroy(); }
  void makeCollector(const CollectorConfig& config) {
    destroy();
    collector_ = std::make_unique<Collector>(config);
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
    host_ = std::make_unique<TestHost>();
    runtime_ = std::make_unique<Script2Runtime>(collector_.get(), host_.get());
    host_->rt = runtime_.get();
  }
  // The stress tests' collector: a small heap marked incrementally in 1 ms
  // slices, frees poisoned and the heap verified, so a stale pointer reads
  // poison and a missed barrier fails the verifier.
  void makeStressCollector() {
    CollectorConfig config;
    config.initialPages = 64;
    config.oneMillisecondSlices = true;
    makeCollector(config);
    c()->setVerifyHeap(true);
    c()->setPoisonFrees(true);
  }
  void destroy() {
    if (host_) host_->releaseHeld();
    runtime_.reset();
    host_.reset();
    scope_.reset();
    collector_.reset();
  }
  Collector* c() { return collector_.get(); }
  Script2Runtime& rt() { return *runtime_; }
  TestHost& host() { return *host_; }

  Script2Value name(const char* text) { return Script2Value::fromName(rt().intern(text)); }
  Script2Value num(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value str(const char* text) { return Script2Value::fromCString(rt(), text, 7); }
  Script2Value newObject(uint32_t capacity = 4, uint8_t kind = 0) {
    return Script2Value::fromObject(rt(), Script2Object::create(rt(), capacity, kind));
  }
  Script2Value newArray() { return Script2Value::newArray(rt()); }
  Script2Value get(Script2Object* o, const char* n) {
    Script2Member* m = o->findMemberCurrent(name(n));
    return m ? Script2Value::fromWord(m->value.word()) : Script2Value();
  }
  std::string text(const Script2Value& v) {
    char* t = toCString(rt(), v);
    std::string r(t);
    std::free(t);
    return r;
  }
  // The member names in enumeration order.
  std::string order(Script2Object* o) {
    std::string r;
    Script2MemberIterator it(o);
    while (Script2Member* m = it.next()) {
      if (!r.empty()) r += ",";
      Script2String* n = m->name();
      for (uint32_t i = 0; i < n->length(); ++i) r += char(n->chars()[i]);
    }
    return r;
  }

  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<TestHost> host_;
  std::unique_ptr<Script2Runtime> runtime_;
};

}  // namespace tq::script2::testing
