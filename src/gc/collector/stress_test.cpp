// Randomised mutator against incremental collection: 1 ms slices, poisoned
// frees and the heap verifier. Nothing reachable may ever be freed and no
// store may hide an object from incremental marking.
//
// Run on its own (a Debug build catches most, several copies at once on a
// loaded host find the timing-dependent faults):
//   <build>/src/gc/collector/tq_gc_collector_test --gtest_filter='CollectorStressTest.*'
// TQ_STRESS_SEED_BASE shifts the seeds, so parallel copies take other paths.
#include <cstdlib>
#include <cstring>
#include <random>

#include "gc/collector/test_support.h"

namespace tq {
namespace {

constexpr uint64_t kMagic = 0x5eed5eed00000000ull;
constexpr int kKids = 4;

struct Blob;

// Counted: reachable only through counted fields, so reaps may take it.
struct CountedNode : RcObjectBase {
  explicit CountedNode(uint64_t id) : magic(kMagic ^ id), id(id) {}
  ~CountedNode() override { magic = 0; }
  bool gcTrace(Collector* c, size_t) override {
    next.trace(c);
    return false;
  }
  uint64_t magic;
  uint64_t id;
  GCMemberRC<CountedNode> next;
};

// Finalized (exactly traced objects are): its finalizer runs once, in the
// final pause or in a finalize slice after it, and may read what it refers
// to, dead or alive: no memory of a sweep is freed (poisoned, here) before
// its last finalizer ran. The final pause leaves every finalizer to slices
// with the mutator running between them; some finalizers are slow, so a
// sweep may take several slices.
struct Exact : GCTraceableObject {
  explicit Exact(uint64_t id) : magic(kMagic ^ id), id(id) {}
  ~Exact() override;
  bool gcTrace(Collector* c, size_t) override {
    for (auto& k : kids) k.trace(c);
    c->markPointer(blob);
    counted.trace(c);
    return false;
  }
  uint64_t magic;
  uint64_t id;
  GCMember<Exact> kids[kKids];
  GCMember<Blob> blob;
  GCMemberRC<CountedNode> counted;
};

// Conservatively scanned: a header and `count` pointer slots.
struct Blob {
  uint64_t magic;
  uint64_t id;
  uint64_t count;
  void* slots[1];
};

// Word i of an object read as raw memory: a kid may be finalized already,
// and its fields are then no longer an Exact's (its type has changed).
uint64_t rawWord(const void* object, size_t i) {
  uint64_t w;
  std::memcpy(&w, static_cast<const char*>(object) + 8 * i, 8);
  return w;
}

Exact::~Exact() {
  if (magic != (kMagic ^ id)) ADD_FAILURE() << "object " << id << " finalized twice or corrupt";
  for (auto& k : kids) {
    // magic and id follow the vtable pointer.
    const void* e = k.get();
    if (!e) continue;
    uint64_t kidMagic = rawWord(e, 1), kidId = rawWord(e, 2);
    if (kidMagic != 0 && kidMagic != (kMagic ^ kidId))
      ADD_FAILURE() << "a finalizer read freed memory (object " << kidId << ")";
  }
  if (Blob* b = blob.get(); b && b->magic != (kMagic ^ b->id))
    ADD_FAILURE() << "a finalizer read a freed blob";
  if (id % 97 == 0) {
    uint64_t until = gcfloor::ticks() + gcfloor::ticksPerSecond() / 50000;
    while (gcfloor::ticks() < until) {
    }
  }
  magic = 0;
}

class Mutator {
 public:
  Mutator(Collector* c, uint32_t seed)
      : c_(c),
        rng_(seed),
        stackReg_(c, stackRoots_, sizeof stackRoots_),
        rootMemory_(static_cast<void**>(c->allocRootMemory(kPerArea * sizeof(void*)))) {
    nativeRoots_ = static_cast<void**>(std::calloc(kPerArea, sizeof(void*)));
    nativeReg_ = new CollectorRoot(c, nativeRoots_, kPerArea * sizeof(void*));
  }
  ~Mutator() {
    delete nativeReg_;
    std::free(nativeRoots_);
    c_->freeRootMemory(rootMemory_);
  }
  Mutator(const Mutator&) = delete;
  Mutator& operator=(const Mutator&) = delete;

