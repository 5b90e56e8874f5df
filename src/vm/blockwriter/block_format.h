// Numbers of the bytecode block format shared by the writer and its users:
// versions, constant kinds, namespace and name kinds, method, class and trait
// flags. Enumerations are plain bytes underneath, so a test can cast any byte
// to them to write a kind the reader must refuse.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::blockwriter {

// The version word is (major << 16) | minor.
struct Version {
  uint16_t minor = 16;
  uint16_t major = 46;

  constexpr uint32_t word() const { return (uint32_t{major} << 16) | minor; }
  // The float pool exists from 47.16 on.
  constexpr bool hasFloatPool() const { return word() >= 0x002F0010u; }
  // Exception entries of 46.15 blocks have no variable name.
  constexpr bool hasExceptionNames() const { return word() != 0x002E000Fu; }
};

inline constexpr Version kVersion46_16{16, 46};
inline constexpr Version kVersion47_12{12, 47};
inline constexpr Version kVersion47_16{16, 47};

// The sections of a block in the order they are written. Each but Version
// and Classes starts with its entry count; class entries follow the instance
// entries and share their count. The float pool exists only in blocks whose
// version has it.
enum class Section : uint8_t {
  Version,
  Ints,
  Uints,
  Doubles,
  Floats,
  Strings,
  Namespaces,
  NamespaceSets,
  Multinames,
  Methods,
  Metadata,
  Instances,
  Classes,
  Scripts,
  Bodies,
};
inline constexpr size_t kSectionCount = 15;

// Constant pools count their implicit entry 0; the other tables do not.
constexpr bool isPoolSection(Section s) {
  return s >= Section::Ints && s <= Section::Multinames;
}

// Index 0 of every pool is implicit and means "none" (or the empty string,
// zero or NaN where the reader allows it). Builders never return it.
inline constexpr uint32_t kNone = 0;

enum class NamespaceKind : uint8_t {
  Private = 5,
  Namespace = 8,
  Package = 22,
  PackageInternal = 23,
  Protected = 24,
  Explicit = 25,
  StaticProtected = 26,
};

enum class MultinameKind : uint8_t {
  QName = 7,
  QNameA = 13,
  RTQName = 15,
  RTQNameA = 16,
  RTQNameL = 17,
  RTQNameLA = 18,
  Multiname = 9,
  MultinameA = 14,
  MultinameL = 27,
  MultinameLA = 28,
  TypeName = 29,
};

// Kinds of default values (optional parameters, slot and const traits). The
// namespace kinds double as value kinds naming a namespace entry.
enum class ValueKind : uint8_t {
  Utf8 = 1,
  Float = 2,
  Int = 3,
  Uint = 4,
  PrivateNamespace = 5,
  Double = 6,
  Namespace = 8,
  False = 10,
  True = 11,
  Null = 12,
  PackageNamespace = 22,
  PackageInternalNamespace = 23,
  ProtectedNamespace = 24,
  ExplicitNamespace = 25,
  StaticProtectedNamespace = 26,
};

namespace method_flags {
inline constexpr uint8_t kNeedArguments = 0x01;
inline constexpr uint8_t kNeedActivation = 0x02;
inline constexpr uint8_t kNeedRest = 0x04;
inline constexpr uint8_t kHasOptional = 0x08;
inline constexpr uint8_t kIgnoreRest = 0x10;
inline constexpr uint8_t kNative = 0x20;
inline constexpr uint8_t kSetDxns = 0x40;
inline constexpr uint8_t kHasParamNames = 0x80;
}  // namespace method_flags

namespace instance_flags {
inline constexpr uint8_t kSealed = 0x01;
inline constexpr uint8_t kFinal = 0x02;
inline constexpr uint8_t kInterface = 0x04;
inline constexpr uint8_t kProtectedNs = 0x08;
}  // namespace instance_flags

// Low four bits of a trait's kind byte. Kind 5 is a function slot: the
// reader refuses it, it is here so blocks carrying it can be written.
enum class TraitKind : uint8_t {
  Slot = 0,
  Method = 1,
  Getter = 2,
  Setter = 3,
  Class = 4,
  Function = 5,
  Const = 6,
};

// High four bits of a trait's kind byte.
namespace trait_attrs {
inline constexpr uint8_t kFinal = 0x10;
inline constexpr uint8_t kOverride = 0x20;
inline constexpr uint8_t kMetadata = 0x40;
}  // namespace trait_attrs

}  // namespace tq::blockwriter
