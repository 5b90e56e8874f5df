// Early binding: property reads, writes, calls and name lookups typed from
// the declared traits instead of "*", the first scope of a class method
// checked against its declaring type, and newclass's scope check.
#include <iterator>
#include <string>
#include <vector>

#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/manager/exec_test_support.h"
#include "vm/exec/verifier/verifier.h"

namespace tq {
namespace early_binding_test {

namespace bw = tq::blockwriter;
using Bytes = std::vector<uint8_t>;

// A body run as a function of one C (local 1) and what verifying
// it gives: an error, or a text its trace must show.
struct Case {
  const char* what;
  Bytes code;
  int32_t error = 0;
  const char* shows = nullptr;  // in the trace (error 0) or the message
  uint32_t stack = 3, scope = 3;
};

// The pool's names, small enough to be one-byte u30s.
struct Names {
  uint8_t n, s, g, f, dName, e, missing, mName, pick;
  uint8_t fn = 0, cInit = 1;  // a free function (method 0); C's instance initializer
};

// C: n:int, s:String, get g():Number, f(int):String; D extends Object;
// E extends D (class index 2).
std::vector<Case> cases(const Names& k) {
  return {
      {"slot read", {0xD1, 0x66, k.n, 0x48}, 0, "(int)"},
      {"slot read feeds lookupswitch",
       {0xD1, 0x66, k.n, 0x1B, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x47}, 0, nullptr},
      {"getter read", {0xD1, 0x66, k.g, 0x48}, 0, "(Number)"},
      {"unbound name stays *", {0xD1, 0x66, k.missing, 0x48}, 0, "(*)"},
      {"method call", {0xD1, 0x24, 0x01, 0x46, k.f, 0x01, 0x48}, 0, "(String)"},
      // Too few arguments is no verify error: the call stays late.
      {"too few arguments stay late", {0xD1, 0x46, k.f, 0x00, 0x48}, 0, "(*)"},
      {"void method call", {0xD1, 0x24, 0x01, 0x4F, k.f, 0x01, 0x47}, 0, nullptr},
      // D(x) is a conversion to D; with two arguments a late call.
      {"class called as a conversion", {0x5D, k.dName, 0x20, 0x46, k.dName, 0x01, 0x48}, 0, "(D)"},
      {"two arguments stay late", {0x5D, k.dName, 0x20, 0x20, 0x46, k.dName, 0x02, 0x48}, 0, "(*)"},
      {"findpropstrict finds the scope", {0xD1, 0x30, 0x5D, k.n, 0x48}, 0, "(C~)"},
      {"getlex reads the scope's slot", {0xD1, 0x30, 0x60, k.s, 0x48}, 0, "(String)"},
      {"getlex calls the scope's getter", {0xD1, 0x30, 0x60, k.g, 0x48}, 0, "(Number)"},
      {"getlex of a global class", {0x60, k.dName, 0x48}, 0, "(D$)"},
      {"slot write coerces", {0xD1, 0x2C, 0x01, 0x61, k.n, 0x47}, 0, nullptr},
      // newclass needs its base's class object innermost (checked in the
      // second pass only).
      {"newclass in its base's scope", {0xD1, 0x30, 0x60, k.dName, 0x30, 0x60, k.dName, 0x58, k.e, 0x48},
       0, "(E$~)"},
      {"newclass traces its class scope",
       {0xD1, 0x30, 0x60, k.dName, 0x30, 0x60, k.dName, 0x58, k.e, 0x48}, 0, "  class-scope = [global C~ D$~]\n"},
      {"newfunction traces its scope", {0xD1, 0x30, 0x40, k.fn, 0x48}, 0, "  function-scope = [global C~]\n"},
      // A method bound to a class is no function.
      {"newfunction of a class's method", {0xD1, 0x30, 0x40, k.cInit, 0x48}, 1107, nullptr},
      {"newclass in another scope", {0xD1, 0x30, 0x60, k.dName, 0x58, k.e, 0x48}, 1107, nullptr},
  };
}

// Calls on the Math class with two arguments: the fixed-arity "_" form
// when both are numeric.
struct MathCase {
  const char* what;
  uint8_t second, secondOperand;  // the second argument's push
  const char* shows;
};
const MathCase kMathCases[] = {
    {"numeric arguments take the fixed form", 0x24, 0x02, "(int)"},
    {"a String argument keeps the general form", 0x2C, 0x01, "(*)"},
};

// Typed vector reads v[i] (a public run-time name, a numeric index) on a
// parameter of a vector type: the element type, else "*".
struct VectorCase {
  const char* what;
  const char* vector;  // a builtin vector class; null: Vector.<C>
  uint8_t index, indexOperand;  // the index's push
  bool publicName;
  const char* shows;
};
const VectorCase kVectorCases[] = {
    {"int elements", "Vector$int", 0x24, 0x00, true, "(int)"},
    {"uint elements", "Vector$uint", 0x24, 0x00, true, "(uint)"},
    {"Number elements", "Vector$double", 0x24, 0x00, true, "(Number)"},
    {"float elements", "Vector$float", 0x24, 0x00, true, "(float)"},
    {"a String index stays late", "Vector$int", 0x2C, 0x01, true, "(*)"},
    {"a name outside the public namespace", "Vector$int", 0x24, 0x00, false, "(*)"},
    {"an Array is no vector", "Array", 0x24, 0x00, true, "(*)"},
    {"elements of a class", nullptr, 0x24, 0x00, true, "(C)"},
};

// Script initializers: the first scope they push must be their global.
struct ScriptCase {
  const char* what;
  Bytes code;
  int32_t error;
  const char* message;
};
const ScriptCase kScriptCases[] = {
    {"global first", {0xD0, 0x30, 0x47}, 0, nullptr},
    {"another type first", {0x24, 0x01, 0x30, 0x47}, 1058, "int must be global"},
    {"unknown type first", {0xD0, 0x82, 0x30, 0x47}, 1058, "* must be global"},
    {"anything second", {0xD0, 0x30, 0x24, 0x01, 0x30, 0x47}, 0, nullptr},
};

class EarlyBindingTest : public testing::LibraryTest {
 public:
  void SetUp() override {
    bw::BlockWriter w;
    auto& p = w.pool();
    using Tr = bw::Trait;
    auto name = [&](const char* s) { return uint8_t(p.publicName(s)); };
    k_ = {name("n"), name("s"), name("g"), name("f"), name("D"), 2, name("missing"), name("M"), name("pick")};
    uint32_t cName = p.publicName("C"), dName = k_.dName, eName = p.publicName("E");
    p.string("text");
    list_ = cases(k_);
    std::vector<PrecompiledFn> fns;
    auto method = [&](bw::MethodDesc d, Bytes code, uint32_t stack, uint32_t scope) {
      uint32_t m = w.addMethod(d);
      w.addBody(bw::BodyDesc(m, code).limits(stack, uint32_t(d.paramTypes.size() + 1), 0, scope));
      fns.push_back(nullptr);
      return m;
    };
    method({}, {0x47}, 1, 0);  // k_.fn
    bw::ClassDesc c(cName, method({}, {0x47}, 1, 0), method({}, {0x47}, 1, 0));
    c.extends(p.publicName("Object"))
        .instanceTrait(Tr::slot(k_.n, 0, p.publicName("int")))
        .instanceTrait(Tr::slot(k_.s, 0, p.publicName("String")))
        .instanceTrait(Tr::getter(k_.g, method(bw::MethodDesc().returns(p.publicName("Number")), {0x28, 0x48}, 1, 0)))
        .instanceTrait(Tr::method(
            k_.f, method(bw::MethodDesc().params({p.publicName("int")}).returns(p.publicName("String")),
                         {0x2C, 0x01, 0x48}, 1, 0)));
    first_ = uint32_t(fns.size());
    for (const Case& x : list_) {
      bw::MethodDesc d;
      d.name = p.string(x.what);
      d.paramTypes = {cName};
      method(d, x.code, x.stack, x.scope);
    }
    w.addClass(c);
    w.addClass(bw::ClassDesc(dName, method({}, {0x47}, 1, 0), method({}, {0x47}, 1, 0))
                   .extends(p.publicName("Object")));
    w.addClass(bw::ClassDesc(eName, method({}, {0x47}, 1, 0), method({}, {0x47}, 1, 0)).extends(dName));
    // M stands in for Math: pick(a, b) and its fixed form _pick(Number, Number):int.
    uint32_t number = p.publicName("Number");
    w.addClass(bw::ClassDesc(k_.mName, method({}, {0x47}, 1, 0), method({}, {0x47}, 1, 0))
                   .extends(p.publicName("Object"))
                   .classTrait(Tr::method(k_.pick, method(bw::MethodDesc().params({bw::kNone, bw::kNone}), {0x20, 0x48}, 1, 0)))
                   .classTrait(Tr::method(p.publicName("_pick"),
                                          method(bw::MethodDesc().params({number, number}).returns(p.publicName("int")),
                                                 {0x24, 0x00, 0x48}, 1, 0))));
    mathFirst_ = uint32_t(fns.size());
    for (const MathCase& x : kMathCases) {
      bw::MethodDesc d;
      d.name = p.string(x.what);
      Bytes code = {0x60, k_.mName, 0x24, 0x01, x.second, x.secondOperand, 0x46, k_.pick, 0x02, 0x48};
      method(d, code, 3, 1);
    }
    uint8_t late = uint8_t(p.multinameLate(p.namespaceSet({p.packageNamespace()})));
    uint8_t privateLate = uint8_t(p.multinameLate(p.namespaceSet({p.ns(bw::NamespaceKind::Private, "own")})));
    uint32_t vectorOfC = p.typeName(p.publicName("Vector"), cName);
    vectorFirst_ = uint32_t(fns.size());
    for (const VectorCase& x : kVectorCases) {
      bw::MethodDesc d;
      d.name = p.string(x.what);
      d.paramTypes = {x.vector ? p.publicName(x.vector) : vectorOfC};
      method(d, {0xD1, x.index, x.indexOperand, 0x66, x.publicName ? late : privateLate, 0x48}, 3, 1);
    }
    // A store into a vector of int: the value is coerced, the body verifies.
    method(bw::MethodDesc().params({p.publicName("Vector$int")}), {0xD1, 0x24, 0x00, 0x2C, 0x01, 0x61, late, 0x47}, 3, 1);
    uint32_t init = method({}, {0x47}, 1, 0);
    w.addScript(bw::ScriptDesc(init).trait(Tr::classSlot(cName, 0, 0)).trait(Tr::classSlot(dName, 0, 1))
                    .trait(Tr::classSlot(eName, 0, 2))
                    .trait(Tr::classSlot(k_.mName, 0, 3)));
    for (const ScriptCase& x : kScriptCases) w.addScript(bw::ScriptDesc(method({}, x.code, 2, 2)));
    block_ = w.finish();
    fns_ = fns;
    setUpLibrary(block_, fns_.data(), uint32_t(fns_.size()), nullptr);
  }