  void run(int ops) {
    for (int i = 0; i < ops; ++i) {
      step();
      // The mutator runs between a sweep's finalize slices.
      if (c_->collecting()) ++opsBetweenFinalizeSlices_;
    }
  }
  uint64_t checks() const { return checks_; }
  uint64_t opsBetweenFinalizeSlices() const { return opsBetweenFinalizeSlices_; }

 private:
  // Roots live in three places: a registered array on the stack, a
  // registered malloc block (moved now and then, so roots come and go while
  // marking runs) and root memory (which also pins counted objects at reaps).
  static constexpr uint32_t kPerArea = 12;
  static constexpr uint32_t kRoots = 3 * kPerArea;
  void*& root(uint32_t i) {
    void** area = i % 3 == 0 ? stackRoots_ : i % 3 == 1 ? nativeRoots_ : rootMemory_;
    return area[i / 3];
  }
  void moveNativeRoots() {
    auto* moved = static_cast<void**>(std::malloc(kPerArea * sizeof(void*)));
    std::memcpy(moved, nativeRoots_, kPerArea * sizeof(void*));
    auto* reg = new CollectorRoot(c_, moved, kPerArea * sizeof(void*));
    delete nativeReg_;
    std::memset(nativeRoots_, 0xA5, kPerArea * sizeof(void*));
    std::free(nativeRoots_);
    nativeRoots_ = moved;
    nativeReg_ = reg;
  }

