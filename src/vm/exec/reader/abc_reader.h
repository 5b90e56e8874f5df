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

#include "vm/exec/pc/record.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/traits.h"

namespace tq {

// What the loader of a library knows about the block beyond its bytes.
// Movies load their blocks without one; then no method may be native.
// Built on the stack by whoever loads a block (AbcLoadContext::forRecord
// for a precompiled library) and discarded after loading.
struct AbcLoadContext {
  // By method number: the method has a native method record.
  std::vector<bool> nativeMethods;
  // By method number: the method has a precompiled function.
  std::vector<bool> precompiled;
  // By method number: > 0 makes the method receive its arguments as an array.
  std::vector<uint32_t> argumentFlags;
  // By class number, null where the class has no record.
  std::vector<const NativeClassRecord*> nativeClasses;

  // The precompiled library the block comes from, or null.
  const pc::AotAbcInfo* record = nullptr;
  // By method number, null where the method has no native record.
  std::vector<const NativeMethodRecord*> nativeMethodRecords;
  // The loader's counts (0 and 0 for a movie's block).
  uint32_t methodCount = 0;
  uint32_t classCount = 0;
  // The library's versioned namespace URIs (null-terminated), or null.
  const char* const* uris = nullptr;

  bool hasNativeMethod(uint32_t i) const { return i < nativeMethods.size() && nativeMethods[i]; }
  bool isPrecompiled(uint32_t i) const { return i < precompiled.size() && precompiled[i]; }
  bool hasNatives() const { return !nativeMethods.empty() || !nativeClasses.empty(); }
  // The record's precompiled function of a method, or null.
  PrecompiledFn function(uint32_t i) const {
    return record && record->functions && i < record->methodCount ? record->functions[i] : nullptr;
  }
  const NativeMethodRecord* nativeMethod(uint32_t i) const {
    return i < nativeMethodRecords.size() ? nativeMethodRecords[i] : nullptr;
  }

  // The context of a precompiled library. With natives (the library
  // loaders), the native tables are applied by method and class number;
  // a record numbered outside the counts is a build fault and ends the
  // process naming it, never a write past a table. Without (a movie's
  // stub), the counts are 0 and only the functions apply.
  static AbcLoadContext forRecord(const pc::AotAbcInfo& record, bool withNatives);
};

// The version words a block may carry: 46.16 and 47.12 to 47.16.
bool isSupportedVersion(uint32_t versionWord);

// Reads a whole block into a new pool listed by `env`. Raises 1107 for a
// block shorter than its version word and 1042 (with major and minor) for
// an unsupported version.
ConstantPool* readBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                        const AbcLoadContext* context = nullptr, int32_t apiVersion = 82);

}  // namespace tq
