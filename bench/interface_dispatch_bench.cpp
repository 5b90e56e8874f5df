// An interface call through a single-method bucket and through a shared
// search stub, against a call by dispatch id and a late-bound call by name
// of the same method.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "vm/core/model/interface_table.h"
#include "vm/core/model/model_world.h"
#include "vm/exec/support/aot_support.h"

namespace bench_interface_dispatch {

namespace {

using namespace tq;
namespace bw = tq::blockwriter;

// Times four ways of reaching a method that just returns 1, so that the differences between the
// results come from dispatch. One world, built on first use and shared by the benchmarks,
// assembles a block with two interfaces and two classes, loads it, makes an instance of each class
// and picks the interface methods to call. It also keeps a call frame open, whose link the
// precompiled-code helpers take as their caller. Each benchmark then passes an instance as
// receiver in slot 0 of the argument array.
constexpr int kWide = 14;  // twice the bucket count: some bucket is shared

// Ignores its arguments and does next to no work, which keeps the callee's share of each timing
// small and equal.
Atom answer(MethodEnv*, int32_t, Atom*) { return atomFromInt32(1); }

// Interfaces K (k0) and I (m0..m13); S implements K, A implements I. A
// function `body` stands for the calling precompiled method.
struct World : testing::ModelWorld {
  ConstantPool* pool = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> env;
  std::unique_ptr<testing::RcRoot<ClassClosure>> s, a;
  std::unique_ptr<testing::RcRoot<ScriptObject>> sObj, aObj;
  std::unique_ptr<GCRoot<FunctionEnv>> body;
  std::unique_ptr<CallFrameScope> frame;
  MethodInfo* k0 = nullptr;
  MethodInfo* shared = nullptr;  // an I method in a bucket with another
  std::string sharedName;

  World() {
    setUp();
    bw::BlockWriter w;
    auto& p = w.pool();
    auto method = [&] { return w.addMethod(bw::MethodDesc()); };
    uint32_t ns = p.ns(bw::NamespaceKind::Package, "t");
    bw::ClassDesc k(p.qname(ns, "K"), method(), method());
    k.withFlags(bw::instance_flags::kInterface);
    uint32_t k0Id = method();
    k.instanceTrait(bw::Trait::method(p.qname(ns, "k0"), k0Id));
    w.addClass(k);
    bw::ClassDesc i(p.qname(ns, "I"), method(), method());
    i.withFlags(bw::instance_flags::kInterface);
    uint32_t iIds[kWide];
    for (int n = 0; n < kWide; ++n)
      i.instanceTrait(bw::Trait::method(p.qname(ns, "m" + std::to_string(n)), iIds[n] = method()));
    w.addClass(i);
    bw::ClassDesc sc(p.publicName("S"), method(), method());
    sc.extends(p.publicName("Object")).implements({p.qname(ns, "K")});
    // The class's k0 has a public name and a method id of its own; `k0Id` still means the
    // interface's method, which is what the interface call is given.
    sc.instanceTrait(bw::Trait::method(p.publicName("k0"), method()));
    w.addClass(sc);
    bw::ClassDesc ac(p.publicName("A"), method(), method());
    ac.extends(p.publicName("Object")).implements({p.qname(ns, "I")});
    for (int n = 0; n < kWide; ++n)
      ac.instanceTrait(bw::Trait::method(p.publicName("m" + std::to_string(n)), method()));
    w.addClass(ac);
    uint32_t bodyId = method();
    w.addScript(bw::ScriptDesc(method()));
    pool = read(w.finish());
    // No method has a bytecode body, so all of them, constructors and initializers included, get
    // the native function before anything is constructed.
    for (uint32_t m = 0; m < pool->methods.size(); ++m) on(pool, pool->methods[m], answer);
    env = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    ScopeChain* scope = ScopeChain::create(b->vtable(), env->get(), b->shape(), b, top()->publicNamespace());
    s = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool->instanceTraits[2], top()->objectClass(), scope));
    a = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool->instanceTraits[3], top()->objectClass(), scope));
    Atom argv[1] = {kNullObjectAtom};
    sObj = std::make_unique<testing::RcRoot<ScriptObject>>(
        c(), static_cast<ScriptObject*>(atomPointer(s->get()->construct(0, argv))));
    aObj = std::make_unique<testing::RcRoot<ScriptObject>>(
        c(), static_cast<ScriptObject*>(atomPointer(a->get()->construct(0, argv))));
    k0 = pool->methods[k0Id];
    int perBucket[DispatchTable::kInterfaceBuckets] = {};
    for (uint32_t id : iIds) ++perBucket[interfaceBucketIndex(pool->methods[id])];
    // Stops at the first method whose bucket holds more than one: if m0 sits alone and m1 and m5
    // collide, m1 is taken. With no more methods than buckets, `shared` could stay null.
    for (int n = 0; n < kWide && !shared; ++n)
      if (perBucket[interfaceBucketIndex(pool->methods[iIds[n]])] > 1) {
        shared = pool->methods[iIds[n]];
        sharedName = "m" + std::to_string(n);
      }
    body = std::make_unique<GCRoot<FunctionEnv>>(c(), FunctionEnv::create(pool->methods[bodyId], scope));
    // The frame gets the environment as a bare integer, so `body` must keep it alive as long as
    // the frame exists.
    frame = std::make_unique<CallFrameScope>(core(), reinterpret_cast<uintptr_t>(body->get()));
  }
  ~World() {
    // Members would otherwise be destroyed after this body, and so after tearDown; the frame goes
    // first because it refers to `body`.
    frame.reset();
    body.reset();
    sObj.reset();
    aObj.reset();
    s.reset();
    a.reset();
    env.reset();
    tearDown();
  }
};

