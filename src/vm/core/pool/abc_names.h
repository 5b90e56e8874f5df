// Decoded names as the pool layer uses them: a Multiname of the names layer
// (interned String name, interned Namespace or a NamespaceSet) with the
// block's reading of it. A decoded name lives on the stack only; what
// outlives a call is kept in collected memory by its holder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/strings/string.h"

namespace tq {
class String;
}

namespace tq {

using tq::Multiname;
using tq::Namespace;
using tq::NamespaceSet;
using tq::String;

class AbcName : public Multiname {
 public:
  // False: the any-name (or no name at all).
  bool hasName() const { return name_ != nullptr; }
  bool hasNamespaceSet() const { return isNamespaceSet(); }
  bool isRuntime() const { return flags_ & (kRuntimeNamespace | kRuntimeName); }
  bool isTypeName() const { return isParameterized(); }
  // The multiname index of a type name's parameter.
  uint32_t typeParameter() const { return uint32_t(nextIndex_); }
  // The single namespace, or the first of the set (null for none).
  Namespace* firstNamespace() const;
  NamespaceSet* set() const { return isNamespaceSet() ? static_cast<NamespaceSet*>(ns_) : nullptr; }
  Namespace* ns() const { return isNamespaceSet() ? nullptr : static_cast<Namespace*>(ns_); }
  // Clears the record (a decode of an unknown kind leaves it so).
  void reset() {
    name_ = nullptr;
    ns_ = nullptr;
    flags_ = 0;
    nextIndex_ = 0;
  }
};

// The UTF-8 text of a string ("" for null).
std::string utf8Text(const String* s);
// "uri::name", or the bare name for an empty URI; "*" for the any-name.
std::string qualifiedText(const Namespace* ns, const String* name);
std::string qualifiedText(const Namespace* ns, std::string_view name);
std::string nameText(const AbcName& n);

}  // namespace tq
