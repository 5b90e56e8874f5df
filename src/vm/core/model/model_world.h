// Test world of the object model (tests and benchmarks): a collector and script core with a
// small builtin library whose classes stand at their real positions (0-10,
// 17-34, 42 and 45 by name; XML and XMLList at 35 and 36, the positions
// between hold placeholder classes) read through initBuiltins, a
// toplevel over it, and an execution manager whose methods run C++ test
// entries (a method without one answers undefined). Error classes keep the
// message and number they are constructed with as dynamic properties.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/exec/reader/builtin_library.h"

namespace tq::testing {

namespace bw = tq::blockwriter;

// Runs C++ entries by (pool serial, method id).
class TestExecution final : public ExecutionManager {
 public:
  MethodImpl prepareEnv(MethodEnv* env) override {
    MethodInfo* m = env->method();
    auto it = entries.find({m->pool()->serial(), m->id()});
    return it != entries.end() ? it->second : nothing;
  }
  void tableResolved(DispatchTable*) override { ++tablesResolved; }
  static Atom nothing(MethodEnv*, int32_t, Atom*) { return kUndefinedAtom; }

  std::map<std::pair<uint32_t, int32_t>, MethodImpl> entries;
  int tablesResolved = 0;
};

// A counted object held for a test: through a counted member of a rooted
// holder (a root alone does not keep a counted object from being reaped).
template <class T>
class RcRoot {
 public:
  explicit RcRoot(Collector* c, T* v = nullptr)
      : holder_(c, new (c, kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced) Holder()) {
    holder_->p = v;
  }
  RcRoot& operator=(T* v) {
    holder_->p = v;
    return *this;
  }
  T* get() const { return static_cast<T*>(holder_->p.get()); }
  T* operator->() const { return get(); }

 private:
  struct Holder final : GCTraceableObject {
    GCMemberRC<ScriptObject> p;
    bool gcTrace(Collector* c, size_t) override {
      p.trace(c);
      return false;
    }
  };
  GCRoot<Holder> holder_;
};

class ModelCore final : public ScriptCore {
 public:
  ModelCore(Collector* c, ExecutionManager* exec) : ScriptCore(c, 0), exec_(exec) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel* t, int32_t reason) override {
    if (interruptHandler) interruptHandler(t, reason);
  }
  void* createExecutionManager(void*) override { return exec_; }
  bool hasDebugger() const override { return debuggerAttached; }

  bool debuggerAttached = false;
  // What a delivered interrupt does (a test's timeout); null: nothing.
  void (*interruptHandler)(Toplevel* toplevel, int32_t reason) = nullptr;

 private:
  ExecutionManager* exec_;
};