World& world() {
  static World w;
  return w;
}

void BM_InterfaceCallSingleMethodBucket(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    Atom argv[1] = {w.sObj->get()->toAtom()};
    benchmark::DoNotOptimize(callInterfaceMethod(w.k0, 0, argv));
  }
}
BENCHMARK(BM_InterfaceCallSingleMethodBucket);

void BM_InterfaceCallSearchStub(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    Atom argv[1] = {w.aObj->get()->toAtom()};
    benchmark::DoNotOptimize(callInterfaceMethod(w.shared, 0, argv));
  }
}
BENCHMARK(BM_InterfaceCallSearchStub);

// What precompiled code does: find the environment, then call it.
void BM_InterfaceFindThenCallSearchStub(benchmark::State& state) {
  World& w = world();
  CallFrameLink* link = &w.frame->link();
  for (auto _ : state) {
    Atom argv[1] = {w.aObj->get()->toAtom()};
    benchmark::DoNotOptimize(aotFindInterfaceMethod(link, w.shared, argv[0])->invoke(0, argv));
  }
}
BENCHMARK(BM_InterfaceFindThenCallSearchStub);

void BM_DispatchIdCall(benchmark::State& state) {
  World& w = world();
  ScriptObject* o = w.aObj->get();
  // The public name finds A's own method, not the interface's. The id is resolved before the loop,
  // leaving the vtable fetch and the invoke to be timed.
  uint32_t id = bindingIndex(w.top()->getBinding(o->traits(), w.pub(w.sharedName.c_str())));
  for (auto _ : state) {
    Atom argv[1] = {o->toAtom()};
    benchmark::DoNotOptimize(o->vtable()->methodEnv(id)->invoke(0, argv));
  }
}
BENCHMARK(BM_DispatchIdCall);

void BM_LateBoundCallByName(benchmark::State& state) {
  World& w = world();
  CallFrameLink* link = &w.frame->link();
  Multiname m = w.pub(w.sharedName.c_str());
  for (auto _ : state) {
    Atom argv[1] = {w.aObj->get()->toAtom()};
    // The count is 1 here because it includes the receiver; the other calls pass 0 with the same
    // one-element array.
    benchmark::DoNotOptimize(aotCallPropertyLate(link, &m, 1, argv));
  }
}
BENCHMARK(BM_LateBoundCallByName);

}  // namespace

}  // namespace bench_interface_dispatch
