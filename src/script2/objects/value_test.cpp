#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/text/glint_string.h"
#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using testing::Script2Test;

TEST_F(Script2Test, NumbersBoxOnlyOutsideTheInlineRange) {
  struct Case {
    double x;
    bool inlineInt;
    int32_t value;
  } cases[] = {
      {268435455.0, true, 268435455},
      {268435456.0, false, 0},
      {-268435456.0, true, -268435456},
      {-268435457.0, false, 0},
      {-0.0, true, 0},
      {3.0, true, 3},
      {0.5, false, 0},
      {std::nan(""), false, 0},
      {INFINITY, false, 0},
      {-INFINITY, false, 0},
      {1e300, false, 0},
      {-2147483648.0, false, 0},
      {4294967296.0 + 5, false, 0},  // would wrap to 5 through a 32-bit cast
      {2147483648.0 + 3, false, 0},
  };
  for (const Case& k : cases) {
    Script2Value v = Script2Value::fromNumber(rt(), k.x);
    EXPECT_EQ(v.kind() == kKindInt, k.inlineInt) << k.x;
    if (k.inlineInt) {
      EXPECT_EQ(v.intValue(), k.value) << k.x;
    } else if (std::isnan(k.x)) {
      EXPECT_TRUE(std::isnan(v.doubleValue()));
    } else {
      EXPECT_EQ(v.doubleValue(), k.x);
    }
  }
  struct IntCase {
    int32_t v;
    bool inlineInt;
  } ints[] = {{268435455, true},  {268435456, false}, {-268435456, true}, {-268435457, false},
              {INT32_MIN, false}, {INT32_MAX, false}, {0, true}};
  for (const IntCase& k : ints) {
    Script2Value v = Script2Value::fromInt(rt(), k.v);
    EXPECT_EQ(v.kind() == kKindInt, k.inlineInt) << k.v;
    EXPECT_EQ(v.doubleValue(), double(k.v));
  }
}

TEST_F(Script2Test, ConstantsAndKinds) {
  Script2Value t = Script2Value::fromBoolean(true), f = Script2Value::fromBoolean(false);
  EXPECT_EQ(t.word(), 50u);
  EXPECT_EQ(f.word(), 18u);
  EXPECT_EQ(t.kind(), kKindBoolean);
  EXPECT_EQ(f.kind(), kKindBoolean);
  EXPECT_TRUE(toBoolean(rt(), t));
  EXPECT_FALSE(toBoolean(rt(), f));
  EXPECT_EQ(script2ToNumber(rt(), t), 1.0);
  EXPECT_EQ(script2ToNumber(rt(), f), 0.0);
  EXPECT_EQ(Script2Value::null().kind(), kKindNull);
  EXPECT_EQ(Script2Value().kind(), kKindUndefined);
  EXPECT_TRUE(Script2Value::fromCString(rt(), nullptr, 5).isUndefined());
  EXPECT_EQ(Script2Value::fromCString(rt(), nullptr, 6).string(), rt().emptyString());
  EXPECT_EQ(text(Script2Value::fromGlintString(rt(), GlintString("glint"), 7)), "glint");
  EXPECT_TRUE(Script2Value::fromGlintString(rt(), GlintString(), 5).isUndefined());
  // Releasing a string changes nothing but the word.
  Script2Value s = str("abc");
  s.release();
  EXPECT_EQ(s.word(), kWordUndefined);
}

TEST_F(Script2Test, AssignKeepsCountsAcrossSelfAndSameObject) {
  Script2Value a = newObject();
  Script2Object* o = a.object();
  uint32_t before = o->refCount();
  a.assign(a);
  EXPECT_EQ(o->refCount(), before);
  Script2Value b = a;
  EXPECT_EQ(o->refCount(), before + 1);
  b.assign(a);  // the object it already holds: never drops to zero
  EXPECT_EQ(o->refCount(), before + 1);
  EXPECT_FALSE(o->inZct());
  b.release();
  EXPECT_EQ(o->refCount(), before);
}

TEST_F(Script2Test, BoundValuesBehaveAsWhatTheyWrap) {
  Script2Value slot = num(5);
  bindVariablePath(rt(), slot, name("_level0:x"));
  EXPECT_EQ(slot.word() & 7, kTagBound);
  EXPECT_EQ(slot.kind(), kKindInt);
  EXPECT_EQ(script2ToInt32(rt(), slot), 5);
  EXPECT_EQ(text(slot.getBoundPath()), "_level0:x");
  // An undefined path unwraps a bound slot and leaves a plain one alone.
  bindVariablePath(rt(), slot, Script2Value());
  EXPECT_EQ(slot.word() & 7, kTagInt);
  Script2Value plain = num(7);
  bindVariablePath(rt(), plain, Script2Value());
  EXPECT_EQ(plain.intValue(), 7);
}

