#include "vm/core/pool/abc_names.h"

#include "vm/core/names/string_text.h"
#include "vm/core/strings/string.h"

namespace tq {

Namespace* AbcName::firstNamespace() const {
  if (isNamespaceSet()) {
    NamespaceSet* s = set();
    return s && s->count() > 0 ? s->at(0) : nullptr;
  }
  return ns();
}

std::string utf8Text(const String* s) {
  std::string out;
  if (s) appendStringUtf8(out, s);
  return out;
}

std::string qualifiedText(const Namespace* ns, const String* name) {
  std::string out;
  if (ns && ns->uri() && !ns->uri()->isEmpty()) {
    appendStringUtf8(out, ns->uri());
    out += "::";
  }
  if (name) appendStringUtf8(out, name);
  return out;
}

std::string qualifiedText(const Namespace* ns, std::string_view name) {
  std::string out;
  if (ns && ns->uri() && !ns->uri()->isEmpty()) {
    appendStringUtf8(out, ns->uri());
    out += "::";
  }
  out += name;
  return out;
}

std::string nameText(const AbcName& n) {
  if (!n.hasName()) return "*";
  if (n.hasNamespaceSet() || !n.ns()) return utf8Text(n.name());
  return qualifiedText(n.ns(), n.name());
}

}  // namespace tq
