// Types of the virtual machine: a class's instances, a class object, a
// script's global object, a catch scope, an activation, an interface, a
// builtin singleton type or a type made from a parameterized type.
//
// A type knows all its supertypes so that a subtype test is one load and one
// compare in the common case: the primary display holds the ancestors at
// depths 0 to 7, and `supertypeSlot` says which word of a candidate to
// compare. Deeper classes and interfaces sit in the secondary list, which a
// test scans only when both the hit and the miss cache disagree.
//
// Types are collected objects, reachable from their pool, their subtypes
// and the environment's definitions. Adapter note: their name maps
// (bindings) are held by the type and rebuilt by resolution, not held
// weakly through the collector.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vm/core/pool/constant_pool.h"

namespace tq {

class ClassClosure;
class DispatchTable;
class MethodInfo;
class ScopeShape;
class ScriptObject;
class TextPrinter;
class TraitsBindings;
class TraitsMetadata;

enum class TraitsKind : uint8_t {
  Instance = 0,
  Class = 1,
  Script = 2,
  Catch = 3,
  Activation = 4,
  Singleton = 5,
  Rt = 6,
  Interface = 7,
};
const char* traitsKindName(TraitsKind k);

namespace tflags {
inline constexpr uint16_t kDynamic = 0x0001;
inline constexpr uint16_t kResolved = 0x0002;
inline constexpr uint16_t kFinal = 0x0004;
inline constexpr uint16_t kTableByPointer = 0x0010;
inline constexpr uint16_t kHasInterfaces = 0x0040;
// The object model ran the resolved-type hook for this type.
inline constexpr uint16_t kResolvedHookRan = 0x0100;
// On a class type: calling the class object as a function constructs (the
// native classes whose call is `new`, such as Error and its subclasses).
inline constexpr uint16_t kCallConstructs = 0x0200;
// On an instance type: only classes of the same block may subclass it; a
// subclass from another block gets a creator that raises ArgumentError 2012.
inline constexpr uint16_t kRestrictedSubclassing = 0x0400;
}  // namespace tflags

// A persistent set of types: a binary trie on the bits of a mix of each
// type's address, path-copied on insertion so a set shares every untouched
// branch with the set it was made from. Depth is at most 64 whatever the
// types, and about log2 of the size for any set.
class SupertypeIndex final : public GCTraceableObject {
 public:
  // `root` with `t` added (root itself when it has t already).
  static SupertypeIndex* with(Collector* c, SupertypeIndex* root, Traits* t);
  static bool contains(const SupertypeIndex* root, const Traits* t);
  bool gcTrace(Collector* c, size_t cursor) override;

 private:
  SupertypeIndex(Traits* key, const SupertypeIndex* copyOf);
  static SupertypeIndex* insert(Collector* c, SupertypeIndex* node, Traits* t, uint64_t bits);

  GCMember<Traits> key_;
  GCMember<SupertypeIndex> child_[2];
};

// A secondary supertype list, shared between a type and its subtypes: this
// node's own entries, then the list it continues (its tail). A subclass that
// adds nothing shares its base's list; one that adds the base or interfaces
// makes one node in front of the base's list, so an inheritance chain of any
// depth costs one node per class.
class SupertypeList final : public GCTraceableObject {
 public:
  SupertypeList(Collector* c, SupertypeList* tail);
  bool gcTrace(Collector* c, size_t cursor) override;
  // Entries in this node and every node after it.
  uint32_t length() const { return length_; }
  // Every entry of the list as a set, made on first use and kept: a type
  // asks whether its base already has an interface without a list scan.
  SupertypeIndex* index();
  void add(Traits* t);
  // Whether this node or one after it holds an interface: a walk for
  // interfaces stops at the first node without, so a deep chain of classes
  // costs nothing.
  bool hasInterfaces() const { return hasInterfaces_; }
  // Whether `node` is this node or one after it. Each node keeps a jump to
  // a node further down (spaced as in a skew-binary number), so the answer
  // takes about log2 of the list's node count steps, not a walk.
  bool continues(const SupertypeList* node) const;

  TracedList<Traits> items;
  GCMember<SupertypeList> tail;

