#include "vm/core/pool/abc_names.h"

namespace tq::abc {

bool namespaceTypeOfKind(uint8_t kind, NsType* out) {
  switch (kind) {
    case ns_kinds::kPrivate:
      *out = NsType::Private;
      return true;
    case ns_kinds::kNamespace:
    case ns_kinds::kPackage:
      *out = NsType::Public;
      return true;
    case ns_kinds::kPackageInternal:
      *out = NsType::PackageInternal;
      return true;
    case ns_kinds::kProtected:
      *out = NsType::Protected;
      return true;
    case ns_kinds::kExplicit:
      *out = NsType::Explicit;
      return true;
    case ns_kinds::kStaticProtected:
      *out = NsType::StaticProtected;
      return true;
    default:
      return false;
  }
}

const AbcNamespace* AbcName::firstNamespace() const {
  if (hasNamespaceSet()) return set && !set->namespaces.empty() ? set->namespaces[0] : nullptr;
  return ns;
}

std::string qualifiedText(const AbcNamespace* ns, std::string_view name) {
  std::string out;
  if (ns && !ns->uri.empty()) {
    out = ns->uri;
    out += "::";
  }
  out += name;
  return out;
}

std::string nameText(const AbcName& n) {
  if (!n.hasName) return "*";
  if (n.hasNamespaceSet() || !n.ns) return std::string(n.name);
  return qualifiedText(n.ns, n.name);
}

}  // namespace tq::abc