class ModelWorld {
 public:
  void setUp(const CollectorConfig& config = CollectorConfig(), bool poisonFrees = false) {
    if (!processHeap()) heapInit(HeapConfig());
    collector_ = std::make_unique<Collector>(config);
    collector_->setPoisonFrees(poisonFrees);
    // Every final pause re-marks from scratch and counts what incremental
    // marking missed.
    collector_->setVerifyHeap(true);
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
    core_ = std::make_unique<ModelCore>(collector_.get(), execution_ ? execution_ : &exec_);
    core_->setConsoleStream(&console_);
    // Native sizes: class objects, functions and method closures.
    static const NativeClassRecord classRecord{.instanceSize = kClassClosureSize, .instanceSlotsOffset = kClassClosureSize};
    static const NativeClassRecord functionRecord{.instanceSize = kFunctionObjectSize, .instanceSlotsOffset = kFunctionObjectSize};
    static const NativeClassRecord closureRecord{.instanceSize = kMethodClosureSize, .instanceSlotsOffset = kMethodClosureSize};
    AbcLoadContext ctx;
    ctx.nativeClasses.resize(46);
    ctx.nativeClasses[builtin_classes::kClass] = &classRecord;
    ctx.nativeClasses[builtin_classes::kFunction] = &functionRecord;
    ctx.nativeClasses[builtin_classes::kMethodClosure] = &closureRecord;
    for (const auto& [index, record] : nativeClassRecords) ctx.nativeClasses[index] = record;
    // The builtin library comes in as a host's does, through initBuiltins.
    installBuiltinLibraryLoader();
    builtinBytes_ = builtinBlock();
    ScriptCore::BuiltinLibrary library{builtinBytes_.data(), builtinBytes_.size(), &ctx};
    core_->initBuiltins(nullptr, &library);
    builtins_ = static_cast<ConstantPool*>(core_->builtinPool());
    // Test blocks are read into the builtin domain, knowing the builtin types.
    Domain* builtinDomain = static_cast<Domain*>(const_cast<void*>(core_->builtinDomain()));
    env_ = std::make_unique<TypeEnv>(core_.get(), builtinDomain);
    for (int32_t n = 1; n < builtin_types::kOther; ++n)
      env_->setBuiltin(uint8_t(n), core_->builtinTraits()[n]);
    Collector* c = collector_.get();
    domainEnv_ = std::make_unique<GCRoot<DomainEnv>>(c, DomainEnv::create(c, env_->domain(), nullptr));
    // Error classes keep (message, number) as dynamic properties.
    for (uint32_t i = builtin_classes::kError; i <= builtin_classes::kEOFError; ++i)
      on(builtins_, builtins_->instanceTraits[i]->init(), errorInit);
    toplevel_ = std::make_unique<GCRoot<Toplevel>>(c, Toplevel::create(builtins_, domainEnv_->get()));
  }
  void tearDown() {
    toplevel_.reset();
    domainEnv_.reset();
    env_.reset();
    core_.reset();
    scope_.reset();
    collector_.reset();
  }

  static Atom errorInit(MethodEnv* env, int32_t argc, Atom* argv) {
    Toplevel* t = env->toplevel();
    if (argc > 0) t->setPublicProperty(argv[0], "message", argv[1]);
    if (argc > 1) t->setPublicProperty(argv[0], "errorID", argv[2]);
    return kUndefinedAtom;
  }

