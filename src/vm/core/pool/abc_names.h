// Namespaces, namespace sets and decoded names as the pool layer uses them.
//
// Adapter: these are the pool's own small records, kept until the collected
// Namespace, NamespaceSet and Multiname of the names layer can be used here.
// Namespaces other than private ones are interned by the type environment,
// so equal namespaces are the same pointer and names compare by pointer and
// text. Nothing here holds a collected pointer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"

namespace tq::abc {

using tq::Multiname;
using tq::Namespace;

// The kind is the names layer's (the block's kind bytes map onto it through
// Namespace::kindFromBytecode), so the two layers agree on what each kind is.
struct AbcNamespace {
  Namespace::Kind kind = Namespace::kNamespace;
  std::string uri;
  uint32_t serial = 0;  // creation order, distinguishes private namespaces
};

struct AbcNamespaceSet {
  std::vector<const AbcNamespace*> namespaces;
  bool containsPublic = false;  // one of them has the empty URI
};

// A decoded multiname. The text points into the block's bytes, which live
// as long as the pool.
// Its flags are the names layer's Multiname flags.
struct AbcName {
  uint32_t flags = 0;
  bool hasName = false;  // false: the any-name (or no name at all)
  std::string_view name;
  const AbcNamespace* ns = nullptr;
  const AbcNamespaceSet* set = nullptr;
  uint32_t typeParameter = 0;  // multiname index of a type name's parameter

  bool isQualified() const { return flags & Multiname::kQualified; }
  bool hasNamespaceSet() const { return flags & Multiname::kNamespaceSet; }
  bool isRuntime() const {
    return flags & (Multiname::kRuntimeNamespace | Multiname::kRuntimeName);
  }
  bool isAttribute() const { return flags & Multiname::kAttribute; }
  bool isTypeName() const { return flags & Multiname::kParameterized; }
  // The first namespace: the single one, or the first of the set.
  const AbcNamespace* firstNamespace() const;
};

// "uri::name", or the bare name for an empty URI; "*" for the any-name.
std::string qualifiedText(const AbcNamespace* ns, std::string_view name);
std::string nameText(const AbcName& n);

}  // namespace tq::abc
