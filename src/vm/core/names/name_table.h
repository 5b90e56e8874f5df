// Tables keyed by (name, namespace) with API-version visibility.
//
// They hold the bindings of types and the named types and scripts of domains
// and pools. Names and namespaces are interned, so keys compare by pointer.
// An entry added under a versioned public namespace is visible to lookups
// whose namespace has the same URI and an API version at or above the version
// the entry was added under. Each entry remembers whether its name is also
// bound in another namespace, so that a lookup through a namespace set can
// stop at the first hit in the common case and detect ambiguity otherwise.
// Tables grow only; entries are never removed.
//
// Entries hash by the name and the namespace's URI word together: every entry
// a namespace can match shares that key, so a lookup in one namespace meets
// only the entries of its own URI, however many namespaces bind the name, and
// a lookup through a set costs one probe sequence per namespace of the set.
// Beside the entries each table keeps, in the same block, a chain through the
// entries of each name (and a head per name), for the walks that need every
// namespace of a name.
#pragma once

#include <cstdint>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"

namespace tq {

class String;

// The entry array: capacity entries of four words, in its own collected block.
class NameTableEntries final : public GCTraceableObject {
 public:
  struct Entry {
    String* name;   // counted; null marks an empty entry
    Namespace* ns;  // counted
    uintptr_t value;
    // (smallest API version the entry was stored under << 1) | multipleNamespaces
    uintptr_t versionWord;
  };
  static NameTableEntries* create(Collector* c, uint32_t capacity);
  ~NameTableEntries() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
  const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
  // Per entry: the 1-based position of the next entry of the same name, 0
  // at the chain's end.
  uint32_t* nextOfName() { return reinterpret_cast<uint32_t*>(entries() + capacity_); }
  const uint32_t* nextOfName() const {
    return reinterpret_cast<const uint32_t*>(entries() + capacity_);
  }
  // Open addressing by the name alone: the 1-based position of the first
  // entry of each name's chain, 0 for an empty slot.
  uint32_t* nameHeads() { return nextOfName() + capacity_; }
  const uint32_t* nameHeads() const { return nextOfName() + capacity_; }
  uint32_t capacity() const { return capacity_; }

 private:
  explicit NameTableEntries(uint32_t capacity) : capacity_(capacity) {}
  uint32_t capacity_;
  [[maybe_unused]] uint32_t pad_ = 0;
};

class NameTable : public GCTraceableObject {
 public:
  // The value answered for a namespace-set lookup that finds the name bound
  // to different values in two namespaces of the set.
  static constexpr uintptr_t kAmbiguous = ~uintptr_t(0);
  // Sets of at least this many namespaces are looked up through their
  // index (NamespaceSet::positionsFor); smaller ones namespace by namespace.
  static constexpr int32_t kIndexedSetSize = 8;
  // One above the last API version: the version field of a fresh entry.
  static constexpr int32_t kNoVersion = 83;

  enum ValueKind {
    kPlainValues,    // binding words: plain bits
    kPointerValues,  // collected pointers, stored with the write barrier
  };

  // The capacity is rounded up to a power of two, at least 2.
  static NameTable* create(Collector* c, int32_t capacity, ValueKind kind = kPlainValues);

  bool gcTrace(Collector* c, size_t cursor) override;

  // Adds or updates (name, ns); grows first when the table is 80 % full.
  void put(String* name, Namespace* ns, uintptr_t value);
  // The value bound to (name, ns), 0 when absent.
  uintptr_t get(const String* name, const Namespace* ns) const;
  // For a namespace-set multiname the set lookup (kAmbiguous with a null
  // namespace when two namespaces of the set bind different values);
  // otherwise get with the single namespace. outNs receives the namespace of
  // the entry found, else null.
  uintptr_t getMulti(const Multiname& m, Namespace** outNs = nullptr) const;
  // The first entry in table order with this name, whatever its namespace.
  uintptr_t getName(const String* name, Namespace** outNs = nullptr) const;
  // Calls f(namespace) for each entry of `name`, whatever its namespace and
  // value, while `*budget` lasts (one per entry); false when it ran out
  // first.
  template <class F>
  bool forEachNamespaceOf(const String* name, uint32_t* budget, F f) const {
    bool within = true;
    forEachEntryOf(name, [&](const Entry& e) {
      if (*budget == 0) return within = false;
      --*budget;
      f(static_cast<const Namespace*>(e.ns));
      return true;
    });
    return within;
  }

  // Enumeration: the 1-based position of the next occupied entry after the
  // 1-based position index (0 starts), 0 at the end.
  int32_t next(int32_t index) const;
  String* nameAt(int32_t position) const { return entryAt(position).name; }
  Namespace* namespaceAt(int32_t position) const { return entryAt(position).ns; }
  uintptr_t valueAt(int32_t position) const { return entryAt(position).value; }
  int32_t apiVersionAt(int32_t position) const {
    return int32_t(entryAt(position).versionWord >> 1);
  }
  bool hasMultipleNamespacesAt(int32_t position) const { return entryAt(position).versionWord & 1; }

