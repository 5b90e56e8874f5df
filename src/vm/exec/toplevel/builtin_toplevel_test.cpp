#include "vm/exec/toplevel/builtin_toplevel.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/model_world.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/objects/script_object.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/builtins/array/array_object.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/reader/builtin_library.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/isolate.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

namespace bc = builtin_classes;

// What ran, in order, while the toplevel was made.
struct RunLog {
  std::map<int32_t, std::string> labels;  // by method number
  std::vector<std::string> steps;
  Atom entryReceiver = 0;
  std::string entryFrameLabel;
  bool classClassAtObjectInit = false;
};
// The log of the test that is running (its entries are plain functions).
thread_local RunLog* currentLog = nullptr;

// Logs the initializers the order tests look at, then runs the library's
// generated function.
uint64_t loggedFunction(MethodEnv* env, int32_t argc, uint64_t* a) {
  int32_t id = env->method()->id();
  if (RunLog* log = currentLog) {
    auto it = log->labels.find(id);
    if (it != log->labels.end()) {
      log->steps.push_back(it->second);
      if (it->second == "Object$cinit") log->classClassAtObjectInit = env->toplevel()->classClass() != nullptr;
      if (it->second == "script Core") {
        log->entryReceiver = reinterpret_cast<ScriptObject*>(uintptr_t(a[0]))->toAtom();
        auto* top = static_cast<CallStackEntry*>(env->core()->debugCallStack());
        if (top && top->label()) log->entryFrameLabel = utf8Text(top->label());
      }
    }
  }
  return builtin_library::record().functions[id](env, argc, a);
}

// The generated record with every function behind loggedFunction. Records
// outlive cores: this one lives for the process.
const pc::AotAbcInfo& loggedRecord() {
  static const pc::AotAbcInfo& logged = []() -> const pc::AotAbcInfo& {
    const pc::AotAbcInfo& g = builtin_library::record();
    static std::vector<PrecompiledFn> functions(g.functions, g.functions + g.methodCount);
    for (PrecompiledFn& fn : functions)
      if (fn) fn = &loggedFunction;
    static pc::AotAbcInfo r;
    r.digest = g.digest;
    r.block = g.block;
    r.blockLength = g.blockLength;
    r.functions = functions.data();
    r.methodCount = g.methodCount;
    r.argumentFlags = g.argumentFlags;
    r.activationInits = g.activationInits;
    r.nativeMethods = g.nativeMethods;
    r.nativeClasses = g.nativeClasses;
    r.uris = g.uris;
    r.classCount = g.classCount;
    r.linkTables = g.linkTables;
    r.linkHook = g.linkHook;
    return r;
  }();
  return logged;
}

void labelInitializers(RunLog& log, ConstantPool* pool) {
  // Math's script comes first, the error family's second, the entry last.
  if (pool->scriptTraits.size() < 3) throw std::runtime_error("the builtin library has too few scripts");
  log.labels[pool->classTraits[bc::kObject]->init()->id()] = "Object$cinit";
  log.labels[pool->classTraits[bc::kClass]->init()->id()] = "Class$cinit";
  log.labels[pool->scriptTraits[0]->init()->id()] = "script Math";
  log.labels[pool->scriptTraits[1]->init()->id()] = "script Errors";
  log.labels[pool->scriptTraits.back()->init()->id()] = "script Core";
}

using TestCore = testing::ModelCore;

class Factory final : public CodeContextFactory {
 public:
  void* codeContext(DomainEnv* env, CompatibilityFlags* flags) override {
    seenEnv = env;
    seenFlags = flags;
    return &context;
  }
  int context = 0;
  DomainEnv* seenEnv = nullptr;
  CompatibilityFlags* seenFlags = nullptr;
};

class BuiltinToplevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!processHeap()) heapInit(HeapConfig());
    collector_ = std::make_unique<Collector>(CollectorConfig());
    collector_->setVerifyHeap(true);
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
    core_ = std::make_unique<TestCore>(collector_.get(), &exec_);
    currentLog = &log_;
    installRecordBuiltinLibraryLoader();
    setWorkerToplevelReadyHook([](ScriptCore*) { currentLog->steps.push_back("ready"); });
    AbcLoadContext ctx = AbcLoadContext::forRecord(loggedRecord(), true);
    std::span<const uint8_t> block = builtin_library::block();
    ScriptCore::BuiltinLibrary library{block.data(), block.size(), &ctx};
    core_->initBuiltins(nullptr, &library);
    pool_ = static_cast<ConstantPool*>(core_->builtinPool());
    labelInitializers(log_, pool_);
  }
  void TearDown() override {
    setWorkerToplevelReadyHook(nullptr);
    currentLog = nullptr;
    toplevel_.reset();
    core_.reset();
    scope_.reset();
    collector_.reset();
  }

  Toplevel* create() {
    toplevel_ = std::make_unique<GCRoot<Toplevel>>(collector_.get(),
                                                   createBuiltinToplevel(core_.get(), &factory_));
    return toplevel_->get();
  }
  String* name(const char* s) { return core_->internStringUTF8(s); }
  Namespace* publicNs(const char* uri, int32_t version) {
    return core_->internNamespace(core_->newNamespace(name(uri), Namespace::kNamespace, version));
  }
  static std::string className(ClassClosure* cls) {
    return cls ? Traits::print(cls->instanceTraits()) : "(none)";
  }

  RunLog log_;
  exec::ExecutionManager exec_;
  Factory factory_;
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<TestCore> core_;
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<Toplevel>> toplevel_;
};

TEST_F(BuiltinToplevelTest, TablesAndScopes) {
  Toplevel* t = create();
  ClassClosure* object = t->objectClass();
  ClassClosure* cls = t->classClass();
  ScriptObject* global = t->builtinGlobal();
  ASSERT_TRUE(object && cls && global);
  // As long as the library's class list.
  EXPECT_EQ(t->classTable()->count(), pool_->classCount());

  // The dispatch tables and what they are based on.
  DispatchTable* objectI = object->instanceVTable();
  DispatchTable* classI = cls->instanceVTable();
  EXPECT_EQ(objectI->base(), nullptr);
  EXPECT_EQ(classI->base(), objectI);
  EXPECT_EQ(object->vtable()->base(), classI);
  EXPECT_EQ(object->vtable()->instanceTable(), objectI);
  EXPECT_EQ(cls->vtable()->base(), classI);
  EXPECT_EQ(cls->vtable()->instanceTable(), classI);
  EXPECT_EQ(global->vtable()->base(), objectI);
  EXPECT_EQ(global->vtable()->traits(), pool_->scriptTraits.back());
  // The delegates.
  EXPECT_EQ(object->delegate(), cls->prototype());
  EXPECT_EQ(cls->prototype()->delegate(), object->prototype());
  EXPECT_EQ(cls->delegate(), cls->prototype());
  EXPECT_EQ(global->delegate(), object->prototype());

  // Scope values: the global first everywhere, then Object, then Class.
  auto values = [](ScopeChain* s) {
    RootedAtoms v;
    for (int32_t i = 0; i < s->size(); ++i) v.push_back(s->getScope(i));
    return v;
  };
  Atom g = global->toAtom(), o = object->toAtom(), c = cls->toAtom();
  EXPECT_EQ(values(object->vtable()->init()->scope()), (RootedAtoms{g}));
  EXPECT_EQ(values(objectI->init()->scope()), (RootedAtoms{g, o}));
  EXPECT_EQ(values(cls->vtable()->init()->scope()), (RootedAtoms{g, o}));
  EXPECT_EQ(values(classI->init()->scope()), (RootedAtoms{g, o, c}));

  // The entry script's environment runs over the global from the empty
  // scope, is the block environment's and the script table's, and every
  // builtin script is registered with the domain environment.
  AbcEnv* env = t->builtinEnv();
  auto* entry = static_cast<ScriptEnv*>(env->methodEnv(uint32_t(pool_->scriptTraits.back()->init()->id())));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->global(), global);
  EXPECT_EQ(entry->scope()->size(), 0);
  EXPECT_EQ(global->vtable()->init(), entry);
  DomainEnv* denv = env->domainEnv();
  EXPECT_EQ(denv, factory_.seenEnv);
  EXPECT_EQ(denv->toplevel(), t);
  for (uint32_t i = 0; i < pool_->scriptTraits.size(); ++i)
    EXPECT_NE(denv->lookupScriptEnvironment(pool_->scriptTraits[i]->init(), nullptr), nullptr) << i;
  // Another script runs on first use, in the environment registered for it.
  auto* math = static_cast<ScriptEnv*>(denv->lookupScriptEnvironment(pool_->scriptTraits[0]->init(), nullptr));
  ScriptObject* mathGlobal = math->initGlobal();
  EXPECT_EQ(mathGlobal->vtable()->init(), math);
  EXPECT_EQ(log_.steps.back(), "script Math");
  // The factory's code context is the builtin code's.
  EXPECT_EQ(env->codeContext(), &factory_.context);
  EXPECT_EQ(factory_.seenFlags, core_->builtinCompatibility());
}

