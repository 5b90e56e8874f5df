// Interface method dispatch.
//
// Every class that implements an interface places the interface's methods
// at dispatch ids of its own, so a call of an interface method cannot use a
// fixed id. Each dispatch table therefore carries 7 interface buckets; the
// caller hashes the interface method's description (its address modulo 7)
// into a bucket and calls the bucket with the description as an extra
// argument. A bucket holds, once resolved, either the implementing method
// environment itself (the only interface method of the class in that
// bucket: one indirect call) or a search stub with a table of (interface
// method, dispatch id) pairs sorted by address, which looks the dispatch id
// up and calls through the receiver's own table (so a base class's stub
// serves its subclasses). Until its first call every bucket holds the
// table's resolve stub, which builds the bucket and calls it.
//
// Calling an interface method the receiver's class does not implement is a
// fault of the caller (only proven calls are made); it ends the process as
// an internal error naming the interface method and the class, never by
// calling a neighbouring method.
//
// Only the core's thread uses its dispatch tables: buckets change without
// locks.
#pragma once

#include <cstdint>

#include "vm/core/model/dispatch_table.h"

namespace tq {

// The entry of a stub bucket: (bucket, argc, argv, interface method),
// argv[0] the receiver.
using InterfaceEntry = Atom (*)(GCTraceableObject* bucket, int32_t argc, Atom* argv,
                                MethodInfo* iface);

// The common head of the stub buckets: the entry follows the object's
// vtable, so it is the object's second word.
class InterfaceStub : public GCTraceableObject {
 public:
  InterfaceEntry entry() const { return entry_; }

 protected:
  explicit InterfaceStub(InterfaceEntry e) : entry_(e) {}
  InterfaceEntry entry_;
};

// Builds the table's bucket on first use. Traces its table.
class InterfaceResolveStub final : public InterfaceStub {
 public:
  static InterfaceResolveStub* create(DispatchTable* table);
  bool gcTrace(Collector* c, size_t cursor) override;
  DispatchTable* table() const { return table_; }

 private:
  explicit InterfaceResolveStub(InterfaceEntry e) : InterfaceStub(e) {}
  GCMember<DispatchTable> table_;
};

// A bucket shared by several interface methods: n pairs sorted by the
// interface method's address, ascending.
class InterfaceSearchStub final : public InterfaceStub {
 public:
  struct Pair {
    GCMember<MethodInfo> iface;
    uint64_t dispId;
  };
  static InterfaceSearchStub* create(Collector* c, uint32_t capacity);
  bool gcTrace(Collector* c, size_t cursor) override;
  uint32_t count() const { return count_; }
  MethodInfo* ifaceAt(uint32_t i) const { return pairs()[i].iface.get(); }
  uint64_t dispIdAt(uint32_t i) const { return pairs()[i].dispId; }
  // Appends unless the method is there already; answers whether it added.
  bool add(MethodInfo* iface, uint64_t dispId);
  // Shell sort with Tokuda's gaps (1, 4, 9, 20, 46, 103, ...).
  void sort();
  // The dispatch id of the interface method; an internal error naming both
  // when the stub holds no pair for it (the class does not implement it).
  uint64_t lookup(MethodInfo* iface, const Traits* receiverType) const;

 private:
  InterfaceSearchStub(InterfaceEntry e, uint32_t capacity) : InterfaceStub(e), capacity_(capacity) {}
  Pair* pairs() const { return reinterpret_cast<Pair*>(const_cast<InterfaceSearchStub*>(this) + 1); }
  uint32_t capacity_;
  uint32_t count_ = 0;
};

// The bucket of an interface method: its description's address mod 7.
inline uint32_t interfaceBucketIndex(const MethodInfo* iface) {
  return uint32_t(reinterpret_cast<uintptr_t>(iface) % DispatchTable::kInterfaceBuckets);
}

// Stores the table's one resolve stub in all 7 buckets.
void initInterfaceTable(DispatchTable* table);

// The resolved bucket of the method's bucket in the stub's table, built
// when needed. When neither the table's class nor any base implements an
// interface method of that bucket, the bucket stays the resolve stub and
// null comes back.
GCTraceableObject* resolveBucket(InterfaceResolveStub* stub, MethodInfo* iface);

// The (interface method, dispatch id) pairs of the table's class that fall
// into the bucket: with `out` null only counted; otherwise added to it.
uint32_t collectBucketEntries(DispatchTable* table, uint32_t bucket, InterfaceSearchStub* out);

// Builds and stores the bucket from collectBucketEntries: false when the
// class has no entry for it.
bool buildBucket(ExecutionManager* manager, DispatchTable* table, uint32_t bucket);

// Copies the nearest base's resolved bucket into this table (and into the
// tables between): a base's own method environment becomes this table's
// environment of the same dispatch id, a search stub is shared. False when
// no base has an entry for the bucket.
bool inheritBucket(DispatchTable* table, uint32_t bucket);

// The environment implementing the interface method for a receiver whose
// dispatch table is `receiverTable`, from that table's bucket (resolved
// when needed). Internal error when the class does not implement it.
MethodEnv* findInterfaceMethodEnv(GCTraceableObject* bucket, DispatchTable* receiverTable,
                                  MethodInfo* iface);

// Calls the interface method on argv[0] (an object) with argc arguments.
Atom callInterfaceMethod(MethodInfo* iface, int32_t argc, Atom* argv);

}  // namespace tq
