// Self-check of the collector and its managed lists: a chain of linked
// objects reachable from a root survives an incremental collection while
// unreachable objects are finalized and freed, a weak reference to garbage
// reads null afterwards, and a reference-counted object nobody counts is
// reaped from the zero-count table.
#include <cstdint>
#include <cstdio>

#include "app/selfcheck.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/page_heap.h"
#include "gc/lists/managed_lists.h"

namespace tq::selfcheck {
namespace {

constexpr int kChain = 200;
constexpr int kGarbage = 300;

// A link of the chain; exactly traced.
struct Link : GCTraceableObject {
  explicit Link(int v) : value(v) {}
  bool gcTrace(Collector* c, size_t) override {
    next.trace(c);
    return false;
  }
  int value;
  GCMember<Link> next;
};

// Garbage that counts its finalizations.
struct Counted : GCFinalizedObject {
  explicit Counted(int* deaths) : deaths(deaths) {}
  ~Counted() override { ++*deaths; }
  int* deaths;
};

struct Rc : RcObjectBase {
  explicit Rc(int* deaths) : deaths(deaths) {}
  ~Rc() override { ++*deaths; }
  int* deaths;
};

// Holds a managed list of links and a counted reference.
struct Owner : GCTraceableObject {
  explicit Owner(Collector* c) : links(c) {}
  bool gcTrace(Collector* c, size_t) override {
    links.trace(c);
    kept.trace(c);
    return false;
  }
  PointerList<Link> links;
  GCMemberRC<Rc> kept;
};

// Builds the objects in a frame that is gone before the collection, so no
// stale stack word keeps garbage alive.
__attribute__((noinline)) void build(Collector* c, GCRoot<Link>& head, Owner* owner,
                                     GCRoot<GCWeakRef>& garbageRef, GCRoot<GCWeakRef>& liveRef,
                                     int* finalized) {
  Link* previous = nullptr;
  for (int i = kChain; i-- > 0;) {
    Link* link = new (c) Link(i);
    link->next = previous;
    previous = link;
    if (i % 20 == 0) owner->links.add(link);
  }
  head = previous;
  liveRef = gcGetWeakRef(previous);
  for (int i = 0; i < kGarbage; ++i) {
    Counted* dead = new (c) Counted(finalized);
    if (i == 0) garbageRef = gcGetWeakRef(dead);
  }
}

__attribute__((noinline)) void wipeStack() {
  volatile char buffer[16384];
  for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = 0;
}

__attribute__((noinline)) void makeUncounted(Collector* c, int* deaths) {
  new (c) Rc(deaths);
}

}  // namespace

void collectorAndLists() {
  section("collector and lists");
  Collector collector;
  CollectorEnterScope scope(&collector);
  Collector* c = &collector;
  int finalized = 0, reaped = 0;
  {
    GCRoot<Link> head(c);
    GCRoot<GCWeakRef> garbageRef(c), liveRef(c);
    GCRoot<Owner> owner(c, new (c) Owner(c));
    build(c, head, owner, garbageRef, liveRef, &finalized);
    wipeStack();
    uint64_t before = c->bytesInUse();

    // Marking in slices, with the program storing into marked objects
    // between them: the write barrier keeps what it stores.
    c->startIncrementalMark();
    Link* addedWhileMarking = new (c) Link(-1);
    owner->links.add(addedWhileMarking);
    int slices = 1;
    for (; !(c->marker().markStack.empty() && c->marker().barrierStack.empty()) && slices < 10000; ++slices)
      c->incrementalMark();
    c->collect(false, true);  // final pause and sweep; only roots count
    uint64_t after = c->bytesInUse();
    std::printf("  %d marking slices; bytes in use %llu -> %llu\n", slices,
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));

    int intact = 0;
    for (Link* l = head; l; l = l->next) intact += l->value == intact;
    check(intact == kChain, "every link of the rooted chain survived with its value");
    bool listed = owner->links.length() == kChain / 20 + 1 &&
                  owner->links.get(kChain / 20) == addedWhileMarking &&
                  addedWhileMarking->value == -1;
    check(listed, "the list kept its links, including one added while marking");
    check(finalized == kGarbage, "every unreachable object was finalized");
    const uint64_t made = kChain * sizeof(Link) + kGarbage * sizeof(Counted);
    const uint64_t heapBytes = processHeap()->committedPages() * kPageBytes;
    check(before >= made && before <= heapBytes,
          "the count of bytes in use covers the objects made and fits in the heap");
    check(before <= heapBytes && after < before, "the collection gave memory back");
    check(garbageRef->get() == nullptr, "a weak reference to garbage reads null");
    check(liveRef->get() == head.get(), "a weak reference to a live object still reads it");

    // Deferred reference counting: an object held by a counted field
    // survives a reap, one nobody counts is destroyed by it.
    owner->kept = new (c) Rc(&reaped);
    makeUncounted(c, &reaped);
    wipeStack();
    c->zct().reap(false);
    check(reaped == 1 && owner->kept->refCount() == 1,
          "a zero-count reap destroyed the uncounted object and kept the counted one");
    owner->kept = nullptr;
  }
}

}  // namespace tq::selfcheck
