// The object model's common paths: making an instance, reading a slot by
// its binding against a dynamic property and a prototype hit, reading a
// method as a closure, and finding a script's global; filling, emptying and
// enumerating a dynamic object's members; making every class object of a
// deep inheritance chain; a precompiled body's read of a sealed class's
// slot through its generated accessor; and a typed call by dispatch id
// between precompiled methods beside the direct C++ call of its body (the
// rows of tq_bench_precompiled_calls, here beside the other Node peers).
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

#include "bodies/Kinds.bodies.h"
#include "pctest/tq/pc/Tier5.h"
#include "vm/core/model/model_world.h"
#include "vm/core/model/slot_site_table.h"
#include "vm/exec/pcrt/pc_world.h"

namespace bench_object_model {

namespace {

using namespace tq;
namespace bw = tq::blockwriter;

// P: sealed, slots x y z (int) and method m; D: dynamic. The script
// defines "answer".
struct World : testing::ModelWorld {
  ConstantPool* pool = nullptr;
  uint32_t yName = 0;  // the multiname index of "y"
  std::unique_ptr<GCRoot<AbcEnv>> env;
  std::unique_ptr<testing::RcRoot<ClassClosure>> p, d;
  std::unique_ptr<testing::RcRoot<ScriptObject>> instance, dyn, deep;
  ScriptEnv* script = nullptr;
  // Scripts of blocks read into domains three levels below the builtin
  // domain, one whose lookups fill the caches and one only ever looked up
  // with the caches off.
  struct Far {
    std::unique_ptr<TypeEnv> types;
    std::unique_ptr<GCRoot<DomainEnv>> domainEnv;
    std::unique_ptr<GCRoot<AbcEnv>> env;
    ScriptEnv* script = nullptr;
  } cached, uncached;

  World() {
    setUp();
    bw::BlockWriter w;
    auto& bp = w.pool();
    bw::ClassDesc pc(bp.publicName("P"), w.addMethod({}), w.addMethod({}));
    pc.extends(bp.publicName("Object")).withFlags(bw::instance_flags::kSealed);
    uint32_t slot = 1;
    for (const char* n : {"x", "y", "z"})
      pc.instanceTrait(bw::Trait::slot(bp.publicName(n), slot++, bp.publicName("int")));
    yName = bp.publicName("y");
    pc.instanceTrait(bw::Trait::method(bp.publicName("m"), w.addMethod({})));
    w.addClass(pc);
    bw::ClassDesc dc(bp.publicName("D"), w.addMethod({}), w.addMethod({}));
    dc.extends(bp.publicName("Object"));
    w.addClass(dc);
    w.addScript(bw::ScriptDesc(w.addMethod({})).trait(bw::Trait::slot(bp.publicName("answer"), 1)));
    pool = read(w.finish());
    env = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    ScopeChain* scope = ScopeChain::create(b->vtable(), env->get(), b->shape(), b, top()->publicNamespace());
    p = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool->instanceTraits[0], top()->objectClass(), scope));
    d = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool->instanceTraits[1], top()->objectClass(), scope));
    Atom argv[1] = {kNullObjectAtom};
    instance = std::make_unique<testing::RcRoot<ScriptObject>>(
        c(), static_cast<ScriptObject*>(atomPointer(p->get()->construct(0, argv))));
    dyn = std::make_unique<testing::RcRoot<ScriptObject>>(c(), newDyn());
    dyn->get()->setAtomProperty(str("key"), atomFromInt32(1));
    // A prototype hit at depth 3: deep -> a -> b -> c holds the key.
    ScriptObject* holder = newDyn();
    holder->setAtomProperty(str("key"), atomFromInt32(3));
    ScriptObject* mid = newDyn();
    mid->setDelegate(holder);
    ScriptObject* near = newDyn();
    near->setDelegate(mid);
    ScriptObject* start = newDyn();
    start->setDelegate(near);
    deep = std::make_unique<testing::RcRoot<ScriptObject>>(c(), start);
    script = top()->scriptEnv(env->get(), 0);
    script->finddef(pub("answer"));
    makeFar(cached, "cachedAnswer");
    makeFar(uncached, "uncachedAnswer");
    cached.script->finddef(pub("cachedAnswer"));
    uncached.script->initGlobal();
  }
  void makeFar(Far& far, const char* name) {
    Domain* d = static_cast<Domain*>(const_cast<void*>(core()->builtinDomain()));
    for (int i = 0; i < 3; ++i) d = Domain::create(c(), d);
    far.types = std::make_unique<TypeEnv>(core(), d);
    for (int32_t n = 1; n < builtin_types::kOther; ++n)
      far.types->setBuiltin(uint8_t(n), core()->builtinTraits()[n]);
    bw::BlockWriter w;
    w.addScript(bw::ScriptDesc(w.addMethod({})).trait(bw::Trait::slot(w.pool().publicName(name), 1)));
    ConstantPool* farPool = readBlock(far.types.get(), w.finish(), &raiser_);
    far.domainEnv = std::make_unique<GCRoot<DomainEnv>>(c(), DomainEnv::create(c(), d, nullptr));
    far.env = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(farPool, far.domainEnv->get()));
    far.script = top()->scriptEnv(far.env->get(), 0);
  }
  ~World() {
    for (Far* far : {&cached, &uncached}) {
      far->env.reset();
      far->domainEnv.reset();
      far->types.reset();
    }
    deep.reset();
    dyn.reset();
    instance.reset();
    d.reset();
    p.reset();
    env.reset();
    tearDown();
  }
  ScriptObject* newDyn() {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(d->get()->construct(0, argv)));
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

