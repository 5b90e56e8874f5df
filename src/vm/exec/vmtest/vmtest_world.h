// A core as a movie's script code gets it: the group's primordial isolate,
// the builtin library's toplevel, the companion library vmnative read as a
// library loader reads one (with its native tables, in a domain between the
// builtins and the movie's, its script run), and vmtest's block read from a
// 24-byte stub at the highest API version a movie runs at. The builtin
// library runs its own precompiled code.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "vm/core/domains/domain.h"
#include "vm/core/errors/exception.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/loader/script_init.h"
#include "vm/exec/pc/record.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/pc/frame.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
// The builtin library's class headers first: vmtest's classes build on them.
#include "builtin_classes.h"
#include "vmnative_handles.h"
#include "vmtest/tq/vmtest/Main.h"

namespace tq::testing {

// Every record's methods (vmtest's and the builtin library's) through the
// manager's typed entries; a test may put host code in place of a method.
class VmtestExecution final : public exec::ExecutionManager {
 public:
  MethodImpl prepareEnv(MethodEnv* env) override {
    auto it = standIns.find(env->method());
    if (it != standIns.end()) return it->second;
    if (env->method()->pool()->hookContext) return exec::ExecutionManager::prepareEnv(env);
    return nothing;
  }
  static Atom nothing(MethodEnv*, int32_t, Atom*) { return kUndefinedAtom; }

  std::map<const MethodInfo*, MethodImpl> standIns;
};

inline std::array<uint8_t, kStubLength> stubOf(const pc::AotAbcInfo& record) {
  std::array<uint8_t, kStubLength> stub{};
  std::memcpy(stub.data() + 4, record.digest.bytes, 20);
  return stub;
}

// One core with vmtest loaded, on the calling thread (which must have
// entered `c`). Cores on other threads make their own.
class VmtestWorld {
 public:
  static constexpr int32_t kMovieApiVersion = 81;
  // Libraries are read at the highest version: their markers decide.
  static constexpr int32_t kLibraryApiVersion = 82;

  explicit VmtestWorld(Collector* c) {
    installRecordBuiltinLibraryLoader();
    registerMovieRecord(&vmtest::gen::kRecord);
    core_ = std::make_unique<WorkerTestCore>(c, nullptr, &exec_);
    builtin_library::initBuiltinsOf(*core_);
    top_ = std::make_unique<GCRoot<Toplevel>>(c, createBuiltinToplevel(core_.get(), nullptr));
    DomainEnv* builtinDomain = top()->builtinEnv()->domainEnv();
    loadCompanion(c, builtinDomain);
    Domain* domain = Domain::create(c, libDomainEnv_->get()->domain());
    domainEnv_ = std::make_unique<GCRoot<DomainEnv>>(c, DomainEnv::create(c, domain, libDomainEnv_->get()));
    env_ = std::make_unique<TypeEnv>(core_.get(), domain);
    auto stub = stubOf(vmtest::gen::kRecord);
    pool_ = loadAbcBlock(env_.get(), stub, &raiser_, nullptr, kMovieApiVersion);
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c, AbcEnv::create(pool_, domainEnv_->get()));
    uint32_t last = uint32_t(pool_->scriptTraits.size()) - 1;
    main_ = std::make_unique<GCRoot<ScriptEnv>>(c, top()->scriptEnv(abc_->get(), last));
    for (uint32_t i = 0; i < last; ++i)
      others_.push_back(std::make_unique<GCRoot<ScriptEnv>>(c, top()->scriptEnv(abc_->get(), i)));
    main_->get()->initGlobal();
  }
  ~VmtestWorld() {
    bytecodeScripts_.clear();
    main_.reset();
    others_.clear();
    abc_.reset();
    domainEnv_.reset();
    libScript_.reset();
    libDomainEnv_.reset();
    top_.reset();
    asideEnvs_.clear();
    env_.reset();
    libEnv_.reset();
    core_.reset();
  }

  // A new Main's run: its event log.
  // A script exception that escapes ends the log with its text (an Error's
  // message).
  std::string runMain() {
    pc::Frame f(main_->get());
    try {
      NN<vmtest::tq_vmtest::Main> m = f.construct<vmtest::tq_vmtest::Main>();
      String* log = m.run();
      return log ? utf8Text(log) : "(null)";
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      if (atomIsObject(v)) v = top()->getPublicProperty(v, "message");
      return "uncaught: " + utf8Text(core_->atomToString(v));
    }
  }

  // Reads `bytes`, a movie's block of bytecode (the twin with its bodies),
  // into a domain of its own beside vmtest's (it sees the companion's
  // definitions) and makes its script environments; answers a handle for
  // runBytecodeMain. Its methods go through the manager with no function
  // table: every one is verified on its first call and interpreted.
  size_t loadBytecode(std::span<const uint8_t> bytes) {
    Collector* c = Collector::collectorOf(top());
    Domain* domain = Domain::create(c, libDomainEnv_->get()->domain());
    GCRoot<DomainEnv> domainEnv(c, DomainEnv::create(c, domain, libDomainEnv_->get()));
    asideEnvs_.push_back(std::make_unique<TypeEnv>(core_.get(), domain));
    // The block's types build on the builtin ones (class objects on Class:
    // `prototype` and the rest are found through it).
    for (int32_t n = 1; n < builtin_types::kOther; ++n)
      asideEnvs_.back()->setBuiltin(uint8_t(n), core_->builtinTraits()[n]);
    AbcLoadContext plain;  // no record, no natives
    ConstantPool* pool = loadAbcBlock(asideEnvs_.back().get(), bytes, &raiser_, &plain, kMovieApiVersion);
    pool->hookContext = &bytecodeRecord_;  // before any environment of it exists
    AbcEnv* abc = AbcEnv::create(pool, domainEnv.get());
    bytecodeScripts_.push_back(std::make_unique<GCRoot<ScriptEnv>>(c, initScripts(core_.get(), top(), abc)));
    return bytecodeScripts_.size() - 1;
  }

