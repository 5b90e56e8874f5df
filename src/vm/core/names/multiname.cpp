#include "vm/core/names/multiname.h"

#include "vm/core/names/string_text.h"
#include "vm/core/strings/string.h"

namespace tq {

bool Multiname::matches(const Multiname* qname) const {
  if (qname && qname->isAttribute() != isAttribute()) return false;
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

namespace {

void printNamePart(std::string& out, const Multiname& m) {
  if (m.isRuntimeName())
    out += "[]";
  else if (m.isAnyName())
    out += '*';
  else
    appendStringUtf8(out, m.name());
}

}  // namespace

void Multiname::print(std::string& out, int mode) const {
  const char* at = isAttribute() ? "@" : "";
  if (isRuntimeNamespace()) {
    out += at;
    out += "[]::";
    printNamePart(out, *this);
    return;
  }
  if (!isNamespaceSet() && !ns_) {
    out += at;
    out += "*::";
    printNamePart(out, *this);
    return;
  }
  if (isQualified() && !isNamespaceSet()) {
    const auto* ns = static_cast<const Namespace*>(ns_);
    if (!ns->isPublic()) {
      ns->print(out);
      out += "::";
    }
    out += at;
    printNamePart(out, *this);
    return;
  }
  // A namespace set, or an unqualified single namespace.
  auto printList = [&] {
    for (int32_t i = 0, n = namespaceCount(); i < n; ++i) {
      if (i) out += ',';
      printNamespaceInList(out, getNamespace(i));
    }
  };
  switch (mode) {
    case kShort:
      printNamePart(out, *this);
      break;
    case kNamespacesOnly:
      printList();
      break;
    default:
      out += at;
      out += '{';
      printList();
      out += "}::";
      printNamePart(out, *this);
      break;
  }
}

void ManagedMultiname::assign(const Multiname& source) {
  gcWriteBarrierRCFindContainer(&name_, source.name());
  bool wasSet = isNamespaceSet();
  bool isSet = source.isNamespaceSet();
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
  if (isNamespaceSet())
    ns_ = nullptr;
  else
    gcRcDecrement(&ns_);
  flags_ = 0;
  nextIndex_ = 0;
}

void printQualifiedName(std::string& out, const Namespace* ns, const String* name) {
  if (ns && !ns->isPublic() && ns->kind() == Namespace::kNamespace) {
    ns->print(out);
    out += "::";
  }
  appendStringUtf8(out, name);
}

void printTypeName(std::string& out, const Namespace* ns, const String* name, bool withAt,
                   bool onlyKind0) {
  if (ns && !ns->isPublic() && (!onlyKind0 || ns->kind() == Namespace::kNamespace)) {
    if (withAt) out += '@';
    ns->print(out);
    out += "::";
  }
  appendStringUtf8(out, name);
}

}  // namespace tq
