// Declaring scope lists: what a verified body makes gets the static types
// of the scope it is made in, so its methods can be verified before any
// environment of them exists; without a list such a method is refused
// (1039, 1101), and a class or function made again from another scope
// fails with 1107.
#include <string>
#include <vector>

#include "vm/core/model/method_env.h"
#include "vm/core/model/script_object.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/manager/exec_test_support.h"
#include "vm/exec/verifier/verifier.h"

namespace tq {
namespace scope_lists_test {

namespace bw = tq::blockwriter;
using Bytes = std::vector<uint8_t>;

// Method numbers of the block below.
enum : uint32_t {
  kFree,         // referenced by nothing
  kDInit,        // D's initializers (D extends Object)
  kDClassInit,
  kEInit,        // E's (E extends D)
  kEClassInit,
  kEMethod,      // E.m(): reads the outer scope
  kMakeE,        // makes E in D's scope
  kMakeEDeeper,  // makes E again one scope deeper
  kMakeF,        // makes the function kF
  kF,
  kSelf,         // a function making itself one scope deeper
  kMakeTwice,    // makes kTwice
  kTwice,        // makes itself one scope deeper
  kEBad,         // E.bad(): pushes an int where E's list reserves E
  kInit,
  kCount
};

class ScopeListsTest : public testing::LibraryTest {
 public:
  void SetUp() override {
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t dName = p.publicName("D"), eName = p.publicName("E"), mName = p.publicName("m"),
             badName = p.publicName("bad");
    uint8_t d = uint8_t(dName);
    const Bytes bodies[kCount] = {
        {0x47},
        {0xD0, 0x49, 0x00, 0x47},
        {0x47},
        {0xD0, 0x49, 0x00, 0x47},
        {0x47},
        {0xD0, 0x30, 0x65, 0x00, 0x29, 0x47},  // getlocal0 pushscope getscopeobject 0 pop
        {0x60, d, 0x30, 0x60, d, 0x58, 0x01, 0x48},
        {0xD0, 0x30, 0x60, d, 0x30, 0x60, d, 0x58, 0x01, 0x48},
        {0x40, uint8_t(kF), 0x48},
        {0x47},
        {0xD0, 0x30, 0x40, uint8_t(kSelf), 0x48},
        {0x40, uint8_t(kTwice), 0x48},
        {0xD0, 0x30, 0x40, uint8_t(kTwice), 0x48},
        {0x24, 0x01, 0x30, 0x47},
        {0x47},
    };
    for (uint32_t m = 0; m < kCount; ++m) {
      bw::MethodDesc d;
      d.name = p.string("m" + std::to_string(m));
      w.addMethod(d);
      w.addBody(bw::BodyDesc(m, bodies[m]).limits(3, 1, 0, 3));
    }
    w.addClass(bw::ClassDesc(dName, kDInit, kDClassInit).extends(p.publicName("Object")));
    w.addClass(bw::ClassDesc(eName, kEInit, kEClassInit).extends(dName).instanceTrait(bw::Trait::method(mName, kEMethod))
                   .instanceTrait(bw::Trait::method(badName, kEBad)));
    w.addScript(bw::ScriptDesc(kInit).trait(bw::Trait::classSlot(dName, 0, 0)).trait(bw::Trait::classSlot(eName, 0, 1)));
    block_ = w.finish();
    fns_.assign(kCount, nullptr);
    setUpLibrary(block_, fns_.data(), kCount, nullptr);
  }

  MethodInfo* method(uint32_t m) { return pool_->methods[m]; }
  // Verification ahead of any environment: the error number (0 for none)
  // and the message.
  std::pair<int32_t, std::string> ahead(uint32_t m) {
    std::pair<int32_t, std::string> got;
    std::string message = raisedMessage([&] {
      got = raised([&] { exec::verifyMethodAhead(method(m), top()); });
      if (got.first) exec::verifyMethodAhead(method(m), top());
    });
    return {got.first, message};
  }
  int32_t withEnv(uint32_t m) {
    return raised([&] { exec::verifyMethod(method(m), newEnv(m)); }).first;
  }
  std::string traced(uint32_t m) {
    console_.clear();
    core_->config().verbose = kVerboseVerify;
    raised([&] { exec::verifyMethodAhead(method(m), top()); });
    core_->config().verbose = 0;
    return consoleText();
  }