 private:
  uint32_t length_;
  // Nodes from this one to the end (1 for a node without a tail).
  uint32_t depth_;
  bool hasInterfaces_;
  GCMember<SupertypeIndex> index_;
  GCMember<SupertypeList> jump_;
};

// A read-only walk over a secondary list (empty when there is none).
class SupertypeRange {
 public:
  explicit SupertypeRange(const SupertypeList* l) : l_(l) {}
  class iterator {
   public:
    iterator(const SupertypeList* node, size_t i) : node_(node), i_(i) { settle(); }
    Traits* operator*() const { return node_->items[i_]; }
    iterator& operator++() {
      ++i_;
      settle();
      return *this;
    }
    bool operator==(const iterator& o) const { return node_ == o.node_ && i_ == o.i_; }
    bool operator!=(const iterator& o) const { return !(*this == o); }

   private:
    void settle() {
      while (node_ && i_ >= node_->items.size()) {
        node_ = node_->tail.get();
        i_ = 0;
      }
    }
    const SupertypeList* node_;
    size_t i_;
  };
  iterator begin() const { return {l_, 0}; }
  iterator end() const { return {nullptr, 0}; }
  size_t size() const { return l_ ? l_->length() : 0; }
  bool empty() const { return size() == 0; }
  Traits* front() const { return *begin(); }
  // Walks the list: for tests and traces.
  Traits* operator[](size_t i) const {
    iterator it = begin();
    while (i-- > 0) ++it;
    return *it;
  }
  bool contains(const Traits* t) const {
    for (Traits* s : *this)
      if (s == t) return true;
    return false;
  }
  // The list viewed (null when absent): two views of one shared list agree.
  const SupertypeList* list() const { return l_; }

 private:
  const SupertypeList* l_;
};

// Lets the text printer write types and methods (process-wide, once; every
// type and method made calls it).
void installTypePrinterHooks();

class Traits final : public GCTraceableObject {
 public:
  static constexpr int kDisplaySize = 8;
  // `supertypeSlot` value meaning "compare the candidate's hit cache".
  static constexpr uint8_t kHitCacheSlot = 8;

  // Creates a type of `pool`. For instance and interface kinds the
  // instance-info header at `declOffset` is read for the interfaces, each
  // resolved once here and kept: what a name meant when the type was made
  // is what it means for the type's subtypes. The reader has checked them
  // with its raiser; without one a name that no longer resolves to one
  // type is an internal error.
  static Traits* create(ConstantPool* pool, Traits* base, uint16_t nativeSize, uint16_t slotsOffset,
                        size_t declOffset, TraitsKind kind, ErrorRaiser* raiser = nullptr);
  // A catch scope type: one slot, the catch variable, typed by the type
  // name `typeIndex` of the pool; final, bound and resolved at once.
  static Traits* makeCatchScopeType(ErrorRaiser* raiser, ConstantPool* pool, uint32_t typeIndex,
                                    Namespace* ns, String* name);
  // A type made from this generic type with a parameter (Vector.<T>); a
  // null name is made from the parameter's when first asked for.
  Traits* instantiateGeneric(Traits* base, Namespace* ns, String* name, Traits* parameter);

  // The type of Vector.<T> (T null: untyped), made once per domain; null
  // when `generic` is not the builtin Vector type. Installed as the type
  // environment's instantiator.
  static Traits* instantiateVector(ErrorRaiser* raiser, Traits* generic, Traits* parameter);
  // The one type name of Vector.<T>: "Vector.<", for a private element
  // namespace "_PrivateNS_" and that namespace's index in its pool (-1 when
  // absent), the element's printed name without a trailing "$", then ">".
  // Pool names, the vector classes and the precompiled code's lookups all
  // use it, so they agree.
  static std::string vectorTypeName(const Traits* parameter);

  ConstantPool* pool() const { return pool_; }
  Traits* base() const { return base_; }
  TraitsKind kind() const { return kind_; }
  bool isInterface() const { return kind_ == TraitsKind::Interface; }
  size_t declOffset() const { return declOffset_; }

