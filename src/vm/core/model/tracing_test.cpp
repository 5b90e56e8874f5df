// Exact tracing and destruction of the object model's collected classes:
// chunked tracing of large tables, a randomised mutator over every kind
// under incremental marking with the heap verifier, and teardown.
//
// The stress test is also worth running alone in several copies on a loaded
// host: TQ_STRESS_SEED_BASE shifts the seeds.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gc/collector/trace_chunks.h"
#include "gc/fixed/fixed_malloc.h"
#include "vm/core/model/model_fixture.h"
#include "vm/core/regexp/compiled_pattern.h"
#include "vm/core/regexp/regexp_cache.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

constexpr uint32_t kBigMethods = 600;

// "Big" (dynamic): slots tag:int and o:Object and 600 methods m0..m599, so
// its dispatch table, the block's environment and the pool's string and
// multiname tables all pass 250 entries. A function method for closures.
struct BigBlock {
  bw::Bytes bytes;
  uint32_t fn = 0, act = 0;
  BigBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    auto method = [&] { return w.addMethod(bw::MethodDesc()); };
    bw::ClassDesc big(p.publicName("Big"), method(), method());
    big.extends(p.publicName("Object"));
    big.instanceTrait(bw::Trait::slot(p.publicName("tag"), 1, p.publicName("int")));
    big.instanceTrait(bw::Trait::slot(p.publicName("o"), 2, p.publicName("Object")));
    for (uint32_t i = 0; i < kBigMethods; ++i)
      big.instanceTrait(bw::Trait::method(p.publicName("m" + std::to_string(i)), method()));
    w.addClass(big);
    fn = method();
    act = w.addMethod(bw::MethodDesc().withFlags(0x02));  // needs an activation
    w.addBody(bw::BodyDesc(act, {0x47}).trait(bw::Trait::slot(p.publicName("x"), 1)));
    w.addScript(bw::ScriptDesc(method()));
    bytes = w.finish();
  }
};

// The world with the fixture block loaded and its class object made.
class TracingWorld : public testing::ModelWorld {
 public:
  void load() {
    pool_ = std::make_unique<GCRoot<ConstantPool>>(c(), read(block_.bytes));
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool(), domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), abc_->get(), b->shape(), b, top()->publicNamespace()));
    bigClass_ = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool()->instanceTraits[0], top()->objectClass(), scope_->get()));
  }
  // The block read again into a child domain (a domain defines each name
  // once).
  ConstantPool* readAgain() {
    Domain* d = Domain::create(c(), env_->domain());
    extraEnvs_.push_back(std::make_unique<TypeEnv>(core(), d));
    return readBlock(extraEnvs_.back().get(), block_.bytes, &raiser_);
  }
  void unload() {
    extraEnvs_.clear();
    bigClass_.reset();
    scope_.reset();
    abc_.reset();
    pool_.reset();
  }
  ConstantPool* pool() { return pool_->get(); }
  ClassClosure* big() { return bigClass_->get(); }
  // A resolved instance table of Big, in a scope of its own: its method
  // environments are held by it alone.
  DispatchTable* newBigTable() {
    DispatchTable* itable = big()->instanceVTable();
    DispatchTable* t = DispatchTable::create(top(), itable->traits(), itable->base());
    ScopeChain* scope = itable->init()->scope();
    t->setInit(itable->init());
    t->resolveMethodEnvs(scope->cloneWithNewVTable(t, scope->abcEnv(), nullptr));
    return t;
  }
  ScriptObject* makeBig() {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(big()->construct(0, argv)));
  }

  BigBlock block_;
  std::unique_ptr<GCRoot<ConstantPool>> pool_;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::unique_ptr<testing::RcRoot<ClassClosure>> bigClass_;
  std::vector<std::unique_ptr<TypeEnv>> extraEnvs_;
};

class TracingTest : public ::testing::Test, public TracingWorld {
 protected:
  void SetUp() override {
    setUp();
    load();
  }
  void TearDown() override {
    unload();
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDown();
  }
};

