// The name map of a type: qualified names to slots, methods and accessors,
// with the slot table (declared type and place of each slot) and the method
// table (method description by dispatch id).
//
// Binding word: (index << 3) | kind. Slot info word: (byte offset << 4) |
// storage kind. The storage kind takes four bits because float slots have a
// kind of their own: a 4-byte float slot cannot share the 8-byte Number
// slot's kind, or a reader of the slot could not tell how wide it is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "vm/core/names/name_table.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/traced_list.h"
#include "vm/core/traits/shared_table.h"

namespace tq {

class ConstantPool;
class MethodInfo;
class Traits;

using Binding = uint32_t;

enum class BindingKind : uint8_t {
  None = 0,
  Method = 1,
  Var = 2,
  Const = 3,
  Get = 5,
  Set = 6,
  GetSet = 7,
};

constexpr BindingKind bindingKind(Binding b) {
  return static_cast<BindingKind>(b & 7);
}
constexpr uint32_t bindingIndex(Binding b) {
  return b >> 3;
}
constexpr Binding makeBinding(BindingKind k, uint32_t index) {
  return (index << 3) | static_cast<uint32_t>(k);
}
constexpr bool isAccessor(BindingKind k) {
  return k == BindingKind::Get || k == BindingKind::Set || k == BindingKind::GetSet;
}

enum class SlotRepresentation : uint8_t {
  Atom = 0,       // untyped, Object, void: a value word, 8 bytes
  String = 1,     // 8 bytes
  Namespace = 2,  // 8 bytes
  Object = 3,     // every other reference type, 8 bytes
  Int = 4,        // 4 bytes
  Uint = 5,       // 4 bytes
  Boolean = 6,    // 4 bytes
  Number = 7,     // a double, 8 bytes
  Float = 8,      // a single, 4 bytes
};

SlotRepresentation slotRepresentationOf(const Traits* declaredType);
constexpr bool holdsReference(SlotRepresentation r) {
  return static_cast<uint8_t>(r) <= 3;
}

constexpr uint32_t kSlotKindBits = 4;
constexpr uint32_t slotOffset(uint32_t info) {
  return info >> kSlotKindBits;
}
constexpr SlotRepresentation slotKind(uint32_t info) {
  return static_cast<SlotRepresentation>(info & ((1u << kSlotKindBits) - 1));
}

// One slot as the slot table answers it (a copy: the table itself keeps the
// type in traced storage).
struct SlotEntry {
  Traits* type = nullptr;  // null: untyped
  uint32_t info = 0;       // 0 (offset 0): no declaration defined the slot id
};

// A persistent map from a name key to the nearest type of a chain that binds
// it: a binary trie on the bits of a mix of the key, path-copied on insertion
// so a subclass's map shares every untouched branch with its base's. Keys
// are a name and a word: a namespace's URI word (the name tables match only
// entries of the lookup's URI word), or kAnyNamespace for the name in any
// namespace.
// Depth is at most 64, and about log2 of the size for any set of keys.
class BindingIndex final : public GCTraceableObject {
 public:
  static constexpr uintptr_t kAnyNamespace = ~uintptr_t(0);
  // `root` with the key mapped to `level` (replacing an older mapping).
  static BindingIndex* with(Collector* c, BindingIndex* root, String* name, uintptr_t word,
                            Traits* level);
  // The type the key maps to, or null.
  static Traits* lookup(const BindingIndex* root, const String* name, uintptr_t word);
  bool gcTrace(Collector* c, size_t cursor) override;

 private:
  BindingIndex(String* name, uintptr_t word, Traits* level, const BindingIndex* copyOf);
  static BindingIndex* insert(Collector* c, const BindingIndex* node, String* name,
                              uintptr_t word, Traits* level, uint64_t bits);

  GCMemberRC<String> name_;
  uintptr_t word_;  // compared only, never followed
  GCMember<Traits> level_;
  GCMember<BindingIndex> child_[2];
};

// The method table, by dispatch id: the small vector-like face its users
// read (size, indexing, range-for) over a SharedTable.
class MethodTable {
 public:
  explicit MethodTable(Collector* c) : table_(c) {}
  size_t size() const { return table_.size(); }
  bool empty() const { return table_.size() == 0; }
  MethodInfo* operator[](size_t i) const;
  void set(size_t i, MethodInfo* m);
  // Grows with null entries up to n.
  void resize(size_t n) { table_.resize(n); }
  void trace(Collector* c) const { table_.trace(c); }
  // f(i) for every dispatch id whose entry differs from `base`'s or lies
  // past its end, ascending; costs what differs when this table was made
  // from `base`'s (SharedTable::forEachChanged).
  template <class F>
  void forEachChanged(const MethodTable& base, F&& f) const {
    table_.forEachChanged(base.table_, f);
  }