TEST_F(Script2Test, MembersRebindAndKeepTheirCell) {
  Script2Value o = newObject();
  Script2Member* m = o.object()->setMember(name("v"), num(3));
  o.object()->rebindMember(m, name("_level0:v"));
  EXPECT_EQ(m->value.word() & 7, kTagBound);
  o.object()->setMember(name("v"), num(4));  // the cell takes the value
  EXPECT_EQ(m->value.word() & 7, kTagBound);
  EXPECT_EQ(script2ToInt32(rt(), get(o.object(), "v")), 4);
  o.object()->rebindMember(m, Script2Value());
  EXPECT_EQ(m->value.word() & 7, kTagInt);
  EXPECT_EQ(script2ToInt32(rt(), get(o.object(), "v")), 4);
}

TEST_F(Script2Test, ConstantTableDecodesEntriesOnFirstRead) {
  static const char kText[] = "alpha\0beta\0";
  const uint32_t offsets[] = {0, 6, 900};
  GCRoot<ConstantTable> table(c(), ConstantTable::create(c(), kText, sizeof kText, 3, offsets));
  Script2Value out;
  EXPECT_TRUE(table->getEntry(rt(), 1, &out));
  EXPECT_EQ(out.string(), rt().intern("beta"));
  EXPECT_EQ(out.kind(), kKindName);
  EXPECT_TRUE(table->getEntry(rt(), 1, &out));
  EXPECT_EQ(out.string(), rt().intern("beta"));
  EXPECT_TRUE(table->getEntry(rt(), 2, &out));  // an offset past the text
  EXPECT_EQ(out.string(), rt().emptyName());
  EXPECT_FALSE(table->getEntry(rt(), 3, &out));
  EXPECT_TRUE(out.isUndefined());
  c()->collect(true, true);
  EXPECT_TRUE(table->getEntry(rt(), 0, &out));
  EXPECT_EQ(out.string(), rt().intern("alpha"));
}

TEST_F(Script2Test, ValueStackReserveGrowth) {
  struct Case {
    uint32_t length, ask, capacity;
  } cases[] = {{0, 1, 128}, {200, 100, 400}, {200, 300, 500}, {10, 5, 128}};
  for (const Case& k : cases) {
    ValueStack s(c());
    if (k.length) s.pushUndefined(k.length);
    if (k.length == 200) {
      // Bring the capacity to exactly 200 first.
      ValueStack t(c());
      t.reserve(200);
      t.pushUndefined(200);
      EXPECT_EQ(t.capacity(), 200u);
      t.reserve(k.ask);
      EXPECT_EQ(t.capacity(), k.capacity);
      continue;
    }
    s.reserve(k.ask);
    EXPECT_EQ(s.capacity(), k.capacity);
  }
  ValueStack s(c());
  EXPECT_EQ(s.pushUndefined(3), 0u);
  EXPECT_EQ(s.pushUndefined(2), 3u);
  EXPECT_EQ(s.at(4), kWordUndefined);
  EXPECT_EQ(s.pop().word(), kWordUndefined);
  EXPECT_EQ(s.length(), 4u);
}

TEST_F(Script2Test, ValueStackBeyondItsCeilingEndsTheCallNotTheProcess) {
  // A request that a 32-bit sum would wrap into a small one, and requests
  // just past 2^24 values: refused with the abort flag, nothing changed.
  bool aborted = false;
  ValueStack s(c(), &aborted);
  s.pushUndefined(5);
  const uint32_t asks[] = {0xFFFFFFFFu, 0xFFFFFFFCu, ValueStack::kMaxValues - 4, ValueStack::kMaxValues};
  for (uint32_t ask : asks) {
    aborted = false;
    EXPECT_FALSE(s.reserve(ask)) << ask;
    EXPECT_TRUE(aborted) << ask;
    EXPECT_EQ(s.pushUndefined(ask), 5u);
    EXPECT_EQ(s.length(), 5u);
    EXPECT_EQ(s.capacity(), 128u);
  }
  aborted = false;
  EXPECT_TRUE(s.reserve(ValueStack::kMaxValues - 5));
  EXPECT_FALSE(aborted);
  s.pushUndefined(ValueStack::kMaxValues - 5);
  s.push(num(1));  // one past the ceiling: dropped
  EXPECT_TRUE(aborted);
  EXPECT_EQ(s.length(), ValueStack::kMaxValues);
}

