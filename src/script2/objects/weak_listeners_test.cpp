#include "script2/objects/weak_listeners.h"

#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using testing::Script2Test;

class CountedListener final : public Script2WeakListener {
 public:
  CountedListener(Collector* c, void* owner, void* target, int* destroyed)
      : Script2WeakListener(c, owner, target), destroyed_(destroyed) {}
  ~CountedListener() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// A listener dies with its target or its owner, whether a reap or a sweep
// reclaims it; one without a target lives as long as its owner.
TEST_F(Script2Test, WeakListenersDieWithTheirObjects) {
  struct Case {
    const char* what;
    bool withTarget, dropTarget, dropOwner, dies;
  } cases[] = {
      {"both kept", true, false, false, false},
      {"target dropped", true, true, false, true},
      {"owner dropped", true, false, true, true},
      {"no target, owner kept", false, false, false, false},
      {"no target, owner dropped", false, false, true, true},
  };
  for (const Case& k : cases) {
    Script2WeakListeners& list = rt().weakListeners();
    int destroyed = 0;
    GCRootRC<Script2Object> owner(c()), target(c());
    tq::testing::inFreshFrame([&] {
      owner = newObject().object();
      if (k.withTarget) target = newObject().object();
      list.add(std::make_unique<CountedListener>(c(), owner.get(), target.get(), &destroyed));
    });
    ASSERT_EQ(list.count(), 1u) << k.what;
    EXPECT_EQ(list.at(0)->owner(), owner.get()) << k.what;
    EXPECT_EQ(list.at(0)->target(), target.get()) << k.what;
    if (k.dropTarget) target = nullptr;
    if (k.dropOwner) owner = nullptr;
    tq::testing::wipeStack();
    c()->zct().reap(false);
    c()->collect(false, true);
    EXPECT_EQ(destroyed, k.dies ? 1 : 0) << k.what;
    EXPECT_EQ(list.count(), k.dies ? 0u : 1u) << k.what;
    if (!k.dies) {
      list.removeListenersOf(owner.get());
      EXPECT_EQ(destroyed, 1) << k.what;
      EXPECT_EQ(list.count(), 0u) << k.what;
    }
  }
}

// An uncounted object the sweep reclaims takes its listeners along too.
TEST_F(Script2Test, WeakListenersOfSweptObjectsGo) {
  Script2WeakListeners& list = rt().weakListeners();
  int destroyed = 0;
  GCRootRC<Script2Object> owner(c(), newObject().object());
  tq::testing::inFreshFrame([&] {
    void* plain = c()->alloc(32, kGCZero);
    list.add(std::make_unique<CountedListener>(c(), owner.get(), plain, &destroyed));
  });
  tq::testing::wipeStack();
  c()->collect(false, true);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list.count(), 0u);
}

// Removing by an object takes every listener it owns or is listened to
// through, in any place of the list, and keeps the others in their order.
TEST_F(Script2Test, RemoveListenersOfTakesOwnedAndTargetedOnes) {
  Script2WeakListeners& list = rt().weakListeners();
  int destroyed = 0;
  GCRootRC<Script2Object> a(c(), newObject().object()), b(c(), newObject().object()),
      x(c(), newObject().object());
  Script2WeakListener* keep1 =
      list.add(std::make_unique<CountedListener>(c(), b.get(), a.get(), &destroyed));
  list.add(std::make_unique<CountedListener>(c(), x.get(), b.get(), &destroyed));
  Script2WeakListener* keep2 =
      list.add(std::make_unique<CountedListener>(c(), a.get(), nullptr, &destroyed));
  list.add(std::make_unique<CountedListener>(c(), x.get(), nullptr, &destroyed));
  list.removeListenersOf(x.get());
  EXPECT_EQ(destroyed, 2);
  ASSERT_EQ(list.count(), 2u);
  EXPECT_EQ(list.at(0), keep1);
  EXPECT_EQ(list.at(1), keep2);
  list.removeListenersOf(nullptr);
  EXPECT_EQ(list.count(), 2u);
  list.removeListenersOf(a.get());
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(list.count(), 0u);
}

}  // namespace
}  // namespace tq::script2
