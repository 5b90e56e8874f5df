#include "vm/core/traits/traits_bindings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/block_kinds.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"

namespace tq {

SlotRepresentation slotRepresentationOf(const Traits* t) {
  if (!t) return SlotRepresentation::Atom;
  switch (t->builtinTypeNumber()) {
    case builtin_types::kObject:
    case builtin_types::kVoid:
      return SlotRepresentation::Atom;
    case builtin_types::kString:
      return SlotRepresentation::String;
    case builtin_types::kNamespace:
      return SlotRepresentation::Namespace;
    case builtin_types::kInt:
      return SlotRepresentation::Int;
    case builtin_types::kUint:
      return SlotRepresentation::Uint;
    case builtin_types::kBoolean:
      return SlotRepresentation::Boolean;
    case builtin_types::kNumber:
      return SlotRepresentation::Number;
    case builtin_types::kFloat:
      return SlotRepresentation::Float;
    default:
      return SlotRepresentation::Object;
  }
}

// ---------------------------------------------------------------------------
// Collected objects

MethodInfo* MethodTable::operator[](size_t i) const {
  return static_cast<MethodInfo*>(table_.ref(i));
}

void MethodTable::set(size_t i, MethodInfo* m) {
  table_.set(i, m, 0);
}

SlotEntry TraitsBindings::slot(size_t index) const {
  return {static_cast<Traits*>(slots_.ref(index)), slots_.word(index)};
}

void TraitsBindings::setSlot(size_t index, const SlotEntry& e) {
  slots_.set(index, e.type, e.info);
}

TraitsBindings::TraitsBindings(Collector* c, Traits* owner)
    : methods(c), slots_(c), orderNs_(c), orderNames_(c) {
  owner_ = owner;
  map_ = NameTable::create(c, 8);
}

TraitsBindings* TraitsBindings::create(Traits* owner) {
  Collector* c = Collector::collectorOf(owner);
  return new (c) TraitsBindings(c, owner);
}

bool TraitsBindings::gcTrace(Collector* c, size_t) {
  owner_.trace(c);
  index_[0].trace(c);
  index_[1].trace(c);
  slotOwner.trace(c);
  methods.trace(c);
  slots_.trace(c);
  map_.trace(c);
  orderNs_.trace(c);
  orderNames_.trace(c);
  return false;
}

namespace {

// A bijective mix of a key's two words: the trie's bits, spread however the
// collector places names.
uint64_t indexBits(const String* name, uintptr_t word) {
  uint64_t x = reinterpret_cast<uintptr_t>(name) ^ (uint64_t(word) * 0x9e3779b97f4a7c15ull);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

BindingIndex::BindingIndex(String* name, uintptr_t word, Traits* level,
                           const BindingIndex* copyOf)
    : word_(word) {
  name_ = name;
  level_ = level;
  if (copyOf) {
    child_[0] = copyOf->child_[0].get();
    child_[1] = copyOf->child_[1].get();
  }
}

bool BindingIndex::gcTrace(Collector* c, size_t) {
  name_.trace(c);
  level_.trace(c);
  child_[0].trace(c);
  child_[1].trace(c);
  return false;
}

Traits* BindingIndex::lookup(const BindingIndex* node, const String* name, uintptr_t word) {
  for (uint64_t bits = indexBits(name, word); node; bits >>= 1) {
    if (node->name_.get() == name && node->word_ == word) return node->level_.get();
    node = node->child_[bits & 1].get();
  }
  return nullptr;
}

BindingIndex* BindingIndex::insert(Collector* c, const BindingIndex* node, String* name,
                                   uintptr_t word, Traits* level, uint64_t bits) {
  if (!node) return new (c) BindingIndex(name, word, level, nullptr);
  if (node->name_.get() == name && node->word_ == word)
    return new (c) BindingIndex(name, word, level, node);
  auto* copy = new (c) BindingIndex(node->name_.get(), node->word_, node->level_.get(), node);
  copy->child_[bits & 1] = insert(c, node->child_[bits & 1].get(), name, word, level, bits >> 1);
  return copy;
}

BindingIndex* BindingIndex::with(Collector* c, BindingIndex* root, String* name, uintptr_t word,
                                 Traits* level) {
  if (lookup(root, name, word) == level) return root;
  return insert(c, root, name, word, level, indexBits(name, word));
}

BindingIndex* TraitsBindings::index(bool byName) {
  if (indexed_[byName]) return index_[byName];
  // This type and the ancestors not indexed yet, then their entries added
  // from the far end.
  Collector* c = Collector::collectorOf(this);
  TracedList<TraitsBindings> pending(c);
  TraitsBindings* tb = this;
  while (tb && !tb->indexed_[byName]) {
    pending.push_back(tb);
    Traits* base = tb->owner_->base();
    tb = base ? base->fetchBindings() : nullptr;
  }
  BindingIndex* root = tb ? tb->index_[byName].get() : nullptr;
  while (!pending.empty()) {
    TraitsBindings* p = pending.back();
    pending.pop_back();
    Traits* level = p->owner_.get();
    for (size_t i = 0; i < p->orderNames_.size(); ++i) {
      uintptr_t word = byName ? BindingIndex::kAnyNamespace : p->orderNs_[i]->uriWord();
      root = BindingIndex::with(c, root, p->orderNames_[i], word, level);
    }
    p->index_[byName] = root;
    p->indexed_[byName] = true;
  }
  return root;
}

TraitsMetadata* TraitsMetadata::create(Traits* owner) {
  auto* m = new (Collector::collectorOf(owner)) TraitsMetadata();
  m->owner_ = owner;
  return m;
}

bool TraitsMetadata::gcTrace(Collector* c, size_t) {
  owner_.trace(c);
  return false;
}

// ---------------------------------------------------------------------------
// Lookups

Binding TraitsBindings::findLocal(const Namespace* ns, const String* name) const {
  if (!ns || !name) return 0;
  return Binding(map_->get(name, ns));
}

void TraitsBindings::set(Namespace* ns, String* name, Binding b) {
  if (map_->get(name, ns)) {
    map_->put(name, ns, b);
    for (size_t i = 0; i < orderBindings_.size(); ++i)
      if (orderNs_[i] == ns && orderNames_[i] == name) orderBindings_[i] = b;
    return;
  }
  map_->put(name, ns, b);
  // Built bindings gain no names; kept sound if they did.
  index_[0] = nullptr;
  index_[1] = nullptr;
  indexed_[0] = indexed_[1] = false;
  orderNs_.push_back(ns);
  orderNames_.push_back(name);
  orderBindings_.push_back(b);
}

Binding TraitsBindings::find(const Namespace* ns, const String* name, Traits** level) const {
  if (!ns || !name) return 0;
  if (Binding b = findLocal(ns, name)) {
    if (level) *level = owner_;
    return b;
  }
  // The nearest ancestor with an entry of this name and URI, then the
  // nearest above it, while their entries do not match (another kind of
  // namespace, or an API version the lookup cannot see).
  const uintptr_t word = ns->uriWord();
  for (Traits* base = owner_->base(); base;) {
    Traits* t = BindingIndex::lookup(base->fetchBindings()->index(false), name, word);
    if (!t) break;
    if (Binding b = t->fetchBindings()->findLocal(ns, name)) {
      if (level) *level = t;
      return b;
    }
    base = t->base();
  }
  return 0;
}

Binding TraitsBindings::findByName(const String* name, Namespace** nsOut) const {
  const TraitsBindings* tb = this;
  while (tb) {
    for (size_t i = 0; i < tb->orderBindings_.size(); ++i) {
      if (tb->orderNames_[i] == name) {
        if (nsOut) *nsOut = tb->orderNs_[i];
        return tb->orderBindings_[i];
      }
    }
    // The nearest ancestor with an entry of this name in any namespace.
    Traits* base = tb->owner_->base();
    Traits* t = base ? BindingIndex::lookup(base->fetchBindings()->index(true), name,
                                            BindingIndex::kAnyNamespace)
                     : nullptr;
    tb = t ? t->fetchBindings() : nullptr;
  }
  return 0;
}

Binding TraitsBindings::findInSet(const String* name, const NamespaceSet& set) const {
  for (int32_t i = 0; i < set.count(); ++i)
    if (Binding b = find(set.at(i), name)) return b;
  return 0;
}

Binding TraitsBindings::findName(const AbcName& n, Traits** declarer) const {
  if (!n.hasName() || n.isRuntime() || n.isAttribute()) return 0;
  Namespace* ns = nullptr;
  Binding b = 0;
  Traits* t = nullptr;
  if (n.hasNamespaceSet()) {
    NamespaceSet* set = n.set();
    if (!set) return 0;
    for (int32_t i = 0; i < set->count(); ++i) {
      if ((b = find(set->at(i), n.name(), &t))) {
        ns = set->at(i);
        break;
      }
    }
  } else {
    ns = n.ns();
    b = find(ns, n.name(), &t);
  }
  if (b && declarer) {
    if (t && t->protectedNs() == ns) {
      for (Traits* up = t->base(); up && up->protectedNs() &&
                                   up->fetchBindings()->findLocal(up->protectedNs(), n.name()) == b;
           up = up->base())
        t = up;
    }
    *declarer = t;
  }
  return b;
}

Traits* TraitsBindings::bindingValueType(Binding b) const {
  switch (bindingKind(b)) {
    case BindingKind::Var:
    case BindingKind::Const:
      return bindingIndex(b) < slotCount() ? slot(bindingIndex(b)).type : nullptr;
    case BindingKind::Get:
    case BindingKind::GetSet: {
      uint32_t id = bindingIndex(b);
      if (id >= methods.size() || !methods[id]) return nullptr;
      return methods[id]->getSignature()->returnType;
    }
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Reading the declarations

// One trait record as read. Not in the anonymous namespace: the bindings
// builder, a friend of Traits with external linkage, holds a list of them.
struct TraitRecord {
  uint32_t nameIndex = 0;
  uint8_t kind = 0;
  uint8_t attrs = 0;
  uint32_t id = 0;  // slot id
  uint32_t typeIndex = 0;
  uint32_t valueIndex = 0;
  uint8_t valueKind = 0;
  uint32_t index = 0;         // method or class index
  size_t metadataOffset = 0;  // the metadata count, 0 without metadata
};

namespace {

using namespace trait_kinds;

// Console text of the traits layer, written piece by piece: types and
// methods by their printed names, a String as its text ("" for null),
// integers in decimal.
inline void put(TextPrinter& out, const char* text) { out.writeCString(text); }
inline void put(TextPrinter& out, const std::string& text) { out.write(text); }
inline void put(TextPrinter& out, const Traits* t) { out.writeTraits(t); }
inline void put(TextPrinter& out, const MethodInfo* m) { out.writeMethod(m); }
inline void put(TextPrinter& out, const String* s) {
  if (s) out.writeString(s);
}
inline void put(TextPrinter& out, int64_t n) { out.writeInt64(n); }

template <class... Parts>
void writeConsole(TypeEnv* env, const Parts&... parts) {
  TextPrinter& out = env->core()->console();
  (put(out, parts), ...);
}

bool verboseTraits(TypeEnv* env) {
  return env->core()->isVerboseFor(kVerboseTraits);
}

// The records of a type's trait list (the reader has checked them).
std::vector<TraitRecord> readRecords(const Traits* t) {
  std::vector<TraitRecord> out;
  ConstantPool* pool = t->pool();
  AbcCursor c(pool->abcStart(), pool->abcEnd(), pool->at(t->declOffset()), nullptr);
  switch (t->kind()) {
    case TraitsKind::Instance:
    case TraitsKind::Interface: {
      c.u30();
      c.u30();
      uint8_t flags = c.u8();
      if (flags & instance_flags::kProtectedNs) c.u30();
      for (uint32_t n = c.u30(); n > 0; --n) c.u30();
      c.u30();
      break;
    }
    case TraitsKind::Class:
    case TraitsKind::Script:
      c.u30();
      break;
    case TraitsKind::Activation:
      break;
    default:
      return out;
  }
  uint32_t count = c.u30();
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    TraitRecord r;
    r.nameIndex = c.u30();
    uint8_t kb = c.u8();
    r.kind = kb & kKindMask;
    r.attrs = kb & 0xF0;
    switch (r.kind) {
      case kSlot:
      case kConst:
        r.id = c.u30();
        r.typeIndex = c.u30();
        r.valueIndex = c.u30();
        if (r.valueIndex) r.valueKind = c.u8();
        break;
      case kMethod:
      case kGetter:
      case kSetter:
        c.u30();  // dispatch id, ignored
        r.index = c.u30();
        break;
      case kClass:
        r.id = c.u30();
        r.index = c.u30();
        break;
      default:
        break;  // refused by the reader
    }
    if (r.attrs & kAttrMetadata) {
      r.metadataOffset = pool->offsetOf(c.pos());
      for (uint32_t n = c.u30(); n > 0; --n) c.u30();
    }
    out.push_back(r);
  }
  return out;
}

BindingKind recordBindingKind(uint8_t kind) {
  switch (kind) {
    case kMethod:
      return BindingKind::Method;
    case kGetter:
      return BindingKind::Get;
    case kSetter:
      return BindingKind::Set;
    default:
      return BindingKind::None;
  }
}

bool kindIncludes(BindingKind have, BindingKind k) {
  if (have == k) return true;
  return have == BindingKind::GetSet && (k == BindingKind::Get || k == BindingKind::Set);
}

// Calls f(interface) for each interface of t's secondary list in order.
template <class F>
void forEachSecondaryInterface(const Traits* t, F f) {
  for (const SupertypeList* node = t->secondaryList(); node && node->hasInterfaces();
       node = node->tail.get()) {
    for (Traits* s : node->items)
      if (s->isInterface() && !f(s)) return;
  }
}

uint32_t roundUp8(uint32_t v) {
  return (v + 7) & ~7u;
}

uint32_t slotWidth(SlotRepresentation r) {
  return holdsReference(r) || r == SlotRepresentation::Number ? 8 : 4;
}

}  // namespace

// Builds a type's bindings: names first, then (for a full build) the slot
// layout and the method table, then the interface imports.
class BindingsBuilder {
 public:
  BindingsBuilder(Traits* t, ErrorRaiser* raiser, bool full)
      : t_(t), pool_(t->pool()), env_(pool_->env()), raiser_(raiser), full_(full) {}

  TraitsBindings* build();
  // The dispatch ids this type's own records filled (a full build), in
  // ascending order: every other entry of its method table is its base's.
  const std::vector<uint32_t>& ownMethodIds() const { return methodIds_; }

 private:
  [[noreturn]] void fail(int id, std::initializer_list<std::string> args = {}) {
    raiseOrDie(raiser_, ErrorClass::VerifyError, id, args);
  }
  Binding inheritedBinding(const Namespace* ns, const String* name) const;
  // The inherited binding a method, getter or setter record overrides; 0
  // for none. Raises 1053 for an illegal override (without a raiser it counts
  // as a new definition).
  Binding overrideCheck(const TraitRecord& r, const AbcName& name);
  void firstPass();
  void layout();
  void importInterfaces();
  void buildCatch();
  void dump() {
    if (!verboseTraits(env_)) return;
    writeConsole(env_, t_, " bindings\n");
    for (size_t i = 0; i < b_->entryCount(); ++i) {
      TraitsBindings::Entry e = b_->entry(i);
      const String* uri = e.ns && e.ns->uri() && !e.ns->uri()->isEmpty() ? e.ns->uri() : nullptr;
      writeConsole(env_, uri, uri ? "::" : "", e.name, ":", int64_t(e.binding), "\n");
    }
    writeConsole(env_, t_, " end bindings \n");
  }
  Traits* slotType(const TraitRecord& r);

  Traits* t_;
  ConstantPool* pool_;
  TypeEnv* env_;
  ErrorRaiser* raiser_;
  bool full_;
  TraitsBindings* base_ = nullptr;
  TraitsBindings* b_ = nullptr;
  std::vector<TraitRecord> records_;
  uint32_t baseSlots_ = 0;
  uint32_t fourByte_ = 0, numbers_ = 0;
  std::vector<uint32_t> methodIds_;
};

Binding BindingsBuilder::inheritedBinding(const Namespace* ns, const String* name) const {
  if (!t_->base()) return 0;
  if (ns && ns == t_->protectedNs() && t_->base()->protectedNs()) ns = t_->base()->protectedNs();
  return t_->base()->fetchBindings(raiser_)->find(ns, name);
}

Binding BindingsBuilder::overrideCheck(const TraitRecord& r, const AbcName& name) {
  Binding inherited = inheritedBinding(name.firstNamespace(), name.name());
  BindingKind have = bindingKind(inherited);
  BindingKind want = recordBindingKind(r.kind);
  bool hasOverride = r.attrs & kAttrOverride;
  bool legal;
  switch (have) {
    case BindingKind::None:
      legal = !hasOverride;
      break;
    case BindingKind::Method:
      legal = want == BindingKind::Method && hasOverride;
      break;
    case BindingKind::Get:
    case BindingKind::Set:
    case BindingKind::GetSet:
      legal = isAccessor(want) && hasOverride == kindIncludes(have, want);
      break;
    default:
      legal = false;
      break;
  }
  if (legal) return inherited;
  if (!raiser_) return 0;
  if (verboseTraits(env_)) writeConsole(env_, "illegal override in ", t_, ": ", name.name(), "\n");
  fail(error_ids::kIllegalOverride, {nameText(name), Traits::print(t_)});
}

Traits* BindingsBuilder::slotType(const TraitRecord& r) {
  if (r.kind == kClass)
    return r.index < pool_->classTraits.size() ? pool_->classTraits[r.index] : nullptr;
  return pool_->typeForName(r.typeIndex, raiser_, false);
}

void BindingsBuilder::firstPass() {
  uint32_t slotCount = baseSlots_;
  uint32_t dispId = base_ ? base_->totalDispatchIds : 0;

  // Declared slot ids hold only when every ancestor with slots of its own
  // was declared in this block; otherwise slots are numbered in order. The
  // base's bindings carry that fact for its whole chain.
  bool honourIds = !base_ || !base_->slotOwner ||
                   (base_->slotOwnersInOnePool && base_->slotOwner->pool() == pool_);

  // Declared ids may leave gaps (untyped slots fill them), but no more than
  // one gap slot per record: ids 1 and 3 give an untyped slot 2, while a
  // single record cannot make a type of a million slots that every
  // instance then carries.
  uint64_t idBound = uint64_t(baseSlots_) + 2 * uint64_t(records_.size());
  for (size_t i = 0; i < records_.size(); ++i) {
    const TraitRecord& r = records_[i];
    AbcName name;
    pool_->declarationName(r.nameIndex, &name, raiser_);
    Namespace* ns = name.firstNamespace();
    switch (r.kind) {
      case kSlot:
      case kConst:
      case kClass: {
        uint32_t id;
        if (honourIds && r.id != 0) {
          if (uint64_t(r.id) > idBound) {
            if (raiser_) fail(error_ids::kCorrupt);
            internalError("slot id out of range");
          }
          id = r.id;
        } else {
          id = slotCount + 1;
        }
        slotCount = std::max(slotCount, id);
        if (raiser_) {
          if (b_->findLocal(ns, name.name())) fail(error_ids::kCorrupt);
          if (id <= baseSlots_)
            fail(error_ids::kIllegalOverride, {nameText(name), Traits::print(t_->base())});
          if (t_->isInterface()) fail(error_ids::kOnlyMethods, {Traits::print(t_)});
        }
        BindingKind k = r.kind == kSlot ? BindingKind::Var : BindingKind::Const;
        b_->set(ns, name.name(), makeBinding(k, id - 1));
        if (full_) {
          SlotRepresentation rep = slotRepresentationOf(slotType(r));
          if (rep == SlotRepresentation::Number)
            ++numbers_;
          else if (!holdsReference(rep))
            ++fourByte_;
        }
        break;
      }
      case kMethod: {
        Binding inherited = overrideCheck(r, name);
        if (bindingKind(inherited) == BindingKind::Method) {
          b_->set(ns, name.name(), inherited);
        } else if (inherited == 0 && !b_->findLocal(ns, name.name())) {
          b_->set(ns, name.name(), makeBinding(BindingKind::Method, dispId++));
        } else {
          fail(error_ids::kCorrupt);
        }
        break;
      }
      case kGetter:
      case kSetter: {
        Binding existing = b_->findLocal(ns, name.name());
        if (!existing) existing = overrideCheck(r, name);
        BindingKind have = bindingKind(existing);
        bool getter = r.kind == kGetter;
        if (have == BindingKind::None) {
          b_->set(ns, name.name(),
                  makeBinding(getter ? BindingKind::Get : BindingKind::Set, dispId));
          dispId += 2;
        } else if (isAccessor(have)) {
          if ((getter && have == BindingKind::Set) || (!getter && have == BindingKind::Get))
            existing = makeBinding(BindingKind::GetSet, bindingIndex(existing));
          b_->set(ns, name.name(), existing);
        } else {
          fail(error_ids::kCorrupt);
        }
        break;
      }
      default:
        fail(error_ids::kCorrupt);
    }
  }
  b_->totalSlots = slotCount;
  b_->totalDispatchIds = dispId;
  if (slotCount > baseSlots_) {
    b_->slotOwner = t_;
    b_->slotOwnersInOnePool = honourIds;
  } else if (base_) {
    b_->slotOwner = base_->slotOwner.get();
    b_->slotOwnersInOnePool = base_->slotOwnersInOnePool;
  }
}

void BindingsBuilder::layout() {
  Traits* base = t_->base();
  // The slots begin past the base's, whatever offset the type's record
  // names. One native part may serve a chain of classes (the display
  // classes share one C++ type, and each record names its size as the
  // slots' offset): taken as it stands, that offset laid a subclass's slots
  // over its base's, two references shared a word and a Boolean stored true
  // turned a reference word into 0x1 for the collector.
  uint32_t start = t_->slotsOffset();
  if (base) {
    uint32_t baseEnd = base->dynamicTableOffset() ? base->dynamicTableOffset() : base->instanceSize();
    // A Vector type made from its generic reads the generic's records
    // again: those slots are the base's own, at the base's offsets.
    if (start == 0 || (start < baseEnd && t_->kind() != TraitsKind::Rt)) start = baseEnd;
  }

  uint32_t own = b_->totalSlots - baseSlots_;
  uint32_t refs = own - fourByte_ - numbers_;
  uint32_t fourAt = start;
  uint32_t refStart = start + 4 * fourByte_;
  if (refs) refStart = roundUp8(refStart);
  uint32_t numStart = refStart + 8 * refs;
  if (numbers_) numStart = roundUp8(numStart);
  uint32_t refAt = refStart, numAt = numStart;

  std::vector<bool> defined(own, false);
  for (size_t i = 0; i < records_.size(); ++i) {
    const TraitRecord& r = records_[i];
    // Decoded again: a decoded name holds collected pointers and lives on
    // the stack only.
    AbcName name;
    pool_->declarationName(r.nameIndex, &name, raiser_);
    Namespace* ns = name.firstNamespace();
    Binding bnd = b_->findLocal(ns, name.name());
    switch (r.kind) {
      case kSlot:
      case kConst:
      case kClass: {
        uint32_t index = bindingIndex(bnd);
        Traits* type = slotType(r);
        SlotRepresentation rep = slotRepresentationOf(type);
        uint32_t offset;
        if (rep == SlotRepresentation::Number) {
          offset = numAt;
          numAt += 8;
        } else if (holdsReference(rep)) {
          offset = refAt;
          refAt += 8;
        } else {
          offset = fourAt;
          fourAt += 4;
        }
        if (index >= baseSlots_ && index - baseSlots_ < own) defined[index - baseSlots_] = true;
        b_->setSlot(index, {type, (offset << kSlotKindBits) | static_cast<uint32_t>(rep)});
        break;
      }
      case kMethod:
      case kGetter:
      case kSetter: {
        MethodInfo* m = r.index < pool_->methods.size() ? pool_->methods[r.index] : nullptr;
        Binding inherited = overrideCheck(r, name);
        uint32_t id = bindingIndex(bnd) + (r.kind == kSetter ? 1 : 0);
        if (id >= b_->methods.size()) fail(error_ids::kCorrupt);
        BindingKind want = recordBindingKind(r.kind);
        BindingKind have = bindingKind(inherited);
        bool overrides = have == BindingKind::Method ? want == BindingKind::Method
                                                     : isAccessor(have) && kindIncludes(have, want);
        if (overrides && base_ && id < base_->methods.size()) {
          MethodInfo* old = base_->methods[id];
          if (old && old->isFinal() && raiser_) {
            if (verboseTraits(env_))
              writeConsole(env_, "illegal override of final ", old, " in ", t_, "\n");
            fail(error_ids::kIllegalOverride, {old->getName(), Traits::print(t_)});
          }
        }
        b_->methods.set(id, m);
        methodIds_.push_back(id);
        break;
      }
      default:
        break;
    }
  }
  // Slot ids no declaration defined become untyped slots.
  for (uint32_t i = 0; i < own; ++i) {
    if (defined[i]) continue;
    b_->setSlot(baseSlots_ + i, {nullptr, (refAt << kSlotKindBits)});
    refAt += 8;
    if (verboseTraits(env_))
      writeConsole(env_, "WARNING: slot ", int64_t(baseSlots_) + i + 1, " on ", t_,
                   " not defined by compiler.  Using *\n");
  }
  if (fourAt != start + 4 * fourByte_ || refAt != refStart + 8 * refs ||
      numAt != numStart + 8 * numbers_)
    fail(error_ids::kCorrupt);
  uint32_t end = numbers_ ? numAt : refs ? refAt : fourAt;
  int64_t bytes = int64_t(end) - int64_t(start);
  // Offsets must fit the slot info word; no real type comes near this.
  if (bytes < 0 || uint64_t(start) + 4 * uint64_t(fourByte_) + 8 * uint64_t(refs + numbers_) + 16 >=
                       (uint64_t(1) << 27))
    fail(error_ids::kCorrupt);
  b_->slotAreaSize = int32_t(roundUp8(uint32_t(bytes + (base_ ? base_->slotAreaSize : 0))));
}

void BindingsBuilder::importInterfaces() {
  if (!t_->hasFlag(tflags::kHasInterfaces) || t_->isInterface()) return;
  Namespace* pub = env_->publicNamespace();
  forEachSecondaryInterface(t_, [&](Traits* iface) {
    if (t_->base() && t_->base()->subtypeOf(iface)) return true;
    TraitsBindings* ib = iface->fetchBindings(raiser_);
    for (size_t i = 0; i < ib->entryCount(); ++i) {
      TraitsBindings::Entry e = ib->entry(i);
      BindingKind want = bindingKind(e.binding);
      auto compatible = [&](Binding have) {
        BindingKind k = bindingKind(have);
        return want == BindingKind::Method ? k == BindingKind::Method : isAccessor(k);
      };
      if (compatible(b_->find(e.ns, e.name))) continue;
      Binding candidate = b_->find(pub, e.name);
      if (compatible(candidate)) b_->set(e.ns, e.name, candidate);
    }
    return true;
  });
}

void BindingsBuilder::buildCatch() {
  // The catch type's declaration offset holds its exception type's name.
  Traits* type = pool_->typeForName(uint32_t(t_->declOffset()), raiser_, false);
  SlotRepresentation rep = slotRepresentationOf(type);
  b_->set(t_->ns(), t_->name(), makeBinding(BindingKind::Var, 0));
  b_->totalSlots = 1;
  b_->slotOwner = t_;
  b_->slotAreaSize = 8;
  b_->hasTables = true;
  b_->resizeSlots(1);
  b_->setSlot(0,
              {type, (uint32_t(t_->nativeSize()) << kSlotKindBits) | static_cast<uint32_t>(rep)});
}

TraitsBindings* BindingsBuilder::build() {
  if (verboseTraits(env_)) writeConsole(env_, "Generate TraitsBindings for ", t_, "\n");
  b_ = TraitsBindings::create(t_);
  if (t_->kind() == TraitsKind::Catch) {
    buildCatch();
    b_->slots_.seal();
    b_->methods.table_.seal();
    dump();
    return b_;
  }
  if (t_->base()) {
    base_ = t_->base()->fetchBindings(raiser_);
    baseSlots_ = base_->totalSlots;
    Namespace* mine = t_->protectedNs();
    Namespace* theirs = t_->base()->protectedNs();
    if (mine && theirs) {
      for (size_t i = 0; i < base_->entryCount(); ++i) {
        TraitsBindings::Entry e = base_->entry(i);
        if (e.ns == theirs) b_->set(mine, e.name, e.binding);
      }
    }
  }
  records_ = readRecords(t_);
  firstPass();
  if (full_) {
    b_->hasTables = true;
    // The base's tables, shared: only what this type writes is copied.
    if (base_ && base_->hasTables) {
      if (base_->slotCount() <= b_->totalSlots) {
        b_->slots_.shareFrom(base_->slots_);
      } else {
        b_->resizeSlots(b_->totalSlots);
        for (size_t i = 0; i < b_->slotCount(); ++i) b_->setSlot(i, base_->slot(i));
      }
      if (base_->methods.size() <= b_->totalDispatchIds) {
        b_->methods.table_.shareFrom(base_->methods.table_);
      } else {
        b_->methods.resize(b_->totalDispatchIds);
        for (size_t i = 0; i < b_->methods.size(); ++i) b_->methods.set(i, base_->methods[i]);
      }
    }
    b_->resizeSlots(b_->totalSlots);
    b_->methods.resize(b_->totalDispatchIds);
    layout();
    std::sort(methodIds_.begin(), methodIds_.end());
    methodIds_.erase(std::unique(methodIds_.begin(), methodIds_.end()), methodIds_.end());
  }
  importInterfaces();
  b_->slots_.seal();
  b_->methods.table_.seal();
  dump();
  return b_;
}

// ---------------------------------------------------------------------------
// Traits: bindings and resolution

TraitsBindings* Traits::fetchBindings(ErrorRaiser* raiser) {
  if (!bindings_) bindings_ = BindingsBuilder(this, raiser, isResolved()).build();
  return bindings_;
}

std::pair<size_t, ConstantPool*> TraitsMetadata::slotMetadataAt(uint32_t slotIndex) const {
  for (Traits* t = owner_; t; t = t->base()) {
    TraitsMetadata* m = t->fetchMetadata();
    if (slotIndex >= m->totalSlots) break;
    if (slotIndex < m->slotMetadata.size() && m->slotMetadata[slotIndex])
      return {m->slotMetadata[slotIndex], t->pool()};
  }
  return {0, nullptr};
}

std::pair<size_t, ConstantPool*> TraitsMetadata::methodMetadataAt(uint32_t dispatchId) const {
  for (Traits* t = owner_; t; t = t->base()) {
    TraitsMetadata* m = t->fetchMetadata();
    if (dispatchId >= m->totalDispatchIds) break;
    if (dispatchId < m->methodMetadata.size() && m->methodMetadata[dispatchId])
      return {m->methodMetadata[dispatchId], t->pool()};
  }
  return {0, nullptr};
}

TraitsMetadata* Traits::fetchMetadata(ErrorRaiser* raiser) {
  if (metadata_) return metadata_;
  TypeEnv* env = pool_->env();
  if (verboseTraits(env)) writeConsole(env, "Generate TraitsMetadata for ", this, "\n");
  if (base_) base_->fetchMetadata(raiser);
  TraitsBindings* b = fetchBindings(raiser);
  TraitsMetadata* m = TraitsMetadata::create(this);
  m->totalSlots = b->totalSlots;
  m->totalDispatchIds = b->totalDispatchIds;
  m->classMetadataOffset = classMetadataOffset_;
  m->slotMetadata.assign(b->totalSlots, 0);
  m->methodMetadata.assign(b->totalDispatchIds, 0);
  for (const TraitRecord& r : readRecords(this)) {
    if (!r.metadataOffset) continue;
    AbcName name;
    pool_->declarationName(r.nameIndex, &name, raiser);
    Binding bnd = b->findLocal(name.firstNamespace(), name.name());
    uint32_t index = bindingIndex(bnd) + (r.kind == kSetter ? 1 : 0);
    bool slot = r.kind == kSlot || r.kind == kConst || r.kind == kClass;
    std::vector<size_t>& table = slot ? m->slotMetadata : m->methodMetadata;
    if (bindingKind(bnd) != BindingKind::None && index < table.size())
      table[index] = r.metadataOffset;
  }
  metadata_ = m;
  return m;
}

void Traits::visitSlotDefaults(ErrorRaiser* raiser, const SlotDefaultVisitor& visit) {
  TraitsBindings* b = fetchBindings(raiser);
  for (const TraitRecord& r : readRecords(this)) {
    if (r.kind != kSlot && r.kind != kConst && r.kind != kClass) continue;
    AbcName name;
    pool_->declarationName(r.nameIndex, &name, raiser);
    Binding bnd = b->findLocal(name.firstNamespace(), name.name());
    if (bindingKind(bnd) != BindingKind::Var && bindingKind(bnd) != BindingKind::Const) continue;
    Traits* type =
        r.kind == kClass
            ? (r.index < pool_->classTraits.size() ? pool_->classTraits[r.index] : nullptr)
            : pool_->typeForName(r.typeIndex, raiser, false);
    std::string typeName = type ? print(type) : std::string();
    DeclaredType declared{type != nullptr, type ? type->builtinTypeNumber() : uint8_t(28),
                          typeName};
    Atom v = pool_->slotDefault(raiser, r.kind == kClass ? 0 : r.valueIndex, r.valueKind, declared);
    if (!defaultIsZeroFor(v, type != nullptr, declared.builtinNumber))
      visit(v, bindingIndex(bnd), type);
  }
}

void Traits::prepareBindings(ErrorRaiser* raiser) {
  if (!bindings_) bindings_ = BindingsBuilder(this, raiser, false).build();
}

namespace {

// Each line names a type and a method: the declared and the overriding side.
void sigMismatch(TypeEnv* env, const char* what, int64_t param, const Traits* virtType,
                 const MethodInfo* virt, const Traits* overType, const MethodInfo* over) {
  writeConsole(env, "\n", what);
  if (param >= 0) writeConsole(env, param, " incompatible");
  writeConsole(env, "\n   virt ", virtType, " ", virt, "\n   over ", overType, " ", over, "\n");
}

// Whether `over` may replace `virt` in type `t`. Writes what does not match
// to the console.
bool signaturesCompatible(Traits* t, MethodInfo* virt, MethodInfo* over, ErrorRaiser* raiser) {
  TypeEnv* env = t->pool()->env();
  const MethodSignature* vs = virt->getSignature(raiser);
  const MethodSignature* os = over->getSignature(raiser);
  if (vs->returnType != os->returnType) {
    sigMismatch(env, "return types dont match", -1, vs->returnType, virt, os->returnType, over);
    return false;
  }
  if (vs->paramCount != os->paramCount || vs->optionalCount != os->optionalCount) {
    writeConsole(env, "\nparam count mismatch\n   virt params=", int64_t(vs->paramCount),
                 " optional=", int64_t(vs->optionalCount), " ", virt,
                 "\n   over params=", int64_t(os->paramCount), " optional=",
                 int64_t(os->optionalCount), " ", over, "\n");
    Traits* vd = virt->declarer();
    bool geom = vd && vd->ns() && vd->ns()->uri()->equalsLatin1("glint.geom") &&
                vs->requiredCount() == os->requiredCount();
    if (!geom) return false;
  }
  Traits* receiver = vs->types[0];
  if (!(t->subtypeOf(receiver) && Traits::referenceCompatible(receiver, t))) {
    bool objectReceiver = receiver && receiver->builtinTypeNumber() == builtin_types::kObject;
    if (!t->isNumeric() && t->builtinTypeNumber() != builtin_types::kVoid && objectReceiver) {
      over->setFlags(mflags::kOverridesObjectReceiver);
    } else {
      sigMismatch(env, "param ", 0, receiver, virt, t, over);
      return false;
    }
  }
  int32_t n = std::min(vs->paramCount, os->paramCount);
  for (int32_t i = 1; i <= n; ++i) {
    if (vs->types[size_t(i)] != os->types[size_t(i)]) {
      sigMismatch(env, "param ", i, vs->types[size_t(i)], virt, os->types[size_t(i)], over);
      return false;
    }
  }
  if (virt->hasFlag(mflags::kOverridesObjectReceiver))
    over->setFlags(mflags::kOverridesObjectReceiver);
  return true;
}

bool implementsInterface(Traits* t, TraitsBindings* tb, Traits* iface, ErrorRaiser* raiser);

bool implementsInterfaces(Traits* t, TraitsBindings* tb, ErrorRaiser* raiser) {
  bool ok = true;
  forEachSecondaryInterface(t, [&](Traits* iface) {
    ok = implementsInterface(t, tb, iface, raiser);
    return ok;
  });
  return ok;
}

bool implementsInterface(Traits* t, TraitsBindings* tb, Traits* iface, ErrorRaiser* raiser) {
  {
    TraitsBindings* ib = iface->fetchBindings(raiser);
    for (size_t i = 0; i < ib->entryCount(); ++i) {
      TraitsBindings::Entry e = ib->entry(i);
      BindingKind want = bindingKind(e.binding);
      Binding have = tb->find(e.ns, e.name);
      BindingKind hk = bindingKind(have);
      auto methodAt = [](TraitsBindings* b, uint32_t id) {
        return id < b->methods.size() ? b->methods[id] : nullptr;
      };
      if (want == BindingKind::Method) {
        if (hk != BindingKind::Method) return false;
        MethodInfo* virt = methodAt(ib, bindingIndex(e.binding));
        MethodInfo* over = methodAt(tb, bindingIndex(have));
        if (!virt || !over || !signaturesCompatible(t, virt, over, raiser)) return false;
      } else if (isAccessor(want)) {
        if (!isAccessor(hk)) return false;
        for (BindingKind half : {BindingKind::Get, BindingKind::Set}) {
          if (!kindIncludes(want, half)) continue;
          if (!kindIncludes(hk, half)) return false;
          uint32_t off = half == BindingKind::Set ? 1 : 0;
          MethodInfo* virt = methodAt(ib, bindingIndex(e.binding) + off);
          MethodInfo* over = methodAt(tb, bindingIndex(have) + off);
          if (!virt || !over || !signaturesCompatible(t, virt, over, raiser)) return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

void Traits::resolveOne(ErrorRaiser* raiser) {
  if (isResolved()) return;
  TypeEnv* env = pool_->env();
  // A full build with the slot and method tables.
  BindingsBuilder builder(this, raiser, true);
  bindings_ = builder.build();
  TraitsBindings* tb = bindings_;
  TraitsBindings* bb = base_ ? base_->fetchBindings(raiser) : nullptr;
  // Entries below these counts are the base's (resolved with it); only the
  // ones past them and the dispatch ids this type's records filled are new.
  const size_t inheritedSlots = bb && bb->hasTables ? bb->slotCount() : 0;
  const std::vector<uint32_t>& ownIds = builder.ownMethodIds();
  uint32_t capacity = 2;
  while (capacity < tb->entryCount()) capacity *= 2;
  if (mapSizeHintLog2_ == 0) {
    uint8_t e = 1;
    while ((1u << e) < capacity) ++e;
    mapSizeHintLog2_ = e;
  }

  // Slots with defaults other than zero bits need an initializer to store
  // them; a type without one gets an empty one.
  if (!(init_ && (init_->extraFlags() & mextra::kPrecompiled))) {
    bool any = false;
    visitSlotDefaults(raiser, [&](Atom, uint32_t, Traits*) { any = true; });
    if (any && !init_) init_ = MethodInfo::createSynthetic(pool_, this);
  }

  // Sizes.
  uint32_t beyondBytes = 0;
  if (kind_ == TraitsKind::Singleton || kind_ == TraitsKind::Rt) {
    instanceSize_ = nativeSize_;
  } else {
    // Measured from the topmost ancestor of this native size, which a
    // resolved base of the same size remembers: a deep chain costs one step
    // per class.
    if (base_ && base_->nativeSize_ == nativeSize_ && base_->sameSizeRootArea_ >= 0) {
      sameSizeRootArea_ = base_->sameSizeRootArea_;
    } else {
      Traits* n = this;
      while (n->base_ && n->base_->nativeSize_ == nativeSize_) n = n->base_;
      sameSizeRootArea_ = n->base_ ? n->fetchBindings(raiser)->slotAreaSize : 0;
    }
    beyondBytes = uint32_t(tb->slotAreaSize - sameSizeRootArea_);
  }
  // Slots placed at or past the native size (a class object's slots at its
  // default offset 48, say) must fit in the instance whatever the size chain
  // above says, or the object would be too small for its slots. The end of
  // the last such slot is kept per type: a subtype of the same native size
  // starts from its base's and looks at its own slots only.
  auto slotEnd = [&](size_t from, size_t to) {
    uint32_t end = 0;
    for (size_t i = from; i < to; ++i) {
      SlotEntry s = tb->slot(i);
      if (s.info == 0 || slotOffset(s.info) < nativeSize_) continue;
      end = std::max(end, slotOffset(s.info) + slotWidth(slotKind(s.info)));
    }
    return end;
  };
  slotEndPastNative_ = base_ && base_->nativeSize_ == nativeSize_ && base_->isResolved()
                           ? base_->slotEndPastNative_
                           : slotEnd(0, inheritedSlots);
  slotEndPastNative_ = std::max(slotEndPastNative_, slotEnd(inheritedSlots, tb->slotCount()));
  if (kind_ != TraitsKind::Singleton && kind_ != TraitsKind::Rt) {
    if (slotEndPastNative_ > nativeSize_ + beyondBytes) beyondBytes = slotEndPastNative_ - nativeSize_;
    instanceSize_ = nativeSize_ + beyondBytes;
  }
  slotBytesPastNative_ = beyondBytes;
  bool xml =
      builtinTypeNumber_ == builtin_types::kXML || builtinTypeNumber_ == builtin_types::kXMLList;
  if (isDynamic() || (base_ && base_->base_ && base_->dynamicTableOffset_ && !xml)) {
    dynamicTableOffset_ = roundUp8(instanceSize_);
    instanceSize_ = dynamicTableOffset_ + 16;
  }

  // Signatures: the inherited methods' were resolved with the base.
  for (uint32_t id : ownIds)
    if (MethodInfo* m = tb->methods[id]) m->resolveSignature(raiser);
  if (init_) init_->resolveSignature(raiser);

  // Overrides (only this type's records replace inherited entries) and
  // interfaces.
  bool ok = true;
  if (bb) {
    for (size_t k = 0; ok && k < ownIds.size(); ++k) {
      uint32_t i = ownIds[k];
      if (i >= bb->methods.size()) break;
      MethodInfo* virt = bb->methods[i];
      MethodInfo* over = tb->methods[i];
      if (virt && over && virt != over) ok = signaturesCompatible(this, virt, over, raiser);
    }
  }
  if (ok && !isInterface()) ok = implementsInterfaces(this, tb, raiser);
  if (!ok) {
    if (!raiser) internalError("ILLEGAL OVERRIDE");
    raiser->raise(ErrorClass::VerifyError, error_ids::kIllegalOverride,
                  {print(this), utf8Text(name())});
  }

  // The slot bitmap is made when first asked for (slotBitmap): a copy per
  // type of the whole chain's slots would cost the square of its depth.
  flags_ |= tflags::kResolved;
  if (verboseTraits(env)) {
    // Sixteen lower-case digits: the printer's fixed-width form is upper-case.
    char domain[24];
    std::snprintf(domain, sizeof domain, "@%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(env)));
    writeConsole(env, "Resolved ", ns_ ? ns_->uri() : nullptr, "::", name(), ", type:",
                 traitsKindName(kind_), ",domain:", static_cast<const char*>(domain), "\n");
  }
}

const std::vector<uint64_t>& Traits::builtSlotBitmap() const {
  if (bitmapBuilt_ || !isResolved() || !bindings_) return bitmap_;
  // Over the slot words beyond the native part.
  const TraitsBindings* tb = bindings_.get();
  uint32_t words = slotBytesPastNative_ / 4;
  bitmap_.assign(words + 1 < 64 ? 1 : (words + 2 + 63) / 64, 0);
  bool inlineMap = words + 1 < 64;
  bool any = false;
  for (size_t i = 0; i < tb->slotCount(); ++i) {
    SlotEntry s = tb->slot(i);
    uint32_t off = slotOffset(s.info);
    if (!holdsReference(slotKind(s.info)) || off < nativeSize_) continue;
    if (off == 0 && s.info == 0) continue;
    uint32_t bit = (off - nativeSize_) / 4 + 2;
    if (bit / 64 >= bitmap_.size()) continue;  // past the measured area: not this type's
    bitmap_[bit / 64] |= uint64_t(1) << (bit % 64);
    any = true;
  }
  if (any) bitmap_[0] |= 2;
  if (inlineMap) bitmap_[0] |= 1;
  bitmapBuilt_ = true;
  return bitmap_;
}

void Traits::resolveWithBases(ErrorRaiser* raiser) {
  if (isResolved()) return;
  // Every unresolved supertype goes before its subtypes: a walk over bases
  // and declared interfaces (whose closure is the secondary list), after
  // each type's own supertypes. A resolved type has resolved supertypes, so
  // the walk stops at the first one on each path and costs what is still
  // unresolved, however deep the chain. Explicit stacks: chains may be far
  // deeper than the native stack.
  Collector* c = Collector::collectorOf(this);
  TracedList<Traits> order(c);
  TracedList<Traits> stack(c);
  std::vector<uint32_t> nextEdge;  // per stack entry: the next supertype to visit
  uint64_t walk = nextSupertypeWalk();
  auto push = [&](Traits* t) {
    if (!t || t->isResolved() || t->collectedMark_ == walk) return;
    t->collectedMark_ = walk;
    stack.push_back(t);
    nextEdge.push_back(0);
  };
  push(this);
  while (!stack.empty()) {
    Traits* t = stack.back();
    uint32_t& edge = nextEdge.back();
    // Edge 0 is the base, then the declared interfaces in order.
    Traits* next = nullptr;
    bool more = false;
    if (edge == 0) {
      ++edge;
      next = t->base_;
      more = true;
    } else if (t->interfaces_ && edge - 1 < t->interfaces_->items.size()) {
      next = t->interfaces_->items[edge - 1];
      ++edge;
      more = true;
    }
    if (more) {
      push(next);
      continue;
    }
    order.push_back(t);
    stack.pop_back();
    nextEdge.pop_back();
  }
  for (Traits* t : order) t->resolveOne(raiser);
}

}  // namespace tq