TEST(TraceChunkTest, MarksAtMost250EntriesPerCursor) {
  struct Case {
    size_t count;
    std::vector<std::pair<size_t, bool>> steps;  // per cursor: entries marked, more
  } cases[] = {
      {600, {{250, true}, {250, true}, {100, false}, {0, false}, {0, false}}},
      {250, {{250, false}, {0, false}}},
      {251, {{250, true}, {1, false}}},
      {0, {{0, false}, {0, false}}},
  };
  for (const Case& k : cases) {
    size_t next = 0;
    for (size_t cursor = 0; cursor < k.steps.size(); ++cursor) {
      size_t marked = 0;
      bool more = traceChunk(cursor, k.count, [&](size_t i) {
        EXPECT_EQ(i, next++) << "entries in order, none twice";
        ++marked;
      });
      EXPECT_EQ(marked, k.steps[cursor].first) << k.count << " cursor " << cursor;
      EXPECT_EQ(more, k.steps[cursor].second) << k.count << " cursor " << cursor;
    }
    EXPECT_EQ(next, k.count);
  }
  // A cursor far past the end neither marks nor overflows.
  EXPECT_FALSE(traceChunk(SIZE_MAX / 2, 600, [](size_t) { ADD_FAILURE(); }));
}

// The large tables answer the collector's cursors in 250-entry chunks; a
// collection marks every chunk (a missed chunk would free a live method
// environment, which the verifier and the later reads would find). A
// dispatch table keeps its environments in shared 16-entry nodes, each
// traced on its own, so the table itself traces in one call.
TEST_F(TracingTest, LargeTablesTraceInChunks) {
  DispatchTable* table = big()->instanceVTable();
  ASSERT_EQ(table->methodCount(), kBigMethods);
  ASSERT_GT(pool()->methodCount(), 500u);
  ASSERT_LE(pool()->methodCount(), 750u);
  StackTrace* trace = StackTrace::create(c(), 600);
  for (int32_t i = 0; i < 600; ++i) trace->setFile(i, name(("f" + std::to_string(i)).c_str()));
  GCRoot<StackTrace> traceRoot(c(), trace);
  c()->startIncrementalMark();
  EXPECT_FALSE(table->gcTrace(c(), 0));
  c()->collect(true, false);
  for (GCTraceableObject* o : std::initializer_list<GCTraceableObject*>{abc_->get(), trace}) {
    // Run inside a collection, so the marks land in a cycle the collector
    // finishes.
    c()->startIncrementalMark();
    EXPECT_TRUE(o->gcTrace(c(), 0));
    EXPECT_TRUE(o->gcTrace(c(), 1));
    EXPECT_FALSE(o->gcTrace(c(), 2));
    EXPECT_FALSE(o->gcTrace(c(), 5));
    c()->collect(true, false);
  }
  // A fresh table is the only holder of its environments: every node's
  // survive collections.
  GCRoot<DispatchTable> fresh(c(), newBigTable());
  GCRoot<GCWeakRef> refs[3] = {GCRoot<GCWeakRef>(c()), GCRoot<GCWeakRef>(c()), GCRoot<GCWeakRef>(c())};
  uint32_t ids[3] = {0, 300, kBigMethods - 1};
  for (int k = 0; k < 3; ++k) refs[k] = gcGetWeakRef(fresh->methodEnv(ids[k]));
  c()->collect(false, false);
  c()->collect(false, false);
  for (int k = 0; k < 3; ++k) {
    ASSERT_NE(refs[k]->get(), nullptr) << ids[k];
    EXPECT_EQ(fresh->methodEnv(ids[k])->vtable(), fresh.get());
  }
  EXPECT_EQ(utf8Text(trace->at(599).file), "f599");
  EXPECT_EQ(utf8Text(trace->at(300).file), "f300");
}

// The class object's call constructs when its type says so (Error("x") is
// new Error("x")); otherwise calling converts.
TEST_F(TracingTest, ClassCallConstructsWhenItsTypeSaysSo) {
  ScriptObject* o = makeBig();
  Atom argv[2] = {kNullObjectAtom, o->toAtom()};
  EXPECT_EQ(big()->call(1, argv), o->toAtom());
  big()->traits()->setFlags(tflags::kCallConstructs);
  argv[0] = kNullObjectAtom;
  Atom made = big()->call(1, argv);
  ASSERT_TRUE(atomIsObject(made));
  EXPECT_NE(made, o->toAtom());
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(made))->delegate(), big()->prototype());
  big()->traits()->clearFlags(tflags::kCallConstructs);
}