  // A new Main's run log from the block `loaded` (its entry script runs on
  // the first call), as runMain gives it: a script exception that escapes
  // ends the log with its text.
  std::string runBytecodeMain(size_t loaded) {
    Atom m = kUndefinedAtom;
    try {
      ScriptObject* global = bytecodeScripts_[loaded]->get()->initGlobal();
      // The entry script's one slot holds Main.
      Atom mainClass = global->getSlotAtom(0);
      if (!atomIsObject(mainClass)) return "(no Main)";
      Atom argv[1] = {mainClass};
      m = static_cast<ScriptObject*>(atomPointer(mainClass))->construct(0, argv);
      Atom run = top()->getPublicProperty(m, "run");
      Atom self[1] = {m};
      Atom log = static_cast<ScriptObject*>(atomPointer(run))->call(0, self);
      return atomIsString(log) ? utf8Text(core_->atomToString(log)) : "(not a string)";
    } catch (const ScriptException& x) {
      // What was logged before, then the escaping error's text.
      std::string before = atomIsObject(m) ? utf8Text(core_->atomToString(top()->getPublicProperty(m, "log"))) : "";
      Atom v = x.exception->value();
      if (atomIsObject(v)) v = top()->getPublicProperty(v, "message");
      return before + "uncaught: " + utf8Text(core_->atomToString(v));
    }
  }
  std::string runBytecode(std::span<const uint8_t> bytes) { return runBytecodeMain(loadBytecode(bytes)); }

  // Host code in place of vmtest method `method`'s body, for the calls
  // that reach it from now on.
  void hostStandIn(uint32_t method, MethodImpl impl) { exec_.standIns[pool_->methods[method]] = impl; }

  // Reads `bytes` into a domain of its own beside vmtest's (it sees the
  // companion's definitions too), as a movie's block at the world's API
  // version.
  ConstantPool* readAside(std::span<const uint8_t> bytes, const AbcLoadContext& ctx) {
    Collector* c = Collector::collectorOf(top());
    Domain* domain = Domain::create(c, libDomainEnv_->get()->domain());
    asideEnvs_.push_back(std::make_unique<TypeEnv>(core_.get(), domain));
    return readBlock(asideEnvs_.back().get(), bytes, &raiser_, &ctx, kMovieApiVersion);
  }

  Toplevel* top() { return top_->get(); }
  // The entry script's environment: a frame there is a frame of vmtest's
  // own code.
  ScriptEnv* mainEnv() { return main_->get(); }
  WorkerTestCore* core() { return core_.get(); }
  ConstantPool* pool() { return pool_; }

 private:
  // vmnative as a library loader and the player bring a library in: read
  // through its record with the native tables at the libraries' version,
  // in a domain of its own under the builtins, its scripts made for the
  // toplevel and its entry script run.
  void loadCompanion(Collector* c, DomainEnv* builtinDomain) {
    const pc::AotAbcInfo& record = vmnative::gen::kRecord;
    Domain* domain = Domain::create(c, builtinDomain->domain());
    libDomainEnv_ = std::make_unique<GCRoot<DomainEnv>>(c, DomainEnv::create(c, domain, builtinDomain));
    libEnv_ = std::make_unique<TypeEnv>(core_.get(), domain);
    AbcLoadContext ctx = AbcLoadContext::forRecord(record, /*withNatives=*/true);
    std::span<const uint8_t> block(record.block, size_t(record.blockLength));
    libScript_ = std::make_unique<GCRoot<ScriptEnv>>(
        c, loadAndInitBlock(libEnv_.get(), block, top(), libDomainEnv_->get(), nullptr, kLibraryApiVersion, &ctx));
    libScript_->get()->initGlobal();
  }

  VmtestExecution exec_;
  ThrowingRaiser raiser_;
  std::unique_ptr<WorkerTestCore> core_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
  std::unique_ptr<GCRoot<DomainEnv>> libDomainEnv_, domainEnv_;
  std::unique_ptr<TypeEnv> libEnv_, env_;
  std::unique_ptr<GCRoot<ScriptEnv>> libScript_;
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScriptEnv>> main_;
  std::vector<std::unique_ptr<GCRoot<ScriptEnv>>> others_;
  std::vector<std::unique_ptr<TypeEnv>> asideEnvs_;
  // The hook context of bytecode pools: a record without functions.
  pc::AotAbcInfo bytecodeRecord_{};
  std::vector<std::unique_ptr<GCRoot<ScriptEnv>>> bytecodeScripts_;
};

}  // namespace tq::testing
