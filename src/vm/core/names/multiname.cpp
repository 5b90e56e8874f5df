/*
 * Compares a reference with a qualified name, and maintains the collected copy, whose ns_ is
 * counted only for a single namespace.
 */
#include "vm/core/names/multiname.h"

#include "vm/core/strings/string.h"

namespace tq {

bool Multiname::matches(const Multiname* qname) const {
  if (qname && qname->isAttribute() != isAttribute()) return false;
  // A null qname gets past the attribute test; only an unqualified any-name accepts it.
  if (isAnyName() && !isQualified()) return true;
  if (!qname) return false;
  if (!isAnyName() && name_ != qname->name()) return false;
  if (isAnyNamespace()) return true;
  const Namespace* target = qname->getNamespace(0);
  if (!target) return false;
  uintptr_t word = target->uriWord();
  if (isNamespaceSet()) {
    const NamespaceSet* set = nsSet();
    for (int32_t i = 0, n = set ? set->count() : 0; i < n; ++i) {
      const Namespace* ns = set->at(i);
      if (ns && ns->uriWord() == word) return true;
    }
    return false;
  }
  const auto* ns = static_cast<const Namespace*>(ns_);
  return ns && ns->uriWord() == word;
}

void ManagedMultiname::assign(const Multiname& source) {
  gcWriteBarrierRCFindContainer(&name_, source.name());
  bool wasSet = isNamespaceSet();
  bool isSet = source.isNamespaceSet();
  // When the kind changes, ns_ is emptied by the old kind's rule, so the counted store below never
  // meets an uncounted set as its old value.
  if (wasSet != isSet) {
    if (wasSet)
      ns_ = nullptr;
    else
      gcRcDecrement(&ns_);
  }
  if (isSet)
    gcWriteBarrierFindContainer(&ns_, source.rawNamespace());
  else
    gcWriteBarrierRCFindContainer(&ns_, source.rawNamespace());
  flags_ = source.flags();
  nextIndex_ = source.nextIndex();
}

void ManagedMultiname::clear() {
  gcRcDecrement(&name_);
  // Read before flags_ is zeroed: the flag tells whether ns_ holds a count to release.
  if (isNamespaceSet())
    ns_ = nullptr;
  else
    gcRcDecrement(&ns_);
  flags_ = 0;
  nextIndex_ = 0;
}

}  // namespace tq