// Destroying a class object releases its prototype exactly once; a
// destroyed type releases its counted names and leaves pool and base alone.
TEST_F(TracingTest, DestructorsReleaseWhatTheyOwn) {
  ScriptObject* proto = big()->prototype();
  uint32_t before = proto->refCount();
  {
    GCRoot<GCWeakRef> second(c(), nullptr);
    [&]() __attribute__((noinline)) {
      ClassClosure* cls = top()->newClass(pool()->instanceTraits[0], top()->objectClass(), scope_->get());
      cls->setPrototype(proto);
      second = gcGetWeakRef(cls);
    }();
    EXPECT_EQ(proto->refCount(), before + 1);
    // Off the stack: the collector finalizes the class object.
    c()->collect(false, false);
    c()->collect(false, false);
    EXPECT_EQ(second->get(), nullptr);
  }
  EXPECT_EQ(proto->refCount(), before);

  Traits* base = top()->objectClass()->instanceTraits();
  Traits* t = Traits::create(pool(), base, 32, 32, 0, TraitsKind::Activation);
  String* n = name("Doomed");
  t->setName(top()->publicNamespace(), n);
  uint32_t nameCount = n->refCount();
  uint16_t baseFlags = base->flags();
  delete t;
  EXPECT_EQ(n->refCount(), nameCount - 1);
  EXPECT_EQ(base->flags(), baseFlags);
  c()->collect(true, false);
  EXPECT_EQ(makeBig()->traits()->base(), base);
  EXPECT_EQ(makeBig()->traits()->pool(), pool());
}

// A context the block holds lives as long as the block: the host may
// drop its own record of it while the code goes on.
TEST_F(TracingTest, ABlockKeepsTheCodeContextItHolds) {
  struct Context final : GCTraceableObject {
    bool gcTrace(Collector*, size_t) override { return false; }
  };
  GCRoot<GCWeakRef> context(c(), nullptr);
  [&]() __attribute__((noinline)) {
    auto* made = new (c(), kGCTracedObjectFlags) Context();
    abc_->get()->holdCodeContext(made);
    context = gcGetWeakRef(made);
  }();
  c()->collect(false, false);
  c()->collect(false, false);
  ASSERT_NE(context->get(), nullptr);
  EXPECT_EQ(abc_->get()->codeContext(), context->get());
  // With the block gone the context goes too.
  unload();
  c()->collect(false, false);
  c()->collect(false, false);
  EXPECT_EQ(context->get(), nullptr);
  load();
}

// A store that may target the heap or not writes the field and nothing
// after it, with the barrier while marking.
TEST_F(TracingTest, PointerStoreWritesOnlyTheField) {
  void* words[3] = {nullptr, reinterpret_cast<void*>(0x1234), nullptr};
  ScriptObject* o = makeBig();
  gcStorePointerAnywhere(c(), &words[0], o);
  EXPECT_EQ(words[0], o);
  EXPECT_EQ(words[1], reinterpret_cast<void*>(0x1234));
  // In the heap: the word after a stack trace's printed text is its first
  // frame's method.
  StackTrace* trace = StackTrace::create(c(), 1);
  GCRoot<StackTrace> root(c(), trace);
  trace->at(0).method = pool()->methods[0];
  trace->at(0).line = 42;
  trace->at(0).reserved = -1;
  c()->startIncrementalMark();
  auto* slots = reinterpret_cast<void**>(trace + 1);
  gcStorePointerAnywhere(c(), &slots[0], pool()->methods[1]);
  EXPECT_EQ(trace->at(0).method, pool()->methods[1]);
  EXPECT_EQ(trace->at(0).line, 42);
  EXPECT_EQ(trace->at(0).reserved, -1);
  c()->collect(true, false);
  EXPECT_EQ(c()->verifierFailures(), 0u);
}

// --- the randomised mutator ---------------------------------------------------

// The mutator's rooted holdings: every kind the object model builds.
struct Holdings final : GCTraceableObject {
  static constexpr int kObjects = 48, kOthers = 6;
  GCMemberRC<ScriptObject> objects[kObjects];
  GCMember<ScopeChain> scopes[kOthers];
  GCMember<DispatchTable> tables[kOthers];
  GCMember<AbcEnv> abcs[kOthers];
  GCMember<DomainEnv> domains[kOthers];
  GCMember<StackTrace> traces[kOthers];
  GCMember<ConstantPool> pools[2];
  GCMemberRC<CompiledPattern> patterns[kOthers];
  GCMember<Toplevel> toplevel;
  bool gcTrace(Collector* c, size_t) override {
    for (auto& m : objects) m.trace(c);
    for (auto& m : scopes) m.trace(c);
    for (auto& m : tables) m.trace(c);
    for (auto& m : abcs) m.trace(c);
    for (auto& m : domains) m.trace(c);
    for (auto& m : traces) m.trace(c);
    for (auto& m : pools) m.trace(c);
    for (auto& m : patterns) m.trace(c);
    toplevel.trace(c);
    return false;
  }
};