  uint32_t rnd(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  void check(void* o) {
    ASSERT_NE(o, nullptr);
    ASSERT_NE(*Collector::bitsOf(o) & 3, kBitFree) << "reachable object was freed";
    ++checks_;
    if (isExact(o)) {
      auto* e = static_cast<Exact*>(o);
      ASSERT_EQ(e->magic, kMagic ^ e->id);
      checkCounted(e->counted);
    } else {
      auto* b = static_cast<Blob*>(o);
      ASSERT_EQ(b->magic, kMagic ^ b->id);
      ASSERT_LE(b->count * 8 + 24, Collector::objectSize(b));
    }
  }
  static bool isExact(void* o) { return *Collector::bitsOf(o) & kBitExact; }

  void checkCounted(CountedNode* k) {
    for (int i = 0; k && i < 4; ++i, k = k->next) {
      ASSERT_NE(*Collector::bitsOf(k) & 3, kBitFree) << "counted object freed while referenced";
      ASSERT_EQ(k->magic, kMagic ^ k->id);
      ++checks_;
    }
  }

  void* makeObject() {
    uint64_t id = ++nextId_;
    if (rnd(3)) return new (c_) Exact(id);
    // Mostly small blobs, sometimes large ones that are scanned in steps.
    size_t count = rnd(10) == 0 ? 300 + rnd(1200) : 1 + rnd(30);
    auto* b = static_cast<Blob*>(c_->alloc(24 + count * 8, kGCContainsPointers));
    b->magic = kMagic ^ id;
    b->id = id;
    b->count = count;
    return b;
  }

  // A random object reachable from the roots (checked along the way).
  void* walk() {
    void* o = root(rnd(kRoots));
    if (!o) return nullptr;
    int depth = rnd(12);
    for (int i = 0; i < depth; ++i) {
      check(o);
      void* next = nullptr;
      if (isExact(o)) {
        auto* e = static_cast<Exact*>(o);
        int k = rnd(kKids + 1);
        next = k == kKids ? static_cast<void*>(e->blob.get()) : e->kids[k].get();
      } else {
        auto* b = static_cast<Blob*>(o);
        next = b->slots[rnd(uint32_t(b->count))];
      }
      if (!next) break;
      o = next;
    }
    check(o);
    return o;
  }

  // Stores value into a random slot of container, through the barrier.
  void store(void* container, void* value) {
    if (isExact(container)) {
      auto* e = static_cast<Exact*>(container);
      int k = rnd(kKids + 1);
      if (k == kKids) {
        if (!value || !isExact(value)) e->blob = static_cast<Blob*>(value);
      } else if (!value || isExact(value)) {
        e->kids[k] = static_cast<Exact*>(value);
      }
    } else {
      auto* b = static_cast<Blob*>(container);
      gcWriteBarrier(c_, b, &b->slots[rnd(uint32_t(b->count))], value);
    }
  }

  void step() {
    switch (rnd(10)) {
      case 0:
      case 1:
      case 2: {  // new object hung somewhere
        void* o = makeObject();
        void* at = walk();
        if (at && rnd(4))
          store(at, o);
        else
          root(rnd(kRoots)) = o;
        break;
      }
      case 3:
      case 4: {  // rewire
        void* a = walk();
        void* b = walk();
        if (a) store(a, b);
        break;
      }
      case 5: {  // drop
        if (void* a = walk()) store(a, nullptr);
        if (rnd(8) == 0) root(rnd(kRoots)) = nullptr;
        if (rnd(64) == 0) moveNativeRoots();
        break;
      }
      case 6: {  // explicit free of an object nothing refers to
        void* o = makeObject();
        if (isExact(o))
          gcDelete(static_cast<Exact*>(o));
        else
          Collector::free(o);
        break;
      }
      case 7: {  // counted objects come and go through counted fields
        void* at = walk();
        if (at && isExact(at)) {
          auto* e = static_cast<Exact*>(at);
          if (rnd(3)) {
            CountedNode* k = new (c_) CountedNode(++nextId_);
            k->next = e->counted.get();
            e->counted = k;
          } else if (CountedNode* k = e->counted) {
            e->counted = k->next.get();
          }
        }
        if (rnd(64) == 0) c_->zct().reap(true);
        break;
      }
      default:
        walk();
        break;
    }
  }

  Collector* c_;
  std::mt19937 rng_;
  void* stackRoots_[kPerArea] = {};
  CollectorRoot stackReg_;
  void** nativeRoots_ = nullptr;
  CollectorRoot* nativeReg_ = nullptr;
  void** rootMemory_;
  uint64_t nextId_ = 0;
  uint64_t checks_ = 0;
  uint64_t opsBetweenFinalizeSlices_ = 0;
};

TEST(CollectorStressTest, RandomMutatorWithVerifier) {
  testing::ensureHeap();
  CollectorConfig config;
  config.initialPages = 64;
  config.oneMillisecondSlices = true;
  Collector c(config);
  c.setVerifyHeap(true);
  c.setPoisonFrees(true);
  c.setPauseFinalizeSeconds(0);  // every sweep's finalizers run in slices
  {
    CollectorEnterScope scope(&c);
    uint32_t base = 0;
    if (const char* e = std::getenv("TQ_STRESS_SEED_BASE")) base = uint32_t(std::strtoul(e, nullptr, 10));
    uint64_t between = 0;
    for (uint32_t seed = base + 1; seed <= base + 6; ++seed) {
      Mutator m(&c, seed);
      m.run(400000);
      ASSERT_FALSE(::testing::Test::HasFailure());
      EXPECT_GT(m.checks(), 0u);
      between += m.opsBetweenFinalizeSlices();
    }
    EXPECT_GT(between, 0u) << "no sweep left finalizers to slices";
    c.collect(true, true);
  }
  EXPECT_EQ(c.verifierFailures(), 0u);
  EXPECT_GE(c.sweepCount(), 5u);
  EXPECT_GE(c.sliceCount(), 10u);
}

}  // namespace
}  // namespace tq