  Namespace* ns() const { return ns_; }
  // A type made from a Vector of Vectors has its name made when first asked
  // for: printing each level of a deep nest while it is made would cost the
  // square of the depth.
  String* name() const {
    if (!name_ && lazyVectorName_) materializeName();
    return name_;
  }
  void setName(Namespace* ns, String* name) {
    ns_ = ns;
    name_ = name;
  }
  Namespace* protectedNs() const { return protectedNs_; }
  void setProtectedNs(Namespace* ns) { protectedNs_ = ns; }
  MethodInfo* init() const { return init_; }
  void setInit(MethodInfo* m) { init_ = m; }
  // The native class-object creator of a class type (from its native class
  // record); null for a plain script class, which gets the generic one.
  using ClassObjectCreator = ClassClosure* (*)(DispatchTable* classTable, ScriptObject* delegate);
  ClassObjectCreator classCreator() const { return classCreator_; }
  void setClassCreator(ClassObjectCreator f) { classCreator_ = f; }
  Traits* instanceTraits() const { return instanceTraits_; }
  void setInstanceTraits(Traits* t) { instanceTraits_ = t; }
  // For a class's instance type, where its pool lists it (the reader sets
  // it; a hint the pool's list confirms, UINT32_MAX when unknown).
  uint32_t poolClassIndex() const { return poolClassIndex_; }
  void setPoolClassIndex(uint32_t i) { poolClassIndex_ = i; }
  Traits* typeParameter() const { return typeParameter_; }
  // The static types of the scope this type's methods are declared in (a
  // class's, an instance's, a script's or an activation's), once known:
  // the verifier records it when it checks the code that makes the class,
  // precompiled code when it makes it; null until then.
  ScopeShape* declaringScope() const { return declaringScope_; }
  void setDeclaringScope(ScopeShape* s) { declaringScope_ = s; }

  uint16_t flags() const { return flags_; }
  bool hasFlag(uint16_t f) const { return flags_ & f; }
  void setFlags(uint16_t f) { flags_ |= f; }
  void clearFlags(uint16_t f) { flags_ = uint16_t(flags_ & ~f); }
  bool isResolved() const { return hasFlag(tflags::kResolved); }
  bool isFinal() const { return hasFlag(tflags::kFinal); }
  bool isDynamic() const { return hasFlag(tflags::kDynamic); }

  uint8_t builtinTypeNumber() const { return builtinTypeNumber_; }
  void setBuiltinTypeNumber(uint8_t n) { builtinTypeNumber_ = n; }
  // Boolean, float, int, Number and uint.
  bool isNumeric() const;

  uint16_t nativeSize() const { return nativeSize_; }
  uint16_t slotsOffset() const { return slotsOffset_; }
  uint32_t instanceSize() const { return instanceSize_; }
  uint32_t dynamicTableOffset() const { return dynamicTableOffset_; }

  // Supertypes.
  uint8_t supertypeSlot() const { return supertypeSlot_; }
  const Traits* display(int depth) const { return display_[depth].get(); }
  // The secondary supertypes (interfaces and ancestors too deep for the
  // display); may be shared with the base. Empty when there are none. A
  // type's own entries (its new interfaces, then its base when the base is
  // too deep for the display) come before those of its base's list.
  SupertypeRange secondary() const { return SupertypeRange(secondary_.get()); }
  const SupertypeList* secondaryList() const { return secondary_.get(); }
  // The interfaces the type's declaration names, in declaration order.
  SupertypeRange declaredInterfaces() const { return SupertypeRange(interfaces_.get()); }
  // The native size a subclass made from a block inherits: this type's when
  // above the 32-byte minimum, else the nearest base's that is (32 if none).
  uint16_t inheritedNativeSize() const { return inheritedNativeSize_; }

  // Whether this type is `t` or a subtype of it. Updates the caches.
  bool subtypeOf(const Traits* t) const;
  bool secondarySubtypeOf(const Traits* t) const;
  static bool parameterizedSubtypeOf(const Traits* sub, const Traits* super);
  static bool referenceCompatible(const Traits* a, const Traits* b);
  static bool isBaseOf(const Traits* a, const Traits* p);

  // The index (from 1) of the type's namespace in its pool's namespace
  // table, or 0xFFFFFFFF.
  uint32_t namespaceIndexInPool() const;

  // The qualified name; "Traits@<hex address>" without a name; "*" for null.
  static void print(TextPrinter& out, const Traits* t);
  static std::string print(const Traits* t);
  // The name messages show: the one the builtin set-up gave (the internal
  // Vector classes show as "Vector.<int>" and the like), else the qualified
  // name with one trailing "$" removed (class types).
  std::string displayName() const;
  String* givenDisplayName() const { return displayName_; }
  void setDisplayName(String* s) { displayName_ = s; }

  // Bindings and resolution (traits_bindings.cpp).
  // The live bindings, built on first use (full once resolved).
  TraitsBindings* fetchBindings(ErrorRaiser* raiser = nullptr);
  // Metadata positions of the declarations, built on first use.
  TraitsMetadata* fetchMetadata(ErrorRaiser* raiser = nullptr);
  // The class's own metadata list, set by the reader (0: none).
  size_t classMetadataOffset() const { return classMetadataOffset_; }
  void setClassMetadataOffset(size_t off) { classMetadataOffset_ = off; }
  // Names-only bindings right after creation.
  void prepareBindings(ErrorRaiser* raiser);
  // Resolves every unresolved base and interface, supertypes first, then
  // this type: slot layout, override and interface checks, sizes, bitmap.
  void resolveWithBases(ErrorRaiser* raiser);