TEST_F(Script2Test, ValueStackSlotsCountAndKeepAlive) {
  ValueStack s(c());
  GCRoot<GCWeakRef> weak(c());
  tq::testing::inFreshFrame([&] {
    Script2Value v = newObject();
    v.object()->setMemberByName("k", num(1));
    weak = gcGetWeakRef(v.object());
    s.push(v);
    for (int i = 0; i < 300; ++i) s.push(num(i + 0.5));  // grows twice
  });
  tq::testing::wipeStack();
  c()->collect(false, true);
  c()->zct().reap(false);
  ASSERT_NE(weak->get(), nullptr);
  auto* o = static_cast<Script2Object*>(weak->get());
  EXPECT_EQ(o->refCount(), 1u);
  EXPECT_EQ(script2ToNumber(rt(), Script2Value::fromWord(s.at(300))), 299.5);
  s.drop(s.length());
  c()->collect(false, true);
  EXPECT_EQ(weak->get(), nullptr);
}

// A native struct that a dying object's destroy callback clears: the only
// holder of the value assign copies from.
struct Peer {
  Script2Value held;
};

void destroyPeer(Script2Object*, uintptr_t peer) {
  reinterpret_cast<Peer*>(peer)->held.release();
}

// Fills the zero-count table so that the next entry reaps at once.
void fillZeroCountTable(Collector* c, Script2Runtime& rt) {
  while (c->zct().count() < ZeroCountTable::kEntriesPerBlock) (void)Script2Object::create(rt);
}

// assign must take the source's reference before it gives back the
// target's. The release of the old target value into a full zero-count table
// reaps at once; the object that reap destroys (x, already at count zero)
// owns the only other hold on the source through its native peer. The old
// value itself survives that reap (it is on the stack of the release), so the
// dying owner has to be another object.
TEST_F(Script2Test, AssignRetainsBeforeReleasingUnderAFullZeroCountTable) {
  // Static: x may outlive the test and call back at teardown.
  static Peer peerStorage;
  Peer* peer = &peerStorage;
  auto* target = static_cast<Script2Value*>(std::malloc(sizeof(Script2Value)));
  ::new (target) Script2Value();
  GCRoot<GCWeakRef> weakB(c()), weakX(c());
  c()->zct().reap(true);
  tq::testing::inFreshFrame([&] {
    Script2Value x = newObject();
    x.object()->setNativePeer(reinterpret_cast<uintptr_t>(peer));
    x.object()->setNativeDestroyCallback(&destroyPeer);
    weakX = gcGetWeakRef(x.object());
    Script2Value b = newObject();
    b.object()->setMemberByName("mark", num(42));
    weakB = gcGetWeakRef(b.object());
    peer->held = b;
    *target = newObject();  // the old value: its release makes the reap
  });
  tq::testing::wipeStack();
  bool xAlive = false;
  tq::testing::inFreshFrame([&] {
    fillZeroCountTable(c(), rt());
    xAlive = weakX->get() != nullptr;
  });
  tq::testing::wipeStack();
  ASSERT_EQ(c()->zct().count(), ZeroCountTable::kEntriesPerBlock);
  ASSERT_TRUE(xAlive);
  target->assign(peer->held);
  EXPECT_EQ(weakX->get(), nullptr);  // the release reaped the source's owner
  ASSERT_EQ(target->kind(), kKindObject);
  ASSERT_NE(weakB->get(), nullptr);
  EXPECT_EQ(target->object(), weakB->get());
  EXPECT_GE(target->object()->refCount(), 1u);
  EXPECT_EQ(script2ToInt32(rt(), get(target->object(), "mark")), 42);
  target->~Script2Value();
  std::free(target);
  peer->held.release();
}

// A peer whose destroy callback notes the count of the value it gives back.
struct NotingPeer {
  Script2Value held;
  int64_t countSeen = -1;
};

void destroyNotingPeer(Script2Object*, uintptr_t peer) {
  auto* p = reinterpret_cast<NotingPeer*>(peer);
  if (Script2Object* o = p->held.object()) p->countSeen = o->refCount();
  p->held.release();
}