class Mutator {
 public:
  Mutator(TracingWorld* w, uint32_t seed)
      : w_(w),
        c_(w->c()),
        rng_(seed),
        h_(c_, new (c_, kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced) Holdings()) {}

  void run(int ops) {
    for (int i = 0; i < ops; ++i) step();
  }
  uint64_t checks() const { return checks_; }

 private:
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  Toplevel* top() { return w_->top(); }
  Atom anyObject() {
    ScriptObject* o = h_->objects[pick(Holdings::kObjects)];
    return o ? o->toAtom() : kNullObjectAtom;
  }
  // Each Big carries its id in its slot and in a dynamic property: a freed
  // or corrupted object shows as a mismatch (or a poisoned read).
  void check(ScriptObject* o) {
    if (!o || o->traits() != w_->big()->instanceTraits()) return;
    Atom tag = top()->getPublicProperty(o->toAtom(), "tag");
    Atom id = top()->getPublicProperty(o->toAtom(), "id");
    ASSERT_EQ(atomToInt32(tag), atomToInt32(id));
    ++checks_;
  }

  void step() {
    Holdings* h = h_;
    switch (pick(18)) {
      case 0:
      case 1:
      case 2: {  // a script object with slots and a growing dynamic table
        ScriptObject* o = w_->makeBig();
        int32_t id = int32_t(nextId_++ & 0xFFFFF);
        top()->setPublicProperty(o->toAtom(), "tag", atomFromInt32(id));
        top()->setPublicProperty(o->toAtom(), "id", atomFromInt32(id));
        top()->setPublicProperty(o->toAtom(), "o", anyObject());
        // Now and then a table past 250 words (traced in chunks).
        uint32_t props = pick(8) ? pick(40) : 150 + pick(100);
        for (uint32_t k = 0; k < props; ++k)
          top()->setPublicProperty(o->toAtom(), ("p" + std::to_string(k)).c_str(),
                                   k % 3 ? anyObject() : w_->num(double(k) + 0.5));
        h->objects[pick(Holdings::kObjects)] = o;
        break;
      }
      case 3: {  // rewire a slot and a dynamic property
        Atom a = anyObject();
        if (atomIsObject(a) && static_cast<ScriptObject*>(atomPointer(a))->traits() ==
                                   w_->big()->instanceTraits()) {
          top()->setPublicProperty(a, "o", anyObject());
          top()->setPublicProperty(a, ("p" + std::to_string(pick(40))).c_str(), anyObject());
        }
        break;
      }
      case 4: {  // method closures, strong and weak
        Atom a = anyObject();
        if (!atomIsObject(a) ||
            static_cast<ScriptObject*>(atomPointer(a))->traits() != w_->big()->instanceTraits())
          break;
        Atom mc = top()->getPublicProperty(a, ("m" + std::to_string(pick(kBigMethods))).c_str());
        auto* closure = static_cast<MethodClosure*>(atomPointer(mc));
        h->objects[pick(Holdings::kObjects)] = pick(2) ? closure : closure->weakened();
        break;
      }
      case 5: {  // a function object over a new environment
        ScopeChain* scope = h->scopes[pick(Holdings::kOthers)];
        if (!scope) scope = w_->scope_->get();
        FunctionEnv* env = FunctionEnv::create(w_->pool()->methods[w_->block_.fn], scope);
        ClassClosure* function = top()->functionClass();
        h->objects[pick(Holdings::kObjects)] =
            FunctionObject::create(function->instanceVTable(), env, function->prototype());
        break;
      }
      case 6: {  // scope chains holding objects
        ScopeChain* outer = w_->scope_->get();
        ScopeChain* s = ScopeChain::create(outer->vtable(), outer->abcEnv(), outer->shape(), outer,
                                           top()->publicNamespace());
        for (int32_t i = 0; i < s->size(); ++i) s->setScope(i, anyObject());
        h->scopes[pick(Holdings::kOthers)] = s;
        break;
      }
      case 7: {  // a fresh 600-entry dispatch table, resolved
        if (pick(4)) break;
        h->tables[pick(Holdings::kOthers)] = w_->newBigTable();
        break;
      }
      case 8: {  // a block environment with registered methods
        AbcEnv* e = AbcEnv::create(w_->pool(), w_->domainEnv_->get());
        DispatchTable* t = h->tables[pick(Holdings::kOthers)];
        if (t)
          for (uint32_t i = 0; i < t->methodCount(); i += 1 + pick(50))
            if (MethodEnv* m = t->methodEnv(i)) e->registerMethodEnv(uint32_t(m->method()->id()), m);
        h->abcs[pick(Holdings::kOthers)] = e;
        break;
      }
      case 9: {  // domains and environments with full caches
        DomainEnv* base = w_->domainEnv_->get();
        Domain* d = Domain::create(c_, base->domain());
        DomainEnv* de = DomainEnv::create(c_, d, base);
        ConstantPool* p = w_->pool();
        Namespace* ns = top()->publicNamespace();
        for (uint32_t i = 0; i < 300; ++i) {
          String* n = w_->name(("d" + std::to_string(pick(2000))).c_str());
          d->namedTraits()->put(n, ns, p->instanceTraits[0]);
          d->traitsCache()->put(n, ns, p->instanceTraits[0]);
        }
        h->domains[pick(Holdings::kOthers)] = de;
        break;
      }
      case 10: {  // stack traces over 250 frames
        int32_t n = int32_t(200 + pick(400));
        StackTrace* t = StackTrace::create(c_, n);
        for (int32_t i = 0; i < n; ++i) {
          t->at(i).method = w_->pool()->methods[pick(kBigMethods)];
          if (i % 7 == 0) t->setFile(i, w_->core()->intToString(int32_t(pick(100000))));
        }
        h->traces[pick(Holdings::kOthers)] = t;
        break;
      }
      case 16: {  // activation and catch scopes
        FunctionEnv* env = FunctionEnv::create(w_->pool()->methods[w_->block_.act], w_->scope_->get());
        ScriptObject* a = env->newActivation();
        top()->setPublicProperty(a->toAtom(), "x", anyObject());
        h->objects[pick(Holdings::kObjects)] = a;
        Traits* ct = Traits::makeCatchScopeType(top()->raiser(), w_->pool(), 0,
                                                top()->publicNamespace(), w_->name("e"));
        ScriptObject* scope = env->newCatch(ct);
        top()->setPublicProperty(scope->toAtom(), "e", anyObject());
        h->objects[pick(Holdings::kObjects)] = scope;
        break;
      }
      case 17: {  // pattern holders, shared by the core's cache and by holders
        // Interned pattern texts, so that the cache hits as well as misses
        // and evicts; the flags are a fresh String now and then (a miss).
        std::string text = "p" + std::to_string(pick(8)) + "(a|b)*c";
        String* pattern = w_->name(text.c_str());
        String* flags = pick(4) ? w_->name("g") : w_->core()->intToString(int32_t(pick(3)));
        RegExpCache& cache = w_->core()->regExpCache();
        bool found = false;
        RegExpCache::Entry& e = cache.lookup(pattern, flags, found);
        CompiledPattern* p = found ? e.compiled : nullptr;
        if (!p) {
          p = CompiledPattern::create(c_, PatternCode::compile(text, 0));
          cache.fill(e, pattern, flags, p);
        }
        h->patterns[pick(Holdings::kOthers)] = p;
        break;
      }
      case 11: {  // toplevel registries
        Atom a = anyObject();
        if (atomIsObject(a) && !pick(3))
          top()->getOrAddNumberedWrapper(pick(512), static_cast<ScriptObject*>(atomPointer(a)));
        break;
      }
      case 12: {  // a pool over 250 strings and multinames, read again
        if (pick(64)) break;
        h->pools[pick(2)] = w_->readAgain();
        break;
      }
      case 13: {  // a second toplevel, now and then
        if (pick(400)) break;
        Domain* d = Domain::create(c_, w_->domainEnv_->get()->domain());
        DomainEnv* de = DomainEnv::create(c_, d, w_->domainEnv_->get());
        h->toplevel = Toplevel::create(w_->builtins_, de);
        break;
      }
      case 14: {  // drop things
        h->objects[pick(Holdings::kObjects)] = nullptr;
        uint32_t k = pick(Holdings::kOthers);
        switch (pick(6)) {
          case 0: h->scopes[k] = nullptr; break;
          case 1: h->tables[k] = nullptr; break;
          case 2: h->abcs[k] = nullptr; break;
          case 3: h->domains[k] = nullptr; break;
          case 4: h->patterns[k] = nullptr; break;
          default: h->traces[k] = nullptr; break;
        }
        break;
      }
      default: {  // read back what is held
        check(h->objects[pick(Holdings::kObjects)]);
        if (DispatchTable* t = h->tables[pick(Holdings::kOthers)]) {
          // Every environment of a fresh table runs in that table: a freed
          // one reused by another table's environment shows here.
          MethodEnv* e = t->methodEnv(pick(t->methodCount()));
          ASSERT_NE(e, nullptr);
          ASSERT_EQ(e->vtable(), t);
          ASSERT_EQ(e->method()->pool(), w_->pool());
        }
        if (StackTrace* t = h->traces[pick(Holdings::kOthers)]) {
          ASSERT_EQ(t->at(t->count() - 1).method->pool(), w_->pool());
        }
        if (ConstantPool* p = h->pools[pick(2)]) {
          ASSERT_EQ(p->methodCount(), w_->pool()->methodCount());
        }
        if (CompiledPattern* p = h->patterns[pick(Holdings::kOthers)]) {
          // A freed holder (poisoned) or a freed code shows here.
          ASSERT_NE(p->code(), nullptr);
          ASSERT_GT(p->codeSize(), 0u);
        }
        if (DomainEnv* de = h->domains[pick(Holdings::kOthers)]) {
          ASSERT_EQ(de->domain()->base(), w_->domainEnv_->get()->domain());
        }
        ++checks_;
        break;
      }
    }
  }