  // Calls the visitor for each slot this type declares whose default is not
  // all zero bits, with the default, the slot index and the declared type.
  using SlotDefaultVisitor = std::function<void(Atom, uint32_t, Traits*)>;
  void visitSlotDefaults(ErrorRaiser* raiser, const SlotDefaultVisitor& visit);

  // Slot bitmap: bit (offset - nativeSize) / 4 + 2 for each reference slot
  // beyond the native part, bit 1 when any is set. Inline when it fits one
  // word (bit 0 set then). Made when first asked for.
  bool slotBitmapInline() const {
    const std::vector<uint64_t>& b = builtSlotBitmap();
    return b.size() == 1 && (b[0] & 1);
  }
  const std::vector<uint64_t>& slotBitmap() const { return builtSlotBitmap(); }
  bool slotWordIsReference(uint32_t offset) const;

  ~Traits() override;
  bool gcTrace(Collector* c, size_t cursor) override;

 private:
  friend class TraitsBindings;
  friend class BindingsBuilder;
  Traits(ConstantPool* pool, Traits* base, uint16_t nativeSize, uint16_t slotsOffset,
         size_t declOffset, TraitsKind kind);
  void resolveInterfaces(ErrorRaiser* raiser);
  void materializeName() const;
  void buildSupertypes();
  void resolveOne(ErrorRaiser* raiser);
  const std::vector<uint64_t>& builtSlotBitmap() const;
  // A fresh number for a walk that marks the types it meets.
  static uint64_t nextSupertypeWalk();

  GCMember<ConstantPool> pool_;
  GCMember<Traits> base_;
  GCMember<Traits> typeParameter_;
  // The caches hold their types strongly: a cached type cannot die and have
  // its address reused by another type that would then match the cache.
  mutable GCMember<const Traits> subtypeHit_;
  mutable GCMember<const Traits> subtypeMiss_;
  GCMember<const Traits> display_[kDisplaySize];
  GCMember<SupertypeList> secondary_;
  GCMember<SupertypeList> interfaces_;
  // Marks of the supertype walk that made the last subtype (see
  // buildSupertypes): plain numbers, compared with that walk's own.
  uint64_t collectedMark_ = 0;
  // Once resolved: the slot area a subtype of the same native size measures
  // its own slots from (the slot area of the topmost ancestor of this native
  // size when that one has a base, else 0); -1 before.
  int32_t sameSizeRootArea_ = -1;
  uint64_t coveredMark_ = 0;
  GCMember<Traits> instanceTraits_;
  GCMemberRC<Namespace> ns_;
  mutable GCMemberRC<String> name_;
  GCMemberRC<String> displayName_;
  // Vector.<this>, once made (one per parameter type, hence per domain).
  GCMember<Traits> vectorType_;
  GCMember<ScopeShape> declaringScope_;
  GCMemberRC<Namespace> protectedNs_;
  GCMember<MethodInfo> init_;
  ClassObjectCreator classCreator_ = nullptr;
  size_t declOffset_;
  mutable std::vector<uint64_t> bitmap_{1};
  mutable bool bitmapBuilt_ = false;
  // Once resolved: the bytes of slot area past the native part, and the end
  // of the last slot of the chain placed at or past the native size (0 for
  // none).
  uint32_t slotBytesPastNative_ = 0;
  uint32_t slotEndPastNative_ = 0;
  uint32_t poolClassIndex_ = UINT32_MAX;
  GCMember<TraitsBindings> bindings_;
  GCMember<TraitsMetadata> metadata_;
  size_t classMetadataOffset_ = 0;
  uint16_t nativeSize_;
  uint16_t slotsOffset_;
  uint16_t inheritedNativeSize_ = 32;
  uint32_t dynamicTableOffset_ = 0;
  uint32_t instanceSize_ = 0;
  uint8_t builtinTypeNumber_ = 28;
  TraitsKind kind_;
  uint8_t mapSizeHintLog2_ = 0;
  uint8_t supertypeSlot_ = 0;
  uint16_t flags_ = 0;
  bool lazyVectorName_ = false;
};

}  // namespace tq