// The heap store must take the new word's reference before it gives back
// the old one: the old member value's release into a full zero-count table
// reaps at once, and the reaped x gives back the only other reference on
// the word being stored. Reversed, that word would reach count zero inside
// the reap and survive only if a conservative pin happened to see it; so
// x's destroy callback checks that the record already counts it.
TEST_F(Script2Test, HeapStoreRetainsBeforeReleasingUnderAFullZeroCountTable) {
  static NotingPeer peerStorage;
  NotingPeer* peer = &peerStorage;
  Script2Value holder = newObject();
  Script2Object* h = holder.object();
  GCRoot<GCWeakRef> weakB(c()), weakX(c());
  c()->zct().reap(true);
  tq::testing::inFreshFrame([&] {
    Script2Value x = newObject();
    x.object()->setNativePeer(reinterpret_cast<uintptr_t>(peer));
    x.object()->setNativeDestroyCallback(&destroyNotingPeer);
    weakX = gcGetWeakRef(x.object());
    Script2Value b = newObject();
    b.object()->setMemberByName("mark", num(42));
    weakB = gcGetWeakRef(b.object());
    peer->held = b;
    h->setMemberByName("slot", newObject());  // held only by the member
  });
  tq::testing::wipeStack();
  bool xAlive = false;
  tq::testing::inFreshFrame([&] {
    fillZeroCountTable(c(), rt());
    xAlive = weakX->get() != nullptr;
  });
  tq::testing::wipeStack();
  ASSERT_EQ(c()->zct().count(), ZeroCountTable::kEntriesPerBlock);
  ASSERT_TRUE(xAlive);
  Script2Member* m = h->findMemberCurrent(name("slot"));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->value.word() & 7, kTagObject);
  h->storeMemberValue(m, peer->held.word());
  EXPECT_EQ(weakX->get(), nullptr);  // the release reaped the word's other holder
  EXPECT_EQ(peer->countSeen, 2);     // the peer's and the record's
  ASSERT_NE(weakB->get(), nullptr);
  EXPECT_EQ(static_cast<Script2Object*>(weakB->get())->refCount(), 1u);
  Script2Value got = get(h, "slot");
  ASSERT_EQ(got.object(), weakB->get());
  EXPECT_EQ(script2ToInt32(rt(), get(got.object(), "mark")), 42);
}

// A clip reference stored into a container that marking already finished
// must re-grey it like every other traced kind.
TEST_F(Script2Test, HeapStoreOfAClipReferenceCarriesTheBarrier) {
  void* root[1] = {nullptr};
  CollectorRoot registered(c(), root, sizeof root);
  auto* fakeTimeline = reinterpret_cast<Script2Timeline*>(uintptr_t(0x1000));
  tq::testing::inFreshFrame([&] {
    Script2Object* holder = Script2Object::create(rt());
    holder->setMemberByName("x", num(1));
    root[0] = holder;
    holder->incrementRef();  // held by the root slot
    c()->startIncrementalMark();
    c()->drainMarkStack();
    ASSERT_TRUE(Collector::isMarked(holder->memberArray()));
    Script2Object* clip = Script2Object::createClip(rt(), fakeTimeline);
    Script2Value ref = Script2Value::fromObject(rt(), clip);
    ASSERT_EQ(ref.kind(), kKindClip);
    holder->setMemberByName("x", ref);
  });
  tq::testing::wipeStack();
  c()->setVerifyHeap(true);
  c()->collect(false, true);
  EXPECT_EQ(c()->verifierFailures(), 0u);
  static_cast<Script2Object*>(root[0])->decrementRef();
}

// After growth the first record's value lives in the new array; the old
// array's death must not give that reference back.
TEST_F(Script2Test, ReplacedMemberArrayGivesBackNothingItMoved) {
  Script2Value holder = newObject();
  Script2Value kept = newObject();
  Script2Object* h = holder.object();
  h->setMemberByName("first", kept);
  EXPECT_EQ(kept.object()->refCount(), 2u);
  for (int i = 0; i < 40; ++i) h->setMemberByName(("m" + std::to_string(i)).c_str(), num(i));
  c()->collect(true, true);  // the replaced arrays are finalized here
  EXPECT_EQ(kept.object()->refCount(), 2u);
  EXPECT_EQ(get(h, "first").object(), kept.object());
}

TEST_F(Script2Test, ReleaseDuringAnUnwindLeavesTheObjectToTheSweep) {
  GCRoot<GCWeakRef> weak(c());
  tq::testing::inFreshFrame([&] {
    try {
      Script2Value v = newObject();
      weak = gcGetWeakRef(v.object());
      v.object()->incrementRef();
      v.object()->decrementRef();  // count 1: the local's
      uint32_t zct = c()->zct().count();
      struct Check {
        Collector* c;
        uint32_t zct;
        ~Check() { EXPECT_EQ(c->zct().count(), zct); }
      } check{c(), zct};
      throw 1;
    } catch (int) {
    }
  });
  tq::testing::wipeStack();
  ASSERT_NE(weak->get(), nullptr);
  EXPECT_EQ(static_cast<Script2Object*>(weak->get())->refCount(), 0u);
  EXPECT_FALSE(static_cast<Script2Object*>(weak->get())->inZct());
  c()->collect(false, true);
  EXPECT_EQ(weak->get(), nullptr);
}

}  // namespace
}  // namespace tq::script2
