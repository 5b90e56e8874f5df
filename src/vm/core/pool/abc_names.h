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

namespace tq::abc {

// Namespace kinds of the block format.
namespace ns_kinds {
inline constexpr uint8_t kPrivate = 5;
inline constexpr uint8_t kNamespace = 8;
inline constexpr uint8_t kPackage = 22;
inline constexpr uint8_t kPackageInternal = 23;
inline constexpr uint8_t kProtected = 24;
inline constexpr uint8_t kExplicit = 25;
inline constexpr uint8_t kStaticProtected = 26;
}  // namespace ns_kinds

enum class NsType : uint8_t {
  Public,
  PackageInternal,
  Protected,
  Explicit,
  StaticProtected,
  Private
};

// The namespace type of a kind byte; false for a kind that names none.
bool namespaceTypeOfKind(uint8_t kind, NsType* out);

struct AbcNamespace {
  NsType type = NsType::Public;
  std::string uri;
  uint32_t serial = 0;  // creation order, distinguishes private namespaces

  bool isPublic() const { return type == NsType::Public; }
};

struct AbcNamespaceSet {
  std::vector<const AbcNamespace*> namespaces;
  bool containsPublic = false;  // one of them has the empty URI
};

// Flags of a decoded name.
namespace name_flags {
inline constexpr uint8_t kAttribute = 0x01;
inline constexpr uint8_t kQualified = 0x02;
inline constexpr uint8_t kRuntimeNs = 0x04;
inline constexpr uint8_t kRuntimeName = 0x08;
inline constexpr uint8_t kNamespaceSet = 0x10;
inline constexpr uint8_t kTypeName = 0x20;
}  // namespace name_flags

// A decoded multiname. The text points into the block's bytes, which live
// as long as the pool.
struct AbcName {
  uint8_t flags = 0;
  bool hasName = false;  // false: the any-name (or no name at all)
  std::string_view name;
  const AbcNamespace* ns = nullptr;
  const AbcNamespaceSet* set = nullptr;
  uint32_t typeParameter = 0;  // multiname index of a type name's parameter

  bool isQualified() const { return flags & name_flags::kQualified; }
  bool hasNamespaceSet() const { return flags & name_flags::kNamespaceSet; }
  bool isRuntime() const { return flags & (name_flags::kRuntimeNs | name_flags::kRuntimeName); }
  bool isAttribute() const { return flags & name_flags::kAttribute; }
  bool isTypeName() const { return flags & name_flags::kTypeName; }
  // The first namespace: the single one, or the first of the set.
  const AbcNamespace* firstNamespace() const;
};

// "uri::name", or the bare name for an empty URI; "*" for the any-name.
std::string qualifiedText(const AbcNamespace* ns, std::string_view name);
std::string nameText(const AbcName& n);

}  // namespace tq::abc