void BM_Construct3SlotInstance(benchmark::State& state) {
  World& w = world();
  ClassClosure* cls = w.p->get();
  for (auto _ : state) {
    Atom argv[1] = {kNullObjectAtom};
    benchmark::DoNotOptimize(cls->construct(0, argv));
  }
}
BENCHMARK(BM_Construct3SlotInstance);

void BM_BareAllocationOfItsSize(benchmark::State& state) {
  World& w = world();
  size_t size = w.p->get()->instanceTraits()->instanceSize();
  for (auto _ : state)
    benchmark::DoNotOptimize(w.c()->alloc(size, kGCZero | kGCContainsPointers | kGCFinalize |
                                                      kGCReferenceCounted | kGCExactlyTraced));
}
BENCHMARK(BM_BareAllocationOfItsSize);

// The C++ peers: a field load through a pointer the optimiser cannot keep
// in a register, and new+delete of an object of the instance's size.
struct ThreeFields {
  void* vtable;
  uint64_t header[2];
  int32_t x, y, z;
};

void BM_CppFieldLoad(benchmark::State& state) {
  ThreeFields f{};
  f.y = 7;
  ThreeFields* p = &f;
  [[maybe_unused]] volatile int32_t sink = 0;  // forces the load
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    sink = p->y;
  }
}
BENCHMARK(BM_CppFieldLoad);

void BM_CppNewDeleteOfItsSize(benchmark::State& state) {
  World& w = world();
  size_t size = w.p->get()->instanceTraits()->instanceSize();
  for (auto _ : state) {
    char* p = new char[size];
    benchmark::DoNotOptimize(p);
    delete[] p;
  }
}
BENCHMARK(BM_CppNewDeleteOfItsSize);

void BM_SlotGetByBinding(benchmark::State& state) {
  World& w = world();
  ScriptObject* o = w.instance->get();
  Multiname m = w.pub("y");
  DispatchTable* vt = o->vtable();
  Binding b = w.top()->getBinding(vt->traits(), m);
  // The caller has the receiver's value word and the toplevel at hand, as
  // the interpreter and precompiled code do.
  Toplevel* top = w.top();
  Atom receiver = o->toAtom();
  for (auto _ : state) benchmark::DoNotOptimize(top->getPropertyByBinding(receiver, m, vt, b));
}
BENCHMARK(BM_SlotGetByBinding);

