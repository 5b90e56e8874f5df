#include "vm/core/traits/traits.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/block_kinds.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq {

void installTypePrinterHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    PrinterHooks& h = printerHooks();
    h.writeTraits = [](TextPrinter& out, const Traits* t) { Traits::print(out, t); };
    h.writeMethod = [](TextPrinter& out, const MethodInfo* m) { m->print(out); };
    h.methodId = [](const MethodInfo* m) { return m->id(); };
  });
}

const char* traitsKindName(TraitsKind k) {
  static const char* const kNames[] = {"instance",   "class",     "script", "catch",
                                       "activation", "singleton", "rt",     "interface"};
  return kNames[static_cast<int>(k) & 7];
}

SupertypeList::SupertypeList(Collector* c, SupertypeList* t)
    : items(c),
      length_(t ? t->length() : 0),
      depth_(t ? t->depth_ + 1 : 1),
      hasInterfaces_(t && t->hasInterfaces()) {
  tail = t;
  // The tail's jump skips as far as the jump after it: then this one skips
  // both, else it goes to the tail.
  SupertypeList* j = t ? t->jump_.get() : nullptr;
  if (j && j->jump_ && t->depth_ - j->depth_ == j->depth_ - j->jump_->depth_)
    jump_ = j->jump_.get();
  else
    jump_ = t;
}

bool SupertypeList::continues(const SupertypeList* node) const {
  if (!node || node->depth_ > depth_) return false;
  const SupertypeList* at = this;
  while (at->depth_ > node->depth_) {
    const SupertypeList* j = at->jump_.get();
    at = j && j->depth_ >= node->depth_ ? j : at->tail.get();
  }
  return at == node;
}

void SupertypeList::add(Traits* t) {
  items.push_back(t);
  ++length_;
  if (t->isInterface()) hasInterfaces_ = true;
}

bool SupertypeList::gcTrace(Collector* c, size_t) {
  items.trace(c);
  tail.trace(c);
  index_.trace(c);
  jump_.trace(c);
  return false;
}

SupertypeIndex* SupertypeList::index() {
  if (index_) return index_;
  // The nodes from here to the first one indexed already, then their
  // entries added from the far end: each node is indexed once, however
  // many lists share it.
  Collector* c = Collector::collectorOf(this);
  TracedList<SupertypeList> pending(c);
  SupertypeList* node = this;
  for (; node && !node->index_; node = node->tail.get()) pending.push_back(node);
  SupertypeIndex* root = node ? node->index_.get() : nullptr;
  while (!pending.empty()) {
    SupertypeList* p = pending.back();
    pending.pop_back();
    for (Traits* t : p->items) root = SupertypeIndex::with(c, root, t);
    p->index_ = root;
  }
  return root;
}

