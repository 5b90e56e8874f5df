// The bytecode block reader: checks a block and turns it into a constant
// pool with its method descriptions, metadata positions, instance, class and
// script types and method body positions. Anything out of bounds or of a
// wrong kind raises a VerifyError through the given raiser; the pool of a
// block that fails to read is dropped again.
//
// Not built yet: the API version a URI marker names (the marker is stripped,
// the version not applied) and debugger slots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/traits.h"

namespace tq {

// Sizes and flags a native class gives its class and instance types.
struct NativeClassRecord {
  uint16_t classSize = 0;
  uint16_t classSlotsOffset = 0;
  uint16_t instanceSize = 0;
  uint16_t instanceSlotsOffset = 0;
};

// What the loader of a library knows about the block beyond its bytes.
// Movies load their blocks without one; then no method may be native.
struct AbcLoadContext {
  // By method number: the method has a native method record.
  std::vector<bool> nativeMethods;
  // By method number: the method has a precompiled function.
  std::vector<bool> precompiled;
  // By method number: > 0 makes the method receive its arguments as an array.
  std::vector<uint32_t> argumentFlags;
  // By class number, null where the class has no record.
  std::vector<const NativeClassRecord*> nativeClasses;

  bool hasNativeMethod(uint32_t i) const { return i < nativeMethods.size() && nativeMethods[i]; }
  bool isPrecompiled(uint32_t i) const { return i < precompiled.size() && precompiled[i]; }
  bool hasNatives() const { return !nativeMethods.empty() || !nativeClasses.empty(); }
};

// The version words a block may carry: 46.16 and 47.12 to 47.16.
bool isSupportedVersion(uint32_t versionWord);

// Reads a whole block into a new pool listed by `env`. Raises 1107 for a
// block shorter than its version word and 1042 (with major and minor) for
// an unsupported version.
ConstantPool* readBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                        const AbcLoadContext* context = nullptr, int32_t apiVersion = 82);

}  // namespace tq