// The builtin is read through its record: the core's pool of the record,
// with the tool's method count, and a class table as long as the tool's
// class list.
TEST_F(BuiltinToplevelTest, BuiltinThroughItsRecord) {
  Toplevel* t = create();
  const pc::AotAbcInfo& record = loggedRecord();
  EXPECT_EQ(libraryPool(core_.get(), record), pool_);
  EXPECT_EQ(pool_->hookContext, &record);
  EXPECT_EQ(record.pools.size(), 1u);
  EXPECT_EQ(pool_->methods.size(), record.methodCount);
  EXPECT_EQ(t->classTable()->count(), record.classCount);
  // Library methods, class and script initializers are builtin code.
  for (MethodInfo* m : pool_->methods) EXPECT_TRUE(m->hasFlag(mflags::kBuiltinMethod));
}

TEST_F(BuiltinToplevelTest, OrderOfWork) {
  // A sampler is attached: the work is accounted to a labelled frame.
  auto previous = diagnosticsHooks().pseudoFrameName.exchange(
      [](ScriptCore* core, const char* label) { return core->internStringUTF8(label); });
  Toplevel* t = create();
  diagnosticsHooks().pseudoFrameName.store(previous);
  // Object's and Class's class initializers run once both exist, after the
  // worker step; then the entry script, with the global as its receiver and
  // inside the "[newclass]" frame, which is gone afterwards.
  EXPECT_EQ(log_.steps, (std::vector<std::string>{"ready", "Object$cinit", "Class$cinit", "script Core"}));
  EXPECT_TRUE(log_.classClassAtObjectInit);
  EXPECT_EQ(log_.entryReceiver, t->builtinGlobal()->toAtom());
  EXPECT_EQ(log_.entryFrameLabel, "[newclass]");
  EXPECT_EQ(core_->debugCallStack(), nullptr);
  // Error (19) exists; its script has not run (a lookup runs it).
  EXPECT_NE(t->classTable()->lookup(bc::kError), nullptr);
  // Without a sampler no pseudo-frame is pushed.
  log_.entryFrameLabel.clear();
  create();
  EXPECT_EQ(log_.entryFrameLabel, "");
}

// Every class at its number, with its real name and namespace.
TEST_F(BuiltinToplevelTest, ClassesAtTheirNumbers) {
  Toplevel* t = create();
  const char* const names[] = {
      "Object", "Class", "Function", "Namespace", "Boolean", "Number", "int", "uint", "float",
      "String", "Array", "__K3__.vec::Vector", "__K3__.vec::Vector$object",
      "__K3__.vec::Vector$int", "__K3__.vec::Vector$uint", "__K3__.vec::Vector$double",
      "__K3__.vec::Vector$float", "MethodClosure", "Math", "Error", "DefinitionError",
      "EvalError", "RangeError", "ReferenceError", "SecurityError", "SyntaxError", "TypeError",
      "URIError", "VerifyError", "UninitializedError", "ArgumentError",
      "glint.errors::IOError", "glint.errors::MemoryError",
      "glint.errors::IllegalOperationError", "glint.errors::EOFError"};
  for (uint32_t i = 0; i < std::size(names); ++i) {
    ClassClosure* c = t->builtinClass(i);
    ASSERT_TRUE(c) << i;
    Traits* it = c->instanceTraits();
    std::string ns = utf8Text(it->ns()->uri());
    EXPECT_EQ((ns.empty() || i == bc::kMethodClosure ? "" : ns + "::") + utf8Text(it->name()), names[i]);
  }
  EXPECT_EQ(utf8Text(t->builtinClass(bc::kMethodClosure)->instanceTraits()->ns()->uri()), "builtin.as$0");
  EXPECT_EQ(t->builtinClass(bc::kMethodClosure)->instanceTraits()->base(),
            t->functionClass()->instanceTraits());
  EXPECT_EQ(t->builtinClass(bc::kEOFError)->instanceTraits()->base(),
            t->builtinClass(bc::kIOError)->instanceTraits());
}

