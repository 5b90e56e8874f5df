// Random stores of every traced kind, deletions, growth, compaction and
// teardown while the collector marks incrementally in 1 ms slices with
// poisoned frees and the heap verifier: nothing reachable may be freed and
// no store may hide an object from marking.
#include <algorithm>
#include <random>
#include <string>

#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

// Size of the root table. Indexes are drawn modulo this number and root() unwraps the slot without
// a test, so every slot must hold an object at all times.
constexpr uint32_t kRoots = 1500;

class Mutator {
 public:
  // Slots are first pushed as undefined so that replaceRoot() has a place to write. Members are
  // added only in a second loop because randomValue() may pick any root, even one with a higher
  // index.
  Mutator(Script2Runtime& rt, uint32_t seed) : rt_(rt), rng_(seed), roots_(rt.collector()) {
    roots_.pushUndefined(kRoots);
    for (uint32_t i = 0; i < kRoots; ++i) replaceRoot(i);
    // A live heap large enough that marking spans many slices.
    for (uint32_t i = 0; i < kRoots; ++i)
      for (int k = 0; k < 30; ++k) root(i)->setMember(name(), randomValue());
  }

  void run(int ops) {
    for (int i = 0; i < ops; ++i) {
      step();
      // An ASSERT in check() or checkValue() leaves only that function, so the failure is looked
      // up here after each step to end the run.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  uint64_t checks() const { return checks_; }

 private:
  Script2Object* root(uint32_t i) { return Script2Value::fromWord(roots_.at(i)).object(); }

  // Stores one id twice, as the member "id" and as the native peer, so that check() can compare
  // the two. The mask keeps it within 24 bits, hence never negative as an int32_t.
  void replaceRoot(uint32_t i) {
    // Every fourth root is an array, whose pushed elements stay bare values
    // until something reads its records.
    Script2Value v = rng_() % 4 == 0
                         ? Script2Value::newArray(rt_)
                         : Script2Value::fromObject(rt_, Script2Object::create(rt_, rng_() % 12));
    int32_t id = int32_t(nextId_++ & 0xFFFFFF);
    v.object()->setMember(Script2Value::fromName(rt_.intern("id")), Script2Value::fromInt(rt_, id));
    v.object()->setNativePeer(uintptr_t(id));
    roots_.set(i, v);
  }

  // Just 64 names, so random stores often overwrite and deletions often hit. None may be "id",
  // which check() expects on every root.
  Script2Value name() {
    uint32_t k = rng_() % 64;
    return Script2Value::fromName(rt_.names().indexName(int32_t(k)));
  }

  Script2Value randomValue() {
    switch (rng_() % 8) {
      case 0:
        return Script2Value::fromInt(rt_, int32_t(rng_()));
      case 1:
        return Script2Value::fromNumber(rt_, double(rng_()) + 0.25);
      case 2: {
        // Begins with 's', as in "s42-tail", because checkValue() tests that first character to
        // tell whether the string's memory is still intact.
        std::string s = "s" + std::to_string(rng_() % 1000);
        Script2String* a = Script2String::fromUtf8(rt_, s.c_str(), 7);
        Script2String::append(rt_, a, Script2String::fromUtf8(rt_, "-tail", 7));
        return Script2Value::fromStringObject(a);
      }
      case 3:
        return Script2Value::fromName(rt_.names().indexName(int32_t(rng_() % 5000)));
      case 4:
        // Links to an existing root, possibly the object being stored into, which builds cycles
        // and shared references.
        return Script2Value::fromWord(roots_.at(rng_() % kRoots));
      case 5: {
        Script2Object* clip =
            Script2Object::createClip(rt_, reinterpret_cast<Script2Timeline*>(uintptr_t(0x10)));
        clip->setMember(Script2Value::fromName(rt_.intern("id")), Script2Value::fromInt(rt_, -1));
        return Script2Value::fromObject(rt_, clip);
      }
      case 6: {
        Script2Value v = Script2Value::fromInt(rt_, 5);
        bindVariablePath(rt_, v, Script2Value::fromName(rt_.intern("_level0:v")));
        return v;
      }
      default: {
        Script2Value o = Script2Value::fromObject(rt_, Script2Object::create(rt_));
        o.object()->setMember(Script2Value::fromName(rt_.intern("id")),
                              Script2Value::fromInt(rt_, -2));
        return o;
      }
    }
  }

  // A torn-down object may still be referenced, since step() tears down roots that others hold,
  // but it must then have no used members.
  void checkValue(uintptr_t word) {
    uintptr_t w = unwrapWord(word);
    if ((w & 7) == kTagObject) {
      auto* child = static_cast<Script2Object*>(wordPointer(w));
      ASSERT_FALSE(child->tornDown() && child->used() != 0);
    } else if ((w & 7) == kTagString) {
      Script2String* s = static_cast<Script2String*>(wordPointer(w));
      ASSERT_EQ(s->chars()[0], u's');
    }
  }

  void check(Script2Object* o) {
    ++checks_;
    // Pending elements first, read without making their records.
    for (int32_t i = 0, n = std::min(o->getLength(), 64); i < n; ++i) {
      Script2Value e;
      if (o->getElement(i, &e)) checkValue(e.word());
    }
    Script2Member* m = o->findMemberCurrent(Script2Value::fromName(rt_.intern("id")));
    ASSERT_NE(m, nullptr);
    int32_t id = script2ToInt32(rt_, Script2Value::fromWord(m->value.word()));
    // The member and the extras are reached by separate paths, so a mismatch means that one of
    // them was lost or overwritten.
    ASSERT_EQ(uintptr_t(id), o->extras()->nativePeer);
    for (uint32_t i = 0; i < o->used(); ++i) {
      Script2Member* r = o->memberAt(i);
      if (r->isEmpty()) continue;
      ASSERT_GT(r->name()->length(), 0u);
      uintptr_t w = unwrapWord(r->value.word());
      if ((w & 7) == kTagClip) {
        auto* h = static_cast<ClipHandle*>(wordPointer(w));
        // A clip is held through a handle, and one that no longer resolves is accepted.
        if (Script2Object* clip = h->resolve()) {
          ASSERT_TRUE(clip->isClip());
        }
      } else {
        checkValue(r->value.word());
      }
    }
  }

  // Of eleven equally likely draws, four store a single member and one checks, so 150000 steps
  // make roughly 13600 checks.
  void step() {
    uint32_t i = rng_() % kRoots;
    Script2Object* o = root(i);
    switch (rng_() % 11) {
      case 0:
      case 1:
      case 2:
      case 3:
        o->setMember(name(), randomValue());
        break;
      case 4:
        o->deleteMember(name());
        break;
      case 5:
        // Growth, then holes for the next compaction.
        for (int k = 0; k < 12; ++k) o->setMember(name(), randomValue());
        for (int k = 0; k < 8; ++k) o->deleteMember(name());
        break;
      case 6:
        if (rng_() % 8 == 0) {
          o->teardown();
          // The slot is refilled at once, as later steps expect a live root with an id there.
          replaceRoot(i);
        }
        break;
      case 7: {
        Script2Value child = Script2Value::fromWord(roots_.at(rng_() % kRoots));
        child.object()->setMember(name(), Script2Value::fromWord(roots_.at(i)));
        break;
      }
      case 8: {
        Script2Member* m = o->findMemberCurrent(name());
        if (m) {
          Script2Value v = Script2Value::fromWord(m->value.word());
          if (Script2Object* inner = v.object()) inner->setMember(name(), randomValue());
        }
        break;
      }
      case 9:
        if (o->kind() == kObjectArray) {
          if (rng_() % 4 == 0) o->reserveMembers(rng_() % 300);
          for (uint32_t k = rng_() % 40; k > 0; --k) o->push(randomValue());
        }
        break;
      default:
        check(o);
        break;
    }
  }

  Script2Runtime& rt_;
  std::mt19937 rng_;
  ValueStack roots_;
  uint64_t nextId_ = 1;
  uint64_t checks_ = 0;
};

using Script2StressTest = testing::Script2Test;

TEST_F(Script2StressTest, IncrementalStressWithTheHeapVerifier) {
  // Must come before the Mutator, which takes its root stack from the runtime's collector.
  makeStressCollector();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    Mutator m(rt(), seed);
    m.run(150000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(m.checks(), 0u);
  }
  // Each Mutator and its roots are gone by now, so this collection runs without them.
  c()->collect(true, true);
  EXPECT_EQ(c()->verifierFailures(), 0u);
  // Guards against a pass in which the collector hardly ran.
  EXPECT_GE(c()->sweepCount(), 3u);
}

}  // namespace
}  // namespace tq::script2
