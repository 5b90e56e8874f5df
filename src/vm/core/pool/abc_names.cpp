#include "vm/core/pool/abc_names.h"

namespace tq::abc {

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