// Every error class the VM raises is reachable and constructs with the
// numbered message.
TEST_F(BuiltinToplevelTest, EveryRaisedErrorClass) {
  Toplevel* t = create();
  struct Case {
    std::function<void()> raise;
    const char* cls;
  };
  const Case cases[] = {
      {[&] { t->throwError(bc::kError, 1000); }, "Error"},
      {[&] { t->throwTypeError(1009); }, "TypeError"},
      {[&] { t->throwArgumentError(1063); }, "ArgumentError"},
      {[&] { t->throwRangeError(1125); }, "RangeError"},
      {[&] { t->throwReferenceErrorForName(1065, Multiname(t->publicNamespace(), name("x"))); },
       "ReferenceError"},
      {[&] { t->throwVerifyError(1107); }, "VerifyError"},
      {[&] { t->throwError(20, 1000); }, "DefinitionError"},
      {[&] { t->throwError(21, 1000); }, "EvalError"},
      {[&] { t->throwError(24, 1000); }, "SecurityError"},
      {[&] { t->throwError(25, 1000); }, "SyntaxError"},
      {[&] { t->throwError(27, 1000); }, "URIError"},
      {[&] { t->throwError(29, 1000); }, "UninitializedError"},
      {[&] { t->throwIOError(2030); }, "glint.errors::IOError"},
      {[&] { t->throwMemoryError(1000); }, "glint.errors::MemoryError"},
      {[&] { t->throwIllegalOperationError(2037); }, "glint.errors::IllegalOperationError"},
      {[&] { t->throwEOFError(2030); }, "glint.errors::EOFError"},
  };
  for (const Case& c : cases) {
    std::string raised, message;
    try {
      c.raise();
    } catch (const ScriptException& e) {
      Atom v = e.exception->value();
      raised = Traits::print(static_cast<ScriptObject*>(atomPointer(v))->traits());
      message = utf8Text(core_->atomToString(t->getPublicProperty(v, "message")));
    }
    EXPECT_EQ(raised, c.cls);
    EXPECT_EQ(message.rfind("Error #", 0), 0u) << c.cls << ": " << message;
  }
}

// Movies run at API version 81 at most: every builtin definition must be
// visible there, and a name introduced later must not be.
TEST_F(BuiltinToplevelTest, VersionedNamesAtVersion81) {
  Toplevel* t = create();
  DomainEnv* denv = t->builtinEnv()->domainEnv();
  struct Case {
    const char* uri;
    const char* name;
    bool at81;
  };
  const Case cases[] = {
      {"", "Object", true},      {"", "float", true},        {"", "NaN", true},
      {"", "Error", true},       {"", "Math", true},         {"", "ArgumentError", true},
      {"__K3__.vec", "Vector", true}, {"glint.errors", "EOFError", true},
      {"", "bugzilla", false},
  };
  for (const Case& c : cases) {
    for (int32_t version : {81, 82}) {
      MethodInfo* script = nullptr;
      MethodEnv* found =
          denv->lookupScriptEnvironmentByMultiname(Multiname(publicNs(c.uri, version), name(c.name)), &script);
      EXPECT_EQ(found != nullptr, c.at81 || version == 82) << c.uri << "::" << c.name << " at " << version;
    }
  }
  // The entry script's own bindings follow the same rule.
  Traits* globalTraits = t->builtinGlobal()->traits();
  EXPECT_NE(t->getBinding(globalTraits, Multiname(publicNs("", 81), name("String"))), Binding(0));
  EXPECT_EQ(t->getBinding(globalTraits, Multiname(publicNs("", 81), name("bugzilla"))), Binding(0));
  EXPECT_NE(t->getBinding(globalTraits, Multiname(publicNs("", 82), name("bugzilla"))), Binding(0));
}