// The late-bound read as those sites made it without one: the receiver's
// table, the name's binding looked up, then the read by binding.
void BM_SlotGetLate(benchmark::State& state) {
  World& w = world();
  Multiname m = w.pub("y");
  Toplevel* top = w.top();
  Atom receiver = w.instance->get()->toAtom();
  for (auto _ : state) benchmark::DoNotOptimize(top->getProperty(receiver, m, top->vtableOf(receiver)));
}
BENCHMARK(BM_SlotGetLate);

// The same read through the name's slot site, as the interpreter's and
// precompiled bodies' late-bound reads make it: the site's hit test, and
// the filling path on a miss (the first round only).
void BM_SlotGetAtSite(benchmark::State& state) {
  World& w = world();
  ScriptObject* o = w.instance->get();
  Multiname m = w.pub("y");
  Toplevel* top = w.top();
  AbcEnv* abc = w.env->get();
  uint32_t index = w.yName;
  Atom receiver = o->toAtom();
  for (auto _ : state) {
    Atom v;
    if (!slotSiteRead(abc->slotSites(), index, receiver, &v)) [[unlikely]]
      v = top->getPropertyAtSite(abc, index, receiver, m);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SlotGetAtSite);

void BM_DynamicPropertyGet(benchmark::State& state) {
  World& w = world();
  ScriptObject* o = w.dyn->get();
  Atom key = w.str("key");
  for (auto _ : state) benchmark::DoNotOptimize(o->getAtomProperty(key));
}
BENCHMARK(BM_DynamicPropertyGet);

// Filling a fresh dynamic object with 16 members (its table grows from the
// smallest size), then deleting them: the table's insert, grow and remove.
void BM_DynamicPropertyFill16(benchmark::State& state) {
  World& w = world();
  Atom keys[16];
  for (int i = 0; i < 16; ++i) keys[i] = w.str(("k" + std::to_string(i)).c_str());
  ScriptObject* o = w.newDyn();
  testing::RcRoot<ScriptObject> keep(w.c(), o);
  for (auto _ : state) {
    for (Atom k : keys) o->setAtomProperty(k, k);
    for (Atom k : keys) o->deleteAtomProperty(k);
  }
}
BENCHMARK(BM_DynamicPropertyFill16);

// Every member of a 16-member dynamic object, by index, name and value (the
// walk of for-in and the writers).
void BM_DynamicPropertyEnumerate16(benchmark::State& state) {
  World& w = world();
  ScriptObject* o = w.newDyn();
  testing::RcRoot<ScriptObject> keep(w.c(), o);
  for (int i = 0; i < 16; ++i) {
    Atom k = w.str(("k" + std::to_string(i)).c_str());
    o->setAtomProperty(k, k);
  }
  for (auto _ : state) {
    for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
      benchmark::DoNotOptimize(o->nextName(i));
      benchmark::DoNotOptimize(o->nextValue(i));
    }
  }
}
BENCHMARK(BM_DynamicPropertyEnumerate16);

void BM_PrototypeHitAtDepth3(benchmark::State& state) {
  World& w = world();
  ScriptObject* o = w.deep->get();
  Atom key = w.str("key");
  for (auto _ : state) benchmark::DoNotOptimize(o->getAtomProperty(key));
}
BENCHMARK(BM_PrototypeHitAtDepth3);

void BM_MethodClosureCacheHit(benchmark::State& state) {
  World& w = world();
  ScriptObject* o = w.instance->get();
  Multiname m = w.pub("m");
  DispatchTable* vt = o->vtable();
  Binding b = w.top()->getBinding(vt->traits(), m);
  MethodEnv* env = vt->methodEnv(bindingIndex(b));
  MethodClosure* keep = MethodClosure::create(env, o->toAtom());
  for (auto _ : state) benchmark::DoNotOptimize(MethodClosure::create(env, o->toAtom()));
  benchmark::DoNotOptimize(keep);
}
BENCHMARK(BM_MethodClosureCacheHit);

