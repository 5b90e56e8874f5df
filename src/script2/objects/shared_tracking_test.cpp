#include "script2/objects/shared_tracking.h"

#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

// A shared object (kind 19) whose "data" (kind 20) is tracked as held by it,
// with the player's answers to tracked deletions switched on.
class SharedTrackingTest : public testing::Script2Test {
 protected:
  void SetUp() override {
    Script2Test::SetUp();
    makeSharedObject();
  }
  void TearDown() override {
    soRoot_.reset();
    dataRoot_.reset();
    Script2Test::TearDown();
  }
  // Held by collector roots, as the player holds its live objects.
  void makeSharedObject() {
    host().sharedTracking = true;
    Script2Value so = newObject(4, kObjectSharedObject);
    Script2Value data = newObject(4, kObjectSharedData);
    so.object()->setMember(name("data"), data, kAttrDontEnum | kAttrDontDelete);
    trackScript2Child(so.object(), data.object());
    soRoot_ = std::make_unique<GCRootRC<Script2Object>>(c(), so.object());
    dataRoot_ = std::make_unique<GCRootRC<Script2Object>>(c(), data.object());
  }
  Script2Object& so() { return *soRoot_->get(); }
  Script2Object& data() { return *dataRoot_->get(); }
  // A store as the runtime makes one into a tracked object: the tracked
  // deletion first, then the store, then the new value's tracking (what
  // an element store reports after it).
  void store(Script2Object* o, const char* n, const Script2Value& v) {
    host().deleteMemberTracked(o, name(n));
    o->setMember(name(n), v, 0);
    markScript2MemberChanged(o, name(n));
  }
  uint8_t flagOf(Script2Object* o, const char* n) {
    Script2Member* m = o->findMemberCurrent(name(n));
    return m ? m->syncState() : 0xFF;
  }
  std::unique_ptr<GCRootRC<Script2Object>> soRoot_, dataRoot_;
};

TEST_F(SharedTrackingTest, AChangeAtAnyDepthReachesTheCoreAndFlagsTheDataMember) {
  Script2Value a = newObject(), b = newObject();
  b.object()->setMember(name("c"), num(1));
  a.object()->setMember(name("b"), b);
  store(&data(), "a", a);
  EXPECT_EQ(flagOf(&data(), "a") & 1, 1);
  EXPECT_EQ(host().coreChanges, 2);  // the new name, then the value stored
  // The child below the stored value was tracked with it: the runtime's
  // own setter reports the store through the host.
  data().setSyncState(data().findMemberCurrent(name("a")), 0);
  host().coreChanges = 0;
  ASSERT_TRUE(b.object()->setNumberMember("c", 2));
  EXPECT_EQ(text(get(b.object(), "c")), "2");
  EXPECT_EQ(host().coreChanges, 1);
  EXPECT_EQ(flagOf(&data(), "a") & 1, 1);
  // A deletion at depth is a change too.
  host().coreChanges = 0;
  EXPECT_TRUE(host().deleteMemberTracked(b.object(), name("c")));
  EXPECT_EQ(b.object()->findMemberCurrent(name("c")), nullptr);
  EXPECT_EQ(host().coreChanges, 1);
  // A name the object does not have: false, and the holders still hear
  // of it (a store of a new member is a change).
  EXPECT_FALSE(host().deleteMemberTracked(b.object(), name("c")));
  EXPECT_EQ(host().coreChanges, 2);
  // A store into the data itself: the new name, then the new member's flag.
  host().coreChanges = 0;
  ASSERT_TRUE(data().setNumberMember("fresh", 1));
  EXPECT_EQ(host().coreChanges, 2);
  EXPECT_EQ(flagOf(&data(), "fresh") & 1, 1);
}

