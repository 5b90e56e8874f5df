/*
 * Dispatches calls of interface methods through a small set of hash buckets in each dispatch
 * table, filling a bucket the first time a call lands in it. A call takes the receiver's table,
 * picks the bucket from the method description's address and either invokes the environment found
 * there or jumps to the entry of the stub found there. A resolve stub collects the class's
 * matching methods, or takes a base's bucket when the class has none, stores the result in the
 * table and repeats the call. A search stub maps the description to a dispatch id, which is then
 * read from the receiver's own table. Because buckets hold either environments or stubs, the
 * table's environment flag has to be tested before a bucket is cast.
 */
#include "vm/core/model/interface_table.h"

#include <string>

#include "gc/collector/trace_chunks.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/verify_error.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq {

namespace {

// The first 16 terms of Tokuda's gap sequence.
constexpr uint32_t kTokudaGaps[16] = {1,    4,    9,     20,    46,    103,    233,    525,
                                      1182, 2660, 5985, 13467, 30301, 68178, 153401, 345152};

[[noreturn]] void notImplemented(const MethodInfo* iface, const Traits* type) {
  internalError("interface method " + (iface ? iface->getName() : std::string("?")) +
                " is not implemented by " + Traits::print(type));
}

// Calls fn(interface method, the class's dispatch id) for each method and
// accessor half of every interface among the type's supertypes.
template <class Fn>
void forEachInterfaceMethod(Traits* type, Fn&& fn) {
  TraitsBindings* tb = type->fetchBindings();
  for (Traits* iface : type->secondary()) {
    if (!iface->isInterface()) continue;
    TraitsBindings* ib = iface->fetchBindings();
    for (size_t k = 0; k < ib->entryCount(); ++k) {
      TraitsBindings::Entry e = ib->entry(k);
      BindingKind kind = bindingKind(e.binding);
      if (kind != BindingKind::Method && !isAccessor(kind)) continue;
      // The class is asked for the interface's own namespace and name. A miss is skipped without
      // an error here, so the gap shows up only when that method is called.
      Binding own = tb->find(e.ns, e.name);
      if (bindingKind(own) == BindingKind::None) continue;
      auto offer = [&](uint32_t offset) {
        uint32_t id = bindingIndex(e.binding) + offset;
        // The same offset is applied on both sides: with an accessor at id 3 in the interface and
        // 8 in the class, the getter pairs 3 with 8 and the setter 4 with 9.
        MethodInfo* m = id < ib->methods.size() ? ib->methods[id] : nullptr;
        if (m) fn(m, bindingIndex(own) + offset);
      };
      // A getter (or a plain method) at the binding's id, a setter at the
      // next one.
      if (kind != BindingKind::Set) offer(0);
      if (kind == BindingKind::Set || kind == BindingKind::GetSet) offer(1);
    }
  }
}

DispatchTable* receiverTable(Atom receiver, const MethodInfo* iface) {
  if (!atomIsObject(receiver)) notImplemented(iface, nullptr);
  return static_cast<ScriptObject*>(atomPointer(receiver))->vtable();
}

// Debug builds check that a single-method bucket really holds the
// receiver's implementation of the method called (a caller bug would
// otherwise call whichever method shares the bucket).
void checkEnvBucket([[maybe_unused]] MethodEnv* env, [[maybe_unused]] DispatchTable* table,
                    [[maybe_unused]] MethodInfo* iface) {
#ifndef NDEBUG
  bool found = false;
  forEachInterfaceMethod(table->traits(), [&](MethodInfo* m, uint32_t id) {
    if (m == iface && table->methodEnv(id) == env) found = true;
  });
  if (!found) notImplemented(iface, table->traits());
#endif
}

Atom invokeBucket(DispatchTable* table, uint32_t i, int32_t argc, Atom* argv, MethodInfo* iface) {
  GCTraceableObject* b = table->interfaceBucket(i);
  if (table->interfaceBucketIsEnv(i)) {
    auto* env = static_cast<MethodEnv*>(b);
    checkEnvBucket(env, table, iface);
    return env->invoke(argc, argv);
  }
  // The stub passes itself as the first argument, which is how the entry gets back to its own
  // data.
  return static_cast<InterfaceStub*>(b)->entry()(b, argc, argv, iface);
}

// The second dispatch cannot come back here: once resolveBucket succeeds, the table's bucket is no
// longer the resolve stub.
Atom resolveEntry(GCTraceableObject* bucket, int32_t argc, Atom* argv, MethodInfo* iface) {
  auto* stub = static_cast<InterfaceResolveStub*>(bucket);
  DispatchTable* table = stub->table();
  if (!resolveBucket(stub, iface)) notImplemented(iface, table->traits());
  return invokeBucket(table, interfaceBucketIndex(iface), argc, argv, iface);
}

Atom searchEntry(GCTraceableObject* bucket, int32_t argc, Atom* argv, MethodInfo* iface) {
  auto* stub = static_cast<InterfaceSearchStub*>(bucket);
  // The stub may have been built for a base class, so the environment has to come from the
  // receiver's table; that is how overrides are reached.
  DispatchTable* table = receiverTable(argv[0], iface);
  MethodEnv* env = table->methodEnv(uint32_t(stub->lookup(iface, table->traits())));
  if (!env) notImplemented(iface, table->traits());
  return env->invoke(argc, argv);
}

// Stubs are told apart by their entry function. The flag test comes first because an environment
// has no entry to read.
bool isResolveStub(const DispatchTable* table, uint32_t i) {
  return !table->interfaceBucketIsEnv(i) &&
         static_cast<InterfaceStub*>(table->interfaceBucket(i))->entry() == resolveEntry;
}

// Copies the base's resolved bucket into `table`, the bases between `top`
// and `table` first.
void copyDown(DispatchTable* table, DispatchTable* top, uint32_t i) {
  DispatchTable* parent = table->base();
  // With classes A, B extends A, C extends B and `top` at A, the call for C first fills B from A,
  // then C from B. Each step can therefore rely on its parent being resolved.
  if (parent != top) copyDown(parent, top, i);
  GCTraceableObject* b = parent->interfaceBucket(i);
  if (!parent->interfaceBucketIsEnv(i)) {
    // A search stub holds dispatch ids, not environments, so it can be shared unchanged.
    table->setInterfaceBucket(i, b, false);
    return;
  }
  // The bucket does not record its dispatch id, so the id is recovered by finding the environment
  // in the parent's method table. The same id in this table may hold an override.
  for (uint32_t id = 0; id < parent->methodCount(); ++id) {
    if (parent->methodEnv(id) != b) continue;
    MethodEnv* own = table->methodEnv(id);
    if (!own) break;
    table->setInterfaceBucket(i, own, true);
    return;
  }
  internalError("interface bucket of " + Traits::print(parent->traits()) +
                " holds a method environment the table does not");
}

}  // namespace

