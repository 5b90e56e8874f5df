// Kind bytes and flag bits of the bytecode block format, as the VM reads
// them: one definition for the pool, the traits and the reader, so a kind
// cannot mean one thing to the reader and another to the code that decodes
// the same record later. Namespace kinds map through
// Namespace::kindFromBytecode; method declaration flags are in method_info.h.
#pragma once

#include <cstdint>

namespace tq {

// Kinds of constants: the default values of slots and optional parameters,
// and the multiname records of the pool.
namespace constant_kinds {
inline constexpr uint8_t kUndefined = 0;
inline constexpr uint8_t kUtf8 = 1;
inline constexpr uint8_t kFloat = 2;
inline constexpr uint8_t kInt = 3;
inline constexpr uint8_t kUint = 4;
inline constexpr uint8_t kPrivateNs = 5;
inline constexpr uint8_t kDouble = 6;
inline constexpr uint8_t kQName = 7;
inline constexpr uint8_t kNamespace = 8;
inline constexpr uint8_t kMultiname = 9;
inline constexpr uint8_t kFalse = 10;
inline constexpr uint8_t kTrue = 11;
inline constexpr uint8_t kNull = 12;
inline constexpr uint8_t kQNameA = 13;
inline constexpr uint8_t kMultinameA = 14;
inline constexpr uint8_t kRTQName = 15;
inline constexpr uint8_t kRTQNameA = 16;
inline constexpr uint8_t kRTQNameL = 17;
inline constexpr uint8_t kRTQNameLA = 18;
inline constexpr uint8_t kPackageNamespace = 22;
inline constexpr uint8_t kPackageInternalNs = 23;
inline constexpr uint8_t kProtectedNamespace = 24;
inline constexpr uint8_t kExplicitNamespace = 25;
inline constexpr uint8_t kStaticProtectedNs = 26;
inline constexpr uint8_t kMultinameL = 27;
inline constexpr uint8_t kMultinameLA = 28;
inline constexpr uint8_t kTypeName = 29;
}  // namespace constant_kinds

// Trait records: the kind in the low four bits of the kind byte, the
// attributes in the high four.
namespace trait_kinds {
inline constexpr uint8_t kSlot = 0;
inline constexpr uint8_t kMethod = 1;
inline constexpr uint8_t kGetter = 2;
inline constexpr uint8_t kSetter = 3;
inline constexpr uint8_t kClass = 4;
inline constexpr uint8_t kConst = 6;
inline constexpr uint8_t kKindMask = 0x0F;
inline constexpr uint8_t kAttrFinal = 0x10;
inline constexpr uint8_t kAttrOverride = 0x20;
inline constexpr uint8_t kAttrMetadata = 0x40;
}  // namespace trait_kinds

// Flags of an instance record.
namespace instance_flags {
inline constexpr uint8_t kSealed = 0x01;
inline constexpr uint8_t kFinal = 0x02;
inline constexpr uint8_t kInterface = 0x04;
inline constexpr uint8_t kProtectedNs = 0x08;
}  // namespace instance_flags

}  // namespace tq