void BM_MethodClosureNew(benchmark::State& state) {
  World& w = world();
  ScriptObject* o = w.instance->get();
  DispatchTable* vt = o->vtable();
  MethodEnv* env = vt->methodEnv(bindingIndex(w.top()->getBinding(vt->traits(), w.pub("m"))));
  int32_t i = 0;
  for (auto _ : state) {
    // A receiver the cache has not seen: the closure is made.
    Atom receiver = atomFromInt32(++i);
    benchmark::DoNotOptimize(MethodClosure::create(env, receiver));
    env->methodClosureTable()->remove(receiver);
  }
}
BENCHMARK(BM_MethodClosureNew);

// finddef of a script three domain levels down: a cache hit in the pool.
void BM_FinddefCached(benchmark::State& state) {
  World& w = world();
  Multiname m = w.pub("cachedAnswer");
  for (auto _ : state) benchmark::DoNotOptimize(w.cached.script->finddef(m));
}
BENCHMARK(BM_FinddefCached);

// The same steps with every cache empty: the lookup misses the cache of
// each of the four domain levels, then probes their definitions root first
// down to the defining domain; then the script environment and its global.
void BM_FinddefUncached(benchmark::State& state) {
  World& w = world();
  String* name = w.name("uncachedAnswer");
  Namespace* ns = w.top()->publicNamespace();
  DomainEnv* denv = w.uncached.domainEnv->get();
  Domain* domain = denv->domain();
  for (auto _ : state) {
    Domain* where = nullptr;
    MethodInfo* s = lookupScriptInDomain(domain, name, ns, false, &where);
    auto* e = static_cast<ScriptEnv*>(denv->lookupScriptEnvironment(s, where));
    benchmark::DoNotOptimize(e->initGlobal());
  }
}
BENCHMARK(BM_FinddefUncached);

// Making the class object of every class of a chain C1 extends Object, ...,
// Cn, each class adding a slot and a method: a class object's dispatch tables
// hold an entry per dispatch id, so the cost per class should not grow with
// the depth. Reading the block is outside the measure; resolving the types is
// inside (class objects resolve their types when made). Counter: collected
// bytes per class. Instructions per class are counted by running one
// iteration under an instruction counter, counting Toplevel::newClass.
struct ChainWorld : testing::ModelWorld {
  ConstantPool* pool = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> env;
  std::unique_ptr<GCRoot<ScopeChain>> scope;
  explicit ChainWorld(int n) {
    setUp();
    bw::BlockWriter w;
    auto& bp = w.pool();
    std::string base = "Object";
    for (int i = 1; i <= n; ++i) {
      std::string name = "C" + std::to_string(i);
      bw::ClassDesc cd(bp.publicName(name), w.addMethod({}), w.addMethod({}));
      cd.extends(bp.publicName(base));
      cd.instanceTrait(bw::Trait::slot(bp.publicName("s" + std::to_string(i)), 0));
      cd.instanceTrait(bw::Trait::method(bp.publicName("m" + std::to_string(i)), w.addMethod({})));
      w.addClass(cd);
      base = name;
    }
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    pool = read(w.finish());
    env = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), env->get(), b->shape(), b, top()->publicNamespace()));
  }
  ~ChainWorld() {
    scope.reset();
    env.reset();
    tearDown();
  }
};

void BM_NewClassChain(benchmark::State& state) {
  const int n = int(state.range(0));
  uint64_t allocated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<ChainWorld>(n);
    testing::RcRoot<ClassClosure> last(w->c(), w->top()->objectClass());
    state.ResumeTiming();
    uint64_t bytesBefore = w->c()->bytesAllocatedTotal();
    for (int i = 0; i < n; ++i)
      last = w->top()->newClass(w->pool->instanceTraits[uint32_t(i)], last.get(), w->scope->get());
    allocated = w->c()->bytesAllocatedTotal() - bytesBefore;
    state.PauseTiming();
    last = nullptr;
    w.reset();
    state.ResumeTiming();
  }
  state.counters["gc_bytes_per_class"] = double(allocated) / n;
  state.counters["sec_per_class"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NewClassChain)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The test library's Kinds.echoInt(v + 1) through its generated handle:
// the receiver's table, the method environment's typed entry, the invoker
// with its frame and argument check, the body. Its own world, made and
// ended inside the row.
struct PcWorld : testing::PcWorld {
  PcWorld() {
    load();
    runEntry();
  }
  ~PcWorld() { unload(); }
};

void BM_TypedCallByDispatchId(benchmark::State& state) {
  PcWorld w;
  pc::Frame f(w.mainEnv());
  pc::NN<pctest::tq_pc::Kinds> k(f.construct<pctest::tq_pc::Kinds>().p);
  int32_t v = 0;
  for (auto _ : state) {
    v = k.echoInt(v + 1);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_TypedCallByDispatchId);

// A precompiled body's read of a declared slot of a sealed class through
// its generated accessor (Kinds.i, an int; Kinds.s, a String reference),
// the receiver in a pointer the optimiser cannot keep in a register, as
// BM_CppFieldLoad: the row beside Node's field read.
void BM_PrecompiledSlotGetInt(benchmark::State& state) {
  PcWorld w;
  pc::Frame f(w.mainEnv());
  pc::NN<pctest::tq_pc::Kinds> k(f.construct<pctest::tq_pc::Kinds>().p);
  k.set_i(7);
  [[maybe_unused]] volatile int32_t sink = 0;  // forces the load
  for (auto _ : state) {
    benchmark::DoNotOptimize(k.p);
    sink = k.i();
  }
}
BENCHMARK(BM_PrecompiledSlotGetInt);

// A precompiled body's late-bound read by name (`f.get(v, "count"_n)`, what
// a body writes for an untyped receiver) of a sealed class's int slot
// (Tier5.count): through the name's slot site, the name being the body's
// own library's.
void BM_PrecompiledLateGet(benchmark::State& state) {
  PcWorld w;
  pc::Frame f(w.mainEnv());
  pc::NN<pctest::tq_pc::Tier5> k(f.construct<pctest::tq_pc::Tier5>().p);
  k.set_count(7);
  ConstantPool* pool = f.abc()->pool();
  uint32_t index = 0;
  for (uint32_t i = 1; i < pool->multinameCount() && !index; ++i) {
    AbcName m;
    pool->multinameAt(i, &m);
    if (!m.isRuntimeName() && !m.isRuntimeNamespace() && !m.isAttribute() && !m.isNamespaceSet() &&
        m.name() == w.name("count") && m.getNamespace() == w.top()->publicNamespace())
      index = i;
  }
  if (!index) {
    state.SkipWithError("no public name count in the test library");
    return;
  }
  pc::NameLit lit{static_cast<const pc::AotAbcInfo*>(pool->hookContext), index};
  pc::Value v = pc::Value::fromWord(k.p->toAtom());
  for (auto _ : state) benchmark::DoNotOptimize(f.get(v, lit));
}
BENCHMARK(BM_PrecompiledLateGet);

void BM_PrecompiledSlotGetString(benchmark::State& state) {
  PcWorld w;
  pc::Frame f(w.mainEnv());
  pc::NN<pctest::tq_pc::Kinds> k(f.construct<pctest::tq_pc::Kinds>().p);
  String* volatile sink = nullptr;  // forces the load
  for (auto _ : state) {
    benchmark::DoNotOptimize(k.p);
    sink = k.s();
  }
  (void)sink;
}
BENCHMARK(BM_PrecompiledSlotGetString);

void BM_TypedCallBodyDirect(benchmark::State& state) {
  PcWorld w;
  pc::FrameOf<pctest::tq_pc::Kinds> f(w.mainEnv());
  pc::NN<pctest::tq_pc::Kinds> k(f.construct<pctest::tq_pc::Kinds>().p);
  int32_t v = 0;
  for (auto _ : state) {
    v = pctest::impl::Kinds_echoInt(f, k, v + 1);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_TypedCallBodyDirect);

}  // namespace

}  // namespace bench_object_model