// A core makes as many toplevels as movies need, each with its own
// classes over the one builtin pool.
TEST_F(BuiltinToplevelTest, EachToplevelHasItsOwnClasses) {
  Toplevel* first = create();
  GCRoot<Toplevel> keep(collector_.get(), first);
  log_.steps.clear();
  Toplevel* second = create();
  EXPECT_NE(first, second);
  EXPECT_NE(first->objectClass(), second->objectClass());
  EXPECT_NE(first->builtinEnv()->domainEnv(), second->builtinEnv()->domainEnv());
  EXPECT_EQ(first->builtinEnv()->pool(), second->builtinEnv()->pool());
  EXPECT_EQ(log_.steps, (std::vector<std::string>{"ready", "Object$cinit", "Class$cinit", "script Core"}));
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The whole path a precompiled builtin takes: read through its record, the
// execution manager installs the record's generated functions as the
// methods' typed entries, and the toplevel runs them through the native atom
// invoker: the script initializers make the classes, Error's constructor
// keeps the message and the number its getter answers.
TEST(BuiltinToplevelRecordTest, RecordFunctionsRunTheBuiltin) {
  if (!processHeap()) heapInit(HeapConfig());
  const pc::AotAbcInfo& record = builtin_library::record();
  {
    Collector collector{CollectorConfig()};
    CollectorEnterScope scope(&collector);
    exec::ExecutionManager exec;
    auto core = std::make_unique<TestCore>(&collector, &exec);
    installRecordBuiltinLibraryLoader();
    AbcLoadContext ctx = builtin_library::readContext();
    std::span<const uint8_t> block = builtin_library::block();
    ScriptCore::BuiltinLibrary library{block.data(), block.size(), &ctx};
    core->initBuiltins(nullptr, &library);
    GCRoot<Toplevel> toplevel(&collector, createBuiltinToplevel(core.get(), nullptr));
    Toplevel* t = toplevel.get();
    ASSERT_NE(t->classTable()->lookup(bc::kMethodClosure), nullptr);
    EXPECT_EQ(t->classTable()->lookup(bc::kMethodClosure)->instanceTraits()->base(),
              t->functionClass()->instanceTraits());
    // The entry script's globals hold the toplevel's own class objects, not
    // second ones.
    const std::pair<uint32_t, const char*> globals[] = {{0, "Object"}, {1, "Class"}, {9, "String"}, {10, "Array"}};
    for (const auto& [n, global] : globals) {
      ClassClosure* c = t->classTable()->lookup(n);
      ASSERT_TRUE(c) << global;
      EXPECT_EQ(t->getPublicProperty(t->builtinGlobal()->toAtom(), global), c->toAtom()) << global;
    }
    // Array is the Array library's class: the arrays the VM makes are
    // ArrayObjects, whose length and push are the natives.
    Atom none[1] = {kNullObjectAtom};
    auto* array = dynamic_cast<ArrayObject*>(static_cast<ScriptObject*>(atomPointer(t->builtinClass(10)->construct(0, none))));
    ASSERT_NE(array, nullptr);
    auto text = [&](Atom v) { return utf8Text(core->atomToString(v)); };
    Atom args[3] = {array->toAtom(), atomFromInt32(7), atomFromInt32(8)};
    Multiname push(t->publicNamespace(), core->internStringUTF8("push"));
    EXPECT_EQ(text(t->callProperty(array->toAtom(), push, 2, args)), "2");
    EXPECT_EQ(text(t->getPublicProperty(array->toAtom(), "length")), "2");
    t->setPublicProperty(array->toAtom(), "length", atomFromInt32(1));
    EXPECT_EQ(array->getLength(), 1u);
    EXPECT_EQ(text(array->getUintProperty(0)), "7");

    struct Case {
      std::function<void()> raise;
      const char* cls;
      int32_t id;
    };
    const Case cases[] = {
        {[&] { t->throwArgumentError(1063); }, "ArgumentError", 1063},
        {[&] { t->throwTypeError(1009); }, "TypeError", 1009},
        {[&] { t->throwEOFError(2030); }, "glint.errors::EOFError", 2030},
    };
    for (const Case& c : cases) {
      std::string raised, message;
      Atom id = kUndefinedAtom;
      try {
        c.raise();
      } catch (const ScriptException& e) {
        Atom v = e.exception->value();
        raised = Traits::print(static_cast<ScriptObject*>(atomPointer(v))->traits());
        message = utf8Text(core->atomToString(t->getPublicProperty(v, "message")));
        id = t->getPublicProperty(v, "errorID");
      }
      EXPECT_EQ(raised, c.cls);
      EXPECT_EQ(message.rfind("Error #" + std::to_string(c.id), 0), 0u) << message;
      EXPECT_EQ(core->atomToString(id) ? utf8Text(core->atomToString(id)) : "", std::to_string(c.id)) << c.cls;
    }
    toplevel = nullptr;
  }
  EXPECT_EQ(record.pools.size(), 0u);
}

// Cores on two threads read the builtin through its one record and make
// their toplevels at the same time; each core's pool leaves the record's
// list with its core.
TEST(BuiltinToplevelThreadsTest, TwoCoresOneRecord) {
  if (!processHeap()) heapInit(HeapConfig());
  installRecordBuiltinLibraryLoader();
  auto run = [](bool* made) {
    Collector collector{CollectorConfig()};
    CollectorEnterScope scope(&collector);
    exec::ExecutionManager exec;
    auto core = std::make_unique<TestCore>(&collector, &exec);
    AbcLoadContext ctx = builtin_library::readContext();
    std::span<const uint8_t> block = builtin_library::block();
    ScriptCore::BuiltinLibrary library{block.data(), block.size(), &ctx};
    core->initBuiltins(nullptr, &library);
    auto* pool = static_cast<ConstantPool*>(core->builtinPool());
    GCRoot<Toplevel> toplevel(&collector, createBuiltinToplevel(core.get(), nullptr));
    *made = toplevel->classTable()->lookup(bc::kError) && libraryPool(core.get(), builtin_library::record()) == pool;
    toplevel = nullptr;
  };
  bool made[2] = {false, false};
  std::thread a(run, &made[0]), b(run, &made[1]);
  a.join();
  b.join();
  EXPECT_TRUE(made[0]);
  EXPECT_TRUE(made[1]);
  EXPECT_EQ(builtin_library::record().pools.size(), 0u);
}

// Runs nothing: the hand-assembled block below has bodies no interpreter
// runs yet, and the initializers have nothing to do.
class InertExecution final : public ExecutionManager {
 public:
  MethodImpl prepareEnv(MethodEnv*) override { return nothing; }
  static Atom nothing(MethodEnv*, int32_t, Atom*) { return kUndefinedAtom; }
};

// A library that cannot raise errors is a build fault, caught at once.
void toplevelOverLibraryWithClasses(std::initializer_list<const char*> classes) {
  if (!processHeap()) heapInit(HeapConfig());
  Collector collector{CollectorConfig()};
  CollectorEnterScope scope(&collector);
  InertExecution exec;
  auto core = std::make_unique<TestCore>(&collector, &exec);
  installBuiltinLibraryLoader();
  namespace bw = blockwriter;
  bw::BlockWriter w;
  for (const char* n : classes) {
    bw::ClassDesc c(w.pool().publicName(n), w.addMethod({}), w.addMethod({}));
    if (std::string(n) != "Object") c.extends(w.pool().publicName("Object"));
    w.addClass(c);
  }
  w.addScript(bw::ScriptDesc(w.addMethod({})));
  bw::Bytes bytes = w.finish();
  AbcLoadContext ctx;
  ctx.nativeClasses.assign(1, nullptr);
  ScriptCore::BuiltinLibrary library{bytes.data(), bytes.size(), &ctx};
  core->initBuiltins(nullptr, &library);
  createBuiltinToplevel(core.get(), nullptr);
}

TEST(BuiltinToplevelDeathTest, LibraryWithoutError) {
  EXPECT_DEATH(toplevelOverLibraryWithClasses({"Object", "Class", "Function"}),
               "has no Error class");
  // Too short even for Function: the bootstrap's own error has no class to
  // be made from, before any class table exists.
  EXPECT_DEATH(toplevelOverLibraryWithClasses({"Object", "Class"}),
               "internal error: no error class");
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The worker step as the player installs it: a core that runs a worker in
// its start code makes its builtin toplevel, and the worker becomes ready;
// the main core's isolate, already ready, stays as it is.
TEST_F(BuiltinToplevelTest, WorkerStepMakesTheWorkersIsolateReady) {
  setWorkerToplevelReadyHook(&workerToplevelCreated);
  SharedRef<Aggregate> group(new testing::TestAggregate());
  Isolate* worker = group->newIsolate(nullptr);
  group->setIsolateState(worker, kWorkerStartCode);
  group->bindCore(core_.get(), worker);
  create();
  EXPECT_EQ(worker->state(), kWorkerToplevelReady);
  create();  // a second toplevel of the same core changes nothing
  EXPECT_EQ(worker->state(), kWorkerToplevelReady);
  // The group ends as the player's does: shutdown, the isolate's end, the
  // wait (the table's references go, and with them the isolate).
  group->shutdown();
  group->isolateFinished(worker);
  group->unbindCore(worker);
  group->awaitIsolates();
}

}  // namespace
}  // namespace tq
