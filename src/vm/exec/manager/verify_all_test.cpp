#include <string>
#include <utility>
#include <vector>

#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/exec/manager/exec_test_support.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace verify_all_test {

namespace bw = tq::blockwriter;

// made(): 5; broken(): returns from an empty stack; the script initializer
// makes `made` (and, in the failing block, `broken`) as closures.
enum : uint32_t { kMade, kBroken, kScriptInit };

bw::Bytes block(bool makeBroken) {
  bw::BlockWriter w;
  auto& p = w.pool();
  bw::MethodDesc made, broken;
  made.name = p.string("made");
  broken.name = p.string("broken");
  w.addMethod(made);
  w.addMethod(broken);
  uint32_t init = w.addMethod(bw::MethodDesc());
  w.addBody(bw::BodyDesc(kMade, {0x24, 5, 0x48}).limits(1, 1, 0, 0));    // pushbyte 5, returnvalue
  w.addBody(bw::BodyDesc(kBroken, {0x48}).limits(1, 1, 0, 0));           // returnvalue
  std::vector<uint8_t> code = {0x40, kMade, 0x29};                        // newfunction made, pop
  if (makeBroken) code.insert(code.end(), {0x40, kBroken, 0x29});
  code.push_back(0x47);                                                   // returnvoid
  w.addBody(bw::BodyDesc(init, code).limits(1, 1, 0, 0));
  w.addScript(bw::ScriptDesc(init));
  return w.finish();
}

class VerifyAllTest : public testing::LibraryTest {
 protected:
  void load(bool makeBroken) {
    bytes_ = block(makeBroken);
    setUpLibrary(bytes_, nullptr, 0, nullptr);
    core()->config().verifyAll = 1;
    script_ = std::make_unique<GCRoot<ScriptEnv>>(c(), top()->scriptEnv(abc_->get(), 0));
  }
  void TearDown() override {
    script_.reset();
    testing::LibraryTest::TearDown();
  }
  MethodInfo* method(uint32_t i) { return pool_->methods[i]; }
  bool verified(uint32_t i) { return method(i)->hasFlag(mflags::kVerified); }
  bool queued(uint32_t i) { return method(i)->hasFlag(mflags::kVerifyQueued); }
  // An environment of the method, registered as its declaring scope.
  MethodEnv* registerEnv(uint32_t i) {
    MethodEnv* env = newEnv(i);
    abc_->get()->registerMethodEnv(i, env);
    return env;
  }

  bw::Bytes bytes_;
  std::unique_ptr<GCRoot<ScriptEnv>> script_;
};

// The script initializer is verified ahead of its call, and so is the
// closure it makes: verifying the initializer recorded the closure's scope,
// so no environment of it is needed. A method nothing has made has no
// scope: it is deferred rather than failed, and the drain stops after a
// cycle that verifies nothing. Nothing queued is left flagged. Off by
// default: the same block verifies nothing.
TEST_F(VerifyAllTest, ScriptsAndTheirClosuresVerifiedOthersDeferred) {
  load(false);
  core()->config().verifyAll = 0;
  manager_.notifyBlockReady(top(), abc_->get());
  EXPECT_FALSE(verified(kScriptInit));

  core()->config().verifyAll = 1;
  manager_.notifyBlockReady(top(), abc_->get());
  EXPECT_TRUE(verified(kScriptInit));
  EXPECT_TRUE(verified(kMade));
  EXPECT_FALSE(queued(kMade));
  EXPECT_FALSE(verified(kBroken));  // never reached from a script

  // Queued by hand, the method nobody made is deferred; the script
  // initializer, verified already, is not queued again.
  exec::ExecutionManager::VerifyQueues q(c());
  exec::ExecutionManager::queueMethod(q, method(kBroken));
  exec::ExecutionManager::queueMethod(q, method(kScriptInit));
  EXPECT_EQ(q.functions.size(), 1u);
  exec::ExecutionManager::drainVerifyQueues(top(), abc_->get(), q);
  EXPECT_FALSE(verified(kBroken));
  EXPECT_FALSE(queued(kBroken));
  // Verified ahead, the closure runs normally when called.
  EXPECT_EQ(newEnv(kMade)->invoke(0, RootedAtoms{kUndefinedAtom}.data()), atomFromInt32(5));
}

// A closure with a known scope is verified in the same drain; one that fails
// raises its VerifyError to the caller, stays unverified and unqueued, and
// its call verifies it again (and fails again).
TEST_F(VerifyAllTest, FailureReachesTheCallerAndLeavesNothingQueued) {
  load(true);
  registerEnv(kMade);
  MethodEnv* broken = registerEnv(kBroken);
  const auto underflow = std::make_pair(1024, std::string("VerifyError"));
  EXPECT_EQ(raised([&] { manager_.notifyBlockReady(top(), abc_->get()); }), underflow);
  EXPECT_TRUE(verified(kScriptInit));
  EXPECT_FALSE(verified(kBroken));
  EXPECT_FALSE(queued(kBroken));
  EXPECT_FALSE(queued(kMade));
  Atom argv[1] = {kUndefinedAtom};
  EXPECT_EQ(raised([&] { broken->invoke(0, argv); }), underflow);
}

// Verify-only: a method verified ahead answers undefined on both entries
// and runs nothing.
TEST_F(VerifyAllTest, VerifyOnlyAnswersUndefined) {
  load(false);
  core()->config().verifyOnly = 1;
  registerEnv(kMade);
  manager_.notifyBlockReady(top(), abc_->get());
  ASSERT_TRUE(verified(kMade));
  Atom argv[1] = {kUndefinedAtom};
  EXPECT_EQ(newEnv(kMade)->invoke(0, argv), kUndefinedAtom);
  uint64_t a[1] = {0};
  EXPECT_EQ(Atom(newEnv(kMade)->callTyped(0, a)), kUndefinedAtom);
}

}  // namespace verify_all_test
}  // namespace tq
