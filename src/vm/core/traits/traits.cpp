#include "vm/core/traits/traits.h"

#include <algorithm>
#include <cstdio>

#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/block_kinds.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq::abc {

const char* traitsKindName(TraitsKind k) {
  static const char* const kNames[] = {"instance",   "class",     "script", "catch",
                                       "activation", "singleton", "rt",     "interface"};
  return kNames[static_cast<int>(k) & 7];
}

class Traits::SupertypeList final : public GCTraceableObject {
 public:
  explicit SupertypeList(Collector* c) : items(c) {}
  bool gcTrace(Collector* c, size_t) override {
    items.trace(c);
    return false;
  }
  TracedList<Traits> items;
};

Traits::Traits(ConstantPool* pool, Traits* base, uint16_t nativeSize, uint16_t slotsOffset,
               size_t declOffset, TraitsKind kind)
    : declOffset_(declOffset), nativeSize_(nativeSize), slotsOffset_(slotsOffset), kind_(kind) {
  pool_ = pool;
  base_ = base;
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
  instanceTraits_.trace(c);
  ns_.trace(c);
  name_.trace(c);
  protectedNs_.trace(c);
  init_.trace(c);
  bindings_.trace(c);
  metadata_.trace(c);
  return false;
}

Traits* Traits::create(ConstantPool* pool, Traits* base, uint16_t nativeSize, uint16_t slotsOffset,
                       size_t declOffset, TraitsKind kind) {
  Traits* t = new (pool->collector()) Traits(pool, base, nativeSize, slotsOffset, declOffset, kind);
  t->buildSupertypes();
  return t;
}

TracedRange<Traits> Traits::secondary() const {
  return TracedRange<Traits>(secondary_ ? &secondary_->items : nullptr);
}

namespace {

// The interfaces named in an instance-info header, appended to `out`.
void declaredInterfaces(const Traits* t, TracedList<Traits>& out) {
  ConstantPool* pool = t->pool();
  AbcCursor c(pool->abcStart(), pool->abcEnd(), pool->at(t->declOffset()), nullptr);
  c.u30();  // name
  c.u30();  // base
  uint8_t flags = c.u8();
  if (flags & instance_flags::kProtectedNs) c.u30();
  uint32_t n = c.u30();
  for (uint32_t i = 0; i < n; ++i) {
    // The reader has checked every interface before the type was made.
    Traits* iface = pool->typeForName(c.u30(), nullptr, true);
    if (iface) out.push_back(iface);
  }
}

}  // namespace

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

  // Interfaces: direct ones in declaration order, then inherited ones in
  // discovery order; those the base already has are left out.
  Collector* c = Collector::collectorOf(this);
  TracedList<Traits> collected(c);
  if (kind_ == TraitsKind::Instance || kind_ == TraitsKind::Interface) {
    TracedList<Traits> work(c);
    TracedList<Traits> declared(c);
    work.push_back(this);
    while (!work.empty()) {
      const Traits* t = work.back();
      work.pop_back();
      if (t->kind_ != TraitsKind::Instance && t->kind_ != TraitsKind::Interface) continue;
      while (!declared.empty()) declared.pop_back();
      declaredInterfaces(t, declared);
      for (Traits* iface : declared) {
        if (base_ && base_->subtypeOf(iface)) continue;
        if (collected.contains(iface)) continue;
        collected.push_back(iface);
        work.push_back(iface);
      }
    }
  }

  bool baseInDisplay = base_ && base_->supertypeSlot_ != kHitCacheSlot;
  auto baseListStartsWithBase = [&] {
    TracedRange<Traits> l = base_->secondary();
    return !l.empty() && l.front() == base_.get();
  };
  if (!collected.empty()) {
    flags_ |= tflags::kHasInterfaces;
    auto* list = new (c) SupertypeList(c);
    if (base_)
      for (Traits* t : base_->secondary()) list->items.push_back(t);
    list->items.append(collected);
    if (base_ && !baseInDisplay && !baseListStartsWithBase()) list->items.push_back(base_);
    secondary_ = list;
  } else if (base_) {
    if (!baseInDisplay && !baseListStartsWithBase()) {
      auto* list = new (c) SupertypeList(c);
      list->items.push_back(base_);
      for (Traits* t : base_->secondary()) list->items.push_back(t);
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

std::string Traits::print(const Traits* t) {
  if (!t) return "*";
  if (!t->name_ && !t->ns_) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Traits@%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(t)));
    return buf;
  }
  return qualifiedText(t->ns_, t->name_);
}

uint32_t Traits::namespaceIndexInPool() const {
  for (uint32_t i = 1; i < pool_->namespaceCount(); ++i)
    if (pool_->namespaceAt(i) == ns_.get()) return i;
  return 0xFFFFFFFF;
}

std::string Traits::displayName() const {
  std::string s = print(this);
  if (!s.empty() && s.back() == '$') s.pop_back();
  return s;
}

bool Traits::slotWordIsReference(uint32_t offset) const {
  if (offset < nativeSize_ || (bitmap_[0] & 2) == 0) return false;
  uint32_t bit = (offset - nativeSize_) / 4 + 2;
  size_t word = bit / 64;
  return word < bitmap_.size() && ((bitmap_[word] >> (bit % 64)) & 1);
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
  t->prepareBindings(nullptr);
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
  String* name = env->intern("Vector.<" + print(parameter) + ">");
  if (Traits* t = env->findType(generic->ns(), name)) return t;
  Traits* t = vectorObject->instantiateGeneric(vectorObject, generic->ns(), name, parameter);
  env->defineType(generic->ns(), name, t, parameter->pool());
  return t;
}

}  // namespace tq::abc