// Every store the runtime makes into a tracked object reports the stored
// value after it lands: the data member it reaches is flagged (the
// tracked deletion before a store drops the old record and its flag), and
// an object stored is held in turn, so a change inside it reaches the core.
TEST_F(SharedTrackingTest, StoresIntoTrackedObjectsFlagTheMemberAndTrackTheValue) {
  Script2Value list = newArray();
  store(&data(), "list", list);
  Script2Object* l = list.object();
  struct Case {
    const char* what;
    const char* dataMember;  // the member of data the change flags
    bool storesTheObject;    // else a primitive of its own
    std::function<void(const Script2Value&)> storeIt;
  };
  const Case cases[] = {
      {"element of data", "0", true, [&](const Script2Value& v) { data().setElement(0, v); }},
      {"element of a held array", "list", true, [&](const Script2Value& v) { l->setElement(0, v); }},
      {"push onto a held array", "list", true, [&](const Script2Value& v) { l->push(v); }},
      {"number member of data", "count", false, [&](const Script2Value&) { data().setNumberMember("count", 1); }},
      {"string member of data", "s", false, [&](const Script2Value&) { data().setStringMemberByName("s", "t"); }},
      {"boolean member of data", "b", false, [&](const Script2Value&) { data().setBooleanMember("b", true); }},
  };
  for (const Case& k : cases) {
    // Twice: a new member, then one that exists.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(k.what) + (round ? ", again" : ""));
      Script2Value v = newObject();
      Script2MemberIterator it(&data());
      while (Script2Member* m = it.next()) data().setSyncState(m, 0);
      host().coreChanges = 0;
      k.storeIt(v);
      EXPECT_GE(host().coreChanges, 1);
      EXPECT_EQ(flagOf(&data(), k.dataMember) & 1, 1);
      if (!k.storesTheObject) continue;
      EXPECT_EQ(script2HolderCount(v.object()), 1);
      data().setSyncState(data().findMemberCurrent(name(k.dataMember)), 0);
      host().coreChanges = 0;
      ASSERT_TRUE(v.object()->setNumberMember("inside", round));
      EXPECT_GE(host().coreChanges, 1);
      EXPECT_EQ(flagOf(&data(), k.dataMember) & 1, 1);
    }
  }
  // An untracked object's stores ask nothing of the host.
  Script2Value loose = newArray();
  host().coreChanges = 0;
  loose.object()->setElement(0, newObject());
  loose.object()->push(newObject());
  EXPECT_EQ(host().coreChanges, 0);
  EXPECT_EQ(loose.object()->extras() ? loose.object()->extras()->trackingList : nullptr, nullptr);
}

TEST_F(SharedTrackingTest, CyclesAndSharedValuesEndTheWalk) {
  Script2Value a = newObject(), b = newObject();
  a.object()->setMember(name("self"), a);
  a.object()->setMember(name("b"), b);
  b.object()->setMember(name("a"), a);
  store(&data(), "x", a);
  store(&data(), "y", b);  // b is held by a and by data
  EXPECT_EQ(script2HolderCount(b.object()), 2);
  host().coreChanges = 0;
  ASSERT_TRUE(b.object()->setNumberMember("n", 1));
  EXPECT_GE(host().coreChanges, 1);
  EXPECT_EQ(flagOf(&data(), "x") & 1, 1);
  EXPECT_EQ(flagOf(&data(), "y") & 1, 1);
}

TEST_F(SharedTrackingTest, AValueNoLongerHeldStopsReportingChanges) {
  Script2Value a = newObject();
  store(&data(), "p", a);
  store(&data(), "q", a);  // two members refer to it: one holder, counted twice
  EXPECT_EQ(script2HolderCount(a.object()), 1);
  EXPECT_TRUE(host().deleteMemberTracked(&data(), name("p")));
  host().coreChanges = 0;
  ASSERT_TRUE(a.object()->setNumberMember("n", 1));
  EXPECT_EQ(host().coreChanges, 1);  // still held through "q"
  EXPECT_TRUE(host().deleteMemberTracked(&data(), name("q")));
  EXPECT_EQ(script2HolderCount(a.object()), 0);
  host().coreChanges = 0;
  ASSERT_TRUE(a.object()->setNumberMember("n", 2));
  EXPECT_EQ(host().coreChanges, 0);
}