void ExecutionManager::initInterfaceTable(DispatchTable* table) {
  // The qualifier is needed: the unqualified name would find this member function and recurse.
  tq::initInterfaceTable(table);
}

// --- stubs -------------------------------------------------------------------

InterfaceResolveStub* InterfaceResolveStub::create(DispatchTable* table) {
  Collector* c = Collector::collectorOf(table);
  auto* stub = new (c, kGCZero) InterfaceResolveStub(resolveEntry);
  stub->table_.set(c, stub, table);
  return stub;
}

bool InterfaceResolveStub::gcTrace(Collector* c, size_t /*cursor*/) {
  table_.trace(c);
  return false;
}

InterfaceSearchStub* InterfaceSearchStub::create(Collector* c, uint32_t capacity) {
  void* mem = c->allocExtra(sizeof(InterfaceSearchStub), size_t(capacity) * sizeof(Pair),
                            kGCTracedObjectFlags);
  auto* stub = ::new (mem) InterfaceSearchStub(searchEntry, capacity);
  // Every pair is constructed up front, but only those counted by count_ are traced or searched.
  for (uint32_t i = 0; i < capacity; ++i) ::new (&stub->pairs()[i]) Pair{};
  return stub;
}

bool InterfaceSearchStub::gcTrace(Collector* c, size_t cursor) {
  Pair* p = pairs();
  return traceChunk(cursor, count_, [&](size_t i) { p[i].iface.trace(c); });
}