  Bytes block_;
  std::vector<PrecompiledFn> fns_;
};

// Nothing is known of a method before the code that makes it is verified.
TEST_F(ScopeListsTest, UnknownScopesAreRefused) {
  auto [free, freeMessage] = ahead(kFree);
  EXPECT_EQ(free, 1039);
  EXPECT_NE(freeMessage.find("Cannot verify method until it is referenced."), std::string::npos) << freeMessage;
  auto [d, dMessage] = ahead(kEMethod);
  EXPECT_EQ(d, 1101);
  EXPECT_NE(dMessage.find("Cannot verify method E/m with unknown scope."), std::string::npos) << dMessage;
  EXPECT_EQ(method(kEMethod)->declarer()->declaringScope(), nullptr);
}

// Verifying the maker stores E's lists: E's methods then verify ahead, with
// the scope they were made in as their outer scope; so does a function.
TEST_F(ScopeListsTest, VerifiedMakersGiveTheLists) {
  ASSERT_EQ(withEnv(kMakeE), 0);
  ScopeShape* classList = method(kEClassInit)->declarer()->declaringScope();
  ScopeShape* instanceList = method(kEMethod)->declarer()->declaringScope();
  ASSERT_NE(classList, nullptr);
  ASSERT_NE(instanceList, nullptr);
  EXPECT_EQ(instanceList->size(), classList->size() + 1);
  EXPECT_EQ(classList->fullSize(), classList->size() + 1);  // the class type reserved
  EXPECT_EQ(ahead(kEMethod).first, 0);
  EXPECT_EQ(ahead(kEClassInit).first, 0);
  EXPECT_NE(traced(kEMethod).find("  outer-scope = [global D$ E$]\n"), std::string::npos) << traced(kEMethod);

  // The level the instance list reserves takes only an E.
  auto [bad, badMessage] = ahead(kEBad);
  EXPECT_EQ(bad, 1058);
  EXPECT_NE(badMessage.find("int must be E"), std::string::npos) << badMessage;

  EXPECT_EQ(ahead(kF).first, 1039);
  ASSERT_EQ(withEnv(kMakeF), 0);
  EXPECT_EQ(ahead(kF).first, 0);
  EXPECT_NE(traced(kF).find("  outer-scope = [global]\n"), std::string::npos) << traced(kF);
}

// The lists are reused: the same class made from the same scope again
// passes, from a deeper one fails in pass 2 with 1107 (no traced re-run).
TEST_F(ScopeListsTest, AClassMadeAgainMustComeFromTheSameScope) {
  ASSERT_EQ(withEnv(kMakeE), 0);
  EXPECT_EQ(withEnv(kMakeE), 0);
  console_.clear();
  EXPECT_EQ(withEnv(kMakeEDeeper), 1107);
  EXPECT_EQ(consoleText().find("typecheck"), std::string::npos) << consoleText();
}

// A function making itself from a deeper scope: allowed while its list is
// a function's (made by newfunction); a list from elsewhere (its first
// environment's scope chain) prints the mismatch and fails with 1107.
TEST_F(ScopeListsTest, AFunctionMakingItself) {
  console_.clear();
  EXPECT_EQ(withEnv(kSelf), 1107);
  EXPECT_NE(consoleText().find("ERROR in ScopeChain::create, mismatched traits Function "), std::string::npos)
      << consoleText();
  ASSERT_EQ(withEnv(kMakeTwice), 0);
  EXPECT_EQ(ahead(kTwice).first, 0);
}

}  // namespace scope_lists_test
}  // namespace tq
