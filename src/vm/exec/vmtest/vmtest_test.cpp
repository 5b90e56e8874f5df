// vmtest in a core: its block comes in as a movie's 24-byte stub naming the
// registered record, its entry script runs, and Main.run's event log must
// equal the golden below, written from what each member is meant to do.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "vm/core/model/model_world.h"
#include "vm/core/pool/abc_names.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/pc/frame.h"
#include "vmtest/tq/vmtest/Main.h"

namespace tq {
namespace {

using vmtest::tq_vmtest::Main;

// What Main.run must log, line by line.
constexpr const char* kGolden =
    // Shape's static state, read before any Shape exists; the lookup runs
    // Shape's script first.
    "made=0\n"
    "kind=shape\n"
    // Constructor defaults, declared slot defaults, the NaN prologue, the
    // accessor pair (a null label refused with 2008, the old one kept).
    "shape.id=7\n"
    "shape.title=shape\n"
    "shape.scale=NaN\n"
    "shape.label=plain\n"
    "shape.label=renamed\n"
    "shape.nullLabel=2008\n"
    "shape.label=renamed\n"
    // Square(3): the base constructor with (4, "square"), overrides called
    // through a Shape handle, a super call, an overridden getter.
    "square.id=4\n"
    "square.area=9\n"
    "square.describe=>shape/square\n"
    "square.label=square 3\n"
    "made=2\n"
    // Interface calls find each class's own implementation.
    "iface.shape.area=7\n"
    "iface.square.area=9\n"
    "iface.shape.label=renamed\n"
    "iface.square.label=square 3\n"
    // Two closures over one activation; a second activation is separate.
    "counter.inc=11\n"
    "counter.inc=16\n"
    "counter.peek=16\n"
    "counter.other=1\n"
    "counter.peek=16\n"
    // Argument counts of a closure and of methods.
    "counter.tooMany=1063\n"
    "method.tooFew=1063\n"
    "method.tooMany=1063\n"
    // Catching: TypeError from null, a non-match passed on, a throwing
    // handler, a catch in a loop (1 + 3 + 5).
    "catch.null=TypeError\n"
    "catch.nonNull=7\n"
    "catch.rethrown=outer boom\n"
    "catch.nested=2\n"
    "catch.loop=9\n"
    "catch.count=5\n"
    // Late-bound access on a sealed class.
    "late.get=7\n"
    "late.set=8\n"
    "late.call=9\n"
    "late.in=true\n"
    "late.notIn=false\n"
    "late.delete=false\n"
    "late.missing=1069\n";

// Library methods get the manager's typed entries; the world's builtin
// methods keep their C++ test entries.
class VmtestExecution final : public exec::ExecutionManager {
 public:
  explicit VmtestExecution(testing::TestExecution* builtins) : builtins_(builtins) {}
  MethodImpl prepareEnv(MethodEnv* env) override {
    if (env->method()->pool()->hookContext) return exec::ExecutionManager::prepareEnv(env);
    return builtins_->prepareEnv(env);
  }

 private:
  testing::TestExecution* builtins_;
};

std::array<uint8_t, kStubLength> stubOf(const pc::AotAbcInfo& record) {
  std::array<uint8_t, kStubLength> stub{};
  std::memcpy(stub.data() + 4, record.digest.bytes, 20);
  return stub;
}

class VmtestWorld : public testing::ModelWorld {
 public:
  static constexpr int32_t kMovieApiVersion = 82;

  void load() {
    execution_ = &manager_;
    setUp();
    defineVoidType();
    registerMovieRecord(&vmtest::gen::kRecord);
    auto stub = stubOf(vmtest::gen::kRecord);
    pool_ = loadAbcBlock(env_.get(), stub, &raiser_, nullptr, kMovieApiVersion);
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool_, domainEnv_->get()));
    shapes_ = std::make_unique<GCRoot<ScriptEnv>>(c(), top()->scriptEnv(abc_->get(), 0));
    main_ = std::make_unique<GCRoot<ScriptEnv>>(c(), top()->scriptEnv(abc_->get(), 1));
    main_->get()->initGlobal();
  }
  void defineVoidType() {
    if (env_->builtin(builtin_types::kVoid)) return;
    Traits* t = Traits::create(builtins_, nullptr, 0, 0, 0, TraitsKind::Singleton);
    t->setName(env_->publicNamespace(), name("void"));
    t->setBuiltinTypeNumber(builtin_types::kVoid);
    env_->setBuiltin(builtin_types::kVoid, t);
    env_->defineType(env_->publicNamespace(), name("void"), t, builtins_);
  }
  void unload() {
    main_.reset();
    shapes_.reset();
    abc_.reset();
    tearDown();
  }
  std::string runMain() {
    pc::Frame f(main_->get());
    NN<Main> m = f.construct<Main>();
    String* log = m.run();
    return log ? utf8Text(log) : "(null)";
  }

  VmtestExecution manager_{&exec_};
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScriptEnv>> shapes_, main_;
};

class VmtestTest : public ::testing::Test, public VmtestWorld {
 protected:
  void SetUp() override { load(); }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    unload();
  }
};

TEST_F(VmtestTest, LogMatchesTheGolden) { EXPECT_EQ(runMain(), kGolden); }

}  // namespace
}  // namespace tq