// The first dispatch id recorded for a method wins; a repeat leaves the stub unchanged.
bool InterfaceSearchStub::add(MethodInfo* iface, uint64_t dispId) {
  for (uint32_t i = 0; i < count_; ++i)
    if (ifaceAt(i) == iface) return false;
  if (count_ >= capacity_) internalError("interface search stub overflow");
  Pair& p = pairs()[count_++];
  p.iface.set(Collector::collectorOf(this), this, iface);
  p.dispId = dispId;
  return true;
}

void InterfaceSearchStub::sort() {
  Collector* c = Collector::collectorOf(this);
  Pair* p = pairs();
  auto key = [&](uint32_t i) { return reinterpret_cast<uintptr_t>(p[i].iface.get()); };
  // Starts at the largest gap below the count: 10 pairs are sorted with gaps 9, 4 and 1. With 0 or
  // 1 pairs the gap is 1 and the loops do nothing.
  int g = 15;
  while (g > 0 && kTokudaGaps[g] >= count_) --g;
  for (; g >= 0; --g) {
    uint32_t gap = kTokudaGaps[g];
    for (uint32_t i = gap; i < count_; ++i) {
      // Method and id are saved together because the shifting below overwrites this slot; they
      // must stay paired.
      MethodInfo* m = p[i].iface.get();
      uint64_t id = p[i].dispId;
      uintptr_t k = reinterpret_cast<uintptr_t>(m);
      uint32_t j = i;
      for (; j >= gap && key(j - gap) > k; j -= gap) {
        p[j].iface.set(c, this, p[j - gap].iface.get());
        p[j].dispId = p[j - gap].dispId;
      }
      p[j].iface.set(c, this, m);
      p[j].dispId = id;
    }
  }
}

uint64_t InterfaceSearchStub::lookup(MethodInfo* iface, const Traits* receiverType) const {
  // Lower bound: the first pair whose method is not below the one called.
  auto want = reinterpret_cast<uintptr_t>(iface);
  // Requires sorted pairs. With addresses 16, 48 and 80, a search for 48 narrows to index 1 and
  // matches, while a search for 64 ends at index 2, whose method is a different one.
  uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (reinterpret_cast<uintptr_t>(ifaceAt(mid)) < want)
      lo = mid + 1;
    else
      hi = mid;
  }
  // A class that does not implement the method leaves a neighbour here.
  if (lo == count_ || ifaceAt(lo) != iface) notImplemented(iface, receiverType);
  return dispIdAt(lo);
}

// --- building ----------------------------------------------------------------

void initInterfaceTable(DispatchTable* table) {
  InterfaceResolveStub* stub = InterfaceResolveStub::create(table);
  for (uint32_t i = 0; i < DispatchTable::kInterfaceBuckets; ++i)
    table->setInterfaceBucket(i, stub, false);
}

uint32_t collectBucketEntries(DispatchTable* table, uint32_t bucket, InterfaceSearchStub* out) {
  Traits* type = table->traits();
  if (!type->hasFlag(tflags::kHasInterfaces)) return 0;
  uint32_t n = 0;
  forEachInterfaceMethod(type, [&](MethodInfo* m, uint32_t id) {
    if (interfaceBucketIndex(m) != bucket) return;
    // The counting pass does not detect duplicates, so its result is an upper bound on what the
    // adding pass stores.
    if (!out || out->add(m, id)) ++n;
  });
  return n;
}