  Names k_{};
  std::vector<Case> list_;
  uint32_t first_ = 0, mathFirst_ = 0, vectorFirst_ = 0;
  Bytes block_;
  std::vector<PrecompiledFn> fns_;
};

TEST_F(EarlyBindingTest, TypesFromTheDeclaredTraits) {
  for (size_t i = 0; i < list_.size(); ++i) {
    const Case& x = list_[i];
    SCOPED_TRACE(x.what);
    MethodInfo* m = pool_->methods[first_ + uint32_t(i)];
    FunctionEnv* env = newEnv(first_ + uint32_t(i));
    console_.clear();
    core_->config().verbose = kVerboseVerify;
    std::pair<int32_t, std::string> got;
    std::string message = raisedMessage([&] { got = raised([&] { exec::verifyMethod(m, env); }); if (got.first) exec::verifyMethod(m, env); });
    core_->config().verbose = 0;
    std::string trace = consoleText();
    EXPECT_EQ(got.first, x.error) << message << trace;
    if (x.error) {
      EXPECT_EQ(got.second, "VerifyError");
      if (x.shows) {
        EXPECT_NE(message.find(x.shows), std::string::npos) << message;
      }
    } else if (x.shows) {
      // The pass-2 frame after the last instruction before the return.
      size_t pass2 = trace.find("\nverify ");
      ASSERT_NE(pass2, std::string::npos) << trace;
      EXPECT_NE(trace.find(x.shows, pass2), std::string::npos) << trace.substr(pass2);
    }
  }
}

TEST_F(EarlyBindingTest, FirstScopeOfAScriptIsItsGlobal) {
  for (size_t i = 0; i < std::size(kScriptCases); ++i) {
    const ScriptCase& x = kScriptCases[i];
    SCOPED_TRACE(x.what);
    GCRoot<ScriptEnv> env(c(), top()->scriptEnv(abc_->get(), uint32_t(i + 1)));
    std::pair<int32_t, std::string> got;
    std::string message = raisedMessage([&] {
      got = raised([&] { exec::verifyMethod(env->method(), env.get()); });
      if (got.first) exec::verifyMethod(env->method(), env.get());
    });
    EXPECT_EQ(got.first, x.error) << message;
    if (x.message) {
      EXPECT_NE(message.find(x.message), std::string::npos) << message;
    }
  }
}

TEST_F(EarlyBindingTest, MathCallsTakeTheFixedArityForm) {
  Traits*& math = core_->builtinClassSideTraits()[ScriptCore::kMathClassSide];
  Traits* saved = math;
  math = pool_->classTraits[3];
  for (size_t i = 0; i < std::size(kMathCases); ++i) {
    SCOPED_TRACE(kMathCases[i].what);
    FunctionEnv* env = newEnv(mathFirst_ + uint32_t(i));
    console_.clear();
    core_->config().verbose = kVerboseVerify;
    std::string message = raisedMessage([&] { exec::verifyMethod(pool_->methods[mathFirst_ + uint32_t(i)], env); });
    core_->config().verbose = 0;
    std::string trace = consoleText();
    size_t pass2 = trace.find("\nverify ");
    ASSERT_NE(pass2, std::string::npos) << message << trace;
    EXPECT_NE(trace.find(std::string(kMathCases[i].shows) + "\n  9:returnvalue", pass2), std::string::npos)
        << trace.substr(pass2);
  }
  math = saved;
}

TEST_F(EarlyBindingTest, TypedVectorElements) {
  for (size_t i = 0; i <= std::size(kVectorCases); ++i) {
    bool store = i == std::size(kVectorCases);
    SCOPED_TRACE(store ? "store" : kVectorCases[i].what);
    uint32_t m = vectorFirst_ + uint32_t(i);
    FunctionEnv* env = newEnv(m);
    console_.clear();
    core_->config().verbose = kVerboseVerify;
    std::string message = raisedMessage([&] { exec::verifyMethod(pool_->methods[m], env); });
    core_->config().verbose = 0;
    std::string trace = consoleText();
    size_t pass2 = trace.find("\nverify ");
    ASSERT_NE(pass2, std::string::npos) << message << trace;
    if (store) continue;
    EXPECT_NE(trace.find(std::string(kVectorCases[i].shows) + "\n  5:returnvalue", pass2), std::string::npos)
        << trace.substr(pass2);
  }
  // Code whose compatibility flags (the second word of its block's code
  // context) leave typed object-vector reads out reads "*" from a Vector.<C>;
  // the numeric vectors keep their element types.
  void* context[2] = {nullptr, nullptr};
  abc_->get()->setCodeContext(context);
  for (size_t i : {size_t(0), std::size(kVectorCases) - 1}) {
    uint32_t m = vectorFirst_ + uint32_t(i);
    pool_->methods[m]->clearFlags(mflags::kVerified);
    console_.clear();
    core_->config().verbose = kVerboseVerify;
    exec::verifyMethod(pool_->methods[m], newEnv(m));
    core_->config().verbose = 0;
    std::string trace = consoleText();
    const char* want = i == 0 ? "(int)" : "(*)";
    EXPECT_NE(trace.find(std::string(want) + "\n  5:returnvalue", trace.find("\nverify ")), std::string::npos) << trace;
  }
  abc_->get()->setCodeContext(nullptr);
}

// newclass in the wrong scope passes the first pass and fails the second.
TEST_F(EarlyBindingTest, NewclassScopeCheckedInTheSecondPass) {
  size_t i = 0;
  while (std::string(list_[i].what) != "newclass in another scope") ++i;
  FunctionEnv* env = newEnv(first_ + uint32_t(i));
  console_.clear();
  core_->config().verbose = kVerboseVerify;
  EXPECT_EQ(raised([&] { exec::verifyMethod(pool_->methods[first_ + uint32_t(i)], env); }).first, 1107);
  core_->config().verbose = 0;
  std::string trace = consoleText();
  size_t pass2 = trace.find("\nverify ");
  ASSERT_NE(pass2, std::string::npos) << trace;
  EXPECT_NE(trace.find("newclass", pass2), std::string::npos) << trace;
}

}  // namespace early_binding_test
}  // namespace tq
