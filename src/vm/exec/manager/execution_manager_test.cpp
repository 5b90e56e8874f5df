#include "vm/exec/manager/execution_manager.h"

#include "vm/core/errors/call_stack_entry.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/manager/exec_test_support.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// Methods of the test library: a precompiled function, a bytecode method
// (neither table binds it), a native method, the script initializer.
enum : uint32_t { kTwice, kBytecode, kNative, kScriptInit, kMethodCount };

struct Seen {
  int twiceCalls = 0;
  int nativeCalls = 0;
  // The innermost debugger frame while the function ran.
  MethodEnv* frameEnv = nullptr;
  bool frameHasCaller = false;
  // A frame the function entered itself, as every invoker does.
  int32_t innerDepth = 0;
  bool innerOnTop = false;
};
Seen seen;

uint64_t twice(MethodEnv* env, int32_t, uint64_t* a) {
  ++seen.twiceCalls;
  if (auto* f = static_cast<CallStackEntry*>(env->core()->debugCallStack())) {
    seen.frameEnv = f->env();
    seen.frameHasCaller = f->previous() != nullptr;
    CallStackEntry inner;
    env->enterFrame(inner);
    seen.innerDepth = inner.depth();
    seen.innerOnTop = inner.previous() == f;
    env->exitFrame(inner);
  }
  return a[1] * 2;
}
// Raises RangeError for 0.
uint64_t plusOne(MethodEnv* env, int32_t, uint64_t* a) {
  ++seen.nativeCalls;
  if (a[1] == 0) env->toplevel()->throwRangeError(1002);
  return a[1] + 1;
}

const PrecompiledFn kFunctions[kMethodCount] = {twice, nullptr, nullptr, nullptr};
const NativeMethodRecord kNatives[] = {{kNative, plusOne}, {-1, nullptr}};

const bw::Bytes& libraryBlock() {
  static const bw::Bytes bytes = [] {
    bw::BlockWriter w;
    auto& p = w.pool();
    bw::MethodDesc twiceDesc, bytecodeDesc, nativeDesc;
    twiceDesc.name = p.string("twice");
    bytecodeDesc.name = p.string("slowPath");
    nativeDesc.name = p.string("plusOne");
    nativeDesc.flags = uint8_t(mflags::kNative);
    w.addMethod(twiceDesc);
    w.addMethod(bytecodeDesc);
    w.addMethod(nativeDesc);
    w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
    return w.finish();
  }();
  return bytes;
}

class ExecutionManagerTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    seen = Seen();
    setUpLibrary(libraryBlock(), kFunctions, kMethodCount, kNatives);
  }
  static uint64_t call(MethodEnv* env, uint64_t arg) {
    uint64_t a[2] = {0, arg};
    return env->callTyped(1, a);
  }
};

// The first call goes through the stub, which installs the method's entry
// once and hands it to the environment; a second environment of the method
// takes the installed entry on its first call without installing again.
TEST_F(ExecutionManagerTest, FirstCallInstallsThenCallsDirectly) {
  struct Case {
    uint32_t method;
    PrecompiledFn entry;
    uint64_t in, out;
    int Seen::*calls;
  } cases[] = {{kTwice, twice, 21, 42, &Seen::twiceCalls},
               {kNative, plusOne, 41, 42, &Seen::nativeCalls}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method);
    MethodInfo* m = pool_->methods[k.method];
    MethodEnv* env = newEnv(k.method);
    EXPECT_EQ(env->typedEntry(), &exec::ExecutionManager::firstCallStub);
    EXPECT_EQ(m->typedEntry(), nullptr);
    EXPECT_EQ(call(env, k.in), k.out);
    EXPECT_TRUE(m->hasFlag(mflags::kResolved));
    EXPECT_EQ(m->typedEntry(), k.entry);
    EXPECT_EQ(env->typedEntry(), k.entry) << "later calls skip the stub";
    EXPECT_EQ(call(env, k.in), k.out);
    EXPECT_EQ(seen.*k.calls, 2);
    MethodEnv* other = newEnv(k.method);
    EXPECT_EQ(other->typedEntry(), &exec::ExecutionManager::firstCallStub);
    EXPECT_EQ(call(other, k.in), k.out);
    EXPECT_EQ(other->typedEntry(), k.entry);
  }
}

// A bytecode method without a body fails verification on each call (1001
// naming the method) and installs nothing.
TEST_F(ExecutionManagerTest, BytecodeWithoutBodyFailsVerificationNamingTheMethod) {
  MethodEnv* env = newEnv(kBytecode);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(raised([&] { call(env, 1); }), std::make_pair(1001, std::string("VerifyError")));
    EXPECT_EQ(env->typedEntry(), &exec::ExecutionManager::firstCallStub);
  }
  std::string message = raisedMessage([&] { call(env, 1); });
  EXPECT_NE(message.find("slowPath"), std::string::npos) << message;
  EXPECT_EQ(pool_->methods[kBytecode]->typedEntry(), nullptr);
}

// With a debugger attached the installed entry is the wrapper: the function
// runs inside a debugger frame for its environment (an entry of the core's
// call stack, so the frames the callee enters stack on it like any other),
// left on return and on a throw. Without one, the same method's entry is
// its function (the first test).
TEST_F(ExecutionManagerTest, DebuggerWrapsTheInstalledEntry) {
  static_cast<testing::ModelCore*>(core())->debuggerAttached = true;
  MethodEnv* env = newEnv(kTwice);
  EXPECT_EQ(call(env, 5), 10u);
  EXPECT_EQ(env->typedEntry(), &exec::ExecutionManager::debuggerWrapper);
  EXPECT_EQ(pool_->methods[kTwice]->thunk(), twice);
  EXPECT_EQ(seen.frameEnv, env);
  EXPECT_FALSE(seen.frameHasCaller);
  EXPECT_EQ(seen.innerDepth, 2);
  EXPECT_TRUE(seen.innerOnTop);
  EXPECT_EQ(core()->debugCallStack(), nullptr) << "the frame is left on return";
  MethodEnv* throwing = newEnv(kNative);
  EXPECT_EQ(raised([&] { call(throwing, 0); }).first, 1002);
  EXPECT_EQ(throwing->typedEntry(), &exec::ExecutionManager::debuggerWrapper);
  EXPECT_EQ(core()->debugCallStack(), nullptr) << "the frame is left on a throw";
}

