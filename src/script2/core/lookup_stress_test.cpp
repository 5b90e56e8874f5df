// Remembered inherited reads against full walks while the collector marks
// incrementally in 1 ms slices with poisoned frees and the heap verifier:
// random prototype chains (an object's prototype is always one made before
// it, so there are no cycles) under random stores, deletes, hidden and
// revealed members and prototype members, prototype changes, teardowns and
// version changes between the reads. A memo that outlived its holder would
// read poisoned memory; one that missed a change would answer otherwise
// than the walk.
#include <random>

#include "script2/core/lookup.h"
#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using LookupStressTest = testing::Script2Test;

TEST_F(LookupStressTest, RememberedReadsAgreeWithWalksUnderIncrementalCollection) {
  makeStressCollector();
  rt().setAccessChecked(false);
  host().hasContext = true;
  host().context.version = 7;
  constexpr uint32_t kObjects = 400;
  ValueStack objects(c());
  objects.pushUndefined(kObjects);
  std::mt19937 rng(50);
  auto at = [&](uint32_t i) { return Script2Value::fromWord(objects.at(i)).object(); };
  auto fresh = [&](uint32_t i) {
    Script2Value v = Script2Value::newObject(rt());
    if (i > 0 && rng() % 4) v.object()->setProto(Script2Value::fromWord(objects.at(rng() % i)));
    objects.set(i, v);
  };
  for (uint32_t i = 0; i < kObjects; ++i) fresh(i);
  const char* const names[] = {"a", "b", "c", "A"};
  auto name = [&] { return Script2Value::fromName(rt().intern(names[rng() % 4])); };
  auto toggleHidden = [&](Script2Object* o, Script2Member* m) {
    if (!m) return;
    if (rng() % 2)
      o->addAttributes(m, kAttrHidden7);
    else
      o->clearAttributes(m, kAttrHidden7);
  };
  uint64_t found = 0;
  for (int step = 0; step < 200000; ++step) {
    uint32_t i = rng() % kObjects;
    Script2Object* o = at(i);
    switch (rng() % 14) {
      case 0:
      case 1:
        o->setMember(name(), Script2Value::fromInt(rt(), int32_t(rng() % 1000)));
        break;
      case 2:
        o->deleteMember(name());
        break;
      case 3:
        toggleHidden(o, o->findMemberCaseSensitive(name().string()));
        break;
      case 4:
        toggleHidden(o, o->findMemberCaseSensitive(rt().nameProto()));
        break;
      case 5:
        if (i > 0)
          o->setProto(rng() % 8 ? Script2Value::fromWord(objects.at(rng() % i))
                                : Script2Value::null());
        break;
      case 6:
        if (rng() % 16 == 0) {
          o->teardown();
          fresh(i);  // later objects keep the torn-down one in their chains
        }
        break;
      case 7:
        if (rng() % 64 == 0) host().version = 6 + int(rng() % 3);
        if (rng() % 64 == 0) host().context.version = uint8_t(7 + rng() % 2);
        break;
      default: {
        Script2Value n = name(), remembered, walked;
        bool a = lookupMember(rt(), o, n, &remembered, 0, nullptr);
        rt().setAccessChecked(true);  // the walk: nothing remembered
        bool b = lookupMember(rt(), o, n, &walked, 0, nullptr);
        rt().setAccessChecked(false);
        ASSERT_EQ(a, b) << "step " << step;
        ASSERT_EQ(remembered.word(), walked.word()) << "step " << step;
        found += a;
      }
    }
  }
  EXPECT_GT(found, 10000u);
  c()->collect(true, true);
  EXPECT_EQ(c()->verifierFailures(), 0u);
}

}  // namespace
}  // namespace tq::script2