bool buildBucket(ExecutionManager* /*manager*/, DispatchTable* table, uint32_t bucket) {
  uint32_t n = collectBucketEntries(table, bucket, nullptr);
  // Nothing is stored in this case, so the caller can still try the bases.
  if (n == 0) return false;
  InterfaceSearchStub* stub = InterfaceSearchStub::create(Collector::collectorOf(table), n);
  collectBucketEntries(table, bucket, stub);
  // Tests the stub's count rather than n: a method met twice gives n = 2 but one stored pair, and
  // still gets the direct environment bucket.
  if (stub->count() == 1) {
    MethodEnv* env = table->methodEnv(uint32_t(stub->dispIdAt(0)));
    if (!env) notImplemented(stub->ifaceAt(0), table->traits());
    table->setInterfaceBucket(bucket, env, true);
  } else {
    // Sorting must precede storing, since lookup is a binary search.
    stub->sort();
    table->setInterfaceBucket(bucket, stub, false);
  }
  return true;
}

bool inheritBucket(DispatchTable* table, uint32_t bucket) {
  ExecutionManager* manager =
      executionManagerOf(table->toplevel() ? table->toplevel()->core() : nullptr);
  // Starts at the base because the caller has already tried the table's own class.
  DispatchTable* top = table->base();
  // Up while the bases have nothing for the bucket yet and find nothing.
  while (top && isResolveStub(top, bucket) && !buildBucket(manager, top, bucket)) top = top->base();
  if (!top) return false;
  copyDown(table, top, bucket);
  return true;
}

GCTraceableObject* resolveBucket(InterfaceResolveStub* stub, MethodInfo* iface) {
  DispatchTable* table = stub->table();
  uint32_t i = interfaceBucketIndex(iface);
  // A subclass resolved earlier may have filled this table's bucket, so an old stub can still
  // arrive here and must not trigger a rebuild.
  if (!isResolveStub(table, i)) return table->interfaceBucket(i);
  ExecutionManager* manager =
      executionManagerOf(table->toplevel() ? table->toplevel()->core() : nullptr);
  // The class's own entries take precedence over a base's bucket. If both fail, the resolve stub
  // stays and a later call searches again.
  if (!buildBucket(manager, table, i) && !inheritBucket(table, i)) return nullptr;
  return table->interfaceBucket(i);
}

// `bucket` must be the receiver table's current bucket for this method, because the table's flag
// decides how the pointer is cast.
MethodEnv* findInterfaceMethodEnv(GCTraceableObject* bucket, DispatchTable* receiverTable,
                                  MethodInfo* iface) {
  uint32_t i = interfaceBucketIndex(iface);
  if (!receiverTable->interfaceBucketIsEnv(i) &&
      static_cast<InterfaceStub*>(bucket)->entry() == resolveEntry) {
    if (!resolveBucket(static_cast<InterfaceResolveStub*>(bucket), iface))
      notImplemented(iface, receiverTable->traits());
    // The pointer passed in is still the resolve stub, so the new bucket is read again, and the
    // flag is tested afresh below.
    bucket = receiverTable->interfaceBucket(i);
  }
  if (receiverTable->interfaceBucketIsEnv(i)) {
    auto* env = static_cast<MethodEnv*>(bucket);
    checkEnvBucket(env, receiverTable, iface);
    return env;
  }
  // Neither an environment nor a resolve stub is left at this point, so this is a search stub.
  auto* stub = static_cast<InterfaceSearchStub*>(bucket);
  MethodEnv* env = receiverTable->methodEnv(uint32_t(stub->lookup(iface, receiverTable->traits())));
  if (!env) notImplemented(iface, receiverTable->traits());
  return env;
}

// argv[0] must be present even when argc is 0, because argc does not count the receiver.
Atom callInterfaceMethod(MethodInfo* iface, int32_t argc, Atom* argv) {
  DispatchTable* table = receiverTable(argv[0], iface);
  return invokeBucket(table, interfaceBucketIndex(iface), argc, argv, iface);
}

}  // namespace tq