// A method the block does not mark native takes the core's replacement
// threshold (none with a non-zero execution mode or replacement off),
// traced for the methods the verbose-only rules select; a precompiled
// method is one of them (the reader marks it native only afterwards), a
// native method takes none.
TEST_F(ExecutionManagerTest, ExecutionPolicyThresholdsAndTrace) {
  ScriptCoreConfig& config = core()->config();
  config.verbose = kVerboseExecPolicy;
  config.osrThreshold = 100;
  struct Case {
    int32_t mode;
    bool osr;
    uint32_t method;
    uint32_t threshold;
  } cases[] = {{0, true, kBytecode, 100}, {0, true, kTwice, 100}, {0, true, kNative, 0},
               {1, true, kBytecode, 0},   {0, false, kBytecode, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(&k - cases);
    config.executionMode = k.mode;
    config.osrEnabled = k.osr;
    MethodInfo* m = pool_->methods[k.method];
    manager_.registerMethod(m);
    EXPECT_EQ(m->osrThreshold(), k.threshold);
    EXPECT_EQ(m->osrEnabled(), k.threshold != 0);
  }
  EXPECT_NE(consoleText().find("execpolicy OSR=100 (1) slowPath\n"), std::string::npos)
      << consoleText();
  EXPECT_NE(consoleText().find("execpolicy OSR=0 (1) slowPath\n"), std::string::npos);
  EXPECT_EQ(consoleText().find("plusOne"), std::string::npos) << "native methods have no policy";
  EXPECT_NE(consoleText().find("execpolicy OSR=100 (0) twice\n"), std::string::npos);

  // Only the methods the rules select are traced.
  config.verboseOnlyRules = "slowPath";
  config.executionMode = 0;
  config.osrEnabled = true;
  console_.clear();
  manager_.registerMethod(pool_->methods[kScriptInit]);
  manager_.registerMethod(pool_->methods[kBytecode]);
  EXPECT_EQ(consoleText(), "verbose only for slowPath\nexecpolicy OSR=100 (1) slowPath\n");
  config.verboseOnlyRules = nullptr;
  config.verbose = 0;
}

// A method's own policy metadata outranks the core's threshold: a library
// block read through its record keeps what the metadata says (0 included)
// and gives the core's threshold only to methods without any. Both are
// execution-policy traces.
TEST_F(ExecutionManagerTest, PolicyMetadataOutranksTheCoresThreshold) {
  static const bw::Bytes block = [] {
    bw::BlockWriter w;
    auto& p = w.pool();
    auto policy = [&](const char* osr) {
      return w.addMetadata(bw::MetadataDesc(p.string("ExecPolicy"), {{p.string("OSR"), p.string(osr)}}));
    };
    uint32_t twelve = policy("12"), zero = policy("0");
    uint32_t a = w.addMethod({}), b = w.addMethod({}), plain = w.addMethod({});
    w.addScript(bw::ScriptDesc(w.addMethod({}))
                    .trait(bw::Trait::method(p.publicName("a"), a).withMetadata({twelve}))
                    .trait(bw::Trait::method(p.publicName("b"), b).withMetadata({zero}))
                    .trait(bw::Trait::method(p.publicName("plain"), plain)));
    return w.finish();
  }();
  static pc::AotAbcInfo record;
  record.block = block.data();
  record.blockLength = block.size();
  core()->config().osrThreshold = 100;
  core()->config().verbose = kVerboseExecPolicy;
  console_.clear();
  AbcLoadContext ctx = AbcLoadContext::forRecord(record, false);
  ConstantPool* pool = loadAbcBlock(env_.get(), block, &raiser_, &ctx, 82);
  EXPECT_EQ(pool->methods[0]->osrThreshold(), 12u);
  EXPECT_EQ(pool->methods[1]->osrThreshold(), 0u);
  EXPECT_EQ(pool->methods[2]->osrThreshold(), 100u);
  for (const char* line : {"execpolicy OSR=12 (0) a\n", "execpolicy OSR=0 (1) b\n",
                           "execpolicy OSR=100 (2) global/plain\n"})
    EXPECT_NE(consoleText().find(line), std::string::npos) << line << consoleText();
  core()->config().verbose = 0;
  core()->config().osrThreshold = 0;
}

// A native method whose record no longer binds it cannot run: VerifyError
// 1079, as for a NATIVE method read without a record; a precompiled one
// missing from the function table is a corrupt record (1107).
TEST_F(ExecutionManagerTest, UnboundNativeAndPrecompiledMethodsRaise) {
  record_.nativeMethods = nullptr;
  record_.functions = nullptr;
  EXPECT_EQ(raised([&] { call(newEnv(kNative), 1); }), std::make_pair(1079, std::string("VerifyError")));
  EXPECT_EQ(raised([&] { call(newEnv(kTwice), 1); }), std::make_pair(1107, std::string("VerifyError")));
  EXPECT_EQ(seen.nativeCalls + seen.twiceCalls, 0);
}

}  // namespace
}  // namespace tq