namespace {

// A bijective mix of an address: the trie's bits, spread however the
// collector places objects.
uint64_t indexBits(const Traits* t) {
  uint64_t x = reinterpret_cast<uintptr_t>(t);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

SupertypeIndex::SupertypeIndex(Traits* key, const SupertypeIndex* copyOf) {
  key_ = key;
  if (copyOf) {
    child_[0] = copyOf->child_[0].get();
    child_[1] = copyOf->child_[1].get();
  }
}

bool SupertypeIndex::gcTrace(Collector* c, size_t) {
  key_.trace(c);
  child_[0].trace(c);
  child_[1].trace(c);
  return false;
}

bool SupertypeIndex::contains(const SupertypeIndex* node, const Traits* t) {
  for (uint64_t bits = indexBits(t); node; bits >>= 1) {
    if (node->key_.get() == t) return true;
    node = node->child_[bits & 1].get();
  }
  return false;
}

SupertypeIndex* SupertypeIndex::insert(Collector* c, SupertypeIndex* node, Traits* t,
                                       uint64_t bits) {
  if (!node) return new (c) SupertypeIndex(t, nullptr);
  auto* copy = new (c) SupertypeIndex(node->key_.get(), node);
  copy->child_[bits & 1] = insert(c, node->child_[bits & 1].get(), t, bits >> 1);
  return copy;
}

SupertypeIndex* SupertypeIndex::with(Collector* c, SupertypeIndex* root, Traits* t) {
  if (contains(root, t)) return root;
  return insert(c, root, t, indexBits(t));
}

Traits::Traits(ConstantPool* pool, Traits* base, uint16_t nativeSize, uint16_t slotsOffset,
               size_t declOffset, TraitsKind kind)
    : declOffset_(declOffset), nativeSize_(nativeSize), slotsOffset_(slotsOffset), kind_(kind) {
  installTypePrinterHooks();
  pool_ = pool;
  base_ = base;
  if (nativeSize_ > 32)
    inheritedNativeSize_ = nativeSize_;
  else if (base)
    inheritedNativeSize_ = base->inheritedNativeSize_;
}

Traits::~Traits() = default;

bool Traits::gcTrace(Collector* c, size_t) {
  pool_.trace(c);
  base_.trace(c);
  typeParameter_.trace(c);
  subtypeHit_.trace(c);
  subtypeMiss_.trace(c);
  for (const auto& d : display_) d.trace(c);
  secondary_.trace(c);
  interfaces_.trace(c);
  instanceTraits_.trace(c);
  ns_.trace(c);
  name_.trace(c);
  displayName_.trace(c);
  vectorType_.trace(c);
  declaringScope_.trace(c);
  protectedNs_.trace(c);
  init_.trace(c);
  bindings_.trace(c);
  metadata_.trace(c);
  return false;
}

Traits* Traits::create(ConstantPool* pool, Traits* base, uint16_t nativeSize, uint16_t slotsOffset,
                       size_t declOffset, TraitsKind kind, ErrorRaiser* raiser) {
  Traits* t = new (pool->collector()) Traits(pool, base, nativeSize, slotsOffset, declOffset, kind);
  if (kind == TraitsKind::Instance || kind == TraitsKind::Interface) t->resolveInterfaces(raiser);
  t->buildSupertypes();
  return t;
}

void Traits::resolveInterfaces(ErrorRaiser* raiser) {
  ConstantPool* pool = pool_;
  AbcCursor c(pool->abcStart(), pool->abcEnd(), pool->at(declOffset_), raiser);
  c.u30();  // name
  c.u30();  // base
  uint8_t flags = c.u8();
  if (flags & instance_flags::kProtectedNs) c.u30();
  uint32_t n = c.u30();
  if (n == 0) return;
  Collector* gc = Collector::collectorOf(this);
  auto* list = new (gc) SupertypeList(gc, nullptr);
  interfaces_ = list;
  for (uint32_t i = 0; i < n; ++i)
    if (Traits* iface = pool->typeForName(c.u30(), raiser, true)) list->add(iface);
}

namespace {

// Each supertype walk has a number of its own; a type it has collected or
// covered carries that number, so membership costs one compare and needs no
// table. Numbers are never reused.
std::atomic<uint64_t> gSupertypeWalks{0};

}  // namespace

uint64_t Traits::nextSupertypeWalk() { return ++gSupertypeWalks; }

void Traits::buildSupertypes() {
  // Primary display.
  if (base_) {
    for (int d = 0; d < kDisplaySize; ++d) display_[d] = base_->display_[d].get();
    if (base_->supertypeSlot_ == kHitCacheSlot || base_->supertypeSlot_ == kDisplaySize - 1) {
      supertypeSlot_ = kHitCacheSlot;
    } else {
      supertypeSlot_ = uint8_t(base_->supertypeSlot_ + 1);
      display_[supertypeSlot_] = this;
    }
  } else {
    display_[0] = this;
    supertypeSlot_ = kind_ == TraitsKind::Interface ? kHitCacheSlot : 0;
  }

  // Interfaces: the direct ones in declaration order, then the ones they
  // extend; those the base already has are left out. What an interface
  // extends is its own secondary list, complete since it was made, so the
  // walk reads lists instead of declarations. Expanding the direct
  // interfaces with the longest lists first makes a direct interface that
  // another one extends already covered: interfaces that each extend all
  // earlier ones cost their list once, not once per interface.
  Collector* c = Collector::collectorOf(this);
  // Made only for a type with interfaces of its own: the list's storage is
  // a collected block, and most types (every class trait, script and
  // activation) declare none.
  std::optional<TracedList<Traits>> collected;
  SupertypeList* shared = nullptr;
  SupertypeRange direct = declaredInterfaces();
  if (!direct.empty()) {
    collected.emplace(c);
    uint64_t walk = ++gSupertypeWalks;
    // The base has an interface when its secondary list does: asked of the
    // list's index, not by a scan, or a deep chain whose classes each add
    // an interface would scan its whole list per class.
    SupertypeIndex* baseHas = base_ && base_->secondary_ ? base_->secondary_->index() : nullptr;
    // A type without a base (an interface) continues the longest list among
    // its direct interfaces instead of copying it: a chain of interfaces each
    // extending the last costs one node per interface, not its whole
    // ancestry. Everything in that list is left out of the type's own node.
    Traits* longest = nullptr;
    if (!base_) {
      for (Traits* iface : direct)
        if (!longest || iface->secondary().size() > longest->secondary().size()) longest = iface;
      if (longest && !longest->secondary_) longest = nullptr;
    }
    shared = longest ? longest->secondary_.get() : nullptr;
    SupertypeIndex* sharedHas = shared ? shared->index() : nullptr;
    auto offer = [&](Traits* iface) {
      if (iface->collectedMark_ == walk) return;
      iface->collectedMark_ = walk;
      if (SupertypeIndex::contains(baseHas, iface)) return;
      if (SupertypeIndex::contains(sharedHas, iface)) return;
      collected->push_back(iface);
    };
    std::vector<std::pair<uint32_t, uint32_t>> byLength;  // (list length, position)
    uint32_t at = 0;
    for (Traits* iface : direct) {
      offer(iface);
      byLength.push_back({uint32_t(iface->secondary().size()), at++});
    }
    std::stable_sort(byLength.begin(), byLength.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // The list the new node continues: what is in it is left out anyway,
    // so a walk stops at the first node of it. In levels of interfaces that
    // each extend all of the level below, a direct interface's list joins
    // the shared one right after its own node.
    const SupertypeList* continued = base_ ? base_->secondary_.get() : shared;
    for (const auto& [length, position] : byLength) {
      Traits* iface = interfaces_->items[position];
      if (iface->coveredMark_ == walk) continue;
      // The shared list, and any interface in it or in the base's list
      // (which hold its own list whole), add nothing.
      if (iface == longest || SupertypeIndex::contains(sharedHas, iface) ||
          SupertypeIndex::contains(baseHas, iface))
        continue;
      for (const SupertypeList* node = iface->secondary_.get(); node; node = node->tail.get()) {
        if (continued && continued->continues(node)) break;
        for (Traits* inherited : node->items) {
          inherited->coveredMark_ = walk;
          offer(inherited);
        }
      }
    }
  }

  bool baseInDisplay = base_ && base_->supertypeSlot_ != kHitCacheSlot;
  auto baseListStartsWithBase = [&] {
    SupertypeRange l = base_->secondary();
    return !l.empty() && l.front() == base_.get();
  };
  if (collected && !collected->empty()) {
    flags_ |= tflags::kHasInterfaces;
    auto* list = new (c) SupertypeList(c, base_ ? base_->secondary_.get() : shared);
    for (Traits* t : *collected) list->add(t);
    if (base_ && !baseInDisplay && !baseListStartsWithBase()) list->add(base_);
    secondary_ = list;
  } else if (base_) {
    if (!baseInDisplay && !baseListStartsWithBase()) {
      auto* list = new (c) SupertypeList(c, base_->secondary_.get());
      list->add(base_);
      base_->secondary_ = list;
    }
    secondary_ = base_->secondary_.get();
  }
}

bool Traits::isNumeric() const {
  switch (builtinTypeNumber_) {
    case builtin_types::kBoolean:
    case builtin_types::kFloat:
    case builtin_types::kInt:
    case builtin_types::kNumber:
    case builtin_types::kUint:
      return true;
    default:
      return false;
  }
}

bool Traits::secondarySubtypeOf(const Traits* t) const {
  for (const Traits* s : secondary()) {
    if (s == t) {
      subtypeHit_ = t;
      return true;
    }
  }
  subtypeMiss_ = t;
  return false;
}

bool Traits::parameterizedSubtypeOf(const Traits* sub, const Traits* super) {
  return sub->base_.get() == super->base_.get() && sub->typeParameter_ && super->typeParameter_ &&
         sub->typeParameter_->subtypeOf(super->typeParameter_);
}

bool Traits::subtypeOf(const Traits* t) const {
  const Traits* probe =
      t->supertypeSlot_ == kHitCacheSlot ? subtypeHit_.get() : display_[t->supertypeSlot_].get();
  if (probe == t) return true;
  if (typeParameter_ && t->typeParameter_ && parameterizedSubtypeOf(this, t)) return true;
  if (t->supertypeSlot_ == kHitCacheSlot && subtypeMiss_.get() != t) {
    if (this == t) return true;
    return secondarySubtypeOf(t);
  }
  return false;
}

namespace {
bool objectOrVoid(const Traits* t) {
  return !t || t->builtinTypeNumber() == builtin_types::kObject ||
         t->builtinTypeNumber() == builtin_types::kVoid;
}
}  // namespace

bool Traits::referenceCompatible(const Traits* a, const Traits* b) {
  if (a == b) return true;
  if (objectOrVoid(a) && objectOrVoid(b)) return true;
  return a && b && !a->isNumeric() && !b->isNumeric() &&
         a->builtinTypeNumber() != builtin_types::kVoid &&
         b->builtinTypeNumber() != builtin_types::kVoid;
}

bool Traits::isBaseOf(const Traits* a, const Traits* p) {
  if (!referenceCompatible(a, p)) return false;
  if (!a) return true;
  for (const Traits* t = p; t; t = t->base_)
    if (t == a) return true;
  return false;
}

void Traits::print(TextPrinter& out, const Traits* t) {
  if (!t) {
    out.writeChar('*');
    return;
  }
  if (!t->name() && !t->ns_) {
    out.writeCString("Traits@");
    out.writeHex(reinterpret_cast<uintptr_t>(t));
    return;
  }
  const Namespace* ns = t->ns_;
  if (ns && ns->uri() && !ns->uri()->isEmpty()) {
    out.writeString(ns->uri());
    out.write("::");
  }
  if (t->name()) out.writeString(t->name());
}

std::string Traits::print(const Traits* t) {
  TextPrinter out;
  out.setOutputStream(&out.buffer());
  print(out, t);
  return std::string(out.text());
}

uint32_t Traits::namespaceIndexInPool() const {
  for (uint32_t i = 1; i < pool_->namespaceCount(); ++i)
    if (pool_->namespaceAt(i) == ns_.get()) return i;
  return 0xFFFFFFFF;
}

std::string Traits::displayName() const {
  if (displayName_) return utf8Text(displayName_);
  std::string s = print(this);
  if (!s.empty() && s.back() == '$') s.pop_back();
  return s;
}

bool Traits::slotWordIsReference(uint32_t offset) const {
  const std::vector<uint64_t>& bitmap = builtSlotBitmap();
  if (offset < nativeSize_ || (bitmap[0] & 2) == 0) return false;
  uint32_t bit = (offset - nativeSize_) / 4 + 2;
  size_t word = bit / 64;
  return word < bitmap.size() && ((bitmap[word] >> (bit % 64)) & 1);
}

Traits* Traits::makeCatchScopeType(ErrorRaiser* raiser, ConstantPool* pool, uint32_t typeIndex,
                                   Namespace* ns, String* name) {
  // The catch type's declaration is the exception type's name index; keep it
  // as the offset so the bindings can find the variable's type.
  Traits* t = create(pool, nullptr, 32, 32, typeIndex, TraitsKind::Catch);
  t->setName(ns, name);
  t->setFlags(tflags::kFinal);
  t->resolveWithBases(raiser);
  return t;
}

Traits* Traits::instantiateGeneric(Traits* base, Namespace* ns, String* name, Traits* parameter) {
  Traits* t = create(pool_, base, nativeSize_, slotsOffset_, declOffset_, TraitsKind::Rt);
  t->flags_ |= uint16_t(flags_ & tflags::kDynamic);
  t->setName(ns, name);
  t->typeParameter_ = parameter;
  // Without a name the type is named after its parameter when asked.
  t->lazyVectorName_ = !name && parameter;
  // Names-only bindings are made when first asked for (fetchBindings): a
  // nest of Vector types makes a type per level, and the inner levels are
  // seldom asked, so making them all at once filled the heap with empty
  // name tables. With the traits trace on they are made now, as they were,
  // so the trace reads the same.
  if (pool_->env()->core()->isVerboseFor(kVerboseTraits)) t->prepareBindings(nullptr);
  return t;
}

Traits* Traits::instantiateVector(ErrorRaiser* raiser, Traits* generic, Traits* parameter) {
  namespace bt = builtin_types;
  TypeEnv* env = generic->pool()->env();
  if (generic != env->builtin(bt::kVector)) return nullptr;
  uint8_t special = bt::kVectorObject;
  if (parameter) {
    switch (parameter->builtinTypeNumber()) {
      case bt::kFloat:
        special = bt::kVectorFloat;
        break;
      case bt::kInt:
        special = bt::kVectorInt;
        break;
      case bt::kNumber:
        special = bt::kVectorDouble;
        break;
      case bt::kUint:
        special = bt::kVectorUint;
        break;
      default:
        special = 0;
        break;
    }
  }
  if (special) return env->builtin(special);
  Traits* vectorObject = env->builtin(bt::kVectorObject);
  if (!vectorObject) return nullptr;
  if (Traits* t = parameter->vectorType_) return t;
  Traits* t;
  if (parameter->typeParameter_) {
    // A Vector of a Vector: named when first asked for, found through its
    // parameter type.
    t = vectorObject->instantiateGeneric(vectorObject, generic->ns(), nullptr, parameter);
  } else {
    String* name = env->intern(vectorTypeName(parameter));
    t = env->findType(generic->ns(), name);
    // A type found by name belongs to this parameter only if it was made
    // for it: a class of the same name in another domain prints the same.
    // The name keeps the first; the others are reached through their
    // parameter alone.
    if (!t || t->typeParameter() != parameter) {
      bool nameTaken = t != nullptr;
      t = vectorObject->instantiateGeneric(vectorObject, generic->ns(), name, parameter);
      if (!nameTaken) env->defineType(generic->ns(), name, t, parameter->pool());
    }
  }
  parameter->vectorType_ = t;
  return t;
}

std::string Traits::vectorTypeName(const Traits* parameter) {
  std::string text = "Vector.<";
  if (parameter) {
    Namespace* ns = parameter->ns();
    if (ns && ns->kind() == Namespace::kPrivate) {
      uint32_t index = parameter->namespaceIndexInPool();
      text += "_PrivateNS_" + std::to_string(index == 0xFFFFFFFF ? -1 : int64_t(index));
    }
    std::string name = print(parameter);
    if (!name.empty() && name.back() == '$') name.pop_back();
    text += name;
  } else {
    text += "*";
  }
  return text + ">";
}

void Traits::materializeName() const {
  // "Vector.<" and the parameter's qualified name and ">", level by level
  // down to the first parameter that has its name: the prefixes are written
  // outermost first and the closing brackets at the end, so the text is
  // made in one pass.
  std::string text;
  size_t depth = 0;
  const Traits* t = this;
  for (; t && t->lazyVectorName_ && !t->name_; t = t->typeParameter_) {
    if (depth > 0) text += qualifiedText(t->ns_, std::string_view());
    text += "Vector.<";
    ++depth;
  }
  text += print(t);
  text.append(depth, '>');
  name_ = pool_->env()->intern(text);
}

}  // namespace tq