  // The builtin library: the classes at their real positions.
  static bw::Bytes builtinBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    auto add = [&](const std::string& name, const char* base, uint8_t flags, const char* pkg = "",
                   const char* method = nullptr) {
      uint32_t n = *pkg ? p.qname(p.ns(bw::NamespaceKind::Package, pkg), name) : p.publicName(name);
      bw::ClassDesc c(n, w.addMethod(bw::MethodDesc()), w.addMethod(bw::MethodDesc()));
      if (base) c.extends(p.publicName(base));
      c.withFlags(flags);
      if (method) c.instanceTrait(bw::Trait::method(p.publicName(method), w.addMethod(bw::MethodDesc())));
      w.addClass(c);
    };
    const uint8_t sealedFinal = bw::instance_flags::kSealed | bw::instance_flags::kFinal;
    add("Object", nullptr, 0);
    add("Class", "Object", 0);
    add("Function", "Object", 0);
    for (const char* n : {"Namespace", "Boolean", "Number", "int", "uint", "float", "String"})
      add(n, "Object", sealedFinal);
    add("Array", "Object", 0);
    for (const char* n : {"Vector", "Vector$object", "Vector$int", "Vector$uint", "Vector$double",
                          "Vector$float"})
      add(n, "Object", bw::instance_flags::kSealed);
    add("MethodClosure", "Function", sealedFinal);
    add("Math", "Object", sealedFinal);
    add("Error", "Object", 0);
    for (const char* n : {"DefinitionError", "EvalError", "RangeError", "ReferenceError",
                          "SecurityError", "SyntaxError", "TypeError", "URIError", "VerifyError",
                          "UninitializedError", "ArgumentError"})
      add(n, "Error", 0);
    for (const char* n : {"IOError", "MemoryError", "IllegalOperationError", "EOFError"})
      add(n, "Error", 0, "glint.errors");
    // XML has a method whose public name is also a child's name.
    add("XML", "Object", bw::instance_flags::kFinal, "", "children");
    add("XMLList", "Object", bw::instance_flags::kFinal);
    for (int i = 37; i < 42; ++i) add("Reserved" + std::to_string(i), "Object", 0);
    add("QName", "Object", sealedFinal);
    // Proxy at its real position, with the nine handlers in the proxy
    // namespace (the library's glint_proxy) that its native class finds.
    for (int i = 43; i < 45; ++i) add("Reserved" + std::to_string(i), "Object", 0);
    {
      bw::ClassDesc proxy(p.qname(p.ns(bw::NamespaceKind::Package, "glint.utils"), "Proxy"),
                          w.addMethod(bw::MethodDesc()), w.addMethod(bw::MethodDesc()));
      proxy.extends(p.publicName("Object"));
      uint32_t ns = p.ns(bw::NamespaceKind::Namespace, "tq.builtin.proxy");
      for (const char* n : {"getProperty", "setProperty", "hasProperty", "deleteProperty", "callProperty",
                            "getDescendants", "nextNameIndex", "nextName", "nextValue"})
        proxy.instanceTrait(bw::Trait::method(p.qname(ns, n), w.addMethod(bw::MethodDesc())));
      w.addClass(proxy);
    }
    w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
    return w.finish();
  }

  void on(ConstantPool* pool, MethodInfo* m, MethodImpl f) {
    exec_.entries[{pool->serial(), m->id()}] = f;
  }
  ConstantPool* read(const bw::Bytes& bytes) { return readBlock(env_.get(), bytes, &raiser_); }

  Collector* c() { return collector_.get(); }
  ScriptCore* core() { return core_.get(); }
  Toplevel* top() { return toplevel_->get(); }
  String* name(const char* s) { return core_->internStringUTF8(s); }
  Multiname pub(const char* s) { return Multiname(top()->publicNamespace(), name(s)); }
  Atom str(const char* s) { return name(s)->toAtom(); }
  Atom num(double d) { return atomFromDouble(c(), d); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }

  // Runs f; the number and class name of the script error it raised, or
  // (0, "") when it raised none.
  template <class F>
  std::pair<int32_t, std::string> raised(F&& f) {
    try {
      f();
    } catch (const ScriptException& e) {
      Atom v = e.exception->value();
      Atom id = top()->getPublicProperty(v, "errorID");
      return {atomToInt32(id), Traits::print(static_cast<ScriptObject*>(atomPointer(v))->traits())};
    }
    return {0, ""};
  }
  template <class F>
  std::string raisedMessage(F&& f) {
    try {
      f();
    } catch (const ScriptException& e) {
      return text(top()->getPublicProperty(e.exception->value(), "message"));
    }
    return "";
  }

  // What the core printed on its console (verbose traces and warnings).
  std::string consoleText() const {
    return console_.data() ? std::string(console_.data(), size_t(console_.length())) : "";
  }

  StringOutputBuffer console_;  // outlives the core
  bw::Bytes builtinBytes_;
  TestExecution exec_;
  // Set before setUp to run the world under another execution manager.
  ExecutionManager* execution_ = nullptr;
  // Set before setUp: native class records of builtin classes (a library
  // above the object model binds its native class at its real number).
  std::vector<std::pair<uint32_t, const NativeClassRecord*>> nativeClassRecords;
  ThrowingRaiser raiser_;
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<ModelCore> core_;
  std::unique_ptr<TypeEnv> env_;
  ConstantPool* builtins_ = nullptr;
  std::unique_ptr<GCRoot<DomainEnv>> domainEnv_;
  std::unique_ptr<GCRoot<Toplevel>> toplevel_;
};

}  // namespace tq::testing
