// Multinames: the names of bytecode references.
//
// A multiname names one namespace or a set of candidate namespaces, may be an
// XML attribute name, and may leave its name or namespace to be supplied at
// run time. Names are interned, so name comparison is pointer comparison.
#pragma once

#include <cstdint>

#include "vm/core/names/namespace.h"

namespace tq {

class String;

class Multiname {
 public:
  enum : uint32_t {
    kAttribute = 0x01,
    kQualified = 0x02,  // exactly one namespace
    kRuntimeNamespace = 0x04,
    kRuntimeName = 0x08,
    kNamespaceSet = 0x10,
    kParameterized = 0x20,  // a parameterized type name; nextIndex is the parameter
  };
  // Print modes of the text printer's writeMultiname.
  enum PrintMode : int { kFull = 0, kShort = 1, kNamespacesOnly = 2 };

  Multiname() = default;
  // A qualified name in one namespace.
  Multiname(Namespace* ns, String* name, bool attribute = false)
      : name_(name), ns_(ns), flags_(kQualified | (attribute ? uint32_t(kAttribute) : 0u)) {}
  // A name in a set of namespaces.
  Multiname(NamespaceSet* set, String* name, bool attribute = false)
      : name_(name), ns_(set), flags_(kNamespaceSet | (attribute ? uint32_t(kAttribute) : 0u)) {}

  String* name() const { return name_; }
  uint32_t flags() const { return flags_; }
  int32_t nextIndex() const { return nextIndex_; }

  bool isAttribute() const { return flags_ & kAttribute; }
  bool isQualified() const { return flags_ & kQualified; }
  bool isRuntimeNamespace() const { return flags_ & kRuntimeNamespace; }
  bool isRuntimeName() const { return flags_ & kRuntimeName; }
  bool isNamespaceSet() const { return flags_ & kNamespaceSet; }
  bool isParameterized() const { return flags_ & kParameterized; }
  // The any-name "*": no run-time name and a null name.
  bool isAnyName() const { return !isRuntimeName() && !name_; }
  // Any namespace: neither run-time namespace nor set, and a null namespace.
  bool isAnyNamespace() const { return !(flags_ & (kRuntimeNamespace | kNamespaceSet)) && !ns_; }

  int32_t namespaceCount() const { return isNamespaceSet() ? (nsSet() ? nsSet()->count() : 0) : 1; }
  // Namespace i of the set, or the single namespace.
  Namespace* getNamespace(int32_t i = 0) const {
    return isNamespaceSet() ? nsSet()->at(i) : static_cast<Namespace*>(ns_);
  }
  NamespaceSet* nsSet() const {
    return isNamespaceSet() ? static_cast<NamespaceSet*>(ns_) : nullptr;
  }
  void* rawNamespace() const { return ns_; }

  void setName(String* name) { name_ = name; }
  void setNamespace(Namespace* ns) {
    ns_ = ns;
    flags_ &= ~uint32_t(kNamespaceSet);
  }
  void setNamespaceSet(NamespaceSet* set) {
    ns_ = set;
    flags_ |= kNamespaceSet;
  }
  void setFlags(uint32_t flags) { flags_ = flags; }
  void setNextIndex(int32_t i) { nextIndex_ = i; }

  // Whether this reference matches qname, a name with one namespace (a
  // one-element set counts as its namespace). API versions are not compared
  // here; a run-time namespace must have been filled in first.
  bool matches(const Multiname* qname) const;

 protected:
  String* name_ = nullptr;
  void* ns_ = nullptr;  // Namespace*, or NamespaceSet* when kNamespaceSet is set
  uint32_t flags_ = 0;
  int32_t nextIndex_ = 0;
};

// A multiname kept in collected memory: its name and single namespace are
// counted references; a namespace set is a plain collected reference. Stores
// find their container from the field's address.
class ManagedMultiname : public Multiname {
 public:
  ManagedMultiname() = default;
  ~ManagedMultiname() { clear(); }
  ManagedMultiname(const ManagedMultiname&) = delete;
  ManagedMultiname& operator=(const ManagedMultiname&) = delete;

  void assign(const Multiname& source);
  // Releases the counted name and namespace and zeroes the record.
  void clear();
};

}  // namespace tq