  class iterator {
   public:
    iterator(const MethodTable* t, size_t i) : t_(t), i_(i) {}
    MethodInfo* operator*() const { return (*t_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const MethodTable* t_;
    size_t i_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  friend class BindingsBuilder;
  SharedTable table_;
};

class TraitsBindings final : public GCTraceableObject {
 public:
  static TraitsBindings* create(Traits* owner);
  bool gcTrace(Collector* c, size_t cursor) override;

  Traits* owner() const { return owner_; }
  uint32_t totalSlots = 0;
  uint32_t totalDispatchIds = 0;
  int32_t slotAreaSize = 0;
  bool hasTables = false;
  // Facts of the chain kept here so a subclass reads them in one step: the
  // nearest type of the chain (this one or an ancestor) with slots of its
  // own, null for none, and whether every such type was declared in one
  // pool.
  GCMember<Traits> slotOwner;
  bool slotOwnersInOnePool = true;
  // The slot table, by slot index (slot id - 1). It and the method table
  // share every entry a type inherits with its base's tables.
  size_t slotCount() const { return slots_.size(); }
  SlotEntry slot(size_t index) const;
  void setSlot(size_t index, const SlotEntry& e);
  // Grows the table with empty entries up to n.
  void resizeSlots(size_t n) { slots_.resize(n); }
  MethodTable methods;  // by dispatch id

  // This type's own entries in the order they were made.
  struct Entry {
    Namespace* ns;
    String* name;
    Binding binding;
  };
  size_t entryCount() const { return orderBindings_.size(); }
  Entry entry(size_t i) const { return {orderNs_[i], orderNames_[i], orderBindings_[i]}; }

  // Names are interned Strings.
  Binding findLocal(const Namespace* ns, const String* name) const;
  void set(Namespace* ns, String* name, Binding b);

  // Along the chain of base types: by qualified name (0 when absent). Only
  // the types the chain's index names for the name and the namespace's URI
  // are asked, so a lookup costs the same at any depth. `level`, when
  // given, receives the type whose own entry answered.
  Binding find(const Namespace* ns, const String* name, Traits** level = nullptr) const;
  // By name alone: the first entry with that name in any namespace.
  Binding findByName(const String* name, Namespace** nsOut = nullptr) const;
  // By name and namespace set: the first namespace of the set that binds it.
  Binding findInSet(const String* name, const NamespaceSet& set) const;
  // By decoded name; also reports the declaring type (for a protected name,
  // the topmost base whose protected namespace gives the same binding).
  Binding findName(const AbcName& name, Traits** declarer = nullptr) const;

  // The value type of a binding: the slot's declared type, or the getter's
  // return type; null for the other kinds.
  Traits* bindingValueType(Binding b) const;

 private:
  friend class BindingsBuilder;
  TraitsBindings(Collector* c, Traits* owner);

  // The index of every name this type and its ancestors bind, keyed by name
  // and URI word (or, byName, by name alone), made on first use (a subclass
  // asks its base's) from the base's index and this type's own entries:
  // each type is indexed once, however deep the chain.
  BindingIndex* index(bool byName);

  GCMember<Traits> owner_;
  GCMember<BindingIndex> index_[2];  // by URI word, by name alone
  bool indexed_[2] = {false, false};  // an empty index is null
  SharedTable slots_;  // declared type and info word
  GCMember<NameTable> map_;
  CountedList<Namespace> orderNs_;
  CountedList<String> orderNames_;
  std::vector<Binding> orderBindings_;
};

// Where each declaration's metadata list lies in the block, by slot index and
// by dispatch id; 0 where a declaration has none.
class TraitsMetadata final : public GCTraceableObject {
 public:
  static TraitsMetadata* create(Traits* owner);
  bool gcTrace(Collector* c, size_t cursor) override;
  Traits* owner() const { return owner_; }

  uint32_t totalSlots = 0;
  uint32_t totalDispatchIds = 0;
  size_t classMetadataOffset = 0;
  std::vector<size_t> slotMetadata;
  std::vector<size_t> methodMetadata;

  // Walk up the chain while the index lies below that level's count; the
  // first recorded position and the pool it belongs to, or {0, null}.
  std::pair<size_t, ConstantPool*> slotMetadataAt(uint32_t slotIndex) const;
  std::pair<size_t, ConstantPool*> methodMetadataAt(uint32_t dispatchId) const;

 private:
  TraitsMetadata() = default;

  GCMember<Traits> owner_;
};

}  // namespace tq