  TracingWorld* w_;
  Collector* c_;
  std::mt19937 rng_;
  GCRoot<Holdings> h_;
  uint64_t nextId_ = 0;
  uint64_t checks_ = 0;
};

TEST(ObjectModelStressTest, RandomMutatorUnderIncrementalMarking) {
  CollectorConfig config;
  config.initialPages = 64;
  config.oneMillisecondSlices = true;
  TracingWorld w;
  w.setUp(config, /*poisonFrees=*/true);
  w.load();
  uint32_t base = 0;
  if (const char* e = std::getenv("TQ_STRESS_SEED_BASE")) base = uint32_t(std::strtoul(e, nullptr, 10));
  uint64_t sweepsBefore = w.c()->sweepCount();
  for (uint32_t seed = base + 1; seed <= base + 3; ++seed) {
    Mutator m(&w, seed);
    m.run(30000);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_GT(m.checks(), 0u);
  }
  w.unload();
  w.c()->collect(true, true);
  EXPECT_EQ(w.c()->verifierFailures(), 0u);
  EXPECT_GE(w.c()->sweepCount() - sweepsBefore, 3u);
  EXPECT_GE(w.c()->sliceCount(), 10u);
  w.tearDown();
}

// A core with a library, two toplevels, closures and a pattern holder is
// destroyed, then its collector: nothing leaks (the sanitizer build checks the
// system heap) and FixedMalloc gets back every byte.
TEST(ObjectModelTeardownTest, CoreThenCollectorLeaveNothing) {
  if (!processHeap()) heapInit(HeapConfig());
  uint64_t fixedBefore = FixedMalloc::instance()->totalSize();
  TracingWorld w;
  w.setUp();
  w.load();
  {
    Domain* d = Domain::create(w.c(), w.domainEnv_->get()->domain());
    DomainEnv* de = DomainEnv::create(w.c(), d, w.domainEnv_->get());
    GCRoot<Toplevel> second(w.c(), Toplevel::create(w.builtins_, de));
    testing::RcRoot<ScriptObject> o(w.c(), w.makeBig());
    Atom mc = w.top()->getPublicProperty(o->toAtom(), "m3");
    testing::RcRoot<MethodClosure> strong(w.c(), static_cast<MethodClosure*>(atomPointer(mc)));
    testing::RcRoot<MethodClosure> weak(w.c(), strong->weakened());
    // A pattern holder left in the core's cache, which counts it.
    bool found = false;
    String* pattern = w.name("(a|b)*c");
    RegExpCache::Entry& e = w.core()->regExpCache().lookup(pattern, w.name("g"), found);
    w.core()->regExpCache().fill(
        e, pattern, w.name("g"),
        CompiledPattern::create(w.c(), PatternCode::compile("(a|b)*c", 0)));
    ASSERT_NE(second->objectClass(), w.top()->objectClass());
  }
  w.unload();
  w.tearDown();
  EXPECT_EQ(FixedMalloc::instance()->totalSize(), fixedBefore);
}

}  // namespace
}  // namespace tq