TEST_F(SharedTrackingTest, HiddenUndefinedMembersAreLeftAloneAndFunctionsDoNotCarryChanges) {
  data().setMember(name("hidden"), Script2Value::undefined(), kAttrDontEnum);
  host().coreChanges = 0;
  EXPECT_FALSE(host().deleteMemberTracked(&data(), name("hidden")));
  EXPECT_NE(data().findMemberCurrent(name("hidden")), nullptr);
  EXPECT_EQ(host().coreChanges, 0);
  // A child held only by a hidden member of a plain holder: the walk skips
  // that member, so the change stops there.
  Script2Value a = newObject(), b = newObject();
  store(&data(), "a", a);
  a.object()->setMember(name("h"), b, kAttrDontEnum);
  trackScript2Child(a.object(), b.object());
  host().coreChanges = 0;
  ASSERT_TRUE(b.object()->setNumberMember("n", 1));
  EXPECT_EQ(host().coreChanges, 0);
  Script2Value f = host().makeFunction([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  markScript2MemberChanged(&data(), name("a"));  // no harm in a repeat
  trackScript2Child(&data(), f.object());
  EXPECT_EQ(script2HolderCount(f.object()), 0);
}

TEST_F(SharedTrackingTest, RemoteDataKeepsADeletionAsUndefined) {
  store(&data(), "gone", num(5));
  data().setSyncState(data().findMemberCurrent(name("gone")), 0);
  host().remoteSharedObjects = true;
  EXPECT_TRUE(host().deleteMemberTracked(&data(), name("gone")));
  Script2Member* m = data().findMemberCurrent(name("gone"));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(Script2Value::fromWord(m->value.word()).isUndefined());
  EXPECT_EQ(m->syncState() & 1, 1);
  host().remoteSharedObjects = false;
  EXPECT_TRUE(host().deleteMemberTracked(&data(), name("gone")));
  EXPECT_EQ(data().findMemberCurrent(name("gone")), nullptr);
}

TEST_F(SharedTrackingTest, AWholeArrayChangeAndAChainOfAHundredThousandLevelsReachTheCore) {
  Script2Value list = newArray();
  store(&data(), "list", list);
  host().coreChanges = 0;
  host().sharedObjectChanged(list.object());  // what a sort or reverse reports
  EXPECT_EQ(host().coreChanges, 1);
  // The walk up uses no native stack per level.
  Script2Value top = newObject();
  store(&data(), "deep", top);
  Script2Value at = top;
  for (int i = 0; i < 100000; ++i) {
    Script2Value next = newObject();
    at.object()->setMember(name("n"), next);
    trackScript2Child(at.object(), next.object());
    at = next;
  }
  host().coreChanges = 0;
  ASSERT_TRUE(at.object()->setNumberMember("leaf", 1));
  EXPECT_EQ(host().coreChanges, 1);
}

TEST_F(SharedTrackingTest, AHolderRecordKeepsNoHolderAlive) {
  // The child by a root and the holder only in a frame that is gone: a
  // stale stack word (common in sanitizer builds) must not keep the holder.
  GCRootRC<Script2Object> child(c(), newObject().object());
  tq::testing::inFreshFrame([&] {
    Script2Value holder = newObject();
    holder.object()->setMember(name("c"), Script2Value::fromObject(rt(), child.get()));
    trackScript2Child(holder.object(), child.get());
    EXPECT_EQ(script2HolderCount(child.get()), 1);
  });
  tq::testing::wipeStack();
  c()->collect(false, true);
  c()->collect(false, true);
  EXPECT_EQ(script2HolderCount(child.get()), 0);
  ASSERT_TRUE(child->setNumberMember("n", 1));  // walks past the gone holder
  releaseScript2HolderList(child.get());
  EXPECT_EQ(child->extras()->trackingList, nullptr);
}

// Holder records made and dropped while the collector marks in slices,
// with the heap verified: a record stored without its barrier would be
// freed under a live list.
TEST_F(SharedTrackingTest, HolderRecordsSurviveIncrementalMarking) {
  soRoot_.reset();
  dataRoot_.reset();
  makeStressCollector();
  makeSharedObject();
  for (int round = 0; round < 200; ++round) {
    Script2Value a = newObject(), b = newArray();
    b.object()->push(a);
    a.object()->setMember(name("list"), b);
    const std::string n = "m" + std::to_string(round % 7);
    store(&data(), n.c_str(), a);
    markScript2MemberChanged(b.object(), name("0"));
    if (round % 3 == 0) c()->collect(true, true);
    host().coreChanges = 0;
    ASSERT_TRUE(a.object()->setNumberMember("x", round));
    EXPECT_GE(host().coreChanges, 1) << round;
  }
  c()->collect(true, true);
}

}  // namespace
}  // namespace tq::script2
