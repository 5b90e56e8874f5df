// A fixture for the dispatchers: the tree host with a global object that
// holds "Object" and "Function" (native functions with prototypes), and a
// helper that calls a (class, method) pair through a call record.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "script2/core/test_tree_host.h"
#include "script2/natives/natives.h"

namespace tq::script2::testing {

class NativesTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    Script2Object* g = tree().globalObject(true);
    Script2Value object, function;
    makeNativeFunction(rt(), 101, 9, true, &object);
    makeNativeFunction(rt(), 101, 9, true, &function);
    g->setMemberByName("Object", object);
    g->setMemberByName("Function", function);
  }
  static constexpr int32_t kMaxCallArgs = 16;
  Script2Value fn(TestFunction f) { return host().makeFunction(std::move(f)); }
  Script2Value call(uint32_t classId, uint32_t method, const Script2Value& self,
                    std::initializer_list<Script2Value> args, bool construct = false) {
    // The arguments on the stack, where the collector sees them.
    Script2Value a[kMaxCallArgs];
    int32_t n = 0;
    for (const Script2Value& v : args)
      if (n < kMaxCallArgs) a[n++] = v;
    EXPECT_LE(args.size(), size_t(kMaxCallArgs));
    Script2Value f;
    makeNativeFunction(rt(), classId, method, false, &f);
    if (!f.object()) return Script2Value();
    return callNativeFunction(rt(), f.object(), self, a, n, construct);
  }
  Script2Value undef() { return Script2Value(); }
  std::string s(const Script2Value& v) { return text(v); }
  double d(const Script2Value& v) { return v.kind() == kKindInt || v.kind() == kKindDouble
                                           ? v.doubleValue() : std::nan(""); }
  Script2Value array(std::initializer_list<Script2Value> items) {
    Script2Value a = newArray();
    for (const Script2Value& v : items) a.object()->push(v);
    return a;
  }
};

}  // namespace tq::script2::testing