  int32_t size() const { return int32_t(live_); }
  // Entries met along probe sequences since the table was made: what its
  // operations cost, for tests and measurements.
  uint64_t probes() const { return probes_; }
  // Name heads met along the heads' probe sequences (by lookups, stores and
  // growth), counted the same way.
  uint64_t headProbes() const { return headProbes_; }
  int32_t capacity() const { return int32_t(entries_->capacity()); }

 protected:
  NameTable(Collector* c, uint32_t capacity, ValueKind kind);
  // A power of two, at least 2.
  static uint32_t roundCapacity(int32_t requested);

 private:
  using Entry = NameTableEntries::Entry;
  // The name heads' hash. Names are interned strings laid out at the fixed
  // strides of their size classes, so their addresses' low bits fall on a
  // few residues: they are mixed before masking, else the heads cluster and
  // each probe sequence grows with the table.
  static uint32_t hashOf(const String* name) {
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(name)) >> 3;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return uint32_t(x);
  }
  // The entries' key: the name with the namespace's URI word (URI and kind).
  static uint32_t keyHashOf(const String* name, uintptr_t uriWord) {
    uint64_t x = (uint64_t(reinterpret_cast<uintptr_t>(name)) >> 3) ^ (uint64_t(uriWord) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return uint32_t(x);
  }
  static bool entryMatches(const Entry& e, const Namespace* ns);
  // Calls f(entry) for the entries of (name, uriWord) along their probe
  // sequence (all of them: entries are never removed) until f answers false.
  template <class F>
  void forEachEntryOfKey(const String* name, uintptr_t uriWord, F f) const {
    const Entry* table = entries_->entries();
    uint32_t mask = entries_->capacity() - 1;
    uint32_t i = keyHashOf(name, uriWord) & mask;
    uint32_t step = 7;
    for (; table[i].name; i = (i + step++) & mask) {
      ++probes_;
      if (table[i].name == name && table[i].ns->uriWord() == uriWord && !f(table[i])) return;
    }
  }
  // Calls f(entry) for every entry of `name`, whatever its namespace, until
  // f answers false.
  template <class F>
  void forEachEntryOf(const String* name, F f) const {
    const Entry* table = entries_->entries();
    const uint32_t* next = entries_->nextOfName();
    for (uint32_t p = headOf(name); p; p = next[p - 1])
      if (!f(table[p - 1])) return;
  }
  // The first entry of (name, ns) in its probe sequence that matches ns.
  const Entry* firstMatch(const String* name, const Namespace* ns) const;
  // The 1-based position of the first entry of name's chain, 0 for none.
  uint32_t headOf(const String* name) const;
  // Links the entry at 0-based position `at` into its name's chain.
  // Answers the heads met on the way.
  static uint32_t linkName(NameTableEntries* block, uint32_t at);
  const Entry& entryAt(int32_t position) const { return entries_->entries()[position - 1]; }
  void grow();
  void storeValue(Entry* e, uintptr_t value);

  GCMember<NameTableEntries> entries_;
  uint32_t live_ = 0;
  ValueKind kind_;
  mutable uint64_t probes_ = 0;
  mutable uint64_t headProbes_ = 0;
};

// The three instances: binding words, named types and named scripts. The
// typed forms only cast; the table and its rules are the same.
using BindingTable = NameTable;

template <class T>
class PointerNameTable final : public NameTable {
 public:
  static PointerNameTable* create(Collector* c, int32_t capacity) {
    return new (c) PointerNameTable(c, roundCapacity(capacity));
  }
  void put(String* name, Namespace* ns, T* value) {
    NameTable::put(name, ns, reinterpret_cast<uintptr_t>(value));
  }
  T* get(const String* name, const Namespace* ns) const {
    return reinterpret_cast<T*>(NameTable::get(name, ns));
  }
  // kAmbiguousPointer() for an ambiguous set lookup.
  T* getMulti(const Multiname& m, Namespace** outNs = nullptr) const {
    return reinterpret_cast<T*>(NameTable::getMulti(m, outNs));
  }
  T* getName(const String* name, Namespace** outNs = nullptr) const {
    return reinterpret_cast<T*>(NameTable::getName(name, outNs));
  }
  T* valueAt(int32_t position) const { return reinterpret_cast<T*>(NameTable::valueAt(position)); }
  static T* ambiguousPointer() { return reinterpret_cast<T*>(kAmbiguous); }

 private:
  PointerNameTable(Collector* c, uint32_t capacity) : NameTable(c, capacity, kPointerValues) {}
};

}  // namespace tq
