// The natives under incremental marking in 1 ms slices with poisoned frees
// and the heap verifier: sorts whose comparators allocate and force
// collections, splits, joins, snapshots and dates, repeatedly.
#include <initializer_list>
#include <string>
#include <vector>

#include "script2/core/coerce.h"
#include "script2/natives/date_record.h"
#include "script2/natives/natives.h"
#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using NativesStressTest = testing::Script2Test;

TEST_F(NativesStressTest, NativesUnderIncrementalCollection) {
  makeStressCollector();
  auto native = [&](uint32_t classId, uint32_t method, const Script2Value& self,
                    std::initializer_list<Script2Value> args) {
    Script2Value a[4];  // on the stack, where the collector sees them
    int32_t n = 0;
    for (const Script2Value& v : args)
      if (n < 4) a[n++] = v;
    Script2Value f;
    makeNativeFunction(rt(), classId, method, false, &f);
    return callNativeFunction(rt(), f.object(), self, a, n, false);
  };
  int calls = 0;
  // The elements are strings, so the comparator converts both and returns their difference, which
  // orders them by number. The three throwaway objects per call give the collector work in the
  // middle of a sort.
  Script2Value cmp = host().makeFunction([&](Script2Object*, Script2Value* args, uint32_t) {
    for (int k = 0; k < 3; ++k) Script2Value::newObject(rt()).object()->setMember(name("g"), str("x"));
    // The count runs on across all rounds instead of restarting with each sort, so forced
    // collections are not tied to one place in it.
    if (++calls % 997 == 0) c()->collect();
    double x = script2ToNumber(rt(), args[0]), y = script2ToNumber(rt(), args[1]);
    return num(x - y);
  });
  for (int round = 0; round < 20; ++round) {
    Script2Value a = newArray();
    // 7919 shares no factor with 400, so each round pushes every number from 0 to 399 exactly
    // once, in a scattered order.
    for (int i = 0; i < 400; ++i) a.object()->push(str(std::to_string((i * 7919 + round) % 400).c_str()));
    native(252, 10, a, {cmp});
    native(252, 10, a, {num(1 | 16)});
    Script2Value joined = native(252, 7, a, {str(";")});
    // No element holds a semicolon, so splitting the joined text must give back 400 pieces.
    Script2Value parts = native(251, 12, joined, {str(";")});
    ASSERT_EQ(parts.object()->getLength(), 400);
    Script2Value first;
    a.object()->getElement(0, &first);
    ASSERT_EQ(text(first), "0");
    Script2Value r = newObject();
    r.object()->setMember(name("x"), num(round));
    r.object()->setMember(name("y"), str("2"));
    snapshotRectangleArgument(rt(), r);
    ASSERT_EQ(get(r.object(), "x").doubleValue(), double(round));
    // Whole numbers of this size are exact in a double, so the value read back can be compared for
    // equality.
    Script2Value date = makeScript2Date(rt(), 1e12 + round);
    ASSERT_EQ(native(103, 16, date, {}).doubleValue(), 1e12 + round);
  }
  c()->collect(true, true);
  EXPECT_EQ(c()->verifierFailures(), 0u);
}

}  // namespace
}  // namespace tq::script2
