#include "vm/core/names/namespace.h"

#include <algorithm>
#include <new>

#include "vm/core/strings/string.h"

namespace tq {

Namespace* Namespace::create(Collector* c, Atom prefix, String* uri, Kind kind,
                             int32_t apiVersion) {
  return new (c) Namespace(prefix, uri, kind, apiVersion);
}

Namespace::Namespace(Atom prefix, String* uri, Kind kind, int32_t apiVersion) {
  Collector* c = Collector::collectorOf(this);
  gcInitAtomSlot(c, this, &prefix_, prefix);
  uintptr_t word = reinterpret_cast<uintptr_t>(uri) | (uintptr_t(kind) & kKindMask);
  gcWriteBarrierRC(c, this, &uri_, reinterpret_cast<const void*>(word));
  apiVersion_ = apiVersion;
}

Namespace::~Namespace() {
  gcRcDecrement(&uri_);
  apiVersion_ = 0;
  gcClearAtomSlot(&prefix_);
}

bool Namespace::gcTrace(Collector* c, size_t /*cursor*/) {
  c->markAtom(prefix_);
  c->markPointer(uri());
  return false;
}

size_t Namespace::bytesUsed() const {
  return sizeof(Namespace);
}

bool Namespace::isPublic() const {
  const String* u = uri();
  return kind() == kNamespace && u && u->length() == 0;
}

bool Namespace::hasPrefix() const {
  if (!atomIsString(prefix_)) return false;
  auto* p = static_cast<const String*>(atomPointer(prefix_));
  return p->length() > 0 && p->isInterned();
}

bool Namespace::equals(const Namespace* other) const {
  if (this == other) return true;
  if (!other || atomIsNull(prefix_) || atomIsNull(other->prefix_)) return false;
  return uri_ == other->uri_ && apiVersion_ == other->apiVersion_;
}

size_t Namespace::bytesUsedWithStrings() const {
  size_t n = bytesUsed();
  if (atomIsString(prefix_)) n += static_cast<const String*>(atomPointer(prefix_))->bytesUsed();
  if (const String* u = uri()) n += u->bytesUsed();
  return n;
}

const char* Namespace::kindName(Kind k) {
  switch (k) {
    case kNamespace:
      return "namespace";
    case kProtected:
      return "protected";
    case kInternal:
      return "internal";
    case kPrivate:
      return "private";
    case kExplicit:
      return "explicit";
    case kStaticProtected:
      return "staticprotected";
  }
  return "?";
}

bool Namespace::kindFromBytecode(uint8_t byte, Kind* kind) {
  switch (byte) {
    case 0x08:
    case 0x16:
      *kind = kNamespace;
      return true;
    case 0x18:
      *kind = kProtected;
      return true;
    case 0x17:
      *kind = kInternal;
      return true;
    case 0x05:
      *kind = kPrivate;
      return true;
    case 0x19:
      *kind = kExplicit;
      return true;
    case 0x1A:
      *kind = kStaticProtected;
      return true;
    default:
      return false;
  }
}

Atom Namespace::valueAt(int32_t index) const {
  if (index == 1) {
    const String* u = uri();
    return u ? u->toAtom() : kNullStringAtom;
  }
  if (index == 2) return prefix_;
  return kUndefinedAtom;
}

// --- namespace sets ------------------------------------------------------------

NamespaceSet* NamespaceSet::create(Collector* c, int32_t count) {
  if (count < 0) count = 0;
  size_t slots = size_t(std::max(count, 1));
  void* mem = c->allocExtra(sizeof(NamespaceSet), slots * sizeof(Namespace*),
                            kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced);
  return ::new (mem) NamespaceSet(count);
}

NamespaceSet* NamespaceSet::createSingle(Collector* c, Namespace* ns) {
  NamespaceSet* set = create(c, 1);
  set->set(0, ns);
  set->setContainsPublic(ns && ns->isPublic());
  return set;
}

NamespaceSet::~NamespaceSet() {
  Namespace** e = entries();
  for (int32_t i = 0, n = count(); i < n; ++i) gcRcDecrement(&e[i]);
}

bool NamespaceSet::gcTrace(Collector* c, size_t cursor) {
  constexpr size_t kStep = 250;
  size_t n = size_t(count());
  size_t begin = cursor * kStep;
  size_t end = std::min(begin + kStep, n);
  Namespace** e = entries();
  for (size_t i = begin; i < end; ++i) c->markPointer(e[i]);
  return end < n;
}

void NamespaceSet::set(int32_t i, Namespace* ns) {
  Collector* c = Collector::collectorOf(this);
  gcWriteBarrierRC(c, this, &entries()[i], ns);
}

}  // namespace tq
